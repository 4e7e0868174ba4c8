#include "support/sync_soak_oracle.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// Live rows: (type, id, synced fields as JSON).
SyncedEntities oracleRows(
    std::initializer_list<std::tuple<std::string, std::string, std::string>> rows) {
    SyncedEntities entities;
    for (const auto& [type, id, payload] : rows) entities[{type, id}] = {1, payload};
    return entities;
}

std::string noteText(const std::string& text, int position = 1024) {
    return R"({"document_id":"d","kind":"note","position":)" + std::to_string(position) +
           R"(,"raw_content":")" + text + R"("})";
}

SyncConflictRecord conflictOn(const QString& type, const QString& id, bool serverDeleted = false) {
    SyncConflictRecord conflict;
    conflict.kind = serverDeleted ? SyncConflictKind::editDelete : SyncConflictKind::editEdit;
    conflict.entityType = type;
    conflict.entityId = id;
    conflict.local = SyncConflictVersion::upsert(nlohmann::ordered_json::object());
    conflict.server = serverDeleted ? SyncConflictVersion::deleted()
                                    : SyncConflictVersion::upsert(nlohmann::ordered_json::object());
    return conflict;
}

bool startsWith(const QStringList& problems, const QString& prefix) {
    return problems.size() == 1 && problems.first().startsWith(prefix);
}

}  // namespace

// A write that the other device made after receiving a write replaces it; a write made without
// having received it does not, and the model says which write the end state lost, unless the
// user's decision discarded it. Positions do not count.
TEST(SyncSoakOracle, AWriteStaysUnlessALaterWriteSawItOrADecisionDiscardedIt) {
    const auto empty = oracleRows({});
    const auto first = oracleRows({{"note", "n", noteText("a")}});
    {
        SyncSoakOracle oracle;
        oracle.recordWrite(0, "A writes", {"n"}, empty, first);
        oracle.recordWrite(1, "B edits what it received", {"n"}, first,
                           oracleRows({{"note", "n", noteText("b")}}));
        EXPECT_EQ(oracle.check(oracleRows({{"note", "n", noteText("b", 2048)}})), QStringList());
        EXPECT_TRUE(startsWith(oracle.check(first), "lost: note n: B edits what it received"));
    }
    {
        // Both edit the same version: one edit is lost without a decision.
        SyncSoakOracle oracle;
        oracle.recordWrite(0, "A writes", {"n"}, empty, first);
        oracle.recordWrite(0, "A edits", {"n"}, first, oracleRows({{"note", "n", noteText("a2")}}));
        oracle.recordWrite(1, "B edits", {"n"}, first, oracleRows({{"note", "n", noteText("b")}}));
        EXPECT_TRUE(startsWith(oracle.check(oracleRows({{"note", "n", noteText("b")}})),
                               "lost: note n: A edits"));
        // A keeps the server's version: its edit goes by the user's decision.
        oracle.recordDecision(0, conflictOn("note", "n"), SyncConflictResolution::keepServer, {},
                              {});
        EXPECT_EQ(oracle.check(oracleRows({{"note", "n", noteText("b")}})), QStringList());
    }
}

// A live row that no write of the user made (nor copied) is reported.
TEST(SyncSoakOracle, ARowNoWriteMadeIsReported) {
    SyncSoakOracle oracle;
    oracle.recordWrite(0, "A writes", {"n"}, oracleRows({}),
                       oracleRows({{"note", "n", noteText("a")}}));
    EXPECT_TRUE(startsWith(
        oracle.check(oracleRows({{"note", "n", noteText("a")}, {"note", "m", noteText("x")}})),
        "unwritten: note m"));
}

// A child added while the other device deleted its parent: the child is lost when the parent's
// delete takes it along, and nothing is lost when the parent comes back with the child.
TEST(SyncSoakOracle, AChildAddedUnderAParentDeletedElsewhereIsKept) {
    const std::string page = R"({"content":"","document_type":"page","title":"Plans"})";
    const std::string task = R"({"document_id":"p","kind":"task","raw_content":"Call"})";
    const auto withPage = oracleRows({{"document", "p", page}});
    SyncSoakOracle oracle;
    oracle.recordWrite(0, "A adds a page", {"p"}, oracleRows({}), withPage);
    oracle.recordWrite(1, "B deletes the page", {"p"}, withPage, oracleRows({}));
    oracle.recordWrite(0, "A adds a task to the page", {"t"}, withPage,
                       oracleRows({{"document", "p", page}, {"note", "t", task}}));
    EXPECT_TRUE(startsWith(oracle.check(oracleRows({})), "lost child: note t"));
    EXPECT_EQ(oracle.check(oracleRows({{"document", "p", page}, {"note", "t", task}})),
              QStringList());
}

// A parent deleted on one device and brought back there for a child that the other device added
// meanwhile: while the child holds it nothing is lost; once the user of the deleting device has
// written under the parent it sees again (here: deleted that child), its delete no longer counts.
TEST(SyncSoakOracle, AParentDeleteSeenUndoneByItsDeviceNoLongerCounts) {
    const std::string person = R"({"display_name":"Ann"})";
    const std::string event = R"({"person_id":"p","title":"Met"})";
    const auto withPerson = oracleRows({{"person", "p", person}});
    const auto withEvent = oracleRows({{"person", "p", person}, {"person_event", "e", event}});
    SyncSoakOracle oracle;
    oracle.recordWrite(1, "B adds a person", {"p"}, oracleRows({}), withPerson);
    oracle.recordWrite(0, "A deletes the person", {"p"}, withPerson, oracleRows({}));
    oracle.recordWrite(1, "B adds an event", {"e"}, withPerson, withEvent);
    EXPECT_EQ(oracle.check(withEvent), QStringList());
    // A user who never saw the person again: its delete is lost when the event goes elsewhere.
    SyncSoakOracle unseen = oracle;
    unseen.recordWrite(1, "B deletes the event", {"e"}, withEvent, withPerson);
    EXPECT_TRUE(startsWith(unseen.check(withPerson), "lost: person p: A deletes the person"));
    // A deletes the event under the person it holds again.
    oracle.recordWrite(0, "A deletes the event", {"e"}, withEvent, withPerson);
    EXPECT_EQ(oracle.check(withPerson), QStringList());
    EXPECT_EQ(oracle.check(oracleRows({})), QStringList());
}

// A row left failed in the outbox is explained only by its device's keep-server decision.
TEST(SyncSoakOracle, AFailedRowNeedsAKeepServerDecisionOfItsDevice) {
    SyncSoakOracle oracle;
    const std::vector<SoakFailedRow> failed{{0, "m1", "version_conflict", {{"note", "n"}}}};
    EXPECT_TRUE(startsWith(oracle.checkFailedRows(failed), "failed row: A keeps m1"));
    oracle.recordDecision(1, conflictOn("note", "n"), SyncConflictResolution::keepServer, {}, {});
    EXPECT_EQ(oracle.checkFailedRows(failed).size(), 1);
    oracle.recordDecision(0, conflictOn("note", "n"), SyncConflictResolution::keepServer, {}, {});
    EXPECT_EQ(oracle.checkFailedRows(failed), QStringList());
}

namespace {

// Stored rows (type, row's columns as JSON) as a replica snapshot gives them.
SyncedEntities storedRows(
    std::initializer_list<std::pair<std::string, nlohmann::ordered_json>> rows) {
    SyncedEntities entities;
    for (const auto& [type, row] : rows)
        entities[{type, row.at("id").get<std::string>()}] = *syncedEntity(type, row);
    return entities;
}

nlohmann::ordered_json pageRow() {
    return {{"id", "p"},
            {"document_type", "page"},
            {"title", "Trips"},
            {"content", "{}"},
            {"journal_date", nullptr},
            {"server_version", 1},
            {"deleted_at", nullptr}};
}

nlohmann::ordered_json taskRow(const std::string& text, const char* status = "open") {
    return {{"id", "t"},           {"document_id", "p"},    {"kind", "task"},
            {"raw_content", text}, {"task_status", status}, {"position", 1024},
            {"server_version", 1}, {"deleted_at", nullptr}};
}

// A mutation of the user's (an id of version 4) with its changes and rollback rows.
SoakQueuedMutation userMutation(
    std::initializer_list<std::pair<std::string, nlohmann::ordered_json>> found,
    const char* operation) {
    nlohmann::ordered_json changes = nlohmann::ordered_json::array();
    nlohmann::ordered_json rollback = nlohmann::ordered_json::array();
    for (const auto& [type, row] : found) {
        changes.push_back(
            {{"entity_type", type}, {"entity_id", row.at("id")}, {"operation", operation}});
        rollback.push_back({{"entity_type", type}, {"entity_id", row.at("id")}, {"row", row}});
    }
    return {QStringLiteral("6f1c2b3a-8d4e-4f50-9a61-0b2c3d4e5f60"),
            QString::fromStdString(changes.dump()), QString::fromStdString(rollback.dump())};
}

}  // namespace

// A pull that a device's cycle applied while one of its writes ran is no part of the write: a
// task that came in just before the device deleted its page went with the page as the device
// held it (no loss of the other device's task); rows the pull brought that the write left alone
// are no change of it; a status change that kept a pulled edit of the task saw it; an edit made
// from the task as the user had it, over a pulled edit, did not. A row the write deleted is
// deleted by it even when the pull brought it back meanwhile (a parent brought back for a child
// the other device added).
TEST(SyncSoakOracle, AWriteIsWhatItsMutationsSayWhenAPullCameInMeanwhile) {
    const auto page = storedRows({{"document", pageRow()}});
    const auto withTask = storedRows({{"document", pageRow()}, {"note", taskRow("task")}});
    {
        // B adds a task to the page; A pulls it and deletes the page with it.
        const auto mutation =
            userMutation({{"note", taskRow("task")}, {"document", pageRow()}}, "delete");
        const SyncedEntities found = SyncSoakOracle::foundByWrite({mutation}, {}, page, {});
        EXPECT_EQ(found, withTask);
        SyncSoakOracle oracle;
        oracle.recordWrite(0, "A adds a page", {"p"}, {}, page);
        oracle.recordWrite(1, "B adds a task", {"t"}, page, withTask);
        SyncSoakOracle unseen = oracle;
        oracle.recordWrite(0, "A deletes the page", {"p"}, found, {});
        EXPECT_EQ(oracle.check({}), QStringList());
        unseen.recordWrite(0, "A deletes the page", {"p"}, page, {});
        EXPECT_TRUE(startsWith(unseen.check({}), "lost child: note t: B adds a task"));
        // Mutations queued before the write, or the sync engine's own, are not the write's.
        EXPECT_EQ(SyncSoakOracle::foundByWrite({mutation}, {mutation.mutationId}, page, {}), page);
    }
    {
        // A deletes the page; the pull that follows brings B's task, and the page back for it.
        const auto mutation = userMutation({{"document", pageRow()}}, "delete");
        const SyncedEntities found = SyncSoakOracle::foundByWrite({mutation}, {}, page, withTask);
        EXPECT_EQ(found, withTask);
        // The write left the page deleted; the revival is the sync engine's.
        const SyncedEntities made = SyncSoakOracle::madeByWrite({mutation}, {}, withTask);
        EXPECT_EQ(made, storedRows({{"note", taskRow("task")}}));
        EXPECT_EQ(SyncSoakOracle::madeByWrite({mutation}, {mutation.mutationId}, withTask),
                  withTask);
        // B deletes its task: the page, brought back for it alone, goes back to its tombstone,
        // as A asked after writing the page.
        SyncSoakOracle oracle;
        oracle.recordWrite(0, "A adds a page", {"p"}, {}, page);
        oracle.recordWrite(1, "B adds a task", {"t"}, page, withTask);
        oracle.recordWrite(0, "A deletes the page", {"p"}, found, made);
        oracle.recordWrite(1, "B deletes the task", {"t"}, withTask, page);
        EXPECT_EQ(oracle.check({}), QStringList());
    }
    const auto edited = storedRows({{"document", pageRow()}, {"note", taskRow("edited")}});
    {
        // A pulled edit of the task, then the task completed here: the write kept the edit.
        const auto mutation = userMutation({{"note", taskRow("edited")}}, "upsert");
        const auto completed =
            storedRows({{"document", pageRow()}, {"note", taskRow("edited", "completed")}});
        EXPECT_EQ(SyncSoakOracle::foundByWrite({mutation}, {}, withTask, completed), edited);
        // The task's text saved as the user had it, over the pulled edit.
        const auto mine = storedRows({{"document", pageRow()}, {"note", taskRow("mine")}});
        EXPECT_EQ(SyncSoakOracle::foundByWrite({mutation}, {}, withTask, mine), withTask);
    }
}

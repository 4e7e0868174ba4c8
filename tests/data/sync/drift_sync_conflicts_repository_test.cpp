/*
 * Checks how sync conflicts are listed and how a chosen resolution becomes a mutation in the
 * outbox. The fixture writes a refused mutation and its conflict straight into the database; the
 * repository then reads them through watchUnresolved() and answers them through resolve(), which
 * adds one pending outbox row and calls the notify callback. Edit conflicts carry both sides in
 * the conflict row, while a journal collision also draws on the replica for the server's notes and
 * on the refused mutation for the local ones. The clock and the UUIDs come from the fixture, so
 * queued rows can be compared exactly.
 */
#include "data/sync/drift_sync_conflicts_repository.h"

#include <gtest/gtest.h>

#include "domain/sync/sync_conflict_errors.h"
#include "support/sync_store_fixture.h"
#include "sync/contracts/canonical_json.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// Pads n to 12 decimal digits, so rowId('b', 1) is b0000000-0000-4000-8000-000000000001. The
// prefix has to be a hex digit for the result to be a UUID, and a different prefix for each kind
// of row keeps their ids apart.
QString rowId(char prefix, int n) {
    return QString(QLatin1Char(prefix)) +
           QStringLiteral("0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

const QString kPerson = rowId('b', 1);
// Two ids for one date: this device and the server each created a day for 2024-03-05, which is
// what makes the journal collision.
const QString kLocalDay = rowId('d', 1);
const QString kServerDay = rowId('d', 2);
// The client_modified_at expected in a queued resolution. It is the fixture's fixed time written
// as UTC text, so it has to change together with kFixedNowMs.
const std::string kNowInstant = "2024-03-05T10:15:30.123Z";

// Gives the form in which a payload travels in a change, without the two times that the replica
// payload has. It works on its own copy, so the argument stays whole.
SyncJson withoutTimes(SyncJson payload) {
    payload.erase("created_at");
    payload.erase("updated_at");
    return payload;
}

// The default base of 0 marks a row the server has not had yet, as for the notes of a local day;
// edits of a known row pass the version they started from.
SyncJson upsertChange(const std::string& type, const QString& entityId, SyncJson payload,
                      qint64 base = 0) {
    return {{"entity_type", type},
            {"entity_id", entityId.toStdString()},
            {"operation", "upsert"},
            {"base_server_version", base},
            {"client_modified_at", "2024-03-05T09:00:00.000Z"},
            {"payload", std::move(payload)}};
}

// One side of a conflict as it is stored. A null payload means that this side deleted the row, so
// callers pass nullptr for a deletion.
SyncJson side(const SyncJson& payload) {
    return payload.is_null() ? SyncJson{{"operation", "delete"}, {"payload", nullptr}}
                             : SyncJson{{"operation", "upsert"}, {"payload", payload}};
}

// The server side of a conflict as the server sends it: the replica payload plus its version
// and id.
SyncJson serverPerson(const std::string& name) {
    // Version 5 equals the current_server_version that record() stores. The two added keys belong
    // to the server's form only and must not come back in a queued change.
    SyncJson payload = replica::person(name);
    payload["server_version"] = 5;
    payload["entity_id"] = kPerson.toStdString();
    return payload;
}

struct Conflict {
    QString conflictId;
    QString mutationId;
};

// An account replica at generation 4 with a conflicts repository whose UUIDs are predictable
// ("f..." ids in order).
class ConflictsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Queued resolutions have to carry the generation found here, so 4 is also what the tests
        // expect in their personal_data_generation.
        f.exec(
            "INSERT INTO sync_cursor (singleton_id, after_sequence, updated_at, "
            "personal_data_generation) VALUES (1, 0, 1, 4)");
    }

    // A refused mutation in the outbox and its conflict.
    Conflict record(const std::string& kind, const QString& entityType, const QString& entityId,
                    const SyncJson& localSide, const SyncJson& serverSide,
                    std::vector<SyncJson> refusedChanges, qint64 createdAt = 100,
                    bool keepRefused = true) {
        // Braced initializers are evaluated from left to right, so the counter goes up before its
        // second use and both ids get the same number: the first call gives c...1 and 9...1.
        const Conflict conflict{rowId('c', ++conflicts_), rowId('9', conflicts_)};
        // Without the outbox row the conflict still names its mutation, which is the state of a
        // conflict whose refused mutation is gone.
        if (keepRefused) {
            SyncJson list = SyncJson::array();
            for (auto& c : refusedChanges) list.push_back(c);
            // No conflict_resolution_json is given, and that is how resolutions() tells this row
            // from a queued resolution.
            f.exec(
                "INSERT INTO sync_outbox (mutation_id, schema_version, ordered_changes_json, "
                "personal_data_generation, state, attempt_count, last_error_code, created_at) "
                "VALUES (?, 2, ?, 4, 'failed', 1, 'conflict', ?)",
                {conflict.mutationId, text(list), createdAt});
        }
        // Base version 1 and server version 5 are the same for each conflict. The two times are
        // 09:00:00 and 09:01:40 UTC on 2024-03-05, so the local change is 100 seconds older.
        f.exec(
            "INSERT INTO sync_conflicts (conflict_id, mutation_id, kind, entity_type, entity_id, "
            "base_server_version, current_server_version, local_change_json, "
            "server_change_json, local_changed_at, server_changed_at, created_at) VALUES (?, ?, "
            "?, ?, ?, 1, 5, ?, ?, 1709629200000, 1709629300000, ?)",
            {conflict.conflictId, conflict.mutationId, QString::fromStdString(kind), entityType,
             entityId, text(localSide), text(serverSide), createdAt});
        return conflict;
    }

    Conflict personConflict(const SyncJson& local, const SyncJson& server) {
        std::vector<SyncJson> refused;
        // A local deletion needs a change of its own form, with a null payload. Both forms start
        // from version 1, the base version in the conflict row.
        refused.push_back(local.is_null()
                              ? SyncJson{{"entity_type", "person"},
                                         {"entity_id", kPerson.toStdString()},
                                         {"operation", "delete"},
                                         {"base_server_version", 1},
                                         {"client_modified_at", "2024-03-05T09:00:00.000Z"},
                                         {"payload", nullptr}}
                              : upsertChange("person", kPerson, local, 1));
        // A deletion on either side makes the kind edit_delete; only two payloads make edit_edit.
        return record(local.is_null() || server.is_null() ? "edit_delete" : "edit_edit",
                      QStringLiteral("person"), kPerson, side(local), side(server), refused);
    }

    // The server's day (version 5) with `serverNotes` notes in the replica, and this device's
    // refused day with `localNotes` notes recorded as a journal collision.
    Conflict journalConflict(int serverNotes, int localNotes, bool keepRefused = true) {
        // The day goes in before its notes, which name it as their document.
        f.apply(replica::upsert("document", kServerDay, 5, replica::journal("2024-03-05")));
        for (int i = 0; i < serverNotes; ++i) {
            // Note i gets id 5...(i + 1), version 2 + i and position 1024 * (i + 1). With two
            // notes the versions are 2 and 3, the base versions that the tests expect when these
            // notes are deleted or kept.
            f.apply(replica::upsert(
                "note", rowId('5', i + 1), 2 + i,
                replica::note(kServerDay, "server " + std::to_string(i), 1024 * (i + 1))));
        }
        // The refused mutation creates the whole local day: the document first, then its notes,
        // all with base version 0.
        std::vector<SyncJson> refused{
            upsertChange("document", kLocalDay, withoutTimes(replica::journal("2024-03-05")))};
        // Stored out of position order: the listing sorts them.
        for (int i = localNotes - 1; i >= 0; --i) {
            refused.push_back(
                upsertChange("note", rowId('4', i + 1),
                             withoutTimes(replica::note(kLocalDay, "local " + std::to_string(i),
                                                        1024 * (i + 1)))));
        }
        SyncJson serverSide = replica::journal("2024-03-05");
        serverSide["server_version"] = 5;
        serverSide["entity_id"] = kServerDay.toStdString();
        // The conflict is recorded under the server's day, not the local one, and the resolutions
        // are expected to write to that day.
        return record("create_create_journal", QStringLiteral("document"), kServerDay,
                      side(withoutTimes(replica::journal("2024-03-05"))), side(serverSide), refused,
                      100, keepRefused);
    }

    // Takes the first list of a new watch, so each call reads the state at that moment.
    QList<SyncConflictRecord> listed() { return runTask(firstOf(repository.watchUnresolved())); }

    // The resolution mutations in the outbox.
    SqlRows resolutions() {
        // The refused mutations have no resolution and are left out. Rows written at the same
        // fixed time fall back to rowid, the order in which they were inserted.
        return f.rows(
            "SELECT * FROM sync_outbox WHERE conflict_resolution_json IS NOT NULL ORDER BY "
            "created_at, rowid");
    }
    static SyncJson changesOf(const SqlRow& row) {
        return SyncJson::parse(row.text("ordered_changes_json").toStdString());
    }
    // Stored input and expected values go through the same canonical writer, so JSON columns can
    // be compared as plain text.
    static QString text(const SyncJson& value) {
        return QString::fromStdString(writeCanonicalJson(value));
    }

    // The fixture comes before the store and the repository because members are built in this
    // order and destroyed in reverse: the store needs f.database when it is built, and the fixture
    // has to outlive it.
    SyncStoreFixture f;
    int uuids_ = 0;
    int conflicts_ = 0;
    int notified = 0;
    // The clock is read anew on each call, and the UUID source counts up from f...1. Setting
    // uuids_ back to 0 starts the ids over.
    std::shared_ptr<DriftSyncV5Store> store = std::make_shared<DriftSyncV5Store>(
        f.database, [this] { return f.nowMs; }, [this] { return rowId('f', ++uuids_); });
    DriftSyncConflictsRepository repository{store, [this] { ++notified; }};
};

TEST_F(ConflictsTest, AnEditConflictIsListedWithBothSides) {
    const Conflict conflict =
        personConflict(withoutTimes(replica::person("Annie")), serverPerson("Ann B."));
    const auto list = listed();
    ASSERT_EQ(list.size(), 1);
    const SyncConflictRecord& record = list.front();
    EXPECT_EQ(record.conflictId, conflict.conflictId);
    EXPECT_EQ(record.kind, SyncConflictKind::editEdit);
    EXPECT_EQ(record.entityType, "person");
    EXPECT_EQ(record.entityId, kPerson);
    EXPECT_EQ(record.baseServerVersion, 1);
    EXPECT_EQ(record.currentServerVersion, 5);
    EXPECT_EQ(record.local.payload()->at("display_name"), "Annie");
    EXPECT_EQ(record.server.payload()->at("display_name"), "Ann B.");
    // These are the times from the conflict row, not from the payloads. Equal milliseconds do not
    // prove the time zone, so UTC is checked on its own below.
    EXPECT_EQ(record.localChangedAt.toMSecsSinceEpoch(), 1709629200000);
    EXPECT_EQ(record.serverChangedAt.toMSecsSinceEpoch(), 1709629300000);
    EXPECT_EQ(record.localChangedAt.timeSpec(), Qt::UTC);
    EXPECT_TRUE(record.localNotes.isEmpty());
    EXPECT_TRUE(record.serverNotes.isEmpty());
    EXPECT_FALSE(record.resolutionPending);
}

TEST_F(ConflictsTest, KeepServerQueuesTheServerPayloadWithoutServerKeys) {
    const Conflict conflict =
        personConflict(withoutTimes(replica::person("Annie")), serverPerson("Ann B."));
    runTask(repository.resolve(conflict.conflictId, SyncConflictResolution::keepServer, {}, {}));

    EXPECT_EQ(notified, 1);
    const SqlRows rows = resolutions();
    ASSERT_EQ(rows.size(), 1u);
    const SqlRow& row = rows.front();
    // The first UUID drawn becomes the mutation id, so drawing another one ahead of it would show
    // here.
    EXPECT_EQ(row.text("mutation_id"), rowId('f', 1));
    EXPECT_EQ(row.integer("schema_version"), 2);
    EXPECT_EQ(row.integer("personal_data_generation"), 4);
    EXPECT_EQ(row.text("state"), "pending");
    // The new row starts clean, unlike the refused mutation, which keeps its one attempt and its
    // error code.
    EXPECT_EQ(row.integer("attempt_count"), 0);
    EXPECT_TRUE(row["next_attempt_at"].isNull());
    EXPECT_TRUE(row["last_error_code"].isNull());
    EXPECT_EQ(row.integer("created_at"), kFixedNowMs);
    EXPECT_EQ(row.text("rollback_snapshot_json"), "[]");
    EXPECT_EQ(row.text("conflict_resolution_json"),
              text({{"conflict_id", conflict.conflictId.toStdString()},
                    {"resolution", "keep_server"},
                    {"current_server_version", 5}}));
    // The server's person without server_version, entity_id and the two times. The version moves
    // to base_server_version, so the change builds on 5 and not on the 1 that was refused.
    SyncJson expected = withoutTimes(replica::person("Ann B."));
    EXPECT_EQ(row.text("ordered_changes_json"),
              text(SyncJson::array({{{"base_server_version", 5},
                                     {"client_modified_at", kNowInstant},
                                     {"entity_id", kPerson.toStdString()},
                                     {"entity_type", "person"},
                                     {"operation", "upsert"},
                                     {"payload", expected}}})));
    // The listing shows the queued resolution.
    EXPECT_TRUE(listed().front().resolutionPending);
}

TEST_F(ConflictsTest, UseLocalOfAnEditDeleteQueuesTheDelete) {
    // A null local side stands for a person deleted on this device and edited on the server.
    const Conflict conflict = personConflict(nullptr, serverPerson("Ann B."));
    runTask(repository.resolve(conflict.conflictId, SyncConflictResolution::useLocal, {}, {}));
    const SqlRows rows = resolutions();
    ASSERT_EQ(rows.size(), 1u);
    const SyncJson changes = changesOf(rows.front());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].at("operation"), "delete");
    // The deletion is queued again on the server's current version; the refused change had base
    // version 1.
    EXPECT_EQ(changes[0].at("base_server_version"), 5);
    EXPECT_TRUE(changes[0].at("payload").is_null());
    EXPECT_EQ(listed().front().kind, SyncConflictKind::editDelete);
}

TEST_F(ConflictsTest, AJournalCollisionOffersBothDaysNotes) {
    journalConflict(2, 3);
    const auto list = listed();
    ASSERT_EQ(list.size(), 1);
    const SyncConflictRecord& record = list.front();
    EXPECT_EQ(record.kind, SyncConflictKind::createCreateJournal);
    ASSERT_EQ(record.localNotes.size(), 3);
    // The refused mutation stores the notes as 3, 2, 1, so this order can only come from sorting
    // by position.
    EXPECT_EQ(record.localNotes[0].entityId, rowId('4', 1));
    EXPECT_EQ(record.localNotes[2].entityId, rowId('4', 3));
    // Local notes have not reached the server, so their version is 0, the base of their refused
    // change.
    EXPECT_EQ(record.localNotes[0].serverVersion, 0);
    EXPECT_EQ(record.localNotes[1].payload.at("raw_content"), "local 1");
    ASSERT_EQ(record.serverNotes.size(), 2);
    EXPECT_EQ(record.serverNotes[0].entityId, rowId('5', 1));
    // The second server note has i = 1, hence version 2 + 1 = 3.
    EXPECT_EQ(record.serverNotes[1].serverVersion, 3);
    EXPECT_EQ(record.serverNotes[1].payload.at("raw_content"), "server 1");
    EXPECT_EQ(record.serverNotes[1].payload.at("has_explicit_time"), false);
    EXPECT_EQ(record.local.payload()->at("journal_date"), "2024-03-05");
}

// Each journal resolution: what it keeps and the changes it queues, in order (operation,
// entity id, base version, position).
struct JournalCase {
    const char* name;
    // The two sets below are what the user selected. Only a merge follows them; the first case
    // passes a partial selection with useLocal to show that it has no effect.
    SyncConflictResolution resolution;
    QSet<QString> local;
    QSet<QString> server;
    // A position of -1 fills the place for a deletion, whose payload has no position, and is not
    // compared.
    std::vector<std::tuple<std::string, QString, qint64, qint64>> notes;
};

TEST_F(ConflictsTest, JournalResolutionsQueueTheDocumentAndTheKeptNotes) {
    // Kept notes are numbered anew from 0 in place of 1024, 2048 and so on. In the merge, server
    // note 2 takes position 0 with its version 3 as base, then local notes 1 and 3 take 1 and 2.
    // The selection is an unordered set, so this order has to come from the notes themselves.
    const std::vector<JournalCase> cases{
        {"use local keeps every local note under its own id",
         SyncConflictResolution::useLocal,
         {rowId('4', 1)},
         {rowId('5', 1)},
         {{"delete", rowId('5', 1), 2, -1},
          {"delete", rowId('5', 2), 3, -1},
          {"upsert", rowId('4', 1), 0, 0},
          {"upsert", rowId('4', 2), 0, 1},
          {"upsert", rowId('4', 3), 0, 2}}},
        {"merge keeps the selection, server notes first, local ones under their own ids",
         SyncConflictResolution::mergePlaintextNotes,
         {rowId('4', 3), rowId('4', 1)},
         {rowId('5', 2)},
         {{"delete", rowId('5', 1), 2, -1},
          {"upsert", rowId('5', 2), 3, 0},
          {"upsert", rowId('4', 1), 0, 1},
          {"upsert", rowId('4', 3), 0, 2}}},
        {"merge with nothing selected drops every server note",
         SyncConflictResolution::mergePlaintextNotes,
         {},
         {},
         {{"delete", rowId('5', 1), 2, -1}, {"delete", rowId('5', 2), 3, -1}}},
        {"keep server changes no note", SyncConflictResolution::keepServer, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so a resolution or conflict left from the case before
        // would upset the row count and the listing.
        f.exec("DELETE FROM sync_outbox");
        f.exec("DELETE FROM sync_conflicts");
        uuids_ = 0;
        const Conflict conflict = journalConflict(2, 3);
        runTask(repository.resolve(conflict.conflictId, c.resolution, c.local, c.server));
        const SqlRows rows = resolutions();
        ASSERT_EQ(rows.size(), 1u);
        const SyncJson changes = changesOf(rows.front());
        // One more than the notes, because the change to the document leads the list, even when no
        // note changes.
        ASSERT_EQ(changes.size(), c.notes.size() + 1);
        const SyncJson& document = changes[0];
        // Whichever side wins, the surviving day keeps the server's id and builds on its version
        // 5; the local day's id is not queued.
        EXPECT_EQ(document.at("entity_id"), kServerDay.toStdString());
        EXPECT_EQ(document.at("base_server_version"), 5);
        EXPECT_FALSE(document.at("payload").contains("server_version"));
        EXPECT_FALSE(document.at("payload").contains("created_at"));
        for (std::size_t i = 0; i < c.notes.size(); ++i) {
            const auto& [operation, noteId, base, position] = c.notes[i];
            const SyncJson& change = changes[i + 1];
            EXPECT_EQ(change.at("operation"), operation) << i;
            EXPECT_EQ(change.at("entity_id"), noteId.toStdString()) << i;
            EXPECT_EQ(change.at("base_server_version"), base) << i;
            // Only kept notes have a payload to look into. Local notes were written for the local
            // day, so their document_id has to move to the server's day.
            if (operation == "upsert") {
                EXPECT_EQ(change.at("payload").at("position"), position) << i;
                EXPECT_EQ(change.at("payload").at("document_id"), kServerDay.toStdString()) << i;
            }
        }
    }
}

TEST_F(ConflictsTest, AMergeKeepsTheSelectedLocalNotesUnderTheirOwnIds) {
    // One server note and two local ones, with local note 1 left out of the selection. The ids
    // count from 1 and the texts from 0, so rowId('4', 2) is the note that reads "local 1".
    const Conflict conflict = journalConflict(1, 2);
    runTask(repository.resolve(conflict.conflictId, SyncConflictResolution::mergePlaintextNotes,
                               {rowId('4', 2)}, {rowId('5', 1)}));
    const SyncJson changes = changesOf(resolutions().front());
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[1].at("payload").at("raw_content"), "server 0");
    EXPECT_EQ(changes[2].at("payload").at("raw_content"), "local 1");
    EXPECT_EQ(changes[2].at("entity_id"), rowId('4', 2).toStdString());
    EXPECT_EQ(
        SyncJson::parse(
            resolutions().front().text("conflict_resolution_json").toStdString())["resolution"],
        "merge_plaintext_notes");
}

TEST_F(ConflictsTest, AJournalCollisionWhoseRefusedMutationIsGoneKeepsNoLocalNotes) {
    // The local notes exist only in the refused mutation, so without it there are none to list.
    // The local day itself is also in the conflict row and can still be shown.
    const Conflict conflict = journalConflict(1, 2, false);
    const auto record = listed().front();
    EXPECT_TRUE(record.localNotes.isEmpty());
    EXPECT_EQ(record.local.payload()->at("journal_date"), "2024-03-05");
    runTask(repository.resolve(conflict.conflictId, SyncConflictResolution::useLocal, {}, {}));
    const SyncJson changes = changesOf(resolutions().front());
    // The document and the deletion of the one server note; with no local notes known, no upsert
    // follows.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].at("operation"), "delete");
}

// Every refusal leaves the outbox as it was and notifies nothing.
TEST_F(ConflictsTest, RefusedResolutionsWriteNothing) {
    const Conflict person =
        personConflict(withoutTimes(replica::person("Annie")), serverPerson("Ann B."));
    const Conflict journal = journalConflict(1, 1);
    struct Case {
        const char* name;
        // Left empty when a case needs no change to the database. It is tested before the call,
        // since calling an empty std::function throws.
        std::function<void()> prepare;
        QString conflictId;
        SyncConflictResolution resolution;
        QSet<QString> local;
        QSet<QString> server;
        QString expected;  // the reason, or "in_progress", or "paused"
    };
    // The order matters because what one case prepares stays in force for the next: the day goes
    // to version 4, then to a deleted version 6, and the write gate stays paused. The case with
    // paused writes therefore has to come last. In the older-day case the replica at version 4 has
    // not yet reached the version 5 that the conflict names.
    const std::vector<Case> cases{
        {"unknown conflict",
         {},
         rowId('c', 99),
         SyncConflictResolution::keepServer,
         {},
         {},
         ConflictResolutionUnavailable::kConflictNotFound},
        {"merge of an edit conflict",
         {},
         person.conflictId,
         SyncConflictResolution::mergePlaintextNotes,
         {},
         {},
         ConflictResolutionUnavailable::kManualMergeRequiresPlaintextJournalCollision},
        {"merge naming a note of the other side",
         {},
         journal.conflictId,
         SyncConflictResolution::mergePlaintextNotes,
         {rowId('5', 1)},
         {},
         ConflictResolutionUnavailable::kUnknownNoteSelection},
        {"canonical day older than the conflict",
         [this] { f.exec("UPDATE documents SET server_version = 4 WHERE id = ?", {kServerDay}); },
         journal.conflictId,
         SyncConflictResolution::keepServer,
         {},
         {},
         ConflictResolutionUnavailable::kCanonicalJournalNotYetAvailable},
        {"canonical day deleted",
         [this] {
             f.exec("UPDATE notes SET deleted_at = 1 WHERE document_id = ?", {kServerDay});
             // Version 6 is newer than the conflict's 5, so only the deletion can cause this
             // refusal.
             f.exec("UPDATE documents SET server_version = 6, deleted_at = 1 WHERE id = ?",
                    {kServerDay});
         },
         journal.conflictId,
         SyncConflictResolution::keepServer,
         {},
         {},
         ConflictResolutionUnavailable::kCanonicalJournalNotYetAvailable},
        {"writes paused",
         [this] { runTask(f.database->repositoryWriteGate().pauseAndDrain()); },
         person.conflictId,
         SyncConflictResolution::keepServer,
         {},
         {},
         "paused"},
    };
    // Counted after both conflicts are recorded, so it includes their two refused mutations, and
    // the same number has to remain after each case.
    const int outbox = f.count("SELECT count(*) FROM sync_outbox");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare) c.prepare();
        try {
            runTask(repository.resolve(c.conflictId, c.resolution, c.local, c.server));
            ADD_FAILURE() << "resolved";
        } catch (const ConflictResolutionUnavailable& failure) {
            // If writes are paused where another reason is expected, the second handler reports
            // it, because its expected text is not "paused".
            EXPECT_EQ(failure.reason(), c.expected);
            EXPECT_EQ(failure.message(), "Conflict resolution is unavailable: " + c.expected);
        } catch (const RepositoryWritesPaused&) {
            EXPECT_EQ(c.expected, "paused");
        }
        EXPECT_EQ(f.count("SELECT count(*) FROM sync_outbox"), outbox);
        EXPECT_EQ(notified, 0);
    }
}

TEST_F(ConflictsTest, ASecondResolutionOfOneConflictIsRefused) {
    const Conflict conflict =
        personConflict(withoutTimes(replica::person("Annie")), serverPerson("Ann B."));
    // Both started together: the second transaction sees the first one's row.
    auto first =
        repository.resolve(conflict.conflictId, SyncConflictResolution::keepServer, {}, {});
    // Both tasks are created before either is waited for. The choices differ, so it is the
    // conflict that blocks the second one, not an equal resolution.
    auto second = repository.resolve(conflict.conflictId, SyncConflictResolution::useLocal, {}, {});
    runTask(std::move(first));
    try {
        runTask(std::move(second));
        ADD_FAILURE() << "resolved twice";
    } catch (const ConflictResolutionInProgress& failure) {
        EXPECT_EQ(failure.conflictId(), conflict.conflictId);
        EXPECT_EQ(failure.message(),
                  "Conflict " + conflict.conflictId + " already has a pending resolution");
    }
    EXPECT_EQ(resolutions().size(), 1u);
    EXPECT_EQ(notified, 1);
}

TEST_F(ConflictsTest, TheListFollowsRecordingAndResolving) {
    // Declared before the subscription, so it is destroyed after it; the callback writes into this
    // list.
    std::vector<QList<SyncConflictRecord>> seen;
    Subscription listening = repository.watchUnresolved().listen(
        [&seen](const QList<SyncConflictRecord>& list) { seen.push_back(list); });
    // The first list arrives through the event loop and is empty, as nothing has been recorded
    // yet.
    ASSERT_TRUE(processEventsUntil([&] { return seen.size() == 1; }));
    EXPECT_TRUE(seen.back().isEmpty());

    // Recorded first but with the later time, 200 against 150. The expected order therefore
    // follows created_at, not the order of insertion or the conflict ids.
    const Conflict later =
        record("edit_edit", "person", kPerson, side(withoutTimes(replica::person("A"))),
               side(serverPerson("B")),
               {upsertChange("person", kPerson, withoutTimes(replica::person("A")), 1)}, 200);
    const Conflict earlier =
        record("edit_delete", "person", rowId('b', 2), side(nullptr), side(serverPerson("C")),
               {upsertChange("person", rowId('b', 2), withoutTimes(replica::person("C")), 1)}, 150);
    // Waits for the size and not for a number of lists, since a list with only the first conflict
    // may arrive in between.
    ASSERT_TRUE(processEventsUntil([&] { return seen.back().size() == 2; }));
    EXPECT_EQ(seen.back()[0].conflictId, earlier.conflictId);
    EXPECT_EQ(seen.back()[1].conflictId, later.conflictId);

    runTask(repository.resolve(later.conflictId, SyncConflictResolution::useLocal, {}, {}));
    // The resolved conflict keeps its place at index 1 and stays in the list; only its pending
    // mark changes.
    ASSERT_TRUE(processEventsUntil([&] { return seen.back()[1].resolutionPending; }));
    EXPECT_FALSE(seen.back()[0].resolutionPending);
}

TEST_F(ConflictsTest, ABrokenStoredSideFailsTheList) {
    // The three breaks are an operation that is neither upsert nor delete, a payload that is text
    // instead of an object, and an upsert without a payload. A null payload is valid only for a
    // deletion.
    const std::vector<std::pair<SyncJson, QString>> cases{
        {{{"operation", "merge"}, {"payload", nullptr}}, "Invalid conflict operation"},
        {{{"operation", "upsert"}, {"payload", "text"}}, "Invalid conflict payload"},
        {{{"operation", "upsert"}, {"payload", nullptr}}, "Invalid conflict payload"},
    };
    for (const auto& [broken, message] : cases) {
        SCOPED_TRACE(message.toStdString());
        // The broken conflict of the case before would fail the list by itself and hide the new
        // one.
        f.exec("DELETE FROM sync_conflicts");
        // The server side and the refused change are well formed, so the failure can only come
        // from the stored local side.
        record("edit_edit", "person", kPerson, broken, side(serverPerson("B")),
               {upsertChange("person", kPerson, withoutTimes(replica::person("A")), 1)});
        try {
            listed();
            ADD_FAILURE() << "listed";
        } catch (const StateError& failure) {
            EXPECT_EQ(failure.message(), message);
        }
    }
}

}  // namespace

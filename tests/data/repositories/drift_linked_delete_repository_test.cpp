/*
 * Checks DriftLinkedDeleteRepository on a seeded content graph in two scopes, an account and a
 * local profile. In an account a delete of synced content leaves the rows as they are and queues
 * an outbox mutation with a pending intent; in a local profile it marks the rows deleted in one
 * transaction. A table of cases, one for each delete exercised, drives the tests of what is
 * recorded, what is deleted, atomicity and repetition. Single-purpose tests then cover uploads
 * that never happened, shared files, restarts, paused writes and graphs too large for one
 * mutation. Tests that damage or use up the graph per case build a fresh fixture; the
 * parameterized ones start from a seeded one.
 */
#include "data/repositories/drift_linked_delete_repository.h"

#include <gtest/gtest.h>

#include <functional>

#include "data/database/sqlite_error.h"
#include "support/content_graph.h"
#include "support/golden.h"
#include "support/large_graph.h"
#include "support/log_capture.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;
using namespace vellumby::test::graph;
using json = nlohmann::ordered_json;
using Parent = RepositoryAttachmentParentType;

namespace {

using Delete = std::function<LinkedDeleteTicket(DriftLinkedDeleteRepository&)>;

// One kind of linked delete on the content graph.
struct DeleteCase {
    const char* name;  // also the golden file's name
    LinkedDeleteKind kind;
    // The id expected in the ticket. For an unlink it is the file id and the parent id joined by a
    // colon, which is not the id of the link row.
    QString entityId;
    // Takes the repository as an argument, so one case can run against any fixture and more than
    // once.
    Delete run;
    // The table of the last statement of the local delete, which the atomicity test fails.
    const char* lastTable;
    // Rows that the local delete marks deleted and rows it leaves live, as (table, id).
    std::vector<std::pair<const char*, QString>> deleted;
    std::vector<std::pair<const char*, QString>> kept;
};

// The kept rows mark where each delete must stop. Deleting the page, for example, removes the
// placement of kSharedFile under kPageNote, but the file stays because kEvent still holds it;
// deleting the task removes kTaskFile, which has no other placement. One test runs the cases in
// this order on a single database, so a later case may find its rows already gone.
std::vector<DeleteCase> deleteCases() {
    // A link's id is computed from the file, the parent type and the parent id, so the expected
    // rows can be named without a query.
    const QString sharedLink =
        DriftAttachmentsRepository::linkId(kSharedFile, Parent::note, kPageNote);
    // Tasks are rows of the notes table, which is why the parent type here is note.
    const QString taskFileLink = DriftAttachmentsRepository::linkId(kTaskFile, Parent::note, kTask);
    return {
        {"task",
         LinkedDeleteKind::task,
         kTask,
         [](auto& r) { return runTask(r.deleteTask(kTask)); },
         "notes",
         {{"notes", kTask}, {"attachments", kTaskFile}, {"attachment_links", taskFileLink}},
         {{"notes", kReminder}, {"categories", kCategory}}},
        {"reminder",
         LinkedDeleteKind::reminder,
         kReminder,
         [](auto& r) { return runTask(r.deleteTask(kReminder, true)); },
         "notes",
         {{"notes", kReminder}},
         {{"person_important_dates", kDate}, {"people", kPerson}}},
        {"note",
         LinkedDeleteKind::note,
         kPersonNote,
         [](auto& r) { return runTask(r.deleteNote(kPersonNote)); },
         "notes",
         {{"notes", kPersonNote}},
         {{"people", kPerson}}},
        {"page",
         LinkedDeleteKind::page,
         kPage,
         [](auto& r) { return runTask(r.deletePage(kPage)); },
         "documents",
         {{"documents", kPage},
          {"notes", kPageNote},
          {"attachments", kPageFile},
          {"attachment_links", sharedLink}},
         {{"attachments", kSharedFile}, {"documents", kDay}}},
        {"person",
         LinkedDeleteKind::person,
         kPerson,
         [](auto& r) { return runTask(r.deletePerson(kPerson)); },
         "people",
         {{"people", kPerson},
          {"person_events", kEvent},
          {"person_important_dates", kDate},
          {"notes", kReminder}},
         {{"notes", kPersonNote}, {"attachments", kSharedFile}}},
        {"event",
         LinkedDeleteKind::event,
         kEvent,
         [](auto& r) { return runTask(r.deleteEvent(kEvent)); },
         "person_events",
         {{"person_events", kEvent}},
         {{"people", kPerson}, {"attachments", kSharedFile}}},
        {"category",
         LinkedDeleteKind::category,
         kCategory,
         [](auto& r) { return runTask(r.deleteCategory(kCategory)); },
         "categories",
         {{"categories", kCategory}},
         {{"notes", kTask}}},
        {"attachment",
         LinkedDeleteKind::attachment,
         kSharedFile,
         [](auto& r) { return runTask(r.deleteAttachment(kSharedFile)); },
         "attachments",
         {{"attachments", kSharedFile}, {"attachment_links", sharedLink}},
         {{"notes", kPageNote}, {"person_events", kEvent}}},
        {"attachment_link",
         LinkedDeleteKind::attachmentLink,
         kTaskFile + ":" + kTask,
         [](auto& r) { return runTask(r.unlinkAttachment(kTaskFile, kTask, Parent::note)); },
         "attachments",
         {{"attachment_links", taskFileLink}, {"attachments", kTaskFile}},
         {{"notes", kTask}}},
    };
}

// The last outbox row with its intent row.
json lastDeferredDelete(StoreFixture& f) {
    const auto outbox = f.outbox();
    // Calling back() on an empty vector is undefined; a JSON null lets the golden comparison
    // report the mismatch instead.
    if (outbox.empty()) return nullptr;
    const auto& row = outbox.back();
    // The intent is looked up by the mutation id of the outbox row, which ties the two records
    // together.
    const auto intent = onWorker(*f.database, [id = row.mutationId](SqliteConnection& c) {
        return c.selectOne(
            "SELECT entity_kind, entity_id, state, error_code, error_details_json, created_at, "
            "completed_at FROM linked_delete_intents WHERE mutation_id = ?",
            {id});
    });
    // Stays null when the mutation has no intent, so the golden file also pins that the intent
    // exists.
    json intentJson = nullptr;
    if (intent) {
        // The numeric indexes follow the SELECT list from zero: 3 is error_code, 4 is
        // error_details_json and 6 is completed_at. Reordering the columns means changing them
        // too. These three are reduced to null or "set", so only their presence is compared, while
        // created_at is compared as a number and needs a controlled clock.
        intentJson =
            json{{"entity_kind", intent->text("entity_kind").toStdString()},
                 {"entity_id", intent->text("entity_id").toStdString()},
                 {"state", intent->text("state").toStdString()},
                 {"error_code", intent->at(3).isNull() ? json(nullptr) : json("set")},
                 {"error_details_json", intent->at(4).isNull() ? json(nullptr) : json("set")},
                 {"created_at", intent->integer("created_at")},
                 {"completed_at", intent->at(6).isNull() ? json(nullptr) : json("set")}};
    }
    // The mutation id is left out of the JSON; the caller compares it with the ticket instead.
    return json{{"changes", row.changes}, {"rollback", row.rollback}, {"intent", intentJson}};
}

// A scope (an account for true) with the content graph and its linked deletes.
class LinkedDeleteTest : public ::testing::TestWithParam<bool> {
protected:
    // The scope comes from the test parameter. Seeding happens in the constructor body, once both
    // members exist, so each test starts with the full graph.
    LinkedDeleteTest() : f(GetParam()), repository(f.store) { seedContentGraph(f); }

    // Must stay declared before the repository: members are initialized in declaration order, and
    // the repository is built from this fixture's store.
    StoreFixture f;
    DriftLinkedDeleteRepository repository;
};

// A suite of its own, so that it can be instantiated for accounts alone.
class AccountLinkedDeleteTest : public LinkedDeleteTest {};

void completeIntent(StoreFixture& f, const QString& mutationId, const char* state,
                    const SqlValue& code, const SqlValue& details) {
    // The statement with which the sync engine completes an intent after a push.
    onWorker(*f.database, [=](SqliteConnection& c) {
        // Only an intent that is still pending matches, so a second verdict for the same mutation
        // changes no row unless the state is reset first.
        c.execute(
            "UPDATE linked_delete_intents SET state = ?, error_code = ?, error_details_json = ?, "
            "completed_at = ? WHERE mutation_id = ? AND state = ?",
            {state, code, details, kFixedNowMs + 5000, mutationId, "pending"});
    });
}

}  // namespace

// Every kind gets its own fixture, so an intent left pending by one case cannot influence the
// next.
TEST(AccountLinkedDelete, EachKindRecordsOneGoldenMutationWithAPendingIntentAndTouchesNoRow) {
    for (const auto& c : deleteCases()) {
        SCOPED_TRACE(c.name);
        StoreFixture fresh(true);
        seedContentGraph(fresh);
        DriftLinkedDeleteRepository linked(fresh.store);
        const QString before = contentSnapshot(fresh);
        const size_t outboxBefore = fresh.outbox().size();
        const int notificationsBefore = fresh.notifications;
        // Moves the clock on after seeding, so a time taken by the delete differs from the times
        // of the seeded rows.
        fresh.nowMs += 60000;

        const LinkedDeleteTicket ticket = c.run(linked);

        EXPECT_EQ(ticket.kind, c.kind);
        EXPECT_EQ(ticket.entityId, c.entityId);
        EXPECT_EQ(ticket.state, LinkedDeleteState::pending);
        // Asserted rather than expected, because the id is dereferenced below.
        ASSERT_TRUE(ticket.mutationId.has_value());
        const auto outbox = fresh.outbox();
        // Also asserted, since the following lines read the last outbox row.
        ASSERT_EQ(outbox.size(), outboxBefore + 1);
        EXPECT_EQ(outbox.back().mutationId, *ticket.mutationId);
        const json recorded = lastDeferredDelete(fresh);
        EXPECT_TRUE(matchesGolden(QStringLiteral("linked_deletes/%1.json").arg(c.name), recorded));
        // The rows stay live until the server has decided; only the outbox and the intent may
        // differ.
        EXPECT_EQ(contentSnapshot(fresh), before);
        // Listeners may be told after the delete has returned, so the count is read only once
        // things have settled. One notification is due even though no content row changed.
        settle();
        EXPECT_EQ(fresh.notifications, notificationsBefore + 1);
    }
}

// A local profile has no server to wait for: the ticket comes back applied and without a mutation
// id, and the rows can be checked straight away.
TEST(LocalLinkedDelete, EachKindDeletesItsGraphAtOnce) {
    for (const auto& c : deleteCases()) {
        SCOPED_TRACE(c.name);
        StoreFixture fresh(false);
        seedContentGraph(fresh);
        DriftLinkedDeleteRepository linked(fresh.store);

        const LinkedDeleteTicket ticket = c.run(linked);

        EXPECT_EQ(ticket.kind, c.kind);
        EXPECT_EQ(ticket.entityId, c.entityId);
        EXPECT_EQ(ticket.state, LinkedDeleteState::applied);
        EXPECT_FALSE(ticket.mutationId.has_value());
        for (const auto& [table, id] : c.deleted)
            EXPECT_FALSE(isLive(fresh, table, id)) << table << " " << id.toStdString();
        for (const auto& [table, id] : c.kept)
            EXPECT_TRUE(isLive(fresh, table, id)) << table << " " << id.toStdString();
    }
}

// A failure at the very end of the graph is the hardest case for atomicity, as the earlier
// statements have already done their work. For the page that means its notes, files and links have
// changed before the update of documents fails.
TEST(LocalLinkedDelete, EachKindDeletesTheWholeGraphOrNothing) {
    for (const auto& c : deleteCases()) {
        SCOPED_TRACE(c.name);
        StoreFixture fresh(false);
        seedContentGraph(fresh);
        DriftLinkedDeleteRepository linked(fresh.store);
        const QString before = contentSnapshot(fresh);
        // The graph's last statement fails, after every other row of the graph was changed.
        onWorker(*fresh.database, [table = QString::fromLatin1(c.lastTable)](SqliteConnection& db) {
            // A TEMP trigger exists only on the connection that created it, so it has to be
            // created on the connection the repository writes with. RAISE(ABORT) undoes just the
            // failing statement and leaves the transaction open; the earlier changes disappear
            // only if the repository rolls back. The table name is inserted as text because SQLite
            // cannot bind identifiers.
            db.execute(
                QStringLiteral("CREATE TEMP TRIGGER fail_last BEFORE UPDATE OF deleted_at ON "
                               "%1 BEGIN SELECT RAISE(ABORT, 'injected failure'); END")
                    .arg(table));
        });
        try {
            c.run(linked);
            // Without this a delete that never reached the trigger would pass unnoticed.
            ADD_FAILURE() << "the delete succeeded";
        } catch (const SqliteError& e) {
            // The text is checked so that some other SQLite error cannot pass for the injected
            // one.
            EXPECT_TRUE(e.message().contains("injected failure")) << e.message().toStdString();
        }
        EXPECT_EQ(contentSnapshot(fresh), before);
    }
}

namespace {
// Adds nothing to the fixture; the separate name lets these tests be instantiated for both scopes.
class ScopeLinkedDeleteTest : public LinkedDeleteTest {};
}  // namespace

TEST_P(ScopeLinkedDeleteTest, DeletingWhatIsAlreadyGoneRecordsNothing) {
    // Every kind once, then again: the second time there is nothing live to delete.
    for (const auto& c : deleteCases()) {
        SCOPED_TRACE(c.name);
        // Running the delete in an account would leave the rows live and an intent pending, so the
        // rows are marked by hand instead. The first pass marks the whole graph; later passes find
        // nothing left to update.
        if (GetParam()) {
            // Make the account's rows look deleted by the server's ledger.
            // Children before their parents, as the triggers want.
            onWorker(*f.database, [](SqliteConnection& db) {
                for (const char* table :
                     {"note_tags", "attachment_links", "attachments", "notes", "person_aliases",
                      "person_facts", "person_important_dates", "person_events", "people",
                      "categories", "tags", "documents"}) {
                    db.execute(
                        QStringLiteral("UPDATE %1 SET deleted_at = 7 WHERE deleted_at IS NULL")
                            .arg(QLatin1String(table)));
                }
            });
        } else {
            // Only the repeated delete below is checked. This first one may itself find nothing,
            // as with the event, which has already gone with its person.
            c.run(repository);
        }
        // Read after the rows are gone, so the comparison covers the repeated delete alone.
        const size_t outboxBefore = f.outbox().size();
        const LinkedDeleteTicket again = c.run(repository);
        // Applied here means that nothing is left to wait for, not that this call changed a row.
        EXPECT_EQ(again.state, LinkedDeleteState::applied);
        EXPECT_FALSE(again.mutationId.has_value());
        EXPECT_EQ(f.outbox().size(), outboxBefore);
        EXPECT_EQ(f.intents(), 0);
    }
}

TEST_P(AccountLinkedDeleteTest, AGoneEntityWhoseDependentsStayLiveRecordsNothing) {
    // The server's tombstone of the entity arrived, while rows that hang on it are still live
    // here: a delete of the gone entity has nothing to send, as in a local profile.
    struct Case {
        const char* name;
        const char* table;
        QString id;
        Delete run;
    };
    // All cases share one database and the tombstones add up, so the order matters.
    const std::vector<Case> cases = {
        {"category with a task", "categories", kCategory,
         [](auto& r) { return runTask(r.deleteCategory(kCategory)); }},
        {"event with a file", "person_events", kEvent,
         [](auto& r) { return runTask(r.deleteEvent(kEvent)); }},
        {"file with placements", "attachments", kSharedFile,
         [](auto& r) { return runTask(r.deleteAttachment(kSharedFile)); }},
        {"note with a tag and a file", "notes", kPageNote,
         [](auto& r) { return runTask(r.deleteNote(kPageNote)); }},
        {"page with a note and a file", "documents", kPage,
         [](auto& r) { return runTask(r.deletePage(kPage)); }},
        // Last: the triggers keep a gone person's children as they are.
        {"person with children and notes", "people", kPerson,
         [](auto& r) { return runTask(r.deletePerson(kPerson)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Marks only the entity itself, by id, and leaves its dependents to the triggers. This is
        // the state in which a delete that looked at dependents alone would still find something
        // to send.
        onWorker(*f.database, [&c](SqliteConnection& db) {
            db.execute(QStringLiteral("UPDATE %1 SET deleted_at = 7 WHERE id = ?")
                           .arg(QLatin1String(c.table)),
                       {c.id});
        });
        const size_t before = f.outbox().size();
        const auto ticket = c.run(repository);
        EXPECT_EQ(ticket.state, LinkedDeleteState::applied);
        EXPECT_EQ(f.outbox().size(), before);
    }
    EXPECT_EQ(f.intents(), 0);
}

// Journal days and pages share the documents table, so the id does find a row. The delete must
// notice that it is not a page and do nothing, in both scopes, without throwing.
TEST_P(ScopeLinkedDeleteTest, DeletingAJournalDayAsAPageDeletesNothing) {
    const QString before = contentSnapshot(f);
    const size_t outboxBefore = f.outbox().size();
    const auto ticket = runTask(repository.deletePage(kDay));
    EXPECT_EQ(ticket.state, LinkedDeleteState::applied);
    EXPECT_EQ(f.outbox().size(), outboxBefore);
    EXPECT_EQ(contentSnapshot(f), before);
    EXPECT_TRUE(isLive(f, "notes", kTask));
}

TEST_P(ScopeLinkedDeleteTest, AFileNeverUploadedGoesAtOnceWithoutAnOutboxChange) {
    const size_t outboxBefore = f.outbox().size();
    const auto ticket = runTask(repository.deleteAttachment(kDraftFile));
    EXPECT_EQ(ticket.state, LinkedDeleteState::applied);
    EXPECT_EQ(f.outbox().size(), outboxBefore);
    // An account removes the rows of a file that only this device knows; a local profile
    // marks them deleted.
    const int rows =
        f.count(QStringLiteral("SELECT count(*) FROM attachments WHERE id = '%1'").arg(kDraftFile));
    // The count has no filter on deleted_at, so it tells a removed row (0) from one that is only
    // marked (1). The liveness check below cannot make that distinction.
    EXPECT_EQ(rows, GetParam() ? 0 : 1);
    EXPECT_FALSE(isLive(f, "attachments", kDraftFile));
}

TEST_P(ScopeLinkedDeleteTest, UnlinkingAFileNeverUploadedGoesAtOnce) {
    // Sending deletes of a placement that the server never received would come back as a
    // conflict; the placement goes at once instead, in an account as in a local profile.
    const size_t outboxBefore = f.outbox().size();
    // The parent id comes before the parent type here, the reverse of the order in linkId().
    const auto ticket = runTask(repository.unlinkAttachment(kDraftFile, kTask, Parent::note));
    EXPECT_EQ(ticket.kind, LinkedDeleteKind::attachmentLink);
    EXPECT_EQ(ticket.entityId, kDraftFile + ":" + kTask);
    EXPECT_EQ(ticket.state, LinkedDeleteState::applied);
    EXPECT_EQ(f.outbox().size(), outboxBefore);
    EXPECT_EQ(f.intents(), 0);
    // The file goes along with its placement, in contrast to a file that is still placed
    // elsewhere.
    EXPECT_FALSE(isLive(f, "attachments", kDraftFile));
    // Counts live placements only, so it gives 0 whether the rows were removed or marked deleted.
    EXPECT_EQ(f.count(QStringLiteral("SELECT count(*) FROM attachment_links WHERE attachment_id "
                                     "= '%1' AND deleted_at IS NULL")
                          .arg(kDraftFile)),
              0);
}

// kSharedFile is placed under both the event and the page's note. Removing the event's placement
// must leave the file, as the note still uses it.
TEST_P(ScopeLinkedDeleteTest, UnlinkingOneOfTwoPlacementsKeepsTheFile) {
    const auto ticket =
        runTask(repository.unlinkAttachment(kSharedFile, kEvent, Parent::personEvent));
    if (GetParam()) {
        ASSERT_EQ(ticket.state, LinkedDeleteState::pending);
        const auto changes = f.outbox().back().changes;
        // Exactly one change, for the link: a second one for the attachment would delete a file
        // that is still in use. The assertion also guards the indexing below.
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0]["entity_type"], "attachment_link");
        EXPECT_EQ(changes[0]["entity_id"],
                  DriftAttachmentsRepository::linkId(kSharedFile, Parent::personEvent, kEvent)
                      .toStdString());
    } else {
        EXPECT_EQ(ticket.state, LinkedDeleteState::applied);
        EXPECT_FALSE(
            isLive(f, "attachment_links",
                   DriftAttachmentsRepository::linkId(kSharedFile, Parent::personEvent, kEvent)));
        EXPECT_TRUE(isLive(f, "attachments", kSharedFile));
    }
}

// The false parameter is the local profile and true the account; the lambda turns them into
// readable test name suffixes.
INSTANTIATE_TEST_SUITE_P(BothScopes, ScopeLinkedDeleteTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Account" : "Local"; });

// The verdict reaches the caller through the database alone: refresh() finds the intent by the
// ticket's mutation id, so a ticket kept from before the restart still works with a new
// repository.
TEST_P(AccountLinkedDeleteTest, APendingIntentSurvivesARestartAndTakesTheEnginesVerdict) {
    const auto ticket = runTask(repository.deleteTask(kTask));
    ASSERT_EQ(ticket.state, LinkedDeleteState::pending);

    // The old connection is closed before the same account is opened again, so what is read
    // afterwards comes from stored data.
    runTask(f.database->close());
    f.database = f.fixture.openAccount();
    // The new store keeps reading the fixture's clock. The fixture's own repository was built on
    // the old store, so the rest of the test uses the reopened one.
    f.store = std::make_shared<DriftRepositoryStore>(f.database, [this] { return f.nowMs; });
    DriftLinkedDeleteRepository reopened(f.store);

    const auto pending = runTask(reopened.refresh(ticket));
    EXPECT_EQ(pending.state, LinkedDeleteState::pending);
    EXPECT_EQ(pending.mutationId, ticket.mutationId);

    struct Verdict {
        const char* state;
        SqlValue code;
        SqlValue details;
        LinkedDeleteState expected;
        std::optional<QString> expectedCode;
        // Stored details that are NULL are expected as an empty object, not as a JSON null.
        json expectedDetails;
    };
    for (const auto& v : {Verdict{"rejected", SqlValue("not_found"),
                                  SqlValue(R"({"entity_id":"x"})"), LinkedDeleteState::rejected,
                                  QStringLiteral("not_found"), json{{"entity_id", "x"}}},
                          Verdict{"applied", SqlValue(), SqlValue(), LinkedDeleteState::applied,
                                  std::nullopt, json::object()}}) {
        SCOPED_TRACE(v.state);
        // Puts the intent back to pending, because completeIntent() matches pending rows only and
        // the second verdict would otherwise have no effect. There is no WHERE clause, as this
        // test has recorded a single intent.
        onWorker(*f.database, [](SqliteConnection& c) {
            c.execute(
                "UPDATE linked_delete_intents SET state = 'pending', error_code = NULL, "
                "error_details_json = NULL, completed_at = NULL");
        });
        completeIntent(f, *ticket.mutationId, v.state, v.code, v.details);
        const auto decided = runTask(reopened.refresh(ticket));
        EXPECT_EQ(decided.state, v.expected);
        EXPECT_EQ(decided.errorCode, v.expectedCode);
        EXPECT_EQ(decided.details, v.expectedDetails);
        // The verdict must not cost the ticket its identity: kind, entity and mutation id come
        // through unchanged.
        EXPECT_EQ(decided.kind, LinkedDeleteKind::task);
        EXPECT_EQ(decided.entityId, kTask);
        EXPECT_EQ(decided.mutationId, ticket.mutationId);
    }
}

TEST_P(AccountLinkedDeleteTest, ATicketWithoutAMutationOrIntentIsReturnedUnchanged) {
    // No mutation id is set, so there is no intent to look up.
    LinkedDeleteTicket applied;
    applied.kind = LinkedDeleteKind::note;
    applied.entityId = kPersonNote;
    EXPECT_EQ(runTask(repository.refresh(applied)).state, LinkedDeleteState::applied);
    LinkedDeleteTicket unknown = applied;
    unknown.state = LinkedDeleteState::pending;
    // An id for which no intent was recorded. The ticket has to stay pending, since a lacking row
    // is no verdict either way.
    unknown.mutationId = QStringLiteral("f0000000-0000-4000-8000-000000000009");
    const auto refreshed = runTask(repository.refresh(unknown));
    EXPECT_EQ(refreshed.state, LinkedDeleteState::pending);
    EXPECT_EQ(refreshed.mutationId, unknown.mutationId);
}

// A kind has two spellings. The stored one, written to entity_kind, uses underscores, as in
// attachment_link; error messages use attachmentLink. Changing a stored text would break the match
// with rows already written.
TEST(LinkedDeleteKinds, StoredTextsAndErrorTexts) {
    const std::vector<std::pair<LinkedDeleteKind, const char*>> texts = {
        {LinkedDeleteKind::task, "task"},
        {LinkedDeleteKind::note, "note"},
        {LinkedDeleteKind::page, "page"},
        {LinkedDeleteKind::person, "person"},
        {LinkedDeleteKind::event, "event"},
        {LinkedDeleteKind::category, "category"},
        {LinkedDeleteKind::attachment, "attachment"},
        {LinkedDeleteKind::attachmentLink, "attachment_link"},
        {LinkedDeleteKind::importantDate, "important_date"},
        {LinkedDeleteKind::reminder, "reminder"}};
    for (const auto& [kind, text] : texts) EXPECT_EQ(linkedDeleteKindText(kind), text);
    EXPECT_EQ(
        LinkedDeleteRejected(LinkedDeleteKind::attachmentLink, "a:b", "not_found", {}).message(),
        "LinkedDeleteRejected(attachmentLink, a:b, not_found)");
    EXPECT_EQ(LinkedDeletePending(LinkedDeleteKind::importantDate, "x").message(),
              "LinkedDeletePending(importantDate, x)");
}

TEST_P(AccountLinkedDeleteTest, WhilePausedADeleteFailsAndRecordsNothing) {
    const size_t outboxBefore = f.outbox().size();
    // Waits until the gate is closed, so the delete below is certain to meet it.
    runTask(f.database->repositoryWriteGate().pauseAndDrain());
    EXPECT_THROW(runTask(repository.deletePerson(kPerson)), RepositoryWritesPaused);
    // The refused delete was not put aside for later: after the gate reopens there is still no new
    // outbox row and no intent.
    f.database->repositoryWriteGate().resume();
    EXPECT_EQ(f.outbox().size(), outboxBefore);
    EXPECT_EQ(f.intents(), 0);
}

// Only true is given, because these tests rely on account behavior such as pending tickets.
INSTANTIATE_TEST_SUITE_P(Account, AccountLinkedDeleteTest, ::testing::Values(true));

// One mutation holds at most 100 changes: a larger graph is recorded by a series of deferred
// deletes in one transaction, each one mutation with its own pending intent, the entity itself
// in the last one; every intent names the deleted entity and the call's one client time, and
// no row changes.
TEST(AccountLinkedDelete, AGraphTooLargeForOneMutationIsASeriesOfDeferredDeletes) {
    for (const auto& c : large::largeDeletes()) {
        SCOPED_TRACE(c.name);
        StoreFixture f(true);
        large::seed(f);
        // Each reading of the clock gives a later time.
        qint64 now = kFixedNowMs;
        // The clock moves forward by 1000 before it returns, so the first reading is kFixedNowMs +
        // 1000 and the second kFixedNowMs + 2000. This exposes any code that reads it again where
        // one shared time is required.
        DriftLinkedDeleteRepository linked(
            std::make_shared<DriftRepositoryStore>(f.database, [&now] { return now += 1000; }));
        const QString before = contentSnapshot(f);
        const int dependents = f.count(c.dependents);
        // Capture starts after seeding, so the transaction counted below can only be the delete's
        // own.
        LogCapture log("sync_v5.observability");

        const LinkedDeleteTicket ticket = c.linkedDelete(linked);

        const auto rows = f.outbox();
        large::expectSeries(rows, c);
        EXPECT_EQ(large::transactions(log), 1);
        EXPECT_EQ(ticket.kind, c.kind);
        EXPECT_EQ(ticket.entityId, c.id);
        EXPECT_EQ(ticket.state, LinkedDeleteState::pending);
        // The ticket follows the last mutation of the series, the one that deletes the entity
        // itself.
        EXPECT_EQ(ticket.mutationId, rows.back().mutationId);
        // The join with the outbox gives the intents in the order in which their mutations were
        // queued.
        const auto intents = onWorker(*f.database, [](SqliteConnection& db) {
            return db.select(
                "SELECT i.entity_kind, i.entity_id, i.created_at, i.state FROM "
                "linked_delete_intents i JOIN sync_outbox o ON o.mutation_id = i.mutation_id "
                "ORDER BY o.rowid");
        });
        ASSERT_EQ(intents.size(), rows.size());
        // The last outbox row carries the latest clock reading, unlike the intents, which all keep
        // the first.
        EXPECT_EQ(rows.back().createdAt, now);
        for (const auto& intent : intents) {
            EXPECT_EQ(intent.text("entity_kind"), linkedDeleteKindText(c.kind));
            EXPECT_EQ(intent.text("entity_id"), c.id);
            // The first reading of the clock, shared by the whole series although the clock was
            // read again for later mutations.
            EXPECT_EQ(intent.integer("created_at"), kFixedNowMs + 1000);
            EXPECT_EQ(intent.text("state"), "pending");
        }
        EXPECT_EQ(contentSnapshot(f), before);
        EXPECT_EQ(f.count(c.dependents), dependents);
        EXPECT_EQ(runTask(linked.refresh(ticket)).state, LinkedDeleteState::pending);
    }
}

// The limit on changes per mutation does not split a local delete: however many dependents there
// are, they go in a single transaction with the entity.
TEST(LocalLinkedDelete, AGraphOfManyDependentsGoesInOneTransaction) {
    for (const auto& c : large::largeDeletes()) {
        SCOPED_TRACE(c.name);
        StoreFixture f(false);
        large::seed(f);
        DriftLinkedDeleteRepository linked(f.store);
        LogCapture log("sync_v5.observability");
        EXPECT_EQ(c.linkedDelete(linked).state, LinkedDeleteState::applied);
        EXPECT_EQ(large::transactions(log), 1);
        EXPECT_EQ(f.count(c.dependents), 0);
        EXPECT_FALSE(isLive(f, c.table, c.id));
    }
}

TEST_P(ScopeLinkedDeleteTest, AFileOfAPageAndOfItsNoteGoesWithThePage) {
    // The page's file is also placed under the page's note: once both placements are deleted
    // nothing keeps it, in an account as in a local profile.
    DriftAttachmentsRepository attachments(f.store);
    // Saves the same file id again with the note as its parent, which adds a second placement
    // beside the one under the page.
    runTask(
        attachments.saveMetadata(fileRecord(kPageFile, kPageNote, Parent::note, 4, GetParam())));
    const auto ticket = runTask(repository.deletePage(kPage));
    if (GetParam()) {
        ASSERT_EQ(ticket.state, LinkedDeleteState::pending);
        int fileDeletes = 0;
        const auto changes = f.outbox().back().changes;
        for (const auto& change : changes) {
            // Each comparison adds 0 or 1. Two placements are deleted, but the file must be
            // deleted once: 0 would leave it behind and 2 would send a duplicate change.
            fileDeletes += change["entity_type"] == "attachment" &&
                           change["entity_id"] == kPageFile.toStdString();
        }
        EXPECT_EQ(fileDeletes, 1);
    } else {
        EXPECT_FALSE(isLive(f, "attachments", kPageFile));
    }
}

/*
 * Drives permanent rejection of queued changes through the sync engine and checks what the local
 * database holds afterwards. A repository call writes its rows and queues an outbox mutation; the
 * fixture then takes that mutation and hands it to compensatePermanentRejection, which undoes the
 * local change. The tests compare content rows, full-text rows, the outbox state and, for linked
 * deletes, the stored intent. Setup that should count as already synced has to be cleared from the
 * outbox first, because the shared helper expects exactly one queued mutation.
 */
#include "data/sync/sync_v5_compensation.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "data/repositories/drift_categories_repository.h"
#include "data/repositories/drift_linked_delete_repository.h"
#include "data/repositories/drift_people_repository.h"
#include "data/repositories/drift_tasks_repository.h"
#include "support/content_graph.h"
#include "support/sync_store_fixture.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const QString kCompensationDay = QStringLiteral("d1000000-0000-4000-8000-000000000001");
const QString kTask = QStringLiteral("e1000000-0000-4000-8000-000000000001");
const QString kOtherTask = QStringLiteral("e1000000-0000-4000-8000-000000000002");
const QString kCompensationPerson = QStringLiteral("b1000000-0000-4000-8000-000000000001");

// The creation time is fixed and in UTC, the zone the tasks repository is also given, so neither
// the clock nor the machine's zone affects the record.
RepositoryTaskRecord task(const QString& id, const QString& text, qint64 position) {
    RepositoryTaskRecord record;
    record.id = id;
    record.documentId = kCompensationDay;
    record.rawContent = text;
    record.position = position;
    record.createdAt = QDateTime(QDate(2024, 3, 5), QTime(8, 0), QTimeZone::utc());
    return record;
}

class CompensationTest : public ::testing::Test {
protected:
    // Takes every pending mutation (all independent here, or the first of a chain).
    std::vector<SyncOutboxMutation> take() { return runTask(f.sync->takeOutboxBatch(50, false)); }
    // Takes the only outbox mutation and compensates it.
    void rejectLast(const QString& code = QStringLiteral("validation_error")) {
        // A failed ASSERT leaves only this helper, not the test that called it, so the caller's
        // later expectations still run and may fail as a consequence.
        ASSERT_EQ(f.outbox().size(), 1u);
        const auto batch = take();
        // A queued row need not be handed out by take(), and front() on an empty vector is
        // undefined, so the batch is checked separately.
        ASSERT_EQ(batch.size(), 1u);
        runTask(f.sync->compensatePermanentRejection(batch.front(), code,
                                                     SyncJson{{"field", "raw_content"}}));
    }
    // The full-text rows as "type:id", sorted.
    QStringList ftsKeys() {
        QStringList keys;
        // No DISTINCT here: an entity indexed twice shows up twice and makes the comparison with
        // expectedFtsKeys() fail.
        for (const auto& row :
             f.rows("SELECT entity_type || ':' || entity_id FROM plaintext_fts ORDER BY 1"))
            keys << row.at(0).toText();
        return keys;
    }
    // What a rebuild from the live tables holds.
    QStringList expectedFtsKeys() {
        QStringList keys;
        // A note counts only while its document is live too, and an event only while its person
        // is. Documents count only as pages, so a journal day has no key of its own. The final
        // ORDER BY sorts the whole union, giving the same order as ftsKeys().
        for (const auto& row : f.rows(
                 "SELECT 'document:' || id FROM documents WHERE document_type = 'page' AND "
                 "deleted_at IS NULL UNION ALL SELECT 'note:' || n.id FROM notes n JOIN documents "
                 "d ON d.id = n.document_id WHERE n.deleted_at IS NULL AND d.deleted_at IS NULL "
                 "UNION ALL SELECT 'person:' || id FROM people WHERE deleted_at IS NULL UNION ALL "
                 "SELECT 'person_event:' || e.id FROM person_events e JOIN people p ON p.id = "
                 "e.person_id WHERE e.deleted_at IS NULL AND p.deleted_at IS NULL ORDER BY 1"))
            keys << row.at(0).toText();
        return keys;
    }

    // Must stay ahead of the repositories: members are built in declaration order, and both take
    // f.store.
    SyncStoreFixture f;
    DriftTasksRepository tasks{f.store, QTimeZone::utc()};
    DriftPeopleRepository people{f.store};
};

TEST_F(CompensationTest, ARejectedCreationRemovesTheNoteAndItsNewJournalDay) {
    runTask(tasks.saveTask(task(kTask, QStringLiteral("Buy paint"), 1024)));
    rejectLast();
    // Counts without a deleted_at filter, so a row merely marked as deleted would fail: the undo
    // of a creation has to remove it.
    EXPECT_EQ(f.count("SELECT count(*) FROM notes"), 0);
    EXPECT_EQ(f.count("SELECT count(*) FROM documents"), 0);
    EXPECT_TRUE(ftsKeys().isEmpty());
    const auto row = f.row("SELECT * FROM sync_outbox");
    EXPECT_EQ(row->text("state"), "failed");
    // The mutation stays in the outbox as a failed record, with no next attempt scheduled.
    EXPECT_TRUE(row->at(row->columns().indexOf("next_attempt_at")).isNull());
    EXPECT_EQ(row->text("last_error_code"), "validation_error");
}

TEST_F(CompensationTest, ARejectedEditRestoresEveryColumnAndTheSearchText) {
    runTask(tasks.saveTask(task(kTask, QStringLiteral("Buy paint"), 1024)));
    // A server version and an empty outbox make the task look synced, so the next save is queued
    // as an edit rather than together with the creation.
    f.exec("UPDATE notes SET server_version = 3");
    f.exec("DELETE FROM sync_outbox");
    const auto before = f.row("SELECT * FROM notes WHERE id = ?", {kTask});
    runTask(tasks.saveTask(task(kTask, QStringLiteral("Buy brushes"), 4096)));
    rejectLast();
    const auto after = f.row("SELECT * FROM notes WHERE id = ?", {kTask});
    // Compares whole rows: besides the text, position must go from 4096 back to 1024 and
    // server_version must be 3 again.
    EXPECT_EQ(after->values(), before->values());
    EXPECT_EQ(f.fts("note", kTask), QStringLiteral("|Buy paint"));
    EXPECT_EQ(ftsKeys(), expectedFtsKeys());
}

TEST_F(CompensationTest, ARejectedPersonDeleteBringsThePersonAndChildrenBack) {
    seedContentGraph(f);
    f.exec("DELETE FROM sync_outbox");
    runTask(people.deletePerson(graph::kPerson));
    // Shows that the delete dropped the index row at once, so finding it later proves that the
    // compensation restored it.
    ASSERT_FALSE(f.fts("person", graph::kPerson));
    rejectLast();
    EXPECT_EQ(f.count("SELECT count(*) FROM people WHERE deleted_at IS NULL"), 1);
    // The children were deleted by the same single mutation as the person, so one compensation has
    // to revive all of these tables.
    EXPECT_EQ(f.count("SELECT count(*) FROM person_aliases WHERE deleted_at IS NULL"), 1);
    EXPECT_EQ(f.count("SELECT count(*) FROM person_facts WHERE deleted_at IS NULL"), 1);
    EXPECT_EQ(f.count("SELECT count(*) FROM person_important_dates WHERE deleted_at IS NULL"), 1);
    EXPECT_EQ(f.count("SELECT count(*) FROM person_events WHERE deleted_at IS NULL"), 1);
    EXPECT_EQ(f.fts("person", graph::kPerson), QStringLiteral("Bob|Bobby   Likes tea "));
    EXPECT_EQ(ftsKeys(), expectedFtsKeys());
}

TEST_F(CompensationTest, ARejectedCategoryCreationRemovesItsLocalOrder) {
    DriftCategoriesRepository categories(f.store);
    runTask(categories.saveCategory(
        CategoryRecord{QStringLiteral("c1000000-0000-4000-8000-000000000001"), "Work", {}, 0}));
    // Makes sure the order row existed, otherwise the zero count at the end would prove nothing.
    ASSERT_EQ(f.count("SELECT count(*) FROM category_local_order"), 1);
    rejectLast();
    EXPECT_EQ(f.count("SELECT count(*) FROM categories"), 0);
    EXPECT_EQ(f.count("SELECT count(*) FROM category_local_order"), 0);
}

TEST_F(CompensationTest, ARejectedDeferredDeleteChangesNoRowAndRejectsItsIntent) {
    seedContentGraph(f);
    f.exec("DELETE FROM sync_outbox");
    DriftLinkedDeleteRepository deletes(f.store);
    runTask(deletes.deleteTask(graph::kTask));
    // Read after deleteTask, so the comparison covers only what the rejection does. The task is
    // expected to be live at the end, as this kind of delete is recorded as an intent.
    const auto before = f.rows("SELECT * FROM notes ORDER BY id");
    rejectLast(QStringLiteral("mutation_forbidden"));
    EXPECT_EQ(f.rows("SELECT * FROM notes ORDER BY id").size(), before.size());
    EXPECT_EQ(f.count("SELECT count(*) FROM notes WHERE deleted_at IS NULL AND id = '" +
                      graph::kTask + "'"),
              1);
    const auto intent = f.row("SELECT * FROM linked_delete_intents");
    EXPECT_EQ(intent->text("state"), "rejected");
    EXPECT_EQ(intent->text("error_code"), "mutation_forbidden");
    // Compared as text, so the details passed by rejectLast() must be stored as compact JSON
    // without spaces.
    EXPECT_EQ(intent->text("error_details_json"), R"({"field":"raw_content"})");
    EXPECT_EQ(f.row("SELECT state FROM sync_outbox")->text("state"), "failed");
}

TEST_F(CompensationTest, RowsThatAPullMadeNewerAreLeftAlone) {
    runTask(tasks.saveTask(task(kTask, QStringLiteral("Buy paint"), 1024)));
    f.exec("DELETE FROM sync_outbox");
    // This device renames the task and tags it (a new tag and tag link) ...
    runTask(tasks.saveTask(task(kTask, QStringLiteral("Buy brushes #art"), 1024)));
    // The id is read back because the pulled tag has to hit this same row.
    const auto tag = f.row("SELECT id FROM tags")->text("id");
    // ... and before the server answers, a pull brings newer versions of the task and of
    // the same name-derived tag from another device.
    ASSERT_TRUE(f.apply(replica::upsert("note", kTask, 5,
                                        replica::note(kCompensationDay, "Buy canvas #art", 1024))));
    ASSERT_TRUE(f.apply(replica::upsert("tag", tag, 2, replica::tag("art"))));
    // Three texts compete: "paint" from before the edit, "brushes" from the rejected edit and
    // "canvas" from the pull at version 5. Undoing blindly would bring back "paint"; the pulled
    // text has to win.
    rejectLast();
    EXPECT_EQ(f.row("SELECT raw_content FROM notes WHERE id = ?", {kTask})->text("raw_content"),
              "Buy canvas #art");
    // The rejected mutation created this tag, so its undo would normally remove it; the pulled
    // version 2 keeps it.
    EXPECT_EQ(f.count("SELECT count(*) FROM tags"), 1);
    EXPECT_EQ(f.fts("note", kTask), QStringLiteral("|Buy canvas #art"));
}

TEST_F(CompensationTest, SnapshotKeysThatAreNoColumnsAreRefused) {
    runTask(tasks.saveTask(task(kTask, QStringLiteral("Buy paint"), 1024)));
    f.exec("DELETE FROM sync_outbox");
    runTask(tasks.saveTask(task(kTask, QStringLiteral("Buy brushes"), 1024)));
    const QString id = f.outbox().back().mutationId;
    auto batch = take();
    ASSERT_EQ(batch.size(), 1u);
    for (auto& entry : batch.front().rollbackSnapshot) {
        // The added key contains quotes and an assignment. Pasted into an UPDATE as a quoted
        // column name, it would read as one assignment to raw_content and another to position.
        if (entry["entity_type"] == "note")
            entry["row"]["raw_content\" = 'x', \"position"] = "injected";
    }
    try {
        // Called directly instead of through rejectLast(), since the snapshot has to be altered
        // between taking and compensating.
        runTask(f.sync->compensatePermanentRejection(batch.front(), "validation_error",
                                                     SyncJson::object()));
        ADD_FAILURE() << "compensated";
    } catch (const StateError& error) {
        EXPECT_TRUE(error.message().startsWith("Rollback snapshot column")) << error.what();
    }
    // Nothing of the unit stays.
    EXPECT_EQ(f.row("SELECT raw_content FROM notes WHERE id = ?", {kTask})->text("raw_content"),
              "Buy brushes");
    // The state that taking the batch set: the refusal must not leave the mutation marked as
    // failed while its rows are still not undone.
    EXPECT_EQ(f.row("SELECT state FROM sync_outbox WHERE mutation_id = ?", {id})->text("state"),
              "in_progress");
}

}  // namespace

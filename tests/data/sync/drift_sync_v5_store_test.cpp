/*
 * Exercises how the sync store takes mutations from sync_outbox, records their failures and
 * applies the server's push answers. The OutboxTest family puts rows in through queue, claims them
 * with takeOutboxBatch, settles them with failOutboxBatch, compensatePermanentRejection or
 * applyPushResponse, and then reads the tables back with SQL. The take has to come before the
 * settling, since it hands out the mutation objects and moves their rows to in_progress.
 * PushResponseTest starts from a batch that is already taken, and the last test queues its rows
 * through the people repository instead.
 */
#include "data/sync/drift_sync_v5_store.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "data/repositories/drift_people_repository.h"
#include "data/repositories/drift_tasks_repository.h"
#include "support/sync_store_fixture.h"
#include "sync/contracts/canonical_json.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// Builds a fixed id in UUID shape from one hex digit and a number padded to twelve decimal digits:
// storeId('b', 1) gives b0000000-0000-4000-8000-000000000001. Equal arguments give the same id, so
// entities that must not block one another need a different digit or number.
QString storeId(char prefix, int n) {
    return QString(QLatin1Char(prefix)) +
           QStringLiteral("0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}
// The document that the queued notes belong to. Its id stands in their payloads, so mutations of
// two different notes still share an id through it.
const QString kDocument = storeId('d', 1);

// Builds one entry of ordered_changes_json. Leaving the payload out makes it null, which turns the
// operation into a delete; a given payload makes it an upsert. Elements of a braced list are
// evaluated from left to right, so is_null reads the payload before the last entry moves it away.
// The entry for operation must therefore stay ahead of the one for payload.
SyncJson change(const std::string& type, const QString& entityId, SyncJson payload = nullptr,
                qint64 base = 0) {
    return {{"base_server_version", base},
            {"client_modified_at", "2024-03-05T10:00:00.000Z"},
            {"entity_id", entityId.toStdString()},
            {"entity_type", type},
            {"operation", payload.is_null() ? "delete" : "upsert"},
            {"payload", std::move(payload)}};
}
// Starts from the replica's form of a note and drops the two times, which the queued changes of
// notes do without. The document id stays in, and it is what ties the note's mutation to mutations
// of the document.
SyncJson noteIn(const QString& documentId) {
    SyncJson payload = replica::note(documentId, "text", 1024);
    payload.erase("created_at");
    payload.erase("updated_at");
    return payload;
}

// Wraps a fresh store in helpers that write outbox rows directly, so a test can set up states such
// as a failure with a chosen retry time without first playing through the calls that lead there.
class OutboxTest : public ::testing::Test {
protected:
    // Adds an outbox row with the given changes.
    QString queue(std::vector<SyncJson> changes, qint64 createdAt,
                  const QString& state = QStringLiteral("pending"), SqlValue nextAttempt = {},
                  SqlValue lastError = {}, qint64 attempts = 0, SqlValue resolution = {}) {
        // The counter rises before use, so the first mutation of a test ends in 001. Ids follow
        // the order of the queue calls, whatever createdAt is passed.
        const QString mutationId = storeId('9', ++mutations_);
        SyncJson list = SyncJson::array();
        for (auto& c : changes) list.push_back(c);
        // The parameters are bound in column order, which differs from the argument order of
        // queue: attempts comes after lastError in the signature but before nextAttempt here. An
        // SqlValue left at its default is stored as NULL, which for next_attempt_at means that no
        // retry is scheduled.
        f.exec(
            "INSERT INTO sync_outbox (mutation_id, schema_version, ordered_changes_json, "
            "personal_data_generation, rollback_snapshot_json, state, attempt_count, "
            "next_attempt_at, last_error_code, created_at, conflict_resolution_json) VALUES "
            "(?, 2, ?, 3, '[]', ?, ?, ?, ?, ?, ?)",
            {mutationId, QString::fromStdString(writeCanonicalJson(list)), state, attempts,
             nextAttempt, lastError, createdAt, resolution});
        return mutationId;
    }
    // Claims a batch and returns its ids in the order they were taken. The call changes the rows
    // it returns to in_progress, so a second call sees only what the first left behind; several
    // tests rely on that.
    QStringList take(int limit = 50, bool settingsOnly = false) {
        QStringList ids;
        for (const auto& m : runTask(f.sync->takeOutboxBatch(limit, settingsOnly)))
            ids << m.mutationId;
        return ids;
    }
    // Dereferences the result without a check, so the row must still exist. Tests in which an
    // acknowledgement deletes the row count the table instead.
    SqlRow outboxRow(const QString& mutationId) {
        return *f.row("SELECT * FROM sync_outbox WHERE mutation_id = ?", {mutationId});
    }

    // Holds the store, the sync object under test and the clock nowMs, which a test moves by hand
    // to make a retry fall due.
    SyncStoreFixture f;
    int mutations_ = 0;
};

TEST_F(OutboxTest, ABatchHoldsNoTwoMutationsThatShareAnId) {
    const QString note = storeId('e', 1);
    const QString first = queue({change("note", note, noteIn(kDocument))}, 1);
    // Shares both the note id and the document id with the first mutation, so it has to wait. The
    // person queued after it shares neither and is taken past it.
    const QString second = queue({change("note", note, noteIn(kDocument))}, 2);
    const QString other = queue({change("person", storeId('b', 1), replica::person("Ann"))}, 3);
    EXPECT_EQ(take(), QStringList({first, other}));
    const SqlRow row = outboxRow(first);
    EXPECT_EQ(row.text("state"), "in_progress");
    // The take itself counts the attempt, raising attempt_count from 0 to 1 before an outcome is
    // known.
    EXPECT_EQ(row.integer("attempt_count"), 1);
    EXPECT_EQ(outboxRow(second).text("state"), "pending");
}

TEST_F(OutboxTest, AWaitingFailureHoldsBackEveryLaterMutationThatSharesAnId) {
    // Failed once, with a retry due 1000 ms from now. Until then it cannot go, yet it still blocks
    // the ids it touches.
    const QString document =
        queue({change("document", kDocument, replica::journal("2024-03-05"))}, 1,
              QStringLiteral("failed"), f.nowMs + 1000, QStringLiteral("timeout"), 1);
    const QString note = queue({change("note", storeId('e', 1), noteIn(kDocument))}, 2);
    // Names the note but not the document, so it is held back only through the waiting note:
    // document blocks note, and note blocks note_tag. A check against failed rows alone would let
    // it through.
    const QString sameNote = queue({change("note_tag", storeId('f', 1),
                                           SyncJson{{"note_id", storeId('e', 1).toStdString()},
                                                    {"tag_id", storeId('f', 2).toStdString()}})},
                                   3);
    const QString free = queue({change("person", storeId('b', 1), replica::person("Ann"))}, 4);
    EXPECT_EQ(take(), QStringList({free}));
    // Moves the clock to exactly next_attempt_at, which already counts as due. The document goes
    // alone, because the note shares its id and the tag shares the note's.
    f.nowMs += 1000;
    EXPECT_EQ(take(), QStringList({document}));
    Q_UNUSED(note);
    Q_UNUSED(sameNote);
}

// The outbox goes in the order its mutations were queued, whatever their stamps say (each one
// here is stamped before the one queued ahead of it, as by a clock that steps back).
TEST_F(OutboxTest, TheFirstFiftyQueuedAreTakenWhateverTheirStamps) {
    QStringList ids;
    // Stamps fall from 1000 to 941 while the queue order rises, so sorting by created_at would
    // return the ids in reverse. Each person has its own id, which leaves the limit of 50 as the
    // sole reason for a second take, and that one returns the remaining ten.
    for (int i = 0; i < 60; ++i)
        ids << queue({change("person", storeId('b', i), replica::person("Ann"))}, 1000 - i);
    EXPECT_EQ(take(), ids.mid(0, 50));
    EXPECT_EQ(take(), ids.mid(50));
}

// The refused mutation does not go again once its resolution is queued, and the later changes
// of its entities wait for the resolution, which goes first: their base versions are set when it
// is acknowledged (the later edit used to go first, on a version the decision was about to
// change, or of an entity that only the refused mutation created).
TEST_F(OutboxTest, AConflictWithAQueuedResolutionHoldsItsEntitiesForTheResolution) {
    const QString note = storeId('e', 1);
    // A conflict is stored as a failed row with no next_attempt_at, so the passing of time does
    // not bring it back.
    const QString refused = queue({change("note", note, noteIn(kDocument), 2)}, 1,
                                  QStringLiteral("failed"), {}, QStringLiteral("conflict"));
    const QString conflictId = storeId('7', 1);
    f.exec(
        "INSERT INTO sync_conflicts (conflict_id, mutation_id, kind, entity_type, entity_id, "
        "base_server_version, current_server_version, local_change_json, server_change_json, "
        "local_changed_at, server_changed_at, created_at) VALUES (?, ?, 'edit_edit', 'note', "
        "?, 2, 3, '{}', '{}', 1, 1, 1)",
        {conflictId, refused, note});
    const QString later = queue({change("note", note, noteIn(kDocument), 3)}, 2);
    EXPECT_EQ(take(), QStringList());  // the conflict holds the later edit back
    // Queued last but expected first. Its resolution JSON names the conflict, which lets it pass
    // the refused row, while the later edit of the same note stays pending behind it. The empty
    // take before this matters: had it claimed the later edit, that row would be in_progress now.
    const QString resolution =
        queue({change("note", note, noteIn(kDocument), 3)}, 3, QStringLiteral("pending"), {}, {}, 0,
              QStringLiteral(
                  R"({"conflict_id":"%1","current_server_version":3,"resolution":"use_local"})")
                  .arg(conflictId));
    EXPECT_EQ(take(), QStringList({resolution}));
}

TEST_F(OutboxTest, SettingsOnlyTakesOnlyMutationsOfAccountSettings) {
    const QString scope = f.store->scope().uuid();
    // The entity id of an account setting is the scope's uuid, so the settings mutations in this
    // test share one id and can hold one another back.
    const QString settings = queue({change("account_setting", scope, SyncJson::object())}, 1);
    const QString note = queue({change("note", storeId('e', 1), noteIn(kDocument))}, 2);
    // One change that is not a setting keeps the whole mutation out of a settings-only take. It
    // still blocks the scope id for the settings mutation queued after it.
    const QString mixed = queue({change("account_setting", scope, SyncJson::object()),
                                 change("person", storeId('b', 1), replica::person("Ann"))},
                                3);
    const QString staleSettings =
        queue({change("account_setting", scope, SyncJson::object())}, 4, QStringLiteral("failed"),
              {}, QStringLiteral("stale_generation"));
    // The note is skipped without being changed, which is why the last take of this test, made
    // without the filter, can still return it.
    EXPECT_EQ(take(5, true), QStringList({settings}));  // the mixed one holds the last back
    // Once both are gone (acknowledged), a settings change refused as stale may go again.
    f.exec("DELETE FROM sync_outbox WHERE mutation_id IN (?, ?)", {mixed, settings});
    // This row is failed and has no retry time, which would normally keep it where it is. A
    // settings-only take accepts it because its error code is stale_generation.
    EXPECT_EQ(take(5, true), QStringList({staleSettings}));
    EXPECT_EQ(take(5, false), QStringList({note}));
}

TEST_F(OutboxTest, TheWireFormCarriesTheDeviceAndOnlyAPresentResolution) {
    queue({change("person", storeId('b', 1), replica::person("Ann"))}, 1);
    const auto batch = runTask(f.sync->takeOutboxBatch(50, false));
    ASSERT_EQ(batch.size(), 1u);
    const SyncJson wire = batch.front().toWire(storeId('5', 1));
    // Compares the complete text, so a conflict_resolution key written as null would fail as
    // surely as a wrong value. The device id is not part of the stored mutation; toWire receives
    // it as an argument.
    EXPECT_EQ(wire.dump(), SyncJson({{"mutation_id", batch.front().mutationId.toStdString()},
                                     {"device_id", storeId('5', 1).toStdString()},
                                     {"schema_version", 2},
                                     {"personal_data_generation", 3},
                                     {"changes", SyncJson::array({batch.front().changes[0]})}})
                               .dump());
    SyncOutboxMutation resolution = batch.front();
    resolution.conflictResolution = SyncJson{{"conflict_id", storeId('7', 1).toStdString()}};
    EXPECT_EQ(resolution.toWire(storeId('5', 1)).at("conflict_resolution"),
              *resolution.conflictResolution);
}

// The wait doubles with each attempt and stops growing at 256 seconds. The cases fit 1000 ms times
// 2 to the power of the stored attempts, with that power held at 8: 0 gives 1000, 1 gives 2000, 8
// gives 256000, and 11 gives 256000 again.
TEST_F(OutboxTest, RetryableFailuresBackOffExponentially) {
    struct Case {
        qint64 storedAttempts;
        qint64 waitMs;
    };
    for (const Case c : {Case{0, 1000}, Case{1, 2000}, Case{8, 256000}, Case{11, 256000}}) {
        SCOPED_TRACE(c.storedAttempts);
        // The row of the previous case has the same person id and a retry time in the future, so
        // it would hold back the new mutation if it stayed.
        f.exec("DELETE FROM sync_outbox");
        const QString mutation = queue({change("person", storeId('b', 1), replica::person("Ann"))},
                                       1, QStringLiteral("pending"), {}, {}, c.storedAttempts);
        const auto batch = runTask(f.sync->takeOutboxBatch(50, false));
        runTask(f.sync->failOutboxBatch(batch, QStringLiteral("timeout"), true));
        const SqlRow row = outboxRow(mutation);
        EXPECT_EQ(row.text("state"), "failed");
        EXPECT_EQ(row.integer("next_attempt_at"), f.nowMs + c.waitMs);
        // The one added attempt comes from the take; recording the failure does not count it a
        // second time.
        EXPECT_EQ(row.integer("attempt_count"), c.storedAttempts + 1);
        EXPECT_EQ(row.text("last_error_code"), "timeout");
    }
}

TEST_F(OutboxTest, FailuresOfOtherKindsAndRecoveryOfInterruptedRows) {
    // Flags passed to failOutboxBatch and the state they must leave behind. The flags go in the
    // order retryable, auth, terminal.
    struct Case {
        const char* name;
        bool retryable, auth, terminal;
        const char* state;
    };
    // A plain permanent failure stays failed, while auth and terminal failures return the row to
    // pending so that a later round can send it. The last case sets retryable as well, to show
    // that terminal wins: the row gets no retry time, where a retryable failure alone would have
    // set one.
    for (const Case c : {Case{"permanent", false, false, false, "failed"},
                         Case{"auth", false, true, false, "pending"},
                         Case{"terminal", true, false, true, "pending"}}) {
        SCOPED_TRACE(c.name);
        f.exec("DELETE FROM sync_outbox");
        const QString mutation =
            queue({change("person", storeId('b', 1), replica::person("Ann"))}, 1);
        const auto batch = runTask(f.sync->takeOutboxBatch(50, false));
        runTask(f.sync->failOutboxBatch(batch, QStringLiteral("code"), c.retryable, c.auth,
                                        c.terminal));
        const SqlRow row = outboxRow(mutation);
        EXPECT_EQ(row.text("state"), c.state);
        EXPECT_TRUE(row["next_attempt_at"].isNull());
        EXPECT_EQ(row.text("last_error_code"), "code");
    }
    f.exec("DELETE FROM sync_outbox");
    // Stands for a row whose process stopped between the take and its outcome. Recovery makes it
    // pending again and keeps the attempt count at 4, so the backoff does not start over.
    const QString mutation = queue({change("person", storeId('b', 1), replica::person("Ann"))}, 1,
                                   QStringLiteral("in_progress"), {}, {}, 4);
    // A bootstrap stopped while installing has to go back to in_progress; the same recovery call
    // covers it and the outbox.
    f.exec(
        "INSERT INTO bootstrap_state (singleton_id, bootstrap_id, snapshot_sequence, "
        "page_cursor, state, updated_at) VALUES (1, ?, 1, NULL, 'installing', 1)",
        {storeId('6', 1)});
    runTask(f.sync->recoverInterruptedWork());
    const SqlRow row = outboxRow(mutation);
    EXPECT_EQ(row.text("state"), "pending");
    EXPECT_EQ(row.text("last_error_code"), "interrupted");
    EXPECT_EQ(row.integer("attempt_count"), 4);
    EXPECT_EQ(f.row("SELECT state, updated_at FROM bootstrap_state")->text("state"), "in_progress");
}

TEST_F(OutboxTest, AFailureRecordedAfterAnAppliedResultLeavesThatResult) {
    const QString mutation = queue({change("person", storeId('b', 1), replica::person("Ann"))}, 1);
    const auto batch = runTask(f.sync->takeOutboxBatch(50, false));
    // Settles the row with an outcome of its own before the batch as a whole fails. The failure
    // that follows is retryable, so if it overwrote the row, both the error code and
    // next_attempt_at would show it.
    runTask(f.sync->compensatePermanentRejection(batch.front(), "validation_error",
                                                 SyncJson::object()));
    // A later error of the same round fails the batch: the refused row keeps its outcome.
    runTask(f.sync->failOutboxBatch(batch, QStringLiteral("invalid_response"), true));
    const SqlRow row = outboxRow(mutation);
    EXPECT_EQ(row.text("last_error_code"), "validation_error");
    EXPECT_TRUE(row["next_attempt_at"].isNull());
}

// The server lists an entity once however many changes of it the mutation holds. The answer must
// therefore be matched by distinct entity and not by the number of changes: here two changes of
// one person meet a single applied entry.
TEST_F(OutboxTest, AnEntityChangedTwiceInOneMutationIsAcknowledgedOnce) {
    ASSERT_TRUE(f.apply(replica::upsert("person", storeId('b', 1), 1, replica::person("Ann"))));
    const QString mutation = queue({change("person", storeId('b', 1), replica::person("Ann"), 1),
                                    change("person", storeId('b', 1), replica::person("Anna"), 1)},
                                   1);
    const auto batch = runTask(f.sync->takeOutboxBatch(50, false));
    // The extra braces around the single result and the single applied change make each of them an
    // array with one object in it.
    const SyncJson answer = {{"schema_version", 2},
                             {"results",
                              {{{"mutation_id", mutation.toStdString()},
                                {"status", "applied"},
                                {"sequence", 3},
                                {"applied_changes",
                                 {{{"entity_type", "person"},
                                   {"entity_id", storeId('b', 1).toStdString()},
                                   {"server_version", 2}}}}}}}};
    runTask(f.sync->applyPushResponse(batch, answer));
    EXPECT_EQ(f.count("SELECT count(*) FROM sync_outbox"), 0);
    EXPECT_EQ(f.row("SELECT server_version FROM people")->integer("server_version"), 2);
}

// Covers two acknowledgements that treat the replica in opposite ways. A resolution writes its
// content and version at once, while a delete that is still deferred leaves the entity as it was,
// so the tombstone pulled later has something to apply to.
TEST_F(OutboxTest, AcknowledgedResolutionsAndDeferredDeletesLeaveTheirEchoesToThePull) {
    ASSERT_TRUE(f.apply(replica::upsert("person", storeId('b', 1), 2, replica::person("Ann"))));
    ASSERT_TRUE(f.apply(replica::upsert("person", storeId('b', 2), 1, replica::person("Bea"))));
    const QString conflictId = storeId('7', 1);
    // Based on version 1 while the replica already holds version 2, which is the mismatch that the
    // conflict row below describes.
    const QString refused = queue({change("person", storeId('b', 1), replica::person("Annie"), 1)},
                                  1, QStringLiteral("failed"), {}, QStringLiteral("conflict"));
    f.exec(
        "INSERT INTO sync_conflicts (conflict_id, mutation_id, kind, entity_type, entity_id, "
        "base_server_version, current_server_version, local_change_json, server_change_json, "
        "local_changed_at, server_changed_at, created_at) VALUES (?, ?, 'edit_edit', 'person', "
        "?, 1, 2, '{}', '{}', 1, 1, 1)",
        {conflictId, refused, storeId('b', 1)});
    // The replica still says Ann, so finding Annie there after the push shows that the
    // acknowledgement wrote the resolution's payload.
    SyncJson local = replica::person("Annie");
    local.erase("created_at");
    local.erase("updated_at");
    const QString resolution = queue(
        {change("person", storeId('b', 1), local, 2)}, 2, QStringLiteral("pending"), {}, {}, 0,
        QStringLiteral(
            R"({"conflict_id":"%1","current_server_version":2,"resolution":"use_local"})")
            .arg(conflictId));
    const QString deferred = queue({change("person", storeId('b', 2), nullptr, 1)}, 3);
    // This row marks the queued delete as deferred. The acknowledgement moves the intent from
    // pending to applied and does not touch the person.
    f.exec(
        "INSERT INTO linked_delete_intents (mutation_id, entity_kind, entity_id, state, "
        "created_at) VALUES (?, 'person', ?, 'pending', 1)",
        {deferred, storeId('b', 2)});
    const auto batch = runTask(f.sync->takeOutboxBatch(50, false));
    // Two of the three queued mutations are taken: the resolution and the delete. The refused one
    // stays failed, and the answer must not mention it.
    ASSERT_EQ(batch.size(), 2u);
    auto appliedAt = [](const QString& mutationId, const QString& entityId, qint64 version) {
        return SyncJson{{"mutation_id", mutationId.toStdString()},
                        {"status", "applied"},
                        {"sequence", version},
                        {"applied_changes",
                         {{{"entity_type", "person"},
                           {"entity_id", entityId.toStdString()},
                           {"server_version", version}}}}};
    };
    runTask(
        f.sync->applyPushResponse(batch, SyncJson{{"schema_version", 2},
                                                  {"results",
                                                   {appliedAt(resolution, storeId('b', 1), 3),
                                                    appliedAt(deferred, storeId('b', 2), 2)}}}));
    // The resolution's content is in the replica at the server's version.
    const auto ann = f.row("SELECT * FROM people WHERE id = ?", {storeId('b', 1)});
    EXPECT_EQ(ann->text("display_name"), "Annie");
    EXPECT_EQ(ann->integer("server_version"), 3);
    EXPECT_EQ(f.count("SELECT count(*) FROM sync_conflicts"), 0);
    // Acknowledging the resolution removes the refused mutation too, along with the conflict,
    // although the answer names neither.
    EXPECT_EQ(f.count("SELECT count(*) FROM sync_outbox"), 0);
    // The deferred delete changed nothing yet: its tombstone still applies when pulled.
    EXPECT_EQ(f.row("SELECT state FROM linked_delete_intents")->text("state"), "applied");
    // The server acknowledged version 2, but the row stays at 1. Raising it here would put it
    // level with the tombstone, which also carries version 2 and must still apply.
    EXPECT_EQ(f.row("SELECT server_version FROM people WHERE id = ?", {storeId('b', 2)})
                  ->integer("server_version"),
              1);
    EXPECT_TRUE(f.apply(replica::tombstone("person", storeId('b', 2), 2)));
    Q_UNUSED(refused);
}

TEST_F(OutboxTest, UndecodableRowsFailTheTakeAndChangeNothing) {
    // A damaged row and the message expected from the StateError that the take throws. A null
    // resolution is stored as NULL.
    struct Case {
        const char* changes;
        const char* resolution;
        const char* message;
    };
    for (const Case c : {Case{R"({"a":1})", nullptr, "Invalid outbox changes"},
                         Case{R"([1])", nullptr, "Invalid outbox change"},
                         Case{R"([{"entity_id":"x"}])", R"([1])", "Invalid staged entity"}}) {
        SCOPED_TRACE(c.message);
        f.exec("DELETE FROM sync_outbox");
        // Queued ahead of the damaged row, so a take that marked rows while decoding them would
        // already have changed this one. It must still be pending afterwards: the take succeeds as
        // a whole or leaves no trace.
        const QString good = queue({change("person", storeId('b', 1), replica::person("Ann"))}, 1);
        // Rows that the table's checks would refuse: a damaged file.
        f.exec("PRAGMA ignore_check_constraints = ON");
        // The number 999 keeps this id clear of those that queue counts up from 1.
        f.exec(
            "INSERT INTO sync_outbox (mutation_id, schema_version, ordered_changes_json, "
            "state, attempt_count, created_at, conflict_resolution_json) VALUES (?, 2, ?, "
            "'pending', 0, 2, ?)",
            {storeId('9', 999), QString::fromUtf8(c.changes),
             c.resolution ? SqlValue(QString::fromUtf8(c.resolution)) : SqlValue()});
        f.exec("PRAGMA ignore_check_constraints = OFF");
        try {
            take();
            ADD_FAILURE() << "taken";
        } catch (const StateError& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        }
        EXPECT_EQ(outboxRow(good).text("state"), "pending");
    }
}

TEST_F(OutboxTest, TheQueriesOfStatusAndMetrics) {
    EXPECT_FALSE(runTask(f.sync->hasPermanentFailures()));
    EXPECT_EQ(runTask(f.sync->firstPermanentFailureCode()), std::nullopt);
    EXPECT_EQ(runTask(f.sync->observabilityState()).oldestMutationAgeMs, 0);
    // Two failures without a retry time count as permanent, and the third row is merely pending.
    // Its stamp lies in the future and must not disturb the age of the oldest row.
    queue({change("person", storeId('b', 1), replica::person("Ann"))}, f.nowMs - 5000,
          QStringLiteral("failed"), {}, QStringLiteral("conflict"));
    queue({change("person", storeId('b', 2), replica::person("Ann"))}, f.nowMs - 4000,
          QStringLiteral("failed"), {}, QStringLiteral("validation_error"));
    queue({change("person", storeId('b', 3), replica::person("Ann"))}, f.nowMs + 9000);
    EXPECT_TRUE(runTask(f.sync->hasPermanentFailures()));
    // The stored code conflict is reported as version_conflict, so callers see a different name
    // from the one in last_error_code.
    EXPECT_EQ(runTask(f.sync->firstPermanentFailureCode()), QStringLiteral("version_conflict"));
    // Failed rows count as pending here, since they are still in the outbox.
    EXPECT_EQ(runTask(f.sync->pendingOutboxCount()), 3);
    const auto metrics = runTask(f.sync->observabilityState());
    EXPECT_EQ(metrics.outboxSize, 3);
    // The age is measured from the earliest stamp: nowMs less (nowMs - 5000) gives 5000.
    EXPECT_EQ(metrics.oldestMutationAgeMs, 5000);
    // Conflicts are not counted from the outbox codes: one row failed with conflict, but
    // sync_conflicts is empty.
    EXPECT_EQ(metrics.conflicts, 0);
}

// Push answers, checked against the batch before anything is written.
class PushResponseTest : public OutboxTest {
protected:
    // Takes two mutations with no id in common, so both fit in one batch. The first changes a
    // person and an alias, which lets the tests acknowledge it only in part.
    void SetUp() override {
        first = queue({change("person", storeId('b', 1), replica::person("Ann")),
                       change("person_alias", storeId('b', 2),
                              SyncJson{{"person_id", storeId('b', 1).toStdString()},
                                       {"alias", "Annie"},
                                       {"position", 0}})},
                      1);
        second = queue({change("person", storeId('b', 3), replica::person("Bea"))}, 2);
        batch = runTask(f.sync->takeOutboxBatch(50, false));
        ASSERT_EQ(batch.size(), 2u);
    }
    // Builds an applied result that gives every listed entity version 4. The caller picks the
    // entities, so the list can be made to differ from what the mutation holds.
    SyncJson applied(const QString& mutationId,
                     std::vector<std::pair<std::string, QString>> entities) {
        SyncJson changes = SyncJson::array();
        for (const auto& [type, entityId] : entities)
            changes.push_back({{"entity_type", type},
                               {"entity_id", entityId.toStdString()},
                               {"server_version", 4}});
        return {{"mutation_id", mutationId.toStdString()},
                {"status", "applied"},
                {"sequence", 7},
                {"applied_changes", changes}};
    }
    // Wraps results in the envelope that applyPushResponse expects, in the order given.
    SyncJson answer(std::vector<SyncJson> results) {
        SyncJson list = SyncJson::array();
        for (auto& r : results) list.push_back(r);
        return {{"schema_version", 2}, {"results", list}};
    }

    QString first, second;
    std::vector<SyncOutboxMutation> batch;
};

TEST_F(PushResponseTest, AnswersThatDoNotMatchTheBatchAreRefusedBeforeAnyWrite) {
    // Lists the alias before the person, the reverse of the order in the mutation. The last call
    // of this test accepts it, so entities are matched as a set.
    const SyncJson firstOk =
        applied(first, {{"person_alias", storeId('b', 2)}, {"person", storeId('b', 1)}});
    const SyncJson secondOk = applied(second, {{"person", storeId('b', 3)}});
    SyncJson extraKey = answer({firstOk, secondOk});
    extraKey["extra"] = 1;
    const struct {
        const char* name;
        SyncJson response;
        const char* message;
    } cases[] = {
        {"extra key", extraKey, "Invalid push response envelope"},
        {"not an object", answer({firstOk, SyncJson(1)}), "Invalid mutation result"},
        {"repeated id", answer({firstOk, firstOk}),
         "Push response does not match the requested batch"},
        {"missing id", answer({firstOk}), "Push response does not match the requested batch"},
        {"entity left out", answer({applied(first, {{"person", storeId('b', 1)}}), secondOk}),
         "Applied result does not acknowledge the complete mutation"},
        {"entity added",
         answer({firstOk,
                 applied(second, {{"person", storeId('b', 3)}, {"person", storeId('b', 4)}})}),
         "Applied result does not acknowledge the complete mutation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            runTask(f.sync->applyPushResponse(batch, c.response));
            ADD_FAILURE() << "applied";
        } catch (const StateError& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        }
        // Both rows must still be in_progress after each refusal. A write for the valid first
        // result would show here, and it would also spoil the batch for the cases that follow.
        EXPECT_EQ(f.count("SELECT count(*) FROM sync_outbox WHERE state = 'in_progress'"), 2);
    }
    // Entities in another order are accepted.
    const auto summary = runTask(f.sync->applyPushResponse(batch, answer({secondOk, firstOk})));
    EXPECT_EQ(summary.permanentFailures, 0);
    EXPECT_EQ(f.count("SELECT count(*) FROM sync_outbox"), 0);
}

TEST_F(PushResponseTest, AnAcknowledgementRebasesOnlyPendingMutations) {
    // Queued on base version 1 for the person that the first mutation changes. The acknowledgement
    // brings that person to version 4, and this base has to follow.
    const QString pending =
        queue({change("person", storeId('b', 1), replica::person("Ann"), 1)}, 3);
    // The same edit, but already sent once and waiting for its retry. Its base stays at 1 when the
    // pending one moves to 4.
    const QString failed =
        queue({change("person", storeId('b', 1), replica::person("Ann"), 1)}, 4,
              QStringLiteral("failed"), f.nowMs + 99999, QStringLiteral("timeout"));
    runTask(f.sync->applyPushResponse(
        batch,
        answer({applied(first, {{"person", storeId('b', 1)}, {"person_alias", storeId('b', 2)}}),
                applied(second, {{"person", storeId('b', 3)}})})));
    auto base = [this](const QString& mutationId) {
        const auto changes =
            SyncV5StoreValues::decodeChanges(outboxRow(mutationId).text("ordered_changes_json"));
        return changes.front().at("base_server_version").get<qint64>();
    };
    EXPECT_EQ(base(pending), 4);
    EXPECT_EQ(base(failed), 1);
}

TEST_F(PushResponseTest, AConflictArrivingTwiceKeepsTheFirstRecord) {
    // Both answers use the same conflict id and differ in the server's name for the person, so the
    // stored text tells which of them was kept.
    auto conflictOf = [](const QString& mutationId, const std::string& server) {
        return SyncJson{
            {"mutation_id", mutationId.toStdString()},
            {"status", "conflict"},
            {"conflict",
             {{"conflict_id", storeId('7', 1).toStdString()},
              {"kind", "edit_edit"},
              {"entity_type", "person"},
              {"entity_id", storeId('b', 3).toStdString()},
              {"base_server_version", 0},
              {"current_server_version", 2},
              {"local_change", {{"operation", "upsert"}, {"payload", {{"display_name", "Bea"}}}}},
              {"server_change", {{"operation", "upsert"}, {"payload", {{"display_name", server}}}}},
              {"local_changed_at", "2024-03-05T10:00:00.000Z"},
              {"server_changed_at", "2024-03-05T09:00:00.000Z"}}}};
    };
    const SyncJson firstOk =
        applied(first, {{"person_alias", storeId('b', 2)}, {"person", storeId('b', 1)}});
    auto summary = runTask(
        f.sync->applyPushResponse(batch, answer({firstOk, conflictOf(second, "Beatrice")})));
    EXPECT_EQ(summary.permanentFailures, 1);
    // Puts the refused row back as if it had been sent again. No condition is needed, because the
    // acknowledged first mutation has left the table.
    f.exec("UPDATE sync_outbox SET state = 'in_progress'");
    // The answer must match its batch exactly, so the second push carries just the mutation that
    // is answered again.
    std::vector<SyncOutboxMutation> again{batch[1]};
    runTask(f.sync->applyPushResponse(again, answer({conflictOf(second, "Trixie")})));
    const auto conflict = f.row("SELECT * FROM sync_conflicts");
    EXPECT_EQ(conflict->text("server_change_json"),
              R"({"operation":"upsert","payload":{"display_name":"Beatrice"}})");
    EXPECT_EQ(conflict->text("local_change_json"),
              R"({"operation":"upsert","payload":{"display_name":"Bea"}})");
    EXPECT_EQ(conflict->text("mutation_id"), second);
    // The server's time is stored in milliseconds since the epoch: 2024-03-05T09:00:00Z is
    // 1709629200 seconds. The creation time checked next comes from the local clock instead.
    EXPECT_EQ(conflict->integer("server_changed_at"), 1709629200000);
    EXPECT_EQ(conflict->integer("created_at"), f.nowMs);
    const SqlRow row = outboxRow(second);
    EXPECT_EQ(row.text("state"), "failed");
    EXPECT_EQ(row.text("last_error_code"), "conflict");
}

// A rejection that compensation has undone no longer holds back later mutations of its
// entities; a conflict does, until it is resolved; so does a failure whose local effect stays.
TEST(PermanentFailureFootprintTest, OnlyACompensatedRejectionReleasesItsIds) {
    // A way for the first mutation to fail, and whether the next mutation of the same person may
    // go afterwards.
    struct Case {
        const char* name;
        std::function<void(SyncStoreFixture&, std::vector<SyncOutboxMutation>)> fail;
        bool released;
    };
    const std::vector<Case> cases{
        {"compensated",
         [](SyncStoreFixture& f, std::vector<SyncOutboxMutation> batch) {
             runTask(f.sync->compensatePermanentRejection(batch.front(), "validation_error",
                                                          SyncJson::object()));
         },
         true},
        {"conflict",
         [](SyncStoreFixture& f, std::vector<SyncOutboxMutation> batch) {
             f.exec(
                 "UPDATE sync_outbox SET state = 'failed', last_error_code = 'conflict' WHERE "
                 "mutation_id = ?",
                 {batch.front().mutationId});
         },
         false},
        {"permanent failure",
         [](SyncStoreFixture& f, std::vector<SyncOutboxMutation> batch) {
             runTask(f.sync->failOutboxBatch(batch, "quota_exceeded", false));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, since the saved person and the outbox rows of one case would
        // change what the next one takes.
        SyncStoreFixture f;
        DriftPeopleRepository people(f.store);
        PersonRecord ann;
        ann.id = storeId('b', 1);
        ann.displayName = QStringLiteral("Ann");
        // Two saves of one person queue two mutations that share its id. The first take can
        // therefore return just one, and the second waits on how that one ends.
        runTask(people.savePerson(ann));
        ann.displayName = QStringLiteral("Anna");
        runTask(people.savePerson(ann));
        auto batch = runTask(f.sync->takeOutboxBatch(50, false));
        ASSERT_EQ(batch.size(), 1u);
        c.fail(f, batch);
        // One mutation means the second save was let through; none means the failed first one
        // still holds the person's id.
        EXPECT_EQ(runTask(f.sync->takeOutboxBatch(50, false)).size(), c.released ? 1u : 0u);
    }
}

}  // namespace

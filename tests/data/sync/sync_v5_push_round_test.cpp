/*
 * Runs push rounds of the sync engine against a fake account server and compares three views
 * afterwards: the outcome a round returns, the rows in the local database and the entities the
 * server holds. Repository writes queue mutations in the outbox; a round sends those that are
 * ready and writes the acknowledgement or refusal back into the replica. Time comes from f.nowMs,
 * which the tests move by hand to pass a backoff without waiting. Faults are queued on the
 * server's push route and used up by the requests that follow, so they have to be queued before
 * the round that should meet them.
 */
#include "data/sync/sync_v5_push_round.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <functional>

#include "data/preferences/memory_sync_v5_session.h"
#include "data/repositories/drift_people_repository.h"
#include "data/repositories/drift_tasks_repository.h"
#include "support/fake_account_server/fake_account_server.h"
#include "support/log_capture.h"
#include "support/sync_store_fixture.h"
#include "sync/contracts/sync_v5_contract_exception.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const std::string kPushAccountId = kAccountUuid.toStdString();
const QString kPushDevice = QStringLiteral("d0000000-0000-4000-8000-0000000000aa");
// Begins with d1, while pushId('d', n) begins with d0, so this day can't collide with the
// generated ones. The server's day begins with d2 for the same reason.
const QString kPushDay = QStringLiteral("d1000000-0000-4000-8000-000000000001");
const QString kPushServerDay = QStringLiteral("d2000000-0000-4000-8000-000000000001");

// The prefix becomes the first digit and n fills the last group, padded with zeros to 12 decimal
// digits: pushId('b', 1) gives b0000000-0000-4000-8000-000000000001. The prefix has to be a hex
// digit for the result to be a UUID, and a different prefix for each kind of entity keeps equal
// numbers apart.
QString pushId(char prefix, int n) {
    return QString(QLatin1Char(prefix)) +
           QStringLiteral("0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Tasks made here share the day kPushDay and the date 2024-03-05, so the first one saved also
// creates that day's document. A test that needs independent tasks has to change both documentId
// and createdAt.
RepositoryTaskRecord pushTask(const QString& taskId, const QString& text, qint64 position) {
    RepositoryTaskRecord record;
    record.id = taskId;
    record.documentId = kPushDay;
    record.rawContent = text;
    record.position = position;
    record.createdAt = QDateTime(QDate(2024, 3, 5), QTime(8, 0), QTimeZone::utc());
    return record;
}

PersonRecord pushPerson(const QString& personId, const QString& name) {
    PersonRecord record;
    record.id = personId;
    record.displayName = name;
    return record;
}

// A replica with an installed snapshot of generation 1, the fake account server with that
// account, and a transport signed in to it.
class PushRoundTest : public ::testing::Test {
protected:
    // The order matters: the server has to be running before its base URL is read, and the session
    // has to hold the same token as the account before a request is made. The cursor row puts the
    // replica in generation 1, the generation that otherDevice() also sends.
    void SetUp() override {
        server.addAccount(kPushAccountId, "token", 1);
        server.start();
        auto session = std::make_shared<MemorySyncV5Session>();
        runTask(session->save(kAccountUuid, QStringLiteral("token")));
        const QUrl base = server.baseUrl();
        // The URL is captured by value because rounds use the transport after SetUp has returned
        // and the local is gone.
        transport = std::make_shared<HttpSyncV5Transport>(
            [base]() -> QCoro::Task<QUrl> { co_return base; }, session, kAccountUuid);
        f.exec(
            "INSERT INTO sync_cursor (singleton_id, after_sequence, updated_at, "
            "personal_data_generation) VALUES (1, 0, 1, 1)");
    }

    // Runs one round. An empty result means that nothing was ready to send, whether the outbox is
    // empty or its rows are waiting; a transport or contract failure comes out as an exception.
    std::optional<SyncV5PushRound::Outcome> round() {
        return runTask(SyncV5PushRound::run(f.sync, transport, kPushDevice));
    }
    // Pushes until nothing is ready.
    void drain() {
        // Rows that wait for a backoff or behind a conflict end the loop as well, so a test that
        // needs an empty outbox has to check it separately. A round that throws ends the drain
        // with its exception.
        while (round()) {
        }
    }
    std::optional<FakeEntity> onServer(const std::string& type, const QString& entityId) {
        return server.entity(kPushAccountId, type, entityId.toStdString());
    }
    // The table name is joined into the SQL because an identifier can't be bound as a parameter;
    // the id is bound. The row has to exist, since the result is dereferenced without a check.
    qint64 localVersion(const QString& table, const QString& entityId) {
        return f.row("SELECT server_version FROM " + table + " WHERE id = ?", {entityId})
            ->integer("server_version");
    }
    // What another device pushes.
    void otherDevice(std::vector<SyncJson> changes) {
        // The changes go to the server directly as one mutation, past the transport and the local
        // outbox, so the replica knows nothing of them. The counter gives each call a fresh
        // mutation id; a repeated id would be answered with the stored result instead of being
        // applied.
        SyncJson list = SyncJson::array();
        for (auto& c : changes) list.push_back(c);
        const SyncJson result = server.submitMutation(
            kPushAccountId, {{"mutation_id", pushId('8', ++otherMutations).toStdString()},
                             {"device_id", "d0000000-0000-4000-8000-0000000000bb"},
                             {"schema_version", 2},
                             {"personal_data_generation", 1},
                             {"changes", list}});
        // A failed ASSERT leaves this helper but not the test that called it, so the test goes on
        // and later checks may fail as a consequence.
        ASSERT_EQ(result.at("status"), "applied") << result.dump();
    }
    static SyncJson change(const std::string& type, const QString& entityId, qint64 base,
                           SyncJson payload) {
        // The payload is a copy, so dropping the two timestamps leaves the caller's object as it
        // was.
        payload.erase("created_at");
        payload.erase("updated_at");
        return {{"entity_type", type},
                {"entity_id", entityId.toStdString()},
                {"operation", "upsert"},
                {"base_server_version", base},
                {"client_modified_at", "2024-03-05T07:00:00.000Z"},
                {"payload", payload}};
    }

    FakeAccountServer server;
    std::shared_ptr<HttpSyncV5Transport> transport;
    // Has to stay above the two repositories: members are initialised in the order of their
    // declaration, and both repositories take f.store.
    SyncStoreFixture f;
    DriftPeopleRepository people{f.store};
    DriftTasksRepository tasks{f.store, QTimeZone::utc()};
    int otherMutations = 0;
};

TEST_F(PushRoundTest, LocalWritesArePushedAcknowledgedAndTheirVersionsRecorded) {
    runTask(people.savePerson(pushPerson(pushId('b', 1), "Ann")));
    runTask(tasks.saveTask(pushTask(pushId('e', 1), "Buy paint", 1024)));
    runTask(people.savePerson(pushPerson(pushId('b', 2), "Bea")));
    const auto first = round();
    ASSERT_TRUE(first);
    // The task's mutation creates the day; nothing shares an id.
    EXPECT_EQ(first->mutations, 3);
    EXPECT_EQ(first->summary.permanentFailures + first->summary.retryableFailures, 0);
    EXPECT_EQ(f.count("SELECT count(*) FROM sync_outbox"), 0);
    // The ledger grows by one per committed mutation, not per entity: the task and the day it
    // creates count as one.
    EXPECT_EQ(server.ledger(kPushAccountId).size(), 3u);

    runTask(people.savePerson(pushPerson(pushId('b', 1), "Anna")));
    // Two edits of one note share an id, so the second has to wait for the answer to the first,
    // and drain() needs more than one round. The note goes from version 1 to 2 to 3, while the
    // person, edited once, stops at 2.
    runTask(tasks.saveTask(pushTask(pushId('e', 1), "Buy more paint", 1024)));
    runTask(tasks.saveTask(pushTask(pushId('e', 1), "Buy red paint", 1024)));
    drain();
    EXPECT_EQ(f.count("SELECT count(*) FROM sync_outbox"), 0);
    EXPECT_EQ(onServer("person", pushId('b', 1))->serverVersion, 2);
    EXPECT_EQ(localVersion("people", pushId('b', 1)), 2);
    EXPECT_EQ(onServer("note", pushId('e', 1))->serverVersion, 3);
    EXPECT_EQ(localVersion("notes", pushId('e', 1)), 3);
    EXPECT_EQ(onServer("note", pushId('e', 1))->payload.at("raw_content"), "Buy red paint");
    EXPECT_FALSE(round());
}

TEST_F(PushRoundTest, AConflictIsRecordedAndHoldsLaterEditsBack) {
    runTask(people.savePerson(pushPerson(pushId('b', 1), "Ann")));
    drain();
    // Moves the server's copy from version 1 to 2 while the replica stays at 1. The next local
    // edit therefore goes out with base version 1 and conflicts.
    otherDevice({change("person", pushId('b', 1), 1, replica::person("Ann B."))});
    runTask(people.savePerson(pushPerson(pushId('b', 1), "Annie")));
    runTask(people.savePerson(pushPerson(pushId('b', 1), "Annabel")));
    const auto outcome = round();
    ASSERT_TRUE(outcome);
    // Two edits are queued, but they touch the same person, so just the first one is sent.
    EXPECT_EQ(outcome->mutations, 1);
    EXPECT_EQ(outcome->summary.permanentFailures, 1);
    const auto conflict = f.row("SELECT * FROM sync_conflicts");
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->text("kind"), "edit_edit");
    EXPECT_EQ(conflict->text("entity_type"), "person");
    EXPECT_EQ(conflict->text("entity_id"), pushId('b', 1));
    EXPECT_EQ(conflict->integer("base_server_version"), 1);
    EXPECT_EQ(conflict->integer("current_server_version"), 2);
    // The recorded local side is the edit that was sent, "Annie", not the newest local text
    // "Annabel".
    EXPECT_TRUE(conflict->text("local_change_json").contains(R"("display_name":"Annie")"));
    EXPECT_TRUE(conflict->text("server_change_json").contains(R"("display_name":"Ann B.")"));
    EXPECT_EQ(runTask(f.sync->firstPermanentFailureCode()), QStringLiteral("version_conflict"));
    EXPECT_FALSE(round());  // the later edit waits for the resolution
}

TEST_F(PushRoundTest, APermanentRejectionIsUndoneAndReleasesItsIds) {
    // The replica holds a version of Ann that the server does not know.
    ASSERT_TRUE(f.apply(replica::upsert("person", pushId('b', 1), 5, replica::person("Ann"))));
    // This edit goes out with base version 5, which the server can't match, and is refused for
    // good. The event below names the same person, so it is held back until that refusal is
    // settled.
    runTask(people.savePerson(pushPerson(pushId('b', 1), "Annie")));
    runTask(people.saveEvent(PersonEventRecord{pushId('b', 9), pushId('b', 1), QDate(2024, 2, 1),
                                               "Met", "at the market", 0}));
    const auto first = round();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->mutations, 1);
    EXPECT_EQ(first->summary.permanentFailures, 1);
    // The undo returns to the pulled state, so the name is "Ann" again and the row itself stays.
    EXPECT_EQ(f.row("SELECT display_name FROM people")->text("display_name"), "Ann");
    EXPECT_EQ(runTask(f.sync->firstPermanentFailureCode()), QStringLiteral("version_conflict"));
    // The event that names Ann is no longer held back.
    const auto second = round();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->mutations, 1);
    EXPECT_TRUE(onServer("person_event", pushId('b', 9)));
}

// A push request carries at most 4 MiB: 25 tasks of 200,000 characters, each its own mutation
// on a journal day of its own (nothing shares an id), go in several batches, all of them.
TEST_F(PushRoundTest, ABatchCarriesAtMostFourMiBAndTheRestGoesInTheNextOnes) {
    // The text is ASCII, one byte per character. 4 MiB is 4,194,304 bytes: 20 texts make 4,000,000
    // and could fit, 21 make 4,200,000 and can't, even before the JSON around them. So 25 tasks
    // need at least two batches.
    for (int n = 1; n <= 25; ++n) {
        RepositoryTaskRecord record =
            pushTask(pushId('e', n), QString(200000, QLatin1Char('p')), 1024);
        record.documentId = pushId('d', n);
        // Moves each task to a date of its own, 6 to 30 March, to go with its own document id.
        // Tasks on a shared day would hold each other back, and the size limit would no longer be
        // what splits the batch.
        record.createdAt = record.createdAt->addDays(n);
        runTask(tasks.saveTask(record));
    }
    ASSERT_EQ(f.count("SELECT count(*) FROM documents"), 25);
    const auto first = round();
    ASSERT_TRUE(first);
    // Only bounds are checked, because the exact number depends on the size of the JSON around
    // each text.
    EXPECT_GT(first->mutations, 1);
    EXPECT_LT(first->mutations, 25);
    drain();
    EXPECT_EQ(f.count("SELECT count(*) FROM sync_outbox"), 0);
    for (int n = 1; n <= 25; ++n) EXPECT_TRUE(onServer("note", pushId('e', n))) << n;
}

TEST_F(PushRoundTest, ARetryableFailureBacksOffByTheAttemptCount) {
    runTask(people.savePerson(pushPerson(pushId('b', 1), "Ann")));
    server.queueFault(FakeServerRoute::push,
                      FakeServerFault::error(503, "database_unavailable").times(2));
    EXPECT_THROW(round(), SyncV5TransportException);
    auto row = f.row("SELECT * FROM sync_outbox");
    // The wait is 1000 ms after the first failure and 2000 ms after the second, counted from the
    // time of the failed attempt.
    EXPECT_EQ(row->integer("next_attempt_at"), f.nowMs + 1000);
    EXPECT_EQ(row->text("last_error_code"), "database_unavailable");
    // One millisecond before next_attempt_at the row isn't ready; at exactly that time it is. The
    // early round sends no request, so the second queued fault is still there for the round that
    // follows.
    f.nowMs += 999;
    EXPECT_FALSE(round());
    f.nowMs += 1;
    EXPECT_THROW(round(), SyncV5TransportException);
    row = f.row("SELECT * FROM sync_outbox");
    EXPECT_EQ(row->integer("attempt_count"), 2);
    EXPECT_EQ(row->integer("next_attempt_at"), f.nowMs + 2000);
    f.nowMs += 2000;
    ASSERT_TRUE(round());
    EXPECT_EQ(f.count("SELECT count(*) FROM sync_outbox"), 0);
}

TEST_F(PushRoundTest, RowsLeftInFlightByAKilledRunAreRecovered) {
    runTask(people.savePerson(pushPerson(pushId('b', 1), "Ann")));
    // Takes the row out of the outbox queue without sending it, which leaves it marked as in
    // flight, as a run does when it dies before its request.
    ASSERT_EQ(runTask(f.sync->takeOutboxBatch(50, false)).size(), 1u);
    // The run that took the batch is gone; a new one starts over the same file.
    f.sync = std::make_shared<DriftSyncV5Store>(f.database, [this] { return f.nowMs; });
    // The mark lives in the database, not in the store object, so a new store doesn't pick the row
    // up by itself. recoverInterruptedWork() has to run before the first round, or such rows stay
    // behind.
    EXPECT_FALSE(round());
    runTask(f.sync->recoverInterruptedWork());
    EXPECT_EQ(f.row("SELECT last_error_code FROM sync_outbox")->text("last_error_code"),
              "interrupted");
    // The clock hasn't moved: a recovered row is ready at once and waits for no backoff.
    ASSERT_TRUE(round());
    EXPECT_TRUE(onServer("person", pushId('b', 1)));
}

TEST_F(PushRoundTest, ABatchRefusedAsAWholeIsPushedAgainOneMutationAtATime) {
    for (int i = 1; i <= 3; ++i)
        runTask(people.savePerson(pushPerson(pushId('b', i), QStringLiteral("P%1").arg(i))));
    // The whole batch, then the first mutation on its own, are refused for good.
    server.queueFault(FakeServerRoute::push,
                      FakeServerFault::error(400, "validation_error").times(2));
    const auto outcome = round();
    ASSERT_TRUE(outcome);
    // The round makes four requests, one with three mutations and then three with one each, but a
    // mutation counts once in the outcome.
    EXPECT_EQ(outcome->mutations, 3);
    EXPECT_EQ(outcome->summary.permanentFailures, 1);
    EXPECT_FALSE(onServer("person", pushId('b', 1)));
    EXPECT_TRUE(onServer("person", pushId('b', 2)));
    EXPECT_TRUE(onServer("person", pushId('b', 3)));
    // The refused creation is undone and stays as a permanent failure.
    EXPECT_EQ(f.count("SELECT count(*) FROM people WHERE id = '" + pushId('b', 1) + "'"), 0);
    const auto row = f.row("SELECT * FROM sync_outbox");
    EXPECT_EQ(row->text("last_error_code"), "validation_error");
    EXPECT_EQ(f.count("SELECT count(*) FROM sync_outbox"), 1);
}

// Each push request records its size before it is sent and its duration, also when refused.
TEST_F(PushRoundTest, WithARecorderEveryPushRequestIsMeasured) {
    for (int i = 1; i <= 3; ++i)
        runTask(people.savePerson(pushPerson(pushId('b', i), QStringLiteral("P%1").arg(i))));
    server.queueFault(FakeServerRoute::push,
                      FakeServerFault::error(400, "validation_error").times(2));
    LogCapture log(QStringLiteral("sync_v5.observability"));
    // Calls run() directly because round() passes no recorder.
    ASSERT_TRUE(runTask(SyncV5PushRound::run(f.sync, transport, kPushDevice, 50, false,
                                             &syncV5ClientObservability())));
    QStringList samples;
    for (const auto& line : log.lines()) {
        const auto sample = SyncJson::parse(line.toStdString());
        ASSERT_EQ(sample.at("mode"), "onlineAccount");
        ASSERT_EQ(sample.at("surface"), "sync");
        QString text = QString::fromStdString(sample.at("metric").get<std::string>());
        // A duration differs from run to run, so its value is left out and just its presence and
        // place are compared.
        if (sample.at("metric") != "pushDuration")
            text += QLatin1Char(' ') + QString::fromStdString(sample.at("value").dump());
        samples << text;
    }
    // The refused request of three, then each mutation on its own.
    QStringList expected{"pushMutations 3", "pushChanges 3", "pushDuration"};
    for (int i = 0; i < 3; ++i)
        expected << "pushMutations 1"
                 << "pushChanges 1"
                 << "pushDuration";
    EXPECT_EQ(samples, expected);
    // Without a recorder nothing is written.
    runTask(people.savePerson(pushPerson(pushId('b', 9), QStringLiteral("P9"))));
    // Cleared after the save and before the drain, so what is checked is the push of P9. Without
    // that new person there would be nothing to send and the check would prove nothing.
    log.clear();
    drain();
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(PushRoundTest, ARefusedJournalDayKeepsTheNotesOfLaterMutations) {
    // The server gets a day with the same date as the one pushTask uses but under another id. The
    // local creation of kPushDay then meets an existing journal for 2024-03-05.
    otherDevice({change("document", kPushServerDay, 0, replica::journal("2024-03-05"))});
    runTask(tasks.saveTask(pushTask(pushId('e', 1), "First", 1024)));   // creates the local day
    runTask(tasks.saveTask(pushTask(pushId('e', 2), "Second", 2048)));  // a later mutation
    const auto first = round();
    ASSERT_TRUE(first);
    // Both tasks name kPushDay, so the second mutation is held back until the first, which creates
    // the day, has its answer.
    EXPECT_EQ(first->mutations, 1);
    EXPECT_EQ(f.row("SELECT kind FROM sync_conflicts")->text("kind"), "create_create_journal");
    // The refused day and its own note are gone; the later note lives on the server's day.
    EXPECT_EQ(f.count("SELECT count(*) FROM documents WHERE id = '" + kPushDay + "'"), 0);
    EXPECT_EQ(f.count("SELECT count(*) FROM notes WHERE id = '" + pushId('e', 1) + "'"), 0);
    const auto kept = f.row("SELECT document_id FROM notes WHERE id = ?", {pushId('e', 2)});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->text("document_id"), kPushServerDay);
    // Counts live notes whose day is missing or deleted. Undoing the day without moving the later
    // note first would leave one here.
    EXPECT_EQ(f.count("SELECT count(*) FROM notes n LEFT JOIN documents d ON d.id = n.document_id "
                      "WHERE n.deleted_at IS NULL AND (d.id IS NULL OR d.deleted_at IS NOT NULL)"),
              0);
    // The search index has to follow the rows: the kept note is still found, and the undone one
    // leaves no entry behind.
    EXPECT_EQ(f.fts("note", pushId('e', 2)), QStringLiteral("|Second"));
    EXPECT_FALSE(f.fts("note", pushId('e', 1)));
    // The later mutation now names the server's day and goes.
    const auto second = round();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->summary.permanentFailures, 0);
    EXPECT_EQ(onServer("note", pushId('e', 2))->payload.at("document_id"),
              kPushServerDay.toStdString());
}

// The answer is lost after the server committed: the retry with the same mutation id gets the
// stored result, applied once.
class LostAnswerTest
    : public PushRoundTest,
      public ::testing::WithParamInterface<std::pair<const char*, FakeServerFault>> {};

TEST_P(LostAnswerTest, TheRetryAppliesTheStoredResultOnce) {
    runTask(tasks.saveTask(pushTask(pushId('e', 1), "Buy paint", 1024)));
    // Brings the note to version 1 first, so that the edit under test makes version 2. A second
    // application of that edit would show as a higher version.
    drain();
    runTask(tasks.saveTask(pushTask(pushId('e', 1), "Buy red paint", 1024)));
    const std::size_t ledger = server.ledger(kPushAccountId).size();
    server.queueFault(FakeServerRoute::push, GetParam().second);
    EXPECT_THROW(round(), std::exception);
    // The client saw a failure, yet the server committed the mutation. The count has to be the
    // same after the retry, which shows that the repeated id wasn't committed again.
    EXPECT_EQ(server.ledger(kPushAccountId).size(), ledger + 1);
    const auto row = f.row("SELECT state, next_attempt_at FROM sync_outbox");
    EXPECT_EQ(row->text("state"), "failed");
    // Jumps to the recorded time instead of computing the backoff, so the test doesn't depend on
    // its length.
    f.nowMs = row->integer("next_attempt_at");
    ASSERT_TRUE(round());
    EXPECT_EQ(server.ledger(kPushAccountId).size(), ledger + 1);
    EXPECT_EQ(f.count("SELECT count(*) FROM sync_outbox"), 0);
    EXPECT_EQ(f.count("SELECT count(*) FROM notes"), 1);
    const auto note = f.row("SELECT * FROM notes");
    EXPECT_EQ(note->integer("position"), 1024);
    EXPECT_EQ(note->integer("server_version"), 2);
    EXPECT_EQ(note->text("raw_content"), "Buy red paint");
}

// In the three cases the client sees a closed connection, a 500 status or an invalid body, each
// after the commit. The first half of a pair becomes the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(
    Faults, LostAnswerTest,
    ::testing::Values(std::pair{"closed", FakeServerFault::closeAfterCommit().times(2)},
                      std::pair{"status",
                                FakeServerFault::errorAfterCommit(500, "database_unavailable")},
                      std::pair{"body", FakeServerFault::invalidBodyAfterCommit()}),
    [](const auto& info) { return std::string(info.param.first); });

}  // namespace

// A conflict that the engine settles itself writes the server's side into the replica as a
// pulled change: a side that a pulled change could not carry (a blank name, a name that is no
// text, a field left out) refuses the whole answer before anything is written, and the change
// goes again. The same answer with a proper side is taken.
TEST_F(PushRoundTest, AServerSideThatNoPulledChangeCouldCarryIsNeverWritten) {
    // Starts from a complete payload and applies one edit, so each side below is wrong in a single
    // respect.
    const auto person = [](const std::function<void(SyncJson&)>& edit) {
        SyncJson payload = replica::person("Ann");
        edit(payload);
        return payload;
    };
    const std::vector<std::pair<std::string, SyncJson>> sides = {
        {"blank name", person([](SyncJson& p) { p["display_name"] = "   "; })},
        {"name not text", person([](SyncJson& p) { p["display_name"] = 42; })},
        {"field left out", person([](SyncJson& p) { p.erase("how_we_met"); })},
    };
    const QString id = pushId('b', 1);
    // The person has never been pushed, which is why the conflict below names base version 0.
    runTask(people.savePerson(pushPerson(id, "Local")));
    // The prepared answer has to name the mutation that the round will send, so its id is read
    // from the outbox first.
    const std::string mutationId =
        f.row("SELECT mutation_id FROM sync_outbox")->text("mutation_id").toStdString();
    // The answer of a server that holds the same upsert: the sides agree, nothing to decide.
    const auto answer = [&](const SyncJson& payload) {
        // One object serves as both the local and the server side, so the two agree and the engine
        // can settle the conflict without the user.
        const SyncJson side = {{"operation", "upsert"}, {"payload", payload}};
        const SyncJson conflict = {{"conflict_id", pushId('c', 1).toStdString()},
                                   {"kind", "edit_edit"},
                                   {"entity_type", "person"},
                                   {"entity_id", id.toStdString()},
                                   {"base_server_version", 0},
                                   {"current_server_version", 3},
                                   {"local_change", side},
                                   {"server_change", side},
                                   {"local_changed_at", "2024-03-05T09:00:00.000Z"},
                                   {"server_changed_at", "2024-03-05T09:00:00.000Z"}};
        const SyncJson result = {
            {"mutation_id", mutationId}, {"status", "conflict"}, {"conflict", conflict}};
        SyncJson results = SyncJson::array();
        results.push_back(result);
        return FakeServerFault::jsonStatus(200, {{"schema_version", 2}, {"results", results}});
    };
    for (const auto& [name, payload] : sides) {
        SCOPED_TRACE(name);
        server.queueFault(FakeServerRoute::push, answer(payload));
        EXPECT_THROW(round(), SyncV5ContractException);
        const auto row = f.row("SELECT display_name, how_we_met, server_version FROM people");
        EXPECT_EQ(row->text("display_name"), "Local");
        EXPECT_EQ(row->text("how_we_met"), "");
        EXPECT_EQ(f.count("SELECT count(*) FROM sync_conflicts"), 0);
        const auto queued = f.row("SELECT * FROM sync_outbox");
        ASSERT_TRUE(queued);
        // The refused answer leaves the mutation queued under its old id, so the next pass of the
        // loop can use the same prepared id.
        EXPECT_EQ(queued->text("mutation_id").toStdString(), mutationId);
        EXPECT_EQ(queued->text("last_error_code"), "invalid_response");
        // One hour is far longer than the waits of one or two seconds after the first failures, so
        // the row is ready again for the next side.
        f.nowMs += 3'600'000;
    }
    server.queueFault(FakeServerRoute::push, answer(replica::person("Ann")));
    ASSERT_TRUE(round());
    const auto row = f.row("SELECT display_name, server_version FROM people");
    // The server's side replaces the local name "Local" and brings its version 3 with it, and the
    // mutation leaves the outbox as settled.
    EXPECT_EQ(row->text("display_name"), "Ann");
    EXPECT_EQ(row->integer("server_version"), 3);
    EXPECT_EQ(f.count("SELECT count(*) FROM sync_outbox"), 0);
}

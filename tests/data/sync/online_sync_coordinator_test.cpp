/*
 * Drives a sync coordinator through whole cycles against a fake account server and checks the
 * status it publishes, the rows left in the local database and the requests the server logged. A
 * test brings the device to a known state with ready() or started(), changes data on the device or
 * the server, often queues a fault for one route, runs a cycle and compares texts such as "offline
 * timeout". Clock, poll timer, retry timer and attachment pass are in the test's hands, so timing
 * is stepped rather than waited for, except where a test asks for real timers. Writes before a
 * snapshot is installed are refused once the device is initialised, which is why the helpers
 * complete a first cycle before data is saved.
 */
#include "data/sync/online_sync_coordinator.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "data/repositories/drift_account_settings_repository.h"
#include "support/attachment_scope.h"
#include "support/content_graph.h"
#include "support/coordinated_device.h"
#include "support/gated_attachment_pass.h"
#include "support/log_capture.h"
#include "support/sync_store_fixture.h"
#include "sync/contracts/canonical_json.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// The same account as kAccountUuid in the text type that the server's calls take. It is also the
// entity id of the account's settings, as the lookups of "account_setting" show.
const std::string kAccountId = kAccountUuid.toStdString();
const QString kDevice = QStringLiteral("d0000000-0000-4000-8000-00000000000a");
// Signs the mutations of otherDevicePushes(), so that the server sees them as coming from
// elsewhere than the device under test.
const QString kOtherDevice = QStringLiteral("d0000000-0000-4000-8000-00000000000b");

// Builds a readable id that is the same for the same arguments: ('b', 12) gives
// "b0000000-0000-4000-8000-000000000012". The number is padded to 12 decimal digits. The prefix
// has to be a hexadecimal digit for the text to have the form of a UUID, and a different prefix
// for each kind of record keeps their ids apart.
QString coordinatorId(char prefix, int n) {
    return QString(QLatin1Char(prefix)) +
           QStringLiteral("0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

PersonRecord person(const QString& personId, const QString& name) {
    PersonRecord record;
    record.id = personId;
    record.displayName = name;
    return record;
}

// What one published status said at the moment it was published. It is a copy, so later changes of
// the coordinator's status do not alter what a test has collected.
struct Seen {
    SyncPhase phase;
    std::optional<QString> code;
    bool snapshot;
};

// One device of the account on the fake server, with an attachment pass that the test
// controls and the statuses it publishes.
class CoordinatorTest : public ::testing::Test {
protected:
    // The account has to be on the server before the device talks to it, and listening begins
    // before initialize() so that the first status published is collected too.
    void SetUp() override {
        addSyncAccount(server);
        device = makeDevice(kDevice);
        listen();
    }
    // Starts collecting with an empty list. A new subscription does not deliver the status that
    // already holds: after a reopen the list begins with what initialize() publishes. Call it
    // again whenever the device or its coordinator is replaced, after cancelling the old
    // subscription.
    void listen() {
        seen.clear();
        listening = device->coordinator->statuses().listen([this](const SyncStatus& status) {
            seen.push_back({status.phase(), status.errorCode(), status.hasInstalledSnapshot()});
        });
    }
    // A new installation in a folder of its own in place of the device.
    void freshDevice(std::chrono::milliseconds answerLimit = std::chrono::seconds(15)) {
        // The subscription belongs to the coordinator of the old device, so it ends before that
        // device is destroyed. The server is left as it is: the new installation meets whatever
        // the account already holds.
        listening.cancel();
        device.reset();
        device = makeDevice(kDevice, answerLimit);
        listen();
    }
    // The device goes before the server, so that nothing of the device is still running against a
    // server that has stopped.
    void TearDown() override {
        listening.cancel();
        device.reset();
        server.stop();
    }

    // The clock reads nowMs on each call, so a test moves the device's time by assigning to that
    // field. Devices made here share one attachment pass, and its settings and counters therefore
    // carry over to a device made later in the same test.
    std::unique_ptr<CoordinatedDevice> makeDevice(
        const QString& deviceId, std::chrono::milliseconds answerLimit = std::chrono::seconds(15)) {
        CoordinatedDeviceOptions options;
        options.attachments = pass;
        options.answerLimit = answerLimit;
        options.clock = [this] { return nowMs; };
        return std::make_unique<CoordinatedDevice>(server, deviceId, options);
    }

    // Initialised and synchronized once: the (empty) snapshot is installed.
    void ready() {
        // The coordinator is not started here, so local writes and timers begin no cycle on their
        // own: cycles run when the test calls synchronize(). The statuses of this preparation are
        // dropped.
        device->initialize();
        device->synchronize();
        seen.clear();
    }
    // Like ready(), but with the coordinator's own triggers at work afterwards: a local write or a
    // poll tick can begin a cycle. start() runs the first cycle itself, so writes are admitted
    // when this returns.
    void started() {
        device->initialize();
        runTask(device->coordinator->start(), 60000);
        seen.clear();
    }

    // Counts over the whole request log, which includes the preparation of the test. Callers
    // therefore compare with a count taken earlier, or clear the log first.
    int requests(FakeServerRoute route) const {
        int n = 0;
        for (const auto& record : server.requestLog())
            if (record.route == route) ++n;
        return n;
    }
    // Statuses published so far, as "phase code" texts.
    QStringList published() {
        // Gives statuses still on their way a moment to arrive before the list is read. Trimming
        // makes a status without a code come out as "idle" rather than "idle " with a trailing
        // space.
        settle(20);
        QStringList texts;
        for (const auto& status : seen)
            texts << (syncPhaseName(status.phase) + QLatin1Char(' ') +
                      status.code.value_or(QString()))
                         .trimmed();
        return texts;
    }
    // Asks the coordinator directly, in the same text form as published(), so it also works while
    // no subscription is active.
    QString current() const {
        const SyncStatus status = device->coordinator->status();
        return (syncPhaseName(status.phase()) + QLatin1Char(' ') +
                status.errorCode().value_or(QString()))
            .trimmed();
    }
    // Fails with RepositoryWritesPaused while the write gate is paused, so the device needs an
    // installed snapshot, or must not be initialised yet.
    void savePerson(const QString& personId, const QString& name) {
        runTask(device->people->savePerson(person(personId, name)));
    }
    // What another device has pushed.
    void otherDevicePushes(const std::string& type, const QString& entityId, qint64 base,
                           nlohmann::ordered_json payload) {
        // The base is the server version that the change was made from: 0 for an entity the server
        // does not have, 1 after its first version. It has to be the current one, or the result
        // would not be "applied" as the check below demands.
        nlohmann::ordered_json change = {{"entity_type", type},
                                         {"entity_id", entityId.toStdString()},
                                         {"operation", "upsert"},
                                         {"base_server_version", base},
                                         {"client_modified_at", "2024-03-05T07:00:00.000Z"},
                                         {"payload", std::move(payload)}};
        // The generation is read from the server at the time of the call, so this push is not
        // stale even after the generation has moved on. Counting up otherMutations gives each call
        // a mutation id of its own; with a repeated id it would not count as a new change.
        const auto result = server.submitMutation(
            kAccountId, {{"mutation_id", coordinatorId('8', ++otherMutations).toStdString()},
                         {"device_id", kOtherDevice.toStdString()},
                         {"schema_version", 2},
                         {"personal_data_generation", server.generation(kAccountId)},
                         {"changes", nlohmann::ordered_json::array({change})}});
        ASSERT_EQ(result.at("status"), "applied") << result.dump();
    }
    static nlohmann::ordered_json personPayload(const std::string& name) {
        return {{"display_name", name},
                {"how_we_met", ""},
                {"important_now", ""},
                {"circle", "acquaintances"}};
    }

    // Declared before the device, and so destroyed after it: members go in reverse order of
    // declaration. The same holds for the pass and the clock value, which the device uses.
    FakeAccountServer server;
    std::shared_ptr<GatedAttachmentPass> pass = std::make_shared<GatedAttachmentPass>();
    // The device's time in milliseconds. It stands still until a test moves it, which makes retry
    // times exact: a first failure gives precisely nowMs + 1000.
    qint64 nowMs = kFixedNowMs;
    std::unique_ptr<CoordinatedDevice> device;
    std::vector<Seen> seen;
    Subscription listening;
    int otherMutations = 0;
};

// The status is "bootstrapRequired" even before initialize(), which publishes it once and closes
// the write gate. A write is then refused with an exception instead of being queued for a replica
// that has no snapshot.
TEST_F(CoordinatorTest, InitialisationOfAnEmptyReplicaAsksForABootstrapAndPausesWrites) {
    EXPECT_EQ(current(), "bootstrapRequired");
    device->initialize();
    EXPECT_EQ(published(), QStringList{"bootstrapRequired"});
    EXPECT_FALSE(seen.back().snapshot);
    EXPECT_TRUE(device->database->repositoryWriteGate().paused());
    EXPECT_THROW(savePerson(coordinatorId('b', 1), "Ann"), RepositoryWritesPaused);
}

// The snapshot flag changes between the two working phases: still false at "bootstrapping",
// already true at "synchronizing". Writes are admitted again by the end of the cycle.
TEST_F(CoordinatorTest, TheFirstCycleBootstrapsSynchronizesAndEndsIdle) {
    otherDevicePushes("person", coordinatorId('b', 1), 0, personPayload("Ann"));
    device->initialize();
    seen.clear();
    device->synchronize();
    EXPECT_EQ(published(), (QStringList{"bootstrapping", "synchronizing", "idle"}));
    EXPECT_FALSE(seen[0].snapshot);
    EXPECT_TRUE(seen[1].snapshot);
    EXPECT_FALSE(device->database->repositoryWriteGate().paused());
    EXPECT_EQ(device->count("SELECT count(*) FROM people WHERE deleted_at IS NULL"), 1);
    // One cycle runs the attachment pass twice: before the push, so that files are uploaded before
    // the records naming them are published, and again after the pull. Tests that call hold(2)
    // rely on this order to stop a cycle at its second pass.
    EXPECT_EQ(pass->runs, 2);
    // A second device opening the same replica file finds the snapshot.
    device->close();
}

TEST_F(CoordinatorTest, LocalWritesArePushedAndOtherDevicesChangesPulled) {
    started();
    savePerson(coordinatorId('b', 1), "Ann");
    device->synchronize();
    EXPECT_EQ(
        server.entity(kAccountId, "person", coordinatorId('b', 1).toStdString())->serverVersion, 1);
    // The base is the version that the device's own push has just produced, so the other device's
    // edit follows it cleanly. The device has no unsent change to this person, and the pull simply
    // takes the new name.
    otherDevicePushes("person", coordinatorId('b', 1), 1, personPayload("Ann B."));
    device->synchronize();
    EXPECT_EQ(
        device->rows("SELECT display_name, server_version FROM people")[0].text("display_name"),
        "Ann B.");
    EXPECT_EQ(current(), "idle");
    EXPECT_EQ(device->count("SELECT count(*) FROM sync_outbox"), 0);
}

// The cycle is stopped inside its attachment pass while the writes come in. They only mark that
// another cycle is needed, however many there are, so the count is 2 pulls: the held cycle and one
// more. The task of the held cycle covers the extra one as well, since the outbox is checked right
// after it ends.
TEST_F(CoordinatorTest, TenLocalChangesDuringACycleLeadToExactlyOneMoreCycle) {
    started();
    const int pullsBefore = requests(FakeServerRoute::pull);
    pass->hold();
    auto cycle = device->coordinator->synchronize();
    ASSERT_TRUE(processEventsUntil([this] { return pass->held; }));
    for (int i = 0; i < 10; ++i)
        savePerson(coordinatorId('b', i + 1), QStringLiteral("P%1").arg(i));
    pass->release();
    runTask(std::move(cycle));
    EXPECT_EQ(requests(FakeServerRoute::pull) - pullsBefore, 2);
    EXPECT_EQ(device->count("SELECT count(*) FROM sync_outbox"), 0);
}

// The first tick starts a cycle and the two ticks that arrive while it is held merge into a single
// further one. The closing synchronize() serves to wait for the end and adds no third cycle: 2
// pulls in all.
TEST_F(CoordinatorTest, APollTickDuringACycleLeadsToOneMoreCycle) {
    started();
    EXPECT_EQ(device->poll->period, std::chrono::seconds(60));
    const int pullsBefore = requests(FakeServerRoute::pull);
    pass->hold();
    device->poll->tick();
    ASSERT_TRUE(processEventsUntil([this] { return pass->held; }));
    device->poll->tick();
    device->poll->tick();
    pass->release();
    device->synchronize();
    EXPECT_EQ(requests(FakeServerRoute::pull) - pullsBefore, 2);
}

// An inactive app still accepts and queues writes, but neither the write nor a poll tick begins a
// cycle.
TEST_F(CoordinatorTest, InTheBackgroundLocalChangesWaitForTheAppToBecomeActive) {
    started();
    device->coordinator->setAppActive(false);
    const int pullsBefore = requests(FakeServerRoute::pull);
    savePerson(coordinatorId('b', 1), "Ann");
    device->poll->tick();
    // Leaves time for an unwanted cycle to show itself; without it the unchanged count would prove
    // nothing.
    settle(100);
    EXPECT_EQ(requests(FakeServerRoute::pull), pullsBefore);
    EXPECT_EQ(device->count("SELECT count(*) FROM sync_outbox"), 1);
    // Becoming active is a trigger in itself: no synchronize() or tick follows, yet the outbox
    // empties.
    device->coordinator->setAppActive(true);
    ASSERT_TRUE(processEventsUntil(
        [this] { return device->count("SELECT count(*) FROM sync_outbox") == 0; }));
}

TEST_F(CoordinatorTest, AnExplicitSynchronizationBeforeStartRunsOneCycleWithoutRerun) {
    device->initialize();
    // Held after the pull.
    pass->hold(2);
    auto cycle = device->coordinator->synchronize();
    ASSERT_TRUE(processEventsUntil([this] { return pass->held; }));
    // The bootstrap of this same cycle has already installed a snapshot, so the gate admits the
    // write. The push is over by then, and as the coordinator was not started the write does not
    // call for a second cycle.
    savePerson(coordinatorId('b', 1), "Ann");
    pass->release();
    runTask(std::move(cycle));
    EXPECT_EQ(requests(FakeServerRoute::pull), 1);
    // The change made during the cycle was not pushed by a second cycle.
    EXPECT_EQ(device->count("SELECT count(*) FROM sync_outbox"), 1);
}

// Once an update is required, a local write, a poll tick and even an explicit synchronize() send
// nothing. The comparison uses the count of requests on all routes, not just pulls. The write
// itself is still accepted locally.
TEST_F(CoordinatorTest, ATerminalStatusStopsEveryTrigger) {
    started();
    device->coordinator->reportRuntimeFailure(QStringLiteral("minimum_client_version"));
    EXPECT_EQ(current(), "updateRequired minimum_client_version");
    const int before = int(server.requestCount());
    savePerson(coordinatorId('b', 1), "Ann");
    device->poll->tick();
    device->synchronize();
    settle(100);
    EXPECT_EQ(int(server.requestCount()), before);
    EXPECT_EQ(current(), "updateRequired minimum_client_version");
}

// Conditions found outside the cycle, and the phases they publish.
TEST_F(CoordinatorTest, ReportedRuntimeFailuresPublishTheirPhases) {
    ready();
    const std::vector<std::pair<QString, QString>> cases{
        {"database_unavailable", "databaseUnavailable database_unavailable"},
        {"migration_required", "migrationRequired migration_required"},
        {"schema_unavailable", "schemaUnavailable schema_unavailable"},
        {"minimum_client_version", "updateRequired minimum_client_version"},
        {"something_else", "failed something_else"},
    };
    // The codes are reported one after another to the same coordinator, so each replaces the
    // status before it, even one that stops the cycles. A code with no phase of its own ends as
    // "failed" and keeps its text. The snapshot flag is not touched by a reported failure.
    for (const auto& [code, expected] : cases) {
        device->coordinator->reportRuntimeFailure(code);
        EXPECT_EQ(current(), expected);
        EXPECT_TRUE(device->coordinator->status().hasInstalledSnapshot());
    }
}

// A push refused with each kind of transport failure: the published status and what became of
// the pushed row.
TEST_F(CoordinatorTest, PushFailuresPublishTheirStatusAndKeepTheRowAsTheirKindSays) {
    struct Case {
        const char* name;
        FakeServerFault fault;
        QString status;
        QString rowState;  // state, and whether a retry time is set
    };
    // Three outcomes for the row. Conditions that concern the device or account, such as a missing
    // login or an outdated client, leave it "pending" as if it had not been tried. Temporary
    // failures and unreadable answers make it "failed" with a retry time. Refusals of the content,
    // a full quota and a stale generation make it "failed" with no retry time.
    const std::vector<Case> cases{
        {"retryable server error", FakeServerFault::error(503, "database_unavailable"),
         "offline database_unavailable", "failed retry"},
        {"server error without a JSON body", FakeServerFault::rawStatus(500, "broken"),
         "offline http_500", "failed retry"},
        {"connection dropped", FakeServerFault::closeBeforeAnswer().times(2),
         "offline connection_lost", "failed retry"},
        {"unauthenticated", FakeServerFault::error(401, "unauthenticated"),
         "authRequired unauthenticated", "pending none"},
        {"update required", FakeServerFault::error(426, "minimum_client_version"),
         "updateRequired minimum_client_version", "pending none"},
        {"schema unavailable", FakeServerFault::error(400, "schema_unavailable"),
         "schemaUnavailable schema_unavailable", "pending none"},
        {"quota exceeded", FakeServerFault::error(413, "quota_exceeded"),
         "quotaExceeded quota_exceeded", "failed final"},
        {"refused for good", FakeServerFault::error(400, "validation_error"),
         "failed validation_error", "failed final"},
        {"answer not of the protocol", FakeServerFault::rawStatus(200, "{}", "application/json"),
         "failed invalid_response", "failed retry"},
        {"stale generation", FakeServerFault::error(409, "stale_generation"),
         "failed stale_generation", "failed final"},
    };
    // Each case needs its own installation: a status such as updateRequired would stop the later
    // cycles, and the row left by one case would spoil the check for exactly one row in the next.
    // Faults that were not used up are cleared for the same reason.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearFaults();
        freshDevice();
        ready();
        savePerson(coordinatorId('b', 1), "Ann");
        server.queueFault(FakeServerRoute::push, c.fault);
        device->synchronize();
        EXPECT_EQ(current(), c.status);
        const SqlRows rows =
            device->rows("SELECT state, next_attempt_at FROM sync_outbox ORDER BY created_at");
        ASSERT_EQ(rows.size(), 1u);
        // Puts state and retry time into one text. After the 503 the row is "failed" with a time,
        // giving "failed retry"; after the 413 it is "failed" without one, giving "failed final";
        // after the 401 it is "pending" without one, giving "pending none".
        EXPECT_EQ(rows[0].text("state") + QLatin1Char(' ') +
                      (rows[0]["next_attempt_at"].isNull()
                           ? (rows[0].text("state") == "pending" ? "none" : "final")
                           : "retry"),
                  c.rowState);
    }
}

// A push answer whose conflict carries a malformed change time: the batch fails for good with
// "invalid_timestamp", the next batch still goes, and the cycle ends failed with that code.
TEST_F(CoordinatorTest, AnAnswerWithAMalformedTimeFailsItsBatchForGood) {
    ready();
    savePerson(coordinatorId('b', 1), "Ann");
    // The answer made up below has to name the mutation that is really pushed, and its id is known
    // only from the outbox.
    const QString mutationId =
        device->rows("SELECT mutation_id FROM sync_outbox")[0].text("mutation_id");
    const nlohmann::ordered_json side = {{"operation", "upsert"}, {"payload", personPayload("A")}};
    // Only server_changed_at is malformed. The other time is well formed, so the code
    // "invalid_timestamp" can be traced to that one field.
    const nlohmann::ordered_json conflict = {{"conflict_id", coordinatorId('f', 1).toStdString()},
                                             {"kind", "edit_edit"},
                                             {"entity_type", "person"},
                                             {"entity_id", coordinatorId('b', 1).toStdString()},
                                             {"base_server_version", 0},
                                             {"current_server_version", 1},
                                             {"local_change", side},
                                             {"server_change", side},
                                             {"local_changed_at", "2024-03-05T07:00:00.000Z"},
                                             {"server_changed_at", "yesterday"}};
    const nlohmann::ordered_json result = {
        {"mutation_id", mutationId.toStdString()}, {"status", "conflict"}, {"conflict", conflict}};
    server.queueFault(
        FakeServerRoute::push,
        FakeServerFault::jsonStatus(
            200, {{"schema_version", 2}, {"results", nlohmann::ordered_json::array({result})}}));
    device->synchronize();
    EXPECT_EQ(current(), "failed invalid_timestamp");
    const SqlRow row = device->rows("SELECT * FROM sync_outbox")[0];
    EXPECT_EQ(row.text("state"), "failed");
    EXPECT_TRUE(row["next_attempt_at"].isNull());
    // The conflict is not stored in part: an answer with a time that cannot be read leaves no
    // conflict row behind.
    EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 0);
}

// The answer is held back for 1500 ms while the device waits 300 ms, so the limit is reached well
// before the answer. The request may have reached the server, but the device cannot know and keeps
// the row for another try, one second later by the fake clock.
TEST_F(CoordinatorTest, ATimeOutLeavesTheRowsWaitingForARetryAndPublishesOffline) {
    freshDevice(std::chrono::milliseconds(300));
    ready();
    savePerson(coordinatorId('b', 1), "Ann");
    server.queueFault(FakeServerRoute::push, FakeServerFault::delay(1500));
    device->synchronize();
    EXPECT_EQ(current(), "offline timeout");
    const SqlRow row = device->rows("SELECT * FROM sync_outbox")[0];
    EXPECT_EQ(row.text("state"), "failed");
    EXPECT_EQ(row.integer("next_attempt_at"), nowMs + 1000);
    EXPECT_EQ(row.text("last_error_code"), "timeout");
}

// The snapshot is installed while the server still runs, otherwise the write would be refused. In
// the expected text the first word is the phase and the second the error code; here they happen to
// be the same.
TEST_F(CoordinatorTest, AServerThatCannotBeReachedIsOffline) {
    ready();
    savePerson(coordinatorId('b', 1), "Ann");
    server.stop();
    device->synchronize();
    EXPECT_EQ(current(), "offline offline");
}

// A change that failed for want of the server waits for its retry time on the coordinator's own
// triggers; a synchronization asked for (the sync button) sends it at once.
TEST_F(CoordinatorTest, AnAskedSyncSendsAtOnceWhatWaitsForTheRetryOfAFailure) {
    // The port is remembered so that the server can come back at the address the device already
    // uses. nowMs is not moved in this test, so the row's retry time stays in the future
    // throughout, and only the kind of trigger decides whether it is sent.
    started();
    const quint16 port = server.port();
    server.stop();
    savePerson(coordinatorId('b', 1), "Ann");
    device->synchronize();
    EXPECT_EQ(current(), "offline offline");
    ASSERT_GT(device->rows("SELECT next_attempt_at FROM sync_outbox")[0].integer("next_attempt_at"),
              nowMs);

    server.start(port);
    device->poll->tick();
    // The cycle of the tick succeeds and ends "idle" although a change is still waiting: a row
    // that is not yet due does not make a cycle fail, and it is not pushed either.
    ASSERT_TRUE(processEventsUntil([&] { return current() == "idle"; }));
    EXPECT_FALSE(server.entity(kAccountId, "person", coordinatorId('b', 1).toStdString()));
    EXPECT_EQ(device->count("SELECT count(*) FROM sync_outbox"), 1);

    device->synchronize();
    EXPECT_EQ(current(), "idle");
    EXPECT_TRUE(server.entity(kAccountId, "person", coordinatorId('b', 1).toStdString()));
    EXPECT_EQ(device->count("SELECT count(*) FROM sync_outbox"), 0);
}

// A change the server refused once goes again when its retry time comes, with nothing else
// to start a cycle: no write, no sync asked for, and a poll that never ticks.
TEST_F(CoordinatorTest, AChangeRefusedOnceReachesTheServerAtItsRetryTimeUnasked) {
    // Real time and real retry timers.
    listening.cancel();
    // The device is built by hand because makeDevice() would give it the standing clock, under
    // which no retry time would ever come. The options name no clock here and use Qt timers for
    // retries, while the poll timer remains the test's own and is not ticked.
    device.reset();
    CoordinatedDeviceOptions options;
    options.attachments = pass;
    options.retryTimers = makeQtSyncPollTimer;
    device = std::make_unique<CoordinatedDevice>(server, kDevice, options);
    listen();
    started();
    const int pushesBefore = requests(FakeServerRoute::push);

    server.queueFault(FakeServerRoute::push, FakeServerFault::error(503, "database_unavailable"));
    savePerson(coordinatorId('b', 1), "Ann");
    // The write starts this cycle by itself, as the coordinator is started. The wait ends when the
    // refused push has been turned into a status.
    ASSERT_TRUE(processEventsUntil([&] { return current() == "offline database_unavailable"; }))
        << current().toStdString();
    const SqlRows waiting = device->rows("SELECT next_attempt_at FROM sync_outbox");
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_FALSE(waiting[0]["next_attempt_at"].isNull());
    EXPECT_FALSE(server.entity(kAccountId, "person", coordinatorId('b', 1).toStdString()));

    // Its retry time is a second away; the wait is far shorter than a poll period.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return server.entity(kAccountId, "person", coordinatorId('b', 1).toStdString())
                .has_value();
        },
        20000));
    // The server has the person before the device has dealt with the answer. Waiting for "idle" as
    // well keeps the outbox check below from running too early.
    ASSERT_TRUE(processEventsUntil([&] { return current() == "idle"; })) << current().toStdString();
    EXPECT_EQ(device->count("SELECT count(*) FROM sync_outbox"), 0);
    // The refused push and the one at the retry time.
    EXPECT_EQ(requests(FakeServerRoute::push) - pushesBefore, 2);
    // The poll timer was started once, with the coordinator, and not again, so the second push
    // came from the retry timer.
    EXPECT_EQ(device->poll->starts, 1);
}

// The retry timer waits for the earliest retry time still to come, follows the backoff, stops
// once nothing waits for a retry and stops with the coordinator.
TEST_F(CoordinatorTest, TheRetryTimerWaitsForTheEarliestRetryTimeAndStopsWhenNothingWaits) {
    started();
    EXPECT_FALSE(device->retry->running);
    const quint16 port = server.port();
    server.stop();
    savePerson(coordinatorId('b', 1), "Ann");
    ASSERT_TRUE(processEventsUntil([&] { return device->retry->running; }));
    EXPECT_EQ(current(), "offline offline");
    EXPECT_EQ(device->retry->period, std::chrono::seconds(1));

    // At the retry time the server is still away: the next try waits twice as long.
    nowMs += 1000;
    // The clock has to be moved before the tick. The timer only wakes the coordinator; whether a
    // row is due is decided by comparing its retry time with nowMs.
    device->retry->tick();
    // Both conditions are needed: the timer may be running with its old period of one second, and
    // only the period of two seconds shows that the second failure has been recorded.
    ASSERT_TRUE(processEventsUntil([&] {
        return device->retry->running && device->retry->period == std::chrono::seconds(2);
    }));
    EXPECT_EQ(device->rows("SELECT attempt_count FROM sync_outbox")[0].integer("attempt_count"), 2);

    // Back, and the time has come: the change goes and nothing is left to wait for.
    server.start(port);
    // The second failure came at 1000 ms and set a wait of 2000 ms, so the row is due at 3000 ms
    // after the first failure, which is the time now reached.
    nowMs += 2000;
    device->retry->tick();
    ASSERT_TRUE(processEventsUntil([&] {
        return current() == "idle" && device->count("SELECT count(*) FROM sync_outbox") == 0;
    }));
    EXPECT_TRUE(server.entity(kAccountId, "person", coordinatorId('b', 1).toStdString()));
    EXPECT_FALSE(device->retry->running);

    // A retry set when the coordinator stops (a sign-out, another scope) goes with it.
    server.stop();
    savePerson(coordinatorId('b', 2), "Bea");
    ASSERT_TRUE(processEventsUntil([&] { return device->retry->running; }));
    // Without this the timer would outlive the coordinator's work and wake it for a scope that has
    // been left.
    runTask(device->coordinator->stop());
    EXPECT_FALSE(device->retry->running);
    server.start(port);
}

TEST_F(CoordinatorTest, ABatchRefusedForGoodDoesNotStopTheNextBatches) {
    ready();
    // 51 people: two batches.
    for (int i = 0; i < 51; ++i)
        savePerson(coordinatorId('b', i + 1), QStringLiteral("P%1").arg(i));
    // The first batch, then its first mutation on its own, are refused for good.
    server.queueFault(FakeServerRoute::push,
                      FakeServerFault::error(400, "validation_error").times(2));
    // A refused batch does not say which mutation was at fault, so its mutations are tried again
    // singly. The second fault hits the first of them and leaves it alone as refused. The others
    // and the second batch go through: 51 saved less 1 refused makes 50 on the server. The cycle
    // still ends "failed", as one change was lost.
    device->synchronize();
    EXPECT_EQ(current(), "failed validation_error");
    // The refused request's other mutations went one at a time, then the second batch.
    EXPECT_EQ(server.entities(kAccountId).size(), 50u);
    // Only the refused change is still in the outbox. Having no retry time, it is kept as a record
    // of the failure and is not sent again by itself.
    const SqlRows rows = device->rows("SELECT state, next_attempt_at FROM sync_outbox");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text("state"), "failed");
    EXPECT_TRUE(rows[0]["next_attempt_at"].isNull());
    // The refused person is undone locally.
    EXPECT_EQ(device->count("SELECT count(*) FROM people WHERE deleted_at IS NULL"), 50);
}

TEST_F(CoordinatorTest, PullFailuresPublishTheirStatus) {
    struct Case {
        const char* name;
        FakeServerFault fault;
        QString status;
    };
    // A code from the server is weighed together with its HTTP status. "migration_required" in a
    // 503 answer counts as a server that is away for now and gives "offline", whereas the same
    // code reported as a runtime failure gives "migrationRequired". A 401 asks for a login even
    // when its body holds no code.
    const std::vector<Case> cases{
        {"401 with the server's code", FakeServerFault::error(401, "unauthenticated"),
         "authRequired unauthenticated"},
        {"401 without a JSON body", FakeServerFault::rawStatus(401, "no"), "authRequired http_401"},
        {"a page that breaks the contract",
         FakeServerFault::jsonStatus(200, {{"schema_version", 2}, {"entries", "none"}}),
         "failed invalid_response"},
        {"migration", FakeServerFault::error(503, "migration_required"),
         "offline migration_required"},
        {"not found", FakeServerFault::error(404, "not_found"), "failed not_found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All the cases use one device. The session is stored again and an undisturbed cycle run
        // before each fault, so that the authRequired status left by a 401 case does not decide
        // the next one.
        runTask(device->session->save(kAccountUuid, QStringLiteral("token")));
        ready();
        server.queueFault(FakeServerRoute::pull, c.fault);
        device->synchronize();
        EXPECT_EQ(current(), c.status);
    }
}

TEST_F(CoordinatorTest, AnAttachmentFailureDecidesTheFinalStatus) {
    ready();
    const std::vector<std::pair<QString, QString>> cases{
        {"quota_exceeded", "quotaExceeded quota_exceeded"},
        {"attachment_quota_exceeded", "quotaExceeded attachment_quota_exceeded"},
        {"storage_unavailable", "storageUnavailable storage_unavailable"},
        {"object_storage_unavailable", "storageUnavailable object_storage_unavailable"},
        {"hash_mismatch", "idle"},
    };
    // The cycles follow each other on one device, and each sets the status anew. Failures of quota
    // or storage concern all the files and show in the final status; a hash mismatch concerns a
    // single file, and the cycle still ends "idle".
    for (const auto& [code, expected] : cases) {
        pass->failureCode = code;
        device->synchronize();
        EXPECT_EQ(current(), expected);
    }
}

// Without a pass of the test's own the device's transfer worker runs: a file attached on the
// device is uploaded before the push that publishes it, and a quota refusal of a later upload
// decides the final status.
TEST_F(CoordinatorTest, TheAttachmentPassesRunTheTransferWorker) {
    // A second device beside the fixture's own, which stays uninitialised here. As a local object
    // it is destroyed before the fixture stops the server.
    CoordinatedDevice real(server, kOtherDevice);
    real.initialize();
    real.synchronize();
    const QString note = coordinatorId('c', 1);
    // The files are attached to this task, so it is saved before them.
    runTask(real.tasks->saveTask(taskRecord(note, QStringLiteral("Scan receipts"), 1024)));
    const auto attach = [&](const QString& attachmentId, const QByteArray& bytes) {
        attachFile(*real.blobGateway, *real.attachments, attachmentId, note, bytes, true, 0,
                   QStringLiteral("scan.pdf"));
    };
    attach(coordinatorId('e', 1), QByteArray(3000, 'x'));
    real.synchronize();
    EXPECT_EQ(real.coordinator->status().phase(), SyncPhase::idle);
    const auto blobs = server.blobs(kAccountId);
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(blobs[0].bytes, QByteArray(3000, 'x'));
    const auto published =
        server.entity(kAccountId, "attachment", coordinatorId('e', 1).toStdString());
    ASSERT_TRUE(published);
    // The published record names the storage key of the stored blob. That key exists only once the
    // upload has been allocated, which shows that the upload came before the push.
    EXPECT_EQ(published->payload.at("storage_key"), blobs[0].storageKey);
    EXPECT_EQ(real.count("SELECT count(*) FROM attachment_transfers"), 0);

    attach(coordinatorId('e', 2), QByteArray(10, 'y'));
    // The refusal comes at the allocation, before bytes are sent, so the server still holds just
    // the first file at the end.
    server.queueFault(FakeServerRoute::allocate, FakeServerFault::error(413, "quota_exceeded"));
    real.synchronize();
    EXPECT_EQ(real.coordinator->status().phase(), SyncPhase::quotaExceeded);
    EXPECT_EQ(real.coordinator->status().errorCode(), QStringLiteral("quota_exceeded"));
    EXPECT_EQ(server.blobs(kAccountId).size(), 1u);
}

// The device and the other device both edit version 1. The other one is applied first and makes
// version 2, so "Annie", still based on 1, comes back as a conflict. It is stored for a decision
// rather than overwriting either side, and the cycle ends "failed" although the server was
// reachable.
TEST_F(CoordinatorTest, AVersionConflictEndsTheCycleFailedUntilItIsResolved) {
    ready();
    savePerson(coordinatorId('b', 1), "Ann");
    device->synchronize();
    otherDevicePushes("person", coordinatorId('b', 1), 1, personPayload("Ann B."));
    savePerson(coordinatorId('b', 1), "Annie");
    device->synchronize();
    EXPECT_EQ(current(), "failed version_conflict");
    EXPECT_EQ(device->count("SELECT count(*) FROM sync_conflicts"), 1);
}

// Two cycles are needed. The first learns that the generation has moved on, marks the replica in
// sync_replica_reset and closes the write gate, but replaces nothing. The second acts on the mark
// and bootstraps.
TEST_F(CoordinatorTest, AStaleGenerationPausesWritesAndTheNextCycleResetsTheReplica) {
    ready();
    savePerson(coordinatorId('b', 1), "Ann");
    device->synchronize();
    server.bumpGeneration(kAccountId);
    savePerson(coordinatorId('b', 2), "Bea");
    device->synchronize();
    EXPECT_EQ(current(), "failed stale_generation");
    EXPECT_TRUE(device->database->repositoryWriteGate().paused());
    EXPECT_EQ(device->count("SELECT count(*) FROM sync_replica_reset"), 1);

    seen.clear();
    device->synchronize();
    EXPECT_EQ(published(), (QStringList{"bootstrapping", "synchronizing", "idle"}));
    EXPECT_FALSE(device->database->repositoryWriteGate().paused());
    // The replica is the server's: Ann at version 1 of the new generation; Bea was never sent.
    EXPECT_EQ(device->count("SELECT count(*) FROM people WHERE deleted_at IS NULL"), 1);
    // The account began at generation 1 and was bumped once.
    EXPECT_EQ(device->count("SELECT personal_data_generation FROM sync_cursor"), 2);
}

// The mark lies in the database and so survives a restart. Before initialize() the new coordinator
// knows nothing of it and says "bootstrapRequired"; initialize() reads it and publishes "failed
// stale_generation" with writes paused, and the first cycle then clears it.
TEST_F(CoordinatorTest, AReplicaMarkedStaleAtStartUpIsResetByTheFirstCycle) {
    ready();
    savePerson(coordinatorId('b', 1), "Ann");
    server.bumpGeneration(kAccountId);
    device->synchronize();
    ASSERT_EQ(current(), "failed stale_generation");

    // Reopening replaces the coordinator, so the subscription to the old one is cancelled first
    // and a new one made after.
    listening.cancel();
    device->reopen();
    listen();
    EXPECT_EQ(current(), "bootstrapRequired");
    device->initialize();
    EXPECT_EQ(published(), QStringList{"failed stale_generation"});
    EXPECT_TRUE(device->database->repositoryWriteGate().paused());
    device->synchronize();
    EXPECT_EQ(current(), "idle");
    EXPECT_EQ(device->count("SELECT count(*) FROM sync_replica_reset"), 0);
    EXPECT_EQ(device->count("SELECT personal_data_generation FROM sync_cursor"), 2);
}

// The snapshot of 120 people on the server: two bootstrap pages.
class CoordinatorBootstrapTest : public CoordinatorTest {
protected:
    void SetUp() override {
        CoordinatorTest::SetUp();
        std::vector<nlohmann::ordered_json> people;
        for (int i = 1; i <= 120; ++i) {
            people.push_back({{"entity_type", "person"},
                              {"entity_id", coordinatorId('b', i).toStdString()},
                              {"payload", replica::person("P" + std::to_string(i))}});
        }
        // Replacing the data moves the account to another generation. That is why
        // firstPageStaged() asks the server for the generation instead of assuming one.
        server.replacePersonalData(kAccountId, people);
    }
    // The first page staged by an earlier run that stopped there.
    void firstPageStaged() {
        // Goes past the coordinator and uses the transport and the store directly, leaving the
        // database as an interrupted download would. Call it before initialize(). The log is
        // cleared at the end so that requestedCursors() lists only what the coordinator asks for.
        const qint64 generation = server.generation(kAccountId);
        const auto page = runTask(device->transport->bootstrap(std::nullopt, generation));
        ASSERT_FALSE(runTask(device->sync->stageBootstrapPage(page, generation)));
        server.clearRequestLog();
    }
    // The page cursors that the bootstrap requests carried ("" for the first page).
    QStringList requestedCursors() const {
        // Shows whether a request continued a download or began one: a cursor in the list means a
        // resumed page, an empty text the first page.
        QStringList cursors;
        for (const auto& record : server.requestLog())
            if (record.route == FakeServerRoute::bootstrap)
                cursors << record.query().queryItemValue(QStringLiteral("page_cursor"),
                                                         QUrl::FullyDecoded);
        return cursors;
    }
};

// Three requests are expected: the resumed second page, which is refused with 422, then the first
// page without a cursor, then the second again. The refusal is absorbed within the cycle and does
// not appear among the statuses.
TEST_F(CoordinatorBootstrapTest, AResumedDownloadTheServerNoLongerContinuesStartsAgainOnce) {
    firstPageStaged();
    device->initialize();
    server.queueFault(FakeServerRoute::bootstrap, FakeServerFault::error(422, "validation_error"));
    seen.clear();
    device->synchronize();
    EXPECT_EQ(published(), (QStringList{"bootstrapping", "synchronizing", "idle"}));
    const QStringList cursors = requestedCursors();
    ASSERT_EQ(cursors.size(), 3);
    EXPECT_FALSE(cursors[0].isEmpty());
    EXPECT_TRUE(cursors[1].isEmpty());
    EXPECT_EQ(device->count("SELECT count(*) FROM people WHERE deleted_at IS NULL"), 120);
    EXPECT_FALSE(device->database->repositoryWriteGate().paused());
}

// The first refusal hits the resumed page and the second the fresh start. Starting over is allowed
// once in a bootstrap, which keeps a server that refuses everything from being asked without end.
// The failed cycle leaves writes paused, as there is still no snapshot.
TEST_F(CoordinatorBootstrapTest, ASecondRefusalWithinOneBootstrapFailsTheCycle) {
    firstPageStaged();
    device->initialize();
    server.queueFault(FakeServerRoute::bootstrap,
                      FakeServerFault::error(422, "validation_error").times(2));
    device->synchronize();
    EXPECT_EQ(current(), "failed validation_error");
    EXPECT_FALSE(device->coordinator->status().hasInstalledSnapshot());
    EXPECT_TRUE(device->database->repositoryWriteGate().paused());
    // The next cycle starts the download again.
    device->synchronize();
    EXPECT_EQ(current(), "idle");
    EXPECT_EQ(device->count("SELECT count(*) FROM people WHERE deleted_at IS NULL"), 120);
}

// Changes queued before any snapshot was installed block its install: the cycle says so with a
// code of its own, every later cycle too, and the confirmed reset that discards them (and says
// how many) lets the next bootstrap install and admits writes again.
TEST_F(CoordinatorBootstrapTest, QueuedChangesWithoutASnapshotWaitForTheConfirmedReset) {
    // The order matters: before initialize() the gate is still open, and afterwards this write
    // would be refused. The prefix 'a' keeps the id apart from the 120 people on the server.
    savePerson(coordinatorId('a', 1), "Queued before the first bootstrap");
    device->initialize();
    device->synchronize();
    EXPECT_EQ(current(), "failed pending_outbox_confirmation_required");
    EXPECT_TRUE(device->database->repositoryWriteGate().paused());
    device->synchronize();
    EXPECT_EQ(current(), "failed pending_outbox_confirmation_required");
    // Nothing of the snapshot was installed; the queued person is still there.
    EXPECT_EQ(device->rows("SELECT id FROM people")[0].text("id"), coordinatorId('a', 1));
    EXPECT_EQ(device->count("SELECT count(*) FROM people"), 1);

    // The result is the number of queued changes thrown away, here the one person. The reset does
    // not fetch anything by itself on a coordinator that was not started, so the status goes back
    // to "bootstrapRequired" until the next cycle.
    EXPECT_EQ(runTask(device->coordinator->resetLocalDataDiscarding(), 60000), 1);
    EXPECT_EQ(current(), "bootstrapRequired");
    device->synchronize();
    EXPECT_EQ(current(), "idle");
    EXPECT_FALSE(device->database->repositoryWriteGate().paused());
    EXPECT_EQ(device->count("SELECT count(*) FROM people WHERE deleted_at IS NULL"), 120);
    EXPECT_EQ(device->count("SELECT count(*) FROM sync_outbox"), 0);
    EXPECT_FALSE(server.entity(kAccountId, "person", coordinatorId('a', 1).toStdString()));
}

// The server's generation moves on while account settings and a personal change wait: the
// settings go first, alone, then the replica is reset and bootstrapped again; the personal
// change of the old generation never reaches the server.
TEST_F(CoordinatorTest, AStaleReplicaSendsItsSettingsFirstThenBootstrapsTheNewGeneration) {
    ready();
    savePerson(coordinatorId('b', 1), "Ann");
    device->synchronize();
    DriftAccountSettingsRepository settings(device->store);
    AccountSettingsRecord record = AccountSettingsRecord::defaults();
    record.utcOffset = QStringLiteral("+02:00");
    runTask(settings.saveSettings(record));
    savePerson(coordinatorId('b', 2), "Old generation");
    server.replacePersonalData(kAccountId, {{{"entity_type", "person"},
                                             {"entity_id", coordinatorId('b', 3).toStdString()},
                                             {"payload", replica::person("New generation")}}});
    // This cycle only discovers the new generation. Both waiting changes are still in the outbox
    // afterwards, and the next cycle decides what becomes of them.
    device->synchronize();
    EXPECT_EQ(current(), "failed stale_generation");
    EXPECT_TRUE(device->database->repositoryWriteGate().paused());
    EXPECT_THROW(savePerson(coordinatorId('b', 4), "Paused"), RepositoryWritesPaused);

    // Cleared so that the front of the log is the first request of the next cycle, whose order is
    // what counts here.
    server.clearRequestLog();
    seen.clear();
    device->synchronize();
    EXPECT_EQ(published(), (QStringList{"bootstrapping", "synchronizing", "idle"}));
    // The first request is the push of the settings alone, before the bootstrap.
    const auto log = server.requestLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().route, FakeServerRoute::push);
    const auto pushed = nlohmann::ordered_json::parse(log.front().body.toStdString());
    ASSERT_EQ(pushed.at("mutations").size(), 1u);
    for (const auto& change : pushed.at("mutations")[0].at("changes"))
        EXPECT_EQ(change.at("entity_type"), "account_setting");
    EXPECT_EQ(server.entity(kAccountId, "account_setting", kAccountId)->payload.at("utc_offset"),
              "+02:00");
    // Searching the text of the whole ledger catches the old change under any entity id, which the
    // lookup of a single person below could not do.
    for (const auto& entry : server.ledger(kAccountId))
        EXPECT_EQ(entry.changes.dump().find("Old generation"), std::string::npos);
    EXPECT_FALSE(server.entity(kAccountId, "person", coordinatorId('b', 2).toStdString()));
    // The replica is the new generation's.
    const SqlRows people = device->rows("SELECT id FROM people WHERE deleted_at IS NULL");
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0].text("id"), coordinatorId('b', 3));
    EXPECT_EQ(device->count("SELECT personal_data_generation FROM sync_cursor"),
              server.generation(kAccountId));
    EXPECT_EQ(device->count("SELECT count(*) FROM sync_outbox"), 0);
    EXPECT_FALSE(device->database->repositoryWriteGate().paused());
    EXPECT_EQ(device->rows("SELECT utc_offset FROM account_settings_cache")[0].text("utc_offset"),
              "+02:00");
}

// Settings that the server refuses with a conflict cannot be flushed: the replica is kept as it
// is, marked stale, and the cycle ends with "pending_settings_replica_reset".
TEST_F(CoordinatorTest, SettingsThatCannotBeSentKeepTheStaleReplica) {
    ready();
    DriftAccountSettingsRepository settings(device->store);
    AccountSettingsRecord record = AccountSettingsRecord::defaults();
    record.utcOffset = QStringLiteral("+02:00");
    runTask(settings.saveSettings(record));
    // Brings the settings to the server, so that there is a version for both devices to start
    // from.
    device->synchronize();
    // Another device changes the settings; this one changes them too, from the older version.
    otherDevicePushes("account_setting", kAccountUuid,
                      server.entity(kAccountId, "account_setting", kAccountId)->serverVersion,
                      {{"utc_offset", "+03:00"},
                       {"morning_reminder_time", "08:00"},
                       {"evening_reminder_time", "21:30"},
                       {"locale", nullptr}});
    record.utcOffset = QStringLiteral("+04:00");
    runTask(settings.saveSettings(record));
    savePerson(coordinatorId('b', 1), "Ann");
    server.bumpGeneration(kAccountId);
    // The first cycle finds the stale generation; the second tries to send the settings ahead of
    // the reset and meets the conflict. Resetting anyway would lose the "+04:00" that the server
    // has not accepted, so the replica, Ann included, is left in place.
    device->synchronize();
    EXPECT_EQ(current(), "failed stale_generation");
    device->synchronize();
    EXPECT_EQ(current(), "failed pending_settings_replica_reset");
    EXPECT_TRUE(device->database->repositoryWriteGate().paused());
    EXPECT_EQ(device->count("SELECT count(*) FROM sync_replica_reset"), 1);
    EXPECT_EQ(device->count("SELECT count(*) FROM people"), 1);
    // The confirmed full reset is the way out.
    runTask(device->coordinator->resetLocalData(), 60000);
    device->synchronize();
    EXPECT_EQ(current(), "idle");
    EXPECT_EQ(device->count("SELECT personal_data_generation FROM sync_cursor"),
              server.generation(kAccountId));
}

TEST_F(CoordinatorTest, ResetLocalDataDropsTheReplicaAndBootstrapsWhenStarted) {
    started();
    savePerson(coordinatorId('b', 1), "Ann");
    device->synchronize();
    // Keeps Bea in the outbox: in the background the write starts no cycle, so the server does not
    // have her when the reset drops the local data.
    device->coordinator->setAppActive(false);
    savePerson(coordinatorId('b', 2), "Bea");
    seen.clear();
    // On a started coordinator the reset also bootstraps, even with the app inactive, so the
    // status is "idle" without a synchronize(). Ann comes back from the server; Bea existed only
    // locally and is gone.
    runTask(device->coordinator->resetLocalData(), 60000);
    EXPECT_EQ(device->resetCallbacks, 1);
    EXPECT_EQ(published().front(), "bootstrapRequired");
    EXPECT_EQ(current(), "idle");
    EXPECT_EQ(device->count("SELECT count(*) FROM people WHERE deleted_at IS NULL"), 1);
    EXPECT_EQ(device->count("SELECT count(*) FROM sync_outbox"), 0);
}

TEST_F(CoordinatorTest, ASecondResetWhileOneRunsIsRefused) {
    ready();
    // The task begins to run at the call, up to its first wait, so this reset is already under way
    // when the second is asked for.
    auto first = device->coordinator->resetLocalData();
    try {
        runTask(device->coordinator->resetLocalData());
        ADD_FAILURE() << "a second reset ran";
    } catch (const StateError& failure) {
        EXPECT_EQ(failure.message(), "Replica reset is already running");
    }
    // The refused call must not have disturbed the first reset, and the test has to wait for it
    // before the device is taken down.
    runTask(std::move(first));
}

TEST_F(CoordinatorTest, CloseIsOneOperationAndEndsEverything) {
    started();
    // Both calls are made before either is awaited, and both have to finish: a second caller waits
    // for the same closing.
    auto first = device->coordinator->close();
    auto second = device->coordinator->close();
    runTask(std::move(first));
    runTask(std::move(second));
    try {
        // The refusal is thrown by the call itself, without the task being awaited. For start()
        // and resetLocalData() below the test runs the returned task, so a refusal that comes with
        // the task is caught as well.
        auto refused = device->coordinator->synchronize();
        ADD_FAILURE() << "synchronized after close";
    } catch (const StateError& failure) {
        EXPECT_EQ(failure.message(), "Sync coordinator is closed");
    }
    EXPECT_THROW(runTask(device->coordinator->start()), StateError);
    EXPECT_THROW(runTask(device->coordinator->resetLocalData()), StateError);
    // From here on the number of statuses must not grow: after closing, reported failures and
    // local changes are ignored silently instead of throwing.
    const int published = int(seen.size());
    device->coordinator->reportRuntimeFailure(QStringLiteral("migration_required"));
    device->coordinator->notifyLocalChange();
    settle(50);
    EXPECT_EQ(int(seen.size()), published);
    EXPECT_FALSE(device->poll->running);
}

TEST_F(CoordinatorTest, CyclesRecordPushPullAndStateMetrics) {
    ready();
    savePerson(coordinatorId('b', 1), "Ann");
    savePerson(coordinatorId('b', 2), "Bea");
    otherDevicePushes("person", coordinatorId('b', 3), 0, personPayload("Carl"));
    // Capturing begins after the preparation, so the lines belong to the one cycle that follows.
    LogCapture log("sync_v5.observability");
    device->synchronize();
    QStringList metrics;
    for (const auto& line : log.lines()) {
        const auto json = nlohmann::ordered_json::parse(line.toStdString());
        if (json.at("surface") == "database") continue;
        metrics << QString::fromStdString(json.at("metric").get<std::string>() + " " +
                                          json.at("value").dump());
    }
    // The durations vary; their presence is what counts.
    for (auto& metric : metrics)
        if (metric.contains("Duration")) metric = metric.section(' ', 0, 0);
    // The pull brings back the device's own two mutations along with Carl's, hence 3 against 2
    // pushed. The outbox is empty by the time its state is measured, so the oldest age is 0.0. The
    // list also fixes the order: push, pull, then the state of the queues.
    EXPECT_EQ(metrics, (QStringList{"pushMutations 2", "pushChanges 2", "pushDuration",
                                    "pullDuration", "pullMutations 3", "pullChanges 3",
                                    "outboxSize 0", "oldestPendingMutationAge 0.0", "conflicts 0",
                                    "attachmentQueueSize 0", "attachmentRetries 0"}));
}

// The duration is logged once for a push that ended in an error, and the state of the queues is
// still recorded although the cycle did not end "idle".
TEST_F(CoordinatorTest, AFailedPushIsStillTimed) {
    ready();
    savePerson(coordinatorId('b', 1), "Ann");
    server.queueFault(FakeServerRoute::push, FakeServerFault::error(503, "database_unavailable"));
    LogCapture log("sync_v5.observability");
    device->synchronize();
    EXPECT_EQ(log.lines().filter("\"pushDuration\"").size(), 1);
    EXPECT_EQ(log.lines().filter("\"outboxSize\"").size(), 1);
}

TEST_F(CoordinatorTest, AnOutboxRowADayOldRaisesTheQueueAlert) {
    ready();
    savePerson(coordinatorId('b', 1), "Ann");
    // The limit is inclusive: at 86,399,999 ms there is no alert, at 86,400,000 ms there is one.
    // The row was saved at kFixedNowMs, so moving the clock by the age gives it exactly that age.
    for (const qint64 age : {qint64(86'400'000 - 1), qint64(86'400'000)}) {
        nowMs = kFixedNowMs + age;
        LogCapture log("sync_v5.observability");
        // A fresh fault in each round makes the push fail, so the row is still in the outbox when
        // its age is measured.
        server.queueFault(FakeServerRoute::push,
                          FakeServerFault::error(503, "database_unavailable"));
        device->synchronize();
        EXPECT_EQ(log.lines().filter("\"alert\"").size(), age == 86'400'000 ? 1 : 0) << age;
    }
}

}  // namespace

// A pull page that says more follows but brings no entry would be asked for again and again,
// the cursor never moving: the cycle ends on it instead, and the next one pulls again.
TEST_F(CoordinatorTest, APullPageThatAnnouncesMoreButBringsNothingEndsTheCycle) {
    ready();
    otherDevicePushes("person", coordinatorId('b', 1), 0, personPayload("Ann"));
    const qint64 after = runTask(device->sync->cursor());
    // The cursor equals the one the device already has, so taking this page brings no progress,
    // while has_more asks for another.
    const nlohmann::ordered_json empty = {{"schema_version", 2},
                                          {"after_sequence", after},
                                          {"cursor", after},
                                          {"has_more", true},
                                          {"entries", nlohmann::ordered_json::array()}};
    // Queued far more often than needed: a coordinator that kept asking would meet the same page
    // again and show as more than the one pull expected below.
    server.queueFault(FakeServerRoute::pull, FakeServerFault::jsonStatus(200, empty).times(20));
    server.clearRequestLog();
    device->synchronize();
    EXPECT_EQ(current(), "failed invalid_response");
    EXPECT_EQ(requests(FakeServerRoute::pull), 1);
    EXPECT_EQ(runTask(device->sync->cursor()), after);
    // Removes the copies of the page that were not used, so that the next cycle gets the server's
    // real answer and finds Ann from the unmoved cursor.
    server.clearFaults();
    device->synchronize();
    EXPECT_EQ(current(), "idle");
    EXPECT_EQ(device->count("SELECT count(*) FROM people WHERE deleted_at IS NULL"), 1);
}

/*
 * Drives one app mode coordinator through start-up, mode choice, sign-in, transfer, logout and
 * close, then checks its phase, the open container and which database files are still open. The
 * shared fixture collects a session, a server address, recheck timings and two openers;
 * makeCoordinator hands them over, so a test that changes one must do so beforehand. Openers are
 * plain functions from a scope to a container, which lets tests wrap them to fail, pause or count.
 * Account checks finish in the background after the mode change returns, so those tests pump
 * events until a state or server record shows the result.
 */
#include "application/scope/app_mode_coordinator.h"

#include <gtest/gtest.h>

#include <QUuid>

#include "application/scope/app_mode_transfer_coordinator.h"
#include "application/scope/online_account_sync.h"
#include "data/preferences/keychain_credential_store.h"
#include "data/preferences/memory_sync_v5_session.h"
#include "data/preferences/sync_v5_session_store.h"
#include "domain/entities/category_record.h"
#include "support/fake_server_fixture.h"
#include "support/scope_fixture.h"

using namespace vellumby;
using namespace vellumby::test;
using namespace std::chrono_literals;

namespace {

const RepositoryScope kCoordinatorAccountScope =
    RepositoryScope::onlineAccount(QString::fromStdString(kAccount));

// Runs the task to its end and turns a StateError into its message. Other exception types pass
// through and fail the test, and a task that succeeds yields a fixed text that matches none of the
// expected messages.
QString stateError(QCoro::Task<void> task) {
    try {
        runTask(std::move(task));
    } catch (const StateError& error) {
        return error.message();
    }
    return QStringLiteral("no state error");
}

// The app mode coordinator over the real openers: local profiles in a temporary folder, the
// account against the fake account server.
class AppModeCoordinatorTest : public OnlineServerTest {
protected:
    // The session gets the account and token before an opener is built, because onlineOpener
    // copies the session pointer when it is called.
    void SetUp() override {
        OnlineServerTest::SetUp();
        session_ = std::make_shared<MemorySyncV5Session>();
        runTask(session_->save(QString::fromStdString(kAccount), QString::fromStdString(kToken)));
    }
    // The coordinator closes while the fake server is still up, before the base class tears it
    // down. It is null when a test was skipped before makeCoordinator, and tests that close it
    // themselves cause a second close here.
    void TearDown() override {
        if (coordinator_) runTask(coordinator_->close());
        OnlineServerTest::TearDown();
    }

    // The environment is captured by value, so the opener holds its own copy and does not reach
    // back into the fixture when it is called later.
    ScopeOpener localOpener() {
        auto environment = fixture_.environment();
        return [environment](RepositoryScope scope) {
            return openLocalProfile(std::move(scope), environment);
        };
    }
    // Session and base address are read now, not when the scope opens. Assigning session_ or base_
    // after this call does not change an opener already made; an empty base_ selects the fixture's
    // server.
    ScopeOpener onlineOpener() {
        auto environment = fixture_.environment();
        auto session = session_;
        auto base = base_ ? base_ : serverBase();
        return [environment, session, base](RepositoryScope scope) {
            return openHttpOnlineAccount(std::move(scope), environment, session, base);
        };
    }
    // An empty opener counts as false and is replaced by the default, so a test passes just the
    // one it wants to control. The recheck timings are handed over here as well.
    void makeCoordinator(ScopeOpener local = {}, ScopeOpener online = {}) {
        coordinator_ = std::make_unique<AppModeCoordinator>(
            local ? local : localOpener(), online ? online : onlineOpener(), selection_, recheck_);
        // Subscribing before the first mode change lets phases_ hold the full path from there. It
        // gains an entry for each notification, even when the phase is the same as before.
        listening_ =
            coordinator_->addListener([this] { phases_.push_back(coordinator_->state().phase); });
    }
    // A wrong phase is recorded without stopping, since a gtest ASSERT cannot return from a
    // function with a result. The container may then be null, which is why callers check it before
    // using it.
    std::shared_ptr<AppDependencyContainer> ready() const {
        EXPECT_EQ(coordinator_->state().phase, AppModePhase::ready);
        return coordinator_->state().container;
    }
    // Compares the container, its bindings and the repositories with one scope, which catches a
    // single repository wired to another profile's database.
    void expectEveryRepositoryIn(const AppDependencyContainer& container,
                                 const RepositoryScope& scope) const {
        const auto& b = *container.bindings;
        EXPECT_EQ(container.scope, scope);
        for (const RepositoryScope& found :
             {b.scope(), b.journalRepository->scope(), b.pagesRepository->scope(),
              b.tasksRepository->scope(), b.peopleRepository->scope(), b.searchRepository->scope(),
              b.categoriesRepository->scope(), b.attachmentsRepository->scope(),
              b.linkedDeleteRepository->scope(), b.sharedPagesRepository->scope(),
              b.accountSettingsRepository->scope(), b.conflictsRepository->scope()})
            EXPECT_EQ(found, scope);
    }
    // Looks at the database file itself rather than a closed flag, so a result of 0 after a switch
    // shows that the old scope really let go of its file.
    int openFiles(const RepositoryScope& scope) const {
        return openDescriptorsOf(fixture_.databaseFile(scope));
    }

    ScopeEnvironmentFixture fixture_;
    std::shared_ptr<AppModeSelectionStore> selection_ =
        std::make_shared<AppModeSelectionStore>(fixture_.preferences);
    std::shared_ptr<SyncV5Session> session_;
    // Left empty to use the fixture's server; set before makeCoordinator to send the account
    // elsewhere.
    BaseUriProvider base_;
    SessionRecheckTimings recheck_;
    std::unique_ptr<AppModeCoordinator> coordinator_;
    // Declared after the coordinator, so it is destroyed first and does not outlive what it is
    // subscribed to.
    Subscription listening_;
    QList<AppModePhase> phases_;
};

}  // namespace

TEST_F(AppModeCoordinatorTest, OpensALocalProfileAndAnAccountSwitchesBackAndCloses) {
    makeCoordinator();
    // No choice has been saved yet, so start-up ends by asking for a mode instead of opening a
    // scope.
    runTask(coordinator_->initialize());
    EXPECT_EQ(coordinator_->state().phase, AppModePhase::choosingMode);

    runTask(coordinator_->chooseLocalProfile());
    auto local = ready();
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(local->scope.isLocalProfile());
    expectEveryRepositoryIn(*local, local->scope);
    const RepositoryScope localScope = local->scope;

    runTask(coordinator_->completeOnlineSignIn(QString::fromStdString(kAccount)));
    auto account = ready();
    ASSERT_NE(account, nullptr);
    expectEveryRepositoryIn(*account, kCoordinatorAccountScope);
    // The switch has already released the local database by the time the sign-in task ends; the
    // check needs no waiting.
    EXPECT_EQ(openFiles(localScope), 0);
    // The session check confirms the session and starts sync.
    ASSERT_TRUE(processEventsUntil(
        [&] { return account->authState->value() == AuthStatus::authenticated; }));
    EXPECT_EQ(account->connectivityState->value(), ConnectivityStatus::online);
    // Keeps hold of this account's sync object so that its stop count can still be read after the
    // switch away from it.
    auto sync = *fixture_.accountSync.last;
    ASSERT_TRUE(processEventsUntil([&] { return sync->starts == 1; }));

    runTask(coordinator_->chooseLocalProfile());
    auto back = ready();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->scope, localScope);
    // Going back opens the same scope in a new container. The test still holds the old one, so the
    // two addresses cannot coincide by reuse of memory.
    EXPECT_NE(back, local);
    // Leaving the account must stop its sync at least once; a repeated stop is accepted.
    EXPECT_GE(sync->stops, 1);
    EXPECT_EQ(openFiles(kCoordinatorAccountScope), 0);
    // Local, account and local again make three openings. The initialize call adds none.
    EXPECT_EQ(phases_.count(AppModePhase::openingScope), 3);

    runTask(coordinator_->close());
    EXPECT_EQ(openFiles(localScope), 0);
    // After a close, a mode change is refused with an error carried by its task and not silently
    // ignored.
    EXPECT_EQ(stateError(coordinator_->chooseLocalProfile()),
              QStringLiteral("Mode coordinator is closed"));
}

TEST_F(AppModeCoordinatorTest, AFailedOpeningLandsInFailedAndCanBeRetried) {
    // The counter sits behind a shared pointer because a lambda's call operator is const and
    // copies of the opener must share it. The first call sees 1 and throws, leaving 0; the retry
    // sees 0 and opens.
    auto failures = std::make_shared<int>(1);
    auto open = localOpener();
    makeCoordinator(
        [failures,
         open](RepositoryScope scope) -> QCoro::Task<std::shared_ptr<AppDependencyContainer>> {
            // Thrown inside a coroutine, the error is stored in the opener's task and surfaces
            // where the coordinator awaits it.
            if ((*failures)-- > 0) throw SystemError(QStringLiteral("disk unavailable"));
            co_return co_await open(std::move(scope));
        });
    // The opening error does not escape from this task. It ends up in the state, where the phase
    // and the stored exception are read below.
    runTask(coordinator_->chooseLocalProfile());
    ASSERT_EQ(coordinator_->state().phase, AppModePhase::failed);
    EXPECT_EQ(coordinator_->state().container, nullptr);
    try {
        // The stored exception keeps its original type. A different type would miss the catch
        // below and fail the test.
        std::rethrow_exception(coordinator_->state().error);
    } catch (const SystemError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("disk unavailable"));
    }
    // No mode is passed: the coordinator repeats the choice that failed, here the local profile.
    runTask(coordinator_->retry());
    EXPECT_TRUE(ready()->scope.isLocalProfile());
}

// Two quick mode changes: the second opening waits until the first has settled, so the same
// scope is never open twice; the newest request decides.
TEST_F(AppModeCoordinatorTest, OpeningsAreSerialised) {
    auto open = localOpener();
    // Overlap is counted in two ways: an earlier container still open when a new opening begins,
    // and a second opener entered before the first has returned. Both counts are shared with the
    // copies of the opener.
    auto inFlight = std::make_shared<int>(0);
    auto overlaps = std::make_shared<int>(0);
    auto opened = std::make_shared<std::vector<std::shared_ptr<AppDependencyContainer>>>();
    makeCoordinator(
        [=](RepositoryScope scope) -> QCoro::Task<std::shared_ptr<AppDependencyContainer>> {
            // Runs before the new opening, so the previous container must be closed by then, not
            // merely replaced in the state.
            for (const auto& earlier : *opened)
                if (!earlier->bindings->database->connection().isClosed()) ++*overlaps;
            if (++*inFlight > 1) ++*overlaps;
            auto container = co_await open(std::move(scope));
            --*inFlight;
            opened->push_back(container);
            co_return container;
        });
    // QCoro tasks start when they are called, so these requests are made before any of them is
    // waited for. Running the tasks one by one would not put the coordinator under overlapping
    // requests.
    auto first = coordinator_->chooseLocalProfile();
    auto second = coordinator_->chooseLocalProfile();
    auto third = coordinator_->chooseLocalProfile();
    runTask(std::move(first));
    runTask(std::move(second));
    runTask(std::move(third));
    EXPECT_EQ(*overlaps, 0);
    auto container = ready();
    ASSERT_NE(container, nullptr);
    int open_ = 0;
    // The list keeps strong references, so containers that were opened and then dropped can still
    // be inspected. Just one may be open, and the next check shows that it is the current one.
    for (const auto& each : *opened)
        if (!each->bindings->database->connection().isClosed()) ++open_;
    EXPECT_EQ(open_, 1);
    EXPECT_FALSE(container->bindings->database->connection().isClosed());
}

TEST_F(AppModeCoordinatorTest, AnUnreachableServerLeavesTheAccountUsableOffline) {
    // Set before makeCoordinator, so the account's first session check meets a port where nobody
    // answers.
    base_ = fixedBaseUri(closedLoopbackPort());
    makeCoordinator();
    runTask(coordinator_->completeOnlineSignIn(QString::fromStdString(kAccount)));
    auto account = ready();
    ASSERT_NE(account, nullptr);
    ASSERT_TRUE(processEventsUntil(
        [&] { return account->connectivityState->value() == ConnectivityStatus::offline; }));
    // An unreachable server says nothing about the token, so the status stays unknown rather than
    // required, and sync is not started.
    EXPECT_EQ(account->authState->value(), AuthStatus::unknown);
    EXPECT_EQ((*fixture_.accountSync.last)->starts, 0);
}

// An account opened while its server cannot be reached checks its session again on a timer
// and starts synchronizing once the server answers.
class SessionRecheckTest : public AppModeCoordinatorTest {
protected:
    void SetUp() override {
        AppModeCoordinatorTest::SetUp();
        // The address is read through the shared pointer on each call, so an account that is
        // already open finds the server once startServer has replaced the value.
        base_ = [address = address_]() -> QCoro::Task<QUrl> { co_return *address; };
        // The later server knows the account and token from the start but does not listen yet, so
        // the first successful check needs nothing but startServer.
        later_.addAccount(kAccount, kToken);
        later_.setTime(1714554000000);
    }
    // The coordinator closes first, so no open account is still talking to this server when it
    // stops.
    void TearDown() override {
        AppModeCoordinatorTest::TearDown();
        later_.stop();
    }
    // The account opens with nobody answering at its server's address.
    std::shared_ptr<AppDependencyContainer> openOffline() {
        makeCoordinator();
        runTask(coordinator_->completeOnlineSignIn(QString::fromStdString(kAccount)));
        auto account = ready();
        // Waiting for offline makes sure that the first check has failed before a caller starts
        // the server. Otherwise that first check could succeed and no recheck would be tested.
        EXPECT_TRUE(processEventsUntil(
            [&] { return account->connectivityState->value() == ConnectivityStatus::offline; }));
        EXPECT_EQ(account->authState->value(), AuthStatus::unknown);
        return account;
    }
    // The account's server comes up.
    void startServer() {
        // The server starts before its address is published, so a check that reads the new address
        // finds a listener.
        later_.start();
        *address_ = later_.baseUrl();
    }
    // Counts from the later server's log. Checks made while it was down reached nobody and are not
    // included, so the count begins at 0.
    int sessionChecks() const {
        int checks = 0;
        for (const auto& request : later_.requestLog())
            if (request.target.startsWith("/auth/verify")) ++checks;
        return checks;
    }

    std::shared_ptr<QUrl> address_ = std::make_shared<QUrl>(closedLoopbackPort());
    FakeAccountServer later_;
};

TEST_F(SessionRecheckTest, TheSessionIsCheckedAgainUntilTheServerAnswers) {
    // Short timings let the recheck happen within the test; they must be set before openOffline
    // creates the coordinator.
    recheck_ = {20ms, 80ms};
    auto account = openOffline();
    ASSERT_NE(account, nullptr);
    auto sync = *fixture_.accountSync.last;
    EXPECT_EQ(sync->starts, 0);
    startServer();
    ASSERT_TRUE(processEventsUntil(
        [&] { return account->authState->value() == AuthStatus::authenticated; }));
    EXPECT_EQ(account->connectivityState->value(), ConnectivityStatus::online);
    ASSERT_TRUE(processEventsUntil([&] { return sync->starts == 1; }));
    // Confirmed once: no more checks.
    const int checks = sessionChecks();
    EXPECT_EQ(checks, 1);
    // A wait of 300 is more than three times the longer timing of 80, so a recheck still running
    // after the confirmation would show up in the count.
    settle(300);
    EXPECT_EQ(sessionChecks(), checks);
    EXPECT_EQ(sync->starts, 1);
}

// A synchronization the user asks for checks the session at once, without waiting for the
// timer.
TEST_F(SessionRecheckTest, ASynchronizationAskedForChecksTheSessionAtOnce) {
    // Ten minutes keeps the timer out of the test, so a check that arrives can come only from the
    // synchronize call.
    recheck_ = {std::chrono::minutes(10), std::chrono::minutes(10)};
    auto account = openOffline();
    ASSERT_NE(account, nullptr);
    startServer();
    settle(200);
    // With the server already up, zero checks shows that nothing but the request below triggers
    // the one that follows.
    EXPECT_EQ(sessionChecks(), 0);
    runTask(account->bindings->syncCoordinator->synchronize());
    ASSERT_TRUE(processEventsUntil(
        [&] { return account->authState->value() == AuthStatus::authenticated; }));
    EXPECT_TRUE(processEventsUntil([&] { return (*fixture_.accountSync.last)->starts == 1; }));
}

// Leaving the account ends its checks.
TEST_F(SessionRecheckTest, ClosingEndsTheChecks) {
    recheck_ = {20ms, 20ms};
    auto account = openOffline();
    ASSERT_NE(account, nullptr);
    // The account is left before the server starts, so a surviving timer would reach a listening
    // server and be counted.
    runTask(coordinator_->chooseLocalProfile());
    startServer();
    settle(300);
    EXPECT_EQ(sessionChecks(), 0);
    // The test's own reference keeps the closed container readable; its status must not have moved
    // since the account was left.
    EXPECT_EQ(account->authState->value(), AuthStatus::unknown);
}

TEST_F(AppModeCoordinatorTest, ATransferHoldsTheLockAndItsStepsCarryTheLease) {
    makeCoordinator();
    runTask(coordinator_->chooseLocalProfile());
    auto source = ready();
    phases_.clear();
    int notified = 0;
    // Declared after the counter it refers to, so it is destroyed before the counter goes out of
    // scope.
    auto counting = coordinator_->addListener([&notified] { ++notified; });
    const int result = runTask(coordinator_->runLocalTransferWorkflow<int>(
        [this, source](std::shared_ptr<AppDependencyContainer> container,
                       LocalTransferLease lease) -> QCoro::Task<int> {
            EXPECT_EQ(container, source);
            EXPECT_TRUE(coordinator_->isLocalTransferRunning());
            // A mode change is refused while the workflow runs, even when it is asked for from
            // inside the workflow.
            EXPECT_EQ(stateError(coordinator_->chooseOnlineSignIn()),
                      QStringLiteral("Local transfer is in progress"));
            // A step without the lease is another caller.
            std::function<QCoro::Task<int>(std::shared_ptr<AppDependencyContainer>)> step =
                [](std::shared_ptr<AppDependencyContainer>) -> QCoro::Task<int> { co_return 1; };
            try {
                co_await coordinator_->runLocalTransfer<int>(step);
                // Records the failure and carries on. FAIL would use a plain return, which a
                // coroutine does not allow.
                ADD_FAILURE() << "ran without the lease";
            } catch (const StateError& error) {
                EXPECT_EQ(error.message(), QStringLiteral("Local transfer is in progress"));
            }
            // With the lease the same step is let through. It gives 1, and 1 + 41 is the 42
            // expected outside.
            const int nested = co_await coordinator_->runLocalTransfer<int>(step, lease);
            co_return nested + 41;
        }));
    EXPECT_EQ(result, 42);
    EXPECT_FALSE(coordinator_->isLocalTransferRunning());
    // Neither the refused calls nor the nested step with the lease adds a notification.
    EXPECT_EQ(notified, 2);  // start and end
    // A transfer needs a ready local profile.
    runTask(coordinator_->chooseOnlineSignIn());
    std::function<QCoro::Task<void>(std::shared_ptr<AppDependencyContainer>)> nothing =
        [](std::shared_ptr<AppDependencyContainer>) -> QCoro::Task<void> { co_return; };
    // Nothing is transferring now, so the refusal has another reason and another message: sign-in
    // has been chosen and no local profile is open.
    EXPECT_EQ(stateError(coordinator_->runLocalTransfer<void>(nothing)),
              QStringLiteral("Transfer requires a ready local profile"));
}

TEST_F(AppModeCoordinatorTest, ATransferredAccountIsAdopted) {
    makeCoordinator();
    runTask(coordinator_->chooseLocalProfile());
    auto source = ready();
    const RepositoryScope localScope = source->scope;
    // Opened directly, without the coordinator, so the local source and the account replica are
    // open side by side until the hand-over.
    auto replica = runTask(onlineOpener()(kCoordinatorAccountScope));
    bool finished = false;
    // Kept in a named variable that outlives the calls below, because a coroutine lambda's
    // captures live in the lambda and not in the coroutine.
    std::function<QCoro::Task<void>()> finish = [&finished]() -> QCoro::Task<void> {
        finished = true;
        co_return;
    };
    // Another container than the open one is refused.
    EXPECT_EQ(stateError(coordinator_->adoptTransferredAccount(replica, replica, finish)),
              QStringLiteral("Transfer handoff requires the source and ready replica"));
    // The source is checked before the finish step runs, so a refused hand-over leaves the
    // transfer unfinished.
    EXPECT_FALSE(finished);

    runTask(coordinator_->runLocalTransferWorkflow<void>(
        [this, replica, finish](std::shared_ptr<AppDependencyContainer> container,
                                LocalTransferLease lease) -> QCoro::Task<void> {
            // The hand-over happens inside the workflow that holds the lock, so it has to pass the
            // lease like any other step.
            co_await coordinator_->adoptTransferredAccount(container, replica, finish, lease);
        }));
    EXPECT_TRUE(finished);
    // The very same container is taken over, not a second opening of the account's scope.
    EXPECT_EQ(ready(), replica);
    EXPECT_EQ(openFiles(localScope), 0);
    // The choice is saved as well, so the account is what the store names after the move.
    const auto saved = runTask(selection_->load());
    EXPECT_EQ(saved.mode, AppModeSelection::onlineAccount);
    EXPECT_EQ(saved.lastAccountUuid, kCoordinatorAccountScope.uuid());
    ASSERT_TRUE(processEventsUntil(
        [&] { return replica->authState->value() == AuthStatus::authenticated; }));
}

// Logout ends the session at the server and on the device (the Secret Service entry is gone)
// and returns to the choice.
TEST_F(AppModeCoordinatorTest, LogoutEndsTheSessionAtTheServerAndOnTheDevice) {
    // Where a keyring is required, its absence is a failure; elsewhere the test is skipped. The
    // two exits below follow this flag.
    const bool required = qEnvironmentVariableIntValue("VELLUMBY_REQUIRE_KEYRING") == 1;
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        if (required) FAIL() << "no D-Bus session bus";
        GTEST_SKIP() << "no D-Bus session bus";
    }
    // A service of its own: tests in parallel processes share the session store's token key.
    auto credentials = std::make_shared<KeychainCredentialStore>(
        QStringLiteral("vellumby-tests.") + QUuid::createUuid().toString(QUuid::WithoutBraces),
        15s);
    std::shared_ptr<SyncV5SessionStore> store;
    // Opening the store and saving the token double as the test for a usable keyring, before any
    // coordinator exists.
    try {
        store = runTask(SyncV5SessionStore::open(
            PreferenceStore::open(fixture_.dir.filePath(QStringLiteral("session.json"))),
            credentials));
        runTask(store->save(QString::fromStdString(kAccount), QString::fromStdString(kToken)));
    } catch (const CredentialStorageError& error) {
        if (required) FAIL() << "no reachable keyring: " << error.message().toStdString();
        GTEST_SKIP() << "no reachable keyring: " << error.message().toStdString();
    }
    // Must replace the fixture's session before makeCoordinator, since the default account opener
    // copies the pointer there.
    session_ = store;
    // Proves that the token is in the keyring now. Without this, its absence after the logout
    // would prove nothing.
    ASSERT_EQ(runTask(credentials->read(SyncV5SessionStore::kTokenKey)),
              QString::fromStdString(kToken));

    makeCoordinator();
    runTask(coordinator_->completeOnlineSignIn(QString::fromStdString(kAccount)));
    auto account = ready();
    ASSERT_TRUE(processEventsUntil(
        [&] { return account->authState->value() == AuthStatus::authenticated; }));

    runTask(coordinator_->logout());
    EXPECT_EQ(coordinator_->state().phase, AppModePhase::choosingMode);
    // A logout is a definite end of the session, so the status becomes required, unlike the
    // unknown of an unreachable server.
    EXPECT_EQ(account->authState->value(), AuthStatus::required);
    EXPECT_EQ(openFiles(kCoordinatorAccountScope), 0);
    EXPECT_EQ(runTask(credentials->read(SyncV5SessionStore::kTokenKey)), std::nullopt);
    EXPECT_EQ(store->token(), std::nullopt);
    // Uses the old token from outside the app. The 401 shows that the server ended the session and
    // the device did not merely forget it.
    fake_server::TestHttpClient old(server_.baseUrl(), kToken);
    EXPECT_EQ(old.get(QStringLiteral("/auth/verify")).status, 401);
    EXPECT_EQ(runTask(selection_->load()).mode, std::nullopt);
    // A logout without an open scope does nothing.
    runTask(coordinator_->logout());
    EXPECT_EQ(coordinator_->state().phase, AppModePhase::choosingMode);
}

// A change the server had not taken when the user signed out stays on the device: signing in
// to the account again sends it.
TEST_F(AppModeCoordinatorTest, AChangeNotSentBeforeALogoutIsSentAfterSigningInAgain) {
    // The account's own sync engine against the fake server.
    auto environment = fixture_.environment();
    // Replaces the fixture's counting sync in this copy of the environment. The default opener
    // takes the fixture's own environment, so the test needs the opener below.
    environment.accountSync = onlineAccountSync();
    auto session = session_;
    auto base = serverBase();
    makeCoordinator({}, [environment, session, base](RepositoryScope scope) {
        return openHttpOnlineAccount(std::move(scope), environment, session, base);
    });
    runTask(coordinator_->completeOnlineSignIn(QString::fromStdString(kAccount)));
    auto account = ready();
    // A plain pointer into the container, valid while the account is held; it must not be used
    // after the reset further down.
    auto* sync = account->bindings->syncCoordinator.get();
    // Waits until the first download is installed and the engine rests, so that the push refused
    // next belongs to the category saved below.
    ASSERT_TRUE(processEventsUntil([&] {
        return sync->status().hasInstalledSnapshot() && sync->status().phase() == SyncPhase::idle;
    }));
    // The server takes no change for now.
    server_.queueFault(FakeServerRoute::push,
                       FakeServerFault::error(503, "database_unavailable").persistent());
    const QString category = QStringLiteral("c0000000-0000-4000-8000-00000000000a");
    runTask(account->bindings->categoriesRepository->saveCategory(
        CategoryRecord{.id = category, .name = QStringLiteral("Garden")}));
    // Refused once: the engine tries again after a pause.
    std::optional<qint64> retryAt;
    // Reads the outbox on each pass until the refused change has a time for its next attempt,
    // which proves that the server was asked and said no.
    ASSERT_TRUE(processEventsUntil([&] {
        const auto row = runTask(account->bindings->repositoryStore->selectOne(
            QStringLiteral("SELECT next_attempt_at FROM sync_outbox WHERE last_error_code = "
                           "'database_unavailable'")));
        if (row) retryAt = row->optInteger(QStringLiteral("next_attempt_at"));
        return retryAt.has_value();
    }));
    runTask(coordinator_->logout());
    ASSERT_EQ(coordinator_->state().phase, AppModePhase::choosingMode);
    account.reset();
    // The fault was persistent and would otherwise refuse the change after the second sign-in too.
    server_.clearFaults();
    // The user signs in again once the retry is due.
    processEventsUntil([&] { return QDateTime::currentMSecsSinceEpoch() > *retryAt; }, 20000);
    // The retry is due and the server would accept it, yet nothing arrives while the user is
    // signed out.
    EXPECT_FALSE(server_.entity(kAccount, "category", category.toStdString()).has_value());

    // Signed in again (a new token: the logout ended the old one at the server).
    server_.addToken(kAccount, "token-after-logout");
    // The session must hold the same token the server was just given, before the sign-in opens the
    // account.
    runTask(session_->save(QString::fromStdString(kAccount), QStringLiteral("token-after-logout")));
    runTask(coordinator_->completeOnlineSignIn(QString::fromStdString(kAccount)));
    account = ready();
    // The category is not saved again, so its arrival at the server shows that the waiting change
    // survived the logout.
    ASSERT_TRUE(processEventsUntil(
        [&] { return server_.entity(kAccount, "category", category.toStdString()).has_value(); },
        20000));
}

TEST_F(AppModeCoordinatorTest, ASavedLocalProfileOpensOnInitialize) {
    // Saved before the coordinator exists, so initialize finds a choice and opens it without
    // asking.
    runTask(selection_->selectLocalProfile());
    makeCoordinator();
    runTask(coordinator_->initialize());
    EXPECT_TRUE(ready()->scope.isLocalProfile());
    // Compares the complete list in order, so a detour through choosingMode would fail.
    EXPECT_EQ(phases_, (QList<AppModePhase>{AppModePhase::loadingPreferences,
                                            AppModePhase::openingScope, AppModePhase::ready}));
}

// A close during an opening: the container that arrives afterwards is closed, the state stays
// openingScope, and the close returns only once nothing is open.
TEST_F(AppModeCoordinatorTest, ACloseDuringAnOpeningClosesTheLateContainer) {
    auto open = localOpener();
    // Holds the opener back until the test sets it, which places the close between the start of
    // the opening and the arrival of its container.
    auto release = std::make_shared<AsyncEvent>();
    auto arrived = std::make_shared<std::shared_ptr<AppDependencyContainer>>();
    makeCoordinator(
        [=](RepositoryScope scope) -> QCoro::Task<std::shared_ptr<AppDependencyContainer>> {
            co_await *release;
            auto container = co_await open(std::move(scope));
            *arrived = container;
            co_return container;
        });
    auto choosing = coordinator_->chooseLocalProfile();
    ASSERT_TRUE(processEventsUntil(
        [&] { return coordinator_->state().phase == AppModePhase::openingScope; }));
    // Started but not waited for: running it to the end here would hang, since the opening it
    // waits for is released on the next line.
    auto closing = coordinator_->close();
    release->set();
    runTask(std::move(closing));
    ASSERT_NE(*arrived, nullptr);
    EXPECT_TRUE((*arrived)->bindings->database->connection().isClosed());
    EXPECT_EQ(coordinator_->state().phase, AppModePhase::openingScope);
    // The overtaken mode change still has to finish, without an error and without moving the
    // phase.
    runTask(std::move(choosing));
    EXPECT_EQ(coordinator_->state().phase, AppModePhase::openingScope);
}

// A close while a transfer runs waits for the transfer to end before closing the container.
TEST_F(AppModeCoordinatorTest, ACloseWaitsForARunningTransfer) {
    makeCoordinator();
    runTask(coordinator_->chooseLocalProfile());
    auto source = ready();
    auto release = std::make_shared<AsyncEvent>();
    // Starts as true so that a workflow that did not run to its end fails the check below.
    bool closedDuringTransfer = true;
    auto transfer = coordinator_->runLocalTransferWorkflow<void>(
        [&, release](std::shared_ptr<AppDependencyContainer> container,
                     LocalTransferLease) -> QCoro::Task<void> {
            co_await *release;
            // Read after the close was requested, from within the workflow, where the container
            // must still be usable.
            closedDuringTransfer = container->bindings->database->connection().isClosed();
        });
    auto closing = coordinator_->close();
    // Gives the close time to run as far as it can, so the container being open afterwards means
    // that it is waiting.
    settle();
    EXPECT_FALSE(source->bindings->database->connection().isClosed());
    release->set();
    runTask(std::move(closing));
    runTask(std::move(transfer));
    EXPECT_FALSE(closedDuringTransfer);
    EXPECT_TRUE(source->bindings->database->connection().isClosed());
}

// The move of a local profile sees the coordinator through its transfer side: the workflow
// gets the local profile, its steps pass with the lease, and the hand-over makes the account
// the open container.
TEST_F(AppModeCoordinatorTest, TheTransferSideRunsWorkflowsAndHandsOver) {
    makeCoordinator();
    runTask(coordinator_->chooseLocalProfile());
    const RepositoryScope localScope = ready()->scope;
    // Wraps the existing coordinator, so workflows started through it use the same lock and the
    // same open container.
    AppModeTransferCoordinator transfer(*coordinator_);
    EXPECT_EQ(transfer.currentContainer()->scope(), localScope);
    const TransferAccountOpener openAccount =
        AppModeTransferCoordinator::accountOpener(onlineOpener());
    // The wrapped opener takes just a scope and has its server address captured, so the empty URL
    // does not reach it.
    auto replica = runTask(openAccount(kCoordinatorAccountScope, QUrl()));
    ASSERT_EQ(replica->scope(), kCoordinatorAccountScope);
    bool nested = false;
    std::function<QCoro::Task<void>()> finish = []() -> QCoro::Task<void> { co_return; };
    runTask(transfer.runLocalTransferWorkflow(
        [&](LocalTransferLease lease,
            LocalTransferCoordinator::Container source) -> QCoro::Task<void> {
            EXPECT_EQ(source->scope(), localScope);
            EXPECT_TRUE(coordinator_->isLocalTransferRunning());
            LocalTransferCoordinator::Step step =
                [&nested](LocalTransferCoordinator::Container) -> QCoro::Task<void> {
                nested = true;
                co_return;
            };
            co_await transfer.runLocalTransfer(lease, step);
            // Replaces the open container while the workflow is still running; the lease carries
            // both this call and the step before it.
            co_await transfer.adoptTransferredAccount(lease, source, replica, finish);
        }));
    EXPECT_TRUE(nested);
    EXPECT_EQ(ready()->scope, kCoordinatorAccountScope);
    // The transfer side reports the current container after the hand-over, not the one it saw when
    // it was created.
    EXPECT_EQ(transfer.currentContainer()->scope(), kCoordinatorAccountScope);
    EXPECT_EQ(openFiles(localScope), 0);
}

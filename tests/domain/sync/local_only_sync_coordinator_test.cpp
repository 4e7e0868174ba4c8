/*
 * Checks the coordinator used when there is no server to synchronize with. Its status stays idle
 * with a snapshot counted as installed, it publishes nothing, and synchronizing or resetting fails
 * through the returned task, not at the call. Closing it ends the status stream but leaves the
 * status readable.
 */
#include "domain/sync/local_only_sync_coordinator.h"

#include <gtest/gtest.h>

#include "support/run_task.h"

using namespace vellumby;
using vellumby::test::runTask;
using vellumby::test::settle;

namespace {
void expectIdleWithSnapshot(const SyncCoordinator& coordinator) {
    const SyncStatus status = coordinator.status();
    EXPECT_EQ(status.phase(), SyncPhase::idle);
    EXPECT_EQ(status.errorCode(), std::nullopt);
    EXPECT_TRUE(status.hasInstalledSnapshot());
}
}  // namespace

TEST(LocalOnlySyncCoordinator, SynchronizeAndResetGiveAnAlreadyFailedOperation) {
    LocalOnlySyncCoordinator coordinator;
    EXPECT_EQ(coordinator.mode(), SyncCoordinatorMode::localOnly);
    // The optionals keep the tasks after the calls, so that making the call and running its task
    // are checked separately.
    std::optional<QCoro::Task<void>> sync;
    std::optional<QCoro::Task<void>> reset;
    EXPECT_NO_THROW(sync.emplace(coordinator.synchronize()));
    EXPECT_NO_THROW(reset.emplace(coordinator.resetLocalData()));
    for (auto* task : {&sync, &reset}) {
        try {
            // One dereference reaches the optional and the other its task, which is moved because
            // running it consumes it.
            runTask(std::move(**task));
            ADD_FAILURE() << "succeeded";
        } catch (const SyncUnavailableForScope& error) {
            EXPECT_STREQ(error.what(), "Server synchronization is unavailable in local mode");
            EXPECT_EQ(error.toString(),
                      QStringLiteral("Server synchronization is unavailable in local mode"));
        }
    }
    expectIdleWithSnapshot(coordinator);
}

TEST(LocalOnlySyncCoordinator, NothingEverPublishesAndTheStatusStaysIdle) {
    LocalOnlySyncCoordinator coordinator;
    int published = 0;
    // The subscription is kept in a variable so that it is still listening during the calls below.
    auto subscription = coordinator.statuses().listen([&](const SyncStatus&) { ++published; });
    coordinator.notifyLocalChange();
    coordinator.reportRuntimeFailure(QStringLiteral("minimum_client_version"));
    coordinator.setAppActive(false);
    coordinator.setAppActive(true);
    runTask(coordinator.start());
    runTask(coordinator.stop());
    EXPECT_THROW(runTask(coordinator.synchronize()), SyncUnavailableForScope);
    // Events might be delivered later through the event loop, so a count taken at once could be
    // zero too early.
    settle();
    EXPECT_EQ(published, 0);
    expectIdleWithSnapshot(coordinator);
}

TEST(LocalOnlySyncCoordinator, CloseClosesTheStatusStream) {
    LocalOnlySyncCoordinator coordinator;
    auto before = coordinator.statuses().listen([](const SyncStatus&) {});
    EXPECT_TRUE(before.active());
    runTask(coordinator.close());
    // Listening after close is allowed and gives a subscription that is inactive from the start.
    auto after = coordinator.statuses().listen([](const SyncStatus&) {});
    EXPECT_FALSE(after.active());
    expectIdleWithSnapshot(coordinator);
}

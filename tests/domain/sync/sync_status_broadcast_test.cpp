/*
 * Checks how a status broadcast reaches its listeners: in publish order, from the moment a
 * listener joins, and through the event loop instead of inside publish. The tests publish first
 * and then run the loop with processEventsUntil or settle, because nothing has been delivered
 * before that. Callbacks write to locals captured by reference, so those locals are declared
 * before the subscriptions and outlive them.
 */
#include "domain/sync/sync_status_broadcast.h"

#include <gtest/gtest.h>

#include "support/run_task.h"

using namespace vellumby;
using vellumby::test::processEventsUntil;
using vellumby::test::settle;

namespace {
std::vector<SyncPhase> phasesOf(const std::vector<SyncStatus>& statuses) {
    std::vector<SyncPhase> phases;
    for (const auto& status : statuses) phases.push_back(status.phase());
    return phases;
}
}  // namespace

TEST(SyncStatusBroadcast, ListenersGetLaterStatusesInOrderAndLateOnesOnlyWhatFollows) {
    SyncStatusBroadcast broadcast;
    std::vector<SyncStatus> early, late;
    auto first = broadcast.stream().listen([&](const SyncStatus& s) { early.push_back(s); });
    broadcast.publish(SyncStatus(SyncPhase::synchronizing));
    broadcast.publish(SyncStatus(SyncPhase::idle, std::nullopt, true));
    // Waiting for both deliveries before the second listener joins leaves nothing queued that
    // could reach `late`. Its first element must then be the offline status, which the last check
    // reads by index.
    ASSERT_TRUE(processEventsUntil([&] { return early.size() == 2; }));
    auto second = broadcast.stream().listen([&](const SyncStatus& s) { late.push_back(s); });
    broadcast.publish(SyncStatus(SyncPhase::offline, QStringLiteral("timeout")));
    ASSERT_TRUE(processEventsUntil([&] { return early.size() == 3 && late.size() == 1; }));
    EXPECT_EQ(phasesOf(early),
              (std::vector{SyncPhase::synchronizing, SyncPhase::idle, SyncPhase::offline}));
    EXPECT_EQ(late[0].errorCode(), QStringLiteral("timeout"));
}

TEST(SyncStatusBroadcast, DeliveryIsNeverInsidePublishAndStopsForCancelledListeners) {
    SyncStatusBroadcast broadcast;
    int received = 0;
    auto subscription = broadcast.stream().listen([&](const SyncStatus&) { ++received; });
    broadcast.publish(SyncStatus(SyncPhase::idle));
    EXPECT_EQ(received, 0);
    subscription.cancel();  // before the queued delivery runs
    settle();
    EXPECT_EQ(received, 0);
    EXPECT_EQ(broadcast.listenerCount(), 0);
}

TEST(SyncStatusBroadcast, CloseEndsPublishingAndRefusesNewListeners) {
    SyncStatusBroadcast broadcast;
    std::vector<SyncStatus> got;
    auto subscription = broadcast.stream().listen([&](const SyncStatus& s) { got.push_back(s); });
    broadcast.publish(SyncStatus(SyncPhase::synchronizing));
    // The synchronizing status is still queued when close runs. It arrives all the same, while the
    // failed status published after close is dropped, so exactly one phase is expected.
    broadcast.close();
    broadcast.publish(SyncStatus(SyncPhase::failed));
    auto afterClose = broadcast.stream().listen([&](const SyncStatus& s) { got.push_back(s); });
    settle();
    EXPECT_TRUE(broadcast.isClosed());
    EXPECT_FALSE(afterClose.active());
    EXPECT_EQ(phasesOf(got), std::vector{SyncPhase::synchronizing});
}

#pragma once

#include <functional>
#include <vector>

#include "domain/sync/sync_coordinator.h"
#include "domain/sync/sync_status_broadcast.h"

namespace vellumby::test {

// An account's sync coordinator whose synchronization runs `onSynchronize` (standing in for
// the sync engine's push and pull) and counts the calls.
class TestSyncCoordinator : public SyncCoordinator {
public:
    SyncCoordinatorMode mode() const override { return SyncCoordinatorMode::online; }
    SyncStatus status() const override { return current; }
    Stream<SyncStatus> statuses() const override { return broadcast.stream(); }
    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
    void setAppActive(bool active) override { appActive.push_back(active); }
    QCoro::Task<void> synchronize() override {
        ++synchronizations;
        if (onSynchronize) onSynchronize();
        if (onSynchronizeAsync) co_await onSynchronizeAsync();
    }
    void notifyLocalChange() override { ++localChanges; }
    QCoro::Task<void> resetLocalData() override {
        ++resets;
        if (onReset) onReset();
        co_return;
    }
    void reportRuntimeFailure(QString) override {}
    QCoro::Task<void> close() override {
        broadcast.close();
        co_return;
    }

    // Makes `status` the current status and publishes it.
    void publish(SyncStatus status) {
        current = status;
        broadcast.publish(status);
    }

    std::function<void()> onSynchronize;
    // The same, awaited (a transfer pass, a push).
    std::function<QCoro::Task<void>()> onSynchronizeAsync;
    int synchronizations = 0;
    // Runs inside resetLocalData (a replica dropped: publish its status, or throw).
    std::function<void()> onReset;
    int resets = 0;
    int localChanges = 0;
    // Every setAppActive call, in order.
    std::vector<bool> appActive;
    SyncStatus current{SyncPhase::idle, std::nullopt, true};
    SyncStatusBroadcast broadcast;
};

}  // namespace vellumby::test

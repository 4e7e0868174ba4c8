#pragma once

#include <functional>

#include "domain/sync/sync_coordinator.h"
#include "domain/sync/sync_status_broadcast.h"

namespace vellumby::test {

// An account's sync coordinator whose synchronization runs `onSynchronize` (standing in for
// the sync engine's push and pull) and counts the calls.
class TestSyncCoordinator : public SyncCoordinator {
public:
    SyncCoordinatorMode mode() const override { return SyncCoordinatorMode::online; }
    SyncStatus status() const override { return SyncStatus(SyncPhase::idle, std::nullopt, true); }
    Stream<SyncStatus> statuses() const override { return broadcast.stream(); }
    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
    void setAppActive(bool) override {}
    QCoro::Task<void> synchronize() override {
        ++synchronizations;
        if (onSynchronize) onSynchronize();
        if (onSynchronizeAsync) co_await onSynchronizeAsync();
    }
    void notifyLocalChange() override { ++localChanges; }
    QCoro::Task<void> resetLocalData() override { co_return; }
    void reportRuntimeFailure(QString) override {}
    QCoro::Task<void> close() override {
        broadcast.close();
        co_return;
    }

    std::function<void()> onSynchronize;
    // The same, awaited (a transfer pass, a push).
    std::function<QCoro::Task<void>()> onSynchronizeAsync;
    int synchronizations = 0;
    int localChanges = 0;
    SyncStatusBroadcast broadcast;
};

}  // namespace vellumby::test

#pragma once

#include "domain/sync/sync_coordinator.h"
#include "domain/sync/sync_status_broadcast.h"

namespace vellumby {

// The coordinator of a local profile: always idle with a complete snapshot, never publishes,
// and refuses synchronizations and resets.
class LocalOnlySyncCoordinator : public SyncCoordinator {
public:
    SyncCoordinatorMode mode() const override { return SyncCoordinatorMode::localOnly; }
    SyncStatus status() const override;
    Stream<SyncStatus> statuses() const override { return broadcast_.stream(); }
    QCoro::Task<void> start() override;
    QCoro::Task<void> stop() override;
    void setAppActive(bool) override {}
    QCoro::Task<void> synchronize() override;
    void notifyLocalChange() override {}
    QCoro::Task<void> resetLocalData() override;
    void reportRuntimeFailure(QString) override {}
    QCoro::Task<void> close() override;

private:
    SyncStatusBroadcast broadcast_;
};

}  // namespace vellumby

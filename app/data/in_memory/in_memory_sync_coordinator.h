#pragma once

#include "domain/sync/sync_coordinator.h"
#include "domain/sync/sync_status_broadcast.h"

namespace vellumby {

// The sync coordinator of an account database whose bindings are made without a server
// connection: online mode, always a complete snapshot, and every request answered at once
// with a published status. It has no write gate and never pauses repository writes.
class InMemorySyncCoordinator : public SyncCoordinator {
public:
    SyncCoordinatorMode mode() const override { return SyncCoordinatorMode::online; }
    SyncStatus status() const override { return status_; }
    Stream<SyncStatus> statuses() const override { return broadcast_.stream(); }
    QCoro::Task<void> start() override;
    QCoro::Task<void> stop() override;
    void setAppActive(bool) override {}
    // Publishes synchronizing, then idle.
    QCoro::Task<void> synchronize() override;
    // Publishes idle.
    void notifyLocalChange() override;
    // Publishes idle; nothing is deleted.
    QCoro::Task<void> resetLocalData() override;
    // Publishes the phase of `code` with `code` as its error code.
    void reportRuntimeFailure(QString code) override;
    // Ends the status stream; later statuses still become the current one.
    QCoro::Task<void> close() override;

private:
    void publish(SyncPhase phase, std::optional<QString> errorCode = std::nullopt);

    SyncStatus status_{SyncPhase::idle, std::nullopt, true};
    SyncStatusBroadcast broadcast_;
};

}  // namespace vellumby

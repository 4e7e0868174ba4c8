/*
 * Turns sync requests into status changes without any sync work. Reports go through publish, which
 * stores the status before broadcasting it, so status() is already current when a listener hears
 * of it.
 */
#include "data/in_memory/in_memory_sync_coordinator.h"

namespace vellumby {

void InMemorySyncCoordinator::publish(SyncPhase phase, std::optional<QString> errorCode) {
    status_ = SyncStatus(phase, std::move(errorCode), true);
    broadcast_.publish(status_);
}

QCoro::Task<void> InMemorySyncCoordinator::start() { co_return; }

QCoro::Task<void> InMemorySyncCoordinator::stop() { co_return; }

QCoro::Task<void> InMemorySyncCoordinator::synchronize() {
    publish(SyncPhase::synchronizing);
    publish(SyncPhase::idle);
    co_return;
}

void InMemorySyncCoordinator::notifyLocalChange() { publish(SyncPhase::idle); }

QCoro::Task<void> InMemorySyncCoordinator::resetLocalData() {
    publish(SyncPhase::idle);
    co_return;
}

void InMemorySyncCoordinator::reportRuntimeFailure(QString code) {
    // `code` must not be moved here: argument evaluation order is unspecified, so a move could
    // empty it before its phase is looked up.
    publish(syncPhaseForErrorCode(code), code);
}

QCoro::Task<void> InMemorySyncCoordinator::close() {
    broadcast_.close();
    co_return;
}

}  // namespace vellumby

#include "domain/sync/local_only_sync_coordinator.h"

namespace vellumby {

SyncStatus LocalOnlySyncCoordinator::status() const {
    return SyncStatus(SyncPhase::idle, std::nullopt, true);
}

QCoro::Task<void> LocalOnlySyncCoordinator::start() { co_return; }

QCoro::Task<void> LocalOnlySyncCoordinator::stop() { co_return; }

// Both give an operation that has already failed; neither throws at the call.
QCoro::Task<void> LocalOnlySyncCoordinator::synchronize() {
    throw SyncUnavailableForScope();
    co_return;
}

QCoro::Task<void> LocalOnlySyncCoordinator::resetLocalData() {
    throw SyncUnavailableForScope();
    co_return;
}

QCoro::Task<void> LocalOnlySyncCoordinator::close() {
    broadcast_.close();
    co_return;
}

}  // namespace vellumby

/*
 * Both operations fail with the same local-profile error, one through its stream, the other
 * through its task.
 */
#include "domain/sync/unavailable_sync_conflicts_repository.h"

#include "domain/sync/sync_conflict_errors.h"

namespace vellumby {

Stream<QList<SyncConflictRecord>> UnavailableSyncConflictsRepository::watchUnresolved() {
    return Stream<QList<SyncConflictRecord>>::failing(std::make_exception_ptr(
        ConflictResolutionUnavailable(ConflictResolutionUnavailable::kLocalProfile)));
}

QCoro::Task<void> UnavailableSyncConflictsRepository::resolve(QString, SyncConflictResolution,
                                                              QSet<QString>, QSet<QString>) {
    throw ConflictResolutionUnavailable(ConflictResolutionUnavailable::kLocalProfile);
    // Never reached, but it makes this a coroutine: the throw surfaces where the task is awaited,
    // not at the call.
    co_return;
}

}  // namespace vellumby

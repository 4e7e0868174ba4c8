/*
 * Forwards conflict listing and decisions to the shared store, which does all the database work
 * and supplies the scope, and adds only the notifier call after a queued decision.
 */
#include "data/sync/drift_sync_conflicts_repository.h"

namespace vellumby {

DriftSyncConflictsRepository::DriftSyncConflictsRepository(std::shared_ptr<DriftSyncV5Store> store,
                                                           std::function<void()> notifyLocalChange)
    : store_(std::move(store)), notifyLocalChange_(std::move(notifyLocalChange)) {}

RepositoryScope DriftSyncConflictsRepository::scope() const { return store_->database().scope(); }

Stream<QList<SyncConflictRecord>> DriftSyncConflictsRepository::watchUnresolved() {
    return store_->watchConflicts();
}

QCoro::Task<void> DriftSyncConflictsRepository::resolve(QString conflictId,
                                                        SyncConflictResolution resolution,
                                                        QSet<QString> selectedLocalNoteIds,
                                                        QSet<QString> selectedServerNoteIds) {
    // The store returns the new mutation's id, which is dropped here; an exception from it leaves
    // the coroutine at this point.
    co_await store_->queueConflictResolution(std::move(conflictId), resolution,
                                             std::move(selectedLocalNoteIds),
                                             std::move(selectedServerNoteIds));
    // Calling an empty std::function throws, hence the test. The member is read after the
    // suspension, so the repository must outlive the task.
    if (notifyLocalChange_) notifyLocalChange_();
}

}  // namespace vellumby

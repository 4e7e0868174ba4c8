#pragma once

#include <functional>
#include <memory>

#include "data/sync/drift_sync_v5_store.h"
#include "domain/sync/sync_conflicts_repository.h"

namespace vellumby {

// The conflicts of an online account: listed live from its replica, each decision queued as
// one outbox mutation, after which the sync coordinator is told that there is something to push.
class DriftSyncConflictsRepository final : public SyncConflictsRepository {
public:
    // `notifyLocalChange` is the sync coordinator's local-change notification.
    DriftSyncConflictsRepository(std::shared_ptr<DriftSyncV5Store> store,
                                 std::function<void()> notifyLocalChange);

    RepositoryScope scope() const override;
    Stream<QList<SyncConflictRecord>> watchUnresolved() override;
    // Notifies once the resolution is stored; a failure notifies nothing.
    QCoro::Task<void> resolve(QString conflictId, SyncConflictResolution resolution,
                              QSet<QString> selectedLocalNoteIds,
                              QSet<QString> selectedServerNoteIds) override;

private:
    std::shared_ptr<DriftSyncV5Store> store_;
    std::function<void()> notifyLocalChange_;
};

}  // namespace vellumby

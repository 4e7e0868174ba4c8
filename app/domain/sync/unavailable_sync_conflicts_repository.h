#pragma once

#include "domain/sync/sync_conflicts_repository.h"

namespace vellumby {

// The conflicts of a local profile, which has none to show: every operation fails with
// ConflictResolutionUnavailable "local_profile" and touches nothing.
class UnavailableSyncConflictsRepository final : public SyncConflictsRepository {
public:
    explicit UnavailableSyncConflictsRepository(RepositoryScope scope) : scope_(std::move(scope)) {}

    RepositoryScope scope() const override { return scope_; }

    // A stream that fails at once (on the event loop) for every listener and never yields a list.
    Stream<QList<SyncConflictRecord>> watchUnresolved() override;

    QCoro::Task<void> resolve(QString conflictId, SyncConflictResolution resolution,
                              QSet<QString> selectedLocalNoteIds,
                              QSet<QString> selectedServerNoteIds) override;

private:
    RepositoryScope scope_;
};

}  // namespace vellumby

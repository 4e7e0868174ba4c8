#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include "domain/repositories/repository_scope.h"
#include "domain/sync/sync_conflict_records.h"
#include "utils/stream.h"

namespace vellumby {

// Lists an online account's unresolved sync conflicts and queues the user's decisions.
class SyncConflictsRepository : public ScopedRepository {
public:
    // A fresh list after every committed change to the recorded conflicts, the outbox, the
    // documents or the notes; ordered by recording time, then conflict id.
    virtual Stream<QList<SyncConflictRecord>> watchUnresolved() = 0;

    // Queues the decision for one conflict and completes once it is stored. The note id sets
    // matter only for mergePlaintextNotes: the notes of this device's day and of the
    // server's day that the merged day keeps. Fails with ConflictResolutionInProgress or
    // ConflictResolutionUnavailable.
    virtual QCoro::Task<void> resolve(QString conflictId, SyncConflictResolution resolution,
                                      QSet<QString> selectedLocalNoteIds,
                                      QSet<QString> selectedServerNoteIds) = 0;
};

}  // namespace vellumby

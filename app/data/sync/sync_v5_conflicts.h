#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <functional>

#include "data/sync/sync_v5_store_unit.h"
#include "domain/sync/sync_conflict_records.h"

namespace vellumby {

// The recorded conflicts of an account replica as the user sees them, and the resolution
// mutation that carries out the user's decision. The steps run inside a unit of the sync store.
namespace SyncV5Conflicts {

// The tables whose changes the list of conflicts follows.
QStringList watchedTables();

// Every recorded conflict in recording order (then by id), each with whether a resolution of
// it waits in the outbox. A stored row that does not decode fails the whole list with a
// StateError ("Invalid staged entity", "Invalid conflict operation", "Invalid conflict
// payload", "Invalid conflict kind <text>").
QList<SyncConflictRecord> listUnresolved(SyncV5StoreUnit& unit);

struct ResolutionRequest {
    QString conflictId;
    SyncConflictResolution resolution = SyncConflictResolution::keepServer;
    QSet<QString> selectedLocalNoteIds;
    QSet<QString> selectedServerNoteIds;
};

// Writes the one outbox mutation `mutationId` that resolves the conflict: its changes carry
// out the decision, its conflict_resolution names the conflict, it has no rollback entries.
// `newUuid` gives the ids of the local notes that a merge copies into the server's day; the
// scope's UUID stands in for the device id while the mutation is checked against the
// contract. Fails with ConflictResolutionUnavailable, ConflictResolutionInProgress or the
// contract's exception, writing nothing.
void queueResolution(SyncV5StoreUnit& unit, const QString& mutationId,
                     const ResolutionRequest& request, const std::function<QString()>& newUuid,
                     const QString& scopeUuid);

}  // namespace SyncV5Conflicts

}  // namespace vellumby

#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <map>

#include "data/sync/sync_outbox_mutation.h"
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
// The notes of this device that a decision keeps keep their ids. The scope's UUID stands in
// for the device id while the mutation is checked against the contract. Fails with
// ConflictResolutionUnavailable, ConflictResolutionInProgress or the contract's exception,
// writing nothing.
void queueResolution(SyncV5StoreUnit& unit, const QString& mutationId,
                     const ResolutionRequest& request, const QString& scopeUuid);

// Once the server has taken a decision on a journal day (`resolution`, acknowledged, still in
// the outbox), the notes of this device's refused day that it dropped are settled: their
// changes queued before the decision leave the outbox (the note is dropped with its edits),
// and the note leaves this device, the only one that held it, unless a change of it queued
// since still waits. A deferred delete keeps its changes: they go as one whole. A note that
// the decision keeps went with what this device held of it; a change of it queued before
// the decision goes after it, based on it, and so restates it. Nothing for another kind.
void settleRejectedNotes(SyncV5StoreUnit& unit, const SyncOutboxMutation& resolution);

// Once the server has taken notes that this device created in the server's day of a journal
// day still to be decided (a later write of the refused day, which went on in the server's
// day, or a note written after the conflict appeared), the conflict remembers them: they are
// no part of either side it offers, so no decision on it deletes them as the server's.
void recordNotesWrittenHere(SyncV5StoreUnit& unit, const SyncOutboxMutation& acknowledged);

// The versions on which the changes of a decision (`resolution`) were based, by entity key,
// for every entity but the conflict's own. A decision on a journal day keeps or drops the
// server's notes as the server holds them; a change of such a note queued here on an older
// version was never weighed against the server's, so it is not based on the decision once
// the server takes it: it meets the server's version as a conflict of its own. Later changes
// of the conflict's own entity are based on the decision (they keep their rows over it).
std::map<QString, qint64> decidedBases(SyncV5StoreUnit& unit, const SyncOutboxMutation& resolution);

}  // namespace SyncV5Conflicts

}  // namespace vellumby

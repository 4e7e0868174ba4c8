#pragma once

#include <QSet>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "data/sync/sync_v5_replica_applier.h"
#include "data/sync/sync_v5_store_unit.h"
#include "domain/repositories/repository_scope.h"

namespace vellumby {

// One pulled ledger entry applied to the replica, inside the caller's unit.
namespace SyncV5PullApplication {

// Applies the entries of one pull page, after `previousSequence`, on the database worker in one
// transaction: each entry in a savepoint with its cursor move (`applyEntry`), so that a failure
// inside an entry leaves the entries before it applied (they commit, then the failure is
// raised). The page's end decides whether parents deleted here come back for the children they
// hold (SyncV5OrphanChildren::reviveParentsOfLiveChildren), also for a page without entries.
void applyEntries(SqliteConnection& connection, const RepositoryScope& scope,
                  const nlohmann::ordered_json& entries, qint64 previousSequence, qint64 nowMs);

// Applies the entry's changes and moves the cursor to the entry's sequence; the cursor must
// still stand at `previousSequence` ("Pull page does not continue the installed cursor").
//
// A pulled upsert of an entity that still has local changes in the outbox does not replace
// the row: those changes were made on top of the row as it is, and pushing them settles the
// row (the server answers a conflict when another device changed it meanwhile; an answer that
// was lost after the server committed our own change is acknowledged on the retry). A pulled
// delete waits in the same way for a queued upsert (the conflict then lets the user keep the
// row or let it go); it meets a queued delete as it comes, and an unsent upsert of the sync
// engine's own of a row that is not a parent (which then leaves its mutation). The pulled version
// replaces the entity's row in the rollback snapshot of the earliest such mutation instead, so that
// undoing a refused mutation restores the server's row. A conflict's decision and a delete that
// waits for the server's answer have changed no row yet (their acknowledgement writes it): they
// hold nothing back.
//
// Rows that meet another live row on a unique index are resolved by SyncV5CollisionRules.
// `laterEntries` are the entries that follow it in the same pull page.
void applyEntry(SyncV5StoreUnit& unit, const RepositoryScope& scope,
                const nlohmann::ordered_json& entry, qint64 previousSequence,
                std::span<const nlohmann::ordered_json> laterEntries = {});

// The keys of the changes among `changes` that local outbox changes (of rows other than
// `excludedMutations`) hold back, as described above; the server's row goes into the rollback
// snapshot of the earliest such mutation.
QSet<QString> holdBack(SyncV5StoreUnit& unit, SyncV5ReplicaApplier& applier,
                       const std::vector<nlohmann::ordered_json>& changes,
                       const QStringList& excludedMutations);

// What a parent's delete does with the live children that this device holds of it
// (SyncV5OrphanChildren): a pulled delete keeps the parent for them; the acknowledged decision
// of the user on a conflict deletes them with it; the server's row taken in place of a refused
// change of the engine's own leaves them as they are, for the end of the next pull page to
// decide (the server knows of later changes that this device has not pulled yet, such as the
// children's own deletes).
enum class ParentDeletes { keepParentOfLiveChildren, deleteLiveChildren, settleAfterPull };

// Writes server changes (of one ledger entry, or of an acknowledged resolution) in order, but
// those whose keys are `held`: positions prepared first, unique keys resolved by
// SyncV5CollisionRules, and children under parents deleted here or by the change handled by
// SyncV5OrphanChildren; `laterEntries` are the ledger entries still to come in the same pull
// page.
void writeChanges(SyncV5StoreUnit& unit, const RepositoryScope& scope,
                  SyncV5ReplicaApplier& applier, const std::vector<nlohmann::ordered_json>& changes,
                  const QSet<QString>& held,
                  ParentDeletes parentDeletes = ParentDeletes::keepParentOfLiveChildren,
                  std::span<const nlohmann::ordered_json> laterEntries = {});

}  // namespace SyncV5PullApplication

}  // namespace vellumby

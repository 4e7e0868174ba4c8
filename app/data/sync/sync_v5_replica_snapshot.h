#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

#include "data/sync/sync_v5_store_unit.h"
#include "domain/repositories/repository_scope.h"

namespace vellumby {

// A download of the account's snapshot that has staged pages.
struct BootstrapProgress {
    // The server's cursor of the next page; none after the last page.
    std::optional<QString> pageCursor;
    qint64 personalDataGeneration = 0;
};

// Bootstrap staging and install, and the resets that drop the replica, inside the caller's
// unit.
namespace SyncV5ReplicaSnapshot {

// Stages one checked bootstrap page; the last page also installs the snapshot (gives true).
// Fails with PendingOutboxConfirmationRequired when the last page finds outbox rows.
bool stagePage(SyncV5StoreUnit& unit, const RepositoryScope& scope,
               const nlohmann::ordered_json& page, qint64 personalDataGeneration);
std::optional<BootstrapProgress> progress(SyncV5StoreUnit& unit);
void discard(SyncV5StoreUnit& unit);

// Empties the live content tables; with `preserveSharedAndSettings` the account settings row
// and the shared-page attachments with their links and transfers stay.
void wipeLiveGraph(SyncV5StoreUnit& unit, bool preserveSharedAndSettings);

bool requiresReplicaReset(SyncV5StoreUnit& unit);
// Whether an outbox row was sent without an answer that settled it (the connection failed, or
// its batch was cut off), and carries no decision: the server may hold it or not, and only
// sending it again as it is tells which.
bool awaitsItsAnswer(const SqlRow& row);
// Rewrites never-sent mixed mutations, and those refused with a conflict, to their
// account-setting part (a conflict over another entity goes: the replaced data hold neither of
// its sides; one over the settings stays, with the mutation's id and state, for the user's
// decision); fails with PendingSettingsReplicaReset when one cannot be. A mixed mutation that
// awaits its answer stays as it is, for the settings flush to send (its answer settles it: taken,
// or refused as stale and then rewritten); gives the number of those.
int prepareSettingsForReplicaReset(SyncV5StoreUnit& unit, const RepositoryScope& scope);
// The personal reset expecting the generation of the installed or downloading snapshot.
void resetStaleReplica(SyncV5StoreUnit& unit);
// Drops the sync state and the personal replica; the settings row and shared-page data stay.
// `expected`: the generation the replica must have (none: neither snapshot nor download).
void resetPersonalReplica(SyncV5StoreUnit& unit, std::optional<qint64> expected);
// Drops everything but the database header and the page-document migration backup; gives the
// number of queued mutations discarded.
qint64 resetLocalData(SyncV5StoreUnit& unit);

}  // namespace SyncV5ReplicaSnapshot

}  // namespace vellumby

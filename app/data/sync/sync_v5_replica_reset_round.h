#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

#include "data/sync/drift_sync_v5_store.h"
#include "data/sync/http_sync_v5_transport.h"

namespace vellumby {

// The reset of a replica whose personal data generation the server has moved on.
namespace SyncV5ReplicaResetRound {

// The caller pauses and drains the repository writes first (and keeps them paused until a
// bootstrap installs the new snapshot). Marks the replica stale, rewrites never-sent mixed
// mutations to their account-setting part, pushes the queued account settings one mutation at
// a time, then drops the personal replica (`resetStaleReplica`). Gives false when a settings
// push was answered "stale_generation" again, or queued settings wait for the retry time of a
// failed send (the flush could not finish; nothing was reset); true once the replica is reset
// and waits for its bootstrap. No personal change is sent. Raises PendingSettingsReplicaReset
// when queued settings cannot be sent (a rejection or conflict of a settings mutation, or a
// mixed mutation that cannot be rewritten; a mixed one sent again as it was, refused with a
// conflict over a personal entity, is rewritten and sent), SyncV5TransportException
// "unauthenticated" (401) for an auth failure in an answer, and transport failures as the push
// round records and raises them.
QCoro::Task<bool> run(std::shared_ptr<DriftSyncV5Store> store,
                      std::shared_ptr<HttpSyncV5Transport> transport, QString deviceId);

}  // namespace SyncV5ReplicaResetRound

}  // namespace vellumby

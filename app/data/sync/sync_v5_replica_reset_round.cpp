#include "data/sync/sync_v5_replica_reset_round.h"

#include "data/sync/sync_v5_push_round.h"

namespace vellumby {

QCoro::Task<bool> SyncV5ReplicaResetRound::run(std::shared_ptr<DriftSyncV5Store> store,
                                               std::shared_ptr<HttpSyncV5Transport> transport,
                                               QString deviceId) {
    co_await store->markReplicaResetRequired();
    // Settings mutations carry no generation: a stale answer is one to a mixed mutation sent
    // again as it was (at most one each), which the preparation then rewrites to its settings.
    // So is a conflict over one of its personal entities (the server had refused it so before
    // its answer was lost); one refused for good, and so undone here, goes with the reset.
    int unanswered = co_await store->prepareSettingsForReplicaReset();
    for (;;) {
        const auto outcome = co_await SyncV5PushRound::run(store, transport, deviceId, 1, true);
        if (!outcome) break;
        const SyncPushApplySummary& summary = outcome->summary;
        if ((summary.staleGeneration || summary.permanentFailures > 0) && unanswered > 0) {
            unanswered = co_await store->prepareSettingsForReplicaReset();
            continue;
        }
        if (summary.staleGeneration) co_return false;
        if (summary.authFailure)
            throw SyncV5TransportException(QStringLiteral("unauthenticated"), false, 401);
        if (summary.permanentFailures > 0) throw PendingSettingsReplicaReset();
        if (summary.retryableFailures > 0) break;
    }
    // Settings whose send failed on the way wait for their retry time, which runs the next
    // cycle: until then the replica stays marked, and nothing says that they cannot be sent.
    if (co_await store->settingsWaitForRetry()) co_return false;
    co_await store->resetStaleReplica();
    co_return true;
}

}  // namespace vellumby

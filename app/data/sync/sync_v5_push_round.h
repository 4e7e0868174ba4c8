#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

#include "data/sync/drift_sync_v5_store.h"
#include "data/sync/http_sync_v5_transport.h"
#include "diagnostics/sync_v5_client_observability.h"

namespace vellumby {

// One push of the outbox: take a batch, send it, apply the answer.
namespace SyncV5PushRound {

struct Outcome {
    int mutations = 0;
    int changes = 0;
    SyncPushApplySummary summary;
};

// Takes a batch (`limit`, `settingsOnly` as `DriftSyncV5Store::takeOutboxBatch`), pushes it
// with this installation's device id and applies the answer; nothing when no mutation is
// ready. A non-2xx answer carries no result per mutation: one that refuses the batch for good
// (not retryable, below 500, no auth failure, stale generation or terminal phase) is pushed
// again one mutation at a time, so that each gets the outcome of its own answer; a mutation
// refused that way on its own is compensated like any permanent rejection. Every other failure
// is recorded on the mutations still in flight (as the failure's kind says: back to pending
// for an auth failure or a terminal phase, a retry when retryable, else a permanent failure;
// "invalid_timestamp" for a contract failure about a time, "invalid_response" for anything
// else) and raised again.
//
// With `metrics`, each push request records pushMutations and pushChanges before it is sent
// and a pushDuration span around the call, failed calls included.
QCoro::Task<std::optional<Outcome>> run(std::shared_ptr<DriftSyncV5Store> store,
                                        std::shared_ptr<HttpSyncV5Transport> transport,
                                        QString deviceId, int limit = 50, bool settingsOnly = false,
                                        const SyncV5ClientObservability* metrics = nullptr);

// The code that a failure other than a transport failure is recorded with:
// "invalid_timestamp" for a contract failure about a time, else "invalid_response".
QString nonTransportFailureCode(const std::exception_ptr& error);

}  // namespace SyncV5PushRound

}  // namespace vellumby

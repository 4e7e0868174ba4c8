/*
 * Sends a batch of local mutations and settles each one in the store by the answer. A successful
 * answer is applied by the store; a refusal that names no mutation makes pushBatch call itself
 * with one mutation at a time and add up the summaries. Other failures are recorded on the batch
 * before they are raised again. The batch must be in flight when pushBatch starts, so run takes it
 * from the store first.
 */
#include "data/sync/sync_v5_push_round.h"

#include "domain/sync/sync_status.h"
#include "sync/contracts/sync_v5_contract_exception.h"
#include "utils/errors.h"

namespace vellumby {

namespace {

using Json = nlohmann::ordered_json;

// These phases set the last argument of failOutboxBatch, which puts the batch back to pending
// instead of failing it.
bool isTerminalPhase(SyncPhase phase) {
    return phase == SyncPhase::updateRequired || phase == SyncPhase::migrationRequired ||
           phase == SyncPhase::schemaUnavailable;
}

// A non-2xx answer that refuses the request for good without saying which mutation it means.
bool refusesBatchForGood(const SyncV5TransportException& failure) {
    const auto status = failure.httpStatus();
    // An answer without an HTTP status is no refusal. Stale generation and codes of other phases
    // concern the whole batch, so they skip the split and take the general failure path. A
    // non-retryable 422 whose code maps to failed qualifies; a 503 does not.
    return !failure.retryable() && !failure.isAuthFailure() && status && *status < 500 &&
           failure.code() != QLatin1String("stale_generation") &&
           syncPhaseForErrorCode(failure.code(), status) == SyncPhase::failed;
}

// The server's own error body: its verdict on the request. Any other answer ("http_<status>": a
// page of a rate limit, a gateway or a firewall in front of the server) says nothing about the
// changes, so none of them is undone for it.
bool isServerVerdict(const SyncV5TransportException& failure) {
    return !failure.code().startsWith(QLatin1String("http_"));
}

// A flag stays set once one part has set it, while the counts add up.
void add(SyncPushApplySummary& total, const SyncPushApplySummary& part) {
    total.authFailure = total.authFailure || part.authFailure;
    total.retryableFailures += part.retryableFailures;
    total.permanentFailures += part.permanentFailures;
    total.staleGeneration = total.staleGeneration || part.staleGeneration;
}

// Pushes `batch` (already in flight) and applies the answer.
QCoro::Task<SyncPushApplySummary> pushBatch(std::shared_ptr<DriftSyncV5Store> store,
                                            std::shared_ptr<HttpSyncV5Transport> transport,
                                            QString deviceId, std::vector<SyncOutboxMutation> batch,
                                            const SyncV5ClientObservability* metrics) {
    Json mutations = Json::array();
    qint64 changes = 0;
    for (const auto& mutation : batch) {
        mutations.push_back(mutation.toWire(deviceId));
        changes += qint64(mutation.changes.size());
    }
    Json request = Json::object();
    request["schema_version"] = 2;
    request["mutations"] = std::move(mutations);

    // A handler cannot co_await, so the failure is kept here and the store calls that record it
    // run after the try block.
    std::exception_ptr failure;
    std::optional<SyncV5TransportException> transportFailure;
    try {
        Json response;
        if (metrics) {
            const auto mode = SyncV5ClientMode::onlineAccount;
            const auto surface = SyncV5RepositorySurface::sync;
            // Split pushes are measured again: 3 mutations sent together and then singly record 3
            // + 1 + 1 + 1 = 6.
            metrics->observe(SyncV5ClientMetric::pushMutations, qint64(batch.size()), mode,
                             surface);
            metrics->observe(SyncV5ClientMetric::pushChanges, changes, mode, surface);
            // The span ends with this block, so applying the answer is not part of the measured
            // time.
            ScopedMetricSpan timing(
                metrics->startSpan(SyncV5ClientMetric::pushDuration, mode, surface));
            response = co_await transport->push(std::move(request));
        } else {
            response = co_await transport->push(std::move(request));
        }
        // A failure while applying the answer is caught below too, and is then recorded on the
        // batch.
        co_return co_await store->applyPushResponse(batch, std::move(response));
    } catch (const SyncV5TransportException& error) {
        transportFailure = error;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }

    if (transportFailure && refusesBatchForGood(*transportFailure)) {
        if (batch.size() == 1) {
            if (!isServerVerdict(*transportFailure)) {
                // Kept as written, to go again at its retry time.
                co_await store->failOutboxBatch(batch, transportFailure->code(), true);
                // Raised as retryable, unlike the answer itself, to match what was just recorded.
                throw SyncV5TransportException(transportFailure->code(), true,
                                               transportFailure->httpStatus(),
                                               transportFailure->message());
            }
            std::exception_ptr undoFailure;
            try {
                co_await store->compensatePermanentRejection(
                    batch.front(), transportFailure->code(), Json::object());
            } catch (...) {
                undoFailure = std::current_exception();
            }
            if (undoFailure) {
                // Not undone: the mutation goes again at its retry time, as after an answer that
                // cannot be applied, instead of staying in flight.
                co_await store->failOutboxBatch(batch, QStringLiteral("invalid_response"), true);
                std::rethrow_exception(undoFailure);
            }
            // Returned rather than raised, so that a split batch carries on with its next
            // mutation.
            SyncPushApplySummary summary;
            summary.permanentFailures = 1;
            co_return summary;
        }
        // Each mutation again on its own; they stay in flight meanwhile.
        SyncPushApplySummary total;
        // The recursion goes one level deep, since a batch of one takes the branch above.
        for (std::size_t i = 0; i < batch.size(); ++i) {
            std::vector<SyncOutboxMutation> one{batch[i]};
            std::exception_ptr singleFailure;
            try {
                const SyncPushApplySummary part =
                    co_await pushBatch(store, transport, deviceId, std::move(one), metrics);
                add(total, part);
            } catch (...) {
                // Already recorded for that mutation.
                singleFailure = std::current_exception();
            }
            // With 5 mutations and a stop at i = 1, this holds the 3 at indices 2 to 4; after the
            // last mutation it is empty.
            std::vector<SyncOutboxMutation> rest(batch.begin() + qsizetype(i) + 1, batch.end());
            if (singleFailure) {
                // The rest were never answered: back to pending for the next round.
                co_await store->failOutboxBatch(rest, QStringLiteral("interrupted"), false, false,
                                                true);
                std::rethrow_exception(singleFailure);
            }
            if (total.staleGeneration) {
                co_await store->failOutboxBatch(rest, QStringLiteral("stale_generation"), false);
                // The rest get no summary of their own, so they are counted here.
                total.permanentFailures += int(rest.size());
                break;
            }
            if (total.authFailure) {
                co_await store->failOutboxBatch(rest, QStringLiteral("unauthenticated"), false,
                                                true);
                break;
            }
        }
        co_return total;
    }

    if (transportFailure) {
        const QString code = transportFailure->code();
        const bool stale = code == QLatin1String("stale_generation");
        const SyncPhase phase = syncPhaseForErrorCode(code, transportFailure->httpStatus());
        // A stale generation is recorded as not retryable, whatever the exception says.
        co_await store->failOutboxBatch(batch, code, stale ? false : transportFailure->retryable(),
                                        transportFailure->isAuthFailure(), isTerminalPhase(phase));
    } else {
        const QString code = SyncV5PushRound::nonTransportFailureCode(failure);
        co_await store->failOutboxBatch(batch, code, code != QLatin1String("invalid_timestamp"));
    }
    std::rethrow_exception(failure);
}

}  // namespace

// Rethrows the error to learn its type, so the pointer must not be null; pushBatch calls it only
// after a handler has set it. Part of the lowercased field name is enough: "Changed_At" gives
// invalid_timestamp, while "entity_id" falls through to the last return.
QString SyncV5PushRound::nonTransportFailureCode(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SyncV5ContractException& failure) {
        const QString field = failure.field().toLower();
        if (field.contains(QLatin1String("timestamp")) ||
            field.contains(QLatin1String("changed_at")) ||
            field.contains(QLatin1String("expires_at"))) {
            return QStringLiteral("invalid_timestamp");
        }
    } catch (...) {
    }
    return QStringLiteral("invalid_response");
}

// The task holds metrics as a plain pointer across its suspensions, so the object must outlive it;
// the shared pointers are held by value.
QCoro::Task<std::optional<SyncV5PushRound::Outcome>> SyncV5PushRound::run(
    std::shared_ptr<DriftSyncV5Store> store, std::shared_ptr<HttpSyncV5Transport> transport,
    QString deviceId, int limit, bool settingsOnly, const SyncV5ClientObservability* metrics) {
    std::vector<SyncOutboxMutation> batch = co_await store->takeOutboxBatch(limit, settingsOnly);
    if (batch.empty()) co_return std::nullopt;
    Outcome outcome;
    outcome.mutations = int(batch.size());
    // Counted before the batch is moved away: the numbers tell what was taken, not what the server
    // accepted, and a split batch counts once.
    for (const auto& mutation : batch) outcome.changes += int(mutation.changes.size());
    outcome.summary = co_await pushBatch(store, transport, deviceId, std::move(batch), metrics);
    co_return outcome;
}

}  // namespace vellumby

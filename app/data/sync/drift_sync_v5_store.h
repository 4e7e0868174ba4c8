#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <vector>

#include "data/database/sync_v5_database.h"
#include "data/sync/sync_outbox_mutation.h"
#include "data/sync/sync_v5_replica_snapshot.h"
#include "data/sync/sync_v5_reset_errors.h"
#include "data/sync/sync_v5_store_unit.h"
#include "domain/sync/sync_conflict_records.h"
#include "utils/stream.h"

namespace vellumby {

// The sync engine's one access object to the sync state of an online account's database.
// Every write of the sync engine to the replica goes through it; each is one unit on the
// database worker inside one transaction, and no transaction spans an await. The store keeps
// no state of its own between calls: everything lives in the database. It takes no write
// gate; the coordinator pauses the gate where the replica is rewritten as a whole.
class DriftSyncV5Store {
public:
    using Json = nlohmann::ordered_json;
    // Milliseconds since the epoch, UTC.
    using Clock = std::function<qint64()>;
    // Fresh random UUIDs (lower-case canonical text).
    using UuidSource = std::function<QString()>;

    explicit DriftSyncV5Store(std::shared_ptr<SyncV5Database> database, Clock clock = {},
                              UuidSource uuids = {});

    SyncV5Database& database() { return *database_; }
    qint64 now() const { return clock_(); }

    // Runs `fn(unit)` on the worker inside one transaction; the unit's "now" is read here.
    template <typename F>
    auto transaction(F fn) -> QCoro::Task<std::invoke_result_t<F, SyncV5StoreUnit&>> {
        using R = std::invoke_result_t<F, SyncV5StoreUnit&>;
        const qint64 nowMs = clock_();
        std::function<R(SqliteConnection&)> unit = [fn = std::move(fn),
                                                    nowMs](SqliteConnection& c) mutable {
            SyncV5StoreUnit storeUnit(c, nowMs);
            return fn(storeUnit);
        };
        co_return co_await database_->connection().transaction(std::move(unit));
    }

    // The next batch to push, in outbox order, marked in flight: at most `limit` mutations,
    // none sharing an id with another of the batch or with an earlier mutation that waits.
    // With `settingsOnly`, only mutations whose changes are all account settings go (a
    // stale-generation failure included); the others are passed over. Reading stops once the
    // batch is full.
    QCoro::Task<std::vector<SyncOutboxMutation>> takeOutboxBatch(int limit, bool settingsOnly);
    // Records one failure for each mutation still in flight: back to pending for an auth
    // failure or a terminal pause, a retry after 2^(attempt - 1) seconds (at most 256) when
    // retryable, else a permanent failure. The code is kept in every case.
    QCoro::Task<void> failOutboxBatch(std::vector<SyncOutboxMutation> mutations, QString code,
                                      bool retryable, bool authFailure = false,
                                      bool terminalPause = false);
    // Mutations waiting for the retry time of a retryable failure may go at once.
    QCoro::Task<void> makeRetriesDue();
    // The earliest retry time still to come of a mutation waiting after a retryable failure
    // (milliseconds since the epoch, UTC), or none.
    QCoro::Task<std::optional<qint64>> nextRetryTime();
    // Rows left in flight by an interrupted run go back to pending ("interrupted"); an
    // interrupted bootstrap install goes back to staging.
    QCoro::Task<void> recoverInterruptedWork();
    // Applies the server's answer to `batch`: validated as a whole first, then each result in
    // its own transaction, in answer order.
    QCoro::Task<SyncPushApplySummary> applyPushResponse(std::vector<SyncOutboxMutation> batch,
                                                        Json response);
    // Undoes the local effect of a mutation that the server refused for good and keeps it as
    // a permanent failure with the code; one transaction.
    QCoro::Task<void> compensatePermanentRejection(SyncOutboxMutation mutation, QString code,
                                                   Json details);

    QCoro::Task<SyncV5ClientStateMetrics> observabilityState();
    QCoro::Task<bool> hasPermanentFailures();
    // The code of the oldest permanent failure ("conflict" reported as "version_conflict").
    QCoro::Task<std::optional<QString>> firstPermanentFailureCode();
    // Outbox rows of every state.
    QCoro::Task<qint64> pendingOutboxCount();

    // The recorded conflicts, decoded, after every committed change to the conflicts, the
    // outbox, the documents or the notes; ordered by recording time, then conflict id.
    Stream<QList<SyncConflictRecord>> watchConflicts();
    // Queues the one outbox mutation that resolves a conflict as decided, under the write
    // gate (a decision on the account's settings also while a stale replica waits for its
    // reset, which cannot go before it); gives its id. Fails with ConflictResolutionUnavailable,
    // ConflictResolutionInProgress, RepositoryWritesPaused or the contract's exception,
    // writing nothing.
    QCoro::Task<QString> queueConflictResolution(QString conflictId,
                                                 SyncConflictResolution resolution,
                                                 QSet<QString> selectedLocalNoteIds,
                                                 QSet<QString> selectedServerNoteIds);

    // The installed snapshot: the sequence of the last ledger entry applied ("A complete
    // account snapshot is not installed" without one), its generation, whether there is one.
    QCoro::Task<qint64> cursor();
    QCoro::Task<qint64> personalDataGeneration();
    QCoro::Task<bool> hasInstalledSnapshot();
    // Applies one pull page: checked as a whole first (contract, continuity with the cursor,
    // the cursor naming the last entry), then each entry in its own transaction together with
    // its cursor move. A failure inside an entry leaves the entries before it applied.
    QCoro::Task<void> applyPullPage(Json page);

    // Stages one bootstrap page (one transaction); the last page installs the snapshot in the
    // same transaction and gives true. Fails with PendingOutboxConfirmationRequired when the
    // last page finds outbox rows, keeping nothing of that page.
    QCoro::Task<bool> stageBootstrapPage(Json page, qint64 personalDataGeneration);
    QCoro::Task<std::optional<BootstrapProgress>> bootstrapProgress();
    QCoro::Task<void> discardBootstrap();

    // Stale generation and replica resets; each one transaction.
    QCoro::Task<void> markReplicaResetRequired();
    QCoro::Task<bool> requiresReplicaReset();
    // Gives the number of mixed mutations left for the settings flush to send as they are.
    QCoro::Task<int> prepareSettingsForReplicaReset();
    // Whether a queued change of the account's settings waits for the retry time of a failed
    // send (the settings flush does not take it before then), and no conflict over the
    // settings waits for the user's decision.
    QCoro::Task<bool> settingsWaitForRetry();
    QCoro::Task<void> resetStaleReplica();
    QCoro::Task<void> resetPersonalReplica(qint64 personalDataGeneration);
    // The full local reset that the user confirms: drops the replica, every queued mutation,
    // conflict and pending linked delete, the settings row and the shared-page data; gives the
    // number of queued mutations it discarded (`pendingOutboxCount` tells it beforehand).
    QCoro::Task<qint64> resetLocalData();

private:
    std::shared_ptr<SyncV5Database> database_;
    Clock clock_;
    UuidSource uuids_;
};

}  // namespace vellumby

/*
 * Keeps the local replica of an online account in step with the server in cycles that reset a
 * stale replica, bootstrap a missing snapshot, transfer attachments, push and pull. start(), the
 * timers, local changes and synchronize() lead to runCycleWhenDue(), which lets one loop run at a
 * time and has later callers wait for it. Initialisation, cycle loop, reset and closing are each a
 * shared Operation that callers await while drive() runs the work. A failed cycle ends in a
 * published status, not in an exception for its waiters. The state is plain members without locks,
 * so the calls belong on one thread.
 */
#include "data/sync/online_sync_coordinator.h"

#include <QLoggingCategory>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "data/sync/sync_v5_bootstrap_round.h"
#include "data/sync/sync_v5_push_round.h"
#include "data/sync/sync_v5_replica_reset_round.h"
#include "data/sync/sync_v5_reset_errors.h"
#include "diagnostics/sync_v5_client_observability.h"
#include "utils/errors.h"

namespace vellumby {

namespace {

Q_LOGGING_CATEGORY(lcSyncCoordinator, "vellumby.sync.coordinator")

using Json = nlohmann::ordered_json;

const QString kStaleGeneration = QStringLiteral("stale_generation");
const QString kInvalidResponse = QStringLiteral("invalid_response");
const QString kUnauthenticated = QStringLiteral("unauthenticated");

// The labels of the metrics below; the two attachment gauges alone name another surface.
constexpr auto kSync = SyncV5RepositorySurface::sync;
constexpr auto kOnline = SyncV5ClientMode::onlineAccount;

class QtSyncPollTimer final : public SyncPollTimer {
public:
    // A coarse Qt timer may be about 5 % off, so a 60 s wait could end 3 s early, before the
    // mutation it waits for is due. A precise one does not fire early.
    QtSyncPollTimer() { timer_.setTimerType(Qt::PreciseTimer); }
    void start(std::chrono::milliseconds period, std::function<void()> onTick) override {
        // Drops the callback of an earlier start(); without this a restarted timer would call both
        // the old and the new one.
        timer_.disconnect();
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(onTick));
        timer_.start(period);
    }
    void stop() override { timer_.stop(); }

private:
    QTimer timer_;
};

// In these phases runCycleWhenDue() starts nothing, so polls and local changes have no effect. A
// reset leaves them, as it publishes bootstrapRequired.
bool isTerminal(SyncPhase phase) {
    return phase == SyncPhase::updateRequired || phase == SyncPhase::migrationRequired ||
           phase == SyncPhase::schemaUnavailable;
}

StateError closedError() { return StateError(QStringLiteral("Sync coordinator is closed")); }

// The entries of a pull page and their changes, counted before the page is checked.
std::pair<qint64, qint64> pageCounts(const Json& page) {
    qint64 entries = 0;
    qint64 changes = 0;
    if (!page.is_object()) return {0, 0};
    const auto list = page.find("entries");
    if (list == page.end() || !list->is_array()) return {0, 0};
    for (const auto& entry : *list) {
        // Malformed entries count too: entries with two changes, one change and a bare number give
        // 3 entries and 3 changes. Refusing such a page is left to applyPullPage().
        ++entries;
        if (!entry.is_object()) continue;
        const auto entryChanges = entry.find("changes");
        if (entryChanges != entry.end() && entryChanges->is_array())
            changes += qint64(entryChanges->size());
    }
    return {entries, changes};
}

}  // namespace

std::unique_ptr<SyncPollTimer> makeQtSyncPollTimer() { return std::make_unique<QtSyncPollTimer>(); }

OnlineSyncCoordinator::OnlineSyncCoordinator(std::shared_ptr<SyncAttachmentPass> attachments,
                                             QString deviceId, ResetCallback resetCallback,
                                             std::shared_ptr<DriftSyncV5Store> store,
                                             std::shared_ptr<HttpSyncV5Transport> transport,
                                             PollTimerFactory pollTimers,
                                             PollTimerFactory retryTimers)
    : attachments_(attachments ? std::move(attachments) : std::make_shared<NoAttachmentPass>()),
      deviceId_(std::move(deviceId)),
      resetCallback_(std::move(resetCallback)),
      store_(std::move(store)),
      transport_(std::move(transport)),
      pollTimers_(pollTimers ? std::move(pollTimers) : PollTimerFactory(makeQtSyncPollTimer)),
      retryTimers_(retryTimers ? std::move(retryTimers) : PollTimerFactory(makeQtSyncPollTimer)) {}

// Running coroutines use this object without keeping it alive, so await close() before destroying
// it.
OnlineSyncCoordinator::~OnlineSyncCoordinator() = default;

// The operation is taken by value: the frame keeps it alive after the member that held it is
// emptied. Each waiter gets the same stored exception.
QCoro::Task<void> OnlineSyncCoordinator::waitFor(std::shared_ptr<Operation> operation) {
    co_await operation->done;
    if (operation->error) std::rethrow_exception(operation->error);
}

QCoro::Task<void> OnlineSyncCoordinator::drive(QCoro::Task<void> work,
                                               std::shared_ptr<Operation> operation,
                                               std::function<void()> finished) {
    try {
        co_await std::move(work);
    } catch (...) {
        operation->error = std::current_exception();
    }
    // Runs before the waiters wake, so a resumed caller finds the member already emptied and can
    // start the next operation.
    if (finished) finished();
    operation->done.set();
}

RepositoryWriteGate& OnlineSyncCoordinator::writeGate() {
    return store_->database().repositoryWriteGate();
}

void OnlineSyncCoordinator::publish(SyncPhase phase, std::optional<QString> code) {
    // The status copies snapshotInstalled_ as it is now, so change that flag before publishing.
    status_ = SyncStatus(phase, std::move(code), snapshotInstalled_);
    statuses_.publish(status_);
}

bool OnlineSyncCoordinator::terminal() const { return isTerminal(status_.phase()); }

// Initialisation.

QCoro::Task<void> OnlineSyncCoordinator::initialize() {
    // Callers that come together share one run. A failed run leaves initialized_ false and empties
    // the member, so the next call tries again.
    if (initialized_) co_return;
    if (!initialization_) {
        auto operation = std::make_shared<Operation>();
        initialization_ = operation;
        std::function<void()> finished = [this, operation] {
            if (initialization_ == operation) initialization_.reset();
        };
        drive(runInitialization(), operation, std::move(finished));
    }
    auto waiting = waitFor(initialization_);
    co_await std::move(waiting);
}

QCoro::Task<void> OnlineSyncCoordinator::runInitialization() {
    co_await store_->recoverInterruptedWork();
    snapshotInstalled_ = co_await store_->hasInstalledSnapshot();
    // Without a snapshot local writes wait at the gate until a bootstrap has installed one.
    if (!snapshotInstalled_) co_await writeGate().pauseAndDrain();
    replicaResetRequired_ = co_await store_->requiresReplicaReset();
    if (replicaResetRequired_) co_await writeGate().pauseAndDrain();
    // The reset mark outranks a missing snapshot in the status, just as cycleSteps() resets before
    // it bootstraps.
    if (replicaResetRequired_) {
        publish(SyncPhase::failed, kStaleGeneration);
    } else {
        publish(snapshotInstalled_ ? SyncPhase::idle : SyncPhase::bootstrapRequired);
    }
    co_await recordStateMetrics();
    initialized_ = true;
}

// Life cycle.

QCoro::Task<void> OnlineSyncCoordinator::start() {
    if (closed_) throw closedError();
    if (reset_) {
        try {
            auto waiting = waitFor(reset_);
            co_await std::move(waiting);
        } catch (...) {
            // The reset's caller hears of its failure.
        }
    }
    // close() can run during each wait above, so closed_ is asked again; otherwise timers would be
    // made after stop() had removed them.
    if (closed_) throw closedError();
    co_await initialize();
    if (closed_) throw closedError();
    // Set before the first cycle, because serialLoop() repeats and scheduleRetry() arms its timer
    // only while this is true.
    started_ = true;
    pollTimer_ = pollTimers_();
    pollTimer_->start(kPollPeriod, [this] {
        // A tick during a running cycle is not lost: it asks the loop for one more turn. The
        // discarded task runs on by itself, as QCoro tasks start at once and are not cancelled
        // with their handle.
        if (started_ && appActive_ && !closed_) runCycleWhenDue();
    });
    retryTimer_ = retryTimers_();
    co_await runCycleWhenDue();
}

QCoro::Task<void> OnlineSyncCoordinator::stop() {
    // Cleared first, so a running loop ends after its present cycle. Do not await stop() from
    // inside a cycle or the reset callback: it waits for that very work.
    started_ = false;
    if (pollTimer_) {
        pollTimer_->stop();
        pollTimer_.reset();
    }
    stopRetryTimer();
    retryTimer_.reset();
    // Copies, because each operation empties its member on finishing, which may happen while this
    // loop waits for another one.
    const std::vector<std::shared_ptr<Operation>> running{initialization_, cycle_, reset_};
    for (const auto& operation : running) {
        if (!operation) continue;
        try {
            auto waiting = waitFor(operation);
            co_await std::move(waiting);
        } catch (...) {
            // Whoever started it hears of its failure.
        }
    }
}

void OnlineSyncCoordinator::setAppActive(bool active) {
    if (closed_ || active == appActive_) return;
    appActive_ = active;
    // Coming to the front synchronises at once instead of at the next poll. Going to the
    // background lets a running cycle finish.
    if (active && started_) runCycleWhenDue();
}

void OnlineSyncCoordinator::notifyLocalChange() {
    if (closed_) return;
    // For a running cycle this flag is the whole request, and serialLoop() reads it at the end of
    // the turn. With no cycle running, the one started here clears it and serves the change
    // itself.
    rerunRequested_ = true;
    if (started_ && appActive_ && !cycle_ && !terminal()) runCycleWhenDue();
}

void OnlineSyncCoordinator::reportRuntimeFailure(QString code) {
    if (closed_) return;
    // Changes the status alone, but a code that maps to a terminal phase thereby also stops
    // further cycles.
    publish(syncPhaseForErrorCode(code), code);
}

QCoro::Task<void> OnlineSyncCoordinator::synchronize() {
    if (closed_) throw closedError();
    // Both wishes stay set until a cycle takes them, so one that fails before its push leaves the
    // first for the next cycle.
    retryNowRequested_ = true;
    transferRetriesRequested_ = true;
    // A running cycle that has not begun its push yet sends, pulls and transfers all that was
    // queued before this call: it serves the call without another run (so a linked delete,
    // whose own write started the cycle, waits once for a server that does not answer).
    if (cycle_ && !reset_ && !pushBegun_ && !terminal()) return waitFor(cycle_);
    // With a push already begun this asks for another turn. The wait covers that turn too, since
    // cycle_ stands for the whole loop, which repeats only while started.
    return runCycleWhenDue();
}

QCoro::Task<void> OnlineSyncCoordinator::runCycleWhenDue() {
    if (closed_) throw closedError();
    // The reset runs a cycle of its own when started, so its waiters need no other.
    if (reset_) return waitFor(reset_);
    if (terminal()) {
        auto completed = std::make_shared<Operation>();
        completed->done.set();
        return waitFor(completed);
    }
    if (cycle_) {
        rerunRequested_ = true;
        return waitFor(cycle_);
    }
    auto operation = std::make_shared<Operation>();
    // Set before serialLoop() is called, because a QCoro task runs at once up to its first real
    // wait, and a call made from there must find the cycle.
    cycle_ = operation;
    std::function<void()> finished = [this, operation] {
        if (cycle_ == operation) cycle_.reset();
    };
    drive(serialLoop(), operation, std::move(finished));
    // Waits on the local handle: work that ends without suspending has already emptied cycle_.
    return waitFor(operation);
}

QCoro::Task<void> OnlineSyncCoordinator::close() {
    // Refuses new work at once, while the closing still waits for running work.
    closed_ = true;
    if (!closing_) {
        auto operation = std::make_shared<Operation>();
        closing_ = operation;
        // The coordinator comes as a parameter, which the coroutine frame keeps. A capture would
        // live in the lambda object, which is gone when this block ends.
        auto closing = [](OnlineSyncCoordinator* self) -> QCoro::Task<void> {
            // stop() lets running work end before the transport closes, so its requests are not
            // cut off. The statuses close last, so that work can still publish.
            co_await self->stop();
            co_await self->transport_->close();
            self->statuses_.close();
        };
        drive(closing(this), operation, {});
    }
    return waitFor(closing_);
}

// Cycles.

QCoro::Task<void> OnlineSyncCoordinator::serialLoop() {
    do {
        // Cleared before the cycle, so a change during it counts: three notifications in one cycle
        // give one more turn. After a stale generation the loop ends instead, and a later cycle
        // does the reset.
        rerunRequested_ = false;
        co_await runCycle();
    } while (rerunRequested_ && !reset_ && started_ && !closed_ && !replicaResetRequired_);
}

QCoro::Task<void> OnlineSyncCoordinator::runCycle() {
    pushBegun_ = false;
    // C++ does not allow co_await in a catch block, so the exception is carried out of it and
    // handled below. The other methods here do the same.
    std::exception_ptr failure;
    try {
        co_await cycleSteps();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_await cycleFailure(failure);
    // Comes after the failure handling, because the phase published there decides whether a retry
    // is timed at all.
    co_await scheduleRetry();
}

QCoro::Task<void> OnlineSyncCoordinator::scheduleRetry() {
    if (!retryTimer_) co_return;
    std::optional<qint64> retryAt;
    try {
        retryAt = co_await store_->nextRetryTime();
    } catch (...) {
        // The poll comes all the same.
        co_return;
    }
    // Stopped or closed meanwhile.
    if (!retryTimer_ || !started_ || closed_) co_return;
    if (!retryAt || terminal()) {
        retryTimer_->stop();
        co_return;
    }
    // Never before the retry time: the mutation would not be taken yet.
    const qint64 wait = std::clamp<qint64>(*retryAt - store_->now(), kLeastRetryWait.count(),
                                           kLongestRetryWait.count());
    // A retry time of 10,000 at a clock of 12,000 gives -2,000, which is raised to
    // kLeastRetryWait. A wait cut to kLongestRetryWait may bring a cycle too early for the
    // mutation; that cycle then times the rest.
    retryTimer_->start(std::chrono::milliseconds(wait), [this] {
        // The timer repeats by nature; stopping it first makes this a single shot, which the cycle
        // may arm again.
        stopRetryTimer();
        if (started_ && appActive_ && !closed_) runCycleWhenDue();
    });
}

void OnlineSyncCoordinator::stopRetryTimer() {
    if (retryTimer_) retryTimer_->stop();
}

QCoro::Task<void> OnlineSyncCoordinator::cycleSteps() {
    // A cycle asked for before the scope finished opening reads the replica's state first.
    step_ = "initialisation";
    co_await initialize();
    if (replicaResetRequired_) {
        co_await writeGate().pauseAndDrain();
        // Asked for, the reset's send of the settings takes those waiting for a retry time too.
        if (std::exchange(retryNowRequested_, false)) co_await store_->makeRetriesDue();
        // Each round starts in a statement of its own (the compiler trap).
        step_ = "replica reset";
        auto resetting = SyncV5ReplicaResetRound::run(store_, transport_, deviceId_);
        if (!co_await std::move(resetting)) {
            // The settings could not all be sent: the replica stays as it is, marked.
            co_await pauseForStaleReplica();
            co_await recordStateMetrics();
            co_return;
        }
        // Makes the bootstrap below run in this same cycle.
        snapshotInstalled_ = false;
        replicaResetRequired_ = false;
    }
    if (!snapshotInstalled_) {
        co_await writeGate().pauseAndDrain();
        publish(SyncPhase::bootstrapping);
        // Resumes the writes once the snapshot is installed; leaves them paused on a failure.
        step_ = "bootstrap";
        auto bootstrapping = SyncV5BootstrapRound::run(store_, transport_);
        co_await std::move(bootstrapping);
        // Reached only when the round succeeds; after a failure the next cycle bootstraps again.
        snapshotInstalled_ = true;
    }
    publish(SyncPhase::synchronizing);
    step_ = "attachment transfers";
    // Asked for, a pass also takes the transfers waiting for a retry time.
    co_await attachments_->runOnce(std::exchange(transferRetriesRequested_, false));
    step_ = "push";
    // Set before the wait for makeRetriesDue(): a synchronize() arriving during it comes too late
    // for this flag exchange and must get another turn.
    pushBegun_ = true;
    if (std::exchange(retryNowRequested_, false)) co_await store_->makeRetriesDue();
    // False means the status is already published; going on would let publishFinalStatus()
    // overwrite it.
    if (!co_await pushRounds()) co_return;
    step_ = "pull";
    co_await pullRounds();
    step_ = "attachment transfers";
    // The first pass cleared the wish, so it is true here only if synchronize() was called since.
    co_await attachments_->runOnce(std::exchange(transferRetriesRequested_, false));
    step_ = "final status";
    co_await publishFinalStatus();
    co_await recordStateMetrics();
}

QCoro::Task<bool> OnlineSyncCoordinator::pushRounds() {
    // Gathers permanent failures over all batches of this cycle for publishFinalStatus().
    permanentFailureSeen_ = false;
    const SyncV5ClientObservability* metrics = &store_->database().observability();
    while (true) {
        std::optional<SyncV5PushRound::Outcome> outcome;
        std::optional<SyncV5TransportException> transportFailure;
        std::exception_ptr failure;
        try {
            auto pushing = SyncV5PushRound::run(store_, transport_, deviceId_, kPushBatchLimit,
                                                false, metrics);
            outcome = co_await std::move(pushing);
        } catch (const SyncV5TransportException& error) {
            transportFailure = error;
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        // The round has recorded its failure on the batch already.
        if (transportFailure) {
            const QString code = transportFailure->code();
            const auto status = transportFailure->httpStatus();
            const SyncPhase phase = syncPhaseForErrorCode(code, status);
            if (code == kStaleGeneration) {
                co_await pauseForStaleReplica();
                co_await recordStateMetrics();
                co_return false;
            }
            if (transportFailure->isAuthFailure()) {
                publish(SyncPhase::authRequired, code);
                co_await recordStateMetrics();
                co_return false;
            }
            // These may pass by themselves, so they leave the loop for cycleFailure(), which
            // publishes offline, and the pull is skipped.
            if (transportFailure->retryable() || (status && *status >= 500))
                std::rethrow_exception(failure);
            // Concerns this batch alone, so the loop goes on with the next one. The phases further
            // down concern the whole client and end the cycle.
            if (phase == SyncPhase::failed) {
                permanentFailureSeen_ = true;
                continue;
            }
            publish(phase, code);
            co_await recordStateMetrics();
            co_return false;
        }
        if (failure) {
            if (SyncV5PushRound::nonTransportFailureCode(failure) ==
                QLatin1String("invalid_timestamp")) {
                permanentFailureSeen_ = true;
                continue;
            }
            std::rethrow_exception(failure);
        }
        // No outcome means nothing is left to send, the one way to the pull.
        if (!outcome) co_return true;
        const SyncPushApplySummary& summary = outcome->summary;
        // The server can also report a stale generation or a refused login inside an answer; both
        // end the cycle as their exceptions do.
        if (summary.staleGeneration) {
            co_await pauseForStaleReplica();
            co_await recordStateMetrics();
            co_return false;
        }
        if (summary.permanentFailures > 0) permanentFailureSeen_ = true;
        if (summary.authFailure) {
            publish(SyncPhase::authRequired, kUnauthenticated);
            co_await recordStateMetrics();
            co_return false;
        }
    }
}

QCoro::Task<void> OnlineSyncCoordinator::pullRounds() {
    const SyncV5ClientObservability& metrics = store_->database().observability();
    while (true) {
        const qint64 after = co_await store_->cursor();
        Json page;
        {
            // The span ends with this block, so it times the generation read and the request but
            // not the applying of the page.
            ScopedMetricSpan timing(
                metrics.startSpan(SyncV5ClientMetric::pullDuration, kOnline, kSync));
            const qint64 generation = co_await store_->personalDataGeneration();
            page = co_await transport_->pull(after, generation);
        }
        const auto [entries, changes] = pageCounts(page);
        metrics.observe(SyncV5ClientMetric::pullMutations, entries, kOnline, kSync);
        metrics.observe(SyncV5ClientMetric::pullChanges, changes, kOnline, kSync);
        auto applying = store_->applyPullPage(page);
        co_await std::move(applying);
        // Only the JSON value true asks for another page; a missing field, 1 or "true" ends the
        // loop. The next turn reads the cursor from the store again.
        if (page.value("has_more", Json(false)) != Json(true)) co_return;
    }
}

QCoro::Task<void> OnlineSyncCoordinator::publishFinalStatus() {
    bool failures = permanentFailureSeen_;
    // Failures left by earlier cycles count too, so the status does not turn idle while one is
    // stored.
    if (!failures) failures = co_await store_->hasPermanentFailures();
    std::optional<QString> code;
    if (failures) code = co_await store_->firstPermanentFailureCode();
    const std::optional<QString> worker = attachments_->lastFailureCode();
    // Quota comes before storage, and storage before failed mutations: with quota_exceeded and a
    // failed push the status is quotaExceeded. Other worker codes do not show.
    if (worker == QLatin1String("quota_exceeded") ||
        worker == QLatin1String("attachment_quota_exceeded")) {
        publish(SyncPhase::quotaExceeded, worker);
    } else if (worker == QLatin1String("storage_unavailable") ||
               worker == QLatin1String("object_storage_unavailable")) {
        publish(SyncPhase::storageUnavailable, worker);
    } else if (failures) {
        publish(SyncPhase::failed, code);
    } else {
        publish(SyncPhase::idle);
    }
}

QCoro::Task<void> OnlineSyncCoordinator::cycleFailure(std::exception_ptr error) {
    bool stale = false;
    try {
        std::rethrow_exception(error);
    } catch (const SyncV5TransportException& failure) {
        const QString code = failure.code();
        const auto status = failure.httpStatus();
        if (code == kStaleGeneration) {
            stale = true;
        } else if (failure.isAuthFailure()) {
            publish(SyncPhase::authRequired, code);
        } else if (failure.retryable()) {
            publish(SyncPhase::offline, code);
        } else if (!status || *status < 500) {
            // An answer of 404, or none at all, is mapped by its code, while a 503 counts as
            // offline even when not marked retryable.
            publish(syncPhaseForErrorCode(code, status), code);
        } else {
            publish(SyncPhase::offline, code);
        }
    } catch (const PendingSettingsReplicaReset&) {
        publish(SyncPhase::failed, PendingSettingsReplicaReset::code());
    } catch (const PendingOutboxConfirmationRequired&) {
        // Only the confirmed full reset, which discards the queued changes, lets it install.
        publish(SyncPhase::failed, PendingOutboxConfirmationRequired::code());
    } catch (const Error& failure) {
        // The status keeps only the code; the cause goes to the log.
        qCWarning(lcSyncCoordinator).noquote()
            << "sync cycle failed in" << step_ << "step:" << failure.toString();
        publish(SyncPhase::failed, kInvalidResponse);
    } catch (const std::exception& failure) {
        qCWarning(lcSyncCoordinator).noquote()
            << "sync cycle failed in" << step_ << "step:" << failure.what();
        publish(SyncPhase::failed, kInvalidResponse);
    } catch (...) {
        publish(SyncPhase::failed, kInvalidResponse);
    }
    if (stale) {
        std::exception_ptr pauseFailure;
        try {
            co_await pauseForStaleReplica();
        } catch (...) {
            pauseFailure = std::current_exception();
        }
        // Marked in memory: the next cycle resets the replica whatever the marker row.
        if (pauseFailure) publish(SyncPhase::failed, kStaleGeneration);
    }
    co_await recordStateMetrics();
}

QCoro::Task<void> OnlineSyncCoordinator::pauseForStaleReplica() {
    // Set before the first wait, so the next cycle resets even if the draining or the marking
    // fails. The writes stay paused until a new snapshot is in.
    replicaResetRequired_ = true;
    publish(SyncPhase::failed, kStaleGeneration);
    co_await writeGate().pauseAndDrain();
    // The stored mark lets runInitialization() find the need for a reset after a restart.
    co_await store_->markReplicaResetRequired();
}

// Reset.

QCoro::Task<void> OnlineSyncCoordinator::resetLocalData() { co_await resetLocalDataDiscarding(); }

QCoro::Task<qint64> OnlineSyncCoordinator::resetLocalDataDiscarding() {
    if (closed_) throw closedError();
    // A second reset is refused, not joined.
    if (reset_) throw StateError(QStringLiteral("Replica reset is already running"));
    auto operation = std::make_shared<Operation>();
    // Shared with runReset(), which goes on even if the caller's coroutine is gone.
    auto discarded = std::make_shared<qint64>(0);
    reset_ = operation;
    std::function<void()> finished = [this, operation] {
        if (reset_ == operation) reset_.reset();
    };
    drive(runReset(discarded), operation, std::move(finished));
    auto waiting = waitFor(operation);
    co_await std::move(waiting);
    co_return *discarded;
}

QCoro::Task<void> OnlineSyncCoordinator::runReset(std::shared_ptr<qint64> discarded) {
    // Settles snapshotInstalled_ first, which the failure path below relies on.
    co_await initialize();
    // With reset_ set the loop takes no further turn, so this waits for the present cycle at most.
    if (cycle_) {
        auto waiting = waitFor(cycle_);
        co_await std::move(waiting);
    }
    const bool wasPaused = writeGate().paused();
    co_await writeGate().pauseAndDrain();
    // The outbox goes with the replica; the cycle after the reset looks at it again.
    stopRetryTimer();
    std::exception_ptr failure;
    try {
        *discarded = co_await store_->resetLocalData();
        snapshotInstalled_ = false;
        replicaResetRequired_ = false;
        publish(SyncPhase::bootstrapRequired);
        // The callback must not await a cycle or another wait on this reset, which itself waits
        // for the callback.
        if (resetCallback_) co_await resetCallback_();
        // Calls runCycle() directly: runCycleWhenDue() would wait for reset_, which is this very
        // work.
        if (started_) co_await runCycle();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // If the deletion itself failed, the old snapshot still stands and the writes go on,
        // unless they were paused before. Once it is gone they stay paused.
        if (snapshotInstalled_ && !wasPaused) writeGate().resume();
        std::rethrow_exception(failure);
    }
}

// Metrics.

QCoro::Task<void> OnlineSyncCoordinator::recordStateMetrics() {
    try {
        const SyncV5ClientStateMetrics state = co_await store_->observabilityState();
        const SyncV5ClientObservability& metrics = store_->database().observability();
        // Milliseconds to seconds: 90,500 gives 90.5. A negative age, as after a clock set back,
        // counts as 0.
        const double age = double(std::max<qint64>(0, state.oldestMutationAgeMs)) / 1000.0;
        metrics.gauge(SyncV5ClientMetric::outboxSize, state.outboxSize, kOnline, kSync);
        metrics.gauge(SyncV5ClientMetric::oldestPendingMutationAge, age, kOnline, kSync);
        metrics.gauge(SyncV5ClientMetric::conflicts, state.conflicts, kOnline, kSync);
        metrics.gauge(SyncV5ClientMetric::attachmentQueueSize, state.attachmentQueueSize, kOnline,
                      SyncV5RepositorySurface::attachments);
        metrics.gauge(SyncV5ClientMetric::attachmentRetries, state.attachmentRetries, kOnline,
                      SyncV5RepositorySurface::attachments);
        metrics.evaluateQueueAlerts(age);
    } catch (...) {
        // Metrics never break a cycle.
    }
}

}  // namespace vellumby

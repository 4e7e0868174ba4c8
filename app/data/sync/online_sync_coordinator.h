#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "data/sync/drift_sync_v5_store.h"
#include "data/sync/http_sync_v5_transport.h"
#include "data/sync/sync_attachment_pass.h"
#include "domain/sync/sync_coordinator.h"
#include "domain/sync/sync_status_broadcast.h"
#include "utils/async_event.h"

namespace vellumby {

// The repeating timer that asks an online coordinator for its periodic synchronization; the
// coordinator also times the retry of a failed push with one (stopped at its first tick).
class SyncPollTimer {
public:
    virtual ~SyncPollTimer() = default;
    // Calls `onTick` every `period` on this thread's event loop until stopped or destroyed.
    virtual void start(std::chrono::milliseconds period, std::function<void()> onTick) = 0;
    virtual void stop() = 0;
};

// A poll timer on QTimer (precise: it never fires before its time).
std::unique_ptr<SyncPollTimer> makeQtSyncPollTimer();

// Keeps one online account's replica in step with the account server: decides when a cycle
// runs, runs one at a time in a fixed order (reset a stale replica, bootstrap, attachment
// transfers, push, pull, attachment transfers), maps every failure to a published status and
// owns the replica's reset.
//
// Runs on the thread that made it. Its operations keep running after their callers stop
// waiting; `close` waits for them, and must have completed before the coordinator is
// destroyed.
class OnlineSyncCoordinator final : public SyncCoordinator {
public:
    using ResetCallback = std::function<QCoro::Task<void>()>;
    using PollTimerFactory = std::function<std::unique_ptr<SyncPollTimer>()>;

    static constexpr std::chrono::milliseconds kPollPeriod = std::chrono::seconds(60);
    static constexpr int kPushBatchLimit = 50;
    // Bounds of the wait for the earliest retry time of a failed push: at most one cycle a
    // second for retries, and a far retry time is looked at again after an hour.
    static constexpr std::chrono::milliseconds kLeastRetryWait = std::chrono::seconds(1);
    static constexpr std::chrono::milliseconds kLongestRetryWait = std::chrono::hours(1);

    // `deviceId` is this installation's sync device id; `resetCallback` empties the scope's
    // attachment cache and temporary files after a reset. While started, a cycle also runs
    // when the earliest retry time of a failed push comes (`retryTimers` make its timer).
    OnlineSyncCoordinator(std::shared_ptr<SyncAttachmentPass> attachments, QString deviceId,
                          ResetCallback resetCallback, std::shared_ptr<DriftSyncV5Store> store,
                          std::shared_ptr<HttpSyncV5Transport> transport,
                          PollTimerFactory pollTimers = makeQtSyncPollTimer,
                          PollTimerFactory retryTimers = makeQtSyncPollTimer);
    ~OnlineSyncCoordinator() override;

    SyncCoordinatorMode mode() const override { return SyncCoordinatorMode::online; }
    SyncStatus status() const override { return status_; }
    Stream<SyncStatus> statuses() const override { return statuses_.stream(); }

    // Recovers interrupted work, reads whether a snapshot is installed and whether the replica
    // must be reset (pausing repository writes for either), publishes the resulting status and
    // records the state metrics. Calls during a running initialisation share it; after a
    // success they complete at once, after a failure the next call runs it again.
    QCoro::Task<void> initialize();
    QCoro::Task<void> start() override;
    QCoro::Task<void> stop() override;
    void setAppActive(bool active) override;
    // Fails at the call (StateError "Sync coordinator is closed") when closed; shares a
    // running reset or cycle (asking a running cycle for one more run unless it has not begun
    // its push yet, when it serves the call as it is); completes at once
    // while an update, a migration or the schema is required. Asked for (a sync button, a
    // retry, a write that wants to go now), the next cycle also takes the attachment transfers
    // (in its first attachment pass) and the mutations (in its push) waiting for the retry
    // time of an earlier failure; the coordinator's own triggers (start, the poll timer, local
    // changes, the app becoming active) leave them waiting.
    QCoro::Task<void> synchronize() override;
    void notifyLocalChange() override;
    // Drops the replica with every queued change and conflict, then bootstraps when started.
    QCoro::Task<void> resetLocalData() override;
    // The same; gives the number of queued mutations that the reset discarded. This is the
    // way out of a bootstrap refused for pending outbox rows
    // ("pending_outbox_confirmation_required"), once the user has confirmed it.
    QCoro::Task<qint64> resetLocalDataDiscarding();
    void reportRuntimeFailure(QString code) override;
    QCoro::Task<void> close() override;

private:
    // One running operation that any number of callers may wait for.
    struct Operation {
        AsyncEvent done;
        std::exception_ptr error;
    };

    static QCoro::Task<void> waitFor(std::shared_ptr<Operation> operation);
    // Runs `work` to its end, keeping its failure in `operation`; `finished` runs just before
    // the waiters are woken.
    static QCoro::Task<void> drive(QCoro::Task<void> work, std::shared_ptr<Operation> operation,
                                   std::function<void()> finished);

    // A cycle as the coordinator's own triggers start it (see synchronize).
    QCoro::Task<void> runCycleWhenDue();
    QCoro::Task<void> runInitialization();
    QCoro::Task<void> serialLoop();
    QCoro::Task<void> runCycle();
    // Sets the retry timer for the earliest retry time still to come, or stops it.
    QCoro::Task<void> scheduleRetry();
    void stopRetryTimer();
    QCoro::Task<void> cycleSteps();
    QCoro::Task<void> cycleFailure(std::exception_ptr error);
    // The push rounds; gives false when the cycle ends with them.
    QCoro::Task<bool> pushRounds();
    QCoro::Task<void> pullRounds();
    QCoro::Task<void> pauseForStaleReplica();
    QCoro::Task<void> publishFinalStatus();
    QCoro::Task<void> recordStateMetrics();
    QCoro::Task<void> runReset(std::shared_ptr<qint64> discarded);

    void publish(SyncPhase phase, std::optional<QString> code = std::nullopt);
    bool terminal() const;
    RepositoryWriteGate& writeGate();

    std::shared_ptr<SyncAttachmentPass> attachments_;
    QString deviceId_;
    ResetCallback resetCallback_;
    std::shared_ptr<DriftSyncV5Store> store_;
    std::shared_ptr<HttpSyncV5Transport> transport_;
    PollTimerFactory pollTimers_;
    PollTimerFactory retryTimers_;

    SyncStatus status_{SyncPhase::bootstrapRequired};
    SyncStatusBroadcast statuses_;
    std::unique_ptr<SyncPollTimer> pollTimer_;
    // Set while started.
    std::unique_ptr<SyncPollTimer> retryTimer_;
    std::shared_ptr<Operation> cycle_;
    std::shared_ptr<Operation> reset_;
    std::shared_ptr<Operation> initialization_;
    std::shared_ptr<Operation> closing_;

    bool initialized_ = false;
    bool started_ = false;
    bool appActive_ = true;
    bool rerunRequested_ = false;
    bool closed_ = false;
    bool snapshotInstalled_ = false;
    bool replicaResetRequired_ = false;
    bool permanentFailureSeen_ = false;
    // A synchronization was asked for: the next push does not wait for retry times.
    bool retryNowRequested_ = false;
    // The same for the next attachment pass.
    bool transferRetriesRequested_ = false;
    // The running cycle has begun its push: a synchronization asked for now needs another.
    bool pushBegun_ = false;
    // The step of the running cycle, for the log of a failure.
    const char* step_ = "";
};

}  // namespace vellumby

#pragma once

#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "data/attachments/attachment_transfer_worker.h"
#include "data/attachments/drift_attachment_blob_gateway.h"
#include "data/attachments/local_attachment_store.h"
#include "data/database/sync_v5_database.h"
#include "data/preferences/memory_sync_v5_session.h"
#include "data/repositories/drift_attachment_state_store.h"
#include "data/repositories/drift_attachments_repository.h"
#include "data/repositories/drift_categories_repository.h"
#include "data/repositories/drift_journal_repository.h"
#include "data/repositories/drift_linked_delete_repository.h"
#include "data/repositories/drift_pages_repository.h"
#include "data/repositories/drift_people_repository.h"
#include "data/repositories/drift_repository_store.h"
#include "data/repositories/drift_tasks_repository.h"
#include "data/sync/drift_sync_conflicts_repository.h"
#include "data/sync/drift_sync_v5_store.h"
#include "data/sync/http_sync_v5_transport.h"
#include "data/sync/online_sync_coordinator.h"
#include "support/database_fixture.h"
#include "support/fake_account_server/fake_account_server.h"
#include "support/replica_comparison.h"
#include "support/sync_device.h"

namespace vellumby::test {

// A poll timer that ticks only when the test calls `tick`.
class ManualPollTimer final : public SyncPollTimer {
public:
    struct State {
        bool running = false;
        std::chrono::milliseconds period{0};
        std::function<void()> onTick;
        int starts = 0;
        // Ticks once, when running (the call may stop the timer).
        void tick() {
            if (!running || !onTick) return;
            const std::function<void()> call = onTick;
            call();
        }
    };

    explicit ManualPollTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~ManualPollTimer() override { stop(); }

    void start(std::chrono::milliseconds period, std::function<void()> onTick) override {
        state_->running = true;
        state_->period = period;
        state_->onTick = std::move(onTick);
        ++state_->starts;
    }
    void stop() override {
        state_->running = false;
        state_->onTick = nullptr;
    }

    // A factory whose timers all share `state`.
    static OnlineSyncCoordinator::PollTimerFactory factory(std::shared_ptr<State> state) {
        return [state] { return std::make_unique<ManualPollTimer>(state); };
    }

private:
    std::shared_ptr<State> state_;
};

struct CoordinatedDeviceOptions {
    // The transport's limit for each answer.
    std::chrono::milliseconds answerLimit = std::chrono::seconds(15);
    // The clock of the device's repository and sync stores (milliseconds, UTC); real time
    // when empty.
    std::function<qint64()> clock;
    // The cycles' attachment pass; with none, the device's own transfer worker (its blob
    // store beside the database, the blob calls of its transport).
    std::shared_ptr<SyncAttachmentPass> attachments;
    // The timers of the coordinator's retries after a failed push; with none, a manual timer
    // whose state is the device's `retry`.
    OnlineSyncCoordinator::PollTimerFactory retryTimers;
};

// One installation signed in to the account kAccountUuid of a fake account server (added by
// `addSyncAccount`): an account database in a folder of its own, its repositories,
// sync store, transport and online coordinator (polling and retrying only when the test ticks,
// unless its options give real retry timers). Writes
// notify the coordinator as in the app.
class CoordinatedDevice {
public:
    CoordinatedDevice(const FakeAccountServer& server, QString deviceId,
                      CoordinatedDeviceOptions options = {});
    ~CoordinatedDevice();
    CoordinatedDevice(const CoordinatedDevice&) = delete;
    CoordinatedDevice& operator=(const CoordinatedDevice&) = delete;

    // Initialises the coordinator (as the scope's opening does).
    void initialize();
    // Runs one requested synchronization to its end.
    void synchronize();
    // Closes the coordinator and the database; the destructor does it too.
    void close();
    // Closes everything and opens the same database file again, as a restarted app does.
    void reopen();

    SqlRows rows(const QString& sql, const SqlArgs& args = {});
    qint64 count(const QString& sql, const SqlArgs& args = {});

    const QString deviceId;
    DatabaseFixture folder;
    std::shared_ptr<SyncV5Database> database;
    std::shared_ptr<DriftRepositoryStore> store;
    std::shared_ptr<DriftSyncV5Store> sync;
    std::shared_ptr<MemorySyncV5Session> session;
    std::shared_ptr<HttpSyncV5Transport> transport;
    std::shared_ptr<ManualPollTimer::State> poll = std::make_shared<ManualPollTimer::State>();
    std::shared_ptr<ManualPollTimer::State> retry = std::make_shared<ManualPollTimer::State>();
    std::shared_ptr<OnlineSyncCoordinator> coordinator;
    std::shared_ptr<DriftTasksRepository> tasks;
    std::shared_ptr<DriftJournalRepository> journal;
    std::shared_ptr<DriftPagesRepository> pages;
    std::shared_ptr<DriftPeopleRepository> people;
    std::shared_ptr<DriftCategoriesRepository> categories;
    std::shared_ptr<DriftLinkedDeleteRepository> linkedDeletes;
    std::shared_ptr<DriftSyncConflictsRepository> conflicts;
    // The attachment machinery (the worker only without a pass given in the options).
    std::shared_ptr<LocalAttachmentStore> blobs;
    std::shared_ptr<DriftAttachmentStateStore> attachmentState;
    std::shared_ptr<DriftAttachmentBlobGateway> blobGateway;
    std::shared_ptr<DriftAttachmentsRepository> attachments;
    std::shared_ptr<AttachmentTransferWorker> transfers;
    // Resets run by the coordinator's reset callback.
    int resetCallbacks = 0;

private:
    void open();

    const FakeAccountServer& server_;
    CoordinatedDeviceOptions options_;
    bool closed_ = true;
};

// Two devices, A and B, of one account on a fake account server: the members of a fixture that
// starts them (each initialized and synchronized once) and stops them before the server.
struct TwoCoordinatedDevices {
    // The clock, unless one is given, moves a second at each reading.
    void startDevices(const QString& idA, const QString& idB,
                      std::function<qint64()> clock = nullptr);
    void stopDevices();

    FakeAccountServer server;
    qint64 nowMs = kFixedNowMs;
    std::unique_ptr<CoordinatedDevice> a;
    std::unique_ptr<CoordinatedDevice> b;
};

}  // namespace vellumby::test

/*
 * Assembles a whole device around one database file and runs it against the fake server over HTTP.
 * A repository write goes through the store, whose callback notifies the coordinator, which works
 * through the sync store, the transport and the attachment pass. Construction and reopening share
 * open(), which builds these objects anew, while the folder, the timer states and the reset count
 * last as long as the device.
 */
#include "support/coordinated_device.h"

#include <QFileInfo>
#include <QTimeZone>

#include "data/attachments/attachment_storage_opening.h"
#include "data/attachments/http_attachment_transfer_transport.h"
#include "support/run_task.h"

namespace vellumby::test {

// The server is kept by reference and must outlive the device; the options are kept by value
// because reopen() reads them again.
CoordinatedDevice::CoordinatedDevice(const FakeAccountServer& server, QString id,
                                     CoordinatedDeviceOptions options)
    : deviceId(std::move(id)), server_(server), options_(std::move(options)) {
    open();
}

void CoordinatedDevice::open() {
    closed_ = false;
    const CoordinatedDeviceOptions& options = options_;
    const FakeAccountServer& server = server_;
    database = folder.open(RepositoryScope::onlineAccount(kAccountUuid));
    store = std::make_shared<DriftRepositoryStore>(database, options.clock);
    sync = std::make_shared<DriftSyncV5Store>(database, options.clock);
    session = std::make_shared<MemorySyncV5Session>();
    // The session lives in memory, so every opening has to sign in again before the transport can
    // use it.
    runTask(session->save(kAccountUuid, QStringLiteral("token")));
    HttpSyncV5Transport::Options transportOptions;
    transportOptions.answerLimit = options.answerLimit;
    const QUrl base = server.baseUrl();
    transport = std::make_shared<HttpSyncV5Transport>(
        [base]() -> QCoro::Task<QUrl> { co_return base; }, session, kAccountUuid, transportOptions);
    const LocalAttachmentPaths attachmentPaths(QFileInfo(database->databaseFile()).absolutePath());
    blobs = std::make_shared<LocalAttachmentStore>(database->scope(), attachmentPaths);
    attachmentState = std::make_shared<DriftAttachmentStateStore>(store, attachmentPaths);
    blobGateway = std::make_shared<DriftAttachmentBlobGateway>(blobs, attachmentState);
    attachments = std::make_shared<DriftAttachmentsRepository>(store);
    // Attachment storage is opened before the coordinator exists, so no pass can run ahead of it.
    runTask(attachment_storage::open(*blobs, *attachmentState));
    std::shared_ptr<SyncAttachmentPass> pass = options.attachments;
    // With a pass from the options no worker is built, and `transfers` stays null.
    if (!pass) {
        transfers = std::make_shared<AttachmentTransferWorker>(
            attachmentState, blobs, std::make_shared<HttpAttachmentTransferTransport>(transport));
        pass = std::make_shared<TransferWorkerAttachmentPass>(transfers);
    }
    coordinator = std::make_shared<OnlineSyncCoordinator>(
        pass, deviceId,
        [this]() -> QCoro::Task<void> {
            ++resetCallbacks;
            co_return;
        },
        sync, transport, ManualPollTimer::factory(poll),
        options.retryTimers ? options.retryTimers : ManualPollTimer::factory(retry));
    // The callbacks hold the coordinator weakly, so they do not keep it alive, and a write after
    // it is gone notifies nobody.
    std::weak_ptr<OnlineSyncCoordinator> weak = coordinator;
    store->setLocalChangeCallback([weak]() -> QCoro::Task<void> {
        if (auto coordinator = weak.lock()) coordinator->notifyLocalChange();
        co_return;
    });
    tasks = std::make_shared<DriftTasksRepository>(store, QTimeZone::utc());
    journal = std::make_shared<DriftJournalRepository>(store, QTimeZone::utc());
    pages = std::make_shared<DriftPagesRepository>(store);
    people = std::make_shared<DriftPeopleRepository>(store);
    categories = std::make_shared<DriftCategoriesRepository>(store);
    linkedDeletes = std::make_shared<DriftLinkedDeleteRepository>(store);
    conflicts = std::make_shared<DriftSyncConflictsRepository>(sync, [weak] {
        if (auto coordinator = weak.lock()) coordinator->notifyLocalChange();
    });
}

CoordinatedDevice::~CoordinatedDevice() { close(); }

void CoordinatedDevice::initialize() { runTask(coordinator->initialize()); }

void CoordinatedDevice::synchronize() { runTask(coordinator->synchronize(), 60000); }

void CoordinatedDevice::close() {
    // Makes a second call harmless, as when a test closes the device and the destructor follows.
    // The coordinator is closed first because its work uses the database.
    if (closed_) return;
    closed_ = true;
    runTask(coordinator->close(), 60000);
    runTask(database->close());
}

// Pointers a test took earlier still lead to the closed database; read the members again
// afterwards.
void CoordinatedDevice::reopen() {
    close();
    open();
}

SqlRows CoordinatedDevice::rows(const QString& sql, const SqlArgs& args) {
    return onWorker(*database, [sql, args](SqliteConnection& c) { return c.select(sql, args); });
}

qint64 CoordinatedDevice::count(const QString& sql, const SqlArgs& args) {
    // The query must yield a row, as select count(*) does, because the result is dereferenced
    // unchecked; its first column is returned.
    return onWorker(*database, [sql, args](SqliteConnection& c) {
        return c.selectOne(sql, args)->at(0).toInt64();
    });
}

void TwoCoordinatedDevices::startDevices(const QString& idA, const QString& idB,
                                         std::function<qint64()> clock) {
    addSyncAccount(server);
    CoordinatedDeviceOptions options;
    // Both devices get copies of one clock that advances the same nowMs, so their readings never
    // coincide: the first is nowMs + 1000, the next nowMs + 2000, whichever device asks. The
    // lambda holds `this`, so the fixture must stay in place.
    options.clock =
        clock ? std::move(clock) : std::function<qint64()>([this] { return nowMs += 1000; });
    a = std::make_unique<CoordinatedDevice>(server, idA, options);
    b = std::make_unique<CoordinatedDevice>(server, idB, options);
    for (CoordinatedDevice* device : {a.get(), b.get()}) {
        device->initialize();
        device->synchronize();
    }
}

void TwoCoordinatedDevices::stopDevices() {
    // Destroying a device waits for its coordinator to close, so the server is still running then.
    a.reset();
    b.reset();
    server.stop();
}

}  // namespace vellumby::test

/*
 * Builds the working set of one scope on top of its database: attachment stores, repositories and
 * the sync coordinator, and takes it down again in order. Opening starts the database and the
 * attachment folders side by side, wires the objects together, then waits for the attachment
 * storage and starts sync. The scope and the transports and factories passed in decide which sync,
 * conflict and shared pages implementations are used. The repositories share one store, whose
 * change callback leads to the sync coordinator. A failed opening closes what it had opened before
 * the error reaches the caller.
 */
#include "application/scope/drift_app_bindings.h"

#include <QFileInfo>
#include <QUuid>

#include "application/scope/drift_local_database_usage.h"
#include "data/attachments/attachment_storage_opening.h"
#include "data/attachments/http_attachment_transfer_transport.h"
#include "data/database/account_sync_v5_database.h"
#include "data/database/sync_v5_database_opener.h"
#include "data/in_memory/in_memory_shared_pages_repository.h"
#include "data/in_memory/in_memory_sync_coordinator.h"
#include "data/repositories/drift_export_source.h"
#include "data/repositories/drift_shared_pages_repository.h"
#include "domain/shared_pages/unavailable_shared_pages_repository.h"
#include "domain/sync/local_only_sync_coordinator.h"
#include "domain/sync/unavailable_sync_conflicts_repository.h"
#include "utils/canonical_uuid.h"

namespace vellumby {

namespace {

const QString kDeviceIdKey = QStringLiteral("sync_v5.device_id");

// A hook that throws counts as a failure of its step. At the database step nothing has been
// started yet; the later calls sit inside the try blocks of open, whose cleanup then runs.
void before(const DriftAppBindingsOptions& options, const char* step) {
    if (options.beforeStep) options.beforeStep(step);
}

}  // namespace

// Shared by the calls of close. The error is stored before `done` is set, so a waiter that resumes
// reads the final result.
struct DriftAppBindings::Closing {
    bool started = false;
    AsyncEvent done;
    std::exception_ptr error;
};

QCoro::Task<QString> readSyncDeviceId(std::shared_ptr<DevicePreferences> preferences) {
    const auto stored = co_await preferences->readText(kDeviceIdKey);
    // A missing or malformed value is replaced: a stored "abc" leads to a new id, while a
    // canonical one is returned unchanged on every start.
    if (stored && isCanonicalUuid(*stored)) co_return *stored;
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The id is written before it is handed out, so a failed write raises an error instead of
    // letting sync run under an id that the next start would not find.
    co_await preferences->write(kDeviceIdKey, fresh);
    co_return fresh;
}

QCoro::Task<std::shared_ptr<DriftAppBindings>> DriftAppBindings::open(
    RepositoryScope scope, std::shared_ptr<DevicePreferences> devicePreferences,
    DriftAppBindingsOptions options) {
    before(options, binding_steps::database);
    const SyncV5DatabasePaths paths = options.databasePaths.value_or(
        SyncV5DatabasePaths(SyncV5DatabasePaths::defaultApplicationSupportDirectory()));
    // The database opens first: its worker starts at once, and the file opens there while the
    // rest starts here. (The task runs up to its first wait on the worker as it is made.)
    QCoro::Task<std::shared_ptr<SyncV5Database>> opening = SyncV5DatabaseOpener::open(scope, paths);
    // The attachment folders do not need the database: they are prepared on the attachment
    // store's threads while it opens. Whatever happens, the preparation is waited for before
    // the opening ends.
    auto attachmentStore = std::make_shared<LocalAttachmentStore>(
        scope, LocalAttachmentPaths(paths.directoryFor(scope)));
    QCoro::Task<LocalBlobFolderContents> preparing = attachmentStore->initialize();
    // Waits for the preparation to end and drops its std::exception, so that the failure which
    // ended the opening is the one raised. The lambda captures nothing; the task lives in its
    // parameter.
    const auto settle = [](QCoro::Task<LocalBlobFolderContents> preparing) -> QCoro::Task<void> {
        try {
            co_await std::move(preparing);
        } catch (const std::exception&) {
        }
    };

    std::shared_ptr<SyncV5Database> database;
    // C++ does not allow co_await inside a catch handler. Each stage therefore stores its
    // exception here, leaves the handler, and only then awaits its cleanup and rethrows.
    std::exception_ptr failure;
    try {
        database = co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await settle(std::move(preparing));
        std::rethrow_exception(failure);
    }

    std::shared_ptr<DriftAppBindings> bindings;
    try {
        QString deviceId;
        before(options, binding_steps::deviceId);
        // Only the online branch of fromDatabase uses the id, so without a sync transport the
        // preferences are neither read nor written.
        if (options.syncTransport) deviceId = co_await readSyncDeviceId(devicePreferences);
        before(options, binding_steps::wiring);
        bindings = fromDatabase(database, deviceId, devicePreferences, options.sharedPagesTransport,
                                options.syncTransport, options.accountSync, attachmentStore);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Nothing but the database (and the folders' preparation) is under way yet.
        co_await settle(std::move(preparing));
        // A failing close must not replace the error that is already on its way to the caller.
        try {
            co_await database->close();
        } catch (const std::exception&) {
        }
        std::rethrow_exception(failure);
    }

    bool handedOver = false;
    try {
        before(options, binding_steps::attachmentStorage);
        // Set before the call because the task is moved away in it. If the hook above throws, the
        // flag is still false and the cleanup waits for the preparation itself; if the storage's
        // opening throws, the moved-from task must not be awaited again.
        handedOver = true;  // the storage's opening waits for the preparation
        co_await attachment_storage::open(*bindings->attachmentStore,
                                          *bindings->attachmentStateStore, std::move(preparing));
        before(options, binding_steps::syncInitialize);
        // Empty for a local scope and for an account without a sync transport; there is nothing to
        // start then.
        if (bindings->initializeSync_) co_await bindings->initializeSync_();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!handedOver) co_await settle(std::move(preparing));
        try {
            // From this stage on the bindings own the database, so their close replaces the plain
            // database close of the stage before.
            co_await bindings->close();
        } catch (const std::exception&) {
        }
        std::rethrow_exception(failure);
    }
    co_return bindings;
}

// Wires the objects without awaiting anything. When it throws, the database stays open and closing
// it is left to the caller, as open does.
std::shared_ptr<DriftAppBindings> DriftAppBindings::fromDatabase(
    std::shared_ptr<SyncV5Database> database, QString deviceId,
    std::shared_ptr<DevicePreferences> devicePreferences,
    std::shared_ptr<SharedPagesTransport> sharedPagesTransport,
    std::shared_ptr<HttpSyncV5Transport> syncTransport, AccountSyncWiring accountSync,
    std::shared_ptr<LocalAttachmentStore> attachmentStore) {
    std::shared_ptr<DriftAppBindings> bindings(new DriftAppBindings(database->scope()));
    bindings->closing_ = std::make_shared<Closing>();
    bindings->database = database;
    bindings->devicePreferences = std::move(devicePreferences);
    auto store = std::make_shared<DriftRepositoryStore>(database);
    bindings->repositoryStore = store;

    // The attachments live beside the database file: for /data/a/main.db the folder is /data/a.
    LocalAttachmentPaths paths(QFileInfo(database->databaseFile()).absolutePath());
    // open passes the store whose folders it is already preparing, so the repositories and that
    // preparation work on the same object. Without one, a store is made here and its folders are
    // not prepared by this method.
    bindings->attachmentStore =
        attachmentStore ? std::move(attachmentStore)
                        : std::make_shared<LocalAttachmentStore>(database->scope(), paths);
    bindings->attachmentStateStore = std::make_shared<DriftAttachmentStateStore>(store, paths);
    bindings->blobGateway = std::make_shared<DriftAttachmentBlobGateway>(
        bindings->attachmentStore, bindings->attachmentStateStore);

    const bool account = database->scope().isOnlineAccount();
    if (account) bindings->syncStore = std::make_shared<DriftSyncV5Store>(database);

    // Three cases: a local scope gets the local-only coordinator, an account without a transport
    // the in-memory one, and an account with a transport the online one, which also needs an
    // account database and a coordinator factory.
    if (!account) {
        bindings->syncCoordinator = std::make_shared<LocalOnlySyncCoordinator>();
    } else if (!syncTransport) {
        bindings->syncCoordinator = std::make_shared<InMemorySyncCoordinator>();
    } else {
        if (!std::dynamic_pointer_cast<AccountSyncV5Database>(database))
            throw StateError(QStringLiteral("Online sync requires an account database"));
        if (!accountSync.onlineCoordinator)
            throw StateError(QStringLiteral("Online sync coordinator is not wired"));
        OnlineSyncInputs inputs;
        inputs.store = bindings->syncStore;
        inputs.transport = syncTransport;
        inputs.attachmentWorker = std::make_shared<AttachmentTransferWorker>(
            bindings->attachmentStateStore, bindings->attachmentStore,
            std::make_shared<HttpAttachmentTransferTransport>(syncTransport));
        inputs.deviceId = deviceId;
        // This closure does not own the store, and a reset after the store is gone does nothing.
        // Once locked, the local pointer keeps the store alive across both awaits.
        std::weak_ptr<LocalAttachmentStore> blobs = bindings->attachmentStore;
        inputs.resetAttachments = [blobs]() -> QCoro::Task<void> {
            auto store = blobs.lock();
            if (!store) co_return;
            QSet<QString> keepNothing;
            co_await store->cleanupCache(keepNothing);
            co_await store->cleanupEphemeralFiles();
        };
        OnlineSync online = accountSync.onlineCoordinator(std::move(inputs));
        bindings->syncCoordinator = online.coordinator;
        bindings->initializeSync_ = online.initialize;
    }

    // Held weakly because the callback lives in the repository store and may be copied into the
    // conflicts repository; neither should prolong the coordinator's life. A change reported after
    // it is gone is ignored.
    std::weak_ptr<SyncCoordinator> coordinator = bindings->syncCoordinator;
    const auto notify = [coordinator] {
        if (auto target = coordinator.lock()) target->notifyLocalChange();
    };
    store->setLocalChangeCallback([notify]() -> QCoro::Task<void> {
        notify();
        co_return;
    });

    if (account && accountSync.conflicts)
        bindings->conflictsRepository = accountSync.conflicts(bindings->syncStore, notify);
    else
        bindings->conflictsRepository =
            std::make_shared<UnavailableSyncConflictsRepository>(database->scope());

    if (!account)
        bindings->sharedPagesRepository =
            std::make_shared<UnavailableSharedPagesRepository>(database->scope());
    else if (!sharedPagesTransport)
        bindings->sharedPagesRepository =
            std::make_shared<InMemorySharedPagesRepository>(database->scope());
    else
        bindings->sharedPagesRepository =
            std::make_shared<DriftSharedPagesRepository>(store, sharedPagesTransport);
    // Moved only now, since the choice above tests and copies the pointer; an earlier move would
    // give an account the in-memory repository. It is kept for a local scope too, so closeSteps
    // closes it whenever one was passed.
    bindings->sharedPagesTransport = std::move(sharedPagesTransport);

    bindings->journalRepository = std::make_shared<DriftJournalRepository>(store);
    bindings->pagesRepository = std::make_shared<DriftPagesRepository>(store);
    bindings->tasksRepository = std::make_shared<DriftTasksRepository>(store);
    bindings->peopleRepository = std::make_shared<DriftPeopleRepository>(store);
    bindings->searchRepository = std::make_shared<DriftPlaintextSearchRepository>(store);
    bindings->categoriesRepository = std::make_shared<DriftCategoriesRepository>(store);
    bindings->attachmentsRepository = std::make_shared<DriftAttachmentsRepository>(store);
    bindings->accountSettingsRepository = std::make_shared<DriftAccountSettingsRepository>(store);
    bindings->linkedDeleteRepository = std::make_shared<DriftLinkedDeleteRepository>(store);
    return bindings;
}

// Releases the members without running closeSteps, so an orderly end needs close awaited first.
DriftAppBindings::~DriftAppBindings() = default;

QCoro::Task<void> DriftAppBindings::close() {
    auto closing = closing_;
    if (closing->started) {
        co_await closing->done;
        if (closing->error) std::rethrow_exception(closing->error);
        co_return;
    }
    // Set before the first await, so a second call made while the steps run waits for `done` and
    // gets the same result instead of closing twice.
    closing->started = true;
    try {
        co_await closeSteps();
    } catch (...) {
        closing->error = std::current_exception();
    }
    closing->done.set();
    if (closing->error) std::rethrow_exception(closing->error);
}

// Goes from the users to what they use: the coordinator first, then the write gate, the ephemeral
// files and the transport, with the database last because the gate belongs to it.
QCoro::Task<void> DriftAppBindings::closeSteps() {
    // Every step runs even when one before it failed, so that the database is always closed;
    // the first failure is raised at the end.
    std::exception_ptr failure;
    // Keeps the first error only: if the coordinator fails with A and the database with B, both
    // steps have run and A is raised.
    const auto attempt = [&failure](std::exception_ptr error) {
        if (!failure) failure = error;
    };
    try {
        co_await syncCoordinator->close();
    } catch (...) {
        attempt(std::current_exception());
    }
    try {
        co_await database->repositoryWriteGate().closeAndDrain();
    } catch (...) {
        attempt(std::current_exception());
    }
    try {
        co_await attachmentStore->cleanupEphemeralFiles();
    } catch (...) {
        attempt(std::current_exception());
    }
    if (sharedPagesTransport) {
        try {
            co_await sharedPagesTransport->close();
        } catch (...) {
            attempt(std::current_exception());
        }
    }
    try {
        co_await database->close();
    } catch (...) {
        attempt(std::current_exception());
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<ExportSnapshot> DriftAppBindings::readExportSnapshot() {
    DriftExportSource source(repositoryStore);
    // The source is a local of this coroutine and must last until the read ends, hence the
    // co_await here rather than handing the inner task back.
    co_return co_await source.readExportSnapshot();
}

QCoro::Task<LocalDatabaseUsage> DriftAppBindings::readLocalDatabaseUsage() {
    DriftLocalDatabaseUsage usage(database);
    co_return co_await usage.read();
}

}  // namespace vellumby

#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "data/attachments/attachment_transfer_worker.h"
#include "data/attachments/drift_attachment_blob_gateway.h"
#include "data/attachments/local_attachment_store.h"
#include "data/database/sync_v5_database.h"
#include "data/database/sync_v5_database_paths.h"
#include "data/preferences/device_preferences.h"
#include "data/repositories/drift_account_settings_repository.h"
#include "data/repositories/drift_attachment_state_store.h"
#include "data/repositories/drift_attachments_repository.h"
#include "data/repositories/drift_categories_repository.h"
#include "data/repositories/drift_journal_repository.h"
#include "data/repositories/drift_linked_delete_repository.h"
#include "data/repositories/drift_pages_repository.h"
#include "data/repositories/drift_people_repository.h"
#include "data/repositories/drift_plaintext_search_repository.h"
#include "data/repositories/drift_repository_store.h"
#include "data/repositories/drift_tasks_repository.h"
#include "data/sync/drift_sync_v5_store.h"
#include "data/sync/http_sync_v5_transport.h"
#include "domain/entities/local_database_usage.h"
#include "domain/shared_pages/shared_pages_repository.h"
#include "domain/shared_pages/shared_pages_transport.h"
#include "domain/sync/sync_conflicts_repository.h"
#include "domain/sync/sync_coordinator.h"
#include "services/export_snapshot.h"

namespace vellumby {

// What the online sync coordinator of an account is built from.
struct OnlineSyncInputs {
    std::shared_ptr<DriftSyncV5Store> store;
    std::shared_ptr<HttpSyncV5Transport> transport;
    std::shared_ptr<AttachmentTransferWorker> attachmentWorker;
    QString deviceId;
    // The replica reset's clean-up: every cached blob, then the temporary attachment files.
    std::function<QCoro::Task<void>()> resetAttachments;
};

// The online sync coordinator of an account with what the opening runs of it.
struct OnlineSync {
    std::shared_ptr<SyncCoordinator> coordinator;  // mode online
    // Recovers interrupted outbox and bootstrap work and publishes the first status; run by
    // the opening after the attachment storage is ready. May be empty.
    std::function<QCoro::Task<void>()> initialize;
};

// How an account's sync pieces are made. The bootstrap fills it with the sync engine's
// coordinator and conflicts repository.
struct AccountSyncWiring {
    // The coordinator of an account opened with a sync transport (required then).
    std::function<OnlineSync(OnlineSyncInputs)> onlineCoordinator;
    // The conflicts repository of an account database; `notifyLocalChange` is the
    // coordinator's. Without one the account gets the unavailable variant of its scope.
    std::function<std::shared_ptr<SyncConflictsRepository>(std::shared_ptr<DriftSyncV5Store> store,
                                                           std::function<void()> notifyLocalChange)>
        conflicts;
};

// The steps of an opening, named for the failure hook of the tests.
namespace binding_steps {
inline constexpr const char* database = "database";
inline constexpr const char* deviceId = "device_id";
inline constexpr const char* wiring = "wiring";
inline constexpr const char* attachmentStorage = "attachment_storage";
inline constexpr const char* syncInitialize = "sync_initialize";
}  // namespace binding_steps

struct DriftAppBindingsOptions {
    // Where the scope databases live (the platform's application-support folder by default).
    std::optional<SyncV5DatabasePaths> databasePaths;
    // With a sync transport an account gets the online coordinator (`accountSync`), without
    // one the in-memory coordinator; likewise the shared pages with and without a transport.
    std::shared_ptr<SharedPagesTransport> sharedPagesTransport;
    std::shared_ptr<HttpSyncV5Transport> syncTransport;
    AccountSyncWiring accountSync;
    // For tests: called before each step of `open` (binding_steps); may throw.
    std::function<void(const char* step)> beforeStep;
};

// The sync device id of this installation: the preference "sync_v5.device_id" when it holds a
// canonical lower-case UUID, else a new random one that is stored first.
QCoro::Task<QString> readSyncDeviceId(std::shared_ptr<DevicePreferences> preferences);

// Everything bound to one open scope database: the repository store, the repositories, the
// attachment store and transfer queue, the sync coordinator, the conflicts and shared-pages
// repositories. Owns the database, the sync coordinator and the shared-pages transport.
class DriftAppBindings {
public:
    // Opens the scope database, wires the bindings on it, prepares the attachment storage
    // and initializes an online coordinator. A failure after the database opened closes
    // everything opened so far before it is passed on.
    static QCoro::Task<std::shared_ptr<DriftAppBindings>> open(
        RepositoryScope scope, std::shared_ptr<DevicePreferences> devicePreferences,
        DriftAppBindingsOptions options = {});

    // Wires bindings around an open database (which they then own). A failure leaves the
    // database open: the caller still owns it. The attachment store is made on the database's
    // folder unless one is given.
    static std::shared_ptr<DriftAppBindings> fromDatabase(
        std::shared_ptr<SyncV5Database> database, QString deviceId,
        std::shared_ptr<DevicePreferences> devicePreferences,
        std::shared_ptr<SharedPagesTransport> sharedPagesTransport,
        std::shared_ptr<HttpSyncV5Transport> syncTransport, AccountSyncWiring accountSync = {},
        std::shared_ptr<LocalAttachmentStore> attachmentStore = nullptr);

    ~DriftAppBindings();
    DriftAppBindings(const DriftAppBindings&) = delete;
    DriftAppBindings& operator=(const DriftAppBindings&) = delete;

    // In order: the sync coordinator, the write gate paused for good and drained (every write
    // admitted before finishes), the temporary attachment files, the shared-pages transport,
    // the database. Later calls wait for the first one and give its result.
    QCoro::Task<void> close();

    QCoro::Task<ExportSnapshot> readExportSnapshot();
    QCoro::Task<LocalDatabaseUsage> readLocalDatabaseUsage();

    const RepositoryScope& scope() const { return scope_; }

    std::shared_ptr<SyncV5Database> database;
    std::shared_ptr<DriftRepositoryStore> repositoryStore;
    std::shared_ptr<DriftJournalRepository> journalRepository;
    std::shared_ptr<DriftPagesRepository> pagesRepository;
    std::shared_ptr<DriftTasksRepository> tasksRepository;
    std::shared_ptr<DriftPeopleRepository> peopleRepository;
    std::shared_ptr<DriftPlaintextSearchRepository> searchRepository;
    std::shared_ptr<DriftCategoriesRepository> categoriesRepository;
    std::shared_ptr<DriftAttachmentsRepository> attachmentsRepository;
    std::shared_ptr<DriftLinkedDeleteRepository> linkedDeleteRepository;
    std::shared_ptr<SharedPagesRepository> sharedPagesRepository;
    std::shared_ptr<SharedPagesTransport> sharedPagesTransport;
    std::shared_ptr<DriftAccountSettingsRepository> accountSettingsRepository;
    std::shared_ptr<SyncCoordinator> syncCoordinator;
    std::shared_ptr<SyncConflictsRepository> conflictsRepository;
    std::shared_ptr<DevicePreferences> devicePreferences;
    std::shared_ptr<LocalAttachmentStore> attachmentStore;
    std::shared_ptr<DriftAttachmentStateStore> attachmentStateStore;
    std::shared_ptr<DriftAttachmentBlobGateway> blobGateway;
    // The account's sync store (none for a local profile).
    std::shared_ptr<DriftSyncV5Store> syncStore;

private:
    explicit DriftAppBindings(RepositoryScope scope) : scope_(std::move(scope)) {}
    QCoro::Task<void> closeSteps();

    RepositoryScope scope_;
    std::function<QCoro::Task<void>()> initializeSync_;
    struct Closing;
    std::shared_ptr<Closing> closing_;
};

}  // namespace vellumby

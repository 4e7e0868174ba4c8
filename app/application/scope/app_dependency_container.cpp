/*
 * Assembles what belongs to one open scope and takes it apart again. The two factories check that
 * the bindings fit the kind of scope, then the constructor checks the scope of the bindings and
 * their repositories before it subscribes to the sync statuses. From then on each status is
 * translated into the auth and connectivity stores. Closing runs once, in a fixed order, and its
 * outcome is shared by everyone who asks for it.
 */
#include "application/scope/app_dependency_container.h"

#include "application/no_network_online_app_services.h"
#include "data/repositories/drift_export_source.h"

namespace vellumby {

namespace {

// The file of an attachment's verified local copy (in an account downloaded first when it is
// missing).
QCoro::Task<QString> locateAttachmentFile(std::shared_ptr<AttachmentUiAdapter> adapter,
                                          AttachmentRecord record) {
    // Only the record and the ready phase are filled in before the adapter is asked for the file.
    // The adapter is held by value, so it lives until the wait is over.
    AttachmentUiItem item;
    item.record = record;
    item.phase = AttachmentUiPhase::ready;
    auto preparing = adapter->prepareOpen(item);
    const QUrl location = co_await std::move(preparing);
    co_return location.toLocalFile();
}

// Runs inside the constructor's initializer list, so that missing or foreign bindings are refused
// before the members after them dereference the pointer.
std::shared_ptr<DriftAppBindings> requireBindings(std::shared_ptr<DriftAppBindings> bindings,
                                                  const RepositoryScope& scope) {
    if (!bindings) throw ArgumentError(QStringLiteral("bindings"), QStringLiteral("is missing"));
    if (bindings->scope() != scope) throw ScopeBindingMismatch(scope, bindings->scope());
    return bindings;
}

void requireScope(const RepositoryScope& expected, const RepositoryScope& found) {
    if (found != expected) throw ScopeBindingMismatch(expected, found);
}

// Keeps the two runtime states in step with a sync status.
void applySyncStatus(AuthStateStore& auth, ConnectivityStateStore& connectivity,
                     const SyncStatus& status) {
    switch (status.phase()) {
        // Needing a sign-in counts as being connected, so both stores change. Offline, by
        // contrast, leaves the auth state alone: losing the connection does not sign anyone out.
        case SyncPhase::authRequired:
            connectivity.setValue(ConnectivityStatus::online);
            auth.setValue(AuthStatus::required);
            break;
        case SyncPhase::offline:
            connectivity.setValue(ConnectivityStatus::offline);
            break;
        // These phases say nothing certain about either state, so both keep their values.
        case SyncPhase::bootstrapRequired:
        case SyncPhase::bootstrapping:
            break;
        default:
            // Other phases count as online only for an authenticated account. While auth is still
            // unknown, a synchronizing status leaves connectivity as it was.
            if (auth.value() == AuthStatus::authenticated)
                connectivity.setValue(ConnectivityStatus::online);
    }
}

}  // namespace

ScopeBindingMismatch::ScopeBindingMismatch(RepositoryScope expected, RepositoryScope found)
    : Error(QStringLiteral("Expected bindings for ") + expected.toString() +
            QStringLiteral(", got ") + found.toString()),
      expected_(std::move(expected)),
      found_(std::move(found)) {}

// The shared outcome of the one close. It is held by shared pointer, so a waiting close call can
// still read it through its own copy.
struct AppDependencyContainer::Closing {
    bool started = false;
    AsyncEvent done;
    std::exception_ptr error;
};

std::shared_ptr<AppDependencyContainer> AppDependencyContainer::localProfile(
    std::shared_ptr<DriftAppBindings> bindings, RepositoryScope scope) {
    // Both the coordinator's mode and the shared pages must show that nothing reaches a server.
    // The null check comes first because the later conditions dereference the bindings.
    if (!scope.isLocalProfile() || !bindings ||
        bindings->syncCoordinator->mode() != SyncCoordinatorMode::localOnly ||
        bindings->sharedPagesRepository->isAvailable())
        throw ArgumentError(QStringLiteral("bindings"),
                            QStringLiteral("Local container requires no-network bindings"));
    auto services = std::make_shared<NoNetworkOnlineAppServices>(scope);
    auto container = std::make_shared<AppDependencyContainer>(bindings, services, scope);
    // The function can be copied out of the container. A weak pointer keeps such a copy from
    // holding the bindings alive.
    std::weak_ptr<DriftAppBindings> weak = bindings;
    container->readLocalDatabaseUsage = [weak]() -> QCoro::Task<LocalDatabaseUsage> {
        // The strong pointer taken here keeps the bindings alive until the read has finished.
        auto bindings = weak.lock();
        if (!bindings) throw StateError(QStringLiteral("The local profile is closed"));
        co_return co_await bindings->readLocalDatabaseUsage();
    };
    return container;
}

std::shared_ptr<AppDependencyContainer> AppDependencyContainer::onlineAccount(
    std::shared_ptr<DriftAppBindings> bindings, std::shared_ptr<OnlineAppServices> services,
    RepositoryScope scope) {
    // Mirrors the local check with the opposite conditions, and also requires the services, which
    // the caller supplies here.
    if (!scope.isOnlineAccount() || !bindings || !services ||
        bindings->syncCoordinator->mode() != SyncCoordinatorMode::online ||
        !bindings->sharedPagesRepository->isAvailable())
        throw ArgumentError(QStringLiteral("bindings"),
                            QStringLiteral("Online container requires online-only bindings"));
    return std::make_shared<AppDependencyContainer>(std::move(bindings), std::move(services),
                                                    std::move(scope));
}

// The initializers run in the order in which the members are declared: the bindings must be
// checked before the deletes and the attachment adapter are built from them, and the adapter needs
// the deletes.
AppDependencyContainer::AppDependencyContainer(std::shared_ptr<DriftAppBindings> bindings_,
                                               std::shared_ptr<OnlineAppServices> services_,
                                               RepositoryScope scope_)
    : scope(scope_),
      bindings(requireBindings(std::move(bindings_), scope_)),
      services(std::move(services_)),
      deletes(std::make_shared<LinkedDeleteUseCases>(bindings->linkedDeleteRepository,
                                                     bindings->syncCoordinator)),
      attachmentUi(std::make_shared<AttachmentUiAdapter>(scope, bindings->attachmentsRepository,
                                                         bindings->blobGateway, deletes,
                                                         bindings->syncCoordinator)),
      authState(std::make_shared<AuthStateStore>(AuthStatus::unknown)),
      connectivityState(std::make_shared<ConnectivityStateStore>(ConnectivityStatus::unknown)),
      closing_(std::make_shared<Closing>()) {
    // The bindings' own scope was checked above, but a repository could still belong to another
    // one. This happens before the subscription, so a mismatch leaves no listener behind.
    const auto& b = *bindings;
    requireScope(scope, b.journalRepository->scope());
    requireScope(scope, b.pagesRepository->scope());
    requireScope(scope, b.tasksRepository->scope());
    requireScope(scope, b.peopleRepository->scope());
    requireScope(scope, b.searchRepository->scope());
    requireScope(scope, b.categoriesRepository->scope());
    requireScope(scope, b.attachmentsRepository->scope());
    requireScope(scope, b.linkedDeleteRepository->scope());
    requireScope(scope, b.sharedPagesRepository->scope());
    requireScope(scope, b.accountSettingsRepository->scope());
    requireScope(scope, b.conflictsRepository->scope());

    // Takes over the present status at once, so the stores do not wait for the next change to
    // leave their unknown values.
    applySyncStatus(*authState, *connectivityState, b.syncCoordinator->status());
    // The stores outlive a late status: the callback holds them, not the container.
    auto auth = authState;
    auto connectivity = connectivityState;
    statusSubscription_ =
        b.syncCoordinator->statuses().listen([auth, connectivity](const SyncStatus& status) {
            applySyncStatus(*auth, *connectivity, status);
        });
}

AppDependencyContainer::~AppDependencyContainer() = default;

// The callback captures the adapter and not the container, so an export already handed out does
// not depend on the container object staying alive.
std::shared_ptr<MarkdownExport> AppDependencyContainer::markdownExport() const {
    std::shared_ptr<AttachmentUiAdapter> adapter = attachmentUi;
    return std::make_shared<MarkdownExport>(
        std::make_shared<DriftExportSource>(bindings->repositoryStore),
        [adapter](AttachmentRecord record) { return locateAttachmentFile(adapter, record); });
}

QCoro::Task<void> AppDependencyContainer::close() {
    auto closing = closing_;
    // A second caller waits for the running close, or passes straight through if it is over, and
    // then gets the same failure if there was one.
    if (closing->started) {
        co_await closing->done;
        if (closing->error) std::rethrow_exception(closing->error);
        co_return;
    }
    // Set before the first wait, so that a call arriving during the steps does not run them again.
    closing->started = true;
    try {
        co_await closeSteps();
    } catch (...) {
        // Kept rather than thrown on, so that the event below is set after a failure too;
        // otherwise later callers would wait forever.
        closing->error = std::current_exception();
    }
    closing->done.set();
    if (closing->error) std::rethrow_exception(closing->error);
}

QCoro::Task<void> AppDependencyContainer::closeSteps() {
    // Every step runs even when one before it failed, so that the database is always closed;
    // the first failure is raised at the end.
    std::exception_ptr failure;
    // Dropping the subscription first keeps statuses sent during the shutdown out of the stores.
    statusSubscription_ = Subscription();
    try {
        // The coordinator stops before the bindings close, so that synchronization has ended when
        // the database goes away.
        co_await bindings->syncCoordinator->stop();
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await services->close();
    } catch (...) {
        // Only the first failure is kept: if the stop and the bindings' close both fail, the
        // caller sees that of the stop.
        if (!failure) failure = std::current_exception();
    }
    try {
        co_await bindings->close();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    authState->close();
    connectivityState->close();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vellumby

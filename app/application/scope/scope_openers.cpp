/*
 * Opens a scope by building its bindings and wrapping them in a container, either for a local
 * profile or for an online account over HTTP. The online opener also creates two transports and
 * the services, and has to close them itself when a later step fails. Both openers store an
 * exception first, release what they hold, and only then rethrow, so callers get a complete
 * container or an error.
 */
#include "application/scope/scope_openers.h"

#include <QStandardPaths>

#include "application/scope/legacy_local_profile_importer.h"
#include "data/network/http_online_app_services.h"
#include "data/network/http_shared_pages_transport.h"

namespace vellumby {

namespace {

// Copies the settings both openers share. The transports stay unset here; the online opener adds
// them to its copy before opening the bindings.
DriftAppBindingsOptions bindingsOptions(const ScopeEnvironment& environment) {
    DriftAppBindingsOptions options;
    options.databasePaths = environment.databasePaths;
    options.accountSync = environment.accountSync;
    options.beforeStep = environment.beforeStep;
    return options;
}

}  // namespace

QCoro::Task<std::shared_ptr<AppDependencyContainer>> openLocalProfile(
    RepositoryScope scope, ScopeEnvironment environment) {
    // This stands outside the try block because a failure here leaves no bindings for this
    // function to close.
    auto bindings = co_await DriftAppBindings::open(scope, environment.devicePreferences,
                                                    bindingsOptions(environment));
    std::shared_ptr<AppDependencyContainer> container;
    // C++ does not allow co_await inside a catch handler, so the exception is kept here and the
    // closing is awaited after the block.
    std::exception_ptr failure;
    try {
        const QString documents =
            environment.documentsDirectory.isEmpty()
                ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                : environment.documentsDirectory;
        LegacyLocalProfileImporter importer(environment.devicePreferences);
        co_await importer.importIfNeeded(bindings,
                                         LegacyLocalProfileImporter::sourceDirectory(documents));
        // The listener runs after the import has completed. An exception from it counts as a
        // failed opening and closes the bindings.
        if (environment.onLocalProfileBindings) environment.onLocalProfileBindings(bindings);
        container = AppDependencyContainer::localProfile(bindings, scope);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A standard exception from closing is dropped, so the caller sees the failure that caused
        // it.
        try {
            co_await bindings->close();
        } catch (const std::exception&) {
        }
        std::rethrow_exception(failure);
    }
    co_return container;
}

QCoro::Task<std::shared_ptr<AppDependencyContainer>> openHttpOnlineAccount(
    RepositoryScope scope, ScopeEnvironment environment, std::shared_ptr<SyncV5Session> session,
    BaseUriProvider baseUriProvider) {
    // As this is a coroutine, both argument errors reach the caller when the task is awaited, not
    // at the call itself.
    if (!scope.isOnlineAccount())
        throw ArgumentError(QStringLiteral("scope"),
                            QStringLiteral("HTTP account opener requires an online scope"),
                            scope.toString());
    if (!environment.analytics)
        throw ArgumentError(QStringLiteral("analytics"), QStringLiteral("is missing"));
    auto syncTransport =
        std::make_shared<HttpSyncV5Transport>(baseUriProvider, session, scope.uuid());
    auto sharedPagesTransport =
        std::make_shared<HttpSharedPagesTransport>(session, baseUriProvider);
    auto services =
        std::make_shared<HttpOnlineAppServices>(session, environment.analytics, baseUriProvider);

    // Declared outside the try block so the cleanup can see how far the opening got: null means
    // the bindings never opened.
    std::shared_ptr<DriftAppBindings> bindings;
    std::shared_ptr<AppDependencyContainer> container;
    std::exception_ptr failure;
    try {
        auto options = bindingsOptions(environment);
        options.syncTransport = syncTransport;
        options.sharedPagesTransport = sharedPagesTransport;
        bindings = co_await DriftAppBindings::open(scope, environment.devicePreferences,
                                                   std::move(options));
        container = AppDependencyContainer::onlineAccount(bindings, services, scope);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return container;

    // A failure while closing the bindings is the one raised; the clients close regardless.
    if (bindings) {
        // The bindings close before the transports they were given, which are still open at this
        // point.
        try {
            co_await bindings->close();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    auto closingSync = syncTransport->close();
    auto closingPages = sharedPagesTransport->close();
    auto closingServices = services->close();
    // All three closings were called before the first is awaited. Each await has its own try
    // block, so a standard exception from one does not skip the others.
    for (auto* closing : {&closingSync, &closingPages, &closingServices}) {
        try {
            co_await std::move(*closing);
        } catch (const std::exception&) {
        }
    }
    std::rethrow_exception(failure);
}

}  // namespace vellumby

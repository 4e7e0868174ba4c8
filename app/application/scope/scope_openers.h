#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

#include "application/analytics_service.h"
#include "application/scope/app_dependency_container.h"
#include "data/network/online_http_client.h"
#include "data/preferences/sync_v5_session.h"

namespace vellumby {

// What the scope openers share for the life of the program; the bootstrap builds it once.
struct ScopeEnvironment {
    std::shared_ptr<DevicePreferences> devicePreferences;
    // Where the scope databases live (the platform's application-support folder by default).
    std::optional<SyncV5DatabasePaths> databasePaths;
    // The user's documents folder, where the old app kept its files (the platform's by
    // default).
    QString documentsDirectory;
    // Started by the online services once a session is confirmed (required for accounts).
    std::shared_ptr<AnalyticsService> analytics;
    AccountSyncWiring accountSync;
    // Told the bindings of every local profile that opened (the personal transfer reads them).
    std::function<void(std::shared_ptr<DriftAppBindings>)> onLocalProfileBindings;
    // For tests: called before each step of the bindings' opening; may throw.
    std::function<void(const char* step)> beforeStep;
};

// The opener of a local profile: the bindings without transports, the one-time import of the
// old file-based data, the container. A failure closes whatever was opened.
QCoro::Task<std::shared_ptr<AppDependencyContainer>> openLocalProfile(RepositoryScope scope,
                                                                      ScopeEnvironment environment);

// The opener of an online account over HTTP: the sync and shared-pages transports and the
// online services over `baseUriProvider` (the build's server when empty) and the session, the
// bindings with online sync, the container. ArgumentError "HTTP account opener requires an
// online scope" before anything is built; any later failure closes everything it opened.
QCoro::Task<std::shared_ptr<AppDependencyContainer>> openHttpOnlineAccount(
    RepositoryScope scope, ScopeEnvironment environment, std::shared_ptr<SyncV5Session> session,
    BaseUriProvider baseUriProvider = {});

}  // namespace vellumby

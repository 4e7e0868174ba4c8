#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

#include "application/scope/legacy_local_profile_importer.h"
#include "application/scope/scope_openers.h"
#include "data/in_memory/in_memory_sync_coordinator.h"
#include "data/preferences/shared_preferences_device_preferences.h"
#include "support/online_fixture.h"
#include "support/run_task.h"

namespace vellumby::test {

// An account's online coordinator for the scope tests: the in-memory one, counting its starts
// and stops, and keeping what the bindings built it from.
class RecordingOnlineCoordinator : public InMemorySyncCoordinator {
public:
    explicit RecordingOnlineCoordinator(OnlineSyncInputs inputs) : inputs(std::move(inputs)) {}
    QCoro::Task<void> start() override {
        ++starts;
        co_return;
    }
    QCoro::Task<void> stop() override {
        ++stops;
        co_return;
    }
    OnlineSyncInputs inputs;
    int starts = 0;
    int stops = 0;
    int initializations = 0;
};

// The account sync wiring of the tests: a RecordingOnlineCoordinator per opening, the last one
// kept in `last`.
struct RecordingAccountSync {
    std::shared_ptr<std::shared_ptr<RecordingOnlineCoordinator>> last =
        std::make_shared<std::shared_ptr<RecordingOnlineCoordinator>>();

    AccountSyncWiring wiring() const {
        AccountSyncWiring wiring;
        auto slot = last;
        wiring.onlineCoordinator = [slot](OnlineSyncInputs inputs) {
            auto coordinator = std::make_shared<RecordingOnlineCoordinator>(std::move(inputs));
            *slot = coordinator;
            std::weak_ptr<RecordingOnlineCoordinator> weak = coordinator;
            return OnlineSync{coordinator, [weak]() -> QCoro::Task<void> {
                                  if (auto target = weak.lock()) ++target->initializations;
                                  co_return;
                              }};
        };
        return wiring;
    }
};

// Open file descriptors of this process that name `file` (Linux): shows whether a database
// file is still open.
inline int openDescriptorsOf(const QString& file) {
    const QString target = QFileInfo(file).canonicalFilePath();
    if (target.isEmpty()) return 0;
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& entry :
         fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (QFileInfo(fds.filePath(entry)).symLinkTarget() == target) ++count;
    return count;
}

// A temporary installation: device preferences, the scope databases' folder, a documents
// folder, and the environment the scope openers share.
class ScopeEnvironmentFixture {
public:
    ScopeEnvironmentFixture()
        : preferences(std::make_shared<SharedPreferencesDevicePreferences>(
              PreferenceStore::open(dir.filePath(QStringLiteral("preferences.json"))))),
          paths(dir.filePath(QStringLiteral("support"))) {
        QDir(dir.path()).mkpath(QStringLiteral("documents"));
    }

    ScopeEnvironment environment() const {
        ScopeEnvironment environment;
        environment.devicePreferences = preferences;
        environment.databasePaths = paths;
        environment.documentsDirectory = documents();
        environment.analytics = std::make_shared<RecordingAnalytics>();
        environment.accountSync = accountSync.wiring();
        return environment;
    }
    DriftAppBindingsOptions bindingsOptions() const {
        DriftAppBindingsOptions options;
        options.databasePaths = paths;
        options.accountSync = accountSync.wiring();
        return options;
    }

    QString documents() const { return dir.filePath(QStringLiteral("documents")); }
    QString legacyFolder() const {
        return LegacyLocalProfileImporter::sourceDirectory(documents());
    }
    QString databaseFile(const RepositoryScope& scope) const {
        return paths.databaseFileFor(scope);
    }

    QTemporaryDir dir;
    std::shared_ptr<SharedPreferencesDevicePreferences> preferences;
    SyncV5DatabasePaths paths;
    RecordingAccountSync accountSync;
};

inline const RepositoryScope kLocalScope =
    RepositoryScope::localProfile(QStringLiteral("10000000-0000-4000-8000-000000000001"));
inline const RepositoryScope kOtherLocalScope =
    RepositoryScope::localProfile(QStringLiteral("10000000-0000-4000-8000-000000000002"));

}  // namespace vellumby::test

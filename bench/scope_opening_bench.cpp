// Opening a local profile through the app mode coordinator until it reports ready (the start of
// the app: `initialize` restores the saved local profile), against
// opening the bare database in the same run. The profile holds 100,000 journal notes (ten a
// day), written once with direct SQL outside the timed part. The coordinator's opening adds
// the bindings, the attachment storage's start-up steps, the legacy import's check and the
// container. Closing is not timed, in either: neither the close nor the end of the objects
// (the coordinator with everything it holds, the bare database) that follows it. Target: at
// most 2x the bare opening.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "application/scope/app_mode_coordinator.h"
#include "application/scope/scope_openers.h"
#include "data/database/sync_v5_database_opener.h"
#include "data/preferences/shared_preferences_device_preferences.h"
#include "journal_fill.h"
#include "ratio_reporter.h"
#include "support/run_task.h"

using namespace vellumby;
using vellumby::test::runTask;

namespace {

constexpr int kDays = 10000;
constexpr int kNotesPerDay = 10;

QString uuidFor(int kind, int number) { return bench::benchUuid(kind, number); }

struct Installation {
    QTemporaryDir dir;
    std::shared_ptr<DevicePreferences> preferences;
    std::shared_ptr<AppModeSelectionStore> selection;
    SyncV5DatabasePaths paths{dir.filePath(QStringLiteral("support"))};
    RepositoryScope scope = RepositoryScope::localProfile(uuidFor(1, 1));

    Installation() {
        preferences = std::make_shared<SharedPreferencesDevicePreferences>(
            PreferenceStore::open(dir.filePath(QStringLiteral("preferences.json"))));
        selection = std::make_shared<AppModeSelectionStore>(preferences);
        // The saved choice: the local profile, restored by each start.
        runTask(preferences->write(AppModeSelectionStore::kLocalProfileUuidKey, scope.uuid()));
        runTask(preferences->write(AppModeSelectionStore::kSelectedModeKey,
                                   appModeSelectionText(AppModeSelection::localProfile)));
        auto database = runTask(SyncV5DatabaseOpener::open(scope, paths));
        bench::fillJournal(*database, kDays, kNotesPerDay);
        runTask(database->close());
    }

    ScopeEnvironment environment() const {
        ScopeEnvironment environment;
        environment.devicePreferences = preferences;
        environment.databasePaths = paths;
        environment.documentsDirectory = dir.filePath(QStringLiteral("documents"));
        return environment;
    }
};

Installation* installation = nullptr;

void BM_OpenLocalProfileThroughCoordinator(benchmark::State& state) {
    // Where the time goes: the time from the start of each opening to each step of the bindings.
    auto steps = std::make_shared<std::vector<std::pair<std::string, double>>>();
    auto started = std::make_shared<QElapsedTimer>();
    auto environment = installation->environment();
    environment.beforeStep = [steps, started](const char* step) {
        steps->emplace_back(step, double(started->nsecsElapsed()) / 1e6);
    };
    const ScopeOpener local = [environment, steps, started](RepositoryScope scope) {
        steps->emplace_back("opener", double(started->nsecsElapsed()) / 1e6);
        return openLocalProfile(std::move(scope), environment);
    };
    std::map<std::string, double> totals;
    double readyTotal = 0;
    int runs = 0;
    const ScopeOpener online =
        [](RepositoryScope) -> QCoro::Task<std::shared_ptr<AppDependencyContainer>> {
        throw StateError(QStringLiteral("no accounts here"));
        co_return std::shared_ptr<AppDependencyContainer>();
    };
    for (auto _ : state) {
        steps->clear();
        started->start();
        auto coordinator =
            std::make_unique<AppModeCoordinator>(local, online, installation->selection);
        runTask(coordinator->initialize());
        if (coordinator->state().phase != AppModePhase::ready) state.SkipWithError("not ready");
        state.PauseTiming();
        readyTotal += double(started->nsecsElapsed()) / 1e6;
        for (const auto& [step, at] : *steps) totals[step] += at;
        ++runs;
        runTask(coordinator->close());
        coordinator.reset();
        state.ResumeTiming();
    }
    if (runs == 0) return;
    std::string line = "mean time from the start to each step (ms):";
    for (const auto& [step, at] : totals) line += " " + step + " " + std::to_string(at / runs);
    line += " ready " + std::to_string(readyTotal / runs);
    state.SetLabel(line);
}

void BM_OpenBareDatabase(benchmark::State& state) {
    for (auto _ : state) {
        auto database =
            runTask(SyncV5DatabaseOpener::open(installation->scope, installation->paths));
        state.PauseTiming();
        runTask(database->close());
        database.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_OpenLocalProfileThroughCoordinator)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenBareDatabase)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability.info=false"));
    auto built = std::make_unique<Installation>();
    installation = built.get();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter("BM_OpenLocalProfileThroughCoordinator", "BM_OpenBareDatabase",
                           "local profile opening through the coordinator / bare database "
                           "(target: at most 2x)");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio();
    benchmark::Shutdown();
    installation = nullptr;
    built.reset();
    return 0;
}

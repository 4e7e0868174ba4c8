// Process start to the shell's first frame: the app's main window over a saved local profile of
// 100,000 journal notes (10,000 days of ten), against a bare Qt window's first frame, both in a
// fresh process of this program started by the same run (offscreen platform). An iteration
// ends when the child reports its first frame. Target: at most 2x the bare window.
//   app_start_bench                  the benchmark
//   app_start_bench --bare           (child) a bare window
//   app_start_bench --app <folder>   (child) the app over the installation in <folder>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "data/database/sync_v5_database_opener.h"
#include "data/preferences/app_mode_selection_store.h"
#include "data/preferences/shared_preferences_device_preferences.h"
#include "journal_fill.h"
#include "main.h"
#include "ratio_reporter.h"
#include "support/fake_credential_store.h"
#include "support/online_fixture.h"
#include "ui/app/onboarding_page.h"
#include "ui/app/theme.h"

using namespace vellumby;

namespace {

constexpr int kDays = 10000;
constexpr int kNotesPerDay = 10;

// Ends the child process once a widget named `name` has been painted.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QString name) : name_(std::move(name)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->objectName() == name_) {
            std::fputs("frame\n", stdout);
            std::fflush(stdout);
            std::_Exit(0);
        }
        return false;
    }

private:
    QString name_;
};

int runBareWindow(int argc, char** argv) {
    QApplication application(argc, argv);
    FirstPaint painted(QStringLiteral("bare"));
    application.installEventFilter(&painted);
    QWidget window;
    window.setObjectName(QStringLiteral("bare"));
    window.resize(1100, 760);
    window.show();
    return application.exec();
}

int runApp(int argc, char** argv, const QString& folder) {
    QApplication application(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability.info=false"));
    theme::apply(application);
    FirstPaint painted(QStringLiteral("app-shell"));
    application.installEventFilter(&painted);
    BootstrapOptions options;
    options.preferencesFile = folder + QStringLiteral("/preferences.json");
    options.databasePaths = SyncV5DatabasePaths(folder);
    options.documentsDirectory = folder + QStringLiteral("/documents");
    options.credentials = std::make_shared<test::FakeCredentialStore>();
    options.analytics = std::make_shared<test::RecordingAnalytics>();
    AppWindow window(options);
    window.show();
    return application.exec();
}

// A saved local profile of kDays x kNotesPerDay notes, the introduction done.
struct Installation {
    QTemporaryDir dir;

    Installation() {
        auto preferences = std::make_shared<SharedPreferencesDevicePreferences>(
            PreferenceStore::open(dir.filePath(QStringLiteral("preferences.json"))));
        test::runTask(markOnboardingCompleted(preferences));
        const auto scope = RepositoryScope::localProfile(
            test::runTask(AppModeSelectionStore(preferences).selectLocalProfile()));
        auto database =
            test::runTask(SyncV5DatabaseOpener::open(scope, SyncV5DatabasePaths(dir.path())));
        bench::fillJournal(*database, kDays, kNotesPerDay);
        test::runTask(database->close());
    }
};

Installation* installation = nullptr;

void untilFirstFrame(benchmark::State& state, const QStringList& arguments) {
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        bool framed = false;
        while (!framed && child.waitForReadyRead(30000)) framed = child.readAll().contains("frame");
        state.PauseTiming();
        if (!framed) state.SkipWithError("no first frame");
        child.waitForFinished(30000);
        state.ResumeTiming();
    }
}

void BM_AppShellFirstFrame(benchmark::State& state) {
    untilFirstFrame(state, {QStringLiteral("--app"), installation->dir.path()});
}

void BM_BareWindowFirstFrame(benchmark::State& state) {
    untilFirstFrame(state, {QStringLiteral("--bare")});
}

BENCHMARK(BM_AppShellFirstFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_BareWindowFirstFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && qstrcmp(argv[1], "--bare") == 0) return runBareWindow(argc, argv);
    if (argc >= 3 && qstrcmp(argv[1], "--app") == 0)
        return runApp(argc, argv, QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability.info=false"));
    auto built = std::make_unique<Installation>();
    installation = built.get();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter("BM_AppShellFirstFrame", "BM_BareWindowFirstFrame",
                           "process start to the shell's first frame (100,000 notes) / bare "
                           "window's first frame");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio();
    benchmark::Shutdown();
    installation = nullptr;
    built.reset();
    return 0;
}

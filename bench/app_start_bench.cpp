// Process start to the shell's first frame: the app's main window over a saved local profile of
// 100,000 journal notes (10,000 days of ten), against a bare Qt window's first frame, each in a
// fresh process started by the same run (offscreen platform). The bare window is a program of
// its own (bare_window, beside this one) that loads nothing of the app's, so the app's
// libraries and their start count against the app alone. An iteration ends when the child
// reports its first frame. Target: at most 2x the bare window.
// Also, against the same bare window, process start to the first local data: the start-up
// figure the shell records once the journal feed has drawn its first days (what the user
// waits for); that child checks that notes are on screen by then.
//   app_start_bench                       the benchmark
//   app_start_bench --app <folder>        (child) the app over the installation in <folder>
//   app_start_bench --app-data <folder>   (child) the same, until the first local data
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFrame>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "journal_fill.h"
#include "main.h"
#include "platform/start_heap.h"
#include "platform/system_fonts.h"
#include "ratio_reporter.h"
#include "support/online_fixture.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"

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

// Ends the child process once the first-local-data figure is recorded, saying whether a journal
// note was on screen by then ("data") or not ("nodata").
void endAtFirstLocalData(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (qstrcmp(context.category, "sync_v5.observability") != 0 ||
        !message.contains(QStringLiteral(R"("metric":"firstLocalDataDuration")")))
        return;
    bool shown = false;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (qobject_cast<QFrame*>(widget) && widget->isVisible() &&
            widget->objectName().startsWith(QStringLiteral("journal-note-")) &&
            !widget->visibleRegion().isEmpty())
            shown = true;
    }
    std::fputs(shown ? "data\n" : "nodata\n", stdout);
    std::fflush(stdout);
    std::_Exit(0);
}

int runApp(int argc, char** argv, const QString& folder, bool untilData) {
    // As the app's entry points do, first of all.
    reserveStartHeap();
    startReadingSystemFonts();
    startReadingTranslations();
    QApplication application(argc, argv);
    if (untilData) {
        // Only the start-up figures' lines are read; every other line is dropped.
        QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability.info=true"));
        qInstallMessageHandler(endAtFirstLocalData);
    } else {
        QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability.info=false"));
    }
    theme::apply(application);
    FirstPaint painted(QStringLiteral("app-shell"));
    if (!untilData) application.installEventFilter(&painted);
    BootstrapOptions options;
    options.preferencesFile = folder + QStringLiteral("/preferences.json");
    options.databasePaths = SyncV5DatabasePaths(folder);
    options.documentsDirectory = folder + QStringLiteral("/documents");
    // No credential store given: the system's, as in the program (a local profile's start
    // must not wait for it).
    options.analytics = std::make_shared<test::RecordingAnalytics>();
    AppWindow window(options);
    window.show();
    return application.exec();
}

// A saved local profile of kDays x kNotesPerDay notes, the introduction done.
struct Installation {
    QTemporaryDir dir;

    Installation() {
        bench::saveLocalProfile(dir.path(), [](SyncV5Database& database) {
            bench::fillJournal(database, kDays, kNotesPerDay);
        });
    }
};

Installation* installation = nullptr;

// Starts `program` with `arguments` until it prints `signal` on a line of its own.
void untilChildSays(benchmark::State& state, const QString& program, const QStringList& arguments,
                    const char* signal) {
    const QByteArray expected = QByteArray(signal) + '\n';
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(environment);
        child.start(program, arguments);
        QByteArray said;
        while (!said.endsWith('\n') && child.waitForReadyRead(30000)) said += child.readAll();
        state.PauseTiming();
        if (said != expected)
            state.SkipWithError(
                ("the child said " + said.trimmed().toStdString() + ", not " + std::string(signal))
                    .c_str());
        child.waitForFinished(30000);
        state.ResumeTiming();
    }
}

void BM_AppShellFirstFrame(benchmark::State& state) {
    untilChildSays(state, QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--app"), installation->dir.path()}, "frame");
}

void BM_AppFirstLocalData(benchmark::State& state) {
    untilChildSays(state, QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--app-data"), installation->dir.path()}, "data");
}

void BM_BareWindowFirstFrame(benchmark::State& state) {
    untilChildSays(state, QCoreApplication::applicationDirPath() + QStringLiteral("/bare_window"),
                   {}, "frame");
}

BENCHMARK(BM_AppShellFirstFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_AppFirstLocalData)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_BareWindowFirstFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && qstrcmp(argv[1], "--app") == 0)
        return runApp(argc, argv, QString::fromLocal8Bit(argv[2]), false);
    if (argc >= 3 && qstrcmp(argv[1], "--app-data") == 0)
        return runApp(argc, argv, QString::fromLocal8Bit(argv[2]), true);
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability.info=false"));
    auto built = std::make_unique<Installation>();
    installation = built.get();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter("BM_AppShellFirstFrame", "BM_BareWindowFirstFrame",
                           "process start to the shell's first frame (100,000 notes) / bare "
                           "window's first frame (target: at most 2x)");
    reporter.addRatio("BM_AppFirstLocalData",
                      "process start to the journal's first days on screen (first local data) / "
                      "bare window's first frame");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio();
    benchmark::Shutdown();
    installation = nullptr;
    built.reset();
    return 0;
}

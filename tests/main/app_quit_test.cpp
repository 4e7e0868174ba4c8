#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <cstdlib>

#include "application/scope/app_mode_coordinator.h"
#include "data/database/repository_write_gate.h"
#include "data/database/sync_v5_database_opener.h"
#include "data/preferences/app_mode_selection_store.h"
#include "data/preferences/shared_preferences_device_preferences.h"
#include "main.h"
#include "quit_signals.h"
#include "support/fake_credential_store.h"
#include "support/online_fixture.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// The child process of the quit test runs in this folder (set by the parent).
const char* const kStormFolderVariable = "VELLUMBY_QUIT_STORM_DIR";
constexpr int kWriters = 8;
// Enough writes to keep the worker busy when the quit comes; few enough that a loaded machine
// running the sanitizers reaches the quit well within the child's time.
constexpr int kQuitAfterAcknowledged = 60;

const QString kDocument = QStringLiteral("d0000000-0000-4000-8000-0000000000aa");

QString taskId(int n) {
    return QStringLiteral("c0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

BootstrapOptions stormOptions(const QString& folder) {
    BootstrapOptions options;
    options.preferencesFile = folder + QStringLiteral("/preferences.json");
    options.databasePaths = SyncV5DatabasePaths(folder);
    options.documentsDirectory = folder + QStringLiteral("/documents");
    options.credentials = std::make_shared<FakeCredentialStore>();
    options.analytics = std::make_shared<RecordingAnalytics>();
    return options;
}

// One line per event, written through at once: what the child saw before it died.
class Journal {
public:
    explicit Journal(const QString& file) : file_(file) {
        file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    }
    void line(const QString& text) { file_.write((text + QLatin1Char('\n')).toUtf8()); }

private:
    QFile file_;
};

}  // namespace

// Run only as the child of the test below: opens the saved local profile through the app's
// window, starts a storm of task writes, sends itself SIGTERM and ends the process the moment
// the window has shut down (no destructors, no more events: as the process exits).
TEST(AppQuitChild, WriteStormThenQuit) {
    const QString folder = qEnvironmentVariable(kStormFolderVariable);
    if (folder.isEmpty()) GTEST_SKIP() << "runs as the child of the quit test";
    Journal journal(folder + QStringLiteral("/journal.txt"));
    AppWindow window(stormOptions(folder));
    // SIGTERM reaches the window as it reaches the program's app: as a request to quit.
    launcher::routeQuitSignals(&window, [&window] { window.requestQuit(); });
    QObject::connect(&window, &AppWindow::shutDown, [&journal] {
        journal.line(QStringLiteral("shutdown"));
        std::_Exit(0);
    });
    window.show();
    ASSERT_TRUE(processEventsUntil(
        [&] {
            auto* coordinator = window.bootstrap()->coordinator();
            return coordinator && coordinator->state().phase == AppModePhase::ready;
        },
        20000));
    auto tasks = window.bootstrap()->coordinator()->currentContainer()->bindings->tasksRepository;

    int next = 0;
    int acknowledged = 0;
    bool quitSent = false;
    auto writer = [&]() -> QCoro::Task<void> {
        for (;;) {
            const QString id = taskId(next++);
            RepositoryTaskRecord record;
            record.id = id;
            record.documentId = kDocument;
            record.rawContent = QStringLiteral("storm ") + id;
            record.position = 1024;
            record.createdAt = QDateTime::currentDateTimeUtc();
            record.updatedAt = record.createdAt;
            journal.line(QStringLiteral("started ") + id);
            try {
                co_await tasks->saveTask(record);
            } catch (const RepositoryWritesPaused&) {
                journal.line(QStringLiteral("refused ") + id);
                co_return;
            }
            journal.line(QStringLiteral("acknowledged ") + id);
            if (++acknowledged == kQuitAfterAcknowledged && !quitSent) {
                quitSent = true;
                journal.line(QStringLiteral("quit"));
                std::raise(SIGTERM);
            }
        }
    };
    std::vector<QCoro::Task<void>> writers;
    for (int i = 0; i < kWriters; ++i) writers.push_back(writer());
    processEventsUntil([] { return false; }, 120000);
    FAIL() << "the window did not shut down";
}

TEST(AppQuit, QuitDuringAWriteStormLosesNoAcknowledgedWrite) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    // A local profile chosen before, so that the start opens it at once.
    RepositoryScope scope = RepositoryScope::localProfile(taskId(999999));
    {
        auto preferences = std::make_shared<SharedPreferencesDevicePreferences>(
            PreferenceStore::open(folder + QStringLiteral("/preferences.json")));
        runTask(preferences->write(QStringLiteral("onboarding_completed"), true));
        scope = RepositoryScope::localProfile(
            runTask(AppModeSelectionStore(preferences).selectLocalProfile()));
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromUtf8(kStormFolderVariable), folder);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=AppQuitChild.WriteStormThenQuit")});
    ASSERT_TRUE(child.waitForFinished(180000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);

    QFile journalFile(folder + QStringLiteral("/journal.txt"));
    ASSERT_TRUE(journalFile.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(journalFile.readAll()).split(QLatin1Char('\n'));
    ASSERT_TRUE(lines.contains(QStringLiteral("quit")));
    ASSERT_TRUE(lines.contains(QStringLiteral("shutdown")));
    // Every write acknowledged, and every write started before the quit (admitted then), must
    // be in the database after the restart.
    QSet<QString> mustExist;
    bool beforeQuit = true;
    for (const QString& line : lines) {
        if (line == QStringLiteral("quit")) beforeQuit = false;
        if (line.startsWith(QStringLiteral("acknowledged ")) ||
            (beforeQuit && line.startsWith(QStringLiteral("started "))))
            mustExist.insert(line.section(QLatin1Char(' '), 1));
    }
    ASSERT_GE(mustExist.size(), kQuitAfterAcknowledged);

    auto database = runTask(SyncV5DatabaseOpener::open(scope, SyncV5DatabasePaths(folder)));
    const QSet<QString> stored = runTask(database->connection().run([](SqliteConnection& c) {
        QSet<QString> ids;
        for (const auto& row : c.select(QStringLiteral("SELECT id FROM notes")))
            ids.insert(row.text(QStringLiteral("id")));
        return ids;
    }));
    runTask(database->close());
    QStringList missing;
    for (const QString& id : mustExist)
        if (!stored.contains(id)) missing.push_back(id);
    EXPECT_TRUE(missing.isEmpty())
        << missing.size() << " writes lost, e.g. " << missing.value(0).toStdString();
}

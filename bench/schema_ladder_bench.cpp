// Upgrading a large account file of schema 16 to the current schema: 100,000 notes (half of
// them on 2,000 pages of 25 notes each), 5,000 attachment links, 1,000 outbox rows and 200
// conflicts. Prints the time of the opening that runs the upgrade, the peak resident memory
// during it, and the largest size the write-ahead log reached.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <cstdio>

#include "data/database/schema_ladder.h"
#include "data/database/sync_v5_database_opener.h"
#include "support/legacy_database.h"
#include "support/run_task.h"
#include "support/test_constants.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// The peak resident set size since the last reset, in KiB.
long peakRssKib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

void resetPeakRss() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability=false"));
    QTemporaryDir dir;
    const SyncV5DatabasePaths paths(dir.path());
    const auto scope = RepositoryScope::onlineAccount(kAccountUuid);
    QDir().mkpath(paths.directoryFor(scope));
    const QString file = paths.databaseFileFor(scope);

    QElapsedTimer timer;
    timer.start();
    writeLegacyDatabase(file, LegacyKind::account, 16);
    LegacyVolume volume;
    volume.journalNotes = 50000;
    volume.pages = 2000;
    volume.notesPerPage = 25;
    volume.links = 5000;
    volume.outboxRows = 1000;
    volume.conflicts = 200;
    addLegacyVolume(file, LegacyKind::account, 16, volume);
    std::printf("fixture: %.2f s, %.1f MiB\n", timer.elapsed() / 1000.0,
                mib(QFileInfo(file).size()));

    resetPeakRss();
    const long rssBefore = peakRssKib();
    // The time of each step's work (the hook runs inside the step, before its header update).
    QElapsedTimer stepTimer;
    QStringList steps;
    SchemaLadder::stepHook() = [&](int to) {
        steps << QStringLiteral("%1: %2 s").arg(to).arg(stepTimer.elapsed() / 1000.0, 0, 'f', 2);
        stepTimer.restart();
    };
    stepTimer.start();
    timer.restart();
    auto db = runTask(SyncV5DatabaseOpener::open(scope, paths), 600000);
    const double seconds = timer.elapsed() / 1000.0;
    const long peak = peakRssKib();
    const qint64 wal = QFileInfo(file + QStringLiteral("-wal")).size();
    runTask(db->close());
    std::printf(
        "upgrade 16 -> 20: %.2f s, peak RSS %.1f MiB (%.1f MiB before), WAL %.1f MiB, "
        "file %.1f MiB\n",
        seconds, peak / 1024.0, rssBefore / 1024.0, mib(wal), mib(QFileInfo(file).size()));
    std::printf("steps (work): %s\n", qPrintable(steps.join(QStringLiteral(", "))));
    return 0;
}

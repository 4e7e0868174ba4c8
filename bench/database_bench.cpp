// Opening an existing database, and one repository-sized write unit (one row, its own
// transaction, committed with synchronous=FULL), against a bare sqlite3 INSERT + COMMIT of the
// same row on a connection with the same pragmas, in the same run. Also the latency of a live
// query's re-run while a burst of write units keeps the worker busy, against its 50 ms bound.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "data/database/sync_v5_database_opener.h"
#include "ratio_reporter.h"
#include "support/run_task.h"

using namespace vellumby;
using vellumby::test::processEventsUntil;
using vellumby::test::runTask;

namespace {

// The benchmarks share this account id but not a database: each opens it under a temporary
// directory of its own.
const QString kUuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
// Both sides of the ratio run this same text, with the row's id bound to all three placeholders.
const char* kInsert =
    "INSERT INTO categories (id, name, name_key, color, created_at, updated_at, server_version) "
    "VALUES (?, ?, ?, NULL, 1, 1, 1)";

// Pads the number to 12 digits, so 1 ends in 000000000001. Counting up gives every row an id of
// its own, and no insert meets a duplicate key.
QString uuidFor(qint64 n) {
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

void BM_OpenExistingDatabase(benchmark::State& state) {
    QTemporaryDir dir;
    SyncV5DatabasePaths paths(dir.path());
    const auto scope = RepositoryScope::onlineAccount(kUuid);
    // Opened and closed once before the timing, so that the loop measures a database that already
    // exists. Each timed pass includes the close.
    runTask(runTask(SyncV5DatabaseOpener::open(scope, paths))->close());
    for (auto _ : state) {
        auto db = runTask(SyncV5DatabaseOpener::open(scope, paths));
        runTask(db->close());
    }
}

void BM_WriteUnit(benchmark::State& state) {
    QTemporaryDir dir;
    auto db = runTask(SyncV5DatabaseOpener::open(RepositoryScope::onlineAccount(kUuid),
                                                 SyncV5DatabasePaths(dir.path())));
    // Restarting at 0 is fine when the library calls this function again, as the directory is new
    // each time.
    qint64 n = 0;
    for (auto _ : state) {
        const QString id = uuidFor(++n);
        runTask(db->connection().transaction([id](SqliteConnection& c) {
            c.execute(QString::fromLatin1(kInsert), {id, id, id});
        }));
    }
    runTask(db->close());
}

void BM_BareSqliteInsert(benchmark::State& state) {
    QTemporaryDir dir;
    // The opener creates the file and its tables, then closes, so the raw connection below works
    // on the same schema without a second connection beside it.
    auto db = runTask(SyncV5DatabaseOpener::open(RepositoryScope::onlineAccount(kUuid),
                                                 SyncV5DatabasePaths(dir.path())));
    const QByteArray file = db->databaseFile().toUtf8();
    runTask(db->close());
    sqlite3* raw = nullptr;
    sqlite3_open(file.constData(), &raw);
    // Apart from the WAL mode, which the file remembers, these settings belong to a connection, so
    // the raw one has to set them itself.
    sqlite3_exec(raw,
                 "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON; "
                 "PRAGMA secure_delete = ON",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw, kInsert, -1, &stmt, nullptr);
    qint64 n = 0;
    for (auto _ : state) {
        const QByteArray id = uuidFor(++n).toUtf8();
        // Takes the write lock at the start rather than at the insert.
        sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (int i = 1; i <= 3; ++i)
            sqlite3_bind_text(stmt, i, id.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        // A statement that has been stepped must be reset before it can be bound again in the next
        // pass.
        sqlite3_reset(stmt);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
}

constexpr int kBurst = 400;
constexpr double kReRunBoundMs = 50;
// These carry the figures out to main(), which prints them after the benchmarks. They stay 0 if
// the latency benchmark did not run.
double reRunMeanMs = 0;
double reRunWorstMs = 0;

// From submitting a burst of write units to the first fresh result of a live query over the
// written table.
void BM_ReRunLatencyUnderBurst(benchmark::State& state) {
    QTemporaryDir dir;
    auto db = runTask(SyncV5DatabaseOpener::open(RepositoryScope::onlineAccount(kUuid),
                                                 SyncV5DatabasePaths(dir.path())));
    int results = 0;
    qint64 lastCount = -1;
    auto subscription =
        db->connection()
            .watch<qint64>(
                {"categories"},
                [](SqliteConnection& c) {
                    return c.selectOne("SELECT count(*) FROM categories")->at(0).toInt64();
                })
            .listen([&](const qint64& count) {
                ++results;
                lastCount = count;
            });
    // Waits for the query's first result, so that the first burst is not timed against the start
    // of the subscription.
    processEventsUntil([&] { return results == 1; });
    // Runs on across the bursts and so equals the table's row count: 400 after the first, 800
    // after the second. The wait that ends each pass relies on this.
    qint64 n = 0;
    double totalMs = 0;
    int bursts = 0;
    for (auto _ : state) {
        const int before = results;
        QElapsedTimer timer;
        timer.start();
        std::vector<QCoro::Task<void>> writes;
        writes.reserve(kBurst);
        // No write is awaited here, so the whole burst is pending while the query's re-run is
        // waited for.
        for (int i = 0; i < kBurst; ++i) {
            const QString id = uuidFor(++n);
            writes.push_back(db->connection().transaction([id](SqliteConnection& c) {
                c.execute(QString::fromLatin1(kInsert), {id, id, id});
            }));
        }
        // Any newer result ends the timing, even one that counts only part of the burst.
        processEventsUntil([&] { return results > before; }, 10000);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        // The library takes seconds: 12,500,000 ns is 12.5 ms, passed on as 0.0125.
        state.SetIterationTime(ms / 1000);
        totalMs += ms;
        ++bursts;
        reRunWorstMs = std::max(reRunWorstMs, ms);
        // Finishing the writes comes after the time is taken and is not part of the figure, but it
        // must be done before the next pass, or leftover re-runs would count as its result.
        for (auto& write : writes) runTask(std::move(write));
        // The burst's last re-run, before the next burst starts.
        processEventsUntil([&] { return lastCount == n; }, 10000);
    }
    reRunMeanMs = bursts ? totalMs / bursts : 0;
    runTask(db->close());
}

}  // namespace

BENCHMARK(BM_OpenExistingDatabase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteUnit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSqliteInsert)->Unit(benchmark::kMicrosecond);
// Manual time makes the library report the values set in the loop instead of the whole pass. The
// fixed 20 passes write 20 x 400 = 8,000 rows.
BENCHMARK(BM_ReRunLatencyUnderBurst)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    const int status = runRatioBenchmarks(argc, argv, "BM_WriteUnit", "BM_BareSqliteInsert",
                                          "write unit / bare insert");
    // Skipped when the latency benchmark did not run. A mean of 20 ms prints as 0.40x of the
    // bound.
    if (reRunMeanMs > 0) {
        std::printf(
            "re-run latency under a burst of %d writes: mean %.1f ms, worst %.1f ms; "
            "mean / %.0f ms bound: %.2fx, worst / bound: %.2fx\n",
            kBurst, reRunMeanMs, reRunWorstMs, kReRunBoundMs, reRunMeanMs / kReRunBoundMs,
            reRunWorstMs / kReRunBoundMs);
    }
    return status;
}

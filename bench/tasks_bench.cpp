// Saving a task in an online account holding 200 tasks (one transaction with the note row,
// its outbox mutation, full-text row and tag links, while 8 live queries watch the notes) against a
// bare sqlite3 INSERT + COMMIT of one row with synchronous=FULL, in the same run. Target: at most
// 3x the bare insert.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <cstdio>

#include "data/database/sync_v5_database_opener.h"
#include "data/repositories/drift_repository_store.h"
#include "data/repositories/drift_tasks_repository.h"
#include "ratio_reporter.h"
#include "support/run_task.h"

using namespace vellumby;
using vellumby::test::runTask;

namespace {

const QString kUuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
constexpr qint64 kTaskCount = 200;

// Pads n to twelve digits, so 7 ends in 000000000007. Task ids stay below kTaskCount, which leaves
// 999999 free for the document.
QString uuidFor(qint64 n) {
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

void BM_SaveTaskInAccount(benchmark::State& state) {
    QTemporaryDir dir;
    auto db = runTask(SyncV5DatabaseOpener::open(RepositoryScope::onlineAccount(kUuid),
                                                 SyncV5DatabasePaths(dir.path())));
    auto store = std::make_shared<DriftRepositoryStore>(db);
    DriftTasksRepository repository(store);
    // `emissions` is declared after this vector and would be destroyed before it, so the
    // subscriptions, whose callbacks refer to it, are cleared explicitly at the end, before the
    // database closes.
    std::vector<Subscription> watchers;
    int emissions = 0;
    for (int i = 0; i < 8; ++i) {
        watchers.push_back(repository.watchTasks().listen(
            [&](const QList<RepositoryTaskRecord>&) { ++emissions; }));
    }
    // A realistic list: 200 tasks, each iteration saves one of them with new text.
    const QString documentId = uuidFor(999999);
    // The id and position wrap at 200 while the text follows the version: n = 200 is task 0 again
    // at position 1024. The timed saves therefore rewrite stored tasks and the list never grows.
    auto recordFor = [&](qint64 n, qint64 version) {
        RepositoryTaskRecord record;
        record.id = uuidFor(n % kTaskCount);
        record.documentId = documentId;
        record.rawContent = QStringLiteral("Buy milk #errands #home %1").arg(version);
        record.position = (n % kTaskCount + 1) * 1024;
        return record;
    };
    // The fill uses version 0 and the timed loop starts at version 1, so even the first timed save
    // changes the text.
    for (qint64 n = 0; n < kTaskCount; ++n) runTask(repository.saveTask(recordFor(n, 0)));
    qint64 n = 0;
    for (auto _ : state) {
        runTask(repository.saveTask(recordFor(n, n + 1)));
        ++n;
    }
    // A total, not a rate: it also counts what the watchers received during the fill.
    state.counters["emissions"] = emissions;
    watchers.clear();
    runTask(db->close());
}

void BM_BareSqliteInsert(benchmark::State& state) {
    QTemporaryDir dir;
    const QByteArray file = dir.filePath("bare.sqlite3").toUtf8();
    sqlite3* raw = nullptr;
    sqlite3_open(file.constData(), &raw);
    // In WAL mode, synchronous=FULL syncs the log at each commit, so the baseline pays for a
    // durable write every iteration.
    sqlite3_exec(raw,
                 "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; CREATE TABLE t (id TEXT "
                 "PRIMARY KEY, body TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw, "INSERT INTO t (id, body) VALUES (?, ?)", -1, &stmt, nullptr);
    qint64 n = 0;
    for (auto _ : state) {
        // n only rises, so the primary key never repeats within a run.
        const QByteArray id = uuidFor(++n).toUtf8();
        sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        // The id's buffer ends with the iteration, so SQLite copies it; the literal below outlives
        // the statement and can be bound without a copy.
        sqlite3_bind_text(stmt, 1, id.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, "Buy milk #errands #home", -1, SQLITE_STATIC);
        sqlite3_step(stmt);
        // A stepped statement must be reset before it can be bound again in the next iteration.
        sqlite3_reset(stmt);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    }
    // Finalized first, because sqlite3_close refuses to close a connection that still has prepared
    // statements.
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
}

}  // namespace

BENCHMARK(BM_SaveTaskInAccount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSqliteInsert)->Unit(benchmark::kMicrosecond);

// The two names must match the functions registered above, the measured one first and its baseline
// second.
int main(int argc, char** argv) {
    return runRatioBenchmarks(argc, argv, "BM_SaveTaskInAccount", "BM_BareSqliteInsert",
                              "saveTask in an account / bare insert (target: at most 3x)");
}

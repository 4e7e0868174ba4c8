#include "data/sync/personal_replacement_bootstrap.h"

#include "data/database/sync_v5_database.h"
#include "data/sync/drift_sync_v5_store.h"
#include "data/sync/http_personal_transfer_target.h"
#include "data/sync/sync_v5_bootstrap_round.h"

namespace vellumby {

namespace {

// KiB of pages that the install's connection keeps cached.
constexpr int kInstallCacheKib = 8192;
// Pages that the log may hold before it is written into the database file during the install:
// more than the install writes, so it is written back once, at the end.
constexpr int kInstallLogPages = 1000000;

QCoro::Task<void> installPaused(std::shared_ptr<DriftSyncV5Store> store, qint64 generation,
                                std::shared_ptr<HttpSyncV5Transport> transport) {
    std::optional<BootstrapProgress> progress = co_await store->bootstrapProgress();
    if (co_await store->hasInstalledSnapshot()) {
        const qint64 installed = co_await store->personalDataGeneration();
        if (installed >= generation) co_return;
        co_await store->resetPersonalReplica(installed);
        progress.reset();
    } else if (progress && progress->personalDataGeneration < generation) {
        co_await store->resetPersonalReplica(progress->personalDataGeneration);
        progress.reset();
    }
    // An unfinished download of a high enough generation goes on from its cursor; otherwise
    // the server must already be at the receipt's generation.
    const qint64 start = progress ? progress->personalDataGeneration
                                  : co_await transport->readPersonalDataGeneration();
    if (start < generation)
        throw StateError(QStringLiteral("Server generation precedes replacement receipt"));
    co_await SyncV5BootstrapRound::run(store, transport);
}

}  // namespace

QCoro::Task<void> PersonalReplacementBootstrap::install(
    std::shared_ptr<SyncV5Database> database, PersonalReplacementReceipt receipt,
    std::shared_ptr<HttpPersonalTransferTarget> target) {
    if (database->scope() != target->scope()) {
        throw ArgumentError(QStringLiteral("database"),
                            QStringLiteral("Replacement bootstrap account mismatch"),
                            database->scope().toString());
    }
    co_await database->ensureReady();
    RepositoryWriteGate& gate = database->repositoryWriteGate();
    if (gate.paused()) throw StateError(QStringLiteral("Account database is already in use"));
    co_await gate.pauseAndDrain();
    std::exception_ptr failure;
    // The install writes far more pages than any cache holds (the whole replica is staged and
    // then installed in one transaction), and the rows enter their indexes in id order, which
    // is no index's order: a page that leaves the cache goes to the log and is read back
    // there at its next row. A cache of a few megabytes keeps most index pages at hand; the
    // usual one, full of them, would raise the move's peak memory (the profile's pages and
    // the request's making are given back before, and the install stays below that peak).
    // Every row's statement keeps the pages it changes in a statement journal until it ends;
    // kept in memory (a few pages a row), it is never written to a temporary file, which the
    // usual setting does for the rest of the transaction once one statement outgrew the memory.
    // The pages are committed one by one without waiting for the disk at each (hundreds of
    // them), and the log keeps them all until the install ends: in the log's mode a commit that
    // is not synced leaves the file whole after a power loss and may only lose the last
    // commits. Each page's entities are committed together with the cursor after them, so an
    // install cut off anywhere goes on from the pages that really are in the file. At the end
    // the usual synced commits come back and the log is written into the database file (both
    // synced) before the install is done.
    struct Usual {
        qint64 cacheSize;
        qint64 tempStore;
        qint64 synchronous;
        qint64 walAutocheckpoint;
    };
    const Usual usual = co_await database->connection().run([](SqliteConnection& connection) {
        const auto setting = [&connection](const char* name) {
            return connection.selectOne(QStringLiteral("PRAGMA ") + QLatin1String(name))
                ->at(0)
                .toInt64();
        };
        const Usual settings{setting("cache_size"), setting("temp_store"), setting("synchronous"),
                             setting("wal_autocheckpoint")};
        connection.executeScript(QStringLiteral("PRAGMA cache_size = -%1").arg(kInstallCacheKib));
        connection.executeScript(QStringLiteral("PRAGMA temp_store = MEMORY"));
        connection.executeScript(QStringLiteral("PRAGMA synchronous = NORMAL"));
        connection.executeScript(
            QStringLiteral("PRAGMA wal_autocheckpoint = %1").arg(kInstallLogPages));
        return settings;
    });
    try {
        co_await installPaused(std::make_shared<DriftSyncV5Store>(database),
                               receipt.personalDataGeneration, target->transport());
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await database->connection().run([usual](SqliteConnection& connection) {
            connection.executeScript(QStringLiteral("PRAGMA cache_size = %1").arg(usual.cacheSize));
            connection.executeScript(QStringLiteral("PRAGMA temp_store = %1").arg(usual.tempStore));
            connection.executeScript(
                QStringLiteral("PRAGMA synchronous = %1").arg(usual.synchronous));
            connection.executeScript(
                QStringLiteral("PRAGMA wal_autocheckpoint = %1").arg(usual.walAutocheckpoint));
            // Syncs the log, writes it into the database file, syncs that and empties the log.
            connection.selectOne(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        });
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    gate.resume();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vellumby

/*
 * Turns a scope into an open, checked database. The folder is made first, then the database class
 * that fits the scope is built on the file inside it, and finally ensureReady opens that file. The
 * one-argument overload only fills in the default root. A failure on the way is held until a
 * database already built has been closed, and is then rethrown unchanged.
 */
#include "data/database/sync_v5_database_opener.h"

#include <QDir>

#include "data/attachments/attachment_file_io.h"
#include "data/database/account_sync_v5_database.h"
#include "data/database/local_profile_sync_v5_database.h"
#include "utils/errors.h"

namespace vellumby {

QCoro::Task<std::shared_ptr<SyncV5Database>> SyncV5DatabaseOpener::open(RepositoryScope scope) {
    co_return co_await open(
        std::move(scope),
        SyncV5DatabasePaths(SyncV5DatabasePaths::defaultApplicationSupportDirectory()));
}

QCoro::Task<std::shared_ptr<SyncV5Database>> SyncV5DatabaseOpener::open(RepositoryScope scope,
                                                                        SyncV5DatabasePaths paths) {
    const auto& recorder = syncV5ClientObservability();
    auto span = recorder.startSpan(SyncV5ClientMetric::databaseOpenDuration, clientModeFor(scope),
                                   SyncV5RepositorySurface::database);
    std::shared_ptr<SyncV5Database> database;
    std::exception_ptr failure;
    try {
        const QString directory = paths.directoryFor(scope);
        try {
            attachment_io::makePrivateFolders(directory);
        } catch (const SystemError& error) {
            throw StateError(QStringLiteral("Unable to create the database folder ") + directory +
                             QStringLiteral(": ") + error.message());
        }
        const QString file = paths.databaseFileFor(scope);
        if (scope.isLocalProfile()) {
            database = std::make_shared<LocalProfileSyncV5Database>(file, recorder, scope);
        } else {
            database = std::make_shared<AccountSyncV5Database>(file, recorder, scope);
        }
        co_await database->ensureReady();
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the exception is kept and the
        // closing waits until after the block.
        failure = std::current_exception();
    }
    if (failure) {
        // Null when the folder or the constructor failed: there is nothing to close then.
        if (database) co_await database->close();
        span.finish();
        std::rethrow_exception(failure);
    }
    span.finish();
    co_return database;
}

}  // namespace vellumby

/*
 * Maps a scope to its folder and database file by joining paths; nothing is created on disk here.
 */
#include "data/database/sync_v5_database_paths.h"

#include <QDir>
#include <QStandardPaths>

namespace vellumby {

QString SyncV5DatabasePaths::defaultApplicationSupportDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QString SyncV5DatabasePaths::directoryFor(const RepositoryScope& scope) const {
    QDir dir(root_);
    QString relative = scope.isOnlineAccount() ? QStringLiteral("vellumby/") + scope.uuid()
                                               : QStringLiteral("vellumby/local/") + scope.uuid();
    // With the root /data and the UUID u1, an online account gives /data/vellumby/u1 and a local
    // profile /data/vellumby/local/u1.
    return QDir::cleanPath(dir.absoluteFilePath(relative));
}

QString SyncV5DatabasePaths::databaseFileFor(const RepositoryScope& scope) const {
    return QDir(directoryFor(scope)).absoluteFilePath(QStringLiteral("sync_v5.sqlite3"));
}

}  // namespace vellumby

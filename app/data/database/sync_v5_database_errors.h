#pragma once

#include <QString>

#include "domain/repositories/repository_scope.h"
#include "utils/errors.h"

namespace vellumby {

// A file that belongs to another scope than the one being opened.
class SyncV5DatabaseScopeMismatch : public Error {
public:
    SyncV5DatabaseScopeMismatch(RepositoryScope expected, QString foundScopeType,
                                QString foundScopeUuid)
        : Error(text(expected, foundScopeType, foundScopeUuid)),
          expected_(std::move(expected)),
          foundScopeType_(std::move(foundScopeType)),
          foundScopeUuid_(std::move(foundScopeUuid)) {}

    const RepositoryScope& expected() const { return expected_; }
    const QString& foundScopeType() const { return foundScopeType_; }
    const QString& foundScopeUuid() const { return foundScopeUuid_; }

private:
    static QString text(const RepositoryScope& expected, const QString& type, const QString& uuid) {
        return QStringLiteral("Database belongs to ") + type + QLatin1Char(':') + uuid +
               QStringLiteral(", expected ") + expected.toString();
    }

    RepositoryScope expected_;
    QString foundScopeType_;
    QString foundScopeUuid_;
};

// A missing, duplicated or outdated header row, or a failed integrity check.
class SyncV5DatabaseHeaderInvalid : public Error {
public:
    explicit SyncV5DatabaseHeaderInvalid(QString message)
        : Error(QStringLiteral("Invalid sync-v5 database header: ") + message),
          message_(std::move(message)) {}
    // The reason alone, without the leading words.
    const QString& message() const { return message_; }

private:
    QString message_;
};

// A stored schema version that cannot be brought to the current one.
class UnsupportedSyncV5DatabaseVersion : public Error {
public:
    UnsupportedSyncV5DatabaseVersion(int fromVersion, int toVersion)
        : Error(QStringLiteral("Unsupported sync-v5 migration from %1 to %2")
                    .arg(fromVersion)
                    .arg(toVersion)),
          fromVersion_(fromVersion),
          toVersion_(toVersion) {}
    int fromVersion() const { return fromVersion_; }
    int toVersion() const { return toVersion_; }

private:
    int fromVersion_;
    int toVersion_;
};

}  // namespace vellumby

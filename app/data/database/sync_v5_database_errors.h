#pragma once

#include <QString>
#include <stdexcept>

#include "domain/repositories/repository_scope.h"

namespace vellumby {

// A file that belongs to another scope than the one being opened.
class SyncV5DatabaseScopeMismatch : public std::runtime_error {
public:
    SyncV5DatabaseScopeMismatch(RepositoryScope expected, QString foundScopeType,
                                QString foundScopeUuid)
        : std::runtime_error(text(expected, foundScopeType, foundScopeUuid).toStdString()),
          expected_(std::move(expected)),
          foundScopeType_(std::move(foundScopeType)),
          foundScopeUuid_(std::move(foundScopeUuid)) {}

    const RepositoryScope& expected() const { return expected_; }
    const QString& foundScopeType() const { return foundScopeType_; }
    const QString& foundScopeUuid() const { return foundScopeUuid_; }

    static QString text(const RepositoryScope& expected, const QString& type, const QString& uuid) {
        return QStringLiteral("Database belongs to ") + type + QLatin1Char(':') + uuid +
               QStringLiteral(", expected ") + expected.toString();
    }

private:
    RepositoryScope expected_;
    QString foundScopeType_;
    QString foundScopeUuid_;
};

// A missing, duplicated or outdated header row, or a failed integrity check.
class SyncV5DatabaseHeaderInvalid : public std::runtime_error {
public:
    explicit SyncV5DatabaseHeaderInvalid(QString message)
        : std::runtime_error(
              (QStringLiteral("Invalid sync-v5 database header: ") + message).toStdString()),
          message_(std::move(message)) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// A stored schema version that cannot be brought to the current one.
class UnsupportedSyncV5DatabaseVersion : public std::runtime_error {
public:
    UnsupportedSyncV5DatabaseVersion(int fromVersion, int toVersion)
        : std::runtime_error(QStringLiteral("Unsupported sync-v5 migration from %1 to %2")
                                 .arg(fromVersion)
                                 .arg(toVersion)
                                 .toStdString()),
          fromVersion_(fromVersion),
          toVersion_(toVersion) {}
    int fromVersion() const { return fromVersion_; }
    int toVersion() const { return toVersion_; }

private:
    int fromVersion_;
    int toVersion_;
};

}  // namespace vellumby

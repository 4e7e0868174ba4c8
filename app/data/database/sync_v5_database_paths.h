#pragma once

#include <QString>

#include "domain/repositories/repository_scope.h"

namespace vellumby {

// Where a scope's database lives under the application-support folder:
// vellumby/<uuid> for an online account, vellumby/local/<uuid> for a local profile.
class SyncV5DatabasePaths {
public:
    explicit SyncV5DatabasePaths(QString applicationSupportDirectory)
        : root_(std::move(applicationSupportDirectory)) {}

    // The platform's application-support folder of the app.
    static QString defaultApplicationSupportDirectory();

    QString directoryFor(const RepositoryScope& scope) const;
    QString databaseFileFor(const RepositoryScope& scope) const;
    const QString& applicationSupportDirectory() const { return root_; }

private:
    QString root_;
};

}  // namespace vellumby

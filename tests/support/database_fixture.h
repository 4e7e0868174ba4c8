#pragma once

#include <QTemporaryDir>
#include <memory>

#include "data/database/sync_v5_database.h"
#include "data/database/sync_v5_database_opener.h"
#include "domain/repositories/repository_scope.h"
#include "support/run_task.h"
#include "support/test_constants.h"

namespace vellumby::test {

// A temporary application-support folder with helpers to open scope databases in it.
class DatabaseFixture {
public:
    DatabaseFixture() : paths_(dir_.path()) {}

    const SyncV5DatabasePaths& paths() const { return paths_; }
    QString root() const { return dir_.path(); }

    std::shared_ptr<SyncV5Database> open(const RepositoryScope& scope) {
        return runTask(SyncV5DatabaseOpener::open(scope, paths_));
    }
    std::shared_ptr<SyncV5Database> openAccount() {
        return open(RepositoryScope::onlineAccount(kAccountUuid));
    }
    std::shared_ptr<SyncV5Database> openProfile() {
        return open(RepositoryScope::localProfile(kProfileUuid));
    }

private:
    QTemporaryDir dir_;
    SyncV5DatabasePaths paths_;
};

// Runs `fn(connection)` on the database's worker and waits for it.
template <typename F>
auto onWorker(SyncV5Database& db, F fn) {
    return runTask(db.connection().run(std::move(fn)));
}

}  // namespace vellumby::test

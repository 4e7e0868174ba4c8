#pragma once

#include <QCoro/QCoroTask>
#include <memory>

#include "data/database/sync_v5_database.h"
#include "data/database/sync_v5_database_paths.h"

namespace vellumby {

// Opens a scope's database: created or upgraded, and checked against the scope.
class SyncV5DatabaseOpener {
public:
    // Under the platform's application-support folder.
    static QCoro::Task<std::shared_ptr<SyncV5Database>> open(RepositoryScope scope);
    static QCoro::Task<std::shared_ptr<SyncV5Database>> open(RepositoryScope scope,
                                                             SyncV5DatabasePaths paths);
};

}  // namespace vellumby

#pragma once

#include <QCoro/QCoroTask>
#include <memory>

#include "data/database/sync_v5_database.h"
#include "data/database/sync_v5_database_paths.h"

namespace vellumby {

// Opens a scope's database: created or upgraded, and checked against the scope.
namespace SyncV5DatabaseOpener {

// Under the platform's application-support folder.
QCoro::Task<std::shared_ptr<SyncV5Database>> open(RepositoryScope scope);
QCoro::Task<std::shared_ptr<SyncV5Database>> open(RepositoryScope scope, SyncV5DatabasePaths paths);

}  // namespace SyncV5DatabaseOpener

}  // namespace vellumby

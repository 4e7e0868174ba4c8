#pragma once

#include "data/database/sync_v5_database.h"

namespace vellumby {

// An online account's replica: the content tables plus the sync tables.
class AccountSyncV5Database : public SyncV5Database {
public:
    AccountSyncV5Database(QString databaseFile, const SyncV5ClientObservability& observability,
                          RepositoryScope scope);
};

}  // namespace vellumby

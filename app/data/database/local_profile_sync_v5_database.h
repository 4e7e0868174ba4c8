#pragma once

#include "data/database/sync_v5_database.h"

namespace vellumby {

// A local profile's database: the content tables only, nothing of it is ever uploaded.
class LocalProfileSyncV5Database : public SyncV5Database {
public:
    LocalProfileSyncV5Database(QString databaseFile, const SyncV5ClientObservability& observability,
                               RepositoryScope scope);
};

}  // namespace vellumby

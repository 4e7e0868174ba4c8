#pragma once

#include <QCoro/QCoroTask>
#include <memory>

#include "data/database/sync_v5_database.h"
#include "domain/entities/local_database_usage.h"

namespace vellumby {

// Where the settings read a local profile's usage.
class LocalDatabaseUsageSource {
public:
    virtual ~LocalDatabaseUsageSource() = default;
    virtual QCoro::Task<LocalDatabaseUsage> read() = 0;
};

// The usage of an open local-profile database: its live notes (in live documents) and the
// bytes its pages take (free pages included), read in one statement.
class DriftLocalDatabaseUsage : public LocalDatabaseUsageSource {
public:
    // ArgumentError "Local usage requires a local profile database" for an account database.
    explicit DriftLocalDatabaseUsage(std::shared_ptr<SyncV5Database> database);

    QCoro::Task<LocalDatabaseUsage> read() override;

private:
    std::shared_ptr<SyncV5Database> database_;
};

}  // namespace vellumby

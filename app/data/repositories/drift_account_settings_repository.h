#pragma once

#include <memory>

#include "data/repositories/drift_repository_store.h"
#include "domain/repositories/account_settings_repository.h"

namespace vellumby {

// The settings row of the scope's database ("account_settings_cache"), synced as the
// entity account_setting whose id is the scope's UUID.
//
// A new UTC offset moves every active timed task to it in the same write as the settings.
// In an account whose task changes and settings change do not fit one outbox mutation (by
// number or encoded size), the save is a series: one transaction whose earlier mutations
// each move a mutation's worth of the tasks and whose last one moves the rest and stores the
// settings. A failure anywhere stores nothing of the save.
class DriftAccountSettingsRepository : public AccountSettingsRepository {
public:
    explicit DriftAccountSettingsRepository(std::shared_ptr<DriftRepositoryStore> store);

    RepositoryScope scope() const override { return store_->scope(); }

    Stream<AccountSettingsRecord> watchSettings() override;
    QCoro::Task<void> saveSettings(AccountSettingsRecord record,
                                   AccountLocalePatch localePatch = {},
                                   bool markTimezoneFirstRunHandled = false) override;

    static AccountSettingsRecord recordFromRow(const SqlRow& row);

private:
    std::shared_ptr<DriftRepositoryStore> store_;
};

}  // namespace vellumby

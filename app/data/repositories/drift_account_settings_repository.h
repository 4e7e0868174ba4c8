#pragma once

#include <memory>

#include "data/repositories/drift_repository_store.h"
#include "domain/repositories/account_settings_repository.h"

namespace vellumby {

// The settings row of the scope's database ("account_settings_cache"), synced as the
// entity account_setting whose id is the scope's UUID.
//
// A new UTC offset moves every active timed task to it in the same write as the settings,
// as long as their changes and the settings change fit one outbox mutation. In an account
// with more timed tasks than that, the save is a series of writes: each earlier write moves
// up to a mutation's worth of the tasks not yet on the new offset (its own mutation), the
// last one moves the rest and stores the settings. Each task stays consistent on its own (its
// instant always matches its offset), a failure keeps the settings unchanged, and saving
// again completes the move.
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

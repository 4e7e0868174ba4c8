#pragma once

#include <QCoro/QCoroTask>

#include "domain/entities/account_settings_record.h"
#include "domain/repositories/repository_scope.h"
#include "utils/stream.h"

namespace vellumby {

// How a settings save treats the locale: `preserve` keeps the stored locale (the record's
// locale is stored only when none is); `clear` stores none.
enum class AccountLocalePatchKind { preserve, clear };

struct AccountLocalePatch {
    AccountLocalePatchKind kind = AccountLocalePatchKind::preserve;
};

// The one settings record of a scope.
class AccountSettingsRepository : public ScopedRepository {
public:
    // The stored settings, or the defaults before the first save.
    virtual Stream<AccountSettingsRecord> watchSettings() = 0;
    // Validates the record (AccountSettingsValidation) and stores it. A new UTC offset moves
    // every active timed task to it. `markTimezoneFirstRunHandled` can set the first-run
    // flag, never clear it.
    virtual QCoro::Task<void> saveSettings(AccountSettingsRecord record,
                                           AccountLocalePatch localePatch = {},
                                           bool markTimezoneFirstRunHandled = false) = 0;
};

}  // namespace vellumby

#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "data/preferences/device_preferences.h"
#include "domain/repositories/repository_scope.h"

namespace vellumby {

enum class AppModeSelection { onlineAccount, localProfile };

// "online_account" or "local_profile".
QString appModeSelectionText(AppModeSelection mode);

// The app-mode choice as stored on this device.
struct SavedAppModeSelection {
    std::optional<AppModeSelection> mode;
    std::optional<QString> lastAccountUuid;   // canonical lower case
    std::optional<QString> localProfileUuid;  // canonical lower case

    bool operator==(const SavedAppModeSelection&) const = default;
};

// Keeps the app-mode choice in the device preferences for the app mode coordinator. Keeps
// no state of its own: every operation reads and writes through.
class AppModeSelectionStore {
public:
    static inline const QString kSelectedModeKey = QStringLiteral("sync_v5.selected_mode");
    static inline const QString kLastAccountUuidKey = QStringLiteral("sync_v5.last_account_uuid");
    static inline const QString kLocalProfileUuidKey = QStringLiteral("sync_v5.local_profile_uuid");

    // `newUuid` gives a new random (version 4) UUID; by default QUuid's.
    explicit AppModeSelectionStore(std::shared_ptr<DevicePreferences> preferences,
                                   std::function<QString()> newUuid = {});

    QCoro::Task<SavedAppModeSelection> load();
    // The local profile's UUID (the stored one, or a new one that is stored first); selects
    // the local profile mode.
    QCoro::Task<QString> selectLocalProfile();
    QCoro::Task<void> selectOnlineAccount(QString accountUuid);
    QCoro::Task<void> selectOnlineWithoutAccount();
    QCoro::Task<void> clearActiveMode();

private:
    QCoro::Task<std::optional<QString>> readValidUuid(QString key, RepositoryScopeType kind);

    std::shared_ptr<DevicePreferences> preferences_;
    std::function<QString()> newUuid_;
};

}  // namespace vellumby

#pragma once

#include <memory>

#include "data/preferences/device_preferences.h"
#include "data/preferences/preference_store.h"

namespace vellumby {

// DevicePreferences over the installation's preference store (text, boolean and integer
// values only).
class SharedPreferencesDevicePreferences : public DevicePreferences {
public:
    explicit SharedPreferencesDevicePreferences(std::shared_ptr<PreferenceStore> store);

    QCoro::Task<std::optional<QVariant>> read(PreferenceType type, QString key) override;
    QCoro::Task<void> write(QString key, QVariant value) override;
    QCoro::Task<void> remove(QString key) override;

    const std::shared_ptr<PreferenceStore>& store() const { return store_; }

private:
    std::shared_ptr<PreferenceStore> store_;
};

}  // namespace vellumby

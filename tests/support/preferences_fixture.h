#pragma once

#include <QTemporaryDir>
#include <memory>

#include "data/preferences/shared_preferences_device_preferences.h"
#include "utils/errors.h"

namespace vellumby::test {

// The device preferences over a real preference file in a temporary folder; while
// `failWrites` is set, writes are refused as a full disk refuses them.
class FileDevicePreferences : public DevicePreferences {
public:
    FileDevicePreferences()
        : inner_(std::make_shared<SharedPreferencesDevicePreferences>(
              PreferenceStore::open(folder_.filePath(QStringLiteral("preferences.json"))))) {}

    QCoro::Task<std::optional<QVariant>> read(PreferenceType type, QString key) override {
        auto inner = inner_;
        co_return co_await inner->read(type, key);
    }
    QCoro::Task<void> write(QString key, QVariant value) override {
        ++writes;
        if (failWrites) {
            throw StateError(QStringLiteral("Unable to persist device preference ") + key);
        }
        auto inner = inner_;
        co_await inner->write(key, value);
    }
    QCoro::Task<void> remove(QString key) override {
        auto inner = inner_;
        co_await inner->remove(key);
    }

    // The stored text under `key` as the file holds it now.
    std::optional<QString> storedText(const QString& key) const {
        inner_->store()->reload();
        const auto value = inner_->store()->value(key);
        if (!value || !value->is_string()) return std::nullopt;
        return QString::fromStdString(value->get<std::string>());
    }

    bool failWrites = false;
    int writes = 0;

private:
    QTemporaryDir folder_;
    std::shared_ptr<SharedPreferencesDevicePreferences> inner_;
};

}  // namespace vellumby::test

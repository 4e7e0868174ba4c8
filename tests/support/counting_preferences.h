/*
 * Wraps another preferences object, which must not be null: reads pass straight through, while
 * writes and removals are first tallied in public maps that tests can inspect.
 */
#pragma once

#include <map>
#include <memory>

#include "data/preferences/device_preferences.h"

namespace vellumby::test {

// Counts the writes and removals per key on their way to the real preferences.
class CountingPreferences : public DevicePreferences {
public:
    explicit CountingPreferences(std::shared_ptr<DevicePreferences> inner)
        : inner_(std::move(inner)) {}
    QCoro::Task<std::optional<QVariant>> read(PreferenceType type, QString key) override {
        return inner_->read(type, std::move(key));
    }
    QCoro::Task<void> write(QString key, QVariant value) override {
        // Counted at the call, before the key is moved away, so a write that later fails still
        // counts.
        writes[key] += 1;
        return inner_->write(std::move(key), std::move(value));
    }
    QCoro::Task<void> remove(QString key) override {
        removals[key] += 1;
        return inner_->remove(std::move(key));
    }
    const std::shared_ptr<DevicePreferences>& inner() const { return inner_; }

    std::map<QString, int> writes;
    std::map<QString, int> removals;

private:
    std::shared_ptr<DevicePreferences> inner_;
};

}  // namespace vellumby::test

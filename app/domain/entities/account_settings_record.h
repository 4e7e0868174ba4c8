#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace vellumby {

// The account's settings: a UTC offset from the fixed list, the morning and evening
// reminder times ("HH:mm", in this order), an optional locale, and whether the first-run
// time-zone question was answered.
struct AccountSettingsRecord {
    QString utcOffset{};
    QStringList reminderTimes{};
    std::optional<QString> locale{};
    bool timezoneFirstRunHandled = false;

    // The settings when no settings row exists.
    static AccountSettingsRecord defaults() {
        return AccountSettingsRecord{
            .utcOffset = QStringLiteral("+00:00"),
            .reminderTimes = {QStringLiteral("09:00"), QStringLiteral("21:00")},
            .locale = std::nullopt,
            .timezoneFirstRunHandled = false,
        };
    }
};

}  // namespace vellumby

#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "domain/entities/account_settings_record.h"
#include "utils/clock.h"

namespace vellumby {

// One supported fixed UTC offset and the city it is shown with.
struct FixedUtcOffsetEntry {
    QString offset;  // "+HH:MM" or "-HH:MM"
    QString city;

    // "UTC", the sign, the hours without a leading zero, ":MM" only when the minutes are not
    // zero, then " (", the city and ")": "UTC+5:30 (Delhi)", "UTC+0 (London)".
    QString label() const;
};

// The rules that a settings record must satisfy, and the supported offsets.
namespace AccountSettingsValidation {

// The 32 supported offsets from "-12:00" to "+14:00", in the order the screens list them.
const QList<FixedUtcOffsetEntry>& supportedOffsets();

// Returns, or raises an ArgumentError for the first broken rule: the offset is supported
// (`fixedUtcOffset`), there are exactly two reminder times (`reminderTimes`), each is a
// 24-hour "HH:mm" (`reminderTimes`, the failing time as value).
void validate(const AccountSettingsRecord& record);

// The clock's zone offset at `instant` (default: the clock's now) as a supported offset
// text, or none when the zone is at an offset outside the list (such as +05:45).
std::optional<QString> systemFixedUtcOffset(const Clock& clock,
                                            std::optional<QDateTime> instant = std::nullopt);
// The same on the device's own clock and zone.
std::optional<QString> systemFixedUtcOffset(std::optional<QDateTime> instant = std::nullopt);

}  // namespace AccountSettingsValidation

}  // namespace vellumby

/*
 * Checks which UTC offsets and reminder times account settings may hold, what the error for a
 * refused record carries, which offsets are offered, and how a device's time zone is turned into
 * one of them. No database is involved: records are built in place, and the current time and zone
 * come from a `FixedClock`.
 */
#include "data/repositories/account_settings_validation.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "support/qt_printers.h"
#include "utils/errors.h"

using namespace vellumby;

namespace {

AccountSettingsRecord settings(const QString& offset, const QStringList& times) {
    return AccountSettingsRecord{.utcOffset = offset, .reminderTimes = times};
}

}  // namespace

// Rows with two faults fix the order of the checks. `+5:30` with the single time `9:00` is
// reported for its offset, and `24:00` with `9:00` is reported for the first of the two times.
TEST(AccountSettingsValidation, RefusesTheFirstBrokenRule) {
    struct Case {
        AccountSettingsRecord record;
        QString name;  // empty: valid
        QString message;
        QString value;
    };
    // The row ending in a line break guards against a pattern closed by `$`, which also matches
    // before a final line break. The row with escaped bytes has an hour written in characters
    // outside ASCII, which is refused too.
    const Case cases[] = {
        {settings("+05:30", {"00:00", "23:59"}), {}, {}, {}},
        {settings("-12:00", {"09:00", "21:00"}), {}, {}, {}},
        {settings("+05:45", {"09:00", "21:00"}), "fixedUtcOffset", "unsupported fixed UTC offset",
         "+05:45"},
        {settings("+5:30", {"9:00"}), "fixedUtcOffset", "unsupported fixed UTC offset", "+5:30"},
        {settings("+00:00", {"09:00"}), "reminderTimes", "must contain morning and evening values",
         "[09:00]"},
        {settings("+00:00", {"09:00", "12:00", "21:00"}), "reminderTimes",
         "must contain morning and evening values", "[09:00, 12:00, 21:00]"},
        {settings("+00:00", {"24:00", "9:00"}), "reminderTimes",
         "must use a valid 24-hour HH:mm value", "24:00"},
        {settings("+00:00", {"09:00", "9:00"}), "reminderTimes",
         "must use a valid 24-hour HH:mm value", "9:00"},
        {settings("+00:00", {"09:00", "21:00\n"}), "reminderTimes",
         "must use a valid 24-hour HH:mm value", "21:00\n"},
        {settings("+00:00", {"09:60", "21:00"}), "reminderTimes",
         "must use a valid 24-hour HH:mm value", "09:60"},
        {settings("+00:00", {QString::fromUtf8("\xD9\xA0\xD9\xA9:00"), "21:00"}), "reminderTimes",
         "must use a valid 24-hour HH:mm value", QString::fromUtf8("\xD9\xA0\xD9\xA9:00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.utcOffset.toStdString() + " " +
                     c.record.reminderTimes.join(",").toStdString());
        if (c.name.isEmpty()) {
            EXPECT_NO_THROW(AccountSettingsValidation::validate(c.record));
            continue;
        }
        try {
            AccountSettingsValidation::validate(c.record);
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.name(), c.name);
            EXPECT_EQ(e.message(), c.message);
            // A wrong number of times reports the whole list, such as `[09:00]`, while a malformed
            // time reports only itself, such as `9:60` would or `09:60` does here.
            EXPECT_EQ(e.invalidValue(), c.value);
        }
    }
}

TEST(AccountSettingsValidation, ListsTheThirtyTwoOffsetsWithTheirLabels) {
    // The order counts: offsets rise from west to east. Labels drop the leading zero and the
    // minutes of full hours, so `-12:00` reads `UTC-12` while `+03:30` keeps its minutes as
    // `UTC+3:30`.
    const QStringList expected = {
        "UTC-12 (Baker Island)", "UTC-11 (American Samoa)", "UTC-10 (Honolulu)",
        "UTC-9 (Anchorage)",     "UTC-8 (Los Angeles)",     "UTC-7 (Denver)",
        "UTC-6 (Chicago)",       "UTC-5 (New York)",        "UTC-4 (Halifax)",
        "UTC-3 (Buenos Aires)",  "UTC-2 (South Georgia)",   "UTC-1 (Azores)",
        "UTC+0 (London)",        "UTC+1 (Paris)",           "UTC+2 (Cairo)",
        "UTC+3 (Moscow)",        "UTC+3:30 (Tehran)",       "UTC+4 (Dubai)",
        "UTC+4:30 (Kabul)",      "UTC+5 (Karachi)",         "UTC+5:30 (Delhi)",
        "UTC+6 (Dhaka)",         "UTC+6:30 (Yangon)",       "UTC+7 (Bangkok)",
        "UTC+8 (Singapore)",     "UTC+9 (Tokyo)",           "UTC+9:30 (Adelaide)",
        "UTC+10 (Sydney)",       "UTC+11 (Noumea)",         "UTC+12 (Auckland)",
        "UTC+13 (Nuku'alofa)",   "UTC+14 (Kiritimati)"};
    QStringList labels;
    for (const auto& entry : AccountSettingsValidation::supportedOffsets()) labels << entry.label();
    EXPECT_EQ(labels, expected);
    EXPECT_EQ(AccountSettingsValidation::supportedOffsets().first().offset, "-12:00");
    // Ties a label to its offset in the middle of the list: twelve negative offsets take the
    // indexes 0 to 11, `UTC+0` to `UTC+3` take 12 to 15, and `UTC+3:30` follows at 16.
    EXPECT_EQ(AccountSettingsValidation::supportedOffsets()[16].offset, "+03:30");
}

TEST(AccountSettingsValidation, TheDevicesOffsetCountsOnlyWhenSupported) {
    struct Case {
        const char* zone;
        QDateTime at;
        std::optional<QString> expected;
    };
    const QDateTime winter(QDate(2024, 1, 15), QTime(12, 0), QTimeZone::utc());
    const QDateTime summer(QDate(2024, 7, 15), QTime(12, 0), QTimeZone::utc());
    // New York appears twice because its offset depends on the instant, -05:00 in January and
    // -04:00 in July. The two zones expected to give nothing have real offsets that are not in the
    // supported list.
    const Case cases[] = {
        {"UTC", winter, "+00:00"},
        {"Asia/Kolkata", winter, "+05:30"},
        {"Asia/Kathmandu", winter, std::nullopt},    // +05:45
        {"America/St_Johns", winter, std::nullopt},  // -03:30
        {"America/New_York", winter, "-05:00"},
        {"America/New_York", summer, "-04:00"},
        {"Pacific/Kiritimati", summer, "+14:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        // The clock stays in winter for the summer rows as well. A function that ignored the
        // instant passed to it would answer -05:00 for New York in July and fail.
        const FixedClock clock(winter, QTimeZone(c.zone));
        EXPECT_EQ(AccountSettingsValidation::systemFixedUtcOffset(clock, c.at), c.expected);
    }
    // Without an instant, the clock's now.
    const FixedClock clock(summer, QTimeZone("America/New_York"));
    EXPECT_EQ(AccountSettingsValidation::systemFixedUtcOffset(clock), "-04:00");
}

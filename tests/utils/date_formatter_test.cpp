/*
 * Checks how dates and times are turned into display text, and when a date is called today,
 * yesterday or tomorrow. The relative word depends on two calendar days, so the tests pass "today"
 * in explicitly or take it from a fixed clock with a zone; nothing here reads the system time.
 * Plain date formatting takes a language code, while the relative words come from a translator.
 * The combined formats put both results together and fall back to the bare date when no relative
 * word applies.
 */
#include "utils/date_formatter.h"

#include <gtest/gtest.h>

#include "support/fake_translator.h"
#include "support/qt_printers.h"
#include "utils/clock.h"

using namespace vellumby;

namespace {
const QTimeZone kBerlin("Europe/Berlin");
}

TEST(DateFormatter, FullDateFollowsTheLocale) {
    EXPECT_EQ(DateFormatter::formatFullDate(QDate(2025, 3, 5), "en"), "Mar 5, 2025");
    EXPECT_EQ(DateFormatter::formatFullDate(QDate(2024, 12, 31), "en"), "Dec 31, 2024");
    // Checked in parts, so the test accepts any ending or punctuation that the locale data puts
    // after the month stem and the year.
    const QString russian = DateFormatter::formatFullDate(QDate(2025, 3, 5), "ru");
    EXPECT_TRUE(russian.startsWith("5 ")) << russian.toStdString();
    EXPECT_TRUE(russian.contains(QStringLiteral("мар"))) << russian.toStdString();
    EXPECT_TRUE(russian.contains("2025")) << russian.toStdString();
}

// The pattern fixes the order and punctuation, and the language supplies only the names. The
// letters are those of Unicode locale patterns: EEEE is the weekday and a single y the full year,
// where Qt's own formats use dddd and yyyy, so a pattern cannot go to Qt unchanged.
TEST(DateFormatter, PatternsTakeTheLanguagesForms) {
    const QDate date(2026, 3, 5);
    EXPECT_EQ(DateFormatter::formatPattern(date, QStringLiteral("d MMMM"), QStringLiteral("en")),
              QStringLiteral("5 March"));
    // Russian months are in the genitive after a day.
    EXPECT_EQ(DateFormatter::formatPattern(date, QStringLiteral("d MMMM"), QStringLiteral("ru")),
              QStringLiteral("5 марта"));
    EXPECT_EQ(
        DateFormatter::formatPattern(date, QStringLiteral("EEEE, d MMMM y"), QStringLiteral("en")),
        QStringLiteral("Thursday, 5 March 2026"));
}

// Only a distance of -1, 0 or 1 day has a key. The row for 15 June 2024 shares day and month with
// today but lies a year back, so comparing those two parts alone would wrongly give the key for
// today.
TEST(DateFormatter, RelativeKeysByCalendarDay) {
    const QDate today(2025, 6, 15);
    const std::pair<QDate, std::optional<QString>> cases[] = {
        {QDate(2025, 6, 15), DateFormatter::kToday},
        {QDate(2025, 6, 14), DateFormatter::kYesterday},
        {QDate(2025, 6, 16), DateFormatter::kTomorrow},
        {QDate(2025, 6, 13), std::nullopt},
        {QDate(2025, 6, 17), std::nullopt},
        {QDate(2024, 6, 15), std::nullopt},
    };
    for (const auto& [date, expected] : cases) {
        EXPECT_EQ(DateFormatter::getRelativeDateKey(date, today), expected)
            << date.toString().toStdString();
    }
    // Across a year and a month end.
    EXPECT_EQ(DateFormatter::getRelativeDateKey(QDate(2025, 1, 1), QDate(2024, 12, 31)),
              DateFormatter::kTomorrow);
    // 2024 is a leap year, so 29 February is directly followed by 1 March and the distance is one
    // day.
    EXPECT_EQ(DateFormatter::getRelativeDateKey(QDate(2024, 2, 29), QDate(2024, 3, 1)),
              DateFormatter::kYesterday);
}

// Days of 23 and 25 hours: adding or taking 24 hours from local midnight misses the
// neighbouring midnight there, the calendar-day comparison does not.
TEST(DateFormatter, RelativeKeysAcrossDaylightSavingChangesInBerlin) {
    struct Case {
        QDateTime now;  // UTC instant of the clock
        QDate date;
        std::optional<QString> expected;
    };
    // Berlin is at UTC+1 again from 01:00 UTC on 27 October. At 23:30 UTC it is therefore 00:30 on
    // the 28th there, and the 28th is today; at 22:30 UTC it is 23:30 on the 27th, and the 28th is
    // still tomorrow.
    const Case cases[] = {
        // 31 March 2024 has 23 hours in Berlin.
        {QDateTime(QDate(2024, 3, 31), QTime(10, 0), Qt::UTC), QDate(2024, 4, 1),
         DateFormatter::kTomorrow},
        {QDateTime(QDate(2024, 3, 31), QTime(10, 0), Qt::UTC), QDate(2024, 3, 30),
         DateFormatter::kYesterday},
        {QDateTime(QDate(2024, 4, 1), QTime(10, 0), Qt::UTC), QDate(2024, 3, 31),
         DateFormatter::kYesterday},
        // 27 October 2024 has 25 hours in Berlin.
        {QDateTime(QDate(2024, 10, 27), QTime(23, 30), Qt::UTC), QDate(2024, 10, 28),
         DateFormatter::kToday},
        {QDateTime(QDate(2024, 10, 27), QTime(22, 30), Qt::UTC), QDate(2024, 10, 28),
         DateFormatter::kTomorrow},
        {QDateTime(QDate(2024, 10, 27), QTime(12, 0), Qt::UTC), QDate(2024, 10, 28),
         DateFormatter::kTomorrow},
        {QDateTime(QDate(2024, 10, 28), QTime(12, 0), Qt::UTC), QDate(2024, 10, 27),
         DateFormatter::kYesterday},
        // 22:30 UTC on 30 March is already 31 March in Berlin.
        {QDateTime(QDate(2024, 3, 30), QTime(23, 30), Qt::UTC), QDate(2024, 3, 31),
         DateFormatter::kToday},
    };
    for (const auto& c : cases) {
        // The clock's zone decides which day is today. Taken in UTC, the 23:30 row of 27 October
        // would have the 27th as today and call the 28th tomorrow.
        const FixedClock clock(c.now, kBerlin);
        EXPECT_EQ(DateFormatter::getRelativeDateKey(c.date, clock.today()), c.expected)
            << c.now.toString(Qt::ISODate).toStdString() << " "
            << c.date.toString(Qt::ISODate).toStdString();
    }
}

TEST(DateFormatter, FormatWithRelativeAddsTheTranslatedDayInParentheses) {
    test::FakeTranslator translator;
    const QDate today(2025, 3, 6);
    EXPECT_EQ(DateFormatter::formatWithRelative(QDate(2025, 3, 5), "en", today, translator),
              "Mar 5, 2025 (Yesterday)");
    EXPECT_EQ(DateFormatter::formatWithRelative(QDate(2025, 3, 6), "en", today, translator),
              "Mar 6, 2025 (Today)");
    // Two days back has no relative key, so the parentheses are left out altogether and not
    // printed empty.
    EXPECT_EQ(DateFormatter::formatWithRelative(QDate(2025, 3, 4), "en", today, translator),
              "Mar 4, 2025");
}

TEST(DateFormatter, FormatsTimesAndTaskDateTimes) {
    test::FakeTranslator translator;
    const QDate today(2025, 3, 6);
    // The time is printed as it stands in the value's own zone: 09:05 in Berlin does not become
    // 08:05 UTC.
    EXPECT_EQ(DateFormatter::formatTime(QDateTime(today, QTime(9, 5), kBerlin)), "09:05");
    // Seconds are cut off, not rounded, otherwise 23:59:59 would show as 00:00.
    EXPECT_EQ(DateFormatter::formatTime(QDateTime(today, QTime(23, 59, 59), Qt::UTC)), "23:59");

    // The day is also read in the value's own zone: midnight on 7 March in Berlin is 23:00 UTC on
    // the 6th, yet it counts as tomorrow. Dates further away show day and month without the year,
    // even for 2023.
    const std::pair<QDateTime, const char*> cases[] = {
        {QDateTime(QDate(2025, 3, 6), QTime(9, 5), kBerlin), "Today, 09:05"},
        {QDateTime(QDate(2025, 3, 7), QTime(0, 0), kBerlin), "Tomorrow, 00:00"},
        {QDateTime(QDate(2025, 3, 5), QTime(18, 30), kBerlin), "Yesterday, 18:30"},
        {QDateTime(QDate(2023, 3, 3), QTime(14, 0), kBerlin), "03.03, 14:00"},
        {QDateTime(QDate(2025, 12, 24), QTime(7, 45), kBerlin), "24.12, 07:45"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(DateFormatter::formatTaskDateTime(value, today, translator),
                  QString::fromLatin1(expected));
    }
}

/*
 * Fixes the behaviour of RecurrenceParser in two areas: whether a repeating task falls on a given
 * day, and how its rule is put into words. The day check is tested first with plain dates, then
 * with date-times that are cut to calendar days in a given zone before the same rules apply.
 * Descriptions go through FakeTranslator, which supplies the English text and records the keys
 * asked for, so the order of lookups is checked as well.
 */
#include "utils/recurrence_parser.h"

#include <gtest/gtest.h>

#include "support/fake_translator.h"
#include "support/qt_printers.h"

using namespace vellumby;

namespace {

// start is both the first day a task can show and the source of the weekday, the day of the month,
// or the day and month that later days must match.
struct ShowCase {
    const char* rule;
    QDate start;
    QDate day;
    bool shows;
};

}  // namespace

TEST(RecurrenceParser, ShouldShowOnDate) {
    // Monthly and yearly rules do not move to a nearby day. A start on 31 January skips 29
    // February and 30 April but shows on 31 March and 31 May; a start on 29 February 2024 next
    // shows on 29 February 2028.
    const ShowCase cases[] = {
        // Never before the start, always on it, whatever the rule.
        {"@daily", QDate(2024, 5, 10), QDate(2024, 5, 9), false},
        {"@daily", QDate(2024, 5, 10), QDate(2024, 5, 10), true},
        {"@sometimes", QDate(2024, 5, 10), QDate(2024, 5, 10), true},
        {"", QDate(2024, 5, 10), QDate(2024, 5, 10), true},
        {"@sometimes", QDate(2024, 5, 10), QDate(2024, 5, 11), false},
        {"daily", QDate(2024, 5, 10), QDate(2024, 5, 11), false},
        {"@weekly", QDate(2024, 5, 10), QDate(2024, 5, 3), false},
        {"@yearly", QDate(2024, 5, 10), QDate(2023, 5, 10), false},
        // Daily.
        {"@daily", QDate(2024, 5, 10), QDate(2024, 5, 11), true},
        {"@daily", QDate(2024, 12, 31), QDate(2025, 1, 1), true},
        // Weekly: the start's weekday (a Friday).
        {"@weekly", QDate(2024, 5, 10), QDate(2024, 5, 17), true},
        {"@weekly", QDate(2024, 5, 10), QDate(2024, 5, 18), false},
        {"@weekly", QDate(2024, 5, 10), QDate(2025, 5, 9), true},
        // Monthly across month ends.
        {"@monthly", QDate(2024, 1, 31), QDate(2024, 2, 29), false},
        {"@monthly", QDate(2024, 1, 31), QDate(2024, 3, 31), true},
        {"@monthly", QDate(2024, 1, 31), QDate(2024, 4, 30), false},
        {"@monthly", QDate(2024, 1, 31), QDate(2024, 5, 31), true},
        {"@monthly", QDate(2024, 1, 30), QDate(2024, 2, 29), false},
        {"@monthly", QDate(2024, 1, 29), QDate(2024, 2, 29), true},
        {"@monthly", QDate(2023, 1, 29), QDate(2023, 2, 28), false},
        {"@monthly", QDate(2024, 1, 15), QDate(2025, 12, 15), true},
        // Yearly and 29 February.
        {"@yearly", QDate(2024, 2, 29), QDate(2025, 2, 28), false},
        {"@yearly", QDate(2024, 2, 29), QDate(2025, 3, 1), false},
        {"@yearly", QDate(2024, 2, 29), QDate(2026, 2, 28), false},
        {"@yearly", QDate(2024, 2, 29), QDate(2027, 2, 28), false},
        {"@yearly", QDate(2024, 2, 29), QDate(2028, 2, 29), true},
        {"@yearly", QDate(2024, 2, 29), QDate(2100, 2, 28), false},
        {"@yearly", QDate(2024, 3, 1), QDate(2025, 3, 1), true},
        {"@yearly", QDate(2024, 3, 1), QDate(2025, 3, 2), false},
        {"@yearly", QDate(2024, 3, 1), QDate(2025, 4, 1), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecurrenceParser::shouldShowOnDate(QString::fromLatin1(c.rule), c.start, c.day),
                  c.shows)
            << c.rule << " from " << c.start.toString(Qt::ISODate).toStdString() << " on "
            << c.day.toString(Qt::ISODate).toStdString();
    }
}

TEST(RecurrenceParser, CutsDateTimesToCalendarDaysOfTheZone) {
    const QTimeZone berlin("Europe/Berlin");
    // 23:30 UTC on 31 January is 1 February in Berlin, so a monthly task starts on the 1st.
    const QDateTime start(QDate(2024, 1, 31), QTime(23, 30), Qt::UTC);
    const QDateTime march1(QDate(2024, 3, 1), QTime(8, 0), berlin);
    // The 31st is the day that would match if the start were cut to a day in UTC, so the two days
    // together catch a cut made in the wrong zone.
    const QDateTime march31(QDate(2024, 3, 31), QTime(8, 0), berlin);
    EXPECT_TRUE(RecurrenceParser::shouldShowOnDate("@monthly", start, march1, berlin));
    EXPECT_FALSE(RecurrenceParser::shouldShowOnDate("@monthly", start, march31, berlin));
    // The start day counts even when the day's time is earlier than the start's.
    EXPECT_TRUE(RecurrenceParser::shouldShowOnDate(
        "@weekly", QDateTime(QDate(2024, 2, 1), QTime(20, 0), berlin),
        QDateTime(QDate(2024, 2, 1), QTime(6, 0), berlin), berlin));
}

TEST(RecurrenceParser, DescribesEachRule) {
    test::FakeTranslator translator;
    const QTimeZone berlin("Europe/Berlin");
    // The time is padded to two digits but the day is not, so five past seven on the 3rd gives
    // 07:05 and day 3. Rules outside the four known ones fall back to Unknown repeat.
    const std::pair<const char*, const char*> cases[] = {
        {"@daily", "Every day at 07:05"},
        {"@weekly", "Every Sunday at 07:05"},
        {"@monthly", "Monthly on day 3 at 07:05"},
        {"@yearly", "Every year on 3 March at 07:05"},
        {"@hourly", "Unknown repeat"},
        {"", "Unknown repeat"},
    };
    // 3 March 2024 was a Sunday.
    const QDateTime when(QDate(2024, 3, 3), QTime(7, 5), berlin);
    for (const auto& [rule, expected] : cases) {
        EXPECT_EQ(
            RecurrenceParser::getPatternDescription(QString::fromLatin1(rule), when, translator),
            QString::fromLatin1(expected));
    }
}

TEST(RecurrenceParser, AsksForTheTranslatedWeekdayAndMonthNames) {
    test::FakeTranslator translator;
    const QDateTime monday(QDate(2024, 12, 30), QTime(21, 0), Qt::UTC);
    EXPECT_EQ(RecurrenceParser::getPatternDescription("@weekly", monday, translator),
              "Every Monday at 21:00");
    EXPECT_EQ(RecurrenceParser::getPatternDescription("@yearly", monday, translator),
              "Every year on 30 December at 21:00");
    // The translator keeps the keys of both calls in order. The weekday or month name is fetched
    // before the sentence it goes into, so swapping those two lookups would fail here.
    EXPECT_EQ(translator.requested(),
              (QStringList{"home.tasks_board_page.recurrence.weekdays.monday",
                           "home.tasks_board_page.recurrence.weekly_at",
                           "home.tasks_board_page.months.december",
                           "home.tasks_board_page.recurrence.yearly_at"}));
}

TEST(RecurrenceParser, AnInvalidDateTimeIsDescribedAsAnUnknownRule) {
    test::FakeTranslator translator;
    // An invalid date has no weekday or month to look up, so even the four known rules must give
    // the fallback text instead of a sentence with gaps.
    for (const char* rule : {"@daily", "@weekly", "@monthly", "@yearly", "@hourly"}) {
        EXPECT_EQ(RecurrenceParser::getPatternDescription(rule, QDateTime(), translator),
                  "Unknown repeat")
            << rule;
    }
}

/*
 * Checks the conversion of stored values into Qt dates and times: epoch milliseconds become UTC
 * instants, and year-month-day text becomes a calendar date and back. Values outside the accepted
 * range or shape raise ArgumentError instead of yielding an invalid date.
 */
#include "domain/entities/record_values.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"
#include "utils/errors.h"

using namespace vellumby;

TEST(RecordValues, InstantsFromEpochMilliseconds) {
    const QDateTime epoch = instantFromEpochMs(0);
    EXPECT_EQ(epoch.timeSpec(), Qt::UTC);
    EXPECT_EQ(epoch, QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(instantFromEpochMs(1709631000123).toMSecsSinceEpoch(), 1709631000123);
    EXPECT_EQ(instantFromEpochMs(-1).toMSecsSinceEpoch(), -1);
    // The accepted range is inclusive and symmetric: 8.64e15 milliseconds is 100 million days of
    // 86,400,000 milliseconds on either side of the epoch. One millisecond further is refused.
    EXPECT_NO_THROW(instantFromEpochMs(8'640'000'000'000'000LL));
    EXPECT_NO_THROW(instantFromEpochMs(-8'640'000'000'000'000LL));
    EXPECT_THROW(instantFromEpochMs(8'640'000'000'000'001LL), ArgumentError);
    EXPECT_THROW(instantFromEpochMs(-8'640'000'000'000'001LL), ArgumentError);
    EXPECT_THROW(instantFromEpochMs(std::numeric_limits<qint64>::max()), ArgumentError);
}

TEST(RecordValues, CalendarDatesFromStoredText) {
    // Reading tolerates a month or day without its leading zero, whereas writing pads every part,
    // so "2024-3-5" would be written back as "2024-03-05".
    const std::pair<const char*, QDate> accepted[] = {
        {"2024-02-29", QDate(2024, 2, 29)},
        {"2024-3-5", QDate(2024, 3, 5)},
        {"0987-06-05", QDate(987, 6, 5)},
    };
    for (const auto& [text, date] : accepted) {
        EXPECT_EQ(calendarDateFromText(QString::fromLatin1(text)), date) << text;
    }
    const char* refused[] = {"2023-02-29",    "2024-13-01", "2024-04-31", "2024-03",
                             "2024-03-05-01", "",           "a-b-c",      "2024/03/05"};
    for (const char* text : refused) {
        EXPECT_THROW(calendarDateFromText(QString::fromLatin1(text)), ArgumentError) << text;
    }
    EXPECT_EQ(calendarDateText(QDate(2024, 3, 5)), "2024-03-05");
    EXPECT_EQ(calendarDateText(QDate(987, 6, 5)), "0987-06-05");
}

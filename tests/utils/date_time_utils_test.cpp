/*
 * Checks the conversion between date-times and ISO 8601 text, and the reading of wall-clock times
 * in a zone. Text with a Z or an offset fixes an instant by itself; text without one means
 * something only together with the zone handed to the parser. Zoned values are written without
 * their offset, so whoever stores such text must keep the zone as well.
 */
#include "utils/date_time_utils.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"

using namespace vellumby;

namespace {
const QTimeZone kUtilsBerlin("Europe/Berlin");
const QTimeZone kNewYork("America/New_York");

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}
}  // namespace

// The other tests rely on both zones, so a system without time zone data shows up here under its
// real cause.
TEST(DateTimeUtils, ZonesAreAvailable) {
    ASSERT_TRUE(kUtilsBerlin.isValid());
    ASSERT_TRUE(kNewYork.isValid());
}

TEST(DateTimeUtils, FormatsUtcWithZAndZonedTimeWithoutOffset) {
    EXPECT_EQ(formatIsoDateTime(utc(2024, 3, 5, 9, 30, 0, 7)), "2024-03-05T09:30:00.007Z");
    const QDateTime berlin(QDate(2024, 7, 1), QTime(23, 5, 9, 120), kUtilsBerlin);
    EXPECT_EQ(formatIsoDateTime(berlin), "2024-07-01T23:05:09.120");
    // The instant form converts to UTC first: 23:05 in Berlin in July is UTC+2, hence 21:05Z.
    EXPECT_EQ(formatIsoInstant(berlin), "2024-07-01T21:05:09.120Z");
    // Years are padded to four digits; beyond 9999 they take a sign and six digits, so 12345
    // becomes +012345.
    EXPECT_EQ(formatIsoDateTime(utc(33, 1, 2)), "0033-01-02T00:00:00.000Z");
    EXPECT_EQ(formatIsoDateTime(utc(12345, 1, 2)), "+012345-01-02T00:00:00.000Z");
}

TEST(DateTimeUtils, ParsesIsoForms) {
    struct Case {
        const char* text;
        QDateTime expectedUtc;
        bool utcResult;
    };
    // Text with an offset comes back in UTC, so 12:30+03:00 is 09:30 UTC. Fractions are cut to
    // milliseconds (.123456 gives 123) and a comma works like a point (,5 gives 500). A bare date
    // is midnight in the zone, which for 5 March in Berlin is 23:00 UTC on the 4th.
    const Case cases[] = {
        {"2024-03-05T09:30:00.000Z", utc(2024, 3, 5, 9, 30), true},
        {"2024-03-05T09:30:00Z", utc(2024, 3, 5, 9, 30), true},
        {"2024-03-05 09:30z", utc(2024, 3, 5, 9, 30), true},
        {"2024-03-05T09:30:00.123456Z", utc(2024, 3, 5, 9, 30, 0, 123), true},
        {"2024-03-05T09:30:00,5Z", utc(2024, 3, 5, 9, 30, 0, 500), true},
        {"2024-03-05T12:30:00+03:00", utc(2024, 3, 5, 9, 30), true},
        {"2024-03-05T12:30:00+0300", utc(2024, 3, 5, 9, 30), true},
        {"2024-03-05T06:00:00-03", utc(2024, 3, 5, 9, 0), true},
        {"20240305T093000Z", utc(2024, 3, 5, 9, 30), true},
        // Without a designator: Berlin wall-clock time (CET in March, CEST in July).
        {"2024-03-05T10:30:00", utc(2024, 3, 5, 9, 30), false},
        {"2024-07-05T11:30:00.000", utc(2024, 7, 5, 9, 30), false},
        {"2024-03-05", utc(2024, 3, 4, 23, 0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseIsoDateTime(QString::fromLatin1(c.text), kUtilsBerlin);
        ASSERT_TRUE(parsed.has_value());
        // Compares instants only; the next check covers whether the result is expressed in UTC.
        EXPECT_EQ(parsed->toMSecsSinceEpoch(), c.expectedUtc.toMSecsSinceEpoch());
        EXPECT_EQ(parsed->timeSpec() == Qt::UTC, c.utcResult);
    }
}

TEST(DateTimeUtils, RefusesTextsThatAreNotIsoDateTimes) {
    // Nothing is trimmed or carried over: a leading space or a trailing line break is refused, and
    // 30 February does not roll into March.
    const char* refused[] = {
        "",
        "yesterday",
        "2024-3-5",
        "2023-02-30",
        "2024-03-05T25:00",
        "2024-03-05T10:61",
        "2024-03-05T10:00:00+03:75",
        "2024-03-05T10:00:00Z\n",
        " 2024-03-05",
        "2024-03-05T",
        "05.03.2024",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(parseIsoDateTime(QString::fromLatin1(text), kUtilsBerlin).has_value()) << text;
    }
}

TEST(DateTimeUtils, FormatAndParseRoundTrip) {
    // The Berlin value lies before the hour from 02:00 to 03:00 that occurs twice that night. Text
    // without an offset could not tell the two passes apart.
    const QDateTime values[] = {
        utc(2024, 2, 29, 23, 59, 59, 999),
        QDateTime(QDate(2024, 10, 27), QTime(1, 15), kUtilsBerlin),
        QDateTime(QDate(1999, 12, 31), QTime(12, 0, 0, 1), kNewYork),
    };
    for (const auto& value : values) {
        const auto parsed = parseIsoDateTime(formatIsoDateTime(value), value.timeZone());
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->toMSecsSinceEpoch(), value.toMSecsSinceEpoch())
            << formatIsoDateTime(value).toStdString();
    }
}

TEST(DateTimeUtils, WallClockTimeInADaylightSavingGapMovesForward) {
    // Europe/Berlin skips 02:00-03:00 on 31 March 2024.
    const QDateTime gap = wallClockDateTime(QDate(2024, 3, 31), QTime(2, 30), kUtilsBerlin);
    ASSERT_TRUE(gap.isValid());
    EXPECT_EQ(gap.date(), QDate(2024, 3, 31));
    EXPECT_EQ(gap.time(), QTime(3, 30));
    EXPECT_EQ(gap.toUTC(), utc(2024, 3, 31, 1, 30));

    const QDateTime ordinary = wallClockDateTime(QDate(2024, 3, 31), QTime(3, 30), kUtilsBerlin);
    EXPECT_EQ(ordinary.toUTC(), utc(2024, 3, 31, 1, 30));
    // These two midnights are 23 hours apart, so adding 24 hours to one does not give the next.
    EXPECT_EQ(localMidnight(QDate(2024, 3, 31), kUtilsBerlin).toUTC(), utc(2024, 3, 30, 23, 0));
    EXPECT_EQ(localMidnight(QDate(2024, 4, 1), kUtilsBerlin).toUTC(), utc(2024, 3, 31, 22, 0));
}

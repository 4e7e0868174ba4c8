/*
 * Checks how a stored task record becomes a Task: which date and time it takes, the line shown for
 * it and its relative date. The helpers build records in layers: base() has no schedule, timedAt()
 * and onDay() each add one kind, and with() sets the status and the recurrence rule.
 * Task::fromRecord is handed the time zone and the current instant, so no result here depends on
 * the zone or clock of the machine. Several tests make the fields of a record disagree on purpose,
 * to show which one wins.
 */
#include "models/task.h"

#include <gtest/gtest.h>

#include "support/fake_translator.h"
#include "support/qt_printers.h"
#include "utils/clock.h"

using namespace vellumby;

namespace {

const QTimeZone kTaskBerlin("Europe/Berlin");
const QDateTime kTaskNow(QDate(2025, 3, 5), QTime(11, 0), Qt::UTC);  // 12:00 in Berlin

RepositoryTaskRecord base() {
    RepositoryTaskRecord r;
    r.id = "t1";
    r.documentId = "d1";
    r.rawContent = "Call mom";
    r.createdAt = QDateTime(QDate(2025, 1, 2), QTime(22, 15), Qt::UTC);
    return r;
}

// A timed task scheduled at the Berlin wall-clock time.
RepositoryTaskRecord timedAt(QDate date, QTime time) {
    RepositoryTaskRecord r = base();
    // The instant and the wall-clock fields are derived from the same Berlin time, so they agree
    // unless a test changes one of them.
    r.scheduledAt = QDateTime(date, time, kTaskBerlin).toUTC();
    r.scheduledLocalDate = date;
    r.scheduledLocalTime = time.toString("HH:mm");
    r.utcOffset = "+01:00";
    return r;
}

// Sets no instant and no wall-clock time, so the task has a day but no time to show.
RepositoryTaskRecord onDay(QDate date) {
    RepositoryTaskRecord r = base();
    r.scheduledOn = date;
    return r;
}

// Takes the record by value, so a helper's result can be passed straight in. Leaving out the rule
// also clears one the record already had.
RepositoryTaskRecord with(RepositoryTaskRecord r, RepositoryTaskStatus status,
                          std::optional<QString> rule = {}) {
    r.status = status;
    r.recurrenceRule = std::move(rule);
    return r;
}

}  // namespace

TEST(Task, DisplayLineForEveryPrefixAndScheduleForm) {
    using S = RepositoryTaskStatus;
    const QDate day(2025, 3, 5);
    // A rule decides the prefix before the status does: a completed weekly task still reads
    // REPEAT, not DONE. The rule is stored without the @ that the line shows. The year is padded
    // to four digits, as in 04.07.0033.
    const std::pair<RepositoryTaskRecord, const char*> cases[] = {
        {with(base(), S::active), "NOW Call mom"},
        {with(base(), S::completed), "DONE Call mom"},
        {with(base(), S::active, QStringLiteral("daily")), "REPEAT @daily Call mom"},
        {with(base(), S::completed, QStringLiteral("weekly")), "REPEAT @weekly Call mom"},
        {with(onDay(day), S::active), "NOW 05.03.2025 Call mom"},
        {with(onDay(day), S::completed), "DONE 05.03.2025 Call mom"},
        {with(onDay(day), S::active, QStringLiteral("daily")), "REPEAT 05.03.2025 @daily Call mom"},
        {with(onDay(QDate(2024, 12, 31)), S::completed, QStringLiteral("yearly")),
         "REPEAT 31.12.2024 @yearly Call mom"},
        {with(timedAt(day, QTime(9, 30)), S::active), "NOW 05.03.2025 09:30 Call mom"},
        {with(timedAt(day, QTime(9, 30)), S::completed), "DONE 05.03.2025 09:30 Call mom"},
        {with(timedAt(day, QTime(0, 5)), S::active, QStringLiteral("monthly")),
         "REPEAT 05.03.2025 00:05 @monthly Call mom"},
        {with(timedAt(QDate(2024, 2, 29), QTime(23, 59)), S::active, QStringLiteral("yearly")),
         "REPEAT 29.02.2024 23:59 @yearly Call mom"},
        {with(timedAt(QDate(33, 7, 4), QTime(8, 0)), S::active), "NOW 04.07.0033 08:00 Call mom"},
    };
    for (const auto& [record, expected] : cases) {
        EXPECT_EQ(Task::fromRecord(record, kTaskBerlin, kTaskNow).displayLine(),
                  QString::fromLatin1(expected));
    }
}

TEST(Task, DisplayLineIsTrimmed) {
    RepositoryTaskRecord r = base();
    r.rawContent = "  padded text \n";
    // The finished line is trimmed, not the content: the space after NOW and the two leading
    // spaces of the content remain, three in all, while the trailing space and line feed go.
    EXPECT_EQ(Task::fromRecord(r, kTaskBerlin, kTaskNow).displayLine(), "NOW   padded text");
    r.rawContent = "";
    // With no content the separating space is at the end of the line, so it is trimmed away too.
    EXPECT_EQ(Task::fromRecord(r, kTaskBerlin, kTaskNow).displayLine(), "NOW");
}

TEST(Task, FieldsFromTheRecord) {
    RepositoryTaskRecord r = with(timedAt(QDate(2025, 3, 5), QTime(9, 30)),
                                  RepositoryTaskStatus::completed, QStringLiteral("weekly"));
    r.categoryId = "cat-1";
    const Task task = Task::fromRecord(r, kTaskBerlin, kTaskNow);
    EXPECT_EQ(task.id(), "t1");
    EXPECT_EQ(task.content(), "Call mom");
    EXPECT_TRUE(task.isCompleted());
    EXPECT_EQ(task.categoryId(), QStringLiteral("cat-1"));
    EXPECT_EQ(task.recurrence(), QStringLiteral("@weekly"));
    EXPECT_TRUE(task.isRecurring());
    EXPECT_TRUE(task.hasTime());
    // The 09:30 here is Berlin time, the zone given to fromRecord.
    EXPECT_EQ(task.dateTime(), QDateTime(QDate(2025, 3, 5), QTime(9, 30), kTaskBerlin));

    const Task dayOnly = Task::fromRecord(onDay(QDate(2025, 3, 5)), kTaskBerlin, kTaskNow);
    EXPECT_FALSE(dayOnly.hasTime());
    EXPECT_FALSE(dayOnly.isRecurring());
    EXPECT_FALSE(dayOnly.recurrence().has_value());
    EXPECT_FALSE(dayOnly.isCompleted());
    EXPECT_EQ(dayOnly.dateTime().date(), QDate(2025, 3, 5));
    // A day without a time is placed at local midnight, so hasTime() is what tells it from a task
    // really set for 00:00.
    EXPECT_EQ(dayOnly.dateTime().time(), QTime(0, 0));
}

TEST(Task, DateTimeFallsBackToCreationThenNow) {
    RepositoryTaskRecord r = base();
    // 22:15 UTC on 2 January is 23:15 in Berlin.
    EXPECT_EQ(Task::fromRecord(r, kTaskBerlin, kTaskNow).dateTime().date(), QDate(2025, 1, 2));
    EXPECT_EQ(Task::fromRecord(r, kTaskBerlin, kTaskNow).dateTime().time(), QTime(23, 15));
    r.createdAt.reset();
    EXPECT_EQ(Task::fromRecord(r, kTaskBerlin, kTaskNow).dateTime(), kTaskNow);
    // Comparing instants, as above, says nothing about the zone; this shows that 11:00 UTC was
    // converted to 12:00 in Berlin.
    EXPECT_EQ(Task::fromRecord(r, kTaskBerlin, kTaskNow).dateTime().time(), QTime(12, 0));

    // The same instant is 06:00 in New York, which is at UTC-5 on that day.
    EXPECT_EQ(Task::fromRecord(r, QTimeZone("America/New_York"), kTaskNow).dateTime().time(),
              QTime(6, 0));
}

TEST(Task, WallClockFieldsWinOverTheInstant) {
    // The task was scheduled for 09:30 while the device was on UTC+3; shown in Berlin it keeps
    // its wall-clock time.
    RepositoryTaskRecord r = base();
    // 06:30 UTC is 09:30 at UTC+3 but 07:30 in Berlin, so the line shows which of the two sources
    // was used.
    r.scheduledAt = QDateTime(QDate(2025, 3, 5), QTime(6, 30), Qt::UTC);
    r.scheduledLocalDate = QDate(2025, 3, 5);
    r.scheduledLocalTime = "09:30";
    r.utcOffset = "+03:00";
    EXPECT_EQ(Task::fromRecord(r, kTaskBerlin, kTaskNow).displayLine(),
              "NOW 05.03.2025 09:30 Call mom");

    // Without a usable wall-clock time the instant is converted to local time (07:30 in Berlin).
    const std::optional<QString> unusable[] = {QStringLiteral("0930"), QStringLiteral("9:30:00"),
                                               QStringLiteral("ab:cd"), QStringLiteral("25:00"),
                                               std::nullopt};
    // The unusable forms are a time without a colon, one with seconds, one that is not digits, one
    // with an hour past 23, and none at all. Each has to fall back to the instant rather than give
    // an invalid or partly read time.
    for (const auto& time : unusable) {
        r.scheduledLocalTime = time;
        EXPECT_EQ(Task::fromRecord(r, kTaskBerlin, kTaskNow).displayLine(),
                  "NOW 05.03.2025 07:30 Call mom")
            << time.value_or("none").toStdString();
    }
    r.scheduledLocalTime = "09:30";
    // The wall-clock date and time count only as a pair: a usable time without its date falls back
    // to the instant as well.
    r.scheduledLocalDate.reset();
    EXPECT_EQ(Task::fromRecord(r, kTaskBerlin, kTaskNow).displayLine(),
              "NOW 05.03.2025 07:30 Call mom");
}

TEST(Task, ScheduledAtWinsOverADayOnlySchedule) {
    RepositoryTaskRecord r = timedAt(QDate(2025, 3, 5), QTime(9, 30));
    // The two schedules name different days, the 5th and the 9th, so the shown date tells which
    // one was taken.
    r.scheduledOn = QDate(2025, 3, 9);
    EXPECT_EQ(Task::fromRecord(r, kTaskBerlin, kTaskNow).displayLine(),
              "NOW 05.03.2025 09:30 Call mom");
}

TEST(Task, WallClockTimeSkippedByDaylightSavingStaysValid) {
    // Clocks in Berlin went from 02:00 straight to 03:00 on that day, so 02:30 did not exist. The
    // time moves forward by the missing hour to 03:30 and does not become invalid.
    const Task task =
        Task::fromRecord(timedAt(QDate(2024, 3, 31), QTime(2, 30)), kTaskBerlin, kTaskNow);
    // Stops here on an invalid time, since the checks after it would then say little.
    ASSERT_TRUE(task.dateTime().isValid());
    EXPECT_EQ(task.dateTime().date(), QDate(2024, 3, 31));
    EXPECT_EQ(task.displayLine(), "NOW 31.03.2024 03:30 Call mom");
}

TEST(Task, FormattedDateUsesRelativeDays) {
    test::FakeTranslator translator;
    const Task task =
        Task::fromRecord(timedAt(QDate(2024, 4, 1), QTime(10, 0)), kTaskBerlin, kTaskNow);
    // 31 March 2024 is 23 hours long in Berlin; the next day is still "tomorrow".
    const FixedClock clock(QDateTime(QDate(2024, 3, 31), QTime(8, 0), Qt::UTC), kTaskBerlin);
    EXPECT_EQ(task.formattedDate(clock.today(), translator), "Tomorrow, 10:00");
    // Seen from 5 April the task is four days in the past, beyond the relative words, so the day
    // and month are shown without the year.
    EXPECT_EQ(task.formattedDate(QDate(2024, 4, 5), translator), "01.04, 10:00");
}

#include "utils/task_utils.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"

using namespace vellumby;

namespace {

const QTimeZone kTaskUtilsBerlin("Europe/Berlin");
const QDateTime kNow(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);

RepositoryTaskRecord record(const QString& id) {
    RepositoryTaskRecord r;
    r.id = id;
    r.documentId = "doc";
    r.rawContent = "Task " + id;
    r.createdAt = QDateTime(QDate(2024, 4, 1), QTime(8, 0), Qt::UTC);
    return r;
}

Task timed(const QString& id, QDate date, QTime time, std::optional<QString> rule = {}) {
    RepositoryTaskRecord r = record(id);
    r.scheduledAt = QDateTime(date, time, kTaskUtilsBerlin).toUTC();
    r.scheduledLocalDate = date;
    r.scheduledLocalTime = time.toString("HH:mm");
    r.utcOffset = "+02:00";
    r.recurrenceRule = std::move(rule);
    return Task::fromRecord(r, kTaskUtilsBerlin, kNow);
}

Task onDay(const QString& id, QDate date, std::optional<QString> rule = {}) {
    RepositoryTaskRecord r = record(id);
    r.scheduledOn = date;
    r.recurrenceRule = std::move(rule);
    return Task::fromRecord(r, kTaskUtilsBerlin, kNow);
}

Task undated(const QString& id) { return Task::fromRecord(record(id), kTaskUtilsBerlin, kNow); }

QStringList ids(const QList<Task>& tasks) {
    QStringList result;
    for (const Task& task : tasks) result.append(task.id());
    return result;
}

}  // namespace

TEST(TaskUtils, PicksTheTasksOfOneDaySortedByTime) {
    const QList<Task> tasks = {
        timed("late", QDate(2024, 5, 10), QTime(18, 0)),
        onDay("day-only", QDate(2024, 5, 10)),
        timed("early", QDate(2024, 5, 10), QTime(7, 30)),
        timed("other-day", QDate(2024, 5, 11), QTime(7, 30)),
        undated("undated"),
        timed("daily", QDate(2024, 5, 1), QTime(9, 0), QStringLiteral("daily")),
        onDay("weekly-friday", QDate(2024, 5, 3), QStringLiteral("weekly")),
        onDay("weekly-thursday", QDate(2024, 5, 2), QStringLiteral("weekly")),
        timed("monthly-31", QDate(2024, 1, 31), QTime(6, 0), QStringLiteral("monthly")),
        onDay("future-daily", QDate(2024, 5, 11), QStringLiteral("daily")),
    };
    // 10 May 2024 is a Friday. Repeating tasks keep their start as date-time, so they sort
    // by their start, before the tasks dated on the day itself.
    EXPECT_EQ(ids(TaskUtils::getTasksForDate(tasks, QDate(2024, 5, 10))),
              (QStringList{"daily", "weekly-friday", "day-only", "early", "late"}));
    // 31 May 2024 is a Friday too.
    EXPECT_EQ(ids(TaskUtils::getTasksForDate(tasks, QDate(2024, 5, 31))),
              (QStringList{"monthly-31", "daily", "weekly-friday", "future-daily"}));
    EXPECT_EQ(ids(TaskUtils::getTasksForDate(tasks, QDate(2024, 6, 30))),
              (QStringList{"daily", "future-daily"}));
    EXPECT_EQ(ids(TaskUtils::getTasksForDate(tasks, QDate(2024, 4, 30))), QStringList{});
}

TEST(TaskUtils, UndatedTasksBelongToNoDay) {
    // Without a schedule the task's date-time is its creation time, but the display line
    // names no date, so it shows on no day, not even its creation day.
    const Task task = undated("u");
    EXPECT_EQ(task.dateTime().date(), QDate(2024, 4, 1));
    EXPECT_FALSE(TaskUtils::hasExplicitDate(task));
    EXPECT_TRUE(TaskUtils::getTasksForDate({task}, QDate(2024, 4, 1)).isEmpty());
}

TEST(TaskUtils, HasExplicitDateReadsTheDisplayLine) {
    EXPECT_TRUE(TaskUtils::hasExplicitDate(onDay("a", QDate(2024, 5, 10))));
    EXPECT_TRUE(TaskUtils::hasExplicitDate(timed("b", QDate(2024, 5, 10), QTime(9, 0))));
    EXPECT_TRUE(
        TaskUtils::hasExplicitDate(onDay("c", QDate(2024, 5, 10), QStringLiteral("yearly"))));
    EXPECT_FALSE(TaskUtils::hasExplicitDate(undated("d")));

    RepositoryTaskRecord looksDated = record("e");
    looksDated.rawContent =
        "12.05 is the deadline";  // content that begins with day.month reads as dated
    RepositoryTaskRecord repeatUndated = record("f");
    repeatUndated.recurrenceRule = "daily";
    repeatUndated.rawContent = "Stretch";
    EXPECT_EQ(Task::fromRecord(looksDated, kTaskUtilsBerlin, kNow).displayLine(),
              "NOW 12.05 is the deadline");
    EXPECT_TRUE(TaskUtils::hasExplicitDate(Task::fromRecord(looksDated, kTaskUtilsBerlin, kNow)));
    EXPECT_FALSE(
        TaskUtils::hasExplicitDate(Task::fromRecord(repeatUndated, kTaskUtilsBerlin, kNow)));

    // The same white space as the task-line grammar (a no-break space counts), but only ASCII
    // digits make a date.
    RepositoryTaskRecord noBreak = record("g");
    noBreak.rawContent = QStringLiteral("\u00A012.05 is the deadline");
    EXPECT_TRUE(TaskUtils::hasExplicitDate(Task::fromRecord(noBreak, kTaskUtilsBerlin, kNow)));
    RepositoryTaskRecord arabicDigits = record("h");
    arabicDigits.rawContent = QStringLiteral("\u0661\u0662.\u0660\u0665 is the deadline");
    EXPECT_FALSE(
        TaskUtils::hasExplicitDate(Task::fromRecord(arabicDigits, kTaskUtilsBerlin, kNow)));
}

TEST(TaskUtils, WeekStartsOnMonday) {
    const std::pair<QDate, QDate> cases[] = {
        {QDate(2024, 5, 13), QDate(2024, 5, 13)},  // Monday
        {QDate(2024, 5, 19), QDate(2024, 5, 13)},  // Sunday
        {QDate(2024, 5, 15), QDate(2024, 5, 13)},
        {QDate(2024, 3, 1), QDate(2024, 2, 26)},   // across a month end
        {QDate(2025, 1, 1), QDate(2024, 12, 30)},  // across a year end
        {QDate(2024, 3, 31), QDate(2024, 3, 25)},  // Sunday of the spring daylight-saving change
        {QDate(2024, 10, 30), QDate(2024, 10, 28)},
    };
    for (const auto& [date, monday] : cases) {
        EXPECT_EQ(TaskUtils::getWeekStart(date), monday)
            << date.toString(Qt::ISODate).toStdString();
        // Weeks from Sunday: the Sunday on or before the date.
        const QDate sunday = date.dayOfWeek() == Qt::Sunday ? date : monday.addDays(-1);
        EXPECT_EQ(TaskUtils::getWeekStart(date, Qt::Sunday), sunday)
            << date.toString(Qt::ISODate).toStdString();
    }
}

/*
 * Turns a stored record into the task the views show. scheduledLocalTime first settles the local
 * schedule, and fromRecord then uses that one result for both the task's time and its display
 * line. A creation time or "now" standing in for a missing schedule therefore never appears as a
 * date in the line.
 */
#include "models/task.h"

#include <QStringList>

#include "utils/date_formatter.h"
#include "utils/date_time_utils.h"
#include "utils/task_schedule.h"

namespace vellumby {

namespace {

QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// A day without an instant becomes local midnight. With an instant, the stored local date and time
// win if both can be read; otherwise the instant is converted to the zone.
std::optional<QDateTime> scheduledLocalTime(const RepositoryTaskRecord& record,
                                            const QTimeZone& zone) {
    if (!record.scheduledAt) {
        if (!record.scheduledOn) return std::nullopt;
        return localMidnight(*record.scheduledOn, zone);
    }
    if (record.scheduledLocalDate) {
        if (const auto time = TaskSchedule::localTime(record.scheduledLocalTime)) {
            return TaskSchedule::shown(*record.scheduledLocalDate, *time, record.utcOffset, zone)
                .wallClock;
        }
    }
    return record.scheduledAt->toTimeZone(zone);
}

}  // namespace

Task Task::fromRecord(const RepositoryTaskRecord& record, const QTimeZone& zone,
                      const QDateTime& now) {
    Task task;
    task.id_ = record.id;
    task.content_ = record.rawContent;
    task.isCompleted_ = record.status == RepositoryTaskStatus::completed;
    task.categoryId_ = record.categoryId;
    // Follows the instant alone, so the midnight of a day-only task is not written into the line
    // as a time.
    task.hasTime_ = record.scheduledAt.has_value();
    const bool recurring = TaskSchedule::repeats(record.recurrenceRule);
    if (recurring) task.recurrence_ = QLatin1Char('@') + *record.recurrenceRule;

    const auto scheduled = scheduledLocalTime(record, zone);
    if (scheduled) {
        task.dateTime_ = *scheduled;
    } else if (record.createdAt) {
        task.dateTime_ = record.createdAt->toTimeZone(zone);
    } else {
        task.dateTime_ = now.toTimeZone(zone);
    }

    // Repetition outranks completion: a completed repeating task still reads REPEAT.
    QString line = recurring           ? QStringLiteral("REPEAT")
                   : task.isCompleted_ ? QStringLiteral("DONE")
                                       : QStringLiteral("NOW");
    if (scheduled) {
        const QDate date = scheduled->date();
        line += QLatin1Char(' ') + twoDigits(date.day()) + QLatin1Char('.') +
                twoDigits(date.month()) + QLatin1Char('.') +
                QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0'));
        if (task.hasTime_) line += QLatin1Char(' ') + DateFormatter::formatTime(*scheduled);
    }
    if (recurring) line += QLatin1Char(' ') + *task.recurrence_;
    line += QLatin1Char(' ') + record.rawContent;
    // Trimming drops the space left by empty content; content_ keeps the text untrimmed.
    task.displayLine_ = line.trimmed();
    return task;
}

QString Task::formattedDate(const QDate& today, const Translator& translator) const {
    return DateFormatter::formatTaskDateTime(dateTime_, today, translator);
}

}  // namespace vellumby

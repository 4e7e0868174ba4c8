#include "utils/task_utils.h"

#include <QRegularExpression>
#include <algorithm>

#include "utils/recurrence_parser.h"
#include "utils/white_space.h"

namespace vellumby {

namespace {

// Whether `task`, of the day `taskDay`, shows on `day`: a repeating task on the days its rule
// gives, any other task on its own day when its text names a date.
bool showsOn(const Task& task, const QDate& taskDay, const QDate& day) {
    if (task.isRecurring())
        return RecurrenceParser::shouldShowOnDate(*task.recurrence(), taskDay, day);
    return taskDay == day && TaskUtils::hasExplicitDate(task);
}

}  // namespace

QList<Task> TaskUtils::getTasksForDate(const QList<Task>& tasks, const QDate& day) {
    QList<Task> kept;
    for (const Task& task : tasks) {
        if (showsOn(task, task.dateTime().date(), day)) kept.append(task);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Task& a, const Task& b) {
        return a.dateTime().toMSecsSinceEpoch() < b.dateTime().toMSecsSinceEpoch();
    });
    return kept;
}

QList<int> TaskUtils::countTasksByDay(const QList<Task>& tasks, const QDate& first, int days) {
    QList<int> counts(days, 0);
    for (const Task& task : tasks) {
        const QDate taskDay = task.dateTime().date();
        if (task.isRecurring()) {
            for (int index = 0; index < days; ++index) {
                if (showsOn(task, taskDay, first.addDays(index))) ++counts[index];
            }
            continue;
        }
        // Any other task shows on its own day only.
        if (!taskDay.isValid()) continue;
        const qint64 index = first.daysTo(taskDay);
        if (index >= 0 && index < days && showsOn(task, taskDay, taskDay)) ++counts[index];
    }
    return counts;
}

bool TaskUtils::hasExplicitDate(const Task& task) {
    static const QRegularExpression pattern(
        QStringLiteral("\\A%1*(?:NOW|DONE|REPEAT)%1+[0-9]{1,2}\\.[0-9]{1,2}")
            .arg(whiteSpaceClass()),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(task.displayLine()).hasMatch();
}

QDate TaskUtils::getWeekStart(const QDate& date, Qt::DayOfWeek firstDay) {
    return date.addDays(-((date.dayOfWeek() - int(firstDay) + 7) % 7));
}

}  // namespace vellumby

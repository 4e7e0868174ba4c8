#include "utils/task_utils.h"

#include <QRegularExpression>
#include <algorithm>

#include "utils/recurrence_parser.h"
#include "utils/white_space.h"

namespace vellumby {

QList<Task> TaskUtils::getTasksForDate(const QList<Task>& tasks, const QDate& day) {
    QList<Task> kept;
    for (const Task& task : tasks) {
        const QDate taskDay = task.dateTime().date();
        if (task.isRecurring()) {
            if (RecurrenceParser::shouldShowOnDate(*task.recurrence(), taskDay, day))
                kept.append(task);
        } else if (hasExplicitDate(task) && taskDay == day) {
            kept.append(task);
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Task& a, const Task& b) {
        return a.dateTime().toMSecsSinceEpoch() < b.dateTime().toMSecsSinceEpoch();
    });
    return kept;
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

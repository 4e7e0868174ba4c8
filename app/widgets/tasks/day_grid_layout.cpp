/*
 * Turns a list of tasks into the geometry of a day grid, one column per date and one row per hour.
 * `computeDayGridLayout` picks the dates, splits each day's tasks into all-day and timed, then
 * derives the start hour, the active hours and the multipliers that set row heights. Every column
 * shares these, so a busy hour in one day makes that row taller in all. Block positions come last
 * because `rowTop` reads all three.
 */
#include "widgets/tasks/day_grid_layout.h"

#include <QHash>
#include <algorithm>

#include "utils/task_utils.h"

namespace vellumby {

namespace {

int hourOf(const Task& task) { return task.dateTime().time().hour(); }

}  // namespace

int effectiveHourHeight(int hour, const QSet<int>& activeHours, const QMap<int, int>& multipliers) {
    if (activeHours.contains(hour)) {
        return DayGridLayout::kHourHeight * multipliers.value(hour, 1);
    }
    // A quiet odd hour gets no height, so its top equals that of the next hour.
    return hour % 2 == 0 ? DayGridLayout::kQuietEvenHourHeight : 0;
}

int DayGridLayout::rowHeight(int hour) const {
    if (hour < startHour || hour > kLastHour) return 0;
    return effectiveHourHeight(hour, activeHours, multipliers);
}

int DayGridLayout::rowTop(int hour) const {
    int top = 0;
    // Sums the rows above `hour`; an hour at or before `startHour` gives 0.
    for (int each = startHour; each < hour && each <= kLastHour; ++each) top += rowHeight(each);
    return top;
}

// One past the last hour, so that the last row's own height is counted.
int DayGridLayout::totalHeight() const { return rowTop(kLastHour + 1); }

bool DayGridLayout::hasAllDayTasks() const {
    return std::any_of(allDayTasks.begin(), allDayTasks.end(),
                       [](const QList<Task>& day) { return !day.isEmpty(); });
}

bool DayGridLayout::hasAnyTask() const {
    return hasAllDayTasks() || std::any_of(timedTasks.begin(), timedTasks.end(),
                                           [](const QList<Task>& day) { return !day.isEmpty(); });
}

bool DayGridLayout::isDimmed(int column) const {
    if (!weekMode) return column == 0;
    // Without today among the columns, no day of the week is dimmed.
    return todayColumn && column < *todayColumn;
}

std::optional<int> DayGridLayout::firstTaskHour() const {
    std::optional<int> first;
    for (const QList<Task>& day : timedTasks) {
        for (const Task& task : day) {
            if (!first || hourOf(task) < *first) first = hourOf(task);
        }
    }
    return first;
}

DayGridLayout computeDayGridLayout(const QList<Task>& tasks, const QDate& centerDate,
                                   const QDate& today, bool weekMode, Qt::DayOfWeek firstDay) {
    DayGridLayout layout;
    layout.weekMode = weekMode;
    if (weekMode) {
        const QDate start = TaskUtils::getWeekStart(centerDate, firstDay);
        for (int offset = 0; offset < 7; ++offset) layout.days.append(start.addDays(offset));
    } else {
        for (int offset = -1; offset <= 1; ++offset) layout.days.append(centerDate.addDays(offset));
    }
    const qsizetype todayIndex = layout.days.indexOf(today);
    if (todayIndex >= 0) layout.todayColumn = int(todayIndex);

    for (const QDate& day : layout.days) {
        QList<Task> allDay;
        QList<Task> timed;
        for (const Task& task : TaskUtils::getTasksForDate(tasks, day)) {
            (task.hasTime() ? timed : allDay).append(task);
        }
        layout.allDayTasks.append(allDay);
        layout.timedTasks.append(timed);
    }

    // The start hour only moves earlier, and must be final before the next loop, which compares
    // neighbours against it.
    for (const QList<Task>& day : layout.timedTasks) {
        for (const Task& task : day) layout.startHour = std::min(layout.startHour, hourOf(task));
    }
    for (const QList<Task>& day : layout.timedTasks) {
        for (const Task& task : day) {
            const int hour = hourOf(task);
            // The hours on either side open up too: a task at 9 activates 8, 9 and 10. The guards
            // keep out hours before the start and hour 24.
            layout.activeHours.insert(hour);
            if (hour - 1 >= layout.startHour) layout.activeHours.insert(hour - 1);
            if (hour <= 22) layout.activeHours.insert(hour + 1);
        }
    }
    for (int hour = layout.startHour; hour <= DayGridLayout::kLastHour; ++hour) {
        // Takes the busiest single day, not the sum: two tasks at 9 in one column and three in
        // another give 3. An hour without tasks keeps 1.
        int most = 1;
        for (const QList<Task>& day : layout.timedTasks) {
            const auto inHour = std::count_if(
                day.begin(), day.end(), [hour](const Task& task) { return hourOf(task) == hour; });
            most = std::max(most, int(inHour));
        }
        layout.multipliers.insert(hour, most);
    }

    // Blocks: per day, the tasks of one hour stack from the top of the hour's row.
    for (int column = 0; column < layout.timedTasks.size(); ++column) {
        QHash<int, int> placed;
        for (const Task& task : layout.timedTasks[column]) {
            const int hour = hourOf(task);
            // Counts per column, so tasks of one hour get 0, 1, 2 in list order.
            const int index = placed.value(hour, 0);
            placed.insert(hour, index + 1);
            layout.blocks.append(
                {task, column, index, layout.rowTop(hour) + index * DayGridLayout::kBlockHeight});
        }
    }
    return layout;
}

}  // namespace vellumby

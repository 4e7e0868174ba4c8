#pragma once

#include <QDate>
#include <QList>
#include <QMap>
#include <QSet>
#include <optional>

#include "models/task.h"

namespace vellumby {

// The layout of the day and week hour grid, worked out from the task list alone (no
// measuring): which days show, which tasks go to the all-day strip and which into hour rows,
// and how tall each hour row is. Hours without tasks collapse: only every second hour shows,
// at half height.
struct DayGridLayout {
    static constexpr int kHourHeight = 60;
    static constexpr int kQuietEvenHourHeight = 30;
    static constexpr int kBlockHeight = 60;
    static constexpr int kLastHour = 23;
    static constexpr int kDefaultStartHour = 6;
    // The window width from which the grid shows the whole week.
    static constexpr int kWeekModeMinWidth = 1200;

    // A timed task's block: its day column, its place among the tasks of its hour on that day
    // and its top in the grid.
    struct Block {
        Task task;
        int column = 0;
        int indexInHour = 0;
        int top = 0;
    };

    bool weekMode = false;
    QList<QDate> days;
    std::optional<int> todayColumn;
    // Per shown day, in time order.
    QList<QList<Task>> allDayTasks;
    QList<QList<Task>> timedTasks;
    int startHour = kDefaultStartHour;
    QSet<int> activeHours;
    QMap<int, int> multipliers;
    QList<Block> blocks;

    // The row height of `hour` (0 for hours outside the grid).
    int rowHeight(int hour) const;
    // The top of `hour`'s row; the start hour's row starts at 0.
    int rowTop(int hour) const;
    // The height of all rows from the start hour to 23.
    int totalHeight() const;
    bool hasAllDayTasks() const;
    bool hasAnyTask() const;
    // Whether the column is drawn at half opacity: in a week the days before today, in three
    // days the day before the centre.
    bool isDimmed(int column) const;
    // The earliest hour of a timed task, or none.
    std::optional<int> firstTaskHour() const;
};

// The height of `hour`'s row: 60 times its multiplier when the hour is active (60 when it has
// none recorded), else 30 for an even hour and 0 for an odd one.
int effectiveHourHeight(int hour, const QSet<int>& activeHours, const QMap<int, int>& multipliers);

// The grid of the three days around `centerDate` (the whole week of it, from `firstDay`, in
// `weekMode`) with the tasks that show on them; `today` is the local calendar day.
DayGridLayout computeDayGridLayout(const QList<Task>& tasks, const QDate& centerDate,
                                   const QDate& today, bool weekMode,
                                   Qt::DayOfWeek firstDay = Qt::Monday);

}  // namespace vellumby

#pragma once

#include <QDate>
#include <QList>

#include "models/task.h"

namespace vellumby {

namespace TaskUtils {

// The tasks shown on calendar day `day`, earliest first: repeating tasks whose rule
// shows them that day (starting on the local day of Task::dateTime), and other tasks
// with an explicit date whose Task::dateTime falls on that day.
QList<Task> getTasksForDate(const QList<Task>& tasks, const QDate& day);
// How many tasks getTasksForDate keeps for each of the `days` days from `first`, counted in one
// pass over the tasks (each task's day read once).
QList<int> countTasksByDay(const QList<Task>& tasks, const QDate& first, int days);
// Whether the task's display line names a date after its prefix word.
bool hasExplicitDate(const Task& task);
// The first day of the date's week (the date itself when it is that day): the Monday, or the
// week's `firstDay` (the screens give the language's, `i18n::firstDayOfWeek`).
QDate getWeekStart(const QDate& date, Qt::DayOfWeek firstDay = Qt::Monday);

}  // namespace TaskUtils

}  // namespace vellumby

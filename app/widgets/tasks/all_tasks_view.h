#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <QWidget>
#include <memory>

#include "models/task.h"
#include "utils/clock.h"
#include "widgets/tasks/task_entry_model.h"

namespace vellumby {

class TaskListEmptyState;

class TaskCardDelegate;

// One day heading of the task list by day with its tasks in display order.
struct TaskGroup {
    // The day; 31 December 2099 for the tasks without a date.
    QDate date;
    QString label;
    QList<Task> tasks;
};

// The date used for the group of tasks without a date.
inline const QDate kNoDateGroupDate(2099, 12, 31);

// Every task once, under the day of its own date (repeating tasks are not repeated): the
// days oldest first, the tasks of a day by time, then one group of the undated tasks in the
// order given. Today, tomorrow and yesterday carry their word in the label; headings show no
// year.
QList<TaskGroup> groupTasksByDay(const QList<Task>& tasks, const QDate& today);

// The entries of the groups: each group's heading ("group_" and the milliseconds of its
// day's local midnight in `zone`), then its cards ("repeat_" for a repeating task, the
// task's id, the milliseconds of its date-time and its index within the group).
QList<TaskEntry> entriesOfGroups(const QList<TaskGroup>& groups, const QTimeZone& zone);

// The task list by day of the tasks tab ("all_tasks_view"): every task once, grouped under
// a heading per day ("all_tasks_list", at most 800 pixels wide), undated tasks last; an
// empty list shows "all_tasks_empty". The groups are made when the list of tasks (another
// list, not an equal one) or the language changes, not on every rebuild.
class AllTasksView : public QWidget {
    Q_OBJECT
public:
    // `clock` decides today and the zone of the keys (the system clock when not given).
    explicit AllTasksView(TaskListInputs inputs, std::shared_ptr<const Clock> clock = {},
                          QWidget* parent = nullptr);

    void setInputs(TaskListInputs inputs);

    const QList<TaskGroup>& groups() const { return groups_; }
    TaskEntryModel* model() const { return model_; }
    TaskListView* list() const { return list_; }
    TaskCardDelegate* delegate() const { return delegate_; }

private:
    void regroup();
    void render();

    TaskListInputs inputs_;
    std::shared_ptr<const Clock> clock_;
    QList<TaskGroup> groups_;
    TaskEntryModel* model_;
    TaskCardDelegate* delegate_;
    TaskListEmptyState* empty_;
    TaskListView* list_;
};

}  // namespace vellumby

#pragma once

#include <QAbstractListModel>
#include <QDate>
#include <QList>
#include <QString>
#include <optional>

#include "models/task.h"
#include "ui/tasks/category_lookup.h"
#include "widgets/tasks/task_actions.h"

class QAbstractItemDelegate;
class QListView;

namespace vellumby {

enum class TaskCardAction;

// One entry of a task list: a day heading (no task) or a task row. `key` is the entry's
// identity key ("month_<id>_<index>", "group_<ms>", ...), which tests and the views use to
// find an entry.
struct TaskEntry {
    QString key{};
    QDate date{};
    std::optional<Task> task{};
    // The heading's text; empty for a task row.
    QString heading{};
    // Whether the entry is the first of the list (headings keep less space above it).
    bool isFirst = false;
};

// The rows of a task list view: headings and tasks, painted by the view's delegate.
class TaskEntryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { KeyRole = Qt::UserRole + 1, IsHeadingRole };

    explicit TaskEntryModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    // Replaces every entry.
    void setEntries(QList<TaskEntry> entries);
    const QList<TaskEntry>& entries() const { return entries_; }
    const TaskEntry& entry(int row) const { return entries_[row]; }
    // The row of the entry with `key`, or -1.
    int rowOf(const QString& key) const;
    QStringList keys() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    // A one-off task's row is checkable (its done state), for assistive technology.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<TaskEntry> entries_;
};

// What the tasks tab hands the list views (task list by day, backlog) on every rebuild.
struct TaskListInputs {
    // The tab's tasks (already filtered by its search).
    QList<Task> tasks{};
    TaskActions actions{};
    CategoryLookup categoryLookup{};
};

// A vertical list for task entries: no frame, no selection, scrolled by pixels, rows of their
// own heights.
QListView* makeTaskListView(QAbstractItemModel* model, QAbstractItemDelegate* delegate,
                            QWidget* parent);

// Calls the action of `actions` that `action` names with `task`.
void runTaskAction(const TaskActions& actions, const Task& task, TaskCardAction action);

}  // namespace vellumby

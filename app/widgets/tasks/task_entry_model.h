#pragma once

#include <QAbstractListModel>
#include <QDate>
#include <QList>
#include <QListView>
#include <QString>
#include <optional>

#include "models/task.h"
#include "ui/tasks/category_lookup.h"
#include "widgets/tasks/task_actions.h"

class QAbstractItemDelegate;
class QKeyEvent;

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
    // The tasks are the hits of a search: without any, the view says that nothing matched
    // rather than that there are no tasks.
    bool searched = false;
};

// What a key asks of the task row (or block) that has the keyboard: Return or Enter opens
// it, Space toggles it, Delete deletes it (after asking), the Menu key (or Shift+F10) opens
// the menu of its actions.
enum class TaskRowKey { open, toggle, remove, menu };
// The ask of a key press without modifiers (Shift+F10 for the menu), or none.
std::optional<TaskRowKey> taskRowKeyOf(const QKeyEvent& event);

// A list of task entries that works from the keyboard too: it takes the focus by Tab or a
// click, Up and Down (Page Up, Page Down, Home, End) move between the task rows, passing over
// the day headings, and Return or Enter (open), Space (toggle), Delete (delete) and the Menu
// key or Shift+F10 (menu) are announced for the current task row, which the delegate draws with a
// focus ring (the option's State_HasFocus); a right click on a task row makes it the current row
// and announces the menu key for it, so the mouse opens the same menu. The current row follows
// its entry's key across rebuilds.
class TaskListView : public QListView {
    Q_OBJECT
public:
    explicit TaskListView(QWidget* parent = nullptr);

    // The task of the current row, when the current row is a task.
    std::optional<Task> currentTask() const;
    // The current row's rectangle in the list's viewport (empty without a current row).
    QRect currentRowRect() const;
    void setModel(QAbstractItemModel* model) override;
    // Room the list scrolls on past its last row (0 by default): a button floating over the
    // list's end then leaves the last row clear.
    void setEndSpace(int pixels);

signals:
    void keyPressed(const vellumby::Task& task, vellumby::TaskRowKey key);

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void updateGeometries() override;

private:
    bool isTaskRow(int row) const;
    // The nearest task row from `row` in the direction `step` (+1 or -1), or -1.
    int taskRowFrom(int row, int step) const;

    QString keptKey_;
    int keptRow_ = -1;
    int endSpace_ = 0;
};

// A vertical list for task entries: no frame, no selection, scrolled by pixels, rows of their
// own heights.
TaskListView* makeTaskListView(QAbstractItemModel* model, QAbstractItemDelegate* delegate,
                               QWidget* parent);

// Calls the action of `actions` that `action` names with `task`.
void runTaskAction(const TaskActions& actions, const Task& task, TaskCardAction action);
// Calls the action of a card list's key: open edits the task, toggle marks a one-off task
// done or not done (a repeating one has no toggle), remove deletes it, menu shows the menu of
// the card's actions over `list` at its current row (`showTaskCardMenu`).
void runTaskRowKey(const TaskActions& actions, const Task& task, TaskRowKey key,
                   TaskListView* list);

}  // namespace vellumby

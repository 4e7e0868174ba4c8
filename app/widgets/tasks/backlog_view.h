#pragma once

#include <QCoro/QCoroTask>
#include <QMenu>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <memory>
#include <optional>

#include "widgets/tasks/task_entry_model.h"

class QLabel;

namespace vellumby {

class TaskListEmptyState;

// The tasks without an explicit date, in the order given (repeating ones included).
QList<Task> backlogTasks(const QList<Task>& tasks);

// The parts of a backlog row: the category stripe, the checkbox, the text, the "assign a
// date" button and the menu button.
struct BacklogRowGeometry {
    static constexpr int kRowHeight = 64;

    QRect card;
    QRect stripe;
    QRect checkbox;
    QRect text;
    QRect assignDate;
    QRect menu;
    // Whether the "assign a date" button shows its label after its icon; on a narrow row it
    // shows the icon alone (the label is its tool tip), so the text keeps its room.
    bool assignLabelShown = true;

    // `assignWidth` is the width of the "assign a date" button with its label; the button
    // keeps it while the text has at least as much room, else it is a round icon button.
    static BacklogRowGeometry of(const QRect& row, int assignWidth);
};

// What a backlog row asks.
enum class BacklogRowPart { toggle, assignDate, menu };

// Draws the backlog rows ("_BacklogTaskCard"): the category stripe, a checkbox, the text
// (struck through when done), a tonal "assign a date" button and a menu button.
class BacklogRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit BacklogRowDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    void setCategoryLookup(CategoryLookup lookup) { lookup_ = std::move(lookup); }
    BacklogRowGeometry geometry(const QRect& row, const QFont& font) const;
    std::optional<BacklogRowPart> partAt(const QRect& row, const QFont& font,
                                         const QPoint& position) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    // The label of the "assign a date" button as the tool tip of the button without it.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

signals:
    // `globalPosition` is where a menu opens.
    void partClicked(const vellumby::Task& task, vellumby::BacklogRowPart part,
                     QPoint globalPosition);

private:
    CategoryLookup lookup_;
};

// The backlog of the tasks tab ("backlog_view"): the undated tasks under a header with their
// number ("backlog_title") and a hint, one row each ("backlog_list"); each row's button
// opens the task editor to give the task a date, its menu converts or deletes the task.
// Without undated tasks it shows "backlog_empty".
class BacklogView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinListWidth = 200;

    explicit BacklogView(TaskListInputs inputs, QWidget* parent = nullptr);

    void setInputs(TaskListInputs inputs);

    TaskEntryModel* model() const { return model_; }
    TaskListView* list() const { return list_; }
    BacklogRowDelegate* delegate() const { return delegate_; }
    // The row menu on show, or none.
    QMenu* openMenu() const { return menu_; }

    // Opens the row menu of `task` at `globalPosition` and runs the chosen entry.
    QCoro::Task<void> showMenu(Task task, QPoint globalPosition);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void fitListWidth();

    TaskListInputs inputs_;
    TaskEntryModel* model_;
    BacklogRowDelegate* delegate_;
    TaskListEmptyState* empty_;
    QLabel* emptyText_;
    QLabel* emptyHint_;
    QWidget* content_;
    QLabel* title_;
    QLabel* hint_;
    TaskListView* list_;
    QPointer<QMenu> menu_;
};

}  // namespace vellumby

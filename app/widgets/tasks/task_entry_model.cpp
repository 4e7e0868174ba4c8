#include "widgets/tasks/task_entry_model.h"

#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QScrollBar>
#include <algorithm>
#include <utility>

#include "widgets/tasks/task_card.h"

namespace vellumby {

void TaskEntryModel::setEntries(QList<TaskEntry> entries) {
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

int TaskEntryModel::rowOf(const QString& key) const {
    for (qsizetype row = 0; row < entries_.size(); ++row) {
        if (entries_[row].key == key) return int(row);
    }
    return -1;
}

QStringList TaskEntryModel::keys() const {
    QStringList keys;
    keys.reserve(entries_.size());
    for (const TaskEntry& entry : entries_) keys.append(entry.key);
    return keys;
}

Qt::ItemFlags TaskEntryModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractListModel::flags(index);
    if (index.isValid() && index.row() < entries_.size()) {
        const TaskEntry& entry = entries_[index.row()];
        if (entry.task && !entry.task->isRecurring()) flags |= Qt::ItemIsUserCheckable;
    }
    return flags;
}

int TaskEntryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(entries_.size());
}

QVariant TaskEntryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= entries_.size()) return {};
    const TaskEntry& entry = entries_[index.row()];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return entry.task ? entry.task->content() : entry.heading;
        case Qt::CheckStateRole:
            // Assistive technology announces a one-off task's done state.
            if (!entry.task || entry.task->isRecurring()) return {};
            return entry.task->isCompleted() ? Qt::Checked : Qt::Unchecked;
        case KeyRole:
            return entry.key;
        case IsHeadingRole:
            return !entry.task.has_value();
        default:
            return {};
    }
}

TaskListView::TaskListView(QWidget* parent) : QListView(parent) { setFocusPolicy(Qt::StrongFocus); }

void TaskListView::setModel(QAbstractItemModel* model) {
    if (this->model()) disconnect(this->model(), nullptr, this, nullptr);
    QListView::setModel(model);
    if (!model) return;
    // The current row is kept by its entry's key: a rebuild resets the model.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        const QModelIndex current = currentIndex();
        keptKey_ = current.isValid() ? current.data(TaskEntryModel::KeyRole).toString() : QString();
        keptRow_ = current.isValid() ? current.row() : -1;
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        const QString key = std::exchange(keptKey_, QString());
        const int keptRow = std::exchange(keptRow_, -1);
        const auto* entries = qobject_cast<const TaskEntryModel*>(this->model());
        if (key.isEmpty() || !entries) return;
        int row = entries->rowOf(key);
        // The task went (deleted, done, or given another day) while the keyboard was on it: it
        // goes on to the task that followed it, else to the one before, so that Return and
        // Space still reach a task.
        if (row < 0 && hasFocus() && entries->rowCount() > 0) {
            const int from = std::min(keptRow, entries->rowCount() - 1);
            row = taskRowFrom(from, 1);
            if (row < 0) row = taskRowFrom(from, -1);
        }
        if (row >= 0) {
            selectionModel()->setCurrentIndex(this->model()->index(row, 0),
                                              QItemSelectionModel::NoUpdate);
        }
    });
}

void TaskListView::setEndSpace(int pixels) {
    if (endSpace_ == pixels) return;
    endSpace_ = pixels;
    updateGeometries();
}

void TaskListView::updateGeometries() {
    QListView::updateGeometries();
    if (endSpace_ <= 0) return;
    // The rows scroll by pixels: the range runs on past the last row by the end space.
    const int range = qMax(0, contentsSize().height() + endSpace_ - viewport()->height());
    // The list view shows its scroll bar by its own range, which knows nothing of the end
    // space: rows that fit without it would have the bar hidden there and shown here again,
    // each turn laying the view out anew, for ever. The bar shows whenever the range does; it
    // comes with a narrower viewport, whose rows are no shorter, so the answer stays.
    const Qt::ScrollBarPolicy policy = range > 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
    // A bar that came or went changed the viewport's width, and the rows' height with it.
    verticalScrollBar()->setRange(
        0, qMax(0, contentsSize().height() + endSpace_ - viewport()->height()));
}

bool TaskListView::isTaskRow(int row) const {
    const QModelIndex index = model() ? model()->index(row, 0) : QModelIndex();
    return index.isValid() && !index.data(TaskEntryModel::IsHeadingRole).toBool();
}

int TaskListView::taskRowFrom(int row, int step) const {
    const int count = model() ? model()->rowCount() : 0;
    for (int at = row; at >= 0 && at < count; at += step) {
        if (isTaskRow(at)) return at;
    }
    return -1;
}

std::optional<Task> TaskListView::currentTask() const {
    const auto* entries = qobject_cast<const TaskEntryModel*>(model());
    const QModelIndex current = currentIndex();
    if (!entries || !current.isValid() || current.row() >= entries->rowCount()) return {};
    return entries->entry(current.row()).task;
}

QRect TaskListView::currentRowRect() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? visualRect(current) : QRect();
}

QModelIndex TaskListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
    const QModelIndex moved = QListView::moveCursor(cursorAction, modifiers);
    if (!moved.isValid() || isTaskRow(moved.row())) return moved;
    // A heading: the next task row in the direction of the move, else the one before it.
    const bool up = cursorAction == MoveUp || cursorAction == MovePageUp ||
                    cursorAction == MoveHome || cursorAction == MovePrevious;
    int row = taskRowFrom(moved.row(), up ? -1 : 1);
    if (row < 0) row = taskRowFrom(moved.row(), up ? 1 : -1);
    if (row < 0) return currentIndex();
    // Moving up onto a group's first task shows its heading too.
    if (up && row > 0 && !isTaskRow(row - 1)) scrollTo(model()->index(row - 1, 0));
    return model()->index(row, 0);
}

void TaskListView::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    if (currentTask()) return;
    const int row = taskRowFrom(0, 1);
    if (row >= 0) {
        selectionModel()->setCurrentIndex(model()->index(row, 0), QItemSelectionModel::NoUpdate);
    }
}

std::optional<TaskRowKey> taskRowKeyOf(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (event.key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier) return TaskRowKey::menu;
    if (modifiers != Qt::NoModifier) return std::nullopt;
    switch (event.key()) {
        case Qt::Key_Menu:
            return TaskRowKey::menu;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return TaskRowKey::open;
        case Qt::Key_Space:
            return TaskRowKey::toggle;
        case Qt::Key_Delete:
            return TaskRowKey::remove;
        default:
            return std::nullopt;
    }
}

void TaskListView::keyPressEvent(QKeyEvent* event) {
    const std::optional<TaskRowKey> key = taskRowKeyOf(*event);
    if (!key) {
        QListView::keyPressEvent(event);
        return;
    }
    event->accept();
    // A copy: the model may be replaced by what the key causes.
    if (const std::optional<Task> task = currentTask()) emit keyPressed(*task, *key);
}

void TaskListView::contextMenuEvent(QContextMenuEvent* event) {
    // The keyboard's menu key is taken in keyPressEvent; this is the mouse's, which comes
    // through the viewport, in its coordinates.
    const QModelIndex index =
        event->reason() == QContextMenuEvent::Keyboard ? currentIndex() : indexAt(event->pos());
    if (!index.isValid() || !isTaskRow(index.row())) {
        QListView::contextMenuEvent(event);
        return;
    }
    event->accept();
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    if (const std::optional<Task> task = currentTask()) emit keyPressed(*task, TaskRowKey::menu);
}

TaskListView* makeTaskListView(QAbstractItemModel* model, QAbstractItemDelegate* delegate,
                               QWidget* parent) {
    auto* list = new TaskListView(parent);
    list->setModel(model);
    list->setItemDelegate(delegate);
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setMouseTracking(true);
    list->setUniformItemSizes(false);
    list->setAutoFillBackground(false);
    list->viewport()->setAutoFillBackground(false);
    return list;
}

void runTaskAction(const TaskActions& actions, const Task& task, TaskCardAction action) {
    const std::function<void(const Task&)>& chosen =
        action == TaskCardAction::toggle    ? actions.onToggle
        : action == TaskCardAction::edit    ? actions.onEdit
        : action == TaskCardAction::convert ? actions.onConvert
                                            : actions.onDelete;
    if (chosen) chosen(task);
}

void runTaskRowKey(const TaskActions& actions, const Task& task, TaskRowKey key,
                   TaskListView* list) {
    switch (key) {
        case TaskRowKey::open:
            runTaskAction(actions, task, TaskCardAction::edit);
            break;
        case TaskRowKey::toggle:
            if (!task.isRecurring()) runTaskAction(actions, task, TaskCardAction::toggle);
            break;
        case TaskRowKey::remove:
            runTaskAction(actions, task, TaskCardAction::remove);
            break;
        case TaskRowKey::menu: {
            const QRect row = list ? list->currentRowRect() : QRect();
            if (row.isEmpty()) break;
            const QRect buttons = TaskCardGeometry::of(row).remove;
            showTaskCardMenu(list, task, list->viewport()->mapToGlobal(buttons.bottomLeft()),
                             actions);
            break;
        }
    }
}

}  // namespace vellumby

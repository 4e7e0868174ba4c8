#include "widgets/tasks/task_entry_model.h"

#include <QListView>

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

QListView* makeTaskListView(QAbstractItemModel* model, QAbstractItemDelegate* delegate,
                            QWidget* parent) {
    auto* list = new QListView(parent);
    list->setModel(model);
    list->setItemDelegate(delegate);
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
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

}  // namespace vellumby

#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QPoint>
#include <QRect>
#include <QStyledItemDelegate>
#include <optional>

#include "models/task.h"
#include "ui/tasks/category_lookup.h"
#include "widgets/tasks/task_actions.h"

class QPainter;

namespace vellumby {

// What a card asks of the tasks tab for its task.
enum class TaskCardAction { toggle, edit, convert, remove };

// The parts of a card within its row: the raised card (with space below it), the category
// stripe, the checkbox (a repeating task's repeat icon), the text, and the delete, edit and
// convert buttons at the end.
struct TaskCardGeometry {
    static constexpr int kRowHeight = 68;
    static constexpr int kGap = 8;
    static constexpr int kButtonSize = 32;

    QRect card;
    QRect stripe;
    QRect checkbox;
    QRect text;
    QRect remove;
    QRect edit;
    QRect convert;

    static TaskCardGeometry of(const QRect& row);
};

// The category colour and name a task is drawn with, when the lookup knows its category.
std::optional<Category> knownCategory(const Task& task, const CategoryLookup& lookup);

// The menu of a card's actions for the keyboard (the Menu key on the card that has it), at
// `globalPosition` ("task_card_menu"): delete ("delete", the series of a repeating task),
// edit ("edit") and convert to a note ("convert"), named as the card's buttons. The chosen
// one runs with `task`; closing the menu runs none.
QCoro::Task<void> showTaskCardMenu(QWidget* context, Task task, QPoint globalPosition,
                                   TaskActions actions);

// Draws a square checkbox in `rect`: an outline, or the accent filled with a check mark.
void paintCheckBox(QPainter& painter, const QRectF& rect, bool checked);
// Draws the keyboard's focus ring around `rect` (the row that has the keyboard in a list).
void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius);
// Draws the Material icon `name` centred in `rect`.
void paintIcon(QPainter& painter, const QRectF& rect, const QString& name, const QColor& colour,
               int pixelSize);

// Draws the task rows of a list as the two task cards — `TaskCard` for a one-off task (a
// checkbox that toggles it), `RecurringTaskCard` for a repeating one (a repeat icon and its
// rule in words, no checkbox) — each with the category stripe (its name as tool tip) and the
// delete (delete series), edit and convert buttons; heading rows as bold day labels. A click
// on a card's control announces the action; the list binds it to the tab's action.
class TaskCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TaskCardDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    void setCategoryLookup(CategoryLookup lookup) { lookup_ = std::move(lookup); }

    // The part of the row's card at `position`, or none.
    std::optional<TaskCardAction> actionAt(const QRect& row, const Task& task,
                                           const QPoint& position) const;
    // The tool tip at `position`: the category's name over the stripe, the button's name over
    // a button, the whole text (and rule) over a text cut short in the list's `font`.
    QString toolTipAt(const QRect& row, const Task& task, const QPoint& position,
                      const QFont& font = QFont()) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

signals:
    void actionRequested(const vellumby::Task& task, vellumby::TaskCardAction action);

private:
    CategoryLookup lookup_;
};

}  // namespace vellumby

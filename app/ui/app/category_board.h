#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/task.h"
#include "ui/tasks/category_lookup.h"
#include "widgets/elided_line_label.h"
#include "widgets/tasks/task_entry_model.h"

class QBoxLayout;
class QLabel;
class QScrollArea;
class QTimer;
class QStackedLayout;

namespace vellumby {

// What the tasks tab hands the category board on every rebuild.
struct CategoryBoardInputs {
    // The tab's tasks after its search.
    QList<Task> tasks{};
    CategoryLookup categoryLookup{};
    // Gives the task another category (none takes it off).
    std::function<void(const Task&, std::optional<QString>)> onMove{};
    // A tap on a task (the tab opens its details).
    std::function<void(const Task&)> onOpen{};
    std::function<void(const Task&)> onToggle{};
    // Delete on a tile: the tab asks first, as the task's details do.
    std::function<void(const Task&)> onDelete{};
    // Opens the category settings page.
    std::function<void()> onManage{};
};

// Draws the tiles of a board column: a checkbox and the task's text; the tile being dragged
// stays in its place at 35 per cent opacity.
class BoardTileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kTileHeight = 52;

    explicit BoardTileDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    void setDraggedId(QString id) { draggedId_ = std::move(id); }
    // The checkbox of a tile in `row`.
    static QRect checkboxRect(const QRect& row);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    // Over a text cut short by its tile: the whole text as the tool tip.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

signals:
    void toggleClicked(const vellumby::Task& task);
    void tileClicked(const vellumby::Task& task);

private:
    QString draggedId_;
};

// One column of the board ("category-drop-" and the category's id, or "none"): a card with
// the category's dot, name and edit button over the list of its tasks. It takes a dragged task
// of another category.
class CategoryColumn : public QFrame {
    Q_OBJECT
public:
    CategoryColumn(std::optional<Category> category, QWidget* parent = nullptr);

    // The column's category id; none for the tasks without a category.
    std::optional<QString> categoryId() const;
    // The category the column shows (its name and colour); none for the tasks without one.
    const std::optional<Category>& category() const { return category_; }
    bool accepts(const Task& task) const { return task.categoryId() != categoryId(); }
    void setTasks(const QList<Task>& tasks);
    void setHovered(bool hovered);
    bool isHovered() const { return hovered_; }

    TaskEntryModel* model() const { return model_; }
    TaskListView* list() const { return list_; }
    BoardTileDelegate* delegate() const { return delegate_; }
    QLabel* title() const { return title_; }

signals:
    void editRequested();

private:
    std::optional<Category> category_;
    bool hovered_ = false;
    ElidedLineLabel* title_;
    TaskEntryModel* model_;
    BoardTileDelegate* delegate_;
    TaskListView* list_;
};

// The category board of the tasks tab: one column per category in the lookup's order and a
// last one for tasks without a category ("category-board-columns"), stacked at 220 pixels
// each below 720 pixels of width and side by side at 310 pixels from there. A task moves to
// another column by dragging it there — at once with the mouse, after a 500 ms hold by
// touch; the write is the tab's. A tile opens its task on a click, Return, the Menu key or a right
// click, Space ticks it (opens a repeating one) and Delete deletes it. Without categories the board
// offers to create one.
class CategoryBoard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideMinWidth = 720;
    static constexpr int kStackedColumnHeight = 220;
    static constexpr int kWideColumnWidth = 310;
    static constexpr int kColumnGap = 12;
    static constexpr int kFeedbackWidth = 260;
    static constexpr int kTouchHoldMs = 500;

    explicit CategoryBoard(CategoryBoardInputs inputs, QWidget* parent = nullptr);

    void setInputs(CategoryBoardInputs inputs);

    QList<CategoryColumn*> columns() const { return columns_; }
    CategoryColumn* column(const QString& key) const;
    bool isWide() const { return wide_; }
    // The task being dragged, or none.
    std::optional<Task> draggedTask() const { return dragged_; }
    QWidget* dragFeedback() const { return feedback_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void rebuildColumns();
    void applyLayout();
    void startDrag(const QPoint& globalPosition);
    void moveDrag(const QPoint& globalPosition);
    // Scrolls the columns one step towards the edge the dragged card is near (or past), and
    // keeps doing so while it stays there; answers whether it scrolled.
    bool autoScrollStep();
    void hoverDropTarget();
    void endDrag(const QPoint& globalPosition, bool drop);
    CategoryColumn* columnAt(const QPoint& globalPosition) const;

    CategoryBoardInputs inputs_;
    bool wide_ = false;
    QStackedLayout* stack_;
    QWidget* empty_ = nullptr;
    QWidget* board_;
    QScrollArea* scroll_;
    QWidget* columnsHost_;
    QBoxLayout* columnsLayout_;
    QList<CategoryColumn*> columns_;
    QList<std::optional<QString>> columnIds_;

    // The press that may start a drag, and the drag itself.
    std::optional<Task> pressed_;
    QPoint pressOffset_;
    QPoint pressGlobal_;
    bool pressedByTouch_ = false;
    QElapsedTimer pressTime_;
    std::optional<Task> dragged_;
    QPointer<CategoryColumn> source_;
    QFrame* feedback_ = nullptr;
    QPoint dragGlobal_;
    QTimer* autoScroll_;
};

}  // namespace vellumby

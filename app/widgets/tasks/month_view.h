#pragma once

#include <QDate>
#include <QList>
#include <QWidget>
#include <functional>
#include <memory>

#include "models/task.h"
#include "ui/tasks/category_lookup.h"
#include "utils/clock.h"
#include "widgets/tasks/task_actions.h"
#include "widgets/tasks/task_entry_model.h"

class QLabel;
class QToolButton;

namespace vellumby {

class TaskListEmptyState;

class MonthGrid;
class TaskCardDelegate;

// One day of the month grid.
struct CalendarCell {
    QDate date;
    int day = 0;
    bool inMonth = false;
    bool isToday = false;
    // The tasks shown that day, repeating ones included.
    int taskCount = 0;
};

// The 42 days of the grid of the month of `month`: from the `firstDay` of the week on or
// before its first day, each with its number of tasks.
QList<CalendarCell> generateCalendarGrid(const QDate& month, const QDate& today,
                                         const QList<Task>& tasks, Qt::DayOfWeek firstDay);

// What the tasks tab hands the month grid on every rebuild.
struct MonthViewInputs {
    QList<Task> tasks{};
    QDate selectedDate{};
    // Told the day the user picked in the grid.
    std::function<void(const QDate&)> onDateChanged{};
    TaskActions actions{};
    CategoryLookup categoryLookup{};
    // Whether the view is the tab's selected one; an inactive view shows nothing.
    bool isActive = true;
};

// The month calendar of the tasks tab ("month_view"): a header with the month and year
// between the previous and next buttons ("month_view_previous", "month_view_next"), the
// weekdays, a grid of six weeks ("month_view_grid") with up to three dots per day, and below
// it the selected day's task cards ("month_view_tasks"; "month_view_no_tasks" on a day
// without tasks). Tapping a day selects it and reports it to the tab; the month follows the
// selected date the tab gives back.
class MonthView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 350;

    explicit MonthView(MonthViewInputs inputs, std::shared_ptr<const Clock> clock = {},
                       QWidget* parent = nullptr);

    void setInputs(MonthViewInputs inputs);

    const QDate& displayedMonth() const { return displayedMonth_; }
    const QDate& selectedDate() const { return selectedDate_; }
    const QList<CalendarCell>& cells() const { return cells_; }
    // How many times the cells were worked out (they are kept between rebuilds).
    int cellComputations() const { return cellComputations_; }
    MonthGrid* grid() const { return grid_; }
    TaskEntryModel* model() const { return model_; }
    TaskListView* list() const { return list_; }
    QString title() const;

    void previousMonth();
    void nextMonth();
    void selectDate(const QDate& date);
    // Moves the selection by `days` from the keyboard; the grid turns to the new day's month.
    void moveSelection(int days);

private:
    void computeCells();
    void render();

    MonthViewInputs inputs_;
    std::shared_ptr<const Clock> clock_;
    QDate displayedMonth_;
    QDate selectedDate_;
    QList<CalendarCell> cells_;
    Qt::DayOfWeek firstDay_ = Qt::Monday;
    int cellComputations_ = 0;

    QWidget* content_;
    QToolButton* previous_;
    QToolButton* next_;
    QLabel* title_;
    QList<QLabel*> weekdays_;
    MonthGrid* grid_;
    TaskEntryModel* model_;
    TaskCardDelegate* delegate_;
    TaskListView* list_;
    TaskListEmptyState* empty_;
    QLabel* emptyText_;
};

// The grid of 42 day cells, drawn in one widget; a tap on a cell announces its date. It takes
// the keyboard too (the selected cell then has a focus ring): the arrow keys ask to move the
// selection by a day or a week, Return, Enter or Space to open the selected day.
class MonthGrid : public QWidget {
    Q_OBJECT
public:
    explicit MonthGrid(QWidget* parent = nullptr);

    void setCells(QList<CalendarCell> cells, QDate selected);
    // The rectangle of the cell of `index` (0 to 41).
    QRect cellRect(int index) const;
    // The number of dots the cell shows.
    static int dotCount(const CalendarCell& cell) { return qMin(cell.taskCount, 3); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width * 6 / 7; }
    QSize sizeHint() const override { return QSize(MonthView::kMaxWidth, 300); }

signals:
    void dateTapped(const QDate& date);
    void moveRequested(int days);
    void activated();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QList<CalendarCell> cells_;
    QDate selected_;
};

}  // namespace vellumby

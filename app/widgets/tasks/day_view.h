#pragma once

#include <QDate>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "models/task.h"
#include "ui/tasks/category_lookup.h"
#include "utils/clock.h"
#include "widgets/tasks/day_grid_layout.h"
#include "widgets/tasks/task_actions.h"
#include "widgets/tasks/task_entry_model.h"

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;

namespace vellumby {

class TaskListEmptyState;

class HourGridCanvas;

// A task on the day's grid or in its all-day strip: pressed with the mouse it announces a
// click; it takes the keyboard (Tab; a focus ring shows it) and announces the task keys; a right
// click announces the menu key.
class DayTaskItem : public QWidget {
    Q_OBJECT
public:
    DayTaskItem(Task task, bool dimmed, QWidget* parent);

    const Task& task() const { return task_; }
    bool isDimmed() const { return dimmed_; }
    // Shows `task` instead, as a block or chip of a new layout: the view keeps its items from
    // one layout to the next.
    void setTask(Task task, bool dimmed);

signals:
    void clicked();
    void keyPressed(vellumby::TaskRowKey key);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    Task task_;
    bool dimmed_;
};

// One timed task in the grid ("day_view_event"): the event colour at 85 per cent (30 when
// done), its text in two lines at most, a repeat icon for a repeating task.
class DayEventBlock : public DayTaskItem {
    Q_OBJECT
public:
    DayEventBlock(Task task, QColor colour, bool dimmed, QWidget* parent = nullptr);

    void setTask(Task task, QColor colour, bool dimmed);
    QColor fillColour() const;
    QColor textColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
};

// One untimed task in the all-day strip ("day_view_all_day_chip"): the primary container
// colour, or the category's colour at 30 per cent; a done task's text is struck through and
// faint.
class DayAllDayChip : public DayTaskItem {
    Q_OBJECT
public:
    DayAllDayChip(Task task, std::optional<QColor> categoryColour, bool dimmed,
                  QWidget* parent = nullptr);

    void setTask(Task task, std::optional<QColor> categoryColour, bool dimmed);
    QColor fillColour() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> categoryColour_;
};

// What the tasks tab hands the hour grid on every rebuild.
struct DayViewInputs {
    // The tab's tasks (already filtered by its search).
    QList<Task> tasks{};
    QDate selectedDate{};
    // Told the new centre day after every step of the view's own navigation.
    std::function<void(const QDate&)> onDateChanged{};
    TaskActions actions{};
    CategoryLookup categoryLookup{};
    // Whether the view is the tab's selected one; an inactive view shows nothing.
    bool isActive = true;
};

// The hour-grid calendar of the tasks tab: the three days around a centre day, or Monday to
// Sunday when the window is at least 1200 pixels wide. Untimed tasks of those days sit in an
// all-day strip ("day_view_all_day") above a scrolling grid of hours ("day_view_grid") in
// which each timed task is a block at the top of its hour; hours without tasks collapse.
// Tapping a block or chip opens the task detail dialog. Without any task on the shown days
// the grid gives way to "day_view_empty". The header steps a day ("day_view_previous",
// "day_view_next"; a week in the week layout).
class DayView : public QWidget {
    Q_OBJECT
public:
    // `clock` decides today (the system clock when not given).
    explicit DayView(DayViewInputs inputs, std::shared_ptr<const Clock> clock = {},
                     QWidget* parent = nullptr);

    // A rebuild by the tab. A selected date on another day than the centre moves the centre
    // there and scrolls to the first task; any other change keeps centre and scroll position.
    void setInputs(DayViewInputs inputs);

    const QDate& centerDate() const { return centerDate_; }
    // The layout shown last.
    const DayGridLayout& gridLayout() const { return layout_; }
    bool isWeekMode() const { return weekMode_; }

    void previousDay();
    void nextDay();
    void previousWeek();
    void nextWeek();
    // Scrolls the grid so that the earliest hour with a task is at the top (as far as it can).
    void scrollToFirstEvent();
    // Room the grid scrolls on past its last hour (0 by default): a button floating over the
    // grid's end then leaves the last hour's blocks clear.
    void setEndSpace(int pixels);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Where the keyboard is among the view's items: the task of the item that has it, whether
    // that is a chip of the all-day strip, which of the items of that task and kind it is, and
    // its place among all the items.
    struct KeyboardPlace {
        QString taskId;
        bool chip = false;
        int occurrence = 0;
        int index = 0;
    };

    void moveCenter(int days);
    QList<DayTaskItem*> items() const;
    KeyboardPlace keyboardPlace() const;
    // A layout made anew gives the keyboard back to the item of the task that had it, or, when
    // that task is no longer shown, to the item now in its place.
    void restoreKeyboardPlace(const KeyboardPlace& place);
    void watchWindow();
    void render();
    void renderHeader();
    void renderAllDay();
    // The block of the timed task at `index` of the layout: the block shown there before,
    // showing it now, or a new one.
    DayEventBlock* blockAt(qsizetype index, const Task& task, QColor colour, bool dimmed);
    // The chips of one day's column of the all-day strip showing `tasks`, each made only when
    // the column had fewer before.
    void fillAllDayColumn(QWidget* chips, const QList<Task>& tasks, bool dimmed);
    std::optional<QColor> categoryColour(const Task& task) const;
    void updateAllDayHeight();
    void openTask(const Task& task);
    // What a key on a block or chip asks for its task.
    void runKey(const Task& task, TaskRowKey key);
    void scheduleScroll();

    DayViewInputs inputs_;
    std::shared_ptr<const Clock> clock_;
    QDate centerDate_;
    bool weekMode_ = false;
    bool scrollPending_ = true;
    // How many times the view was laid out.
    quint64 renders_ = 0;
    DayGridLayout layout_;
    QPointer<QWidget> window_;

    QWidget* content_;
    QToolButton* previous_;
    QToolButton* next_;
    QHBoxLayout* dayLabels_;
    QWidget* allDay_;
    QLabel* allDayLabel_;
    QHBoxLayout* allDayRow_ = nullptr;
    // The strip of the day columns of the all-day tasks and its layout, kept from one layout to
    // the next.
    QWidget* allDayStrip_ = nullptr;
    QHBoxLayout* allDayColumns_;
    QWidget* divider_;
    TaskListEmptyState* empty_;
    QLabel* emptyText_;
    QScrollArea* grid_;
    HourGridCanvas* canvas_;
};

}  // namespace vellumby

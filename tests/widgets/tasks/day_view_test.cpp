/*
 * Tests the day view on two levels: the pure layout computation, which turns a task list, a centre
 * day and today into columns, row heights and block positions, and the widget that draws such a
 * layout. The layout tests call computeDayGridLayout directly and compare plain numbers. The
 * widget tests fill one shared set of inputs, build the view in a real window and then drive it by
 * clicks, keys, resizes and fresh inputs. Callbacks only write down what the view asked for, so a
 * test that needs the outer tab's answer changes the inputs itself and hands them back. Where the
 * view answers through the event loop, events must be processed before the result is checked.
 */
#include "widgets/tasks/day_view.h"

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "support/keyboard.h"
#include "support/painted_texts.h"
#include "support/run_task.h"
#include "support/task_fixtures.h"
#include "support/ui_fixture.h"
#include "widgets/dialog.h"

using namespace vellumby;
using vellumby::test::processEventsUntil;

namespace {

// Today is Wednesday 4 March 2026.
const QDate kMonday(2026, 3, 2);
const QDate kTuesday(2026, 3, 3);
// The reference day of the whole file. Both fixtures set their task factory's clock to 10:00 on
// it, and the layout tests pass it as today, so the expected columns, labels and dimming hold on
// whatever day the tests run.
const QDate kDayViewToday(2026, 3, 4);
const QDate kThursday(2026, 3, 5);

// Needs no window: the layout is computed from values alone, so these tests use nothing but the
// task factory.
class DayGridLayoutTest : public ::testing::Test {
protected:
    test::TaskFactory tasks{QDateTime(kDayViewToday, QTime(10, 0))};
};

// The hour grid in a window of its own, fed like the tasks tab feeds it.
class DayViewTest : public test::UiTest {
protected:
    // Stores the inputs in the fixture before building the view, so that a test can later change
    // one field and pass the same object to setInputs. The width matters: 1200 pixels or more
    // gives the week, less gives three days. A second call builds another window and points view
    // at the new widget, while reported and acted keep what they held.
    DayView* show(int windowWidth, QList<Task> list, int windowHeight = 800) {
        QWidget* window = makeWindow(windowWidth, windowHeight);
        inputs.tasks = std::move(list);
        inputs.selectedDate = kDayViewToday;
        inputs.categoryLookup = test::twoCategories();
        // Only records the date. The selected date in the inputs stays as it was, so a test plays
        // the tab's part by copying reported.back() into it.
        inputs.onDateChanged = [this](const QDate& date) { reported.append(date); };
        // Each action is logged as a verb and a task id, so one string comparison checks which
        // callback ran, for which task and in what order. The task list itself is not touched: a
        // task deleted here is still shown afterwards.
        inputs.actions.onToggle = [this](const Task& task) { acted.append("toggle " + task.id()); };
        inputs.actions.onEdit = [this](const Task& task) { acted.append("edit " + task.id()); };
        inputs.actions.onConvert = [this](const Task& task) {
            acted.append("convert " + task.id());
        };
        inputs.actions.onDelete = [this](const Task& task) { acted.append("delete " + task.id()); };
        view = new DayView(inputs, tasks.clock(), window);
        auto* layout = new QVBoxLayout(window);
        // Without margins the view is as wide as the window, which the width limits and the column
        // sums in the tests count on.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        // Lets the window apply its layout, so that sizes, positions and visibility are final
        // before a test reads them.
        QApplication::processEvents();
        return view;
    }

    QStringList dayLabels() {
        QStringList texts;
        // The search also finds hidden labels, so those not visible are left out; otherwise a
        // change from seven days to three could not be told from the texts.
        for (QLabel* label : view->findChildren<QLabel*>(QStringLiteral("day_view_day_label"))) {
            if (label->isVisible()) texts << label->text();
        }
        return texts;
    }

    // Returns the blocks whether visible or not. A count on this list therefore also shows that no
    // surplus block is kept hidden.
    QList<DayEventBlock*> blocks() { return view->findChildren<DayEventBlock*>(); }

    // Gives null when no widget has that name, so a renamed widget makes the calling test crash
    // rather than fail with a message.
    QWidget* child(const char* name) {
        return view->findChild<QWidget*>(QString::fromLatin1(name));
    }

    QScrollArea* grid() { return view->findChild<QScrollArea*>(QStringLiteral("day_view_grid")); }

    test::TaskFactory tasks{QDateTime(kDayViewToday, QTime(10, 0))};
    DayViewInputs inputs;
    // Not owned here: the window's layout makes the view a child of the window, and it is
    // destroyed along with it.
    DayView* view = nullptr;
    // The centre dates the view reported, oldest first.
    QList<QDate> reported;
    QStringList acted;
};

}  // namespace

// An active hour is 60 pixels times its multiplier, with 1 standing in when none is recorded; a
// quiet hour is 30 if even and 0 if odd. Hour 9 with multiplier 3 gives 180.
TEST(DayGridLayoutRows, AnHourIsTallWhenActiveAndCollapsesOtherwise) {
    const QSet<int> active = {8, 9, 10};
    const QMap<int, int> multipliers = {{9, 3}};
    EXPECT_EQ(effectiveHourHeight(9, active, multipliers), 180);
    EXPECT_EQ(effectiveHourHeight(8, active, multipliers), 60);  // no multiplier recorded
    EXPECT_EQ(effectiveHourHeight(6, active, multipliers), 30);  // quiet, even
    EXPECT_EQ(effectiveHourHeight(7, active, multipliers), 0);   // quiet, odd
}

// The arguments are the tasks, the centre day, today and whether to show the whole week. Centre
// and today are separate, so today may fall in any column or in none.
TEST_F(DayGridLayoutTest, ThreeDaysAroundTheCentreOrTheWholeWeek) {
    const DayGridLayout three = computeDayGridLayout({}, kDayViewToday, kDayViewToday, false);
    EXPECT_EQ(three.days, (QList<QDate>{kTuesday, kDayViewToday, kThursday}));
    EXPECT_EQ(three.todayColumn, 1);
    const DayGridLayout week = computeDayGridLayout({}, kDayViewToday, kDayViewToday, true);
    ASSERT_EQ(week.days.size(), 7);
    EXPECT_EQ(week.days.front(), kMonday);
    EXPECT_EQ(week.days.back(), QDate(2026, 3, 8));
    EXPECT_EQ(week.todayColumn, 2);
    // A Sunday centre belongs to the week that started six days before.
    EXPECT_EQ(computeDayGridLayout({}, QDate(2026, 3, 8), kDayViewToday, true).days.front(),
              kMonday);
    // The 20th lies in the week of 16 to 22 March, which does not hold the 4th, so there is no
    // today column. This is different from column 0, which is a valid place for today.
    EXPECT_FALSE(computeDayGridLayout({}, QDate(2026, 3, 20), kDayViewToday, true).todayColumn);
}

// A task makes its own hour and the hours on either side active, so 9:30 opens 8, 9 and 10. The
// rest stay quiet, and the grid starts at 6 because no task is earlier.
TEST_F(DayGridLayoutTest, ASingleTaskAtHalfPastNineWidensToItsNeighbours) {
    const DayGridLayout layout =
        computeDayGridLayout({tasks.timed("a", "Dentist", kDayViewToday, QTime(9, 30))},
                             kDayViewToday, kDayViewToday, false);
    EXPECT_EQ(layout.startHour, 6);
    EXPECT_EQ(layout.activeHours, (QSet<int>{8, 9, 10}));
    EXPECT_EQ(layout.rowHeight(6), 30);
    EXPECT_EQ(layout.rowHeight(7), 0);
    EXPECT_EQ(layout.rowHeight(8), 60);
    EXPECT_EQ(layout.rowHeight(9), 60);
    EXPECT_EQ(layout.rowHeight(10), 60);
    EXPECT_EQ(layout.rowHeight(11), 0);
    EXPECT_EQ(layout.rowHeight(12), 30);
    ASSERT_EQ(layout.blocks.size(), 1);
    // Columns count from the left, and Wednesday is the middle one of Tuesday to Thursday.
    EXPECT_EQ(layout.blocks[0].column, 1);
    EXPECT_EQ(layout.blocks[0].top, 30 + 0 + 60);  // the top of its hour, whatever the minutes
    // 6 to 23: rows 6 (30), 8, 9, 10 (60 each), 12, 14, ..., 22 (30 each).
    EXPECT_EQ(layout.totalHeight(), 30 + 3 * 60 + 6 * 30);
    EXPECT_EQ(layout.firstTaskHour(), 9);
}

// The rows are shared by all columns, so the busiest day decides the height of an hour. Wednesday
// has three tasks at 9 and Thursday one, which gives a multiplier of 3, not 4.
TEST_F(DayGridLayoutTest, TasksOfOneHourStackAndGrowThatRowOnEveryDay) {
    // The tasks are passed out of order on purpose: the expected order a, b, c can then come only
    // from sorting by time.
    const DayGridLayout layout =
        computeDayGridLayout({tasks.timed("c", "Third", kDayViewToday, QTime(9, 45)),
                              tasks.timed("a", "First", kDayViewToday, QTime(9, 0)),
                              tasks.timed("b", "Second", kDayViewToday, QTime(9, 15)),
                              tasks.timed("d", "Elsewhere", kThursday, QTime(9, 5))},
                             kDayViewToday, kDayViewToday, false);
    EXPECT_EQ(layout.multipliers.value(9), 3);
    EXPECT_EQ(layout.rowHeight(9), 180);
    QStringList order;
    QList<int> tops;
    for (const auto& block : layout.blocks) {
        // Thursday's block is in column 2 and would mix into the order and positions checked for
        // Wednesday.
        if (block.column != 1) continue;
        order << block.task.id();
        tops << block.top;
    }
    EXPECT_EQ(order, (QStringList{"a", "b", "c"}));
    // Hour 9 begins at 90 (30 for hour 6, 0 for 7, 60 for 8), and each further task in the hour
    // sits one 60 pixel slot lower.
    EXPECT_EQ(tops, (QList<int>{90, 150, 210}));
}

// The start moves up to the earliest task's hour but not to the hour before it, and the last row
// is 23. At either end the neighbour that falls outside the grid is dropped, leaving two active
// hours instead of three.
TEST_F(DayGridLayoutTest, EarlyAndLateTasksMoveTheStartAndStopAtTwentyThree) {
    const DayGridLayout early =
        computeDayGridLayout({tasks.timed("a", "Flight", kDayViewToday, QTime(3, 0))},
                             kDayViewToday, kDayViewToday, false);
    EXPECT_EQ(early.startHour, 3);
    EXPECT_EQ(early.activeHours, (QSet<int>{3, 4}));  // 2 lies before the start
    EXPECT_EQ(early.rowHeight(2), 0);
    // Row positions are measured from the start hour, so the first row is at 0 whichever hour it
    // is.
    EXPECT_EQ(early.rowTop(3), 0);
    const DayGridLayout late =
        computeDayGridLayout({tasks.timed("a", "Call", kDayViewToday, QTime(23, 0))}, kDayViewToday,
                             kDayViewToday, false);
    EXPECT_EQ(late.activeHours, (QSet<int>{22, 23}));
    EXPECT_EQ(late.rowHeight(24), 0);
    // Hours 6 to 20 give eight even rows of 30, 21 gives 0 and 22 gives 60, so row 23 starts at
    // 300 and the total is 360.
    EXPECT_EQ(late.totalHeight(), late.rowTop(23) + 60);
}

// A task with a date but no time belongs to its day's all-day list and makes no block or active
// hour. A task without a date belongs to no day, and alone it leaves the layout with no task at
// all.
TEST_F(DayGridLayoutTest, UntimedTasksGoToTheStripAndLeaveAQuietGrid) {
    const DayGridLayout layout = computeDayGridLayout(
        {tasks.dated("a", "Pay rent", kDayViewToday), tasks.undated("b", "Someday")}, kDayViewToday,
        kDayViewToday, false);
    EXPECT_TRUE(layout.hasAllDayTasks());
    EXPECT_TRUE(layout.hasAnyTask());
    EXPECT_EQ(layout.allDayTasks[1].size(), 1);  // the undated task shows on no day
    EXPECT_TRUE(layout.blocks.isEmpty());
    EXPECT_EQ(layout.startHour, 6);
    for (int hour = 6; hour <= 23; ++hour) EXPECT_EQ(layout.rowHeight(hour), hour % 2 ? 0 : 30);
    EXPECT_FALSE(
        computeDayGridLayout({tasks.undated("b", "Someday")}, kDayViewToday, kDayViewToday, false)
            .hasAnyTask());
}

// A repeating task gives one block for each day its rule matches, beginning with its own date: the
// daily one starting on Tuesday is missing on Monday.
TEST_F(DayGridLayoutTest, RepeatingTasksShowByTheirRule) {
    const DayGridLayout layout = computeDayGridLayout(
        {tasks.repeating("r", "Stretch", kTuesday, QTime(7, 0), QStringLiteral("daily")),
         tasks.repeating("w", "Review", kMonday, QTime(16, 0), QStringLiteral("weekly"))},
        kDayViewToday, kDayViewToday, true);
    // Id and column are joined into one text, so a single comparison checks the days, the tasks
    // and the order of the blocks, which runs column by column.
    QStringList shown;
    for (const auto& block : layout.blocks)
        shown << QStringLiteral("%1@%2").arg(block.task.id()).arg(block.column);
    // Daily from Tuesday (column 1) to Sunday; weekly on Monday only.
    EXPECT_EQ(shown, (QStringList{"w@0", "r@1", "r@2", "r@3", "r@4", "r@5", "r@6"}));
}

// Two rules meet here. Days before today are dimmed in the week, and in the three-day view the
// left column is dimmed even when it is later than today, as the 19th is beside a centre on the
// 20th. The week holding the 20th begins after today, so its first column is not dimmed.
TEST_F(DayGridLayoutTest, DaysBeforeTodayAndTheDayBeforeTheCentreAreDimmed) {
    const DayGridLayout week = computeDayGridLayout({}, kDayViewToday, kDayViewToday, true);
    EXPECT_EQ((QList<bool>{week.isDimmed(0), week.isDimmed(1), week.isDimmed(2), week.isDimmed(6)}),
              (QList<bool>{true, true, false, false}));
    const DayGridLayout otherWeek =
        computeDayGridLayout({}, QDate(2026, 3, 20), kDayViewToday, true);
    EXPECT_FALSE(otherWeek.isDimmed(0));
    const DayGridLayout three = computeDayGridLayout({}, QDate(2026, 3, 20), kDayViewToday, false);
    EXPECT_TRUE(three.isDimmed(0));
    EXPECT_FALSE(three.isDimmed(1));
}

// Checks both sides of the width limit, and that a resize alone switches the mode. The week shown
// by the view here runs from Sunday to Saturday, whereas the layout tests, which call
// computeDayGridLayout with four arguments, get one that starts on Monday.
TEST_F(DayViewTest, AWindowOf1200ShowsTheWeekAndOf1199ThreeDays) {
    show(1200, {tasks.timed("a", "Dentist", kDayViewToday, QTime(9, 30))});
    EXPECT_TRUE(view->isWeekMode());
    EXPECT_EQ(dayLabels(),
              (QStringList{"Sun 1", "Mon 2", "Tue 3", "Wed 4", "Thu 5", "Fri 6", "Sat 7"}));
    window_->resize(1199, 800);
    // The mode is awaited because the resize may reach the view only through the event loop.
    ASSERT_TRUE(processEventsUntil([&] { return !view->isWeekMode(); }));
    EXPECT_EQ(dayLabels(), (QStringList{"Tue 3", "Wed 4", "Thu 5"}));
}

TEST_F(DayViewTest, BlocksSitAtTheTopOfTheirHourInTheirDaysColumn) {
    show(600, {tasks.timed("a", "Dentist", kDayViewToday, QTime(9, 30),
                           test::twoCategories().categories()[0].id()),
               tasks.timed("b", "Gym", kThursday, QTime(18, 0))});
    ASSERT_EQ(blocks().size(), 2);
    QWidget* canvas = grid()->widget();
    // The days share the width that remains after the first 56 pixels. A canvas 600 wide would
    // give columns of about 181.3.
    const qreal column = (canvas->width() - 56) / 3.0;
    // Blocks are told apart by task id, so the test does not rely on the order in which
    // findChildren returns them.
    DayEventBlock* dentist = blocks()[0]->task().id() == "a" ? blocks()[0] : blocks()[1];
    DayEventBlock* gym = dentist == blocks()[0] ? blocks()[1] : blocks()[0];
    // A block leaves 2 pixels free on each side of its column. With a canvas 600 wide, x is 56 +
    // 181 + 2 = 239 and the width 181 - 4 = 177. The top is 90, the start of hour 9, although the
    // task is at 9:30.
    EXPECT_EQ(dentist->geometry(), QRect(56 + qRound(column) + 2, 90, int(column) - 4, 60));
    // Hour 18 starts at 360: 30 for hour 6, 180 for hours 8 to 10, 90 for 12, 14 and 16, and 60
    // for 17, which is active as the neighbour of 18.
    EXPECT_EQ(gym->y(), view->gridLayout().rowTop(18));
    // One pixel of tolerance, because the column width is a fraction and the block's position a
    // whole number.
    EXPECT_NEAR(gym->x(), 56 + 2 * column + 2, 1);
    EXPECT_EQ(canvas->height(), view->gridLayout().totalHeight());
    // Its category's colour, else the accent; 85 per cent opaque.
    EXPECT_EQ(dentist->fillColour().rgb(), QColor(0xE5, 0x39, 0x35).rgb());
    EXPECT_NEAR(dentist->fillColour().alphaF(), 0.85, 0.01);
    EXPECT_EQ(gym->fillColour().rgb(), QColor::fromRgba(theme::kPrimary).rgb());
    EXPECT_FALSE(dentist->isDimmed());
    EXPECT_TRUE(child("day_view_grid")->isVisible());
    EXPECT_FALSE(child("day_view_all_day")->isVisible());
    EXPECT_FALSE(child("day_view_empty")->isVisible());
}

TEST_F(DayViewTest, ADoneRepeatingTaskIsFaint) {
    show(600,
         {tasks.repeating("r", "Stretch", kTuesday, QTime(7, 0), QStringLiteral("daily"), true)});
    // One block each for Tuesday, Wednesday and Thursday.
    ASSERT_EQ(blocks().size(), 3);
    for (DayEventBlock* block : blocks()) {
        EXPECT_TRUE(block->task().isRecurring());
        EXPECT_NEAR(block->fillColour().alphaF(), 0.3, 0.01);
        // The left column (yesterday) is dimmed.
        EXPECT_EQ(block->isDimmed(), block->x() < 56 + 10);
    }
}

// The empty state replaces the grid only when the shown days have neither timed nor untimed tasks.
// One untimed task is enough to bring back the grid, though it has no blocks.
TEST_F(DayViewTest, NoTaskGivesTheEmptyStateAndAnUntimedOneTheStripOverAnEmptyGrid) {
    show(600, {tasks.undated("u", "Someday")});
    EXPECT_TRUE(child("day_view_empty")->isVisible());
    EXPECT_FALSE(child("day_view_grid")->isVisible());
    EXPECT_FALSE(child("day_view_all_day")->isVisible());
    EXPECT_EQ(child("day_view_empty")->findChild<QLabel*>()->text(),
              QStringLiteral("No tasks on these days"));
    // Three days in Russian, then a week.
    translations().setLocale(QStringLiteral("ru"));
    // The text must change with the locale alone; no new inputs are given in between.
    EXPECT_EQ(child("day_view_empty")->findChild<QLabel*>()->text(),
              QStringLiteral("На эти дни задач нет"));
    window_->resize(1280, 800);
    QApplication::processEvents();
    EXPECT_EQ(dayLabels().size(), 7);
    EXPECT_EQ(child("day_view_empty")->findChild<QLabel*>()->text(),
              QStringLiteral("На эти дни задач нет"));
    translations().setLocale(QStringLiteral("en"));
    window_->resize(600, 800);
    QApplication::processEvents();

    inputs.tasks = {
        tasks.dated("p", "Pay rent", kThursday, test::twoCategories().categories()[1].id())};
    // Changing the fixture's inputs does not by itself tell the view; setInputs does.
    view->setInputs(inputs);
    QApplication::processEvents();
    EXPECT_FALSE(child("day_view_empty")->isVisible());
    EXPECT_TRUE(child("day_view_grid")->isVisible());
    EXPECT_TRUE(child("day_view_all_day")->isVisible());
    EXPECT_LE(child("day_view_all_day")->height(), 100);
    const auto chips = view->findChildren<DayAllDayChip*>();
    ASSERT_EQ(chips.size(), 1);
    EXPECT_EQ(chips[0]->fillColour().rgb(), QColor(0x21, 0x96, 0xF3).rgb());
    EXPECT_NEAR(chips[0]->fillColour().alphaF(), 0.3, 0.01);
    EXPECT_TRUE(blocks().isEmpty());
    // With no active hour only the even rows from 6 to 22 have height: nine rows of 30, 270 in
    // all.
    EXPECT_EQ(grid()->widget()->height(), 9 * 30);
}

// The all-day strip shows the untimed tasks of the days shown after every step, each in its
// day's column, and gives way when none of those days has one.
TEST_F(DayViewTest, TheAllDayStripFollowsTheDaysShown) {
    const QDate monday(2026, 3, 9);
    show(600, {tasks.dated("p", "Pay rent", kDayViewToday), tasks.dated("m", "Call mum", monday),
               tasks.timed("a", "Dentist", kThursday, QTime(9, 30))});
    auto* next = view->findChild<QToolButton*>(QStringLiteral("day_view_next"));
    // Describes each visible chip as its text and column, with the column worked out from where
    // the chip really is on screen and not from the layout's data.
    const auto shownChips = [&] {
        QStringList shown;
        for (DayAllDayChip* chip : view->findChildren<DayAllDayChip*>()) {
            if (!chip->isVisible()) continue;
            // The column of the chip: its place across the strip.
            const int x = chip->mapTo(view, QPoint(chip->width() / 2, 0)).x();
            // In a view 600 wide, the middle of the second column is at x = 328, and (328 - 56) *
            // 3 / 544 rounds down to 1.
            const int column = (x - 56) * 3 / (view->width() - 56);
            shown << chip->task().content() + QStringLiteral(" @") + QString::number(column);
        }
        return shown;
    };
    QWidget* strip = child("day_view_all_day");
    EXPECT_EQ(shownChips(), QStringList{QStringLiteral("Pay rent @1")});
    EXPECT_TRUE(strip->isVisible());
    EXPECT_GT(strip->height(), 0);
    EXPECT_LE(strip->height(), 100);
    // Thursday to Saturday: no untimed task.
    QTest::mouseClick(next, Qt::LeftButton);
    QTest::mouseClick(next, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(strip->isVisible());
    EXPECT_TRUE(shownChips().isEmpty());
    // Only Dentist, which is on Thursday, now the left column: the grid stays while the strip
    // goes.
    EXPECT_EQ(blocks().size(), 1);
    // Saturday to Monday: Monday's task in the last column.
    QTest::mouseClick(next, Qt::LeftButton);
    QTest::mouseClick(next, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(shownChips(), QStringList{QStringLiteral("Call mum @2")});
    // Counts hidden chips too, so the steps must not have left the chip for Pay rent behind.
    EXPECT_EQ(view->findChildren<DayAllDayChip*>().size(), 1);
    EXPECT_GT(strip->height(), 0);
}

// A step shows the new days' tasks in the blocks and chips it showed before (made anew, they cost
// more than all the rest of a step over thousands of tasks); each opens the task it shows now.
TEST_F(DayViewTest, AStepShowsTheNewDaysInTheBlocksAndChipsItHad) {
    const QDate friday = kThursday.addDays(1);
    show(600,
         {tasks.timed("a", "Dentist", kDayViewToday, QTime(9, 30)),
          tasks.timed("b", "Gym", friday, QTime(18, 0)),
          tasks.dated("p", "Pay rent", kDayViewToday), tasks.dated("m", "Call mum", kThursday)});
    auto* next = view->findChild<QToolButton*>(QStringLiteral("day_view_next"));
    // Takes blocks as well as chips, since both are DayTaskItem, and lists the texts of the
    // visible ones in child order.
    const auto shown = [&](const auto& items) {
        QStringList texts;
        for (DayTaskItem* item : items) {
            if (item->isVisible()) texts << item->task().content();
        }
        return texts;
    };
    const auto chips = [&] { return view->findChildren<DayAllDayChip*>(); };
    // Clicks the item, compares the text in the dialog and closes it. A failed ASSERT leaves only
    // this lambda, so the test goes on after it. The final wait makes sure the dialog is gone
    // before another one is looked up by the same name.
    const auto opens = [&](QWidget* item, const QString& text) {
        QTest::mouseClick(item, Qt::LeftButton);
        QPointer<Dialog> dialog = window_->findChild<Dialog*>(QStringLiteral("task_detail_dialog"));
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("task_detail_content"))->text(), text);
        dialog->finish(QVariant());
        EXPECT_TRUE(processEventsUntil([&] { return dialog.isNull(); }));
    };
    ASSERT_EQ(shown(blocks()), QStringList{QStringLiteral("Dentist")});
    // Tuesday to Thursday.
    ASSERT_EQ(shown(chips()),
              (QStringList{QStringLiteral("Pay rent"), QStringLiteral("Call mum")}));
    // The guarded pointers turn null if the widget is deleted. That is how the test tells a reused
    // block or chip from a new one that looks the same.
    const QPointer<DayEventBlock> block = blocks().front();
    const QPointer<DayAllDayChip> chip = chips().front();
    // Wednesday to Friday: Thursday's chip, in the middle column, is the one Wednesday had.
    QTest::mouseClick(next, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(shown(blocks()), (QStringList{QStringLiteral("Dentist"), QStringLiteral("Gym")}));
    EXPECT_EQ(shown(chips()),
              (QStringList{QStringLiteral("Pay rent"), QStringLiteral("Call mum")}));
    EXPECT_EQ(chips().size(), 2);
    // The same chip must still exist, belong to the view and be visible; the lines after it check
    // that its text, tooltip, place and click all follow the new task.
    ASSERT_TRUE(chip && view->isAncestorOf(chip) && chip->isVisible());
    EXPECT_EQ(chip->task().content(), QStringLiteral("Call mum"));
    EXPECT_EQ(chip->toolTip(), QStringLiteral("Call mum"));
    const int third = (view->width() - 56) / 3;
    // Accepts any centre within the middle column: with a view 600 wide, third is 181, so the
    // middle is expected at 327, give or take 90.
    EXPECT_NEAR(chip->mapTo(view, QPoint(chip->width() / 2, 0)).x(), 56 + third * 3 / 2, third / 2);
    opens(chip, QStringLiteral("Call mum"));
    // Thursday to Saturday: Friday's block, in the middle column, is the one Wednesday had.
    QTest::mouseClick(next, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(shown(blocks()), QStringList{QStringLiteral("Gym")});
    EXPECT_EQ(blocks().size(), 1);
    EXPECT_EQ(shown(chips()), QStringList{QStringLiteral("Call mum")});
    EXPECT_EQ(chips().size(), 1);
    ASSERT_TRUE(block && view->isAncestorOf(block) && block->isVisible());
    EXPECT_EQ(block->task().content(), QStringLiteral("Gym"));
    EXPECT_EQ(block->toolTip(), QStringLiteral("Gym"));
    EXPECT_EQ(block->y(), view->gridLayout().rowTop(18));
    const qreal column = (grid()->widget()->width() - 56) / 3.0;
    EXPECT_NEAR(block->x(), 56 + column + 2, 1);
    opens(block, QStringLiteral("Gym"));
}

// The view moves its centre at once and reports each step; it does not wait for the tab to send
// the date back. Three days step by one day, the week by seven.
TEST_F(DayViewTest, StepsMoveTheCentreAndReportIt) {
    show(600, {});
    QTest::mouseClick(view->findChild<QToolButton*>(QStringLiteral("day_view_next")),
                      Qt::LeftButton);
    EXPECT_EQ(view->centerDate(), kThursday);
    EXPECT_EQ(reported, QList<QDate>{kThursday});
    // Today is now the left column: still dimmed, still tinted.
    EXPECT_EQ(view->gridLayout().todayColumn, 0);
    EXPECT_TRUE(view->gridLayout().isDimmed(0));
    EXPECT_EQ(dayLabels(), (QStringList{"Wed 4", "Thu 5", "Fri 6"}));
    QTest::mouseClick(view->findChild<QToolButton*>(QStringLiteral("day_view_previous")),
                      Qt::LeftButton);
    QTest::mouseClick(view->findChild<QToolButton*>(QStringLiteral("day_view_previous")),
                      Qt::LeftButton);
    EXPECT_EQ(reported, (QList<QDate>{kThursday, kDayViewToday, kTuesday}));

    // In the week the same buttons step seven days.
    window_->resize(1300, 800);
    ASSERT_TRUE(processEventsUntil([&] { return view->isWeekMode(); }));
    QTest::mouseClick(view->findChild<QToolButton*>(QStringLiteral("day_view_next")),
                      Qt::LeftButton);
    // The centre stays on Tuesday the 3rd through the resize, so one step of a week leads to the
    // 10th.
    EXPECT_EQ(view->centerDate(), kTuesday.addDays(7));
    EXPECT_EQ(view->findChild<QToolButton*>(QStringLiteral("day_view_next"))->toolTip(),
              QStringLiteral("Next"));
}

// The view scrolls to the first task when a selected date arrives that differs from its centre. A
// date that merely repeats the view's own step must leave the scroll position to the user. The low
// window of 400 makes the grid taller than its viewport, so there is something to scroll.
TEST_F(DayViewTest, ANewSelectedDateMovesTheCentreAndScrollsToTheFirstTask) {
    const QDate later(2026, 3, 20);
    show(600,
         {tasks.timed("a", "Dinner", later, QTime(20, 0)),
          tasks.timed("b", "Late", later, QTime(22, 0))},
         400);
    EXPECT_EQ(grid()->verticalScrollBar()->value(), 0);
    inputs.selectedDate = later;
    view->setInputs(inputs);
    EXPECT_EQ(view->centerDate(), later);
    const int largest = grid()->widget()->height() - grid()->viewport()->height();
    ASSERT_GT(largest, 0);
    // Hour 20 starts at 270 (seven even rows of 30 and 60 for hour 19) in a grid 510 high. The
    // scroll bar cannot pass the grid's height less the viewport's, so the smaller value is
    // expected.
    const int wanted = std::min(view->gridLayout().rowTop(20), largest);
    EXPECT_TRUE(processEventsUntil([&] { return grid()->verticalScrollBar()->value() == wanted; }))
        << grid()->verticalScrollBar()->value() << " " << wanted;

    // Steps inside the view do not scroll again when the tab hands the date back.
    grid()->verticalScrollBar()->setValue(0);
    // The centre becomes the 21st, and the 20th with its tasks stays in the left column. There is
    // still a task to scroll to, so a wrong scroll would move the bar away from 0.
    view->nextDay();
    inputs.selectedDate = reported.back();
    view->setInputs(inputs);
    test::settle();
    EXPECT_EQ(grid()->verticalScrollBar()->value(), 0);
}

// While inactive the view hides the grid and the step buttons but still accepts inputs. Back in
// use, it is centred on the day stepped to, not on the one it was first shown with.
TEST_F(DayViewTest, AnInactiveViewShowsNothingAndKeepsItsCentre) {
    show(600, {tasks.timed("a", "Dentist", kDayViewToday, QTime(9, 30))});
    view->nextDay();
    inputs.isActive = false;
    inputs.selectedDate = reported.back();
    view->setInputs(inputs);
    QApplication::processEvents();
    EXPECT_FALSE(child("day_view_grid")->isVisible());
    EXPECT_FALSE(child("day_view_previous")->isVisible());
    inputs.isActive = true;
    view->setInputs(inputs);
    QApplication::processEvents();
    EXPECT_EQ(view->centerDate(), kThursday);
    EXPECT_TRUE(child("day_view_grid")->isVisible());
}

TEST_F(DayViewTest, TappingABlockOpensTheTaskAndItsActionsReachTheTab) {
    show(600, {tasks.timed("a", "Dentist", kDayViewToday, QTime(9, 30)),
               tasks.dated("p", "Pay rent", kDayViewToday)});
    // Each button of the details dialog is paired with the log entry its callback must leave.
    // Every round opens the dialog anew.
    const struct {
        const char* button;
        const char* expected;
    } cases[] = {{"task_detail_toggle", "toggle a"},
                 {"task_detail_edit", "edit a"},
                 {"task_detail_convert", "convert a"},
                 {"task_detail_delete", "delete a"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        acted.clear();
        QTest::mouseClick(blocks().front(), Qt::LeftButton);
        QPointer<Dialog> dialog = window_->findChild<Dialog*>(QStringLiteral("task_detail_dialog"));
        ASSERT_TRUE(dialog);
        // The click on the button is sent only once the dialog is visible.
        ASSERT_TRUE(processEventsUntil([&] { return dialog->isVisible(); }));
        QTest::mouseClick(dialog->findChild<QWidget*>(QString::fromLatin1(c.button)),
                          Qt::LeftButton);
        // The callback may run after the click has returned, so the test waits for the log entry.
        ASSERT_TRUE(processEventsUntil([&] { return !acted.isEmpty(); }));
        EXPECT_EQ(acted, QStringList{QString::fromLatin1(c.expected)});
        // The dialog must be destroyed before the next round, or the search by name could find the
        // old one.
        EXPECT_TRUE(processEventsUntil([&] { return dialog.isNull(); }));
    }
    // The chip of an untimed task opens it too; closing it runs nothing.
    acted.clear();
    QTest::mouseClick(view->findChildren<DayAllDayChip*>().front(), Qt::LeftButton);
    QPointer<Dialog> dialog = window_->findChild<Dialog*>(QStringLiteral("task_detail_dialog"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("task_detail_content"))->text(),
              QStringLiteral("Pay rent"));
    // Finishing with an empty value closes the dialog without choosing an action, so the log must
    // remain empty.
    dialog->finish(QVariant());
    EXPECT_TRUE(processEventsUntil([&] { return dialog.isNull(); }));
    test::settle();
    EXPECT_TRUE(acted.isEmpty());
}

// With the focus on a block, Space toggles, Delete deletes and Return opens the details; the first
// two run the action directly, without the dialog. The block survives Delete because the callback
// only records it, so Return can still be tried on it.
TEST_F(DayViewTest, BlocksAndChipsWorkFromTheKeyboard) {
    show(600, {tasks.timed("a", "Dentist", kDayViewToday, QTime(9, 30)),
               tasks.dated("p", "Pay rent", kDayViewToday)});
    QWidget* chip = view->findChildren<DayAllDayChip*>().front();
    QWidget* block = blocks().front();
    // The strip comes before the grid in the Tab order.
    ASSERT_TRUE(test::tabTo(chip));
    ASSERT_TRUE(test::tabTo(block));
    test::pressKey(Qt::Key_Space);
    test::pressKey(Qt::Key_Delete);
    EXPECT_EQ(acted, (QStringList{"toggle a", "delete a"}));
    test::pressKey(Qt::Key_Return);
    QPointer<Dialog> dialog = window_->findChild<Dialog*>(QStringLiteral("task_detail_dialog"));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(processEventsUntil([&] { return dialog->isVisible(); }));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("task_detail_content"))->text(),
              QStringLiteral("Dentist"));
    dialog->finish(QVariant());
    EXPECT_TRUE(processEventsUntil([&] { return dialog.isNull(); }));
}

// A right click on a block or a chip opens its task's details, as the Menu key does.
TEST_F(DayViewTest, ARightClickOnABlockOrAChipOpensItsTask) {
    show(600, {tasks.timed("a", "Dentist", kDayViewToday, QTime(9, 30)),
               tasks.dated("p", "Pay rent", kDayViewToday)});
    const struct {
        const char* name;
        QWidget* item;
        const char* content;
    } cases[] = {{"block", blocks().front(), "Dentist"},
                 {"chip", view->findChildren<DayAllDayChip*>().front(), "Pay rent"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = c.item->rect().center();
        // The event is built by hand and sent straight to the item. It carries the position both
        // within the item and on the screen, as a real right click would.
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, c.item->mapToGlobal(at));
        QApplication::sendEvent(c.item, &click);
        QPointer<Dialog> dialog = window_->findChild<Dialog*>(QStringLiteral("task_detail_dialog"));
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(processEventsUntil([&] { return dialog->isVisible(); }));
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("task_detail_content"))->text(),
                  QString::fromLatin1(c.content));
        dialog->finish(QVariant());
        EXPECT_TRUE(processEventsUntil([&] { return dialog.isNull(); }));
    }
    // Opening the details and closing them again must not run an action, for the block or the
    // chip.
    EXPECT_TRUE(acted.isEmpty());
}

// A block and a chip draw their task inside themselves at every width, language and font: a
// word longer than the block (a long compound, a web address) is broken where it must and the
// text ends in an ellipsis, never cut at the block's edge.
TEST_F(DayViewTest, BlocksAndChipsDrawLongWordsInsideThemselvesAtEveryLook) {
    const QString word = QStringLiteral("Steuererklärungsunterlagenvorbereitungsliste");
    for (const test::ScreenLook& look : test::kScreenLooks) {
        const test::ScopedScreenLook scoped(look);
        // A new window and view are built for each look, so the texts are laid out from the start
        // under that width, language and font.
        show(look.width,
             {tasks.timed("a", word + QStringLiteral(" abgeben"), kDayViewToday, QTime(9, 0)),
              tasks.repeating("r", word, kDayViewToday, QTime(12, 0), QStringLiteral("daily")),
              tasks.dated("d", word, kDayViewToday)});
        QList<QWidget*> items;
        for (DayEventBlock* block : blocks()) items << block;
        for (DayAllDayChip* chip : view->findChildren<DayAllDayChip*>()) items << chip;
        // In three days there are four items: one block for the single task, blocks on Wednesday
        // and Thursday for the daily one, and a chip. A week shows more.
        ASSERT_GE(items.size(), 3);
        for (QWidget* item : items) {
            const QList<test::PaintedText> texts = test::paintedTexts(item);
            // An item that paints no text would have nothing to overlap and would pass the next
            // check unnoticed.
            EXPECT_FALSE(texts.isEmpty());
            // The item's own rectangle is the boundary, so the check covers text leaving the item
            // as well as texts that overlap each other.
            QStringList problems = test::overlappingTexts(texts, QRectF(item->rect()));
            EXPECT_TRUE(problems.isEmpty())
                << item->objectName().toStdString() << ": " << problems.join(", ").toStdString();
        }
    }
    translations().setLocale(QStringLiteral("en"));
}

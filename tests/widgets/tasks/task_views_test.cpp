/*
 * Tests the views that list tasks (cards, month grid, list by day, backlog and agenda) and the
 * date picker they share a language with. Most tests make tasks from a factory with a fixed clock,
 * put a view in a window, act on it by mouse or keyboard, and compare the recorded callbacks with
 * the expected ones. The grouping, grid and agenda functions are also called directly, without a
 * widget. Rows are found by keys that contain the task's id and often its position, so the order
 * of a list is checked along with its content. Several tests switch the language and set it back
 * to English at the end.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "support/keyboard.h"
#include "support/menu_clicks.h"
#include "support/painted_texts.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/task_fixtures.h"
#include "support/ui_fixture.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "utils/recurrence_parser.h"
#include "widgets/date_picker.h"
#include "widgets/dialog.h"
#include "widgets/tasks/all_tasks_view.h"
#include "widgets/tasks/backlog_view.h"
#include "widgets/tasks/month_names.h"
#include "widgets/tasks/month_view.h"
#include "widgets/tasks/task_agenda_view.h"
#include "widgets/tasks/task_card.h"

using namespace vellumby;
using vellumby::test::processEventsUntil;

namespace {

// Today is Wednesday 4 March 2026.
const QDate kViewsToday(2026, 3, 4);

// The task views in a window of their own, fed like the tasks tab feeds them; every action
// a view asks for is recorded as "<action> <task id>".
class TaskViewsTest : public test::UiTest {
protected:
    // The callbacks write into the fixture's list, so one comparison at the end of a test checks
    // which actions ran, for which task and in which order.
    TaskActions recordingActions() {
        TaskActions actions;
        actions.onToggle = [this](const Task& task) { acted.append("toggle " + task.id()); };
        actions.onEdit = [this](const Task& task) { acted.append("edit " + task.id()); };
        actions.onConvert = [this](const Task& task) { acted.append("convert " + task.id()); };
        actions.onDelete = [this](const Task& task) { acted.append("delete " + task.id()); };
        return actions;
    }

    // Puts a view into a new window without margins, so the view gets the window's full width and
    // a test can work out sizes from the width it passes in.
    template <typename View>
    View* place(View* view, int width = 420, int height = 800) {
        QWidget* window = makeWindow(width, height);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        view->setParent(window);
        // The layout must have run before the caller reads row rectangles or clicks at points
        // taken from them.
        QApplication::processEvents();
        return view;
    }

    // Leaves the inputs in the monthInputs member, so a test can copy them, change one field and
    // pass them back as the tab would on a rebuild.
    MonthView* showMonth(QList<Task> list, QDate selected = kViewsToday) {
        monthInputs.tasks = std::move(list);
        monthInputs.selectedDate = selected;
        monthInputs.categoryLookup = test::twoCategories();
        monthInputs.actions = recordingActions();
        monthInputs.onDateChanged = [this](const QDate& date) { reported.append(date); };
        return place(new MonthView(monthInputs, tasks.clock()));
    }

    // Clicks the point of the row with `key` that `where` picks from the row's rectangle.
    template <typename Where>
    void clickRow(QListView* list, const QString& key, Where where) {
        // The cast is unchecked: the list handed in must have a TaskEntryModel as its model, as
        // the lists of these views do.
        auto* model = static_cast<TaskEntryModel*>(list->model());
        const int row = model->rowOf(key);
        // A missing key ends this helper without a click. The test itself goes on and fails again
        // at its comparison of the recorded actions.
        ASSERT_GE(row, 0) << key.toStdString();
        // Scrolls before the rectangle is read, because visualRect() is relative to the scrolled
        // viewport and a row outside it cannot be clicked.
        list->scrollTo(model->index(row));
        const QRect rect = list->visualRect(model->index(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, where(rect));
    }

    // The index of the grid's cell of `date` (-1 when the grid does not show it).
    static int cellOf(MonthView* view, const QDate& date) {
        const QList<CalendarCell>& cells = view->cells();
        for (int index = 0; index < cells.size(); ++index) {
            if (cells[index].date == date) return index;
        }
        return -1;
    }

    // Lists the keys of all rows in the order shown. In the list by day that includes the day
    // headings.
    static QStringList keys(QListView* list) {
        return static_cast<TaskEntryModel*>(list->model())->keys();
    }

    // The clock stands at ten o'clock on the fixed day. It can be moved during a test to see what
    // happens when the day changes.
    test::TaskFactory tasks{QDateTime(kViewsToday, QTime(10, 0))};
    MonthViewInputs monthInputs;
    // Dates the month view has reported as newly selected, oldest first. Turning the page without
    // selecting a day must leave it unchanged.
    QList<QDate> reported;
    QStringList acted;
};

// Must equal the id of "Work" in test::twoCategories(), because the tests expect that name for
// tasks carrying this id.
const QString kWork = QStringLiteral("c0000000-0000-4000-8000-000000000001");

}  // namespace

// Task cards.

TEST_F(TaskViewsTest, ACardShowsTheStripeOnlyForAKnownCategory) {
    TaskCardDelegate delegate;
    delegate.setCategoryLookup(test::twoCategories());
    // The delegate works out the parts of a card from a rectangle alone, so tool tips can be
    // checked at chosen points without any list or window.
    const QRect row(0, 0, 400, TaskCardGeometry::kRowHeight);
    const QPoint stripe = TaskCardGeometry::of(row).stripe.center();
    EXPECT_EQ(delegate.toolTipAt(row, tasks.dated("a", "Known", kViewsToday, kWork), stripe),
              QStringLiteral("Work"));
    // An id that the lookup does not know counts as no category at all, so there is no stripe to
    // explain.
    EXPECT_EQ(delegate.toolTipAt(
                  row, tasks.dated("b", "Unknown", kViewsToday, QStringLiteral("gone")), stripe),
              QString());
    EXPECT_EQ(delegate.toolTipAt(row, tasks.dated("c", "None", kViewsToday), stripe), QString());
    // The buttons name what they do; a repeating task's delete takes the series.
    const TaskCardGeometry parts = TaskCardGeometry::of(row);
    EXPECT_EQ(delegate.toolTipAt(row, tasks.dated("a", "x", kViewsToday), parts.remove.center()),
              QStringLiteral("Delete"));
    EXPECT_EQ(delegate.toolTipAt(
                  row, tasks.repeating("r", "x", kViewsToday, QTime(9, 0), QStringLiteral("daily")),
                  parts.remove.center()),
              QStringLiteral("Delete series"));
    EXPECT_EQ(delegate.toolTipAt(row, tasks.dated("a", "x", kViewsToday), parts.convert.center()),
              QStringLiteral("Convert to note"));
}

TEST_F(TaskViewsTest, TheCheckboxTogglesOpenAndDoneTasksAndTheButtonsCallTheirActions) {
    // The times rise from nine to eleven so that the cards come out as 0, 1 and 2. Those numbers
    // are part of the row keys used below.
    const Task open = tasks.timed("open", "Open", kViewsToday, QTime(9, 0));
    const Task done = tasks.completed(tasks.timed("done", "Done", kViewsToday, QTime(10, 0)));
    const Task repeating =
        tasks.repeating("rep", "Walk", kViewsToday, QTime(11, 0), QStringLiteral("daily"));
    MonthView* view = showMonth({open, done, repeating});
    QListView* list = view->list();
    // Turns a member of the card's geometry into a function that finds the centre of that part in
    // a given row, in the form clickRow() wants.
    const auto at = [](QRect TaskCardGeometry::*part) {
        return [part](const QRect& row) { return (TaskCardGeometry::of(row).*part).center(); };
    };
    clickRow(list, "month_open_0", at(&TaskCardGeometry::checkbox));
    clickRow(list, "month_done_1", at(&TaskCardGeometry::checkbox));
    // A repeating card has no checkbox: its icon does nothing.
    clickRow(list, "month_repeat_rep_2", at(&TaskCardGeometry::checkbox));
    clickRow(list, "month_repeat_rep_2", at(&TaskCardGeometry::remove));
    clickRow(list, "month_open_0", at(&TaskCardGeometry::edit));
    clickRow(list, "month_done_1", at(&TaskCardGeometry::convert));
    // A click on the card's text is no action here: the seven clicks of this test give five
    // records, without this one and without the one on the repeating icon.
    clickRow(list, "month_open_0", at(&TaskCardGeometry::text));
    EXPECT_EQ(acted, (QStringList{"toggle open", "toggle done", "delete rep", "edit open",
                                  "convert done"}));
}

TEST_F(TaskViewsTest, ARepeatingCardDescribesItsRule) {
    // Monday 2 March at 18:30, weekly; a rule the describer does not know.
    const Task weekly =
        tasks.repeating("w", "Review", QDate(2026, 3, 2), QTime(18, 30), QStringLiteral("weekly"));
    const Task odd =
        tasks.repeating("o", "Odd", QDate(2026, 3, 2), QTime(8, 0), QStringLiteral("hourly"));
    // The weekday and the time in the sentence come from the task's own date, since the rule
    // itself says only "weekly".
    EXPECT_EQ(RecurrenceParser::getPatternDescription(*weekly.recurrence(), weekly.dateTime(),
                                                      translations()),
              QStringLiteral("Every Monday at 18:30"));
    // An unknown rule gives a general word and not an empty text or an error.
    EXPECT_EQ(
        RecurrenceParser::getPatternDescription(*odd.recurrence(), odd.dateTime(), translations()),
        QStringLiteral("Repeats"));
}

// Month grid.

TEST(MonthGridCells, TheGridStartsOnTheFirstDayOfTheWeekOnOrBeforeTheFirstAndRunsIntoTheNextMonth) {
    // June 2026 starts on a Monday; March 2026 on a Sunday.
    const auto june = generateCalendarGrid(QDate(2026, 6, 17), kViewsToday, {}, Qt::Monday);
    // The grid has six full weeks whatever the month needs. June's 30 days from the first cell
    // leave 12 cells, which run to 12 July.
    ASSERT_EQ(june.size(), 42);
    EXPECT_EQ(june.first().date, QDate(2026, 6, 1));
    EXPECT_TRUE(june.first().inMonth);
    EXPECT_EQ(june.last().date, QDate(2026, 7, 12));
    EXPECT_FALSE(june.last().inMonth);
    const auto march = generateCalendarGrid(QDate(2026, 3, 1), kViewsToday, {}, Qt::Monday);
    // With weeks from Monday, a month that starts on a Sunday needs six days of the month before:
    // 23 to 28 February fill the cells 0 to 5, and 1 March is cell 6.
    EXPECT_EQ(march.first().date, QDate(2026, 2, 23));
    for (int index = 0; index < 6; ++index) EXPECT_FALSE(march[index].inMonth) << index;
    EXPECT_TRUE(march[6].inMonth);
    EXPECT_EQ(march[6].day, 1);
    // Cell 6 is 1 March, so cell 9 is 4 March. The count below makes sure that no other cell is
    // marked as today.
    EXPECT_TRUE(march[9].isToday);
    EXPECT_EQ(std::count_if(march.begin(), march.end(), [](auto& c) { return c.isToday; }), 1);
    // Weeks from Sunday: March starts the grid, June starts with the Sunday before.
    struct Case {
        QDate month;
        QDate first;
    };
    // Three starting days are covered: a Sunday, which needs no earlier days, a Monday, which
    // needs one, and Saturday 1 August, which needs six and so begins on 26 July.
    for (const Case& each :
         {Case{QDate(2026, 3, 1), QDate(2026, 3, 1)}, Case{QDate(2026, 6, 17), QDate(2026, 5, 31)},
          Case{QDate(2026, 8, 1), QDate(2026, 7, 26)}}) {
        EXPECT_EQ(generateCalendarGrid(each.month, kViewsToday, {}, Qt::Sunday).first().date,
                  each.first)
            << each.month.toString(Qt::ISODate).toStdString();
    }
}

TEST_F(TaskViewsTest, ADailyTaskFromTheTenthDotsEveryLaterCell) {
    // The displayed day and today are both 4 March, before the task's first day, so the cells of
    // the same month fall on both sides of the start.
    const auto cells = generateCalendarGrid(
        kViewsToday, kViewsToday,
        {tasks.repeating("d", "Stretch", QDate(2026, 3, 10), QTime(7, 0), QStringLiteral("daily"))},
        Qt::Monday);
    for (const CalendarCell& cell : cells) {
        // A day counts the task once from its first date on, and the days before it stay at zero.
        EXPECT_EQ(cell.taskCount, cell.date >= QDate(2026, 3, 10) ? 1 : 0)
            << cell.date.toString(Qt::ISODate).toStdString();
    }
    EXPECT_EQ(cells.last().date, QDate(2026, 4, 5));  // next month's cells included
}

TEST_F(TaskViewsTest, ADayWithFourTasksShowsThreeDotsAndFourCards) {
    MonthView* view = showMonth(
        {tasks.timed("a", "A", kViewsToday, QTime(8, 0)),
         tasks.timed("b", "B", kViewsToday, QTime(9, 0)), tasks.dated("c", "C", kViewsToday),
         tasks.repeating("d", "D", kViewsToday, QTime(7, 0), QStringLiteral("daily"))});
    const CalendarCell& today = view->cells()[cellOf(view, kViewsToday)];
    // The count takes in two timed tasks, one with only a date and one daily task that falls on
    // this day.
    EXPECT_EQ(today.taskCount, 4);
    // The dots stop at three however many tasks there are, while taskCount keeps the real number.
    EXPECT_EQ(MonthGrid::dotCount(today), 3);
    // Earliest first; the repeating task gets its own card key.
    EXPECT_EQ(keys(view->list()),
              (QStringList{"month_c_0", "month_repeat_d_1", "month_a_2", "month_b_3"}));
    EXPECT_TRUE(view->list()->isVisible());
    EXPECT_EQ(view->title(), QStringLiteral("March 2026"));

    // With no card to show, the list is hidden and the empty text takes its place, so exactly one
    // of the two is visible.
    view->selectDate(QDate(2026, 3, 3));  // before the daily task starts
    EXPECT_TRUE(keys(view->list()).isEmpty());
    EXPECT_FALSE(view->list()->isVisible());
    auto* empty = view->findChild<QWidget*>(QStringLiteral("month_view_no_tasks"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isVisible());
    // One day is shown: its text speaks of that day, in either language.
    EXPECT_EQ(empty->findChild<QLabel*>()->text(), QStringLiteral("No tasks on this day"));
    // Only the language changes here and no inputs are passed, so the label has to follow the
    // language by itself.
    translations().setLocale(QStringLiteral("ru"));
    EXPECT_EQ(empty->findChild<QLabel*>()->text(), QStringLiteral("На этот день задач нет"));
    // English again, because the expected texts of most tests are written in it.
    translations().setLocale(QStringLiteral("en"));
}

// The month grid's heading names the month on its own, in Russian as a month is named alone
// ("Март 2026"), while a day keeps the form that follows its number ("4 марта"). Before, the
// heading read "марта 2026".
TEST_F(TaskViewsTest, TheMonthHeadingNamesTheMonthAloneInEitherLanguage) {
    MonthView* view = showMonth({tasks.dated("c", "C", kViewsToday)});
    EXPECT_EQ(view->title(), QStringLiteral("March 2026"));
    translations().setLocale(QStringLiteral("ru"));
    // The inputs are the same as before, so the heading has to be worded again for the new
    // language even though the tasks have not changed.
    view->setInputs(monthInputs);
    EXPECT_EQ(view->title(), QStringLiteral("Март 2026"));
    // Turning the page builds the heading anew, which checks the standalone form for a second
    // month.
    view->findChild<QToolButton*>(QStringLiteral("month_view_next"))->click();
    EXPECT_EQ(view->title(), QStringLiteral("Апрель 2026"));
    // The form used beside a day number is a separate text and must not change along with the
    // heading.
    EXPECT_EQ(translatedMonthName(3), QStringLiteral("марта"));
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(TaskViewsTest, TappingAGreyedDayOfTheNextMonthSelectsItAndTheTabsRebuildShowsThatMonth) {
    // 2 April lies in the last cells of the six-week grid for March, so it can be clicked without
    // turning the page.
    MonthView* view = showMonth({tasks.timed("a", "Flight", QDate(2026, 4, 2), QTime(6, 0))});
    QTest::mouseClick(view->grid(), Qt::LeftButton, {},
                      view->grid()->cellRect(cellOf(view, QDate(2026, 4, 2))).center());
    EXPECT_EQ(reported, (QList<QDate>{QDate(2026, 4, 2)}));
    EXPECT_EQ(view->selectedDate(), QDate(2026, 4, 2));
    EXPECT_EQ(view->displayedMonth(), QDate(2026, 3, 1));  // until the tab rebuilds
    // The list follows the selected day at once, even though the grid still shows March.
    EXPECT_EQ(keys(view->list()), QStringList{"month_a_0"});

    MonthViewInputs rebuilt = monthInputs;
    rebuilt.selectedDate = QDate(2026, 4, 2);
    // New inputs with the changed date stand for the tab's answer to the report. This is what
    // turns the grid to April.
    view->setInputs(rebuilt);
    EXPECT_EQ(view->displayedMonth(), QDate(2026, 4, 1));
    EXPECT_EQ(view->title(), QStringLiteral("April 2026"));
}

TEST_F(TaskViewsTest, NextMonthFromDecemberShowsJanuaryAndKeepsTheSelectedDay) {
    MonthView* view = showMonth({tasks.timed("a", "Party", QDate(2026, 12, 31), QTime(20, 0))},
                                QDate(2026, 12, 31));
    EXPECT_EQ(keys(view->list()), QStringList{"month_a_0"});
    // Turning the page moves the displayed month only. The selected day and its list stay on 31
    // December although the grid is now on January.
    view->findChild<QToolButton*>(QStringLiteral("month_view_next"))->click();
    EXPECT_EQ(view->displayedMonth(), QDate(2027, 1, 1));
    EXPECT_EQ(view->title(), QStringLiteral("January 2027"));
    EXPECT_EQ(view->selectedDate(), QDate(2026, 12, 31));
    EXPECT_EQ(keys(view->list()), QStringList{"month_a_0"});
    // No day was chosen, so the tab must not hear of a new date.
    EXPECT_TRUE(reported.isEmpty());
    // Two steps back from January 2027 cross the year again and end in November 2026.
    view->previousMonth();
    view->previousMonth();
    EXPECT_EQ(view->displayedMonth(), QDate(2026, 11, 1));
}

TEST_F(TaskViewsTest, TheCellsAreKeptForTheSameListAndRecomputedForAnother) {
    MonthView* view = showMonth({tasks.timed("a", "A", kViewsToday, QTime(8, 0))});
    // Compared as a difference, so the test does not depend on how many times the cells were
    // worked out while the view was being set up.
    const int before = view->cellComputations();
    // Copying the inputs copies the QList by sharing its storage. That lets the view recognise the
    // same list without comparing the tasks.
    MonthViewInputs same = monthInputs;  // shares the list
    view->setInputs(same);
    EXPECT_EQ(view->cellComputations(), before);
    MonthViewInputs other = monthInputs;
    // A list built anew has storage of its own, so the view must work out its cells again, exactly
    // once.
    other.tasks = {tasks.timed("a", "A", kViewsToday, QTime(8, 0)),
                   tasks.timed("b", "B", kViewsToday, QTime(9, 0))};
    view->setInputs(other);
    EXPECT_EQ(view->cellComputations(), before + 1);
    EXPECT_EQ(view->cells()[cellOf(view, kViewsToday)].taskCount, 2);
}

TEST_F(TaskViewsTest, AnInactiveMonthViewShowsNothing) {
    MonthView* view = showMonth({});
    MonthViewInputs hidden = monthInputs;
    // An inactive view receives the same inputs but must not show its grid.
    hidden.isActive = false;
    view->setInputs(hidden);
    EXPECT_FALSE(view->grid()->isVisible());
}

// Task list by day.

TEST_F(TaskViewsTest, GroupsRunFromThePastToLaterDaysWithRelativeLabels) {
    // The tasks are given out of order on purpose, so the groups and the tasks within a day have
    // to be sorted by the function.
    const QList<TaskGroup> groups =
        groupTasksByDay({tasks.dated("in3", "Later", kViewsToday.addDays(3)),
                         tasks.timed("today9", "Nine", kViewsToday, QTime(9, 0)),
                         tasks.dated("tomorrow", "Tomorrow", kViewsToday.addDays(1)),
                         tasks.undated("someday", "Someday"),
                         tasks.timed("today8", "Eight", kViewsToday, QTime(8, 0)),
                         tasks.dated("weekAgo", "Week ago", kViewsToday.addDays(-7)),
                         tasks.repeating("rep", "Monday walk", QDate(2026, 3, 2), QTime(7, 0),
                                         QStringLiteral("daily")),
                         tasks.undated("first", "First undated")},
                        kViewsToday);
    QStringList labels;
    QStringList ids;
    for (const TaskGroup& group : groups) {
        labels << group.label;
        QStringList groupIds;
        for (const Task& task : group.tasks) groupIds << task.id();
        ids << groupIds.join(',');
    }
    EXPECT_EQ(labels, (QStringList{"25 February", "2 March", "Today, 4 March", "Tomorrow, 5 March",
                                   "7 March", "No date"}));
    // Nine o'clock was given before eight and comes out after it. The undated tasks keep the order
    // they were given in, and the daily task stands once under its own date, 2 March, and is not
    // repeated under later days.
    EXPECT_EQ(ids,
              (QStringList{"weekAgo", "rep", "today8,today9", "tomorrow", "in3", "someday,first"}));
    // Tasks without a date share one group, which carries a stand-alone marker date and comes
    // last.
    EXPECT_EQ(groups.last().date, kNoDateGroupDate);
    EXPECT_EQ(groups[1].date, QDate(2026, 3, 2));
}

TEST_F(TaskViewsTest, TheListKeysGroupsByTheirDayAndCardsByTaskTimeAndIndex) {
    const Task timed = tasks.timed("t", "Timed", kViewsToday, QTime(8, 0));
    const Task rep =
        tasks.repeating("r", "Walk", kViewsToday, QTime(7, 0), QStringLiteral("daily"));
    const Task someday = tasks.undated("u", "Someday");
    const auto entries =
        entriesOfGroups(groupTasksByDay({timed, rep, someday}, kViewsToday), tasks.zone());
    // A heading's key is the start of its day in the tasks' time zone, in milliseconds. Another
    // zone would give another key for the same day.
    const qint64 midnight = QDateTime(kViewsToday, QTime(0, 0), tasks.zone()).toMSecsSinceEpoch();
    const qint64 noDate =
        QDateTime(kNoDateGroupDate, QTime(0, 0), tasks.zone()).toMSecsSinceEpoch();
    QStringList keys;
    for (const TaskEntry& entry : entries) keys << entry.key;
    // The number at the end of a card's key counts within its group, so it starts again at 0 for
    // the undated task. A repeating task has its own prefix, as in the month view.
    EXPECT_EQ(keys, (QStringList{
                        QStringLiteral("group_%1").arg(midnight),
                        QStringLiteral("repeat_r_%1_0").arg(rep.dateTime().toMSecsSinceEpoch()),
                        QStringLiteral("t_%1_1").arg(timed.dateTime().toMSecsSinceEpoch()),
                        QStringLiteral("group_%1").arg(noDate),
                        QStringLiteral("u_%1_0").arg(someday.dateTime().toMSecsSinceEpoch()),
                    }));
}

TEST_F(TaskViewsTest, AnEmptyListShowsTheEmptyStateAndCardsCallTheTabsActions) {
    TaskListInputs inputs;
    inputs.actions = recordingActions();
    inputs.categoryLookup = test::twoCategories();
    // Starts with no tasks at all, so the view must show its empty state from the first time it is
    // laid out.
    auto* view = place(new AllTasksView(inputs, tasks.clock()));
    auto* empty = view->findChild<QWidget*>(QStringLiteral("all_tasks_empty"));
    EXPECT_TRUE(empty->isVisible());
    EXPECT_FALSE(view->list()->isVisible());
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("all_tasks_empty_text"))->text(),
              QStringLiteral("No tasks yet"));

    inputs.tasks = {tasks.dated("a", "Pay rent", kViewsToday)};
    view->setInputs(inputs);
    EXPECT_FALSE(empty->isVisible());
    // Key 0 belongs to the day's heading, so the only card is at 1.
    const QString card = keys(view->list())[1];
    clickRow(view->list(), card,
             [](const QRect& row) { return TaskCardGeometry::of(row).checkbox.center(); });
    clickRow(view->list(), card,
             [](const QRect& row) { return TaskCardGeometry::of(row).remove.center(); });
    EXPECT_EQ(acted, (QStringList{"toggle a", "delete a"}));
}

TEST_F(TaskViewsTest, TheGroupsAreKeptForTheSameListAndRemadeForAnother) {
    TaskListInputs inputs;
    inputs.tasks = {tasks.dated("a", "A", kViewsToday)};
    auto* view = place(new AllTasksView(inputs, tasks.clock()));
    // The clock moves on one day, so any regrouping from here on would word the heading
    // differently. The label thus tells whether the groups were remade.
    tasks.clock()->setNow(QDateTime(kViewsToday.addDays(1), QTime(10, 0), tasks.zone()));
    view->setInputs(inputs);  // the same list: the heading still says today
    EXPECT_EQ(view->groups().first().label, QStringLiteral("Today, 4 March"));
    // Copying element by element gives equal tasks in new storage. The view goes by the shared
    // storage and not by the content, so this counts as another list.
    inputs.tasks = QList<Task>(inputs.tasks.begin(), inputs.tasks.end());  // another list
    view->setInputs(inputs);
    EXPECT_EQ(view->groups().first().label, QStringLiteral("Yesterday, 4 March"));
}

// Backlog.

TEST_F(TaskViewsTest, TheBacklogHoldsTheTasksWithoutAnExplicitDate) {
    // A task with a date but no time still has an explicit date, so it stays out of the backlog.
    const QList<Task> backlog =
        backlogTasks({tasks.dated("untimed", "Rent", kViewsToday),
                      tasks.timed("timed", "Dentist", kViewsToday, QTime(9, 0)),
                      tasks.undated("u1", "One"), tasks.undated("u2", "Two")});
    QStringList ids;
    for (const Task& task : backlog) ids << task.id();
    EXPECT_EQ(ids, (QStringList{"u1", "u2"}));
}

TEST_F(TaskViewsTest, ThreeUndatedTasksGiveTheCountAndThreeRowsWhoseControlsCallTheActions) {
    TaskListInputs inputs;
    // The dated task sits between the undated ones to show that the numbers in the keys count the
    // rows shown and not the places in the list given.
    inputs.tasks = {tasks.undated("a", "One"), tasks.dated("x", "Dated", kViewsToday),
                    tasks.undated("b", "Two"), tasks.undated("c", "Three")};
    inputs.actions = recordingActions();
    auto* view = place(new BacklogView(inputs));
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("backlog_title"))->text(),
              QStringLiteral("Backlog: 3"));
    EXPECT_EQ(keys(view->list()), (QStringList{"backlog_a_0", "backlog_b_1", "backlog_c_2"}));
    // The places of a backlog row's controls depend on the font, so the test has to ask with the
    // same one the list uses.
    const QFont font = view->list()->font();
    BacklogRowDelegate* delegate = view->delegate();
    clickRow(view->list(), "backlog_a_0",
             [&](const QRect& row) { return delegate->geometry(row, font).checkbox.center(); });
    // The date button has no action of its own. It calls the edit action for that task.
    clickRow(view->list(), "backlog_b_1",
             [&](const QRect& row) { return delegate->geometry(row, font).assignDate.center(); });
    EXPECT_EQ(acted, (QStringList{"toggle a", "edit b"}));

    // The menu: dismissing it does nothing, choosing convert converts.
    clickRow(view->list(), "backlog_c_2",
             [&](const QRect& row) { return delegate->geometry(row, font).menu.center(); });
    // The menu is opened through the event loop after the click, so the test waits until it is on
    // screen before sending it a key.
    ASSERT_TRUE(
        processEventsUntil([&] { return view->openMenu() && view->openMenu()->isVisible(); }));
    QTest::keyClick(view->openMenu(), Qt::Key_Escape);
    // Waits until the view has let go of the dismissed menu, or the next wait could find the old
    // one and take it for the new.
    ASSERT_TRUE(processEventsUntil([&] { return !view->openMenu(); }));
    EXPECT_EQ(acted.size(), 2);
    clickRow(view->list(), "backlog_c_2",
             [&](const QRect& row) { return delegate->geometry(row, font).menu.center(); });
    ASSERT_TRUE(
        processEventsUntil([&] { return view->openMenu() && view->openMenu()->isVisible(); }));
    QMenu* menu = view->openMenu();
    QAction* convert = menu->actions().first();
    // Checks the wording of the first entry before the helper chooses the same action by its name.
    EXPECT_EQ(convert->text(), QStringLiteral("Convert to note"));
    ASSERT_TRUE(test::clickMenuEntry(QStringLiteral("backlog_menu"), QStringLiteral("convert")));
    // Two actions were recorded before the menu, so the third entry is the conversion. It arrives
    // after the menu has closed, hence the wait.
    ASSERT_TRUE(processEventsUntil([&] { return acted.size() == 3; }));
    EXPECT_EQ(acted.last(), QStringLiteral("convert c"));
}

TEST_F(TaskViewsTest, ABacklogWithoutUndatedTasksShowsTheEmptyState) {
    TaskListInputs inputs;
    // The list is not empty but holds no undated task, so the empty state has to depend on the
    // filtered tasks.
    inputs.tasks = {tasks.dated("x", "Dated", kViewsToday)};
    auto* view = place(new BacklogView(inputs));
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("backlog_empty"))->isVisible());
    EXPECT_FALSE(view->list()->isVisible());
}

TEST_F(TaskViewsTest, TheBacklogRowsTakeEightyPerCentOfTheWindowButAtLeast200Pixels) {
    auto* view = place(new BacklogView(TaskListInputs{{tasks.undated("a", "One")}, {}, {}}), 1000);
    // The window is 1000 pixels wide without margins, and 80 per cent of that is 800.
    EXPECT_EQ(view->list()->width(), 800);
    window_->resize(220, 600);
    QApplication::processEvents();
    // Here 80 per cent of 220 would be 176, so the lower limit of 200 takes effect.
    EXPECT_EQ(view->list()->width(), 200);
}

// Agenda.

TEST_F(TaskViewsTest, TheAgendaListsDatedTasksFromTodayTimedFirst) {
    // Plain ISO dates as headings keep the expected list free of the language and of relative
    // words.
    const auto label = [](const QDate& date, const QDate&) { return date.toString(Qt::ISODate); };
    // Left out are yesterday's task, the undated one and the weekly task that began seven days
    // ago. A repeating task is listed by its own date and is not moved on to its next turn.
    const QList<TaskEntry> entries =
        agendaEntries({tasks.dated("yesterday", "Old", kViewsToday.addDays(-1)),
                       tasks.dated("untimed", "Rent", kViewsToday),
                       tasks.timed("t18", "Late", kViewsToday.addDays(1), QTime(18, 0)),
                       tasks.timed("today8", "Early", kViewsToday, QTime(8, 0)),
                       tasks.timed("t9", "Morning", kViewsToday.addDays(1), QTime(9, 0)),
                       tasks.repeating("lastWeek", "Weekly", kViewsToday.addDays(-7), QTime(9, 0),
                                       QStringLiteral("weekly")),
                       tasks.repeating("in3", "Weekly soon", kViewsToday.addDays(3), QTime(9, 0),
                                       QStringLiteral("weekly")),
                       tasks.undated("undated", "Someday")},
                      kViewsToday, label);
    QStringList keys;
    // An entry without a task is a day's heading, so its text is taken in place of a key. The
    // result shows headings and rows in one sequence.
    for (const TaskEntry& entry : entries) keys << (entry.task ? entry.key : entry.heading);
    EXPECT_EQ(keys,
              (QStringList{"2026-03-04", "agenda_task_today8", "agenda_task_untimed", "2026-03-05",
                           "agenda_task_t9", "agenda_task_t18", "2026-03-07", "agenda_task_in3"}));
    // Marks the heading at the very top. Entry 3 is the heading of the next day, after today's
    // heading and two tasks, and must not be marked.
    EXPECT_TRUE(entries.first().isFirst);
    EXPECT_FALSE(entries[3].isFirst);
}

TEST_F(TaskViewsTest, TheMetadataLineJoinsTimeAndCategory) {
    const CategoryLookup lookup = test::twoCategories();
    // Minutes and hours keep two digits. The dot between the parts appears only when both a time
    // and a category exist, as the next two checks show.
    EXPECT_EQ(agendaMetadata(tasks.timed("a", "x", kViewsToday, QTime(9, 5), kWork), lookup),
              QStringLiteral("09:05 · Work"));
    EXPECT_EQ(agendaMetadata(tasks.dated("b", "x", kViewsToday, kWork), lookup),
              QStringLiteral("Work"));
    EXPECT_EQ(agendaMetadata(tasks.dated("c", "x", kViewsToday), lookup), QString());
}

TEST_F(TaskViewsTest, TheAgendaTogglesOnTheCircleOpensOnTheRowAndShowsTheHostsEmptyTexts) {
    TaskAgendaInputs inputs;
    inputs.emptyTitle = QStringLiteral("Nothing planned");
    inputs.emptyHint = QStringLiteral("Add a task above");
    inputs.onOpen = [this](const Task& task) { acted.append("open " + task.id()); };
    inputs.onToggle = [this](const Task& task) { acted.append("toggle " + task.id()); };
    // Without tasks the view shows the title and the hint it was given, so the same view can serve
    // hosts with different wording.
    auto* view = place(new TaskAgendaView(inputs, tasks.clock()));
    auto* empty = view->findChild<QWidget*>(QStringLiteral("task_agenda_empty"));
    EXPECT_TRUE(empty->isVisible());
    QStringList texts;
    for (QLabel* label : empty->findChildren<QLabel*>()) texts << label->text();
    EXPECT_EQ(texts, (QStringList{"Nothing planned", "Add a task above"}));

    inputs.tasks = {
        tasks.timed("a", "Dentist", kViewsToday, QTime(9, 0)),
        tasks.repeating("r", "Walk", kViewsToday, QTime(20, 0), QStringLiteral("daily"))};
    view->setInputs(inputs);
    EXPECT_FALSE(empty->isVisible());
    // The rows tell assistive technology the text and, for a one-off task, its done state.
    const QModelIndex row = view->model()->index(view->model()->rowOf("agenda_task_a"));
    EXPECT_EQ(row.data(Qt::AccessibleTextRole).toString(), QStringLiteral("Dentist"));
    EXPECT_EQ(row.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    EXPECT_TRUE(row.flags() & Qt::ItemIsUserCheckable);
    const QModelIndex repeating = view->model()->index(view->model()->rowOf("agenda_task_r"));
    // An invalid value, and not "unchecked", tells assistive technology that the row has no check
    // state. The mark of a repeating task is no checkbox.
    EXPECT_FALSE(repeating.data(Qt::CheckStateRole).isValid());
    // The circle and the text are two targets in one row: the first calls onToggle, the second
    // onOpen.
    clickRow(view->list(), "agenda_task_a",
             [](const QRect& row) { return AgendaRowGeometry::of(row).toggle.center(); });
    clickRow(view->list(), "agenda_task_a",
             [](const QRect& row) { return AgendaRowGeometry::of(row).text.center(); });
    EXPECT_EQ(acted, (QStringList{"toggle a", "open a"}));
}

// Every task list draws each row whole at a phone's, a tablet's and a desktop's width, in both
// languages and at both font sizes: a web address longer than the row, a long category name, a
// repeating task and a done one are cut with an ellipsis inside their room, never drawn over the
// row's icons or past the list's edge.
TEST_F(TaskViewsTest, EveryTaskListDrawsItsRowsWholeWithLongTextsAtEveryLook) {
    // The repeated part makes the address far longer than any row, with no blank in its long part
    // where a line could break.
    const QString address =
        QStringLiteral("Read https://example.com/") +
        QStringLiteral("reports/2026/quarterly-review-of-the-northern-region/").repeated(6);
    const QString longName = QStringLiteral(
        "Renovation of the summer house, the garden and the old barn behind the orchard");
    const CategoryLookup lookup =
        tasksTabCategoryLookup({CategoryRecord{kWork, longName, QStringLiteral("#E53935"), 0}});
    // One task for each kind of row: a long text, a long category name, a repeating task, a done
    // one and one without a date. The undated one is the only one that reaches the backlog.
    const QList<Task> list = {
        tasks.timed("url", address, kViewsToday, QTime(9, 0), kWork),
        tasks.timed("named", QStringLiteral("Paint the fence"), kViewsToday, QTime(10, 0), kWork),
        tasks.repeating("walk", address, kViewsToday, QTime(20, 0), QStringLiteral("weekly")),
        tasks.completed(tasks.dated("done", address, kViewsToday, kWork)),
        tasks.undated("later", address)};
    // Pairs a view's name with a function that builds it at a given width and returns its list, so
    // the same checks can run over four different views.
    struct Case {
        const char* name;
        std::function<TaskListView*(int width)> open;
    };
    const Case cases[] = {
        {"agenda",
         [&](int width) {
             TaskAgendaInputs inputs;
             inputs.tasks = list;
             inputs.categoryLookup = lookup;
             inputs.dateLabel = [](const QDate& date, const QDate&) {
                 return date.toString(Qt::ISODate);
             };
             return place(new TaskAgendaView(inputs, tasks.clock()), width)->list();
         }},
        {"list by day",
         [&](int width) {
             return place(new AllTasksView(TaskListInputs{list, recordingActions(), lookup},
                                           tasks.clock()),
                          width)
                 ->list();
         }},
        {"backlog",
         [&](int width) {
             return place(new BacklogView(TaskListInputs{list, recordingActions(), lookup}), width)
                 ->list();
         }},
        {"month",
         [&](int width) {
             monthInputs.tasks = list;
             monthInputs.selectedDate = kViewsToday;
             monthInputs.categoryLookup = lookup;
             monthInputs.actions = recordingActions();
             return place(new MonthView(monthInputs, tasks.clock()), width)->list();
         }},
    };
    for (const test::ScreenLook& look : test::kScreenLooks) {
        // The language and the font are set before each view is built, so the rows are measured
        // and painted under that look.
        const test::ScopedScreenLook scoped(look);
        for (const Case& each : cases) {
            SCOPED_TRACE(each.name);
            TaskListView* view = each.open(look.width);
            QWidget* viewport = view->viewport();
            // Works on the texts the list actually paints, with their places, so a text drawn
            // outside its room is found even though the row's geometry is right.
            const QList<test::PaintedText> texts = test::paintedTexts(viewport);
            // The user reads the start of every task, also beside the backlog's button.
            EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const test::PaintedText& run) {
                return run.text.startsWith(QStringLiteral("Read https"));
            }));
            // An empty result means that no text runs over another or past the viewport. A failure
            // lists the texts concerned.
            EXPECT_EQ(test::overlappingTexts(texts, QRectF(viewport->rect())), QStringList());
        }
    }
    // On a phone the backlog's button keeps its icon and gives its label as its tool tip; it
    // still opens the editor.
    translations().setLocale(QStringLiteral("ru"));
    // Empties the record, so the click on the date button below is the only entry.
    acted.clear();
    auto* backlog = place(new BacklogView(TaskListInputs{list, recordingActions(), lookup}), 390);
    const QRect row = backlog->list()->visualRect(backlog->model()->index(0));
    // Asks the delegate for the parts of the row at this width and font. The Russian label does
    // not fit at 390 pixels, so the icon stands alone.
    const BacklogRowGeometry parts = backlog->delegate()->geometry(row, backlog->list()->font());
    EXPECT_FALSE(parts.assignLabelShown);
    // Sends the tool tip request directly, with the same point in local and in screen coordinates.
    // A real pointer would have to rest there for a while first.
    QHelpEvent help(QEvent::ToolTip, parts.assignDate.center(),
                    backlog->list()->viewport()->mapToGlobal(parts.assignDate.center()));
    QApplication::sendEvent(backlog->list()->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Назначить дату"));
    QTest::mouseClick(backlog->list()->viewport(), Qt::LeftButton, {}, parts.assignDate.center());
    // The only undated task has the id "later", so row 0 belongs to it.
    EXPECT_EQ(acted, QStringList{"edit later"});
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(TaskViewsTest, AChangedTaskStateAnimatesItsToggleAndNothingElse) {
    TaskAgendaInputs inputs;
    const Task open = tasks.timed("a", "Dentist", kViewsToday, QTime(9, 0));
    const Task other = tasks.timed("b", "Gym", kViewsToday, QTime(18, 0));
    inputs.tasks = {open, other};
    auto* view = place(new TaskAgendaView(inputs, tasks.clock()));
    // The first tasks a view receives are shown as they are, without an animation.
    EXPECT_FALSE(view->isAnimating("a"));
    // The task keeps its id and changes only its done state, which is what the view has to notice
    // between two sets of inputs.
    inputs.tasks = {tasks.completed(open), other};
    view->setInputs(inputs);
    EXPECT_TRUE(view->isAnimating("a"));
    EXPECT_FALSE(view->isAnimating("b"));
    // The animation has to end by itself, or the row would count as animating for good.
    ASSERT_TRUE(processEventsUntil([&] { return !view->isAnimating("a"); }));
}

// The keyboard.

namespace {

// Whether the row of `key` in `list` is drawn with the focus ring: its left edge at mid-height
// in the accent colour.
bool ringShown(QListView* list, const QString& key) {
    // Looks at the painted pixels and not at the current index, so it fails when a row is current
    // but the ring is not drawn. The row must be inside the viewport, since its rectangle is used
    // to pick the pixel.
    auto* model = static_cast<TaskEntryModel*>(list->model());
    const QRect row = list->visualRect(model->index(model->rowOf(key)));
    const QImage image = list->viewport()->grab().toImage();
    // One pixel in from the left edge and 20 down from the top. The rectangle's coordinates are
    // used on the image as they are, which assumes a device pixel ratio of 1.
    const QColor seen = image.pixelColor(row.left() + 1, row.top() + 20);
    const QColor accent = QColor::fromRgba(theme::kPrimary);
    // Each colour channel may differ by up to 39, so that a softened or blended edge still counts
    // as the accent colour.
    return qAbs(seen.red() - accent.red()) < 40 && qAbs(seen.green() - accent.green()) < 40 &&
           qAbs(seen.blue() - accent.blue()) < 40;
}

}  // namespace

TEST_F(TaskViewsTest, EveryTaskListWorksFromTheKeyboard) {
    const QDate tomorrow = kViewsToday.addDays(1);
    // What differs between the views: how to build one, the keys of its two tasks, and what Enter
    // records. The agenda has an open action of its own, while the other three use edit.
    struct Case {
        const char* name;
        std::function<TaskListView*()> open;
        QString first;
        QString second;
        QString opened;
    };
    const Case cases[] = {
        {"agenda",
         [&] {
             TaskAgendaInputs inputs;
             // The two tasks lie on different days, here and in the list by day, so a heading
             // stands between them. The backlog and the month list have no headings.
             inputs.tasks = {tasks.dated("a", "Pay rent", kViewsToday),
                             tasks.dated("b", "Call mum", tomorrow)};
             inputs.onOpen = [this](const Task& task) { acted.append("open " + task.id()); };
             inputs.onToggle = [this](const Task& task) { acted.append("toggle " + task.id()); };
             inputs.onDelete = [this](const Task& task) { acted.append("delete " + task.id()); };
             return place(new TaskAgendaView(inputs, tasks.clock()))->list();
         },
         "agenda_task_a", "agenda_task_b", "open a"},
        {"list by day",
         [&] {
             TaskListInputs inputs{{tasks.dated("a", "Pay rent", kViewsToday),
                                    tasks.dated("b", "Call mum", tomorrow)},
                                   recordingActions(),
                                   test::twoCategories()};
             return place(new AllTasksView(inputs, tasks.clock()))->list();
         },
         "", "", "edit a"},
        {"backlog",
         [&] {
             TaskListInputs inputs{{tasks.undated("a", "Pay rent"), tasks.undated("b", "Call mum")},
                                   recordingActions(),
                                   {}};
             return place(new BacklogView(inputs))->list();
         },
         "backlog_a_0", "backlog_b_1", "edit a"},
        {"month",
         [&] {
             return showMonth({tasks.dated("a", "Pay rent", kViewsToday),
                               tasks.dated("b", "Call mum", kViewsToday)})
                 ->list();
         },
         "month_a_0", "month_b_1", "edit a"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // The record carries over from one view to the next, so it is emptied before each round.
        acted.clear();
        TaskListView* list = each.open();
        auto* model = static_cast<TaskEntryModel*>(list->model());
        // The list by day keys its cards by day and time: the first and the second task row.
        QStringList rows;
        for (const QString& key : model->keys()) {
            // Leaves out the headings, which have no task and cannot take the keyboard.
            if (!model->entry(model->rowOf(key)).task) continue;
            rows << key;
        }
        // Stops here if the view shows another number of tasks, since both rows are used by index
        // below.
        ASSERT_EQ(rows.size(), 2);
        const QString first = each.first.isEmpty() ? rows[0] : each.first;
        const QString second = each.second.isEmpty() ? rows[1] : each.second;
        ASSERT_TRUE(test::tabTo(list));
        // Tab lands on the first task, drawn with the focus ring; Down passes a day heading.
        EXPECT_TRUE(ringShown(list, first));
        test::pressKey(Qt::Key_Down);
        EXPECT_TRUE(ringShown(list, second));
        // The ring must have moved and not been drawn a second time.
        EXPECT_FALSE(ringShown(list, first));
        // The four keys run on both rows: Space toggles the second task, Up goes back to the
        // first, Enter opens it and Delete deletes it.
        test::pressKey(Qt::Key_Space);
        test::pressKey(Qt::Key_Up);
        test::pressKey(Qt::Key_Return);
        test::pressKey(Qt::Key_Delete);
        EXPECT_EQ(acted, (QStringList{"toggle b", each.opened, "delete a"}));
    }
}

// Space on a repeating task of the agenda opens it, as a click on its mark does: its mark is no
// toggle. Before, Space did nothing at all, with nothing said; a one-off task is still ticked.
TEST_F(TaskViewsTest, SpaceOnARepeatingTaskOfTheAgendaOpensItAsAClickOnItsMarkDoes) {
    TaskAgendaInputs inputs;
    // The repeating task is at eight and the other at nine, so Tab lands on the repeating one and
    // Down leads to the one-off task.
    inputs.tasks = {
        tasks.repeating("r", "Water the plants", kViewsToday, QTime(8, 0), QStringLiteral("daily")),
        tasks.timed("a", "Pay rent", kViewsToday, QTime(9, 0))};
    inputs.onOpen = [this](const Task& task) { acted.append("open " + task.id()); };
    inputs.onToggle = [this](const Task& task) { acted.append("toggle " + task.id()); };
    auto* view = place(new TaskAgendaView(inputs, tasks.clock()));
    TaskListView* list = view->list();
    auto* model = static_cast<TaskEntryModel*>(list->model());
    const QRect repeating = list->visualRect(model->index(model->rowOf("agenda_task_r")));
    // First the click on the mark, which sets the behaviour that Space has to match below.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      AgendaRowGeometry::of(repeating).toggle.center());
    EXPECT_EQ(acted, QStringList{"open r"});
    // The click has already recorded "open r", and the same entry is expected again from the
    // keyboard.
    acted.clear();
    ASSERT_TRUE(test::tabTo(list));
    // Makes sure the keyboard is on the repeating task, or the first Space would prove nothing
    // about it.
    ASSERT_TRUE(ringShown(list, "agenda_task_r"));
    test::pressKey(Qt::Key_Space);
    test::pressKey(Qt::Key_Down);
    test::pressKey(Qt::Key_Space);
    EXPECT_EQ(acted, (QStringList{"open r", "toggle a"}));
}

// From the keyboard alone every action of a card or backlog row is reached: the Menu key (or
// Shift+F10) on the row that has the keyboard opens the menu of its actions, whose convert
// entry converts that task.
TEST_F(TaskViewsTest, TheMenuKeyOpensTheActionsOfTheRowThatHasTheKeyboard) {
    // Each case names the menu to expect and the keys that open it. The month view uses Shift+F10
    // and the other two the Menu key, so both ways are covered.
    struct Case {
        const char* name;
        std::function<TaskListView*()> open;
        QString menu;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {
        {"list by day",
         [&] {
             TaskListInputs inputs{{tasks.dated("a", "Pay rent", kViewsToday)},
                                   recordingActions(),
                                   test::twoCategories()};
             return place(new AllTasksView(inputs, tasks.clock()))->list();
         },
         "task_card_menu", Qt::Key_Menu, Qt::NoModifier},
        {"month", [&] { return showMonth({tasks.dated("a", "Pay rent", kViewsToday)})->list(); },
         "task_card_menu", Qt::Key_F10, Qt::ShiftModifier},
        {"backlog",
         [&] {
             TaskListInputs inputs{{tasks.undated("a", "Pay rent")}, recordingActions(), {}};
             return place(new BacklogView(inputs))->list();
         },
         "backlog_menu", Qt::Key_Menu, Qt::NoModifier},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        acted.clear();
        TaskListView* list = each.open();
        ASSERT_TRUE(test::tabTo(list));
        test::pressKey(each.key, each.modifiers);
        // Chooses the entry in the open menu by the menu's name and the entry's name, so it works
        // in any language.
        ASSERT_TRUE(test::clickMenuEntry(each.menu, QStringLiteral("convert")));
        // The action runs after the menu has closed, so the record is not filled at once.
        ASSERT_TRUE(processEventsUntil([&] { return !acted.isEmpty(); }));
        EXPECT_EQ(acted, QStringList{"convert a"});
    }
}

// A right click on a row opens the same menu of its actions as the Menu key, for the row
// clicked, and leaves the keyboard's ring on that row.
TEST_F(TaskViewsTest, ARightClickOnARowOpensTheMenuOfItsActions) {
    // As in the test of the Menu key, without the keys: the row is now given by the place of the
    // click.
    struct Case {
        const char* name;
        std::function<TaskListView*()> open;
        QString menu;
    };
    const Case cases[] = {
        {"list by day",
         [&] {
             TaskListInputs inputs{{tasks.dated("a", "Pay rent", kViewsToday),
                                    tasks.dated("b", "Water plants", kViewsToday)},
                                   recordingActions(),
                                   test::twoCategories()};
             return place(new AllTasksView(inputs, tasks.clock()))->list();
         },
         "task_card_menu"},
        {"month",
         [&] {
             return showMonth({tasks.dated("a", "Pay rent", kViewsToday),
                               tasks.dated("b", "Water plants", kViewsToday)})
                 ->list();
         },
         "task_card_menu"},
        {"backlog",
         [&] {
             // Every case has a second task, and the click goes to that one. A menu that simply
             // took the first row would convert "a" and fail.
             TaskListInputs inputs{
                 {tasks.undated("a", "Pay rent"), tasks.undated("b", "Water plants")},
                 recordingActions(),
                 {}};
             return place(new BacklogView(inputs))->list();
         },
         "backlog_menu"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        acted.clear();
        TaskListView* list = each.open();
        // Stays at -1 when the text is not found, which the check after the loop catches before
        // the row is used.
        int row = -1;
        // Searches by the text shown, because the keys have another form in each view and the list
        // by day also has a heading row.
        for (int at = 0; at < list->model()->rowCount(); ++at)
            if (list->model()->index(at, 0).data().toString() == QStringLiteral("Water plants"))
                row = at;
        ASSERT_GE(row, 0);
        const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
        // The event goes straight to the viewport, with no mouse press before it. The view must
        // therefore take the row from the event's position and not from an earlier selection.
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &click);
        ASSERT_TRUE(test::clickMenuEntry(each.menu, QStringLiteral("convert")));
        ASSERT_TRUE(processEventsUntil([&] { return !acted.isEmpty(); }));
        EXPECT_EQ(acted, QStringList{"convert b"});
        // The clicked row is left as the current one, so the keyboard goes on from there.
        EXPECT_EQ(list->currentIndex().row(), row);
    }
}

TEST_F(TaskViewsTest, TheMonthGridMovesByDayAndWeekFromTheKeyboardAndEnterOpensTheDay) {
    // Eight days are one step to the right and one week down: 4 March, 5 March, 12 March.
    const QDate target = kViewsToday.addDays(8);
    MonthView* view = showMonth({tasks.dated("x", "Trip", target)});
    ASSERT_TRUE(test::tabTo(view->grid()));
    test::pressKey(Qt::Key_Right);
    test::pressKey(Qt::Key_Down);
    // Every move by key is a selection of its own, so the tab hears of the day in between as well.
    EXPECT_EQ(reported, (QList<QDate>{kViewsToday.addDays(1), target}));
    EXPECT_EQ(view->selectedDate(), target);
    EXPECT_EQ(keys(view->list()), QStringList{"month_x_0"});
    // Up into the previous month turns the grid to it.
    for (int week = 0; week < 2; ++week) test::pressKey(Qt::Key_Up);
    // Two weeks up from 12 March is 26 February. Unlike a click on a greyed day, the move turns
    // the grid without waiting for new inputs.
    EXPECT_EQ(view->selectedDate(), target.addDays(-14));
    EXPECT_EQ(view->title(), QStringLiteral("February 2026"));
    // Two weeks down return to 12 March, the day with the task, so that Enter has a list to go to.
    for (int week = 0; week < 2; ++week) test::pressKey(Qt::Key_Down);
    test::pressKey(Qt::Key_Return);
    // Enter on a day moves the keyboard into that day's list. A second Enter then acts on its
    // first task.
    EXPECT_EQ(QApplication::focusWidget(), view->list());
    test::pressKey(Qt::Key_Return);
    EXPECT_EQ(acted, QStringList{"edit x"});
}

TEST_F(TaskViewsTest, TheMonthGridAndTheDatePickerStartTheWeekOnTheLanguagesFirstDay) {
    struct Case {
        QString locale;
        Qt::DayOfWeek first;
        QString gridHeading;
    };
    // The two languages begin the week on different days, so a first day fixed in the code would
    // fail one of the rounds.
    for (const Case& each : {Case{QStringLiteral("en"), Qt::Sunday, QStringLiteral("Sun")},
                             Case{QStringLiteral("ru"), Qt::Monday, QStringLiteral("Пн")}}) {
        SCOPED_TRACE(each.locale.toStdString());
        // Set before the view is made, so the headings and the cells are built for this language.
        translations().setLocale(each.locale);
        MonthView* view = showMonth({});
        QList<QLabel*> headings = view->findChildren<QLabel*>(QStringLiteral("month_view_weekday"));
        // Makes sure there is one heading for each day before the first of them is used.
        ASSERT_EQ(headings.size(), 7);
        EXPECT_EQ(headings.first()->text(), each.gridHeading);
        // The headings and the cells are separate parts. Both must start on the same day, or the
        // dates would stand under the wrong names.
        EXPECT_EQ(view->cells().first().date.dayOfWeek(), int(each.first));
        // The picker's calendar: its first column is the same day.
        auto picking = pickDate(view, kViewsToday, QDate(2000, 1, 1), QDate(2100, 1, 1));
        QCalendarWidget* calendar = nullptr;
        // The picker opens through the event loop, so the calendar is looked for again on every
        // try until it is visible.
        ASSERT_TRUE(processEventsUntil([&] {
            calendar = window_->findChild<QCalendarWidget*>(QStringLiteral("date-picker-calendar"));
            return calendar && calendar->isVisible();
        }));
        auto* table = calendar->findChild<QTableView*>();
        ASSERT_TRUE(table);
        // Row 0 of the calendar's table holds the names of the weekdays, so its first cell names
        // the first day of the week.
        EXPECT_EQ(table->model()->index(0, 0).data().toString(),
                  QLocale(each.locale).dayName(each.first, QLocale::ShortFormat));
        // Closes the picker with an empty value, which means that no date was chosen. It must come
        // before the wait on the next line, which needs the picker to have ended.
        window_->findChild<Dialog*>(QStringLiteral("date-picker"))->finish(QVariant());
        EXPECT_FALSE(test::runTask(std::move(picking)).has_value());
    }
    translations().setLocale(QStringLiteral("en"));
}

// In a window 400 px wide at one and a half times the size (267 px of layout), the date
// picker's calendar shows its whole month: every day's column and the month and year above.
TEST_F(TaskViewsTest, TheDatePickerShowsItsWholeCalendarInTheNarrowestWindow) {
    for (const test::ScreenLook& look :
         {test::ScreenLook{"en", 267, 14}, test::ScreenLook{"ru", 267, 20},
          test::ScreenLook{"en", 390, 20}}) {
        const test::ScopedScreenLook scoped(look);
        // The height is the same in every round, so only the width, the language and the font put
        // pressure on the calendar.
        QWidget* window = makeWindow(look.width, 560);
        auto picking = pickDate(window, QDate(2026, 12, 17), QDate(2000, 1, 1), QDate(2100, 1, 1));
        QCalendarWidget* calendar = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            calendar = window_->findChild<QCalendarWidget*>(QStringLiteral("date-picker-calendar"));
            return calendar && calendar->isVisible();
        }));
        // Lets the layout come to rest, since the places and widths below are read only once.
        test::settle();
        auto* dialog = window_->findChild<Dialog*>(QStringLiteral("date-picker"));
        QWidget* card = dialog->card();
        // The calendar lies inside the card, inside the window; the month and year above the
        // days show whole.
        for (const char* name : {"qt_calendar_prevmonth", "qt_calendar_monthbutton",
                                 "qt_calendar_yearbutton", "qt_calendar_nextmonth"}) {
            // These are the names Qt itself gives to the parts of the calendar's top bar, so they
            // are found without any name set by the picker.
            auto* part = calendar->findChild<QWidget*>(QString::fromLatin1(name));
            ASSERT_TRUE(part) << name;
            // A part at least as wide as its size hint has room for its whole text.
            EXPECT_GE(part->width(), part->sizeHint().width()) << name;
            const QRect place(part->mapTo(calendar, QPoint()), part->size());
            EXPECT_TRUE(calendar->rect().contains(place)) << name;
        }
        // The places are checked in steps, each in the coordinates of the next widget out: the
        // calendar in the card, then the card in the window.
        const QRect inCard(calendar->mapTo(card, QPoint()), calendar->size());
        EXPECT_TRUE(card->rect().contains(inCard));
        const QRect inWindow(card->mapTo(window, QPoint()), card->size());
        EXPECT_TRUE(window->rect().contains(inWindow));
        // The last day's column ends inside the table's view.
        auto* table = calendar->findChild<QTableView*>();
        ASSERT_TRUE(table);
        // Column 6 is the last of the seven days. If it ends within the viewport, no column is cut
        // off and none has to be scrolled to.
        EXPECT_LE(table->columnViewportPosition(6) + table->columnWidth(6),
                  table->viewport()->width());
        dialog->finish(QVariant());
        // Waits for the picking task to end without a date, so nothing is still waiting on the
        // window when it is taken down.
        EXPECT_FALSE(test::runTask(std::move(picking)).has_value());
        // Removes the window while this round's look is still set, before the next round makes one
        // at another width.
        window_.reset();
    }
    translations().setLocale(QStringLiteral("en"));
}

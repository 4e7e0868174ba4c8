/*
 * Opens the task detail dialog over a test window and checks what it shows for timed, done,
 * repeating and undated tasks, how its actions run, and how it behaves under the keyboard and in
 * narrow windows. The fixture builds the tasks against a fixed clock and records the name of each
 * action that the dialog runs. An action is expected after the dialog has closed and not inside
 * the click, so the tests wait on the event loop for it. A dialog has to be finished and gone
 * before the next one is opened, because the fixture tracks one at a time.
 */
#include "widgets/tasks/task_detail_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "support/clipped_texts.h"
#include "support/keyboard.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/task_fixtures.h"
#include "support/ui_fixture.h"
#include "widgets/dialog.h"
#include "widgets/material_icon.h"

using namespace vellumby;
using vellumby::test::processEventsUntil;

namespace {

// Labels such as "Tomorrow" and "Today" are worked out against this day, so the expected texts do
// not depend on the day of the run.
const QDate kDetailToday(2026, 3, 4);

// Tracks the one open dialog and the actions it has run. The recording callbacks capture the
// fixture, so nothing that could call them may stay behind after a test.
class TaskDetailDialogTest : public test::UiTest {
protected:
    // A dialog still open is closed, and the code that awaited it ends.
    void TearDown() override {
        if (dialog) dialog->finish(QVariant());
        EXPECT_TRUE(processEventsUntil([&] { return dialog.isNull(); }));
        // Gives the code that awaited the dialog time to end while the fixture's members still
        // exist.
        test::settle();
    }

    Dialog* open(const Task& task) {
        // A window the test has made itself is kept, as is the one from an earlier open(), so
        // several dialogs can be shown in turn over the same window.
        if (!window_) makeWindow(500, 700);
        TaskDetailActions actions;
        actions.onToggle = [this] { acted << "toggle"; };
        actions.onEdit = [this] { acted << "edit"; };
        actions.onConvertToNote = [this] { acted << "convert"; };
        actions.onDelete = [this] { acted << "delete"; };
        // The dialog gets the factory's clock, so its relative dates agree with the dates the
        // tasks were made with.
        dialog = showTaskDetailDialog(window_.get(), task, test::twoCategories(), actions,
                                      tasks.clock());
        EXPECT_TRUE(processEventsUntil([&] { return dialog->isVisible(); }));
        return dialog;
    }

    QString text(const char* name) {
        auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<none>");
    }

    // Null when the dialog offers no toggle, as for a repeating task, so callers check it before
    // use.
    QToolButton* toggle() {
        return dialog->findChild<QToolButton*>(QStringLiteral("task_detail_toggle"));
    }

    QString statusIcon() {
        return dialog->findChild<MaterialIcon*>(QStringLiteral("task_detail_status"))->name();
    }

    // It is ten o'clock on the fixed day. Creation times and labels are worked out from this
    // moment.
    test::TaskFactory tasks{QDateTime(kDetailToday, QTime(10, 0))};
    QPointer<Dialog> dialog;
    QStringList acted;
};

}  // namespace

TEST_F(TaskDetailDialogTest, ATimedTaskShowsItsDayTimeCategoryAndToggle) {
    // Takes the id from the same lookup that open() passes to the dialog, where it stands for the
    // category "Work".
    const QString work = test::twoCategories().categories()[0].id();
    open(tasks.timed("a", "Dentist", kDetailToday.addDays(1), QTime(9, 30), work));
    EXPECT_EQ(text("task_detail_content"), QStringLiteral("Dentist"));
    EXPECT_EQ(text("task_detail_date"), QStringLiteral("Tomorrow, 09:30"));
    EXPECT_EQ(text("task_detail_time"), QStringLiteral("09:30"));
    EXPECT_EQ(text("task_detail_category"), QStringLiteral("Work"));
    EXPECT_EQ(text("task_detail_recurrence"), QStringLiteral("<none>"));
    EXPECT_EQ(statusIcon(), QStringLiteral("radio_button_unchecked"));
    // An ASSERT, because the next line uses the pointer.
    ASSERT_TRUE(toggle());
    EXPECT_EQ(toggle()->toolTip(), QStringLiteral("Mark as done"));
    EXPECT_FALSE(
        dialog->findChild<QLabel*>(QStringLiteral("task_detail_content"))->font().strikeOut());
    // Only asks the dialog to close. TearDown() waits until it is really gone.
    dialog->finish(QVariant());
}

TEST_F(TaskDetailDialogTest, ADoneTaskIsStruckThroughAndOffersUndone) {
    open(tasks.completed(tasks.timed("a", "Dentist", QDate(2026, 2, 20), QTime(9, 30))));
    // Twelve days back is too far for a relative word, so the day and month are shown as numbers.
    EXPECT_EQ(text("task_detail_date"), QStringLiteral("20.02, 09:30"));
    EXPECT_EQ(statusIcon(), QStringLiteral("check_circle"));
    EXPECT_EQ(toggle()->toolTip(), QStringLiteral("Mark as not done"));
    EXPECT_TRUE(
        dialog->findChild<QLabel*>(QStringLiteral("task_detail_content"))->font().strikeOut());
    dialog->finish(QVariant());
}

TEST_F(TaskDetailDialogTest, ARepeatingTaskHasNoToggleAndShowsItsRule) {
    open(tasks.repeating("r", "Stretch", kDetailToday, QTime(7, 0), QStringLiteral("weekly")));
    EXPECT_FALSE(toggle());
    EXPECT_EQ(statusIcon(), QStringLiteral("repeat"));
    EXPECT_EQ(text("task_detail_recurrence"), QStringLiteral("@weekly"));
    dialog->finish(QVariant());
    // open() overwrites the tracked pointer, so the first dialog must be gone before the second
    // appears, or nothing would wait for the first.
    ASSERT_TRUE(processEventsUntil([&] { return dialog.isNull(); }));
    // Done, it keeps the check icon.
    open(
        tasks.repeating("r", "Stretch", kDetailToday, QTime(7, 0), QStringLiteral("weekly"), true));
    // For a finished repeating task the done state decides the icon, ahead of the repeat mark
    // checked above.
    EXPECT_EQ(statusIcon(), QStringLiteral("check_circle"));
    EXPECT_FALSE(toggle());
    dialog->finish(QVariant());
}

TEST_F(TaskDetailDialogTest, AnUndatedTaskShowsItsCreationAndNoTimeOrUnknownCategory) {
    Task task = tasks.undated("u", "Someday");
    // The category is set through the task's record, with an id that the two test categories do
    // not contain. The dialog is then expected to leave the row out and not show a blank one.
    auto record = tasks.recordOf(task);
    record.categoryId = QStringLiteral("deleted-category");
    task = Task::fromRecord(record, tasks.zone(), tasks.clock()->now());
    open(task);
    EXPECT_EQ(text("task_detail_date"), QStringLiteral("Today, 09:00"));  // created an hour ago
    EXPECT_EQ(text("task_detail_time"), QStringLiteral("<none>"));
    EXPECT_EQ(text("task_detail_category"), QStringLiteral("<none>"));
    dialog->finish(QVariant());
}

TEST_F(TaskDetailDialogTest, EachActionClosesTheDialogThenRuns) {
    // The name serves twice, as the end of the button's object name and as the recorded entry.
    // "edit" clicks task_detail_edit and expects "edit".
    for (const char* action : {"toggle", "delete", "edit", "convert"}) {
        SCOPED_TRACE(action);
        acted.clear();
        open(tasks.timed("a", "Dentist", kDetailToday, QTime(9, 30)));
        QTest::mouseClick(dialog->findChild<QToolButton*>(QStringLiteral("task_detail_") + action),
                          Qt::LeftButton);
        // Nothing runs inside the click: the dialog closes first.
        EXPECT_TRUE(acted.isEmpty());
        EXPECT_FALSE(dialog->isVisible());
        ASSERT_TRUE(processEventsUntil([&] { return !acted.isEmpty(); }));
        EXPECT_EQ(acted, QStringList{QString::fromLatin1(action)});
        // The next round opens another dialog under the same pointer, so this one must have been
        // deleted.
        EXPECT_TRUE(processEventsUntil([&] { return dialog.isNull(); }));
    }
}

// The keyboard starts on the task's text, not on an action that a stray Enter or Space would
// run, and Tab goes through the actions in the order shown, back round to the text.
TEST_F(TaskDetailDialogTest, TheKeyboardStartsOnTheTextAndTabsThroughTheActionsInOrder) {
    // Each order ends with the text, which makes the last Tab prove that the focus goes round. The
    // repeating task has no toggle, so its round is five stops and not six.
    const struct {
        const char* name;
        Task task;
        QStringList order;
    } cases[] = {
        {"one-off",
         tasks.timed("a", "Dentist", kDetailToday, QTime(9, 30)),
         {"task_detail_toggle", "task_detail_delete", "task_detail_edit", "task_detail_convert",
          "task_detail_close", "task_detail_content"}},
        {"repeating",
         tasks.repeating("r", "Stretch", kDetailToday, QTime(7, 0), QStringLiteral("weekly")),
         {"task_detail_delete", "task_detail_edit", "task_detail_convert", "task_detail_close",
          "task_detail_content"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.task);
        const auto focused = [] {
            QWidget* widget = QApplication::focusWidget();
            return widget ? widget->objectName() : QStringLiteral("<none>");
        };
        // The result is not checked here, because the next line compares the name and so reports
        // which widget had the focus instead.
        processEventsUntil([&] { return focused() == QStringLiteral("task_detail_content"); });
        EXPECT_EQ(focused(), QStringLiteral("task_detail_content"));
        QStringList reached;
        for (int press = 0; press < c.order.size(); ++press) {
            ASSERT_TRUE(test::pressKey(Qt::Key_Tab));
            reached << focused();
        }
        EXPECT_EQ(reached, c.order);
        // Enter and Space on the text run nothing.
        ASSERT_EQ(focused(), QStringLiteral("task_detail_content"));
        test::pressKey(Qt::Key_Return);
        test::pressKey(Qt::Key_Space);
        // Actions run some time after their key or click, so an empty record means something only
        // once the event loop has had time to run them.
        test::settle();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(acted.isEmpty());
        dialog->finish(QVariant());
        ASSERT_TRUE(processEventsUntil([&] { return dialog.isNull(); }));
    }
}

TEST_F(TaskDetailDialogTest, ClosingRunsNoAction) {
    open(tasks.timed("a", "Dentist", kDetailToday, QTime(9, 30)));
    auto* close = dialog->findChild<QPushButton*>(QStringLiteral("task_detail_close"));
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return dialog.isNull(); }));
    open(tasks.timed("a", "Dentist", kDetailToday, QTime(9, 30)));
    // The dialog reaches beyond its card, so a point near its own corner is a click on the
    // backdrop.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));  // beside the card
    ASSERT_TRUE(processEventsUntil([&] { return dialog.isNull(); }));
    // Waits for a late action before checking that none came, since an action would run only after
    // the dialog had closed.
    test::settle();
    EXPECT_TRUE(acted.isEmpty());
}

TEST_F(TaskDetailDialogTest, TheActionsFitTheCardInBothLanguagesAndAtALargerFont) {
    struct Case {
        test::ScreenLook look;
        // Expected layout: true when "Close" shares a row with the icons, false when it moves to a
        // row of its own.
        bool oneRow;  // "Close" beside the icons
    };
    // Language, window width and font size. Of these, only Russian at 390 pixels with the larger
    // font is expected to need a second row. The same text fits in one row at 1280 pixels, and
    // English fits at 390.
    const Case cases[] = {{{"en", 390, 14}, true},  {{"ru", 390, 14}, true},
                          {{"ru", 390, 20}, false}, {{"en", 390, 20}, true},
                          {{"ru", 1280, 20}, true}, {{"ru", 760, 14}, true}};
    const QString work = test::twoCategories().categories()[0].id();
    for (const Case& c : cases) {
        // Set before the window and the dialog are made, so both are laid out with this language
        // and font.
        const test::ScopedScreenLook look(c.look);
        makeWindow(c.look.width, 800);
        open(tasks.timed("a", "Stand-up with the team", kDetailToday, QTime(9, 30), work));
        test::settle(100);
        QWidget* card = dialog->card();
        EXPECT_EQ(test::settledClippedTexts(card), QStringList());
        auto* close = dialog->findChild<QPushButton*>(QStringLiteral("task_detail_close"));
        auto* edit = dialog->findChild<QToolButton*>(QStringLiteral("task_detail_edit"));
        for (QToolButton* action : card->findChildren<QToolButton*>()) {
            // The button's place is mapped into the card's coordinates, because the button may sit
            // in a widget nested inside the card.
            const QRect placed(action->mapTo(card, QPoint(0, 0)), action->size());
            EXPECT_TRUE(card->rect().contains(placed)) << action->objectName().toStdString();
        }
        // The row ends at the card's right edge, "Close" last.
        const QRect closePlaced(close->mapTo(card, QPoint(0, 0)), close->size());
        const QRect editPlaced(edit->mapTo(card, QPoint(0, 0)), edit->size());
        // Both sides use QRect::right(), which is the last pixel inside a rectangle, so they can
        // be compared without correcting by one.
        EXPECT_EQ(closePlaced.right(),
                  card->contentsRect().right() - card->layout()->contentsMargins().right());
        // Equal top edges mean that both buttons stand in the same row.
        EXPECT_EQ(closePlaced.top() == editPlaced.top(), c.oneRow);
        dialog->finish(QVariant());
        EXPECT_TRUE(processEventsUntil([&] { return dialog.isNull(); }));
        // The window goes while this round's look is still set, and after its dialog has gone. The
        // next round starts with a window of its own width.
        window_.reset();
    }
    translations().setLocale(QStringLiteral("en"));
}

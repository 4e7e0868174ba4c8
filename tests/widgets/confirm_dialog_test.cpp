/*
 * Drives a yes/no question dialog the way a user would and checks both its answer and its layout.
 * A call to confirm hands back a pending task while the dialog is on screen, so a test finds the
 * dialog under the window by object name, acts on it with mouse or keys, and then runs the task to
 * read the bool. The first test walks a table of ways to close the dialog; the second measures the
 * message against the scroll area in a short and a tall window. A dialog has to be closed before
 * its task is run, since the answer comes from that closing.
 */
#include "widgets/confirm_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "widgets/dialog.h"

using namespace vellumby;
using vellumby::test::processEventsUntil;
using vellumby::test::runTask;

namespace {

class ConfirmDialogTest : public test::UiTest {
protected:
    // Repeats the lookup while events run, because the dialog may appear or become visible later.
    // The wait's result is dropped, so after a timeout this returns null or a dialog that is still
    // hidden; callers check for null.
    Dialog* openDialog(QWidget* window, const QString& name) {
        Dialog* dialog = nullptr;
        processEventsUntil([&] {
            dialog = window->findChild<Dialog*>(name);
            return dialog && dialog->isVisible();
        });
        return dialog;
    }
};

// The search is recursive and takes hidden labels too, so a match proves that the text exists in
// the dialog, not that it can be seen.
QStringList labelTexts(const QWidget* widget) {
    QStringList texts;
    for (const QLabel* label : widget->findChildren<QLabel*>()) texts.append(label->text());
    return texts;
}

}  // namespace

TEST_F(ConfirmDialogTest, AnswersYesOnlyForTheActionButtonAndEnter) {
    QWidget* window = makeWindow(800, 600);
    // enterOnCancel: Tab, as the user presses it, until Cancel has the keyboard, then Enter.
    enum class Close { actionButton, enter, enterOnCancel, cancelButton, clickBeside, escape };
    // An empty actionLabel or name stands for the default: the button then reads "Delete" and the
    // dialog is called "confirm-dialog".
    struct Case {
        Close close;
        QString actionLabel;
        QString name;
        bool expected;
    };
    for (const Case& each : {
             Case{Close::actionButton, QString(), QString(), true},
             Case{Close::enter, QString(), QString(), true},
             Case{Close::enter, QStringLiteral("Clear"), QStringLiteral("clear-dialog"), true},
             Case{Close::enterOnCancel, QString(), QString(), false},
             Case{Close::cancelButton, QString(), QString(), false},
             Case{Close::clickBeside, QString(), QString(), false},
             Case{Close::escape, QString(), QString(), false},
         }) {
        auto answer = confirm(window, QStringLiteral("The page goes for good."),
                              QStringLiteral("Delete page?"), each.actionLabel, each.name);
        Dialog* dialog =
            openDialog(window, each.name.isEmpty() ? QStringLiteral("confirm-dialog") : each.name);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(labelTexts(dialog).contains(QStringLiteral("Delete page?")));
        EXPECT_TRUE(labelTexts(dialog).contains(QStringLiteral("The page goes for good.")));
        // The button keeps this object name whatever its label, so the "Clear" case finds it here
        // as well.
        auto* action = dialog->findChild<QPushButton*>(QStringLiteral("confirm-delete"));
        auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("confirm-cancel"));
        EXPECT_EQ(action->text(),
                  each.actionLabel.isEmpty() ? QStringLiteral("Delete") : each.actionLabel);
        EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
        switch (each.close) {
            case Close::actionButton:
                QTest::mouseClick(action, Qt::LeftButton);
                break;
            case Close::enter: {
                // Where the keyboard is, as the user presses it.
                QWidget* focused = QApplication::focusWidget();
                // Keyboard focus outside the dialog would send Return to the wrong widget, so the
                // dialog itself gets the key in that case.
                QTest::keyClick(focused && dialog->isAncestorOf(focused) ? focused : dialog,
                                Qt::Key_Return);
                break;
            } break;
            case Close::enterOnCancel:
                // The limit of four presses keeps a broken Tab order from looping forever; the
                // assertion below then reports it.
                for (int press = 0; press < 4 && QApplication::focusWidget() != cancel; ++press)
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                ASSERT_EQ(QApplication::focusWidget(), cancel);
                QTest::keyClick(cancel, Qt::Key_Return);
                break;
            case Close::cancelButton:
                QTest::mouseClick(cancel, Qt::LeftButton);
                break;
            case Close::clickBeside:
                // The point is in the dialog's own coordinates, two pixels in from its top left
                // corner, so the click lands beside the card.
                QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));
                break;
            case Close::escape:
                QTest::keyClick(dialog, Qt::Key_Escape);
                break;
        }
        EXPECT_EQ(runTask(std::move(answer)), each.expected) << int(each.close);
        // Six of the seven cases share the default name, so a dialog left over from one case could
        // be found by the next one's lookup.
        processEventsUntil([&] { return !window->findChild<Dialog*>(); });
    }
}

// A title that just fits on its line at the card's width: the question shows whole, with room
// to spare in the window, and no scroll bar narrows it.
TEST_F(ConfirmDialogTest, AQuestionWithRoomForItShowsWholeWithoutAScrollBar) {
    for (const int height : {500, 800}) {
        SCOPED_TRACE(height);
        QWidget* window = makeWindow(390, height);
        auto asked = confirm(window,
                             QStringLiteral("The page will go back to version 3. The current "
                                            "text stays in the history."),
                             QStringLiteral("Restore this version?"), QStringLiteral("Restore"));
        // No events are processed before this lookup, so it relies on confirm creating the dialog
        // before it returns.
        auto* dialog = window->findChild<Dialog*>(QStringLiteral("confirm-dialog"));
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(processEventsUntil([&] { return dialog->isVisible(); }));
        auto* message = dialog->findChild<QLabel*>(QStringLiteral("confirm-message"));
        auto* area = dialog->card()->findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        // Compares both rectangles in viewport coordinates: a message 60 px high at y 0 fails in a
        // 50 px viewport, and so does one starting at y -5.
        const auto shownWhole = [&] {
            const QRect shown(message->mapTo(area->viewport(), QPoint(0, 0)), message->size());
            return area->viewport()->rect().contains(shown) &&
                   !area->verticalScrollBar()->isVisible();
        };
        EXPECT_TRUE(processEventsUntil(shownWhole, 2000))
            << "the card is " << dialog->card()->height() << " px high, the view "
            << area->viewport()->height() << " px, the message's top at "
            << message->mapTo(area->viewport(), QPoint(0, 0)).y();
        // Closes the question so that its task can finish, with false, before the window that
        // holds the dialog is destroyed.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_FALSE(runTask(std::move(asked)));
        window_.reset();
    }
}

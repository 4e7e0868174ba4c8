/*
 * Drives a NoteWidget in a real window by mouse, keyboard and menu, then checks its editing state,
 * focus, link colours and the callbacks it makes. A test builds its parameters, passes them to
 * open(), and acts on the view that open() stores in the fixture. Saved texts collect in
 * handedOut, while page lookups are held back by an AsyncEvent so that the state before the answer
 * can be checked too. Results that may arrive through the event loop are awaited with
 * processEventsUntil rather than read at once.
 */
#include "widgets/journal/note_widget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "support/attachment_ui_fixture.h"
#include "support/keyboard.h"
#include "support/menu_clicks.h"
#include "support/ui_fixture.h"
#include "utils/async_event.h"
#include "utils/errors.h"
#include "widgets/attachments/attachment_inline_list.h"
#include "widgets/attachments/attachment_manager_widget.h"
#include "widgets/wrapped_text_view.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// Fixed, because the category stripe's object name ends with the note's id and is looked up by it.
const QString kNoteId = QStringLiteral("e1000000-0000-4000-8000-0000000000cc");

Note note(const QString& content, bool isTask = false) {
    return Note(content, QDateTime(QDate(2026, 3, 5), QTime(9, 0), Qt::UTC), kNoteId, isTask);
}

// The pointers are null until open() runs and refer to the latest window after that, so press()
// needs an earlier open(). The widgets belong to their window, not to the fixture.
class NoteWidgetTest : public UiTest {
protected:
    // Takes the parameters by value because it replaces onChanged, so a handler set by the caller
    // is lost. The stretch at the end takes the spare height, and the event pass lets the layout
    // settle before a test clicks at a position.
    NoteWidget* open(NoteWidgetParams params) {
        QWidget* window = makeWindow(500, 600);
        auto* layout = new QVBoxLayout(window);
        params.onChanged = [this](Note, Note changed) { handedOut << changed.content(); };
        view = new NoteWidget(params, window);
        // A second place for the focus to go, which lets tests leave the note.
        other = new QLineEdit(window);
        layout->addWidget(view);
        layout->addWidget(other);
        layout->addStretch(1);
        QApplication::processEvents();
        return view;
    }
    NoteWidgetParams plain(const QString& content) {
        NoteWidgetParams params;
        params.note = note(content);
        params.attachmentUi = ui.adapter;
        return params;
    }
    // A press and release on the field's text: `move` pixels apart, `delay` ms later.
    void press(Qt::MouseButton button, int move, int delay) {
        // A scrolling text field receives its mouse events on the viewport, so they are sent
        // there. A read-only view has no field, and this helper can't be used on one.
        QWidget* viewport = view->field()->viewport();
        const QPoint start(20, 10);
        QTest::mousePress(viewport, button, Qt::NoModifier, start);
        if (move > 0) QTest::mouseMove(viewport, start + QPoint(move, 0), 0);
        // QTest waits the delay before releasing, which makes it the time the button is held.
        QTest::mouseRelease(viewport, button, Qt::NoModifier, start + QPoint(move, 0), delay);
        QApplication::processEvents();
    }

    AttachmentUiScope ui{false};
    NoteWidget* view = nullptr;
    QLineEdit* other = nullptr;
    QStringList handedOut;
};

}  // namespace

// Both limits are inclusive: 220 ms and 6 pixels still edit, while 221 ms or 7 pixels do not. The
// right button doesn't edit even when the press is short and still.
TEST_F(NoteWidgetTest, AShortStillPrimaryPressEditsAndOthersSelect) {
    const struct {
        Qt::MouseButton button;
        int move;
        int delay;
        bool edits;
    } cases[] = {{Qt::LeftButton, 0, 220, true},
                 {Qt::LeftButton, 0, 221, false},
                 {Qt::LeftButton, 6, 100, true},
                 {Qt::LeftButton, 7, 100, false},
                 {Qt::RightButton, 0, 50, false}};
    for (const auto& each : cases) {
        // A new view for each case, since an earlier case may have left the old one editing.
        open(plain(QStringLiteral("Buy milk and bread")));
        press(each.button, each.move, each.delay);
        EXPECT_EQ(view->isEditing(), each.edits)
            << "move " << each.move << " delay " << each.delay << " button " << each.button;
    }
}

TEST_F(NoteWidgetTest, LeavingHandsOutOnlyAChangedTrimmedText) {
    open(plain(QStringLiteral("Buy milk")));
    view->enterEditing();
    // When the window isn't active, the application reports no focus widget at all, and that is
    // accepted too.
    EXPECT_TRUE(view->field()->hasFocus() || QApplication::focusWidget() == nullptr);
    view->field()->setPlainText(QStringLiteral("  Buy milk  "));
    view->leaveEditing(view->field()->toPlainText());
    // The spaces are trimmed before comparing, so "  Buy milk  " equals the stored text and
    // nothing is handed out.
    EXPECT_TRUE(handedOut.isEmpty());
    EXPECT_FALSE(view->isEditing());

    view->enterEditing();
    view->field()->setPlainText(QStringLiteral("Buy oat milk  "));
    other->setFocus();  // clicking elsewhere saves
    // Takes the focus from the field directly if it still has it, so that the save doesn't depend
    // on the line above alone.
    view->field()->clearFocus();
    QApplication::processEvents();
    // Exactly one entry: losing the focus saves once, and the unchanged first round added nothing.
    EXPECT_EQ(handedOut, QStringList{QStringLiteral("Buy oat milk")});
    EXPECT_FALSE(view->isEditing());
    // The field itself also shows the trimmed text after saving.
    EXPECT_EQ(view->field()->toPlainText(), QStringLiteral("Buy oat milk"));
}

TEST_F(NoteWidgetTest, ABlankNoteStartsInEditingWithTheFocus) {
    open(plain(QString()));
    EXPECT_TRUE(view->isEditing());
    // Awaited, because the focus may arrive only after further events.
    EXPECT_TRUE(processEventsUntil([&] { return view->field()->hasFocus(); }));
    EXPECT_TRUE(view->findChild<QToolButton*>(QStringLiteral("note_save"))->isVisible());

    NoteWidgetParams readOnly = plain(QString());
    readOnly.readOnly = true;
    open(readOnly);
    EXPECT_FALSE(view->isEditing());
    // A read-only view has no editing field, so callers must expect null here. The text view
    // exists instead, but stays hidden while the note is blank.
    EXPECT_EQ(view->field(), nullptr);
    EXPECT_FALSE(view->findChild<WrappedTextView*>(QStringLiteral("note_text"))->isVisible());
}

TEST_F(NoteWidgetTest, PageLinksAreColouredByTheirPagesAndOpenOnATap) {
    QStringList opened;
    QStringList asked;
    NoteWidgetParams params = plain(QStringLiteral("See [[ Ideas ]] and [[Plan]] and [[Gone]]"));
    params.onOpenWikiLink = [&](QString title) { opened << title; };
    AsyncEvent answer;
    // The lookup waits on a copy of the event, and setting the outer one releases it, so copies
    // share their state. The title comes by value because a reference could dangle while the
    // coroutine is suspended.
    params.pageExists = [&asked, answer](QString title) -> QCoro::Task<bool> {
        asked << title;
        co_await answer;
        if (title == QLatin1String("Gone")) throw StateError(QStringLiteral("offline"));
        co_return title == QLatin1String("Ideas");
    };
    open(params);
    EXPECT_EQ(view->field()->toPlainText(),
              QStringLiteral("See [[Ideas]] and [[Plan]] and [[Gone]]"));
    // Grey stands for a page whose answer is still pending.
    EXPECT_EQ(view->linkColour(QStringLiteral("Ideas")), QColor(0x9E9E9E));
    answer.set();
    // Gone comes last in the text, so its change of colour is the sign to check all three.
    ASSERT_TRUE(processEventsUntil(
        [&] { return view->linkColour(QStringLiteral("Gone")) != QColor(0x9E9E9E); }));
    // Blue marks a page that exists, red one that doesn't.
    EXPECT_EQ(view->linkColour(QStringLiteral("Ideas")), QColor(0x2196F3));
    EXPECT_EQ(view->linkColour(QStringLiteral("Plan")), QColor(0xD32F2F));
    EXPECT_EQ(view->linkColour(QStringLiteral("Gone")),
              QColor(0xD32F2F));  // a failure counts as missing
    EXPECT_EQ(asked, (QStringList{"Ideas", "Plan", "Gone"}));

    // A tap on the first link opens its page instead of editing.
    const QRect link = view->field()->cursorRect([&] {
        QTextCursor cursor(view->field()->document());
        cursor.setPosition(7);
        return cursor;
    }());
    QTest::mouseClick(view->field()->viewport(), Qt::LeftButton, Qt::NoModifier, link.center());
    EXPECT_EQ(opened, QStringList{QStringLiteral("Ideas")});
    EXPECT_FALSE(view->isEditing());

    // Asked once per title and view.
    params.note = note(QStringLiteral("[[Ideas]] again"));
    // The new text repeats a title already answered, so the same view should use what it knows.
    view->setParams(params);
    // Leaves time for an unwanted fourth lookup to show up in the count.
    test::settle(30);
    EXPECT_EQ(asked.size(), 3);
}

// The keyboard's way to a page link: Tab from the note goes through its links, the one it is on
// shown selected, and Return or Enter follows that one as a tap does; Shift+Tab comes back the
// same way to the note itself, where Return edits.
TEST_F(NoteWidgetTest, TabReachesEachPageLinkAndReturnFollowsIt) {
    QStringList opened;
    NoteWidgetParams params = plain(QStringLiteral("See [[Ideas]] and [[Plan]] today"));
    params.onOpenWikiLink = [&](QString title) { opened << title; };
    AsyncEvent answer;
    params.pageExists = [answer](QString title) -> QCoro::Task<bool> {
        co_await answer;
        co_return title == QLatin1String("Ideas");
    };
    open(params);
    NoteField* field = view->field();
    auto* menu = view->findChild<QToolButton*>(QStringLiteral("note_menu"));
    // Reads the cursor afresh on each call, since the selection is what tells which link the
    // keyboard is on.
    const auto selected = [&] { return field->textCursor().selectedText(); };
    ASSERT_TRUE(test::tabTo(field));
    // The first stop is the note itself, with no link selected.
    EXPECT_EQ(selected(), QString());
    test::pressKey(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(selected(), QStringLiteral("[[Ideas]]"));
    // The links take their colours while the keyboard is on one: it stays there.
    answer.set();
    // Plan losing its grey proves the recolouring has run, so the next check really tests that the
    // selection survives it.
    ASSERT_TRUE(processEventsUntil(
        [&] { return view->linkColour(QStringLiteral("Plan")) != QColor(0x9E9E9E); }));
    EXPECT_EQ(selected(), QStringLiteral("[[Ideas]]"));
    test::pressKey(Qt::Key_Return);
    EXPECT_EQ(opened, QStringList{QStringLiteral("Ideas")});
    EXPECT_FALSE(view->isEditing());
    // Following a link keeps the keyboard's place, so Tab goes on to the next link instead of
    // starting over.
    test::pressKey(Qt::Key_Tab);
    EXPECT_EQ(selected(), QStringLiteral("[[Plan]]"));
    // The keypad's Enter is a different key code from Return and has to work as well.
    test::pressKey(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(opened, (QStringList{QStringLiteral("Ideas"), QStringLiteral("Plan")}));

    // Past the last link Tab leaves the note, which shows no selection then.
    test::pressKey(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), menu);
    EXPECT_EQ(selected(), QString());
    for (const QString& link :
         {QStringLiteral("[[Plan]]"), QStringLiteral("[[Ideas]]"), QString()}) {
        // Qt reports Shift+Tab as Backtab. Coming back enters at the last link, and the empty
        // string ends the round on the note itself.
        test::pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_EQ(QApplication::focusWidget(), field);
        EXPECT_EQ(selected(), link);
    }
    test::pressKey(Qt::Key_Return);
    EXPECT_TRUE(view->isEditing());
    // Still two: with no link selected, Return edits and opens nothing.
    EXPECT_EQ(opened.size(), 2);
}

// Covers a task's extra rows twice on one view: first with everything set, then after setParams
// takes the date and the toggle handler away.
TEST_F(NoteWidgetTest, ATaskShowsItsStripeDateTimeOffsetAndRule) {
    CategoryRecord category{QStringLiteral("c1"), QStringLiteral("Home"), QStringLiteral("#FF9800"),
                            0};
    NoteWidgetParams params;
    params.note = note(QStringLiteral("Call the plumber"), true);
    params.taskStatus = RepositoryTaskStatus::active;
    params.category = category;
    params.scheduledDate = QDate(2026, 3, 6);
    params.scheduledLocalTime = QStringLiteral("09:30");
    params.utcOffset = QStringLiteral("+03:00");
    params.recurrenceRule = QStringLiteral("weekly");
    // Empty until the handler runs, which tells "not called" apart from "called with false".
    std::optional<bool> toggled;
    params.onToggle = [&](bool value) { toggled = value; };
    open(params);
    // Day and month carry no leading zero, and the offset is shown with UTC in front.
    EXPECT_EQ(view->taskDateText(), QStringLiteral("3/6/2026, 09:30, UTC+03:00"));
    // A known rule is shown through its translation; an unknown one, such as hourly below, appears
    // as typed with an @ in front.
    EXPECT_EQ(view->taskRuleText(), translations().translate(QStringLiteral(
                                        "home.tasks_board_page.quick_add.recurrence.weekly")));
    auto* stripe = view->findChild<QFrame*>(QStringLiteral("journal-task-category-") + kNoteId);
    ASSERT_NE(stripe, nullptr);
    EXPECT_EQ(stripe->toolTip(), QStringLiteral("Home"));
    EXPECT_EQ(stripe->size(), QSize(5, 44));
    EXPECT_EQ(view->findChild<AttachmentInlineList*>(), nullptr);  // no attachments in the feed
    view->findChild<QAbstractButton*>(QStringLiteral("journal-task-check"))->click();
    // The task was active, so a click asks for the value true.
    EXPECT_EQ(toggled, true);

    // The time and offset stay set, yet without a date the whole date text must go.
    params.scheduledDate.reset();
    params.recurrenceRule = QStringLiteral("hourly");
    params.onToggle = {};
    view->setParams(params);
    EXPECT_TRUE(view->taskDateText().isEmpty());
    // isVisibleTo asks about the label's own state relative to the view, so the result doesn't
    // depend on the window being shown. The label must still exist, only hidden.
    EXPECT_FALSE(view->findChild<QLabel*>(QStringLiteral("journal-task-date"))->isVisibleTo(view));
    EXPECT_EQ(view->taskRuleText(), QStringLiteral("@hourly"));
    // Without a handler there is nothing to toggle, so the checkbox is disabled.
    EXPECT_FALSE(
        view->findChild<QAbstractButton*>(QStringLiteral("journal-task-check"))->isEnabled());
}

TEST_F(NoteWidgetTest, ATasksCheckboxShowsWhenItHasTheKeyboardAndSpaceTogglesIt) {
    NoteWidgetParams params;
    params.note = note(QStringLiteral("Call the plumber"), true);
    params.taskStatus = RepositoryTaskStatus::active;
    std::optional<bool> toggled;
    params.onToggle = [&](bool value) { toggled = value; };
    open(params);
    auto* check = view->findChild<QAbstractButton*>(QStringLiteral("journal-task-check"));
    ASSERT_NE(check, nullptr);
    // The focus must be elsewhere before the first picture is taken, or both pictures would show
    // the focused look.
    other->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return other->hasFocus(); }));
    const QImage unfocused = check->grab().toImage();
    // Shift+Tab from the field below goes back to the checkbox.
    for (int step = 0; step < 6 && !check->hasFocus(); ++step)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    // The loop gives up after six steps, so a broken tab order fails here instead of running
    // forever.
    ASSERT_TRUE(check->hasFocus());
    // Any difference in pixels will do: the test asks that the focus is visible, not how it is
    // drawn.
    EXPECT_NE(check->grab().toImage(), unfocused);
    QTest::keyClick(check, Qt::Key_Space);
    EXPECT_EQ(toggled, true);
}

// The attachment panel worked from the keyboard: when Cancel or Apply closes it, the keyboard
// is back on the note's menu, not on a control elsewhere in the window.
TEST_F(NoteWidgetTest, ThePanelsButtonsGiveTheKeyboardBackToTheNotesMenu) {
    for (const char* button : {"attachment_manager_cancel", "attachment_manager_apply"}) {
        // Names the button in every failure of this round, as both rounds share the same checks.
        SCOPED_TRACE(button);
        open(plain(QStringLiteral("Receipts")));
        auto* menu = view->findChild<QToolButton*>(QStringLiteral("note_menu"));
        ASSERT_TRUE(clickShown(menu));
        ASSERT_TRUE(
            clickMenuEntry(QStringLiteral("note_menu_popup"), QStringLiteral("attachments")));
        ASSERT_TRUE(processEventsUntil([&] { return view->showsAttachments(); }));
        auto* panel =
            view->findChild<AttachmentManagerWidget*>(QStringLiteral("attachment_manager"));
        auto* close = panel->findChild<QPushButton*>(QString::fromLatin1(button));
        // The button has to be usable before it gets the focus, because a disabled one would
        // ignore the key.
        ASSERT_TRUE(processEventsUntil([&] { return close->isVisible() && close->isEnabled(); }));
        close->setFocus(Qt::TabFocusReason);
        QTest::keyClick(close, Qt::Key_Space);
        ASSERT_TRUE(processEventsUntil([&] { return !view->showsAttachments(); }));
        // Looked up again rather than reusing the earlier pointer, which would dangle if the view
        // had rebuilt its button.
        menu = view->findChild<QToolButton*>(QStringLiteral("note_menu"));
        // On failure the message names the widget that holds the focus instead.
        EXPECT_TRUE(processEventsUntil([&] { return menu->hasFocus(); }))
            << (QApplication::focusWidget()
                    ? QApplication::focusWidget()->objectName().toStdString()
                    : std::string("nothing"));
    }
}

TEST_F(NoteWidgetTest, TheMenuOpensTheAttachmentPanelAndTurnsTheNoteIntoATask) {
    int converted = 0;
    NoteWidgetParams params = plain(QStringLiteral("Receipts"));
    params.onConvertToTask = [&] { ++converted; };
    open(params);
    // An ASSERT inside the lambda returns only from the lambda, so after a failure the test itself
    // runs on to its next line.
    auto chooseEntry = [&](const char* entry) {
        auto* button = view->findChild<QToolButton*>(QStringLiteral("note_menu"));
        ASSERT_TRUE(clickShown(button));
        ASSERT_TRUE(clickMenuEntry(QStringLiteral("note_menu_popup"), QString::fromLatin1(entry)));
    };
    chooseEntry("attachments");
    ASSERT_TRUE(processEventsUntil([&] { return view->showsAttachments(); }));
    auto* panel = view->findChild<AttachmentManagerWidget*>(QStringLiteral("attachment_manager"));
    // Stops before the pointer is used to find the Cancel button.
    ASSERT_NE(panel, nullptr);
    panel->findChild<QPushButton*>(QStringLiteral("attachment_manager_cancel"))->click();
    EXPECT_TRUE(processEventsUntil([&] { return !view->showsAttachments(); }));

    // Uses the menu a second time, which also shows that it works again once the panel is closed.
    chooseEntry("task");
    // Waits for the handler, which may run only after the menu click has been processed.
    EXPECT_TRUE(processEventsUntil([&] { return converted == 1; }));
}

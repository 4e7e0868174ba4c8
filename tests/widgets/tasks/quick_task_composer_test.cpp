/*
 * Drives the composer panel through real key presses and clicks, then checks the panel's state and
 * what reached the callbacks it was given. The fixture owns the text document and hands it to the
 * composer by pointer, while a shared FakeTab records each submit and each request for the
 * parameters. A test opens the composer, types by replacing the document's text, and sends it by
 * key or mouse. The submit callback is a coroutine that can be held at a gate, so a test can look
 * at the panel while a save is pending. Since saves and animations finish through the event loop,
 * the tests wait on conditions before checking the end state.
 */
#include "widgets/tasks/quick_task_composer.h"

#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "support/button_names.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "utils/async_event.h"
#include "utils/errors.h"
#include "widgets/material_icon.h"
#include "widgets/spinner.h"
#include "widgets/tasks/growing_text_edit.h"

using namespace vellumby;
using vellumby::test::processEventsUntil;

namespace {

// The tab's side of the composer: the text it owns, the submits it receives (completing when
// the test lets them, failing when told to) and the parameters it was asked for.
struct FakeTab {
    QStringList submitted;
    QStringList parameters;
    // Read after the gate has opened, so a test may choose the outcome while the submit is already
    // waiting.
    bool fail = false;
    // Empty, the submit runs through without waiting. Emplaced, the submit stops after it has been
    // recorded and goes on once the test calls set().
    std::optional<AsyncEvent> gate;
};

// Holds the document, the recorder and the widgets of one test. The helpers look parts up afresh
// through the current composer, so they follow a test that calls open() more than once.
class QuickTaskComposerTest : public test::UiTest {
protected:
    // Gives a new set of callbacks on each call, all bound to the same document and the same
    // FakeTab. A test can therefore pass params() again to act as a rebuild without losing what
    // was recorded so far.
    QuickTaskComposerParams params() {
        QuickTaskComposerParams params;
        params.hintText = QStringLiteral("What needs to be done?");
        params.scheduleLabel = QStringLiteral("No date");
        params.parametersLabel = QStringLiteral("Details");
        params.controller = &text;
        // The typed text is taken by value because the coroutine's frame keeps its own copy of a
        // parameter. The captured tab stays in the lambda object instead, so whoever calls this
        // must keep the callback alive until the task ends: tab is read again after the wait.
        params.onSubmit = [tab = tab](QString typed) -> QCoro::Task<void> {
            // Recorded before the first wait, so a test sees the submit right after the key press,
            // even with the gate closed.
            tab->submitted.append(typed);
            if (tab->gate) co_await *tab->gate;
            if (tab->fail) throw StateError(QStringLiteral("The write failed."));
        };
        params.onOpenParameters = [tab = tab](QString typed) { tab->parameters.append(typed); };
        return params;
    }

    // Builds a new window with the composer above a plain line edit. The line edit gives the tests
    // somewhere else to move the focus to.
    QuickTaskComposer* open(int width = 420) {
        QWidget* window = makeWindow(width, 400);
        other = new QLineEdit(window);
        composer = new QuickTaskComposer(params(), window);
        auto* layout = new QVBoxLayout(window);
        layout->addWidget(composer);
        layout->addWidget(other);
        // The stretch takes the spare height of the window, so the composer's height reflects its
        // own expanded or collapsed size and not the 400 pixels around it.
        layout->addStretch(1);
        // Lets the layout and the show events run, so that sizes and visibility can be read as
        // soon as open() returns.
        QApplication::processEvents();
        return composer;
    }

    QWidget* controls() {
        return composer->findChild<QWidget*>(QStringLiteral("quick_task_controls"));
    }
    QToolButton* submitButton() {
        return composer->findChild<QToolButton*>(QStringLiteral("quick_task_submit"));
    }
    GrowingTextEdit* field() { return composer->field(); }

    // Focuses first and lets that be handled, then replaces the whole document. A second call does
    // not append to the earlier text, and no key events are sent for the letters.
    void focusAndType(const QString& typed) {
        field()->setFocus();
        QApplication::processEvents();
        text.setPlainText(typed);
    }

    // Waits for the panel's size animation to end.
    // Waits out the composer's height and fade animations, which on a loaded machine may run past
    // their time.
    void settleHeight() {
        // The fixed wait covers the normal running time and also the moment before an animation
        // has started, when a check for running ones would pass too early. The poll after it
        // covers a slow machine.
        test::settle(QuickTaskComposer::kAnimationMs + 80);
        // A failed ASSERT leaves only this helper, and the calling test goes on with its next
        // line. The failure is still reported.
        ASSERT_TRUE(processEventsUntil([&] {
            for (const QAbstractAnimation* animation :
                 composer->findChildren<QAbstractAnimation*>()) {
                if (animation->state() == QAbstractAnimation::Running) return false;
            }
            return true;
        }));
        // Delivers the layout events posted by the last animation step, so a height read next is
        // the final one.
        QApplication::processEvents();
    }

    QTextDocument text;
    // Shared with the callbacks, so a callback that outlives a test's own use of the tab still has
    // a valid recorder.
    std::shared_ptr<FakeTab> tab = std::make_shared<FakeTab>();
    // Turns null by itself when the window deletes the composer, so it does not dangle after a
    // window is replaced.
    QPointer<QuickTaskComposer> composer;
    QLineEdit* other = nullptr;
};

}  // namespace

TEST_F(QuickTaskComposerTest, FocusExpandsThePanelAndASubmitSavesTheTrimmedTextThenCollapses) {
    open();
    settleHeight();
    // Taken after the panel has come to rest, because it is compared with another resting height
    // at the end of the test.
    const int collapsed = composer->height();
    EXPECT_FALSE(composer->isExpanded());
    EXPECT_FALSE(controls()->isVisible());
    EXPECT_EQ(field()->placeholderText(), QStringLiteral("What needs to be done?"));

    // Closed before Enter is pressed, so the submit stops halfway and the spinner and the disabled
    // button can be seen.
    tab->gate.emplace();
    // Two blanks on each side show the trimming: the tab receives "Buy milk" while the document
    // keeps the blanks.
    focusAndType(QStringLiteral("  Buy milk  "));
    EXPECT_TRUE(composer->isExpanded());
    EXPECT_TRUE(controls()->isVisible());
    settleHeight();
    EXPECT_GT(composer->height(), collapsed);
    EXPECT_TRUE(submitButton()->isEnabled());

    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(tab->submitted, QStringList{"Buy milk"});
    // Enter did not break the line, and the text stays until the save has finished.
    EXPECT_EQ(text.toPlainText(), QStringLiteral("  Buy milk  "));
    EXPECT_TRUE(composer->isSubmitting());
    EXPECT_FALSE(submitButton()->isEnabled());
    EXPECT_TRUE(submitButton()->findChild<Spinner*>()->isVisible());

    tab->gate->set();
    // Opening the gate only lets the coroutine go on. Clearing the text and collapsing belong to
    // its end, so the test waits for the submitting state to pass.
    ASSERT_TRUE(processEventsUntil([&] { return !composer->isSubmitting(); }));
    EXPECT_TRUE(text.toPlainText().isEmpty());
    // Dropping the focus goes together with the collapse, since clearing the text of a focused
    // field leaves the panel open.
    EXPECT_FALSE(field()->hasFocus());
    EXPECT_FALSE(composer->isExpanded());
    EXPECT_FALSE(controls()->isVisible());
    settleHeight();
    EXPECT_EQ(composer->height(), collapsed);
}

TEST_F(QuickTaskComposerTest, NothingIsSubmittedWithBlankTextWhileNotAllowedOrWhileSubmitting) {
    open();
    // Tries the four ways to send in a row: Enter, Ctrl+Enter, Meta+Enter and a click on the
    // button. Each blocked state must hold against all of them.
    const auto pressAll = [&] {
        QTest::keyClick(field(), Qt::Key_Return);
        QTest::keyClick(field(), Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClick(field(), Qt::Key_Return, Qt::MetaModifier);
        QTest::mouseClick(submitButton(), Qt::LeftButton);
    };
    focusAndType(QStringLiteral("   "));
    pressAll();
    EXPECT_FALSE(submitButton()->isEnabled());
    EXPECT_EQ(text.toPlainText(), QStringLiteral("   "));  // no line was broken either

    focusAndType(QStringLiteral("Buy milk"));
    auto waiting = params();
    // The text is now valid, so this flag alone must be what blocks the four attempts.
    waiting.submitAllowed = false;
    composer->setParams(waiting);
    pressAll();
    EXPECT_FALSE(submitButton()->isEnabled());
    EXPECT_TRUE(tab->submitted.isEmpty());

    composer->setParams(params());
    // Holds the first submit open, so the four attempts that follow meet a composer that is still
    // submitting. The count must stay at 1 and not grow to 5.
    tab->gate.emplace();
    QTest::keyClick(field(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(tab->submitted.size(), 1);
    pressAll();
    EXPECT_EQ(tab->submitted.size(), 1);
    tab->gate->set();
    // Lets the held submit finish inside the test, so no suspended coroutine is left when the
    // fixture is taken down.
    ASSERT_TRUE(processEventsUntil([&] { return !composer->isSubmitting(); }));
}

TEST_F(QuickTaskComposerTest, CtrlAndMetaEnterSubmitFromAnywhereInTheComposer) {
    for (const Qt::KeyboardModifier modifier : {Qt::ControlModifier, Qt::MetaModifier}) {
        // The recorder is shared by both rounds, so the first round's entry would otherwise show
        // up in the second.
        tab->submitted.clear();
        open();
        focusAndType(QStringLiteral("Call mum"));
        auto* parameters =
            composer->findChild<QToolButton*>(QStringLiteral("quick_task_parameters"));
        // Puts the focus on another part of the composer, so the key press does not start in the
        // text field.
        parameters->setFocus();
        QTest::keyClick(parameters, Qt::Key_Return, modifier);
        // Waits for the empty text as well, because "not submitting" is also true before a submit
        // has begun.
        ASSERT_TRUE(
            processEventsUntil([&] { return !composer->isSubmitting() && text.isEmpty(); }));
        EXPECT_EQ(tab->submitted, QStringList{"Call mum"});
    }
}

TEST_F(QuickTaskComposerTest, TheTabMayRebuildTheComposerWhileASubmitRuns) {
    open();
    tab->gate.emplace();
    focusAndType(QStringLiteral("Buy milk"));
    QTest::keyClick(field(), Qt::Key_Return);
    ASSERT_TRUE(composer->isSubmitting());
    // The tab hands new actions while the first one is still saving.
    auto rebuilt = params();
    rebuilt.scheduleBusy = true;
    // Replaces the parameters twice while the first callback is waiting at the gate, so the
    // composer no longer has that callback among its current ones.
    composer->setParams(rebuilt);
    composer->setParams(params());
    // The waiting coroutine now reads its captured tab from the first callback. This works only if
    // the composer kept that callback alive through both replacements.
    tab->gate->set();
    ASSERT_TRUE(processEventsUntil([&] { return !composer->isSubmitting(); }));
    // A single entry shows that the new actions neither repeated the running submit nor cancelled
    // it.
    EXPECT_EQ(tab->submitted, QStringList{"Buy milk"});
    EXPECT_TRUE(text.isEmpty());
}

TEST_F(QuickTaskComposerTest, TextTypedWhileHiddenCountsOnceShown) {
    open();
    composer->hide();
    text.setPlainText(QStringLiteral("Buy milk"));
    // No events are processed between this and the checks, so the composer must have caught up
    // with the document by the time show() returns.
    composer->show();
    EXPECT_TRUE(composer->hasText());
    EXPECT_TRUE(submitButton()->isEnabled());
    EXPECT_TRUE(composer->canSubmit());
}

TEST_F(QuickTaskComposerTest, AFailedSubmitKeepsTheTextAndGivesTheFocusBack) {
    open();
    tab->fail = true;
    focusAndType(QStringLiteral("Buy milk"));
    QTest::mouseClick(submitButton(), Qt::LeftButton);
    // The callback throws a StateError here. The composer has to catch it and leave the submitting
    // state, or this wait would run out.
    ASSERT_TRUE(processEventsUntil([&] { return !composer->isSubmitting(); }));
    EXPECT_EQ(text.toPlainText(), QStringLiteral("Buy milk"));
    // A failure leaves the panel ready for another try, with the focus, the text and the enabled
    // button. A successful save gives up all three.
    EXPECT_TRUE(field()->hasFocus());
    EXPECT_TRUE(composer->isExpanded());
    EXPECT_TRUE(submitButton()->isEnabled());
}

TEST_F(QuickTaskComposerTest, ClearingCollapsesOnlyWhenTheFieldHasNoFocus) {
    open();
    focusAndType(QStringLiteral("Buy milk"));
    text.setPlainText(QString());
    EXPECT_TRUE(composer->isExpanded());  // focused: stays open
    // Losing the focus alone does not collapse it either.
    other->setFocus();
    // The focus change has to be handled first, or the field could still count as focused in the
    // checks below.
    QApplication::processEvents();
    EXPECT_FALSE(field()->hasFocus());
    EXPECT_TRUE(composer->isExpanded());
    // The text is already empty at this point, so it is filled once to make the next clear a real
    // change from some text to none.
    text.setPlainText(QStringLiteral("x"));
    text.setPlainText(QString());  // cleared from outside
    EXPECT_FALSE(composer->isExpanded());
    // A tap expands it again.
    QTest::mouseClick(field()->viewport(), Qt::LeftButton);
    EXPECT_TRUE(composer->isExpanded());
}

TEST_F(QuickTaskComposerTest, TheParametersButtonIsLabelledFrom350Pixels) {
    // One width on each side of the 350 pixel limit. The limit applies to the row of controls,
    // which is why the test measures that row below.
    for (const int width : {300, 600}) {
        open(width);
        focusAndType(QStringLiteral("  Dentist "));
        ASSERT_TRUE(processEventsUntil([&] { return controls()->isVisible(); }));
        auto* parameters =
            composer->findChild<QToolButton*>(QStringLiteral("quick_task_parameters"));
        const bool wide = controls()->width() >= 350;
        // Guards the test itself: if margins changed so that both windows fell on the same side of
        // the limit, one of the two layouts would go unchecked.
        EXPECT_EQ(wide, width == 600) << controls()->width();
        EXPECT_EQ(parameters->toolButtonStyle(),
                  wide ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
        EXPECT_EQ(parameters->text(), wide ? QStringLiteral("Details") : QString());
        // The label is shown exactly once, as the button's text when there is room and as its tool
        // tip when the icon stands alone.
        EXPECT_EQ(parameters->toolTip(), wide ? QString() : QStringLiteral("Details"));
        QTest::mouseClick(parameters, Qt::LeftButton);
        // The list grows over both rounds, so the last entry is the one from this click. "
        // Dentist " arrives trimmed.
        EXPECT_EQ(tab->parameters.back(), QStringLiteral("Dentist"));
    }
    // Also with nothing typed.
    text.setPlainText(QString());
    QTest::mouseClick(composer->findChild<QToolButton*>(QStringLiteral("quick_task_parameters")),
                      Qt::LeftButton);
    EXPECT_EQ(tab->parameters.back(), QString());
}

// The send button (and the parameters button where it shows its icon alone) tells what it does
// to the pointer resting on it and to a screen reader.
TEST_F(QuickTaskComposerTest, EveryIconButtonTellsWhatItDoes) {
    for (const int width : {300, 600}) {
        open(width);
        focusAndType(QStringLiteral("Dentist"));
        ASSERT_TRUE(processEventsUntil([&] { return controls()->isVisible(); }));
        EXPECT_EQ(test::unnamedIconButtons(composer), QStringList()) << width;
        // The name read out by a screen reader and the tip shown to the pointer must be the same
        // text.
        EXPECT_EQ(submitButton()->accessibleName(), test::hoverTip(submitButton())) << width;
    }
}

// With the keyboard only: Tab goes from the field to the parameters button and on to the send
// button, which shows that it has the keyboard (it is drawn otherwise than without it), and
// Space sends the text.
TEST_F(QuickTaskComposerTest, TheSendButtonShowsTheKeyboardAndSpaceSends) {
    open(600);
    focusAndType(QStringLiteral("Dentist"));
    ASSERT_TRUE(processEventsUntil([&] { return controls()->isVisible(); }));
    // The two pictures compared below must differ by the focus alone. A fade still running would
    // make them differ by itself.
    settleHeight();
    QApplication::processEvents();
    const QImage unfocused = submitButton()->grab().toImage();
    QTest::keyClick(field(), Qt::Key_Tab);
    // Stops the test when the focus went elsewhere, since the next Tab is sent to whatever widget
    // has the focus.
    ASSERT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("quick_task_parameters"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), submitButton());
    QApplication::processEvents();
    // Compares whole pictures of the button, so any visible focus mark satisfies it, whatever its
    // shape or colour.
    EXPECT_NE(submitButton()->grab().toImage(), unfocused);
    QTest::keyClick(submitButton(), Qt::Key_Space);
    EXPECT_EQ(tab->submitted, QStringList{"Dentist"});
}

TEST_F(QuickTaskComposerTest, ThePreviewFollowsTheTabsFlags) {
    open();
    focusAndType(QStringLiteral("dentist tomorrow 9"));
    const QColor error = QColor::fromRgba(theme::kError);
    const QColor primary = QColor::fromRgba(theme::kPrimary);
    const QColor muted = QColor::fromRgba(theme::kSecondaryText);
    // The rows fix an order of precedence. A failure gives the error colour even when a date was
    // found, a found date gives the primary colour, and neither gives the muted one. Being busy
    // swaps the icon for the spinner but leaves the colour rule as it is.
    const struct {
        bool busy, failed, found;
        QColor accent;
        QString icon;
    } cases[] = {
        {true, true, true, error, QString()},          {true, false, true, primary, QString()},
        {true, false, false, muted, QString()},        {false, true, true, error, "error_outline"},
        {false, false, true, primary, "auto_awesome"}, {false, false, false, muted, "inbox"},
    };
    // Both parts are looked up once and used after every setParams() below, so the composer must
    // update its children in place and not rebuild them.
    auto* progress = composer->findChild<Spinner*>(QStringLiteral("quick_task_schedule_progress"));
    SemanticSchedulePreview* preview = composer->preview();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.busy << c.failed << c.found);
        auto given = params();
        given.scheduleBusy = c.busy;
        given.scheduleFailed = c.failed;
        given.scheduleFound = c.found;
        given.scheduleLabel = QStringLiteral("Tomorrow · 09:00");
        given.scheduleEvidence = QStringLiteral("\"tomorrow 9\" reads as a time");
        composer->setParams(given);
        EXPECT_EQ(progress->isVisible(), c.busy);
        const auto* icon = preview->findChild<MaterialIcon*>();
        EXPECT_EQ(icon->isVisible(), !c.busy);
        // The icon is hidden while busy, so its name is left unchecked there and the busy rows of
        // the table carry an empty name.
        if (!c.busy) {
            EXPECT_EQ(icon->name(), c.icon);
        }
        EXPECT_EQ(preview->accent(), c.accent);
        EXPECT_EQ(preview->label(), QStringLiteral("Tomorrow · 09:00"));
        EXPECT_EQ(preview->toolTip(), QStringLiteral("\"tomorrow 9\" reads as a time"));
    }
    // No evidence, no tool tip.
    composer->setParams(params());
    EXPECT_TRUE(preview->toolTip().isEmpty());
    EXPECT_EQ(preview->label(), QStringLiteral("No date"));
}

TEST_F(QuickTaskComposerTest, AnotherControllerReplacesTheFirst) {
    open();
    // A local document, while the window with the composer belongs to the fixture and lives longer
    // than this test body.
    QTextDocument second;
    second.setPlainText(QStringLiteral("From the tab"));
    auto given = params();
    given.controller = &second;
    composer->setParams(given);
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("From the tab"));
    EXPECT_TRUE(composer->hasText());
    // The first one is no longer followed.
    text.setPlainText(QString());
    EXPECT_TRUE(composer->hasText());
    field()->setFocus();
    QTest::keyClick(field(), Qt::Key_Return);
    // The document that gets emptied after the save must be the one now in use, so the wait looks
    // at the second one.
    ASSERT_TRUE(processEventsUntil([&] { return !composer->isSubmitting() && second.isEmpty(); }));
    EXPECT_EQ(tab->submitted, QStringList{"From the tab"});
    // The composer still points to the local document, so it is deleted here while that document
    // exists.
    delete composer.data();
}

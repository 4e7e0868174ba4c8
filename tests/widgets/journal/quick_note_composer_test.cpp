/*
 * Drives a QuickNoteComposer in a window with synthetic keys and clicks while the fixture plays
 * its host through the parameter callbacks. The callbacks record what the composer hands over or
 * asks for, and answer from fields that a test fills in beforehand. Submit, pick and paste are
 * coroutines, so most tests turn the event loop until a visible state is reached before they
 * assert. Each test starts with open(), since the composer pointer that the helpers use is null
 * until then.
 */
#include "widgets/journal/quick_note_composer.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "support/attachment_ui_fixture.h"
#include "support/painted_texts.h"
#include "support/qt_printers.h"
#include "support/ui_fixture.h"
#include "utils/async_event.h"
#include "utils/errors.h"
#include "widgets/tasks/growing_text_edit.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// The host's side: the submits it receives (completing when the test lets them, failing when
// told to), and what the clipboard's image channel answers.
class QuickNoteComposerTest : public UiTest {
protected:
    // The callbacks capture the fixture and read its fields when they run, so picked, pasted, fail
    // and gate may still be changed after this call. On return the composer has been laid out and
    // its input has been given the focus, which the key tests start from.
    QuickNoteComposer* open(bool withImages = true) {
        QWidget* window = makeWindow(420, 500);
        auto* layout = new QVBoxLayout(window);
        QuickNoteComposerParams params;
        params.dateLabel = QStringLiteral("Today, March 5");
        params.hintText = QStringLiteral("Write a note…");
        params.inputKey = QStringLiteral("journal-note-input");
        params.submitKey = QStringLiteral("journal-add-note");
        params.onSubmit = [this](QString text,
                                 QList<PendingAttachment> files) -> QCoro::Task<void> {
            submitted << text;
            // The whole list goes in as one element, even an empty one, so submittedFiles[i]
            // belongs to submitted[i].
            submittedFiles << files;
            // The submit is recorded before this wait, so a test can see it arrive while it is
            // still pending. The failure comes after the wait, so a gated submit fails only once
            // the test has looked at the busy state.
            if (gate) co_await *gate;
            if (fail) throw StateError(QStringLiteral("The write failed."));
        };
        params.onPickAttachments = [this](int count,
                                          qint64 bytes) -> QCoro::Task<AttachmentPickResult> {
            asked << std::make_pair(count, bytes);
            co_return picked;
        };
        if (withImages) {
            // Left unset without images, which leaves the composer no image channel to ask on
            // paste.
            params.onPasteImage = [this](int count,
                                         qint64 bytes) -> QCoro::Task<AttachmentPickResult> {
                asked << std::make_pair(count, bytes);
                co_return pasted;
            };
        }
        params.onRejected = [this](QList<RejectedAttachment> files) {
            for (const auto& file : files) rejected << file.name;
        };
        params.onDateTap = [this] { ++dateTaps; };
        composer = new QuickNoteComposer(params, window);
        layout->addWidget(composer);
        layout->addStretch(1);
        QApplication::processEvents();
        input()->setFocus();
        return composer;
    }
    GrowingTextEdit* input() { return composer->input(); }
    QToolButton* submitButton() {
        return composer->findChild<QToolButton*>(QStringLiteral("journal-add-note"));
    }
    // The size is a number of bytes, not pixels; it is what the composer counts towards the total
    // it passes to the host.
    static PendingAttachment image(const QString& name, int size = 300) {
        return pendingFile(name, patternBytes(size), AttachmentKind::image);
    }

    QuickNoteComposer* composer = nullptr;
    QStringList submitted;
    QList<QList<PendingAttachment>> submittedFiles;
    // Picks and pastes share this list in the order they were asked. A pair holds the number and
    // total bytes of the files already attached at that moment.
    QList<std::pair<int, qint64>> asked;
    QStringList rejected;
    int dateTaps = 0;
    AttachmentPickResult picked;
    AttachmentPickResult pasted;
    bool fail = false;
    // Empty means that a submit runs through without suspending. A test that wants to hold one
    // must emplace the gate before submitting and set it to let the submit go on.
    std::optional<AsyncEvent> gate;
};

}  // namespace

TEST_F(QuickNoteComposerTest, FilesAloneCanBeSubmittedWithAnEmptyText) {
    open();
    EXPECT_FALSE(submitButton()->isEnabled());
    // The first list holds the accepted files, the second the rejected ones.
    picked = {{image(QStringLiteral("a.png"), 1024)}, {}};
    composer->findChild<QToolButton*>(QStringLiteral("quick_note_attach"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return composer->attachments().size() == 1; }));
    EXPECT_NE(composer->findChild<QWidget*>(QStringLiteral("quick_note_attachment_a.png")),
              nullptr);
    EXPECT_TRUE(submitButton()->isEnabled());
    submitButton()->click();
    // Both conditions are needed: isSubmitting() is also false before the submit starts, and the
    // text is recorded before the submit has ended.
    ASSERT_TRUE(
        processEventsUntil([&] { return !composer->isSubmitting() && submitted.size() == 1; }));
    EXPECT_EQ(submitted[0], QString());
    EXPECT_EQ(submittedFiles[0].size(), 1);
    EXPECT_TRUE(composer->attachments().isEmpty());
}

// A picked file whose name turns from right to left (an override) shows its name as its marks
// say, and its size after it in its own order.
TEST_F(QuickNoteComposerTest, ANameThatTurnsRightToLeftTurnsNothingElseOfItsChip) {
    open();
    picked = {{image(QStringLiteral("photo\u202Egnp.exe"), 1024)}, {}};
    composer->findChild<QToolButton*>(QStringLiteral("quick_note_attach"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return composer->attachments().size() == 1; }));
    QLabel* label = nullptr;
    // The chip's label is found by the size it shows, as the name in it contains an invisible
    // mark.
    for (QLabel* each : composer->findChildren<QLabel*>())
        if (each->isVisible() && each->text().contains(QStringLiteral("KB"))) label = each;
    ASSERT_NE(label, nullptr);
    // The override reverses what follows it in the name: "gnp.exe" is shown as "exe.png" after
    // "photo". Were it to reach past the name, the separator and "1.0 KB" (1024 bytes) would be
    // turned round as well.
    EXPECT_EQ(shownLeftToRight(paintedTexts(label)), QStringLiteral("photoexe.png · 1.0 KB"));
}

TEST_F(QuickNoteComposerTest, PastingTakesAnImageOrElseTheText) {
    open();
    // The clipboard holds this text throughout the test, while image answers come from the pasted
    // field. So the first paste shows that an image wins over text that is also there.
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    input()->setPlainText(QStringLiteral("ab"));
    QTextCursor cursor = input()->textCursor();
    // With the caret between the two letters, an insertion there differs from one at either end.
    cursor.setPosition(1);
    input()->setTextCursor(cursor);

    // An image: one chip, no text.
    pasted = {{image(QStringLiteral("clipboard-1.png"))}, {}};
    QTest::keyClick(input(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(processEventsUntil([&] { return composer->attachments().size() == 1; }));
    EXPECT_EQ(input()->toPlainText(), QStringLiteral("ab"));
    // No image: the text at the caret.
    pasted = {};
    // Meta+V pastes just as Ctrl+V does.
    QTest::keyClick(input(), Qt::Key_V, Qt::MetaModifier);
    ASSERT_TRUE(
        processEventsUntil([&] { return input()->toPlainText() == QStringLiteral("apastedb"); }));
    // The caret ends up behind the insertion: 1 before it plus the 6 letters of "pasted".
    EXPECT_EQ(input()->textCursor().position(), 7);
    // A refused image: nothing pasted, the file reported.
    pasted = {{}, {{QStringLiteral("clipboard-2.png"), AttachmentRejectionReason::fileTooLarge}}};
    // A refusal is not the same as no image: the text still on the clipboard must not be inserted
    // in its place.
    QTest::keyClick(input(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(processEventsUntil([&] { return rejected.size() == 1; }));
    EXPECT_EQ(input()->toPlainText(), QStringLiteral("apastedb"));
    EXPECT_EQ(composer->attachments().size(), 1);
    ASSERT_EQ(asked.size(), 3);
    // The second paste was asked with clipboard-1.png attached, so one file of 300 bytes, the
    // default size of image().
    EXPECT_EQ(asked[1], std::make_pair(1, qint64(300)));
}

TEST_F(QuickNoteComposerTest, WithoutAnImageActionPasteAlwaysInsertsText) {
    open(/*withImages=*/false);
    QGuiApplication::clipboard()->setText(QStringLiteral("words"));
    QTest::keyClick(input(), Qt::Key_V, Qt::ControlModifier);
    // There is no wait here: without a host to ask, the text is in place when the key press
    // returns.
    EXPECT_EQ(input()->toPlainText(), QStringLiteral("words"));
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(QuickNoteComposerTest, EnterBreaksTheLineAndCtrlEnterSubmits) {
    open();
    QTest::keyClicks(input(), QStringLiteral("one"));
    QTest::keyClick(input(), Qt::Key_Return);
    QTest::keyClicks(input(), QStringLiteral("two  "));
    EXPECT_TRUE(submitted.isEmpty());
    QTest::keyClick(input(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(
        processEventsUntil([&] { return submitted.size() == 1 && !composer->isSubmitting(); }));
    // The line break from plain Enter is kept, and the two spaces typed at the end are trimmed
    // off.
    EXPECT_EQ(submitted[0], QStringLiteral("one\ntwo"));
    EXPECT_TRUE(input()->toPlainText().isEmpty());
}

TEST_F(QuickNoteComposerTest, WhileSubmittingNothingElseRunsAndAFailureKeepsEverything) {
    open();
    picked = {{image(QStringLiteral("a.png"))}, {}};
    composer->findChild<QToolButton*>(QStringLiteral("quick_note_attach"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return composer->attachments().size() == 1; }));
    input()->setPlainText(QStringLiteral("note"));
    // The gate and the failure must both be in place before the click, or the submit would finish
    // at once and leave no busy state to look at.
    gate.emplace();
    fail = true;
    submitButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return composer->isSubmitting(); }));
    QApplication::processEvents();
    EXPECT_FALSE(
        composer->findChild<QToolButton*>(QStringLiteral("quick_note_attach"))->isEnabled());
    int removable = 0;
    for (auto* remove :
         composer->findChildren<QToolButton*>(QStringLiteral("quick_note_attachment_remove")))
        removable += remove->isVisibleTo(composer) ? 1 : 0;
    EXPECT_EQ(removable, 0);
    // Neither shortcut may reach the host during a submit: a second submit would add to submitted,
    // and a paste would add to asked.
    QTest::keyClick(input(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(input(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(submitted.size(), 1);
    EXPECT_TRUE(asked.size() == 1);  // only the pick
    // Releases the held submit, which then throws. The composer has to leave its busy state with
    // the text and the file still there.
    gate->set();
    ASSERT_TRUE(processEventsUntil([&] { return !composer->isSubmitting(); }));
    EXPECT_EQ(input()->toPlainText(), QStringLiteral("note"));
    EXPECT_EQ(composer->attachments().size(), 1);
    EXPECT_TRUE(input()->hasFocus());
}

// Tab reaches the submit button after the attach button; it shows a ring that stands out from
// its accent fill while it has the keyboard, and Space there submits.
TEST_F(QuickNoteComposerTest, TheSubmitButtonShowsWhenItHasTheKeyboardAndSpaceSubmits) {
    open();
    // The text enables the button before the first sample, so the two samples differ by the focus
    // and not by the enabled state.
    QTest::keyClicks(input(), QStringLiteral("by keyboard"));
    const auto edge = [&] {
        const QImage image = submitButton()->grab().toImage();
        // One pixel in from the left edge at half height, where the focus ring crosses.
        return image.pixel(1, image.height() / 2);
    };
    const QRgb without = edge();
    QTest::keyClick(input(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(),
              composer->findChild<QToolButton*>(QStringLiteral("quick_note_attach")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), submitButton());
    const QRgb with = edge();
    // The sum of the three channel differences ranges from 0 to 765. A change of 30 in each
    // channel gives 90 and fails; 31 in each gives 93 and passes.
    EXPECT_GT(std::abs(qRed(with) - qRed(without)) + std::abs(qGreen(with) - qGreen(without)) +
                  std::abs(qBlue(with) - qBlue(without)),
              90);
    QTest::keyClick(submitButton(), Qt::Key_Space);
    ASSERT_TRUE(processEventsUntil([&] { return submitted.size() == 1; }));
    EXPECT_EQ(submitted[0], QStringLiteral("by keyboard"));
}

// The composer's shortcuts hold wherever its keyboard is: Ctrl+Enter on the attach button
// submits, and Ctrl+V there pastes into the note.
TEST_F(QuickNoteComposerTest, TheShortcutsWorkFromTheComposersButtonsToo) {
    open();
    QTest::keyClicks(input(), QStringLiteral("from a button"));
    // Tab moves the focus on and is not typed into the note, as the exact text expected below also
    // confirms.
    QTest::keyClick(input(), Qt::Key_Tab);
    QWidget* attach = composer->findChild<QToolButton*>(QStringLiteral("quick_note_attach"));
    ASSERT_EQ(QApplication::focusWidget(), attach);
    QGuiApplication::clipboard()->setText(QStringLiteral(" and pasted"));
    QTest::keyClick(attach, Qt::Key_V, Qt::ControlModifier);
    // The host's image channel is asked first and answers with no image, so the text may arrive
    // after the key press. It lands at the input's caret, left at the end by the typing, although
    // the attach button has the focus.
    ASSERT_TRUE(processEventsUntil(
        [&] { return input()->toPlainText() == QStringLiteral("from a button and pasted"); }));
    QTest::keyClick(attach, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(processEventsUntil([&] { return submitted.size() == 1; }));
    EXPECT_EQ(submitted[0], QStringLiteral("from a button and pasted"));
}

// Shift+Tab from the input reaches the date line, which shows a ring while it has the keyboard;
// Space there opens the date choice.
TEST_F(QuickNoteComposerTest, TheDateLineShowsWhenItHasTheKeyboardAndSpaceOpensIt) {
    open();
    auto* date = composer->findChild<QPushButton*>(QStringLiteral("quick_note_date"));
    ASSERT_NE(date, nullptr);
    const auto edge = [&] {
        const QImage image = date->grab().toImage();
        return image.pixel(1, image.height() / 2);
    };
    const QRgb without = edge();
    // Qt reports Shift+Tab as its own Backtab key, with the Shift modifier still set.
    QTest::keyClick(input(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), date);
    const QRgb with = edge();
    EXPECT_GT(std::abs(qRed(with) - qRed(without)) + std::abs(qGreen(with) - qGreen(without)) +
                  std::abs(qBlue(with) - qBlue(without)),
              90);
    QTest::keyClick(date, Qt::Key_Space);
    // Checked without turning the event loop: the date callback runs within the key click.
    EXPECT_EQ(dateTaps, 1);
}

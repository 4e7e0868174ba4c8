/*
 * Drives the quick event composer through its real field, date button and submit button, and
 * checks what reaches the submit callback and what the widgets do meanwhile. The fixture's
 * answer() stands behind that callback: it notes the call, waits on release, then throws or
 * returns as fail and accept say. A test can so look at the composer while a submission is still
 * running, and set release to let it end. A fixed clock in Berlin time makes March 5, 2024 today
 * on any machine.
 */
#include "widgets/people/people_quick_event_composer.h"

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "utils/async_event.h"
#include "utils/errors.h"

using namespace vellumby;
using vellumby::test::processEventsUntil;

namespace {

const QTimeZone kBerlin("Europe/Berlin");

// A composer whose submit callback records its calls and answers what the test says, when
// the test says.
class ComposerTest : public test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        window = makeWindow(420, 300);
        PeopleQuickEventComposer::Config config;
        // A plain lambda that hands on to a member coroutine: the captured pointer and the
        // by-value arguments then live in answer()'s own frame while it waits.
        config.submit = [this](QString text, QDate day) { return answer(text, day); };
        config.todayLabel = QStringLiteral("Today, March 5");
        config.hint = QStringLiteral("Add to history");
        config.submitTooltip = QStringLiteral("Add entry");
        composer = new PeopleQuickEventComposer(config, clock, window);
        auto* layout = new QVBoxLayout(window);
        layout->addWidget(composer);
        QApplication::processEvents();
        field = composer->findChild<QPlainTextEdit*>(QStringLiteral("people_quick_event_field"));
        submit = composer->findChild<QToolButton*>(QStringLiteral("people_quick_event_submit"));
        dateButton = composer->findChild<QPushButton*>(QStringLiteral("people_quick_event_date"));
        // A fatal failure in SetUp() keeps the test body from running, so the tests use these
        // pointers without checking them.
        ASSERT_TRUE(field && submit && dateButton);
    }

    QCoro::Task<bool> answer(QString text, QDate day) {
        // A QCoro task runs at once up to its first wait, so the call is already noted while the
        // submission is still held at release.
        calls << std::make_pair(text, day);
        co_await release;
        // Both flags are read after the wait, and fail comes first: when it is set, accept does
        // not matter.
        if (fail) throw StateError(QStringLiteral("refused"));
        co_return accept;
    }

    void typeText(const QString& text) {
        field->setFocus();
        field->setPlainText(text);
    }

    std::shared_ptr<FixedClock> clock =
        std::make_shared<FixedClock>(QDateTime(QDate(2024, 3, 5), QTime(18, 0), kBerlin), kBerlin);
    QWidget* window = nullptr;
    QPointer<PeopleQuickEventComposer> composer;
    QPlainTextEdit* field = nullptr;
    QToolButton* submit = nullptr;
    QPushButton* dateButton = nullptr;
    QList<std::pair<QString, QDate>> calls;
    AsyncEvent release;
    bool accept = true;
    bool fail = false;
};

}  // namespace

TEST_F(ComposerTest, SubmitsTheTrimmedTextWithTheChosenDay) {
    EXPECT_EQ(dateButton->text(), QStringLiteral("Today, March 5"));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Add to history"));
    EXPECT_EQ(submit->toolTip(), QStringLiteral("Add entry"));
    EXPECT_FALSE(submit->isEnabled());
    typeText(QStringLiteral(" \n  \n"));
    EXPECT_FALSE(submit->isEnabled());
    // Enter makes a new line; nothing is submitted by a key.
    QTest::keyClicks(field, QStringLiteral("Lunch"));
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClicks(field, QStringLiteral("with Anna "));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(submit->isEnabled());

    // Another day, picked in the calendar (no day after today).
    QTest::mouseClick(dateButton, Qt::LeftButton);
    QPointer<QCalendarWidget> calendar;
    ASSERT_TRUE(processEventsUntil([&] {
        calendar = window->findChild<QCalendarWidget*>(QStringLiteral("date-picker-calendar"));
        // The picker may take some turns of the event loop to appear, so it is looked up again
        // until it is visible.
        return calendar && calendar->isVisible();
    }));
    EXPECT_EQ(calendar->maximumDate(), QDate(2024, 3, 5));
    calendar->setSelectedDate(QDate(2024, 2, 29));
    QTest::mouseClick(calendar->window()->findChild<QPushButton*>(QStringLiteral("date-picker-ok")),
                      Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return composer->date() == QDate(2024, 2, 29); }));
    EXPECT_EQ(dateButton->text(), QStringLiteral("February 29, 2024"));

    QTest::mouseClick(submit, Qt::LeftButton);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.at(0).second, QDate(2024, 2, 29));
    // setPlainText() left the cursor at the start, so the keys went in front of the blank text.
    // The field holds "Lunch\nwith Anna " followed by blanks and line ends, and only that tail is
    // there to trim; the inner line break stays.
    EXPECT_EQ(calls.at(0).first.trimmed(), calls.at(0).first);
    EXPECT_TRUE(calls.at(0).first.startsWith(QStringLiteral("Lunch")));
    // While it runs, nothing can be changed or sent again.
    EXPECT_TRUE(composer->isSubmitting());
    EXPECT_FALSE(field->isEnabled());
    EXPECT_FALSE(submit->isEnabled());
    EXPECT_FALSE(dateButton->isEnabled());
    // Qt gives a disabled button no mouse clicks, so this second press must not add a call.
    QTest::mouseClick(submit, Qt::LeftButton);
    EXPECT_EQ(calls.size(), 1);

    release.set();
    ASSERT_TRUE(processEventsUntil([&] { return !composer->isSubmitting(); }));
    EXPECT_TRUE(field->toPlainText().isEmpty());
    EXPECT_TRUE(field->isEnabled());
    EXPECT_FALSE(submit->isEnabled());
    // The picked day stays for the next entry.
    EXPECT_EQ(composer->date(), QDate(2024, 2, 29));
}

TEST_F(ComposerTest, AnEntryThatWasNotAddedKeepsItsText) {
    // Set once, ahead of both rounds, so neither submission is held; this relies on the event
    // staying set.
    release.set();
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "callback failed" : "callback answered false");
        accept = false;
        fail = throws;
        typeText(QStringLiteral("Coffee"));
        QTest::mouseClick(submit, Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return !composer->isSubmitting(); }));
        EXPECT_EQ(field->toPlainText(), QStringLiteral("Coffee"));
        EXPECT_TRUE(submit->isEnabled());
        EXPECT_EQ(composer->date(), QDate(2024, 3, 5));
    }
    EXPECT_EQ(calls.size(), 2);
}

TEST_F(ComposerTest, TheFieldShowsFourLinesAndItsScrollBarStaysClearOfTheButton) {
    field->setFocus();
    // The scroll bar, the viewport and the button have different parents, so their rectangles can
    // be compared only once mapped into the composer.
    const auto rectIn = [&](QWidget* widget) {
        return QRect(widget->mapTo(composer, QPoint(0, 0)), widget->size());
    };
    QStringList lines;
    for (int line = 1; line <= 6; ++line) {
        if (line > 1) QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClicks(field, QStringLiteral("line %1").arg(line));
        // Lets the layout catch up with the new line before any geometry is read.
        QApplication::processEvents();
        const QRect caret = field->cursorRect();
        // The caret's line is in view, and so is the first line while up to four are typed.
        EXPECT_TRUE(field->viewport()->rect().contains(caret)) << line;
        if (line <= 4) {
            // The point lies just inside the viewport's top left corner: block 0 there means that
            // the field has not scrolled. From the fifth line on the scroll bar has to show
            // instead.
            EXPECT_EQ(field->cursorForPosition(QPoint(4, 2)).blockNumber(), 0) << line;
            EXPECT_FALSE(field->verticalScrollBar()->isVisible()) << line;
        } else {
            EXPECT_TRUE(field->verticalScrollBar()->isVisible()) << line;
            EXPECT_FALSE(rectIn(field->verticalScrollBar()).intersects(rectIn(submit))) << line;
        }
        EXPECT_FALSE(rectIn(field->viewport()).intersects(rectIn(submit))) << line;
    }
}

// Dialogs and bottom sheets: how each way of closing them answers.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include "support/clipped_texts.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "widgets/bottom_sheet.h"
#include "widgets/date_picker.h"
#include "widgets/dialog.h"

using namespace vellumby;
using vellumby::test::processEventsUntil;
using vellumby::test::runTask;

namespace {

class ModalTest : public test::UiTest {};

enum class Close { defaultButton, enterKey, escapeKey, otherButton, clickBeside };

struct CloseCase {
    const char* name;
    Close close;
    QVariant expected;
};

const std::vector<CloseCase> kCloseCases = {
    {"DefaultButton", Close::defaultButton, QVariant(true)},
    {"EnterKey", Close::enterKey, QVariant(true)},
    {"EscapeKey", Close::escapeKey, QVariant()},
    {"OtherButton", Close::otherButton, QVariant(false)},
    {"ClickBeside", Close::clickBeside, QVariant()},
};

// Closes a dialog or sheet whose focused field is `field` the way `close` says.
void closeBy(Close close, QWidget* surface, QWidget* field, QPushButton* yes, QPushButton* no) {
    switch (close) {
        case Close::defaultButton:
            QTest::mouseClick(yes, Qt::LeftButton);
            break;
        case Close::enterKey:
            QTest::keyClick(field, Qt::Key_Return);
            break;
        case Close::escapeKey:
            QTest::keyClick(field, Qt::Key_Escape);
            break;
        case Close::otherButton:
            QTest::mouseClick(no, Qt::LeftButton);
            break;
        case Close::clickBeside:
            QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(3, 3));
            break;
    }
}

}  // namespace

TEST_F(ModalTest, DialogAnswersByHowItIsClosed) {
    QWidget* window = makeWindow(800, 600);
    for (const CloseCase& testCase : kCloseCases) {
        SCOPED_TRACE(testCase.name);
        QPointer<Dialog> dialog = new Dialog(window, QStringLiteral("Delete?"));
        auto* field = new QLineEdit(dialog->card());
        dialog->body()->addWidget(field);
        QPushButton* no = dialog->addButton(QStringLiteral("Cancel"), false);
        QPushButton* yes =
            dialog->addButton(QStringLiteral("Delete"), true, ButtonStyle::filled, true);
        auto answer = dialog->run();
        ASSERT_TRUE(processEventsUntil([&] { return dialog->isVisible(); }));
        // The dialog lies inside the window over all of it, the card in its middle.
        EXPECT_FALSE(dialog->isWindow());
        EXPECT_EQ(dialog->parentWidget(), window);
        EXPECT_EQ(dialog->geometry(), window->rect());
        EXPECT_TRUE(dialog->rect().contains(dialog->card()->geometry().center()));
        EXPECT_FALSE(dialog->card()->geometry().contains(QPoint(3, 3)));

        closeBy(testCase.close, dialog, field, yes, no);
        EXPECT_EQ(runTask(std::move(answer)), testCase.expected);
        EXPECT_TRUE(processEventsUntil([&] { return dialog.isNull(); }));
    }
}

TEST_F(ModalTest, ADialogThatMustBeAnsweredStaysOpenOnAClickBesideAndOnEsc) {
    QWidget* window = makeWindow(800, 600);
    auto* dialog = new Dialog(window, QStringLiteral("Working"));
    dialog->setDismissible(false);
    dialog->setEscapeCloses(false);
    QPushButton* done = dialog->addButton(QStringLiteral("Done"), 7);
    auto answer = dialog->run();
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    test::settle();
    EXPECT_TRUE(dialog->isVisible());
    QTest::keyClick(dialog, Qt::Key_Escape);
    test::settle();
    EXPECT_TRUE(dialog->isVisible());
    QTest::mouseClick(done, Qt::LeftButton);
    EXPECT_EQ(runTask(std::move(answer)), QVariant(7));
}

TEST_F(ModalTest, ADialogKeepsTheKeyboardWhileOpenAndGivesTheFocusBack) {
    QWidget* window = makeWindow(800, 600);
    auto* behind = new QLineEdit(window);
    behind->show();
    int shortcutRuns = 0;
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), window);
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++shortcutRuns; });
    behind->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return behind->hasFocus(); }));

    QPointer<Dialog> dialog = new Dialog(behind, QStringLiteral("Rename"));
    auto* field = new QLineEdit(dialog->card());
    dialog->body()->addWidget(field);
    QPushButton* cancel = dialog->addButton(QStringLiteral("Cancel"), false);
    QPushButton* save = dialog->addButton(QStringLiteral("Save"), true, ButtonStyle::filled, true);
    auto answer = dialog->run();
    // The focus is in the dialog; Tab goes round its controls only.
    ASSERT_TRUE(processEventsUntil([&] { return field->hasFocus(); }));
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(cancel->hasFocus());
    QTest::keyClick(cancel, Qt::Key_Tab);
    EXPECT_TRUE(save->hasFocus());
    QTest::keyClick(save, Qt::Key_Tab);
    EXPECT_TRUE(field->hasFocus());
    QTest::keyClick(field, Qt::Key_Backtab);
    EXPECT_TRUE(save->hasFocus());
    // The window's shortcut waits.
    QTest::keyClick(save, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(shortcutRuns, 0);

    // A dialog from the dialog lies over it and gives the focus back to it.
    QPointer<Dialog> inner = new Dialog(save, QStringLiteral("Sure?"));
    QPushButton* yes = inner->addButton(QStringLiteral("Yes"), 1, ButtonStyle::filled, true);
    auto innerAnswer = inner->run();
    ASSERT_TRUE(processEventsUntil([&] { return yes->hasFocus(); }));
    EXPECT_EQ(inner->parentWidget(), window);
    QWidget* top = window->childAt(inner->card()->geometry().center());
    EXPECT_TRUE(top == inner->card() || inner->card()->isAncestorOf(top));
    // Enter clicks the default button of the dialog on top.
    QTest::keyClick(yes, Qt::Key_Return);
    EXPECT_EQ(runTask(std::move(innerAnswer)), QVariant(1));
    EXPECT_TRUE(processEventsUntil([&] { return save->hasFocus(); }));
    EXPECT_TRUE(dialog->isVisible());

    QTest::keyClick(save, Qt::Key_Escape);
    EXPECT_EQ(runTask(std::move(answer)), QVariant());
    EXPECT_TRUE(processEventsUntil([&] { return behind->hasFocus(); }));
    // The window's shortcut works again.
    QTest::keyClick(behind, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(shortcutRuns, 1);
}

// The control that had the keyboard went out of sight while the dialog or sheet was open (a
// list hidden behind the page it opened): closing gives the keyboard to the widget the
// overlay was opened from, never to a control left on the closed overlay.
TEST_F(ModalTest, ClosingGivesTheKeyboardToTheOpenerWhenTheFormerFocusIsHidden) {
    for (const bool sheet : {false, true}) {
        SCOPED_TRACE(sheet ? "sheet" : "dialog");
        QWidget* window = makeWindow(800, 600);
        auto* column = new QVBoxLayout(window);
        auto* former = new QLineEdit();
        auto* opener = new QLineEdit();
        column->addWidget(former);
        column->addWidget(opener);
        former->setFocus();
        ASSERT_TRUE(processEventsUntil([&] { return former->hasFocus(); }));

        QPointer<WindowOverlay> overlay;
        QLineEdit* field = new QLineEdit();
        QCoro::Task<QVariant> answer;
        if (sheet) {
            auto* surface = new BottomSheet(opener, QStringLiteral("Rename"));
            surface->body()->addWidget(field);
            overlay = surface;
            answer = surface->run();
        } else {
            auto* surface = new Dialog(opener, QStringLiteral("Rename"));
            surface->body()->addWidget(field);
            overlay = surface;
            answer = surface->run();
        }
        ASSERT_TRUE(processEventsUntil([&] { return field->hasFocus(); }));
        former->hide();
        QTest::keyClick(field, Qt::Key_Escape);
        EXPECT_EQ(runTask(std::move(answer)), QVariant());
        EXPECT_TRUE(processEventsUntil([&] { return opener->hasFocus(); }));
        window_.reset();
    }
}

TEST_F(ModalTest, LongTextsAndButtonLabelsWrapToTheCardInANarrowWindow) {
    const QString message = QStringLiteral(
        "Все данные этого аккаунта на сервере будут заменены данными локального профиля: заметки, "
        "задачи, страницы и люди аккаунта пропадут, и вернуть их будет нельзя.");
    const QString longLabel =
        QStringLiteral("Перенести данные профиля в аккаунт и заменить ими данные аккаунта");
    for (const int width : {390, 1280}) {
        SCOPED_TRACE(width);
        QWidget* window = makeWindow(width, 800);
        auto* dialog =
            new Dialog(window, QStringLiteral("Переход в онлайн-режим с данными профиля"));
        auto* text = new QLabel(message, dialog->card());  // not set to wrap by its maker
        dialog->body()->addWidget(text);
        QPushButton* cancel = dialog->addButton(QStringLiteral("Отмена"), false);
        QPushButton* without = dialog->addButton(QStringLiteral("Без данных"), 1);
        QPushButton* with = dialog->addButton(longLabel, 2, ButtonStyle::filled, true);
        auto answer = dialog->run();
        ASSERT_TRUE(processEventsUntil([&] { return dialog->isVisible(); }));
        test::settle();
        const QRect card = dialog->card()->geometry();
        EXPECT_TRUE(dialog->rect().contains(card)) << card.width();
        EXPECT_EQ(test::settledClippedTexts(dialog->card()), QStringList());
        EXPECT_EQ(with->text(), longLabel);
        if (width == 390) {
            // Stacked, the main action on top, each as wide as the card's content.
            EXPECT_LT(with->geometry().bottom(), without->geometry().top());
            EXPECT_LT(without->geometry().bottom(), cancel->geometry().top());
            EXPECT_EQ(with->width(), cancel->width());
            EXPECT_GT(with->height(), cancel->height());  // its label takes two lines
        }
        dialog->finish(QVariant());
        EXPECT_EQ(runTask(std::move(answer)), QVariant());
    }
}

// Tab goes through a dialog's answer buttons in the order the card shows them: along the row
// on a wide window, and from the top down once a narrow window stands them one above the other
// (the main action on top).
TEST_F(ModalTest, TabGoesThroughTheAnswerButtonsInTheOrderTheyAreShown) {
    for (const int width : {390, 1280}) {
        SCOPED_TRACE(width);
        QWidget* window = makeWindow(width, 800);
        auto* dialog = new Dialog(window, QStringLiteral("Switch to an account"));
        auto* field = new QLineEdit(dialog->card());
        dialog->body()->addWidget(field);
        const bool stacked = width == 390;
        dialog->addButton(QStringLiteral("Cancel"), false);
        dialog->addButton(stacked ? QStringLiteral("Switch without taking the data along")
                                  : QStringLiteral("Without data"),
                          1);
        dialog->addButton(stacked ? QStringLiteral("Take the data of this profile along")
                                  : QStringLiteral("Move my data"),
                          2, ButtonStyle::filled, true);
        auto answer = dialog->run();
        ASSERT_TRUE(processEventsUntil([&] { return dialog->isVisible(); }));
        test::settle();
        field->setFocus();
        ASSERT_TRUE(processEventsUntil([&] { return field->hasFocus(); }));
        // The user tabs from the field through every button and back to the field.
        QList<QPushButton*> reached;
        for (int step = 0; step < 3; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
            ASSERT_NE(button, nullptr);
            reached.append(button);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(field->hasFocus());
        for (qsizetype i = 1; i < reached.size(); ++i) {
            const QRect before = reached[i - 1]->geometry();
            const QRect after = reached[i]->geometry();
            if (stacked) {
                EXPECT_LT(before.bottom(), after.top())
                    << reached[i - 1]->text().toStdString() << " then "
                    << reached[i]->text().toStdString();
            } else {
                EXPECT_LT(before.right(), after.left())
                    << reached[i - 1]->text().toStdString() << " then "
                    << reached[i]->text().toStdString();
            }
        }
        // Shift+Tab goes the same way back.
        QTest::keyClick(field, Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), reached.last());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), reached[1]);
        dialog->finish(QVariant());
        EXPECT_EQ(runTask(std::move(answer)), QVariant());
        window_.reset();
    }
}

// A sheet closed and still sliding away takes no keyboard: Tab from the screen goes on through
// the screen's controls, where it once went into the going sheet and round its controls, and
// the keyboard went with the sheet.
TEST_F(ModalTest, TabPassesOverASheetSlidingAway) {
    QWidget* window = makeWindow(400, 700);
    auto* column = new QVBoxLayout(window);
    auto* first = new QLineEdit();
    auto* second = new QLineEdit();
    column->addWidget(first);
    column->addWidget(second);
    first->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return first->hasFocus(); }));
    QPointer<BottomSheet> sheet = new BottomSheet(first, QStringLiteral("Move to"));
    auto* field = new QLineEdit(sheet->panel());
    sheet->body()->addWidget(field);
    sheet->addButton(QStringLiteral("Move"), true, ButtonStyle::filled, true);
    auto answer = sheet->run();
    ASSERT_TRUE(processEventsUntil([&] { return field->hasFocus(); }));
    QTest::keyClick(field, Qt::Key_Escape);
    ASSERT_TRUE(first->hasFocus());
    ASSERT_TRUE(sheet && sheet->isVisible());
    for (QWidget* expected : {second, first, second}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected)
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "nothing");
    }
    EXPECT_EQ(runTask(std::move(answer)), QVariant());
    EXPECT_TRUE(processEventsUntil([&] { return sheet.isNull(); }));
    EXPECT_TRUE(second->hasFocus());
}

TEST_F(ModalTest, SheetAnswersByHowItIsClosed) {
    QWidget* window = makeWindow(400, 700);
    for (const CloseCase& testCase : kCloseCases) {
        SCOPED_TRACE(testCase.name);
        QPointer<BottomSheet> sheet = new BottomSheet(window, QStringLiteral("Move to"));
        auto* field = new QLineEdit(sheet->panel());
        sheet->body()->addWidget(field);
        QPushButton* no = sheet->addButton(QStringLiteral("Cancel"), false);
        QPushButton* yes =
            sheet->addButton(QStringLiteral("Move"), true, ButtonStyle::filled, true);
        auto answer = sheet->run();
        // The first control takes the focus; the panel slides up to the bottom edge.
        EXPECT_TRUE(processEventsUntil([&] { return field->hasFocus(); }));
        EXPECT_TRUE(processEventsUntil(
            [&] { return sheet->panel()->geometry().bottom() == window->rect().bottom(); }));

        closeBy(testCase.close, sheet, field, yes, no);
        EXPECT_EQ(runTask(std::move(answer)), testCase.expected);
        // It slides away and deletes itself.
        EXPECT_TRUE(processEventsUntil([&] { return sheet.isNull(); }));
    }
}

TEST_F(ModalTest, SheetFillsANarrowWindowAndIsCentredAtItsMaximumWidthOnAWideOne) {
    QWidget* window = makeWindow(400, 700);
    auto* sheet = new BottomSheet(window, QStringLiteral("Filters"), 560);
    sheet->body()->addWidget(new QLabel(QStringLiteral("Only tasks")));
    auto answer = sheet->run();
    ASSERT_TRUE(processEventsUntil(
        [&] { return sheet->panel()->geometry().bottom() == window->rect().bottom(); }));
    EXPECT_EQ(sheet->panel()->geometry().left(), 0);
    EXPECT_EQ(sheet->panel()->width(), 400);

    window->resize(1200, 700);
    ASSERT_TRUE(processEventsUntil([&] { return sheet->panel()->width() == 560; }));
    EXPECT_EQ(sheet->panel()->geometry().left(), (1200 - 560) / 2);
    EXPECT_EQ(sheet->panel()->geometry().bottom(), window->rect().bottom());
    EXPECT_EQ(sheet->geometry(), window->rect());

    sheet->finish(QStringLiteral("done"));
    EXPECT_EQ(runTask(std::move(answer)), QVariant(QStringLiteral("done")));
}

// Tab goes on from the time picker's field, past its hour and minute, to the answer buttons, and
// Enter on OK answers the time typed. Before, Tab went round inside the field for good: the
// field's own text part counted as a control of its own, which handed the keyboard back.
TEST_F(ModalTest, TabLeavesTheTimePickersFieldForItsButtons) {
    QWidget* window = makeWindow(400, 700);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto picking = pickTime(window, QTime(10, 30), {}, QStringLiteral("HH:mm"));
    Dialog* dialog = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        dialog = window->findChild<Dialog*>(QStringLiteral("time-picker"));
        return dialog && dialog->isVisible() &&
               QApplication::focusWidget() ==
                   dialog->findChild<QWidget*>(QStringLiteral("time-picker-field"));
    }));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("0945"));
    QWidget* ok = dialog->findChild<QWidget*>(QStringLiteral("time-picker-ok"));
    QStringList met;
    for (int press = 0; press < 6 && QApplication::focusWidget() != ok; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        met << QApplication::focusWidget()->objectName();
    }
    ASSERT_EQ(QApplication::focusWidget(), ok) << met.join(", ").toStdString();
    EXPECT_TRUE(met.contains(QStringLiteral("time-picker-cancel")));
    QTest::keyClick(ok, Qt::Key_Return);
    EXPECT_EQ(runTask(std::move(picking)), std::optional<QTime>(QTime(9, 45)));
}

// Dialogs and bottom sheets: how each way of closing them answers.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "widgets/bottom_sheet.h"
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
        // The dialog lies over the whole window, the card in its middle.
        EXPECT_EQ(dialog->geometry(), window->geometry());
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

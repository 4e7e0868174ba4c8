#include "widgets/snack_bar.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "support/run_task.h"
#include "support/ui_fixture.h"

using namespace vellumby;
using vellumby::test::processEventsUntil;

namespace {

class SnackBarTest : public test::UiTest {
protected:
    QPushButton* actionButton(SnackBarHost* host) {
        return host->findChild<QPushButton*>(QStringLiteral("snack-bar-action"));
    }
};

}  // namespace

TEST_F(SnackBarTest, MessagesShowOneAtATimeInTheOrderTheyCame) {
    QWidget* window = makeWindow(400, 700);
    showSnackBar(window, {QStringLiteral("Saved")});
    showSnackBar(window, {QStringLiteral("Moved to Work")});
    SnackBarHost* host = SnackBarHost::of(window);
    EXPECT_EQ(SnackBarHost::of(window), host);
    EXPECT_EQ(host->currentText(), QStringLiteral("Saved"));
    EXPECT_EQ(host->findChild<QLabel*>(QStringLiteral("snack-bar-text"))->text(),
              QStringLiteral("Saved"));
    EXPECT_EQ(host->waiting(), 1);
    EXPECT_TRUE(host->isVisible());
    EXPECT_FALSE(actionButton(host)->isVisible());
    // At the bottom of the window, within its margins.
    EXPECT_LT(host->geometry().bottom(), window->height());
    EXPECT_GT(host->geometry().top(), window->height() / 2);
    EXPECT_GT(host->geometry().left(), 0);

    host->dismiss();
    EXPECT_EQ(host->currentText(), QStringLiteral("Moved to Work"));
    EXPECT_EQ(host->waiting(), 0);
    host->dismiss();
    EXPECT_EQ(host->currentText(), QString());
    EXPECT_FALSE(host->isVisible());
}

TEST_F(SnackBarTest, AMessageGoesWhenItsTimeIsUpAndTheNextFollows) {
    QWidget* window = makeWindow();
    showSnackBar(window, {.text = QStringLiteral("First"), .durationMs = 30});
    showSnackBar(window, {.text = QStringLiteral("Second"), .durationMs = 30});
    SnackBarHost* host = SnackBarHost::of(window);
    EXPECT_TRUE(processEventsUntil([&] { return host->currentText() == "Second"; }));
    EXPECT_TRUE(processEventsUntil([&] { return !host->isVisible(); }));
}

TEST_F(SnackBarTest, TheActionRunsOnceAndTheBarMovesOn) {
    QWidget* window = makeWindow();
    int undone = 0;
    showSnackBar(window,
                 {QStringLiteral("Task deleted"), QStringLiteral("Undo"), [&] { ++undone; }});
    showSnackBar(window, {QStringLiteral("Synced")});
    SnackBarHost* host = SnackBarHost::of(window);
    QPushButton* action = actionButton(host);
    ASSERT_TRUE(action->isVisible());
    EXPECT_EQ(action->text(), QStringLiteral("Undo"));

    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_EQ(undone, 1);
    EXPECT_EQ(host->currentText(), QStringLiteral("Synced"));
    EXPECT_FALSE(action->isVisible());
}

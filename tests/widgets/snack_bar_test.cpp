#include "widgets/snack_bar.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "support/clipped_texts.h"
#include "support/dialog_reach.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "ui/app/translation_service.h"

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

// A long message with its action shows whole, its action within reach, in every window the
// user may have (in the lowest and narrowest the action goes under the text: beside it the text
// was a column taller than the window, the bar's top out of sight); a click on the action runs
// it.
TEST_F(SnackBarTest, AMessageAndItsActionFitEveryWindow) {
    for (const auto& [look, height] : test::screenWindows()) {
        const test::ScopedScreenLook shown(look);
        SCOPED_TRACE(height);
        QWidget* window = makeWindow(look.width, height);
        int retried = 0;
        // It stays while the screen is checked, however slow the machine.
        showSnackBar(window,
                     {i18n::tr(QStringLiteral("user_errors.version_conflict")),
                      i18n::tr(QStringLiteral("common.retry")), [&] { ++retried; }, 600000});
        SnackBarHost* host = SnackBarHost::of(window);
        ASSERT_TRUE(processEventsUntil([&] { return host->isVisible(); }));
        EXPECT_EQ(test::settledClippedTexts(window), QStringList());
        EXPECT_EQ(test::settledMisplacedControls(host), QStringList());
        EXPECT_TRUE(window->rect().contains(host->geometry()));
        // A wide window keeps the action beside the text.
        if (look.width >= 1280)
            EXPECT_LT(
                actionButton(host)->geometry().top(),
                host->findChild<QLabel*>(QStringLiteral("snack-bar-text"))->geometry().bottom());
        QTest::mouseClick(actionButton(host), Qt::LeftButton);
        EXPECT_EQ(retried, 1);
        window_.reset();
    }
    translations().setLocale(QStringLiteral("en"));
}

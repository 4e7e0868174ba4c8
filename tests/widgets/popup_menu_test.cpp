#include "widgets/popup_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>

#include "support/run_task.h"
#include "support/ui_fixture.h"

using namespace vellumby;
using vellumby::test::processEventsUntil;
using vellumby::test::runTask;

namespace {

class PopupMenuTest : public test::UiTest {};

}  // namespace

TEST_F(PopupMenuTest, AnswersWithTheChosenActionOrNoneWhenClosed) {
    QWidget* window = makeWindow();
    QMenu menu(window);
    QAction* rename = menu.addAction(QStringLiteral("Rename"));
    QAction* remove = menu.addAction(QStringLiteral("Delete"));

    auto chosen = choose(&menu, window->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(processEventsUntil([&] { return menu.isVisible(); }));
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(remove).center());
    EXPECT_EQ(runTask(std::move(chosen)).data(), remove);

    auto closed = choose(&menu, window->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(processEventsUntil([&] { return menu.isVisible(); }));
    QTest::keyClick(&menu, Qt::Key_Escape);
    EXPECT_EQ(runTask(std::move(closed)).data(), nullptr);

    auto byKeys = choose(&menu, window->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(processEventsUntil([&] { return menu.isVisible(); }));
    QTest::keyClick(&menu, Qt::Key_Down);
    QTest::keyClick(&menu, Qt::Key_Return);
    EXPECT_EQ(runTask(std::move(byKeys)).data(), rename);
}

/*
 * Checks that choose() gives a task ending with the key of the picked menu entry, or with an empty
 * string once the menu is closed without a pick, and that the menu is destroyed afterwards. Each
 * round builds a menu, starts choose(), acts on the popup, runs the task to its end and then waits
 * for the menu to go.
 */
#include "widgets/popup_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QTest>

#include "support/menu_clicks.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"

using namespace vellumby;
using vellumby::test::processEventsUntil;
using vellumby::test::runTask;

namespace {

class PopupMenuTest : public test::UiTest {
protected:
    // A fresh menu with two entries; `deleteOnClose` as menus that go with their closing.
    QMenu* makeMenu(bool deleteOnClose) {
        auto* menu = new QMenu(window_.get());
        menu->setObjectName(QStringLiteral("test-menu"));
        if (deleteOnClose) menu->setAttribute(Qt::WA_DeleteOnClose);
        addChoice(menu, QStringLiteral("rename"), QStringLiteral("Rename"));
        addChoice(menu, QStringLiteral("delete"), QStringLiteral("Delete"));
        return menu;
    }
};

}  // namespace

TEST_F(PopupMenuTest, AnswersTheChosenKeyOrNothingWhenClosedAndThenGoes) {
    QWidget* window = makeWindow();
    for (const bool deleteOnClose : {false, true}) {
        SCOPED_TRACE(deleteOnClose ? "deleted on close" : "kept on close");
        // A QPointer turns null by itself once the QMenu is destroyed, which is what the waits on
        // !menu rely on.
        QPointer<QMenu> menu = makeMenu(deleteOnClose);
        auto chosen = choose(menu, window->mapToGlobal(QPoint(20, 20)));
        ASSERT_TRUE(test::clickMenuEntry(QStringLiteral("test-menu"), QStringLiteral("delete")));
        EXPECT_EQ(runTask(std::move(chosen)), QStringLiteral("delete"));
        EXPECT_TRUE(processEventsUntil([&] { return !menu; }));

        menu = makeMenu(deleteOnClose);
        auto closed = choose(menu, window->mapToGlobal(QPoint(20, 20)));
        // The key is meant for a menu already showing, so its popup is awaited first.
        ASSERT_TRUE(processEventsUntil([&] { return menu->isVisible(); }));
        QTest::keyClick(menu, Qt::Key_Escape);
        EXPECT_EQ(runTask(std::move(closed)), QString());
        EXPECT_TRUE(processEventsUntil([&] { return !menu; }));

        menu = makeMenu(deleteOnClose);
        auto byKeys = choose(menu, window->mapToGlobal(QPoint(20, 20)));
        ASSERT_TRUE(processEventsUntil([&] { return menu->isVisible(); }));
        // Down moves to the first entry, so Return answers "rename", which makeMenu() added first.
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
        EXPECT_EQ(runTask(std::move(byKeys)), QStringLiteral("rename"));
        EXPECT_TRUE(processEventsUntil([&] { return !menu; }));
    }
}

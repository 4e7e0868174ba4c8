/*
 * Exercises a widget that keeps a stack of pages over a root: push hands back a task, and that
 * task yields the value the page is popped with, or an empty QVariant when it goes away in another
 * manner. The fixture puts one navigator with a root holding a line edit into a window. The tests
 * keep the task of each push, close the page by pop, key, mouse or deletion, and only then run the
 * task to read its answer. The depth counts the root too, so one pushed page gives 2.
 */
#include "widgets/navigator.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "widgets/app_bar.h"

using namespace vellumby;
using vellumby::test::processEventsUntil;
using vellumby::test::runTask;

namespace {

class NavigatorTest : public test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        QWidget* window = makeWindow();
        navigator_ = new Navigator(window);
        auto* layout = new QVBoxLayout(window);
        layout->addWidget(navigator_);
        root_ = new QWidget();
        rootField_ = new QLineEdit(root_);
        navigator_->setRoot(root_);
        ASSERT_TRUE(processEventsUntil([&] { return navigator_->isVisible(); }));
    }

    Navigator* navigator_ = nullptr;
    QWidget* root_ = nullptr;
    QLineEdit* rootField_ = nullptr;
};

}  // namespace

TEST_F(NavigatorTest, APushedPageAnswersWithTheValueItIsPoppedWith) {
    // The QPointer turns null when the page is destroyed, so the last check can watch for the
    // deletion without touching a dangling pointer.
    QPointer<QWidget> page = new QWidget();
    auto pushed = navigator_->push(page);
    EXPECT_EQ(navigator_->currentPage(), page.data());
    EXPECT_EQ(navigator_->depth(), 2);
    EXPECT_EQ(Navigator::of(page), navigator_);

    EXPECT_TRUE(navigator_->pop(QStringLiteral("saved")));
    EXPECT_EQ(runTask(std::move(pushed)), QVariant(QStringLiteral("saved")));
    EXPECT_EQ(navigator_->currentPage(), root_);
    // The popped page is deleted.
    EXPECT_TRUE(processEventsUntil([&] { return page.isNull(); }));
}

TEST_F(NavigatorTest, EscAndTheMouseBackButtonPopWithNoValueButNeverTheRoot) {
    auto* first = new QWidget();
    auto firstPushed = navigator_->push(first);
    auto* second = new QLineEdit();
    auto secondPushed = navigator_->push(second);
    EXPECT_EQ(navigator_->depth(), 3);

    // The pages close from the top down: Esc takes the depth from 3 to 2, the mouse button then
    // leaves the root alone.
    QTest::keyClick(second, Qt::Key_Escape);
    EXPECT_EQ(runTask(std::move(secondPushed)), QVariant());
    EXPECT_EQ(navigator_->currentPage(), first);

    QTest::mouseClick(first, Qt::BackButton);
    EXPECT_EQ(runTask(std::move(firstPushed)), QVariant());
    EXPECT_EQ(navigator_->currentPage(), root_);

    QTest::keyClick(root_, Qt::Key_Escape);
    EXPECT_EQ(navigator_->currentPage(), root_);
    // At the root pop reports false, even when it is given a value to answer with.
    EXPECT_FALSE(navigator_->pop(1));
}

TEST_F(NavigatorTest, TheAppBarBackButtonShowsAboveTheRootAndPops) {
    auto* page = new QWidget();
    auto* bar = new AppBar(QStringLiteral("Details"), page);
    auto pushed = navigator_->push(page);
    // The bar was built before its page was pushed, so the button cannot settle at construction
    // whether there is a page to go back to.
    auto* back = bar->findChild<QToolButton*>(QStringLiteral("app-bar-back"));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isVisible());
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(runTask(std::move(pushed)), QVariant());

    auto* rootBar = new AppBar(QStringLiteral("Home"));
    // This replaces the fixture's root, so root_ and rootField_ are not used after it.
    navigator_->setRoot(rootBar);
    EXPECT_FALSE(rootBar->backButton()->isVisible());
}

TEST_F(NavigatorTest, FocusReturnsToWhereItWasBeforeThePush) {
    rootField_->setFocus();
    // The field must really hold the focus before the push, or there would be no earlier place to
    // return to.
    ASSERT_TRUE(processEventsUntil([&] { return rootField_->hasFocus(); }));
    auto* page = new QLineEdit();
    auto pushed = navigator_->push(page);
    EXPECT_TRUE(processEventsUntil([&] { return page->hasFocus(); }));
    navigator_->pop();
    EXPECT_TRUE(processEventsUntil([&] { return rootField_->hasFocus(); }));
    runTask(std::move(pushed));
}

// A page that takes no keyboard itself gives it to its first control below its app bar (the
// controls of a scroll area, not the area), where it stayed on the page with nothing marked; a
// page with nothing below its bar yet (still loading) keeps it until its content takes it.
TEST_F(NavigatorTest, APushedPageStartsWithTheKeyboardOnItsFirstControlBelowItsBar) {
    for (const bool content : {true, false}) {
        SCOPED_TRACE(content ? "content" : "loading");
        auto* page = new QWidget();
        auto* column = new QVBoxLayout(page);
        column->addWidget(new AppBar(QStringLiteral("Page"), page));
        QPushButton* first = nullptr;
        if (content) {
            auto* scroll = new QScrollArea(page);
            auto* inside = new QWidget();
            auto* rows = new QVBoxLayout(inside);
            first = new QPushButton(QStringLiteral("First"), inside);
            rows->addWidget(first);
            rows->addWidget(new QPushButton(QStringLiteral("Second"), inside));
            scroll->setWidget(inside);
            column->addWidget(scroll);
        }
        auto pushed = navigator_->push(page);
        // Without content first stays null, and the page itself is expected to hold the focus.
        QWidget* expected = content ? static_cast<QWidget*>(first) : page;
        EXPECT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == expected; }))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "nothing");
        navigator_->pop();
        runTask(std::move(pushed));
    }
}

TEST_F(NavigatorTest, APageDeletedOnItsOwnOrWithTheNavigatorAnswersWithNoValue) {
    auto* deleted = new QWidget();
    auto deletedPushed = navigator_->push(deleted);
    auto* top = new QWidget();
    auto topPushed = navigator_->push(top);
    // The page deleted lies under the top one: the depth falls from 3 to 2 and the current page
    // stays the same.
    delete deleted;
    EXPECT_EQ(runTask(std::move(deletedPushed)), QVariant());
    EXPECT_EQ(navigator_->depth(), 2);
    EXPECT_EQ(navigator_->currentPage(), top);

    // The task of the top page outlives the navigator and must still finish. Qt takes a deleted
    // child out of its parent, so the window does not delete it again.
    delete navigator_;
    EXPECT_EQ(runTask(std::move(topPushed)), QVariant());
}

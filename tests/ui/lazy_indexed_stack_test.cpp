/*
 * Exercises a stack of six sub-views that builds a view only when its position is shown, keeps it
 * from then on and lets hidden views rest. The fixture gives the stack six builder closures that
 * add to a counter per position, so the tests read from the counters what was built and how often.
 * Each test picks a starting index in the constructor, and the later moves go through setIndex().
 */
#include "ui/app/lazy_indexed_stack.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QVBoxLayout>

#include "support/ui_fixture.h"
#include "utils/errors.h"
#include "widgets/spinner.h"

using namespace vellumby;

namespace {

// Six sub-views, each a text field with a spinner, counting how often each is built.
class LazyIndexedStackTest : public test::UiTest {
protected:
    std::vector<LazyIndexedStack::Builder> builders() {
        std::vector<LazyIndexedStack::Builder> result;
        for (int index = 0; index < 6; ++index) {
            // The index is captured by value because the loop variable is gone when the stack runs
            // the builder; the fixture is captured by pointer to reach the counters.
            result.push_back([this, index](QWidget* parent) {
                ++builds_[index];
                auto* view = new QWidget(parent);
                auto* layout = new QVBoxLayout(view);
                layout->addWidget(new QLineEdit(view));
                layout->addWidget(new Spinner(24, view));
                return view;
            });
        }
        return result;
    }

    std::array<int, 6> builds_{};
};

}  // namespace

TEST_F(LazyIndexedStackTest, OnlyTheShownPositionIsBuilt) {
    QWidget* window = makeWindow();
    auto* stack = new LazyIndexedStack(builders(), 3, window);
    stack->show();
    EXPECT_EQ(builds_, (std::array<int, 6>{0, 0, 0, 1, 0, 0}));
    for (int index : {0, 1, 2, 4, 5}) EXPECT_EQ(stack->widgetAt(index), nullptr) << index;
    EXPECT_TRUE(stack->widgetAt(3)->isVisible());
}

TEST_F(LazyIndexedStackTest, ShownViewsAreKeptWithTheirStateAndBuiltOnce) {
    QWidget* window = makeWindow();
    auto* stack = new LazyIndexedStack(builders(), 3, window);
    stack->show();
    QWidget* third = stack->widgetAt(3);
    third->findChild<QLineEdit*>()->setText(QStringLiteral("half-typed"));

    stack->setIndex(1);
    QWidget* first = stack->widgetAt(1);
    EXPECT_FALSE(third->isVisible());
    EXPECT_TRUE(first->isVisible());
    // Position 1 is shown twice and position 3 three times, so a stack that rebuilt on return
    // would push a counter past one.
    stack->setIndex(3);
    stack->setIndex(1);
    stack->setIndex(3);

    EXPECT_EQ(builds_, (std::array<int, 6>{0, 1, 0, 1, 0, 0}));
    EXPECT_EQ(stack->widgetAt(3), third);
    EXPECT_EQ(stack->widgetAt(1), first);
    EXPECT_EQ(third->findChild<QLineEdit*>()->text(), QStringLiteral("half-typed"));
    EXPECT_EQ(stack->index(), 3);
}

TEST_F(LazyIndexedStackTest, AHiddenViewsAnimationStandsStill) {
    QWidget* window = makeWindow();
    auto* stack = new LazyIndexedStack(builders(), 0, window);
    stack->show();
    auto* spinner = stack->widgetAt(0)->findChild<Spinner*>();
    EXPECT_TRUE(spinner->isSpinning());
    stack->setIndex(2);
    // The old pointer can still be used here because the stack hides the view without destroying
    // it.
    EXPECT_FALSE(spinner->isSpinning());
    EXPECT_TRUE(stack->widgetAt(2)->findChild<Spinner*>()->isSpinning());
    stack->setIndex(0);
    EXPECT_TRUE(spinner->isSpinning());
}

TEST_F(LazyIndexedStackTest, AnIndexOutsideTheBuildersIsRefused) {
    QWidget* window = makeWindow();
    auto* stack = new LazyIndexedStack(builders(), 0, window);
    // Six builders make 0 to 5 the valid range, so 6 is the first index past the end.
    EXPECT_THROW(stack->setIndex(6), ArgumentError);
    EXPECT_THROW(stack->setIndex(-1), ArgumentError);
    EXPECT_EQ(stack->index(), 0);
}

/*
 * Checks the onboarding widget by driving it with mouse events in a real window. The fixture opens
 * a preference store in a temporary directory and builds the page with a callback that counts
 * completions and stores the flag; the tests then click or drag and compare page index, button
 * texts, count and flag. Turning a page takes time, so a new index is awaited through the event
 * loop, while "nothing moved" is checked after a fixed pause.
 */
#include "ui/app/onboarding_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "data/preferences/shared_preferences_device_preferences.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "widgets/page_view.h"

using namespace vellumby;
using vellumby::test::processEventsUntil;
using vellumby::test::runTask;

namespace {

// The introduction over real device preferences: its completion records the flag the way
// the app's start does.
class OnboardingPageTest : public test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        preferences_ = std::make_shared<SharedPreferencesDevicePreferences>(
            PreferenceStore::open(dir_.filePath(QStringLiteral("preferences.json"))));
        QWidget* window = makeWindow(420, 760);
        page_ = new OnboardingPage(
            [this] {
                // The stored flag looks the same after one completion or two, so the count tells
                // them apart. Running the write to its end here lets a test read the flag right
                // after the click.
                ++completions_;
                runTask(markOnboardingCompleted(preferences_));
            },
            window);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page_);
        // The layout must have sized the page before a test measures it: swipe() takes its start
        // point from the view's width and height.
        QApplication::processEvents();
    }

    QPushButton* button(const char* name) {
        return page_->findChild<QPushButton*>(QString::fromLatin1(name));
    }

    bool completedInPreferences() { return runTask(isOnboardingCompleted(preferences_)); }

    // Drags across the pages by `dx` pixels, as a finger or the mouse does.
    void swipe(int dx) {
        PageView* pages = page_->pages();
        const QPointF start(pages->width() / 2.0, pages->height() / 2.0);
        const QPointF end = start + QPointF(dx, 0);
        QMouseEvent press(QEvent::MouseButtonPress, start, pages->mapToGlobal(start),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pages, &press);
        // The drag goes in four equal steps: with dx = -200 the moves land 50, 100, 150 and 200
        // pixels left of the centre. A move names no button of its own but carries the left one as
        // held, which marks it as a drag.
        for (int step = 1; step <= 4; ++step) {
            const QPointF at = start + QPointF(dx * step / 4.0, 0);
            QMouseEvent move(QEvent::MouseMove, at, pages->mapToGlobal(at), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(pages, &move);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, end, pages->mapToGlobal(end),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(pages, &release);
    }

    // Declared before the preferences, so it is destroyed after them and the directory outlasts
    // the fixture's hold on the store.
    QTemporaryDir dir_;
    std::shared_ptr<SharedPreferencesDevicePreferences> preferences_;
    OnboardingPage* page_ = nullptr;
    int completions_ = 0;
};

}  // namespace

TEST_F(OnboardingPageTest, NextStepsThroughThePagesAndStartCompletes) {
    EXPECT_FALSE(completedInPreferences());
    EXPECT_EQ(page_->currentIndex(), 0);
    EXPECT_EQ(button("onboarding-next")->text(), QStringLiteral("Next"));
    EXPECT_EQ(button("onboarding-skip")->text(), QStringLiteral("Skip"));
    const auto title = [&](int index) {
        return page_->pages()->page(index)->findChild<QLabel*>("onboarding-title")->text();
    };
    EXPECT_EQ(title(0), QStringLiteral("Your knowledge base"));
    EXPECT_EQ(title(1), QStringLiteral("Plan your tasks"));
    EXPECT_EQ(title(2), QStringLiteral("Ask your assistant"));

    QTest::mouseClick(button("onboarding-next"), Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([&] { return page_->currentIndex() == 1; }));
    EXPECT_EQ(button("onboarding-next")->text(), QStringLiteral("Next"));
    QTest::mouseClick(button("onboarding-next"), Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([&] { return page_->currentIndex() == 2; }));
    EXPECT_EQ(button("onboarding-next")->text(), QStringLiteral("Get started"));
    // Reaching the last page is not completion; the next click is.
    EXPECT_EQ(completions_, 0);

    QTest::mouseClick(button("onboarding-next"), Qt::LeftButton);
    EXPECT_EQ(completions_, 1);
    EXPECT_TRUE(completedInPreferences());
}

TEST_F(OnboardingPageTest, SkipOnTheFirstPageCompletesAtOnce) {
    QTest::mouseClick(button("onboarding-skip"), Qt::LeftButton);
    EXPECT_EQ(completions_, 1);
    EXPECT_EQ(page_->currentIndex(), 0);
    EXPECT_TRUE(completedInPreferences());
}

TEST_F(OnboardingPageTest, SwipingToTheLastPageAndBackTurnsTheButton) {
    const int width = page_->pages()->width();
    // The drags below are fractions of this width: half of it turns a page, a tenth does not. A
    // view not yet laid out would make both too short to tell apart.
    ASSERT_GT(width, 100);
    swipe(-width / 2);
    EXPECT_TRUE(processEventsUntil([&] { return page_->currentIndex() == 1; }));
    swipe(-width / 2);
    EXPECT_TRUE(processEventsUntil([&] { return page_->currentIndex() == 2; }));
    EXPECT_EQ(button("onboarding-next")->text(), QStringLiteral("Get started"));
    // Past the last page nothing moves.
    swipe(-width / 2);
    // There is no change to wait for, so the test gives a wrong turn time to show itself.
    test::settle(400);
    EXPECT_EQ(page_->currentIndex(), 2);

    swipe(width / 2);
    EXPECT_TRUE(processEventsUntil([&] { return page_->currentIndex() == 1; }));
    EXPECT_EQ(button("onboarding-next")->text(), QStringLiteral("Next"));
    // A short drag springs back.
    swipe(width / 10);
    test::settle(400);
    EXPECT_EQ(page_->currentIndex(), 1);
    EXPECT_EQ(completions_, 0);
    EXPECT_FALSE(completedInPreferences());
}

TEST_F(OnboardingPageTest, TheTextsFollowTheLanguage) {
    // The texts are read straight after the call, without running the event loop, so the page has
    // to retranslate itself within setLocale().
    translations().setLocale(QStringLiteral("ru"));
    EXPECT_EQ(button("onboarding-next")->text(), QStringLiteral("Далее"));
    EXPECT_EQ(button("onboarding-skip")->text(), QStringLiteral("Пропустить"));
    translations().setLocale(QStringLiteral("en"));
    EXPECT_EQ(button("onboarding-next")->text(), QStringLiteral("Next"));
}

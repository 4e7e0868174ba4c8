#include "ui/shared_pages/shared_page_join_prompt.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "utils/async_event.h"
#include "widgets/bottom_sheet.h"
#include "widgets/dialog.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

class SharedPageJoinPromptTest : public UiTest {
protected:
    // The prompt's surface (a dialog or a sheet) once it shows its field.
    QWidget* prompt(QWidget* window) {
        QWidget* found = nullptr;
        processEventsUntil([&] {
            found = window->findChild<QWidget*>(QStringLiteral("shared-join-prompt"));
            return found &&
                   found->findChild<QLineEdit*>(QStringLiteral("shared-invite-code-field"));
        });
        return found;
    }
};

TEST_F(SharedPageJoinPromptTest, ADialogFrom600PixelsAndASheetBelow) {
    for (const int width : {600, 599}) {
        QWidget* window = makeWindow(width, 700);
        auto asking = showSharedPageJoinPrompt(window);
        QWidget* surface = prompt(window);
        ASSERT_TRUE(surface) << width;
        EXPECT_EQ(qobject_cast<Dialog*>(surface) != nullptr, width >= 600) << width;
        EXPECT_EQ(qobject_cast<BottomSheet*>(surface) != nullptr, width < 600) << width;
        surface->findChild<QPushButton*>(QStringLiteral("shared-invite-cancel"))->click();
        EXPECT_EQ(runTask(std::move(asking)), std::nullopt);
    }
}

// The code field and the buttons lie whole in the view of the prompt, also in the narrowest
// window (a 400 px screen at one and a half times the size).
TEST_F(SharedPageJoinPromptTest, TheFieldAndButtonsAreShownWholeInEveryLook) {
    std::vector<ScreenLook> looks(std::begin(kScreenLooks), std::end(kScreenLooks));
    looks.push_back({"en", 260, 14});
    looks.push_back({"ru", 260, 20});
    for (const ScreenLook& look : looks) {
        const ScopedScreenLook scoped(look);
        QWidget* window = makeWindow(look.width, 700);
        auto asking = showSharedPageJoinPrompt(window);
        QWidget* surface = prompt(window);
        ASSERT_TRUE(surface);
        auto* field = surface->findChild<QLineEdit*>(QStringLiteral("shared-invite-code-field"));
        auto* area = surface->findChild<QScrollArea*>();
        ASSERT_TRUE(area);
        const QList<QWidget*> parts = {
            field, surface->findChild<QWidget*>(QStringLiteral("shared-invite-cancel")),
            surface->findChild<QWidget*>(QStringLiteral("shared-invite-submit"))};
        // What lies outside the window or the prompt's view once the sheet has slid in.
        const auto outside = [&] {
            QStringList names;
            const QRect view(area->viewport()->mapTo(window, QPoint(0, 0)),
                             area->viewport()->size());
            for (QWidget* part : parts) {
                const QRect placed(part->mapTo(window, QPoint(0, 0)), part->size());
                if (!window->rect().contains(placed) ||
                    (area->isAncestorOf(part) && !view.contains(placed)))
                    names << part->objectName();
            }
            return names;
        };
        processEventsUntil([&] { return outside().isEmpty(); }, 3000);
        EXPECT_EQ(outside(), QStringList());
        surface->findChild<QPushButton*>(QStringLiteral("shared-invite-cancel"))->click();
        EXPECT_EQ(runTask(std::move(asking)), std::nullopt);
    }
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(SharedPageJoinPromptTest, TheCodeIsTrimmedAndABlankOneCannotBeSent) {
    QWidget* window = makeWindow(800, 700);
    auto asking = showSharedPageJoinPrompt(window);
    QWidget* surface = prompt(window);
    ASSERT_TRUE(surface);
    auto* field = surface->findChild<QLineEdit*>(QStringLiteral("shared-invite-code-field"));
    auto* submit = surface->findChild<QPushButton*>(QStringLiteral("shared-invite-submit"));
    EXPECT_TRUE(processEventsUntil([&] { return field->hasFocus(); }));
    QTest::keyClicks(field, QStringLiteral("   "));
    EXPECT_FALSE(submit->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    settle(20);
    EXPECT_TRUE(surface->isVisible());
    field->setText(QStringLiteral("  AB12CD  "));
    EXPECT_TRUE(submit->isEnabled());
    submit->click();
    EXPECT_EQ(runTask(std::move(asking)), QStringLiteral("AB12CD"));
}

TEST_F(SharedPageJoinPromptTest, QuickCreateKeepsAFailedTitleAndClearsACreatedOne) {
    QWidget* window = makeWindow(800, 700);
    std::vector<QString> asked;
    bool answer = false;
    auto pending = std::make_shared<AsyncEvent>();
    int joins = 0;
    auto* quick = new SharedPageQuickCreate(
        [&, pending](QString title) -> QCoro::Task<bool> {
            asked.push_back(title);
            co_await *pending;
            co_return answer;
        },
        [&] { ++joins; }, QStringLiteral("Title"), QStringLiteral("Join"), window);
    quick->show();
    auto* field = quick->findChild<QLineEdit*>(QStringLiteral("shared-page-title-field"));
    auto* create = quick->findChild<QPushButton*>(QStringLiteral("shared-page-create-button"));
    EXPECT_FALSE(create->isEnabled());
    field->setText(QStringLiteral("  Trip  "));
    auto first = quick->submit();
    EXPECT_TRUE(quick->isSubmitting());
    EXPECT_FALSE(create->isEnabled());
    runTask(quick->submit());  // a second submit while the first runs does nothing
    EXPECT_EQ(asked, std::vector<QString>{QStringLiteral("Trip")});
    pending->set();
    runTask(std::move(first));
    EXPECT_EQ(field->text(), QStringLiteral("  Trip  "));
    EXPECT_TRUE(field->hasFocus());

    answer = true;
    runTask(quick->submit());
    EXPECT_TRUE(field->text().isEmpty());
    quick->findChild<QPushButton*>(QStringLiteral("shared-page-join-button"))->click();
    EXPECT_EQ(joins, 1);
}

}  // namespace

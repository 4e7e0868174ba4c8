/*
 * Checks how a user enters an invite code and what comes of it: the prompt alone, the quick-create
 * row, and a whole join against the fake server. The prompt tests keep the task that
 * showSharedPageJoinPrompt returns, drive the widgets by object name, and then run the task to
 * read its answer: nullopt after a cancel, the trimmed code after a submit. The failure test goes
 * through SharedPagesRepositoryView instead, with a fault queued before the click, and follows the
 * flow from the first prompt to a second one and on to the joined page's row.
 */
#include "ui/shared_pages/shared_page_join_prompt.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "domain/shared_pages/shared_pages_exception.h"
#include "support/run_task.h"
#include "support/shared_page_editor_fixture.h"
#include "support/ui_fixture.h"
#include "ui/app/shared_pages_repository_view.h"
#include "ui/app/tab_host_common.h"
#include "ui/app/theme.h"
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

// The two widths sit on either side of the limit: 600 must give a Dialog and no BottomSheet, 599 a
// BottomSheet and no Dialog. Both casts are checked, so a surface of some third kind fails too.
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
    // 400 / 1.5 is about 267, so 260 is a little narrower than the case it stands for.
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
                // A part must lie in the window. One inside the scroll area must also lie in its
                // viewport, because a part scrolled out of view can still fall within the window's
                // bounds.
                if (!window->rect().contains(placed) ||
                    (area->isAncestorOf(part) && !view.contains(placed)))
                    names << part->objectName();
            }
            return names;
        };
        // The sheet may still be sliding, so the parts get up to 3 seconds to arrive. The check
        // that follows calls outside() again, so a failure lists the names of the parts that are
        // still cut off.
        processEventsUntil([&] { return outside().isEmpty(); }, 3000);
        EXPECT_EQ(outside(), QStringList());
        surface->findChild<QPushButton*>(QStringLiteral("shared-invite-cancel"))->click();
        EXPECT_EQ(runTask(std::move(asking)), std::nullopt);
    }
    // The last look is a Russian one; English is set again so that later tests in the same process
    // don't meet its texts.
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
    // Gives a wrongly accepted Return time to close the prompt; without it the visibility check
    // could pass before the close took effect.
    settle(20);
    EXPECT_TRUE(surface->isVisible());
    field->setText(QStringLiteral("  AB12CD  "));
    EXPECT_TRUE(submit->isEnabled());
    submit->click();
    EXPECT_EQ(runTask(std::move(asking)), QStringLiteral("AB12CD"));
}

// The create callback is held on an event so that the test can look at the widget in the middle of
// a submit. The first submit answers false and must leave the title for another try; the second
// answers true and must empty the field.
TEST_F(SharedPageJoinPromptTest, QuickCreateKeepsAFailedTitleAndClearsACreatedOne) {
    QWidget* window = makeWindow(800, 700);
    std::vector<QString> asked;
    bool answer = false;
    auto pending = std::make_shared<AsyncEvent>();
    int joins = 0;
    auto* quick = new SharedPageQuickCreate(
        [&, pending](QString title) -> QCoro::Task<bool> {
            asked.push_back(title);
            // The first call stops here until the test sets the event. Nothing resets it, so the
            // second submit gets through without another set().
            co_await *pending;
            co_return answer;
        },
        [&] { ++joins; }, QStringLiteral("Title"), QStringLiteral("Join"), window);
    quick->show();
    auto* field = quick->findChild<QLineEdit*>(QStringLiteral("shared-page-title-field"));
    auto* create = quick->findChild<QPushButton*>(QStringLiteral("shared-page-create-button"));
    EXPECT_FALSE(create->isEnabled());
    field->setText(QStringLiteral("  Trip  "));
    // The task is kept and not yet run to its end: submit() has already got as far as the
    // callback's wait when it returns, which the next checks rely on.
    auto first = quick->submit();
    EXPECT_TRUE(quick->isSubmitting());
    EXPECT_FALSE(create->isEnabled());
    runTask(quick->submit());  // a second submit while the first runs does nothing
    // One entry shows two things: the second submit did not reach the callback, and the title was
    // passed on without its blanks.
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

class SharedPageJoinFailureTest : public SharedPagesWindowTest {
protected:
    // The shown join prompt that is not `before`, once its field has the keyboard.
    QWidget* shownPrompt(const QWidget* before = nullptr) {
        QWidget* found = nullptr;
        processEventsUntil([&] {
            // Cleared on each pass, so a prompt seen earlier but hidden since is not returned. A
            // closed prompt can stay a child of the window for a while, hence the visibility
            // check.
            found = nullptr;
            for (QWidget* widget :
                 window_->findChildren<QWidget*>(QStringLiteral("shared-join-prompt")))
                if (widget != before && widget->isVisible()) found = widget;
            return found && found->findChild<QLineEdit*>(QStringLiteral("shared-invite-code-field"))
                                ->hasFocus();
        });
        return found;
    }
};

// A join that fails on the way (the connection dropped, the server failing) asks again with
// the code the user typed and says what failed; joining from there takes the page.
TEST_F(SharedPageJoinFailureTest, AFailedJoinAsksAgainWithTheTypedCodeAndWhatFailed) {
    const QString recipes =
        QString::fromStdString(server_.withSharedPages([&](FakeSharedPages& pages, qint64 now) {
            // The page belongs to the other account, so the user gets it only by joining. The code
            // is valid for 3600000 ms, one hour from the server's now, which leaves time for both
            // cases.
            const std::string id = pages.addPage(kOtherAccount, "Family recipes", "", now);
            pages.page(id)->invite = FakeSharedPageInvite{"GOOD1234", now + 3600000};
            return id;
        }));
    const struct {
        const char* name;
        FakeServerFault fault;
        SharedPagesException told;
    } cases[] = {
        // Qt sends a request again once on a closed connection: both attempts are cut.
        {"connection lost", FakeServerFault::closeBeforeAnswer().times(2),
         SharedPagesException(QStringLiteral("connection_lost"), std::nullopt, true)},
        {"server error", FakeServerFault::error(500, "database_unavailable"),
         SharedPagesException(QStringLiteral("database_unavailable"), 500, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window_ = std::make_unique<QWidget>();
        window_->resize(1100, 700);
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SharedPagesRepositoryView(repository_, {.clock = clock_}));
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        auto* join = window_->findChild<QPushButton*>(QStringLiteral("shared-page-join-button"));
        ASSERT_TRUE(processEventsUntil([&] { return join->isVisible(); }));
        // Queued for the join route alone and before the click, so that the view loads normally
        // and the first join is the request that fails.
        server_.queueFault(FakeServerRoute::sharedPagesJoin, c.fault);
        QTest::mouseClick(join, Qt::LeftButton);
        QWidget* prompt = shownPrompt();
        ASSERT_NE(prompt, nullptr);
        QTest::keyClicks(prompt->findChild<QLineEdit*>(QStringLiteral("shared-invite-code-field")),
                         QStringLiteral("GOOD1234"));
        QTest::mouseClick(prompt->findChild<QPushButton*>(QStringLiteral("shared-invite-submit")),
                          Qt::LeftButton);

        // The first prompt is passed as `before`; otherwise the wait could be satisfied by the
        // prompt just submitted, while it is still visible.
        QWidget* again = shownPrompt(prompt);
        ASSERT_NE(again, nullptr);
        auto* field = again->findChild<QLineEdit*>(QStringLiteral("shared-invite-code-field"));
        EXPECT_EQ(field->text(), QStringLiteral("GOOD1234"));
        auto* failure = again->findChild<QLabel*>(QStringLiteral("shared-invite-error"));
        ASSERT_NE(failure, nullptr);
        EXPECT_TRUE(failure->isVisible());
        EXPECT_EQ(failure->text(), userErrorMessage(c.told));
        auto* submit = again->findChild<QPushButton*>(QStringLiteral("shared-invite-submit"));
        EXPECT_TRUE(submit->isEnabled());

        server_.clearFaults();
        QTest::mouseClick(submit, Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] {
            auto* row = window_->findChild<QWidget*>(QStringLiteral("shared-page-row-") + recipes);
            return row && row->isVisible();
        }));
        for (QWidget* left : window_->findChildren<QWidget*>(QStringLiteral("shared-join-prompt")))
            EXPECT_FALSE(left->isVisible());
        // The window goes first, so that no view is showing the page while the membership is taken
        // back on the server. With the account out of the page, the next case starts as a
        // non-member again and its join is a real one.
        window_.reset();
        settle(20);
        server_.withSharedPages([&](FakeSharedPages& pages, qint64) {
            std::erase_if(pages.page(recipes.toStdString())->members,
                          [](const auto& member) { return member.accountId == kAccount; });
        });
    }
}

}  // namespace

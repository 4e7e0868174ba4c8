/*
 * Shows the shared pages view in a window over a fake server and works it as a user would, through
 * its list, search, menus, prompts, sheets and editor. The tests put pages on the server or into
 * the local store, show the view at a chosen width, wait until the wanted row is visible and then
 * click or type. Some swap the transport's address between a closed port and the server to be
 * offline and online in turn. Rows and overlays may be replaced while events run, so the helpers
 * look them up by object name. The layout tests repeat the same path in several languages, widths
 * and font sizes.
 */
#include "ui/app/shared_pages_repository_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

#include "domain/shared_pages/unavailable_shared_pages_repository.h"
#include "support/clipped_texts.h"
#include "support/keyboard.h"
#include "support/menu_clicks.h"
#include "support/shared_page_editor_fixture.h"
#include "support/ui_fixture.h"
#include "ui/app/theme.h"
#include "ui/shared_pages/shared_page_editor_page.h"
#include "widgets/bottom_sheet.h"
#include "widgets/dialog.h"
#include "widgets/elided_line_label.h"
#include "widgets/snack_bar.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

class SharedPagesRepositoryViewTest : public SharedPagesWindowTest {
protected:
    // Replaces the window of an earlier call, and the old view dies with it, so a pointer returned
    // before must not be used after a second call. The window owns the new view.
    SharedPagesRepositoryView* show(std::shared_ptr<SharedPagesRepository> repository,
                                    int width = 1100) {
        window_ = std::make_unique<QWidget>();
        window_->resize(width, 700);
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new SharedPagesRepositoryView(std::move(repository), {.clock = clock_});
        layout->addWidget(view);
        window_->show();
        // EXPECT and not ASSERT, because ASSERT can be used only in functions that return void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return view;
    }
    QWidget* row(const QString& pageId) {
        // Null when the list has no such row. A redrawn list may hold a new widget under the same
        // name, so callers ask again instead of keeping the pointer.
        return window_->findChild<QWidget*>(QStringLiteral("shared-page-row-") + pageId);
    }
    bool waitForRow(const QString& pageId) {
        return processEventsUntil([&] { return row(pageId) && row(pageId)->isVisible(); });
    }
    static void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        // The press lands at (10, 10) instead of the widget's centre, which is the default of
        // QTest, so the widget must be larger than that. The ASSERT above leaves this helper
        // alone, not the test that called it.
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(10, 10));
    }

    // The overlay (a dialog or a sheet) called `name` once it shows and its card or panel
    // has come to rest inside it.
    QWidget* overlay(const QString& name) {
        QWidget* found = nullptr;
        processEventsUntil([&] {
            // A closed overlay may still be in the widget tree under the same name, so one that is
            // not visible is passed over.
            for (QWidget* widget : window_->findChildren<QWidget*>(name))
                if (widget->isVisible()) found = widget;
            if (!found) return false;
            // Looks at the direct children, among them the card or panel that slides in. In an
            // overlay 700 px high, a panel 300 px high with its top at 650 would end at 950 and is
            // still moving; with its top at 400 it fits and the wait is over.
            for (QWidget* part : found->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (part->isVisible() && !found->rect().contains(part->geometry())) return false;
            return true;
        });
        // Null means that no visible overlay of that name turned up before the wait ran out.
        return found;
    }
    // Clicks `control`, which opens the overlay called `name`; Esc closes it, and the keyboard
    // goes back to the control (or where it was, for a control that a click does not focus,
    // else to a control that shows).
    void openAndEscape(QWidget* control, const QString& name,
                       const std::function<void(QWidget*)>& check) {
        ASSERT_NE(control, nullptr) << name.toStdString();
        // Remembered before the click, which may move the focus, and held weakly because a redrawn
        // list can delete the widget meanwhile.
        const QPointer<QWidget> before = QApplication::focusWidget();
        click(control);
        QWidget* shown = overlay(name);
        ASSERT_NE(shown, nullptr) << name.toStdString();
        check(shown);
        // The overlay may be deleted once it closes; the weak pointer then turns null, and the
        // wait below takes either deleted or hidden as closed.
        QPointer<QWidget> open(shown);
        // The key goes to the widget that has the keyboard, as a real key press would, and to the
        // overlay itself when nothing has it.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : shown,
                        Qt::Key_Escape);
        ASSERT_TRUE(processEventsUntil([&] { return !open || !open->isVisible(); }))
            << name.toStdString();
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr) << name.toStdString();
        EXPECT_TRUE(focused->isVisible() && window_->isAncestorOf(focused))
            << name.toStdString() << " " << focused->objectName().toStdString();
        // A click focuses a control only if its policy has the ClickFocus bit. StrongFocus (11)
        // has it, as 11 & 2 is 2; TabFocus (1) does not, as 1 & 2 is 0, and then the widget
        // focused before is expected, provided it still exists and is visible.
        if (control->focusPolicy() & Qt::ClickFocus)
            EXPECT_EQ(focused, control) << name.toStdString();
        else if (before && before->isVisible())
            EXPECT_EQ(focused, before.data()) << name.toStdString();
    }
};

TEST_F(SharedPagesRepositoryViewTest, ALocalProfileSeesTheNotice) {
    show(std::make_shared<UnavailableSharedPagesRepository>(
        RepositoryScope::localProfile(kAccountUuid)));
    EXPECT_TRUE(window_->findChild<QWidget*>(QStringLiteral("shared-pages-unavailable")));
    // The list must not be built at all here, as findChild also finds hidden widgets.
    EXPECT_FALSE(window_->findChild<QWidget*>(QStringLiteral("shared-pages-cache")));
}

TEST_F(SharedPagesRepositoryViewTest, ListsThePagesAndFiltersThemByTitle) {
    // Put on the server before the view is shown, so the first load has two pages to tell apart.
    const QString second = serverPage("Recipes");
    auto* view = show(repository_);
    ASSERT_TRUE(waitForRow(pageId_));
    ASSERT_TRUE(waitForRow(second));
    EXPECT_FALSE(view->refreshFailed());
    EXPECT_TRUE(row(pageId_)
                    ->findChild<QLabel*>(QStringLiteral("shared-page-row-subtitle"))
                    ->text()
                    .startsWith(QStringLiteral("Updated by you")));

    view->setSearchOpen(true);
    auto* search = window_->findChild<QLineEdit*>(QStringLiteral("shared-pages-search"));
    // Capitals against the title "Recipes": the filter matches a part of the title and does not
    // mind the case.
    search->setText(QStringLiteral("RECI"));
    // The lookup has to give null, so a row that the filter drops is taken out of the list and not
    // just hidden.
    EXPECT_TRUE(processEventsUntil([&] { return !row(pageId_); }));
    EXPECT_TRUE(row(second));
    search->setText(QStringLiteral("nothing like it"));
    EXPECT_TRUE(processEventsUntil(
        [&] { return window_->findChild<QWidget*>(QStringLiteral("shared-pages-empty")); }));
    // Closing the search also ends its filter, although the text that matched nothing was never
    // cleared by the test.
    view->setSearchOpen(false);
    EXPECT_TRUE(waitForRow(pageId_));
    EXPECT_TRUE(waitForRow(second));
}

TEST_F(SharedPagesRepositoryViewTest, ATitleThatLooksLikeMarkupIsShownAsItsText) {
    // A title from the server naming a picture on this computer: shown as markup, the row
    // would read the file and be as tall as the picture.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString picture = folder.filePath(QStringLiteral("large.png"));
    // The picture is 400 px high and the row may take less than 100, so a title drawn as a picture
    // could not pass.
    QImage image(400, 400, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture));
    const QString title = QStringLiteral("<img src=\"") + picture + QStringLiteral("\">");
    const QString page = serverPage(title.toStdString());
    show(repository_);
    ASSERT_TRUE(waitForRow(page));
    auto* label = row(page)->findChild<ElidedLineLabel*>(QStringLiteral("shared-page-row-title"));
    ASSERT_TRUE(label);
    // The title holds a whole file path and may be cut to fit the row, so the full text is
    // compared and not the visible one.
    EXPECT_EQ(label->fullText(), title);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_LT(label->sizeHint().height(), 100);
    EXPECT_LT(row(page)->height(), 100);
}

TEST_F(SharedPagesRepositoryViewTest, TheListMenusRefreshFetchesPagesSharedMeanwhile) {
    show(repository_);
    ASSERT_TRUE(waitForRow(pageId_));
    const QString later = serverPage("Shared meanwhile");
    // Gives the list time to find the new page by itself. It must not, or the row seen after the
    // refresh would prove nothing.
    settle(100);
    ASSERT_EQ(row(later), nullptr);
    click(window_->findChild<QToolButton*>(QStringLiteral("shared-pages-more")));
    ASSERT_TRUE(clickMenuEntry(QStringLiteral("shared-pages-menu"), QStringLiteral("refresh")));
    EXPECT_TRUE(waitForRow(later));
}

// Offline, the cached list shows under a banner whose Retry is seen to try (it waits while it
// does); once the server answers again, a retry takes the banner away.
TEST_F(SharedPagesRepositoryViewTest, TheOfflineBannersRetryIsSeenToTryAndGoesOnceOnline) {
    runTask(repository_->refresh());  // the cache holds the page
    // The transport asks the callback for its address, so changing this flag between two presses
    // of Retry moves the requests from the closed port to the server under the same view.
    bool offline = true;
    const QUrl closed = closedLoopbackPort();
    const QUrl server = server_.baseUrl();
    auto transport = std::make_shared<HttpSharedPagesTransport>(
        session_, [&]() -> QCoro::Task<QUrl> { co_return offline ? closed : server; });
    auto* view = show(std::make_shared<DriftSharedPagesRepository>(store_, transport), 390);
    ASSERT_TRUE(waitForRow(pageId_));
    auto* banner =
        window_->findChild<QWidget*>(QStringLiteral("shared-pages-offline-cache-banner"));
    auto* retry = window_->findChild<QPushButton*>(QStringLiteral("shared-pages-offline-retry"));
    // An enabled Retry beside the visible banner says that the first refresh has already failed
    // and no attempt is running.
    ASSERT_TRUE(processEventsUntil([&] { return banner->isVisible() && retry->isEnabled(); }));

    QTest::mouseClick(retry, Qt::LeftButton);
    // Checked right after the click with no wait for events, so the button has to be disabled
    // within the click's own handler.
    EXPECT_FALSE(retry->isEnabled());
    // Enabled again means that the attempt is over. The address is still the closed port, so the
    // banner has to be there still.
    ASSERT_TRUE(processEventsUntil([&] { return retry->isEnabled(); }));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_TRUE(view->refreshFailed());

    offline = false;
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([&] { return !banner->isVisible(); }));
    // The list is laid out again from the server's answer.
    EXPECT_TRUE(waitForRow(pageId_));
}

// Online, but nothing listens where the server should be: a page opened from the list (held on
// this device from an earlier visit) says in its body what failed, whole in a narrow window in
// both languages and at both fonts, on the button that tries again; pressed with the keyboard
// while the server is still away it says so again, and once the server is back it shows the page.
TEST_F(SharedPagesRepositoryViewTest, APageOpenedWhileTheServerIsAwaySaysSoAndRetryOpensIt) {
    runTask(repository_->refresh());  // the cache holds the page
    // Three narrow rounds, 320, 320 and 267 px, where the failure text has to wrap, and one wide
    // round of 1100 px. Each builds its own transport, view and window.
    for (const ScreenLook& look : {ScreenLook{"en", 320, 20}, ScreenLook{"ru", 320, 20},
                                   ScreenLook{"ru", 267, 14}, ScreenLook{"en", 1100, 14}}) {
        // Set before the view is built, so its widgets are made in this language and font, and
        // kept until the end of the round.
        const ScopedScreenLook shown(look);
        // The flag is shared with the callback and the two addresses are captured by value, so a
        // request that outlives the round reads nothing from the finished loop body.
        auto offline = std::make_shared<bool>(true);
        auto transport = std::make_shared<HttpSharedPagesTransport>(
            session_,
            [offline, closed = closedLoopbackPort(), server = server_.baseUrl()]()
                -> QCoro::Task<QUrl> { co_return *offline ? closed : server; });
        auto* view =
            show(std::make_shared<DriftSharedPagesRepository>(store_, transport), look.width);
        window_->activateWindow();
        // Key presses and focus changes count only in the active window, so the keyboard steps
        // below need this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        ASSERT_TRUE(waitForRow(pageId_));
        click(row(pageId_));
        ASSERT_TRUE(processEventsUntil([&] { return view->editor() != nullptr; }));
        auto* retry = view->editor()->findChild<QPushButton*>(QStringLiteral("shared-page-retry"));
        // The button becomes visible and enabled when the page's loading has failed; its text is
        // the message that the user reads.
        ASSERT_TRUE(processEventsUntil([&] { return retry->isVisible() && retry->isEnabled(); }));
        // Kept to compare with the text after the second failure, which has to say the same.
        const QString failure = retry->text();
        EXPECT_FALSE(failure.isEmpty());
        EXPECT_EQ(settledClippedTexts(view->editor()), QStringList());
        ASSERT_TRUE(tabTo(retry));
        ASSERT_TRUE(pressKey(Qt::Key_Space));
        // The failure again, and the keyboard back on the button that tried.
        ASSERT_TRUE(processEventsUntil([&] { return retry->isVisible() && retry->isEnabled(); }));
        EXPECT_EQ(retry->text(), failure);
        // The focus has its own wait, because the button can get the keyboard back a little after
        // it is enabled.
        EXPECT_TRUE(processEventsUntil([&] { return retry->hasFocus(); }));

        *offline = false;
        ASSERT_TRUE(tabTo(retry));
        // Return this time, after Space above, so both keys are shown to press the button.
        ASSERT_TRUE(pressKey(Qt::Key_Return));
        // Looked up once, before the page has loaded, so the field has to exist in the editor by
        // now; the null check below turns a missing one into a failed test and not a crash.
        auto* content =
            view->editor()->findChild<QTextEdit*>(QStringLiteral("shared-page-content-field"));
        EXPECT_TRUE(processEventsUntil(
            [&] { return !retry->isVisible() && content && content->isVisible(); }));
        // The window is destroyed while this round's look is still in force, and what that leaves
        // in the event queue is worked off before the next round.
        window_.reset();
        settle(20);
    }
}

TEST_F(SharedPagesRepositoryViewTest, QuickCreateMakesAPageAndOpensItBesideTheList) {
    auto* view = show(repository_);
    ASSERT_TRUE(waitForRow(pageId_));
    auto* field = window_->findChild<QLineEdit*>(QStringLiteral("shared-page-title-field"));
    field->setText(QStringLiteral("Trip"));
    window_->findChild<QPushButton*>(QStringLiteral("shared-page-create-button"))->click();
    // The page is made on the server first, so the selection comes after the click has returned.
    ASSERT_TRUE(processEventsUntil([&] { return view->selected().has_value(); }));
    EXPECT_EQ(view->selected()->title, QStringLiteral("Trip"));
    EXPECT_TRUE(field->text().isEmpty());
    ASSERT_TRUE(view->editor());
    // The ids are compared because the editor must show the page just made and not the one that
    // was in the list already.
    EXPECT_EQ(view->editor()->controller()->pageId(), view->selected()->id);
    EXPECT_TRUE(waitForRow(view->selected()->id));
}

TEST_F(SharedPagesRepositoryViewTest, StayingInAnEditorWithUnsavedTextKeepsItsPage) {
    const QString second = serverPage("Recipes");
    auto* view = show(repository_);
    ASSERT_TRUE(waitForRow(pageId_));
    ASSERT_TRUE(waitForRow(second));
    click(row(pageId_));
    ASSERT_TRUE(processEventsUntil([&] { return view->editor() != nullptr; }));
    // Kept for the end of the test: the same pointer there shows that the editor was never
    // rebuilt, which would have lost the unsaved text.
    SharedPageEditorController* controller = view->editor()->controller();
    // The page has to be loaded before the mode changes, since the edit is made on its content.
    ASSERT_TRUE(processEventsUntil([&] { return !controller->isLoading(); }));
    runTask(controller->toggleMode());
    // Tells the controller of a text as the field would, so the page has unsaved text without any
    // typing.
    controller->edited(QStringLiteral("unsaved"));

    // The task is held and not run to its end, because it waits for the answer to the question.
    // Running it here would wait for a click that comes only further down.
    auto opening = view->open(*runTask(repository_->getPage(second)));
    Dialog* question = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        question = window_->findChild<Dialog*>(QStringLiteral("shared-page-unsaved"));
        return question && question->isVisible();
    }));
    question->findChild<QPushButton*>(QStringLiteral("shared-page-stay"))->click();
    // The outcome is settled when the task has ended; checked earlier, the old selection would
    // still be there even if the view were about to leave it.
    runTask(std::move(opening));
    EXPECT_EQ(view->selected()->id, pageId_);
    EXPECT_EQ(view->editor()->controller(), controller);
}

TEST_F(SharedPagesRepositoryViewTest, ANarrowedWindowShowsTheOpenPageWithABackAction) {
    auto* view = show(repository_);
    ASSERT_TRUE(waitForRow(pageId_));
    click(row(pageId_));
    ASSERT_TRUE(processEventsUntil([&] { return view->editor() != nullptr; }));
    auto* back = view->editor()->findChild<QToolButton*>(QStringLiteral("shared-page-back"));
    // At the default width of 1100 px the list stands beside the page, so there is nothing to go
    // back to.
    EXPECT_FALSE(back->isVisible());
    window_->resize(500, 700);
    ASSERT_TRUE(processEventsUntil([&] { return !view->isWide(); }));
    EXPECT_TRUE(back->isVisible());
    // The list is hidden and not deleted, so it is found here and can be shown again by the back
    // action.
    EXPECT_FALSE(window_->findChild<QWidget*>(QStringLiteral("shared-pages-cache"))->isVisible());
    back->click();
    // Back gives up the selection, and that is what brings the list back in the narrow layout.
    ASSERT_TRUE(processEventsUntil([&] { return !view->selected(); }));
    EXPECT_TRUE(window_->findChild<QWidget*>(QStringLiteral("shared-pages-cache"))->isVisible());
}

TEST_F(SharedPagesRepositoryViewTest, SharingAPageTheServerNoLongerKnowsOpensNothing) {
    auto* view = show(repository_);
    ASSERT_TRUE(waitForRow(pageId_));
    // A copy of a real record with another id: the view gets a complete page, but the server has
    // none under that id.
    SharedPageRecord gone = *runTask(repository_->getPage(pageId_));
    gone.id = QStringLiteral("5f0c2a7e-1b7d-4f5e-9a51-000000000099");
    // Held like any task that waits for the user: it ends once an entry of the sheet is chosen.
    auto choosing = view->options(gone);
    BottomSheet* sheet = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        sheet = window_->findChild<BottomSheet*>(QStringLiteral("shared-page-options"));
        return sheet && sheet->isVisible();
    }));
    sheet->findChild<QPushButton*>(QStringLiteral("shared-page-option-share"))->click();
    runTask(std::move(choosing));
    // A dialog that came late, after the task has ended, would still be caught.
    settle(50);
    EXPECT_FALSE(window_->findChild<Dialog*>(QStringLiteral("shared-page-share-dialog")));
}

// A code typed into the join prompt that names no page, or a page whose invite has run
// out, tells the user the code is not valid, not that something failed (the prompt asks
// again with the code); the list stays as it was.
TEST_F(SharedPagesRepositoryViewTest, AJoinWithAnUnknownOrExpiredCodeSaysTheCodeIsNotValid) {
    const QString recipes =
        QString::fromStdString(server_.withSharedPages([&](FakeSharedPages& pages, qint64 now) {
            const std::string id = pages.addPage(kOtherAccount, "Family recipes", "", now);
            // The invite ends 1000 before the fake server's own time, so it has run out already
            // when the code is typed.
            pages.page(id)->invite = FakeSharedPageInvite{"RUNOUT42", now - 1000};
            return id;
        }));
    show(repository_);
    ASSERT_TRUE(waitForRow(pageId_));
    for (const char* code : {"NOSUCH99", "RUNOUT42"}) {
        SCOPED_TRACE(code);
        click(window_->findChild<QPushButton*>(QStringLiteral("shared-page-join-button")));
        QWidget* prompt = overlay(QStringLiteral("shared-join-prompt"));
        ASSERT_NE(prompt, nullptr);
        auto* field = prompt->findChild<QLineEdit*>(QStringLiteral("shared-invite-code-field"));
        // The prompt has to give its field the keyboard by itself; the typing starts after that.
        ASSERT_TRUE(processEventsUntil([&] { return field->hasFocus(); }));
        QTest::keyClicks(field, QString::fromLatin1(code));
        // Both prompts have the same object name. Waiting until the first is gone keeps the next
        // lookup from finding it in place of the one that asks again.
        const QPointer<QWidget> first(prompt);
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(processEventsUntil([&] { return !first || !first->isVisible(); }));
        QWidget* again = overlay(QStringLiteral("shared-join-prompt"));
        ASSERT_NE(again, nullptr);
        auto* shown = again->findChild<QLabel*>(QStringLiteral("shared-invite-error"));
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->isVisible());
        EXPECT_EQ(shown->text(), i18n::tr(QStringLiteral("shared.join.errors.invalid_code")));
        // The refused code is still in the field, so the user can correct it instead of typing it
        // again.
        EXPECT_EQ(again->findChild<QLineEdit*>(QStringLiteral("shared-invite-code-field"))->text(),
                  QString::fromLatin1(code));
        // The other account's page must not appear in the list, neither for the unknown code nor
        // for the one that ran out.
        EXPECT_EQ(row(recipes), nullptr);
        const QPointer<QWidget> asked(again);
        click(again->findChild<QPushButton*>(QStringLiteral("shared-invite-cancel")));
        // The prompt has to be gone before the next round presses the join button behind it.
        ASSERT_TRUE(processEventsUntil([&] { return !asked || !asked->isVisible(); }));
    }
}

// While the server has not answered a join, the join link shows its work and a second
// press opens no second prompt; the link is back once the answer came.
TEST_F(SharedPagesRepositoryViewTest,
       AJoinWaitingForTheServerShowsItsProgressAndTakesNoSecondPress) {
    show(repository_);
    ASSERT_TRUE(waitForRow(pageId_));
    // The next join request is held, which keeps the state between sending and answer open long
    // enough to look at it.
    server_.queueFault(FakeServerRoute::sharedPagesJoin, FakeServerFault::hold(5000));
    auto* join = window_->findChild<QPushButton*>(QStringLiteral("shared-page-join-button"));
    auto* progress = window_->findChild<QWidget*>(QStringLiteral("shared-page-join-progress"));
    ASSERT_TRUE(progress);
    EXPECT_FALSE(progress->isVisible());
    click(join);
    QWidget* prompt = overlay(QStringLiteral("shared-join-prompt"));
    ASSERT_NE(prompt, nullptr);
    auto* field = prompt->findChild<QLineEdit*>(QStringLiteral("shared-invite-code-field"));
    ASSERT_TRUE(processEventsUntil([&] { return field->hasFocus(); }));
    QTest::keyClicks(field, QStringLiteral("WAIT1234"));
    const QPointer<QWidget> first(prompt);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil([&] { return !first || !first->isVisible(); }));
    ASSERT_TRUE(processEventsUntil([&] { return progress->isVisible(); }));
    EXPECT_FALSE(join->isEnabled());
    // The button is disabled now, so this press must do nothing.
    click(join);
    // Much shorter than the hold of 5000, so the answer is still due when the progress is checked
    // below.
    settle(5);
    // The first prompt may still be in the tree waiting to be deleted, so the check asks that none
    // is visible and not that none exists.
    for (QWidget* again : window_->findChildren<QWidget*>(QStringLiteral("shared-join-prompt")))
        EXPECT_FALSE(again->isVisible());
    EXPECT_TRUE(progress->isVisible());
    // The held request is refused in the end: the link is back, and the prompt asks again.
    QWidget* again = overlay(QStringLiteral("shared-join-prompt"));
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(join->isEnabled());
    const QPointer<QWidget> asked(again);
    click(again->findChild<QPushButton*>(QStringLiteral("shared-invite-cancel")));
    ASSERT_TRUE(processEventsUntil([&] { return !asked || !asked->isVisible(); }));
}

// A page's options, and what they open, are worked from the keyboard: when they close, the
// keyboard is back on the page's menu, also when the list was redrawn meanwhile (a code made
// in the share dialog changes the page).
TEST_F(SharedPagesRepositoryViewTest, TheKeyboardComesBackToThePagesMenuAfterItsOptions) {
    show(repository_, 390);
    ASSERT_TRUE(waitForRow(pageId_));
    // The name is kept and not the button, because a redrawn list puts a new button in its place.
    const QString menuName = QStringLiteral("shared-page-menu-") + pageId_;
    // One option of the sheet and the steps done in the overlay it opens. An ASSERT inside these
    // steps leaves the step function alone, so the loop still checks the focus afterwards.
    struct Case {
        const char* name;
        const char* option;
        std::function<void()> then;  // from the overlay the option opened, until it closes
    };
    const Case cases[] = {
        {"share, a code made, Esc", "shared-page-option-share",
         [&] {
             QWidget* members = overlay(QStringLiteral("shared-page-share-dialog"));
             ASSERT_NE(members, nullptr);
             QPushButton* generate = nullptr;
             // The button is looked up at each poll, as it may appear only when the dialog has
             // loaded its data.
             ASSERT_TRUE(processEventsUntil([&] {
                 generate = members->findChild<QPushButton*>(
                     QStringLiteral("shared-invite-generate-button"));
                 return generate && generate->isVisible() && generate->isEnabled();
             }));
             ASSERT_TRUE(tabTo(generate));
             pressKey(Qt::Key_Space);
             // Waits for the code before Esc: making it changes the page, so the list can redraw
             // its rows while the dialog is still open.
             ASSERT_TRUE(processEventsUntil([&] {
                 return members->findChild<QLabel*>(QStringLiteral("shared-invite-code"));
             }));
             pressKey(Qt::Key_Escape);
         }},
        {"delete, Esc", "shared-page-option-delete",
         [&] {
             ASSERT_NE(overlay(QStringLiteral("confirm-dialog")), nullptr);
             pressKey(Qt::Key_Escape);
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        ASSERT_TRUE(tabTo(window_->findChild<QToolButton*>(menuName)));
        pressKey(Qt::Key_Space);
        QWidget* sheet = overlay(QStringLiteral("shared-page-options"));
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(tabTo(sheet->findChild<QPushButton*>(QString::fromLatin1(each.option))));
        pressKey(Qt::Key_Space);
        each.then();
        // The focus is compared with the button found now under that name. A pointer taken before
        // the options opened could belong to a row that no longer exists.
        EXPECT_TRUE(processEventsUntil(
            [&] {
                QWidget* focused = QApplication::focusWidget();
                return focused && focused == window_->findChild<QToolButton*>(menuName) &&
                       focused->isVisible();
            },
            5000))
            << (QApplication::focusWidget()
                    ? QApplication::focusWidget()->objectName().toStdString()
                    : "nothing");
    }
}

// The list, a page opened from it, its options, members, history (with versions to restore)
// and the join prompt in both languages, at a phone's, a tablet's and a desktop's width and at
// a large font: the window keeps its width, nothing scrolls sideways, and every text shows
// whole, or ends in an ellipsis with the whole text as its tool tip.
TEST_F(SharedPagesRepositoryViewTest, TheScreensFitTheWindowInBothLanguagesAndFonts) {
    // Too long for a narrow row, so the ellipsis rule checked below is really put to use.
    const QString budget = serverPage(
        "Household budget for the whole family in 2026, with every bill and receipt kept");
    addServerMember(budget, kOtherAccount, "participant");
    // Two earlier versions, each with its Restore button in the history.
    for (const qint64 version : {1, 2}) {
        // Each save takes a lease, hands over its token with the version it starts from (1, then
        // 2) and gives the lease back. The history then has version 1 to restore, which is looked
        // for further down.
        const SharedPageLease lease = runTask(transport_->acquireLease(budget));
        runTask(transport_->save(budget, QStringLiteral("Budget"), kFirstContent, version,
                                 lease.token));
        runTask(transport_->releaseLease(budget, lease.token));
    }
    const QString recipes =
        QString::fromStdString(server_.withSharedPages([&](FakeSharedPages& pages, qint64 now) {
            const std::string id = pages.addPage(kOtherAccount, "Family recipes", "", now);
            pages.addMember(id, kAccount, "participant", now);
            return id;
        }));
    // The other account takes this lease and keeps it through all the looks, so the list has a
    // page that somebody else holds.
    runTask(otherTransport_->acquireLease(recipes));
    for (const ScreenLook& c : kScreenLooks) {
        const ScopedScreenLook look(c);
        window_.reset();
        settle(20);
        auto* view = show(repository_, c.width);
        ASSERT_TRUE(waitForRow(budget));
        ASSERT_TRUE(waitForRow(recipes));
        settle(100);
        // A layout does not let its window be smaller than the contents need, so contents that are
        // too wide would show as a wider window.
        EXPECT_EQ(window_->width(), c.width);
        EXPECT_EQ(settledClippedTexts(view), QStringList());
        for (const QString& id : {pageId_, budget, recipes}) {
            ASSERT_TRUE(waitForRow(id));
            for (QLabel* label : row(id)->findChildren<QLabel*>()) {
                // A label passes if its tool tip equals its text. Otherwise the text has to end in
                // the ellipsis (U+2026) and have a tool tip: "Family recipes" with the same tool
                // tip passes, "Family rec…" with an empty one does not.
                if (label->text() != label->toolTip())
                    EXPECT_TRUE(label->text().endsWith(QChar(0x2026)) &&
                                !label->toolTip().isEmpty())
                        << label->objectName().toStdString() << ": " << label->text().toStdString();
            }
        }
        // Run for each overlay once it has come to rest; the clipped texts are looked for in the
        // overlay alone, the width is that of the whole window.
        const auto fits = [&](QWidget* shown) {
            EXPECT_EQ(window_->width(), c.width);
            EXPECT_EQ(settledClippedTexts(shown), QStringList());
            for (const QScrollBar* bar : shown->findChildren<QScrollBar*>())
                EXPECT_FALSE(bar->orientation() == Qt::Horizontal && bar->isVisible())
                    << shown->objectName().toStdString() << " scrolls sideways";
        };
        openAndEscape(
            window_->findChild<QToolButton*>(QStringLiteral("shared-page-menu-") + budget),
            QStringLiteral("shared-page-options"), fits);
        openAndEscape(window_->findChild<QPushButton*>(QStringLiteral("shared-page-join-button")),
                      QStringLiteral("shared-join-prompt"), fits);

        // The page, its members and its history (the list may have drawn its rows again
        // meanwhile).
        ASSERT_TRUE(waitForRow(budget));
        click(row(budget));
        ASSERT_TRUE(processEventsUntil([&] { return view->editor() != nullptr; }));
        SharedPageEditorPage* editor = view->editor();
        // Measured after loading, because a page that still loads does not show its texts yet.
        ASSERT_TRUE(processEventsUntil([&] { return !editor->controller()->isLoading(); }));
        settle(100);
        EXPECT_EQ(window_->width(), c.width);
        EXPECT_EQ(settledClippedTexts(view), QStringList());
        openAndEscape(
            editor->findChild<QToolButton*>(QStringLiteral("shared-page-share")),
            QStringLiteral("shared-page-share-dialog"), [&](QWidget* members) {
                // The members come from the server. Until the other account's entry is there, the
                // check would measure a dialog without its longest part.
                ASSERT_TRUE(processEventsUntil([&] {
                    return members->findChild<QWidget*>(QStringLiteral("shared-member-") +
                                                        QString::fromStdString(kOtherAccount));
                }));
                settle(100);
                fits(members);
            });
        openAndEscape(editor->findChild<QToolButton*>(QStringLiteral("shared-page-history")),
                      QStringLiteral("shared-page-history-sheet"), [&](QWidget* history) {
                          EXPECT_TRUE(history->findChild<QPushButton*>(
                              QStringLiteral("shared-page-restore-1")));
                          fits(history);
                      });
        // The page's controller is released while its editor still exists; the window goes at the
        // start of the next round.
        runTask(editor->controller()->release());
    }
    // The translations are shared by the whole test program, so the tests that follow get English
    // again.
    translations().setLocale(QStringLiteral("en"));
}

}  // namespace

/*
 * Opens the real app shell on device A, one of two devices that renamed the same entity, and
 * checks where the resulting conflict is offered to the user. The fixture makes the conflict first
 * and then puts the shell into a navigator, so the tests start with one conflict waiting. One test
 * binds the shell to a local profile and to an account without a conflicts repository, then back
 * again. The other follows the app bar action and the status banner to the conflicts page. Counts
 * and pages arrive through the event loop, so the tests wait for them.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "data/preferences/shared_preferences_device_preferences.h"
#include "domain/sync/unavailable_sync_conflicts_repository.h"
#include "support/conflicting_devices.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "ui/app/repository_app_shell.h"
#include "ui/sync/sync_conflicts_action.h"
#include "ui/sync/sync_conflicts_page.h"
#include "widgets/app_bar.h"
#include "widgets/navigator.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const QString kAnn = QStringLiteral("b0000000-0000-4000-8000-000000000001");

// The shell of device A (its real sync coordinator and conflicts) as the root of a navigator
// in a shown window, after A's rename was refused with a conflict.
class ShellConflictsTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        preferences_ = std::make_shared<SharedPreferencesDevicePreferences>(
            PreferenceStore::open(dir_.filePath(QStringLiteral("preferences.json"))));
        // The names differ on the two devices, which is what makes the renames collide; this runs
        // before a shell exists, so the conflict is there when the shell first reads its count.
        devices_.renameOnBoth(kAnn, QStringLiteral("Annie"), QStringLiteral("Bea"));
    }
    // The window owns the navigator and the shell, so they go here, while the devices and
    // preferences they use are still alive as members.
    void TearDown() override { window_.reset(); }

    // Builds a new scope at each call, so a test can change its copy and later bind an unchanged
    // one.
    AppShellScope account() {
        AppShellScope scope{RepositoryScope::onlineAccount(kAccountUuid), devices_.a->coordinator,
                            preferences_};
        scope.conflicts = devices_.a->conflicts;
        return scope;
    }
    void openShell(AppShellScope scope) {
        QWidget* window = makeWindow(1000, 760);
        navigator_ = new Navigator(window);
        shell_ = new RepositoryAppShell(std::move(scope), [] {});
        navigator_->setRoot(shell_);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator_);
        // An ASSERT in a helper returns from the helper alone; the test body goes on with the
        // failure recorded.
        ASSERT_TRUE(
            processEventsUntil([&] { return shell_->isVisible() && shell_->isRestored(); }));
    }
    SyncConflictsAction* action() {
        return shell_->findChild<SyncConflictsAction*>(QStringLiteral("open-sync-conflicts"));
    }
    // The conflicts page on top of the navigator once it lists `count` conflicts, or none.
    SyncConflictsPage* pageListing(qsizetype count) {
        SyncConflictsPage* page = nullptr;
        processEventsUntil([&] {
            // The cast gives null while another page is on top, and the page is looked up again at
            // each poll because a click opens it later.
            page = qobject_cast<SyncConflictsPage*>(navigator_->currentPage());
            return page && page->state() == SyncConflictsPage::State::listed &&
                   page->conflicts().size() == count;
        });
        return page;
    }

    QTemporaryDir dir_;
    std::shared_ptr<SharedPreferencesDevicePreferences> preferences_;
    ConflictingDevices devices_;
    Navigator* navigator_ = nullptr;
    RepositoryAppShell* shell_ = nullptr;
};

}  // namespace

TEST_F(ShellConflictsTest, TheAppBarOffersTheConflictsOfAnOnlineAccountOnly) {
    openShell(account());
    ASSERT_NE(action(), nullptr);
    EXPECT_TRUE(action()->isVisible());
    EXPECT_TRUE(shell_->appBar()->isAncestorOf(action()));
    ASSERT_TRUE(processEventsUntil([&] { return action()->count() == 1; }));
    EXPECT_EQ(action()->toolTip(), QStringLiteral("Sync conflicts: 1"));

    // A local profile has none to offer.
    AppShellScope profile{RepositoryScope::localProfile(kAccountUuid), devices_.a->coordinator,
                          preferences_};
    profile.conflicts = std::make_shared<UnavailableSyncConflictsRepository>(profile.scope);
    // The same shell is bound to another scope, so the action has to drop the count of 1 it showed
    // before.
    shell_->bind(profile);
    settle();
    EXPECT_FALSE(action()->isVisible());
    EXPECT_EQ(action()->count(), 0);
    // Nor does an account without a conflicts repository.
    AppShellScope bare = account();
    bare.conflicts = nullptr;
    shell_->bind(bare);
    settle();
    EXPECT_FALSE(action()->isVisible());

    // Binding the account again shows that the action was hidden for the scope and not removed.
    shell_->bind(account());
    ASSERT_TRUE(processEventsUntil([&] { return action()->count() == 1; }));
    EXPECT_TRUE(action()->isVisible());
}

TEST_F(ShellConflictsTest, TheActionAndTheStatusBannerOpenTheConflictsPage) {
    openShell(account());
    QTest::mouseClick(action(), Qt::LeftButton);
    SyncConflictsPage* page = pageListing(1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->conflicts().front().entityId, kAnn);
    navigator_->back();
    EXPECT_EQ(navigator_->currentPage(), shell_);

    // The refused push left the sync failed with a version conflict: the banner offers the
    // review, which opens the same page.
    ASSERT_EQ(devices_.a->coordinator->status().errorCode(), QStringLiteral("version_conflict"));
    auto* button =
        shell_->statusBanner()->findChild<QPushButton*>(QStringLiteral("status-failed-action"));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return button->isVisible(); }));
    EXPECT_EQ(button->text(), i18n::tr(QStringLiteral("user_errors.actions.review_conflicts")));
    QTest::mouseClick(button, Qt::LeftButton);
    page = pageListing(1);
    ASSERT_NE(page, nullptr);
    navigator_->back();

    // The banner's conflicts action set by the shell's owner wins over the default.
    int reviews = 0;
    RuntimeBannerActions actions;
    actions.onReviewConflicts = [&] { ++reviews; };
    shell_->setBannerActions(actions);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(reviews, 1);
    // The default would have put the conflicts page on top, so the shell still being current shows
    // that it did not run beside the handler.
    EXPECT_EQ(navigator_->currentPage(), shell_);
}

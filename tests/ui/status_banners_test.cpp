// The runtime status banner over an account's session, connection and sync states, and the
// offer of a newer release over the fake account server.

#include "ui/app/status_banners.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "support/clipped_texts.h"
#include "support/dialog_reach.h"
#include "support/keyboard.h"
#include "support/online_fixture.h"
#include "support/run_task.h"
#include "support/test_sync_coordinator.h"
#include "support/ui_fixture.h"
#include "ui/app/translation_service.h"
#include "utils/errors.h"
#include "widgets/dialog.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const RepositoryScope kAccountScope =
    RepositoryScope::onlineAccount(QStringLiteral("0f000000-0000-4000-8000-000000000001"));

// One set of input states with the row expected for it. A null message means that no row is
// returned at all, and a null label means a row without a button, whose buttonKey is then not
// compared.
struct RowCase {
    const char* name;
    AuthStatus auth;
    ConnectivityStatus connectivity;
    SyncPhase phase;
    std::optional<QString> code;
    const char* message;  // none: nothing shown
    const char* label;    // none: no button
    RuntimeBannerAction action;
    const char* buttonKey;
};

TEST(RuntimeBannerRows, EachStateShowsItsRow) {
    using A = AuthStatus;
    using C = ConnectivityStatus;
    using P = SyncPhase;
    using Act = RuntimeBannerAction;
    // The cases fix the precedence as well as the wording: a required session beats a full quota,
    // offline beats a running synchronization, and a running synchronization hides the session
    // check that idle would show. The sign-in button's key depends on where the need comes from:
    // the session state gives "status-sign-in", the sync phase gives a key built from the phase's
    // name. In the failed phase the error code picks the row, with one general text for an unknown
    // code and another for no code.
    const RowCase cases[] = {
        {"sign-in wins over quota", A::required, C::online, P::quotaExceeded, std::nullopt,
         "runtime_status.auth_required", "runtime_status.actions.sign_in", Act::signIn,
         "status-sign-in"},
        {"auth phase", A::authenticated, C::online, P::authRequired, std::nullopt,
         "runtime_status.auth_required", "runtime_status.actions.sign_in", Act::signIn,
         "status-authRequired-action"},
        {"update", A::authenticated, C::online, P::updateRequired, std::nullopt,
         "runtime_status.update_required", "runtime_status.actions.update", Act::openUpdate,
         "status-updateRequired-action"},
        {"quota", A::authenticated, C::online, P::quotaExceeded, std::nullopt,
         "runtime_status.quota_exceeded", "user_errors.actions.manage_storage", Act::manageStorage,
         "status-quotaExceeded-action"},
        {"database", A::authenticated, C::online, P::databaseUnavailable, std::nullopt,
         "runtime_status.database_unavailable", "runtime_status.actions.retry", Act::retry,
         "status-databaseUnavailable-action"},
        {"bootstrapping", A::authenticated, C::online, P::bootstrapping, std::nullopt,
         "runtime_status.bootstrapping", nullptr, Act::none, ""},
        {"offline while synchronizing", A::authenticated, C::offline, P::synchronizing,
         std::nullopt, "runtime_status.offline", nullptr, Act::none, ""},
        {"synchronizing while checking", A::unknown, C::online, P::synchronizing, std::nullopt,
         nullptr, nullptr, Act::none, ""},
        {"idle while checking", A::unknown, C::online, P::idle, std::nullopt,
         "runtime_status.checking_session", nullptr, Act::none, ""},
        {"offline phase while online", A::authenticated, C::online, P::offline, std::nullopt,
         nullptr, nullptr, Act::none, ""},
        {"version conflict", A::authenticated, C::online, P::failed, "version_conflict",
         "user_errors.version_conflict", "user_errors.actions.review_conflicts",
         Act::reviewConflicts, "status-failed-action"},
        {"unknown code", A::authenticated, C::online, P::failed, "stale_generation",
         "user_errors.operation_failed", nullptr, Act::none, ""},
        {"no code", A::authenticated, C::online, P::failed, std::nullopt,
         "runtime_status.attention_required", nullptr, Act::none, ""},
        {"settings reset", A::authenticated, C::online, P::failed, "pending_settings_replica_reset",
         "runtime_status.replica_reset.blocked", "runtime_status.replica_reset.action",
         Act::resetReplica, "status-failed-action"},
        {"idle", A::authenticated, C::online, P::idle, std::nullopt, nullptr, nullptr, Act::none,
         ""},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The first argument marks a local profile and the last a running reset; both are off for
        // the whole table.
        const auto row =
            runtimeBannerRow(false, c.auth, c.connectivity, SyncStatus(c.phase, c.code), false);
        ASSERT_EQ(row.has_value(), c.message != nullptr);
        // A case without a row ends here, since the checks below dereference the optional.
        if (!row) continue;
        EXPECT_EQ(row->messageKey, QString::fromLatin1(c.message));
        // The absent label is compared as nullopt, so an empty key in its place would fail.
        EXPECT_EQ(row->buttonLabelKey,
                  c.label ? std::optional<QString>(QString::fromLatin1(c.label)) : std::nullopt);
        EXPECT_EQ(row->action, c.action);
        if (c.label) {
            EXPECT_EQ(row->buttonKey, QString::fromLatin1(c.buttonKey));
        }
    }
    // A local profile shows nothing, whatever its states.
    EXPECT_FALSE(runtimeBannerRow(true, AuthStatus::required, ConnectivityStatus::offline,
                                  SyncStatus(SyncPhase::failed), false));
    // While a reset runs its row has no button.
    const auto running =
        runtimeBannerRow(false, AuthStatus::authenticated, ConnectivityStatus::online,
                         SyncStatus(SyncPhase::failed, "pending_settings_replica_reset"), true);
    // Asserted because the next check dereferences it. The table holds the same states without the
    // running reset and expects resetReplica there, so the flag alone takes the action away.
    ASSERT_TRUE(running);
    EXPECT_EQ(running->action, RuntimeBannerAction::none);
}

// Drives a real banner through the three state sources it listens to. The test shares them with
// the banner, so a value published here reaches it as in the application, and the test then
// processes events until the banner has followed. A test that needs a new coordinator must replace
// the member before it builds the banner, which is handed the pointers in its constructor.
class RuntimeBannerTest : public UiTest {
protected:
    // Places the banner in its window without a layout, which is why its size is set by hand.
    RuntimeStatusBanner* make(RuntimeBannerActions actions = {}) {
        QWidget* window = makeWindow(600, 300);
        auto* banner = new RuntimeStatusBanner({kAccountScope, coordinator, auth, connectivity},
                                               std::move(actions), window);
        banner->resize(600, 60);
        return banner;
    }
    // A banner with every action bound (so that each row shows its button) at the top of a
    // window of `width` x `height`, its layout's own; false if it never shows.
    bool showEveryActionAtTop(int width, int height, QWidget*& window) {
        // Assigned before the wait, so the caller has the window even when the result is false.
        window = makeWindow(width, height);
        auto* column = new QVBoxLayout(window);
        // Without margins the row gets the window's full width, so a width of 390 tests a row of
        // 390.
        column->setContentsMargins(0, 0, 0, 0);
        auto* banner = new RuntimeStatusBanner(
            {kAccountScope, coordinator, auth, connectivity},
            {.onSignIn = [] {}, .onRetry = [] {}, .onReviewConflicts = [] {}}, window);
        column->addWidget(banner);
        // The stretch takes the spare height; otherwise the banner could grow into it and hide a
        // row that is too low for its text.
        column->addStretch(1);
        QWidget* shown = window;
        // isVisibleTo asks whether the banner itself is hidden inside the window, whatever the
        // window's own state.
        return processEventsUntil([&] { return banner->isVisibleTo(shown); });
    }

    std::shared_ptr<TestSyncCoordinator> coordinator = std::make_shared<TestSyncCoordinator>();
    // Signed in and online are the quiet defaults: with them the sync status alone decides what is
    // shown, until a test changes one of these two.
    std::shared_ptr<AuthStateStore> auth =
        std::make_shared<AuthStateStore>(AuthStatus::authenticated);
    std::shared_ptr<ConnectivityStateStore> connectivity =
        std::make_shared<ConnectivityStateStore>(ConnectivityStatus::online);
};

// Takes one banner through a series of states, so each step also checks that the row before it was
// replaced.
TEST_F(RuntimeBannerTest, FollowsTheStatesAndRunsTheMappedAction) {
    int conflicts = 0;
    int signIns = 0;
    RuntimeStatusBanner* banner =
        make({.onSignIn = [&] { ++signIns; }, .onReviewConflicts = [&] { ++conflicts; }});
    EXPECT_FALSE(banner->isVisibleTo(window_.get()));

    coordinator->publish(SyncStatus(SyncPhase::failed, QStringLiteral("version_conflict"), true));
    ASSERT_TRUE(processEventsUntil([&] { return banner->isVisibleTo(window_.get()); }));
    EXPECT_EQ(banner->findChild<QLabel*>(QStringLiteral("runtime-status-message"))->text(),
              i18n::tr(QStringLiteral("user_errors.version_conflict")));
    // The key carries the phase and not the error code, so every failed row with a button would
    // use this name.
    auto* button = banner->findChild<QPushButton*>(QStringLiteral("status-failed-action"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), i18n::tr(QStringLiteral("user_errors.actions.review_conflicts")));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(conflicts, 1);

    // The version conflict is still published, so this also checks in the widget that a required
    // session wins over a failed sync.
    auth->setValue(AuthStatus::required);
    ASSERT_TRUE(processEventsUntil(
        [&] { return banner->findChild<QPushButton*>(QStringLiteral("status-sign-in")); }));
    QTest::mouseClick(banner->findChild<QPushButton*>(QStringLiteral("status-sign-in")),
                      Qt::LeftButton);
    EXPECT_EQ(signIns, 1);

    // Retry without a bound action synchronizes.
    auth->setValue(AuthStatus::authenticated);
    // The session had to be restored first, since its sign-in row would otherwise stay in front of
    // this one.
    coordinator->publish(SyncStatus(SyncPhase::storageUnavailable, std::nullopt, true));
    QPushButton* retry = nullptr;
    // The storage button does not exist while another row is shown, so the wait looks it up afresh
    // on each round and leaves the pointer in retry.
    ASSERT_TRUE(processEventsUntil([&] {
        retry = banner->findChild<QPushButton*>(QStringLiteral("status-storageUnavailable-action"));
        return retry != nullptr;
    }));
    QTest::mouseClick(retry, Qt::LeftButton);
    // Polled, so the test does not rely on the synchronization starting within the click itself.
    ASSERT_TRUE(processEventsUntil([&] { return coordinator->synchronizations == 1; }));

    connectivity->setValue(ConnectivityStatus::offline);
    coordinator->publish(SyncStatus(SyncPhase::synchronizing, std::nullopt, true));
    // A running synchronization alone would hide the banner. Comparing the text, not just the
    // visibility, proves that the storage row has given way to the offline one.
    ASSERT_TRUE(processEventsUntil([&] {
        return banner->findChild<QLabel*>(QStringLiteral("runtime-status-message"))->text() ==
               i18n::tr(QStringLiteral("runtime_status.offline"));
    }));
}

// The banner steps aside while a synchronization runs. A user who reached its button with Tab
// and pressed it (or had the keyboard there when a sync began) finds the keyboard on it again
// once the banner is back: Space runs its action again, never the control below it.
TEST_F(RuntimeBannerTest, TheKeyboardComesBackToItsButtonAfterASynchronization) {
    const SyncStatus retryable(SyncPhase::storageUnavailable, std::nullopt, true);
    const SyncStatus conflict(SyncPhase::failed, QStringLiteral("version_conflict"), true);
    struct Case {
        const char* name;
        SyncStatus shown;
        const char* buttonKey;
    };
    // The two rows act by different routes: retry has no bound action and is counted by the
    // coordinator, while the conflicts row is counted by the callback.
    const Case cases[] = {
        {"retry", retryable, "status-storageUnavailable-action"},
        {"conflicts", conflict, "status-failed-action"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new coordinator starts its count at zero, which the expected total of 2 below relies
        // on. Its status is published before the banner is built, so the button can be looked up
        // straight after construction.
        coordinator = std::make_shared<TestSyncCoordinator>();
        coordinator->publish(c.shown);
        int conflicts = 0;
        QWidget* window = makeWindow(600, 300);
        auto* column = new QVBoxLayout(window);
        auto* banner = new RuntimeStatusBanner({kAccountScope, coordinator, auth, connectivity},
                                               {.onReviewConflicts = [&] { ++conflicts; }}, window);
        column->addWidget(banner);
        // The next control in the window, where the keyboard could land when the banner hides. Its
        // counter reveals a Space that went to the wrong place.
        auto* below = new QPushButton(QStringLiteral("Below"), window);
        int belowPresses = 0;
        QObject::connect(below, &QPushButton::clicked, [&] { ++belowPresses; });
        column->addWidget(below);
        column->addStretch(1);
        auto* button = banner->findChild<QPushButton*>(QString::fromLatin1(c.buttonKey));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(processEventsUntil([&] { return button->isVisible(); }));
        ASSERT_TRUE(tabTo(button));
        // The first of two presses; the totals of 2 further down include it.
        ASSERT_TRUE(pressKey(Qt::Key_Space));

        // A synchronization begins (the retry's own, or the poll's) and ends as before.
        coordinator->publish(SyncStatus(SyncPhase::synchronizing, std::nullopt, true));
        // The hiding must be seen before the old status is published again. Otherwise both changes
        // could be taken in one go and the banner would never have stepped aside.
        ASSERT_TRUE(processEventsUntil([&] { return !banner->isVisible(); }));
        coordinator->publish(c.shown);
        ASSERT_TRUE(processEventsUntil([&] { return button->isVisible(); }));
        // The keyboard may return a little after the button is shown, so events run on before the
        // focus is read. The button pointer is the one found at the start, so the banner has to
        // bring back the same object.
        settle(50);
        EXPECT_EQ(QApplication::focusWidget(), button);
        ASSERT_TRUE(pressKey(Qt::Key_Space));
        settle(50);
        EXPECT_EQ(belowPresses, 0);
        if (c.shown.phase() == SyncPhase::failed) {
            EXPECT_EQ(conflicts, 2);
        } else {
            // One synchronization from each Space; the statuses published by hand in between do
            // not count.
            EXPECT_TRUE(processEventsUntil([&] { return coordinator->synchronizations == 2; }));
        }

        // A user who moved on meanwhile keeps the keyboard where they took it.
        coordinator->publish(SyncStatus(SyncPhase::synchronizing, std::nullopt, true));
        ASSERT_TRUE(processEventsUntil([&] { return !banner->isVisible(); }));
        QWidget* elsewhere = new QPushButton(QStringLiteral("Elsewhere"), window);
        column->addWidget(elsewhere);
        // A child added to a window that is already on screen stays hidden until it is shown, and
        // Tab passes over hidden widgets.
        elsewhere->show();
        ASSERT_TRUE(tabTo(elsewhere));
        coordinator->publish(c.shown);
        ASSERT_TRUE(processEventsUntil([&] { return button->isVisible(); }));
        settle(50);
        // The button is back and visible, yet the focus must stay: it is restored just for a user
        // who has not chosen another control.
        EXPECT_EQ(QApplication::focusWidget(), elsewhere);
        // The window goes while the counters still exist, because the click handlers hold
        // references to these locals of the loop body.
        window_.reset();
    }
}

TEST_F(RuntimeBannerTest, ARowFitsANarrowWindowInBothLanguagesAndAtALargeFont) {
    struct Case {
        const char* locale;
        int fontPixels;
        SyncStatus status;
        AuthStatus auth;
    };
    const SyncStatus conflict(SyncPhase::failed, QStringLiteral("version_conflict"), true);
    // The conflict row, with both a message and a button, is tried in both languages at both font
    // sizes. The other rows are tried in Russian, with the idle ones shown through the required
    // session.
    const Case cases[] = {
        {"en", 14, conflict, AuthStatus::authenticated},
        {"ru", 14, conflict, AuthStatus::authenticated},
        {"en", 20, conflict, AuthStatus::authenticated},
        {"ru", 20, conflict, AuthStatus::authenticated},
        {"ru", 20, SyncStatus(SyncPhase::storageUnavailable, std::nullopt, true),
         AuthStatus::authenticated},
        {"ru", 14, SyncStatus(SyncPhase::idle), AuthStatus::required},
        {"ru", 20, SyncStatus(SyncPhase::idle), AuthStatus::required},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.locale << " " << c.fontPixels << " "
                                        << c.status.errorCode().value_or(QString()).toStdString());
        // Language and font are set before the banner is built, so its first layout already uses
        // them.
        translations().setLocale(QString::fromLatin1(c.locale));
        const ScopedFontPixels font(c.fontPixels);
        auth->setValue(c.auth);
        coordinator->publish(c.status);
        QWidget* window = nullptr;
        ASSERT_TRUE(showEveryActionAtTop(390, 600, window));
        settle(100);
        // A layout keeps its window at least as large as its minimum size. A row too wide for 390
        // would therefore widen the window and nothing would look clipped; this check catches that
        // case.
        EXPECT_EQ(window->width(), 390);
        EXPECT_EQ(settledClippedTexts(window), QStringList());
        window_.reset();
    }
    // The translation service is shared with the tests that follow, so English is put back.
    translations().setLocale(QStringLiteral("en"));
}

// Each banner (offline, a failed synchronization, conflicts waiting, storage or the session
// in trouble) shows its text and button whole, side by side or one above the other, in every
// window the user may have.
TEST_F(RuntimeBannerTest, EachRowFitsEveryWindow) {
    // Each row names all three states, as some are shown because of the session or the connection
    // while the sync itself is idle.
    const struct {
        SyncStatus status;
        AuthStatus auth;
        ConnectivityStatus connection;
    } rows[] = {
        {SyncStatus(SyncPhase::idle), AuthStatus::authenticated, ConnectivityStatus::offline},
        {SyncStatus(SyncPhase::failed, QStringLiteral("version_conflict"), true),
         AuthStatus::authenticated, ConnectivityStatus::online},
        {SyncStatus(SyncPhase::failed, QStringLiteral("network_error"), true),
         AuthStatus::authenticated, ConnectivityStatus::online},
        {SyncStatus(SyncPhase::quotaExceeded), AuthStatus::authenticated,
         ConnectivityStatus::online},
        {SyncStatus(SyncPhase::storageUnavailable, std::nullopt, true), AuthStatus::authenticated,
         ConnectivityStatus::online},
        {SyncStatus(SyncPhase::idle), AuthStatus::required, ConnectivityStatus::online},
    };
    for (const auto& [look, height] : screenWindows()) {
        const ScopedScreenLook shown(look);
        SCOPED_TRACE(height);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.status.errorCode().value_or(QString()).toStdString());
            // All three are set on every pass because they outlive the window. Otherwise the
            // offline state of the first row would still hold for the second, and the required
            // session of the last row would meet the first row of the next window.
            auth->setValue(row.auth);
            connectivity->setValue(row.connection);
            coordinator->publish(row.status);
            QWidget* window = nullptr;
            ASSERT_TRUE(showEveryActionAtTop(look.width, height, window));
            EXPECT_EQ(settledClippedTexts(window), QStringList());
            // Whole texts are not enough: a control may be readable and still stand in the wrong
            // place.
            EXPECT_EQ(settledMisplacedControls(window), QStringList());
            window_.reset();
        }
    }
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(RuntimeBannerTest, TheReplicaResetAsksOnceAndCancelLeavesTheReplica) {
    // Published before the banner is built, so its button is there without a wait.
    coordinator->publish(
        SyncStatus(SyncPhase::failed, QStringLiteral("pending_settings_replica_reset"), true));
    // No action is bound: the banner runs the reset itself, with its own dialog.
    RuntimeStatusBanner* banner = make();
    auto* button = banner->findChild<QPushButton*>(QStringLiteral("status-failed-action"));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    // Read right after the click, with no wait: the running state has to be set within the click,
    // or a second press could start another reset before the first dialog appears.
    EXPECT_TRUE(banner->isResetRunning());
    EXPECT_FALSE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);  // hidden: nothing more
    // The number matters, not just the presence: a second press that got through would add a
    // second dialog.
    ASSERT_TRUE(processEventsUntil([&] {
        return window_->findChildren<Dialog*>(QStringLiteral("replica-reset-dialog")).size() == 1;
    }));
    EXPECT_EQ(window_->findChildren<Dialog*>(QStringLiteral("replica-reset-dialog")).size(), 1);
    QTest::mouseClick(window_->findChild<QPushButton*>(QStringLiteral("replica-reset-cancel")),
                      Qt::LeftButton);
    // Cancelling ends the run through the event loop, so the state is waited for.
    ASSERT_TRUE(processEventsUntil([&] { return !banner->isResetRunning(); }));
    EXPECT_EQ(coordinator->resets, 0);
    // Looked up again by name, so the check holds even if the row was rebuilt when the run ended.
    EXPECT_TRUE(
        banner->findChild<QPushButton*>(QStringLiteral("status-failed-action"))->isVisible());
}

TEST_F(RuntimeBannerTest, AConfirmedResetDropsTheReplicaAndSynchronizesOrSaysItFailed) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        // Fresh counters for each outcome: the first pass leaves one reset and one synchronization
        // behind.
        coordinator = std::make_shared<TestSyncCoordinator>();
        coordinator->publish(
            SyncStatus(SyncPhase::failed, QStringLiteral("pending_settings_replica_reset"), true));
        // Plays the coordinator's part of the reset: it either throws, or publishes the status of
        // a replica that has to be loaded again.
        coordinator->onReset = [this, fails] {
            if (fails) throw StateError(QStringLiteral("Replica reset is already running"));
            coordinator->publish(SyncStatus(SyncPhase::bootstrapRequired, std::nullopt, false));
        };
        RuntimeStatusBanner* banner = make();
        QTest::mouseClick(banner->findChild<QPushButton*>(QStringLiteral("status-failed-action")),
                          Qt::LeftButton);
        QPushButton* confirm = nullptr;
        // The button must be visible, not just present, before it is clicked, since a hidden one
        // takes no mouse press.
        ASSERT_TRUE(processEventsUntil([&] {
            confirm = window_->findChild<QPushButton*>(QStringLiteral("replica-reset-confirm"));
            return confirm && confirm->isVisible();
        }));
        QTest::mouseClick(confirm, Qt::LeftButton);
        // The run has to end after an exception too; otherwise the row would stay without its
        // button.
        ASSERT_TRUE(processEventsUntil([&] { return !banner->isResetRunning(); }));
        EXPECT_EQ(coordinator->resets, 1);
        // A synchronization follows a successful reset, to fill the emptied replica; after a
        // failed one the count stays at 0.
        EXPECT_EQ(coordinator->synchronizations, fails ? 0 : 1);
        QString snack;
        // The result is ignored on purpose, as the comparison below judges both outcomes. A
        // failure gets up to 2000 for its message to appear, while success waits 100 and expects
        // none.
        processEventsUntil(
            [&] {
                for (auto* label : window_->findChildren<QLabel*>(QStringLiteral("snack-bar-text")))
                    if (label->isVisible()) snack = label->text();
                return !snack.isEmpty();
            },
            fails ? 2000 : 100);
        EXPECT_EQ(snack, fails ? i18n::tr(QStringLiteral("runtime_status.replica_reset.failed"))
                               : QString());
    }
}

// ---- The update banner over the fake server ----

class UpdateBannerTest : public AppServicesTest {
protected:
    void SetUp() override {
        // The base comes first, since it provides the services that the update source points to.
        AppServicesTest::SetUp();
        theme::apply(*qApp);
        translations().setLocale(QStringLiteral("en"));
        window = std::make_unique<QWidget>();
        window->resize(600, 200);
        window->show();
        // The services object stays owned by the fixture, so the pointer gets a deleter that does
        // nothing; a normal one would destroy the object a second time.
        source = std::shared_ptr<OptionalAppUpdateSource>(services_.get(),
                                                          [](OptionalAppUpdateSource*) {});
    }
    void TearDown() override {
        // The order matters: the window goes first and takes its banners with it, pending events
        // then run while the source and the services still exist, and the base removes the
        // services last.
        window.reset();
        settle();
        source.reset();
        AppServicesTest::TearDown();
    }

    std::unique_ptr<QWidget> window;
    std::shared_ptr<OptionalAppUpdateSource> source;
};

TEST_F(UpdateBannerTest, ANewerReleaseIsOfferedUntilClosed) {
    // Set before the banner is built, because the banner asks the server without being told to.
    server_.online().setLatestAppVersion("2.1.0");
    int opened = 0;
    // The installed version is passed in as a function, so the comparison, here 2.1.0 against
    // 2.0.3, does not depend on the version of the test program.
    auto* banner = new OptionalUpdateBanner(
        source, [&] { ++opened; }, [] { return QStringLiteral("2.0.3"); }, window.get());
    ASSERT_TRUE(processEventsUntil([&] { return banner->isVisibleTo(window.get()); }));
    EXPECT_EQ(banner->findChild<QLabel*>(QStringLiteral("optional-update-text"))->text(),
              i18n::tr(QStringLiteral("runtime_status.update_available"), {{"version", "2.1.0"}}));
    QTest::mouseClick(banner->findChild<QPushButton*>(QStringLiteral("optional-update-open")),
                      Qt::LeftButton);
    EXPECT_EQ(opened, 1);
    QTest::mouseClick(banner->findChild<QToolButton*>(QStringLiteral("optional-update-dismiss")),
                      Qt::LeftButton);
    // Checked with no wait: closing hides the banner within the click.
    EXPECT_FALSE(banner->isVisibleTo(window.get()));
}

TEST_F(UpdateBannerTest, AnEqualReleaseOrAFailedCheckShowsNothing) {
    server_.online().setLatestAppVersion("2.0.3");
    auto* same = new OptionalUpdateBanner(
        source, {}, [] { return QStringLiteral("2.0.3"); }, window.get());
    // The first check must reach the server before its answer is changed below, or the failure
    // could go to the wrong banner.
    ASSERT_TRUE(processEventsUntil([&] { return server_.requestLog().size() == 1; }));
    // The log counts requests, not replies handled, so the banner gets time to take in the answer.
    settle(100);
    answer(FakeServerRoute::appVersion, 500, R"({"error":"boom"})");
    // Version 1.0.0 is older than the 2.0.3 on the server, so a check that succeeded would make an
    // offer. The banner's silence can thus be put down to the failure.
    auto* failing = new OptionalUpdateBanner(
        source, {}, [] { return QStringLiteral("1.0.0"); }, window.get());
    ASSERT_TRUE(processEventsUntil([&] { return server_.requestLog().size() == 2; }));
    settle(200);
    // The offered version is checked besides the visibility, so a banner that holds an offer but
    // has not shown it yet would fail as well.
    EXPECT_FALSE(same->offeredVersion().has_value());
    EXPECT_FALSE(failing->offeredVersion().has_value());
    EXPECT_FALSE(same->isVisibleTo(window.get()));
    EXPECT_FALSE(failing->isVisibleTo(window.get()));
    // Still two requests after the wait: the failed check was not repeated in that time.
    EXPECT_EQ(server_.requestLog().size(), 2u);
}

}  // namespace

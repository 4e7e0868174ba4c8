// The shell's menus and actions on a real shell (real preferences, real dialogs and pages), a
// test sync coordinator, real scope databases for the settings and the time-zone question,
// and the feedback sent over HTTP to the fake document store.

#include "ui/app/shell_menus.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <vector>

#include "application/no_network_online_app_services.h"
#include "config/server_config.h"
#include "data/feedback/firestore_feedback_submitter.h"
#include "data/preferences/shared_preferences_device_preferences.h"
#include "data/repositories/drift_account_settings_repository.h"
#include "data/repositories/drift_categories_repository.h"
#include "support/attachment_scope.h"
#include "support/clipped_texts.h"
#include "support/coordinated_device.h"
#include "support/dialog_reach.h"
#include "support/fake_document_store.h"
#include "support/keyboard.h"
#include "support/menu_clicks.h"
#include "support/painted_texts.h"
#include "support/run_task.h"
#include "support/store_fixture.h"
#include "support/test_sync_coordinator.h"
#include "support/ui_fixture.h"
#include "ui/app/account_access_gate.h"
#include "ui/app/feedback_dialog.h"
#include "ui/app/repository_app_shell.h"
#include "ui/settings/more_repository_view.h"
#include "utils/async_event.h"
#include "widgets/app_bar.h"
#include "widgets/material_icon.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const RepositoryScope kProfileScope = RepositoryScope::localProfile(kProfileUuid);
const RepositoryScope kAccountScope = RepositoryScope::onlineAccount(kAccountUuid);

// Looks the text up at the time of the call, so an expected text follows the language that is set
// at that moment.
QString tr(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

// The shown widget named `name` in any window (dialogs lie inside the window), or none.
template <typename T = QWidget>
T* shownWindow(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // findChildren leaves out the widget it is called on, so a top-level window that has the
        // name itself needs this look of its own.
        if (top->objectName() == name && top->isVisible()) return qobject_cast<T*>(top);
        for (QWidget* inside : top->findChildren<QWidget*>(name))
            if (inside->isVisible()) return qobject_cast<T*>(inside);
    }
    // Also null when the first visible match is not a T, as the cast then fails and the search
    // does not go on.
    return nullptr;
}

int shownWindows(const QString& name) {
    int count = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // A bool counts as 0 or 1 in the sum, so hidden widgets of the name add nothing.
        count += top->objectName() == name && top->isVisible();
        for (QWidget* inside : top->findChildren<QWidget*>(name)) count += inside->isVisible();
    }
    return count;
}

template <typename T = QWidget>
T* waitForWindow(const QString& name) {
    T* found = nullptr;
    // The assignment in the condition leaves the latest result in found, which is null if the wait
    // runs out.
    processEventsUntil([&] { return (found = shownWindow<T>(name)) != nullptr; });
    return found;
}

void clickIn(QWidget* window, const char* name) {
    // Takes null, so the result of a wait can be passed in directly and a dialog that never came
    // is reported here. The ASSERT leaves this helper only; the test goes on.
    ASSERT_NE(window, nullptr);
    auto* button = window->findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

// A real shell in a navigator in a shown window, with the menus' inputs recording what they
// were asked to do.
class ShellMenusTest : public UiTest {
protected:
    // Fills the inputs with functions that count their calls. open() copies the inputs into the
    // scope, so a test that replaces one has to do it before open(). The flags switchFails,
    // switchBlocker and launchAnswer are read through the fixture at each call and can be changed
    // while the shell is open.
    void SetUp() override {
        UiTest::SetUp();
        preferences = std::make_shared<SharedPreferencesDevicePreferences>(
            PreferenceStore::open(dir.filePath(QStringLiteral("preferences.json"))));
        inputs.onSwitchMode = [this]() -> QCoro::Task<void> {
            // Counted before the wait and before the failure, so a switch that is refused counts
            // as well.
            ++switches;
            if (switchBlocker) {
                // The coroutine waits on a copy of its own. The copy wakes when the event in
                // switchBlocker is set, and it stays valid if a test clears the optional
                // meanwhile.
                AsyncEvent blocker = *switchBlocker;
                co_await blocker;
            }
            if (switchFails) throw StateError(QStringLiteral("switch refused"));
        };
        inputs.onLogout = [this] { ++logouts; };
        inputs.quitApplication = [this] { ++quits; };
        inputs.externalUrlLauncher = [this](const QString& address) {
            launched.append(address);
            return launchAnswer;
        };
        // A fixed offset, so the time-zone question proposes the same value on every machine.
        inputs.systemUtcOffset = [] { return std::optional<QString>(QStringLiteral("+03:00")); };
    }
    void TearDown() override {
        // The window and its shell go while the members they use still exist, and settle works off
        // what their end has left in the event queue.
        window_.reset();
        settle();
    }

    // `adjust` gives the scope more than the test's own parts.
    RepositoryAppShell* open(RepositoryScope scope, int width,
                             std::function<void(AppShellScope&)> adjust = {}, int height = 760) {
        QWidget* window = makeWindow(width, height);
        navigator = new Navigator(window);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        // The coordinator, the preferences and the sign-in state are the fixture's own and pass
        // from one open() to the next, so a test with several rounds sets the state it needs
        // before each.
        AppShellScope shellScope{scope, sync, preferences};
        shellScope.authState = auth;
        if (adjust) adjust(shellScope);
        // Set after adjust has run, so menus that adjust put into the scope would be replaced.
        // Tests change the inputs member instead.
        shellScope.menus = inputs;
        shell = new RepositoryAppShell(
            std::move(shellScope), [this] { ++signIns; }, navigator);
        navigator->setRoot(shell);
        // The shell restores its stored state through the event loop; a test that clicked before
        // that could see the tab change under it.
        processEventsUntil([&] { return shell->isRestored(); });
        settle();
        return shell;
    }
    ShellMenus* menus() const { return shell->menus(); }

    // Opens the overflow menu with a click and gives it.
    QMenu* openOverflow() {
        // Null if no popup came up before the wait ran out. The popup stays open, so the caller
        // has to pick an entry or close it.
        QTest::mouseClick(menus()->overflowButton(), Qt::LeftButton);
        QMenu* menu = nullptr;
        processEventsUntil([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr;
        });
        return menu;
    }
    // Picks the overflow entry `value` as the user does.
    void pick(const QString& value) {
        ASSERT_NE(openOverflow(), nullptr);
        ASSERT_TRUE(clickMenuEntry(QStringLiteral("shell-overflow-menu"), value));
    }
    // Empty while no message is shown, which the tests use to check that nothing was reported.
    QString snackKey() { return SnackBarHost::of(shell)->currentKey(); }

    QTemporaryDir dir;
    std::shared_ptr<DevicePreferences> preferences;
    // Stands in for a real coordinator: it counts the requested synchronizations, and its phases
    // are published by the tests.
    std::shared_ptr<TestSyncCoordinator> sync = std::make_shared<TestSyncCoordinator>();
    std::shared_ptr<AuthStateStore> auth =
        std::make_shared<AuthStateStore>(AuthStatus::authenticated);
    ShellMenuInputs inputs;
    Navigator* navigator = nullptr;
    RepositoryAppShell* shell = nullptr;
    int switches = 0;
    std::optional<AsyncEvent> switchBlocker;
    bool switchFails = false;
    int logouts = 0;
    int quits = 0;
    int signIns = 0;
    QStringList launched;
    bool launchAnswer = true;
};

}  // namespace

// ---- The overflow menu ----

TEST_F(ShellMenusTest, TheOverflowMenuListsItsEntriesInTheLayoutsOrder) {
    // The two rows differ in layout and in the kind of scope at once: the layout sets the order of
    // the entries, the scope the icon and label of the mode switch.
    const struct {
        const char* name;
        bool online;
        int width;
        QStringList values;  // "" is the divider
        QStringList icons;
        QString switchLabel;
    } cases[] = {
        {"wide, local profile",
         false,
         1280,
         {"switch_mode", "", "logout", "about", "settings", "feedback", "exit"},
         {"cloud", "", "home", "info_outline", "settings", "feedback", "exit_to_app"},
         "Switch to online mode"},
        {"narrow, online account",
         true,
         390,
         {"switch_mode", "", "settings", "feedback", "about", "logout", "exit"},
         {"phone_android", "", "settings", "feedback", "info_outline", "home", "logout"},
         "Switch to offline mode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.online ? kAccountScope : kProfileScope, c.width);
        QMenu* menu = openOverflow();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->objectName(), QStringLiteral("shell-overflow-menu"));
        QStringList values;
        // A separator has no value, so it is written as an empty string to match the divider in
        // the table.
        for (QAction* action : menu->actions())
            values.append(action->isSeparator() ? QString() : action->data().toString());
        EXPECT_EQ(values, c.values);
        // The mode switch comes first in both layouts, and its label names the mode that it leads
        // to and not the current one.
        EXPECT_EQ(menu->actions()[0]->text(), c.switchLabel);
        menu->close();
        QStringList icons;
        // The icons are compared by name in the rows the menu is described by, as a drawn action
        // does not tell the name of its icon. The widths 1280 and 390 lie on either side of 760.
        for (const ShellMenuRow& row : overflowMenuRows(c.width >= 760, c.online))
            icons.append(row.icon);
        EXPECT_EQ(icons, c.icons);
    }
    // The labels of the wide layout.
    QStringList labels;
    for (const ShellMenuRow& row : overflowMenuRows(true, false))
        labels.append(row.isDivider() ? QString() : i18n::tr(row.labelKey));
    EXPECT_EQ(labels, QStringList({"Switch to online mode", "", "Main screen", "About", "Settings",
                                   "Send feedback", "Exit"}));
}

TEST_F(ShellMenusTest, EveryIconOfTheMenusIsAGlyphOfTheIconFont) {
    ASSERT_TRUE(material_icons::isAvailable());
    // The icon font turns a whole name such as "sync" into one glyph as wide as the font size. At
    // size 24 a known name is therefore 24 px wide, while an unknown one is drawn as separate
    // letters and comes out at another width.
    const QFontMetrics metrics(material_icons::font(24));
    QStringList names = {"search",         "sync",       "more_vert",     "more_horiz",
                         "info",           "cloud_sync", "phonelink_off", "account_tree",
                         "cloud_download", "cloud_off",  "star",          "star_border"};
    // The four combinations of layout and scope cover each icon that the overflow menu can use;
    // the names above are those used outside it.
    for (bool wide : {true, false})
        for (bool online : {true, false})
            for (const ShellMenuRow& row : overflowMenuRows(wide, online))
                if (!row.isDivider()) names.append(row.icon);
    for (const QString& name : names)
        EXPECT_EQ(metrics.horizontalAdvance(name), 24) << name.toStdString();
}

TEST_F(ShellMenusTest, LogoutFromTheMenuIsHandedOnWithoutAQuestion) {
    open(kProfileScope, 390);
    pick(QStringLiteral("logout"));
    EXPECT_TRUE(processEventsUntil([&] { return logouts == 1; }));
    // The logout must not come by way of the mode switch's question either.
    EXPECT_EQ(shownWindow(QStringLiteral("switch-mode-confirmation")), nullptr);
}

// ---- Mode switch and exit ----

TEST_F(ShellMenusTest, TheModeSwitchAsksFirstAndIgnoresASecondRequestWhileItRuns) {
    open(kProfileScope, 1280);
    pick(QStringLiteral("switch_mode"));
    auto* dialog = waitForWindow<Dialog>(QStringLiteral("switch-mode-confirmation"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->card()->titleLabel()->text(), QStringLiteral("Switch to online mode"));
    // The flag is set as soon as the question is open and not just during the switch, so one check
    // turns away a second request in both stages.
    EXPECT_TRUE(menus()->isSwitchingMode());
    menus()->confirmSwitchMode();  // a second request: no second dialog
    settle();
    EXPECT_EQ(shownWindows(QStringLiteral("switch-mode-confirmation")), 1);
    clickIn(dialog, "switch-mode-cancel");
    // Cancelling has to clear the flag, or the mode could not be switched again in this shell.
    ASSERT_TRUE(processEventsUntil([&] { return !menus()->isSwitchingMode(); }));
    EXPECT_EQ(switches, 0);

    // Confirmed: the switch runs, and requests meanwhile are ignored.
    switchBlocker.emplace();
    menus()->confirmSwitchMode();
    clickIn(waitForWindow(QStringLiteral("switch-mode-confirmation")), "switch-mode-without-copy");
    ASSERT_TRUE(processEventsUntil([&] { return switches == 1; }));
    EXPECT_TRUE(menus()->isSwitchingMode());
    menus()->confirmSwitchMode();
    settle();
    // The question has closed on its answer, and the request made meanwhile has not opened
    // another.
    EXPECT_EQ(shownWindow(QStringLiteral("switch-mode-confirmation")), nullptr);
    switchBlocker->set();
    ASSERT_TRUE(processEventsUntil([&] { return !menus()->isSwitchingMode(); }));
    // Still 1 after the end: the ignored request was dropped and not kept for later.
    EXPECT_EQ(switches, 1);
    EXPECT_TRUE(snackKey().isEmpty());

    // A failed switch is told, and the next request asks again.
    switchBlocker.reset();
    switchFails = true;
    menus()->confirmSwitchMode();
    clickIn(waitForWindow(QStringLiteral("switch-mode-confirmation")), "switch-mode-without-copy");
    ASSERT_TRUE(processEventsUntil([&] { return !menus()->isSwitchingMode(); }));
    // One switch that went through and one that was refused.
    EXPECT_EQ(switches, 2);
    EXPECT_EQ(snackKey(), QStringLiteral("mode-switch-error"));
    EXPECT_EQ(SnackBarHost::of(shell)->currentText(), tr("home.mode_switch.error"));
}

TEST_F(ShellMenusTest, AnAccountsSwitchDialogIsTitledForTheOfflineMode) {
    open(kAccountScope, 390);
    menus()->confirmSwitchMode();
    auto* dialog = waitForWindow<Dialog>(QStringLiteral("switch-mode-confirmation"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->card()->titleLabel()->text(), QStringLiteral("Switch to offline mode"));
    // Escape has to count as the cancel button: the flag is cleared and no switch has run.
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(processEventsUntil([&] { return !menus()->isSwitchingMode(); }));
    EXPECT_EQ(switches, 0);
}

TEST_F(ShellMenusTest, ExitAsksFirstAndOnlyTheExitButtonClosesTheApplication) {
    open(kProfileScope, 1280);
    pick(QStringLiteral("exit"));
    auto* dialog = waitForWindow(QStringLiteral("exit-confirmation"));
    ASSERT_NE(dialog, nullptr);
    // The question alone must not end the program.
    EXPECT_EQ(quits, 0);
    clickIn(dialog, "exit-cancel");
    ASSERT_TRUE(
        processEventsUntil([] { return !shownWindow(QStringLiteral("exit-confirmation")); }));
    // A quit that was merely delayed would arrive here, before the count is checked.
    settle();
    EXPECT_EQ(quits, 0);

    pick(QStringLiteral("exit"));
    clickIn(waitForWindow(QStringLiteral("exit-confirmation")), "exit-confirm");
    EXPECT_TRUE(processEventsUntil([&] { return quits == 1; }));
}

// ---- Chip, about, reference recovery, external pages ----

TEST_F(ShellMenusTest, TheModeChipShowsTheModeInTheWideLayoutAndExplainsIt) {
    open(kProfileScope, 390);
    // The chip exists in the narrow layout too but is hidden, so the resize below has just to show
    // it.
    EXPECT_FALSE(menus()->modeChip()->isVisible());
    window_->resize(1280, 760);
    QApplication::processEvents();
    ModeChip* chip = menus()->modeChip();
    ASSERT_TRUE(chip->isVisible());
    EXPECT_EQ(chip->text(), QStringLiteral("\U0001F4F1 Offline"));
    // The chip follows the title.
    EXPECT_LT(shell->appBar()->findChild<QLabel*>()->geometry().right(), chip->geometry().left());
    // geometry() counts from a widget's own parent, so the button's position is mapped to the app
    // bar before the two are compared.
    EXPECT_LT(chip->geometry().right(),
              menus()->overflowButton()->mapTo(shell->appBar(), QPoint()).x());

    QTest::mouseClick(chip, Qt::LeftButton);
    auto* info = waitForWindow(QStringLiteral("mode-info-dialog"));
    ASSERT_NE(info, nullptr);
    QStringList texts;
    // All labels are collected and searched, so the order of the texts in the dialog may change
    // without breaking the test.
    for (QLabel* label : info->findChildren<QLabel*>()) texts.append(label->text());
    for (const char* key :
         {"home.dialogs.mode_info.title", "home.dialogs.mode_info.online",
          "home.dialogs.mode_info.offline", "home.dialogs.mode_info.separate_storage"})
        EXPECT_TRUE(texts.contains(tr(key))) << key;
    clickIn(info, "mode-info-ok");
    EXPECT_TRUE(
        processEventsUntil([] { return !shownWindow(QStringLiteral("mode-info-dialog")); }));

    shell->bind({kAccountScope, sync, preferences});
    // Read right after bind with no wait, so the chip has to change its text within that call.
    EXPECT_EQ(chip->text(), QStringLiteral("\U0001F310 Online"));
}

// The chip is there only in the wide layout; its explanation is read whole in every look and
// answered from the keyboard: Space on the chip opens it, Enter closes it, and the keyboard is
// back on the chip.
TEST_F(ShellMenusTest, TheModeExplanationIsShownWholeAndAnsweredFromTheKeyboard) {
    for (const ScreenLook& look : kScreenLooks) {
        const ScopedScreenLook shown(look);
        open(kProfileScope, look.width);
        ModeChip* chip = menus()->modeChip();
        // The chip must be visible from the wide layout's least width on and hidden below it; the
        // hidden case ends the round here.
        EXPECT_EQ(chip->isVisible(), look.width >= RepositoryAppShell::kWideMinWidth);
        if (chip->isVisible()) {
            // The chip's right edge in window coordinates, so a chip pushed out of the window by
            // its neighbours is noticed.
            EXPECT_LE(chip->mapTo(window_.get(), QPoint(chip->width(), 0)).x(), look.width);
            chip->setFocus(Qt::TabFocusReason);
            QTest::keyClick(chip, Qt::Key_Space);
            auto* info = waitForWindow<Dialog>(QStringLiteral("mode-info-dialog"));
            ASSERT_NE(info, nullptr);
            settle();
            EXPECT_TRUE(info->rect().contains(info->card()->geometry()));
            EXPECT_EQ(settledClippedTexts(info->card()), QStringList());
            // Asks the window and not the application: a window knows its own focus widget even
            // while another window is active.
            ASSERT_NE(window_->focusWidget(), nullptr);
            QTest::keyClick(window_->focusWidget(), Qt::Key_Return);
            EXPECT_TRUE(processEventsUntil(
                [] { return !shownWindow(QStringLiteral("mode-info-dialog")); }));
            // The explanation must give the keyboard back to the chip that opened it.
            EXPECT_EQ(window_->focusWidget(), chip);
        }
        window_.reset();
        settle();
    }
}

// Tab reaches the chip first in the app bar: it shows that it has the keyboard, as every other
// control does, in both modes.
TEST_F(ShellMenusTest, TheModeChipShowsThatItHasTheKeyboard) {
    for (const RepositoryScope& scope : {kProfileScope, kAccountScope}) {
        SCOPED_TRACE(scope.isOnlineAccount());
        open(scope, 1280);
        ModeChip* chip = menus()->modeChip();
        ASSERT_TRUE(chip->isVisible());
        // Moves the keyboard to another control first, so that the first picture shows the chip
        // without it.
        ASSERT_TRUE(tabTo(menus()->overflowButton()));
        settle();
        const QImage without = chip->grab().toImage();
        ASSERT_TRUE(tabTo(chip));
        settle();
        const QImage with = chip->grab().toImage();
        // The mark may change how the chip looks but not its size, or the app bar would move while
        // the user tabs through it.
        EXPECT_EQ(with.size(), without.size());
        EXPECT_NE(with, without);
        window_.reset();
        settle();
    }
}

TEST_F(ShellMenusTest, AboutShowsTheProgramsVersion) {
    open(kProfileScope, 1280);
    pick(QStringLiteral("about"));
    auto* about = waitForWindow(QStringLiteral("about-dialog"));
    ASSERT_NE(about, nullptr);
    // With an empty version the label would read "Version " and the comparison below would still
    // hold.
    ASSERT_FALSE(server_config::getAppVersion().isEmpty());
    EXPECT_EQ(about->findChild<QLabel*>(QStringLiteral("about-version"))->text(),
              QStringLiteral("Version ") + server_config::getAppVersion());
    clickIn(about, "about-ok");
}

TEST_F(ShellMenusTest, TheStatusBannersActionsOpenTheShellsPagesAndDialogs) {
    StoreFixture f{true};
    inputs.accountSettings = std::make_shared<DriftAccountSettingsRepository>(f.store);
    auto categories = std::make_shared<DriftCategoriesRepository>(f.store);
    // Set before the shell opens, so the banner is there from the start with the action that fits
    // this error code.
    sync->current = SyncStatus(SyncPhase::failed, QStringLiteral("reference_conflict"), true);
    open(kAccountScope, 1280, [&](AppShellScope& scope) {
        scope.knowledge.categories = categories;
        scope.services = std::make_shared<NoNetworkOnlineAppServices>(kAccountScope);
    });
    // The banner lies inside the shell, so its button is found from there.
    clickIn(shell, "status-failed-action");
    auto* recovery = waitForWindow(QStringLiteral("reference-recovery-dialog"));
    ASSERT_NE(recovery, nullptr);
    clickIn(recovery, "review-reference-people");
    // The review of people leads to the tab with index 1.
    EXPECT_TRUE(processEventsUntil([&] { return shell->selectedTab() == 1; }));

    // The update page of the product site; a launcher that refuses is told.
    sync->publish(
        SyncStatus(SyncPhase::updateRequired, QStringLiteral("minimum_client_version"), true));
    launchAnswer = false;
    // The button's name contains the phase. Waiting for the new name makes sure that the banner
    // has changed over from the failed state.
    ASSERT_TRUE(processEventsUntil([&] {
        return shell->findChild<QPushButton*>(QStringLiteral("status-updateRequired-action"));
    }));
    clickIn(shell, "status-updateRequired-action");
    // The expected address is built from the configured site with the path replaced, so the test
    // holds for any configured site.
    QUrl update = server_config::productSiteUri();
    update.setPath(QStringLiteral("/get-started"));
    EXPECT_EQ(launched, QStringList{update.toString()});
    EXPECT_EQ(snackKey(), QStringLiteral("external-recovery-link-error"));
    EXPECT_EQ(SnackBarHost::of(shell)->currentText(), tr("settings.snackbar.link_open_failed"));
    // Taken away by hand, so that the empty key further down can only mean that the successful
    // launch has reported nothing.
    SnackBarHost::of(shell)->dismiss();

    launchAnswer = true;
    menus()->openUpgradePage();
    QUrl pricing = server_config::productSiteUri();
    pricing.setPath(QStringLiteral("/pricing"));
    EXPECT_EQ(launched.last(), pricing.toString());
    settle();
    EXPECT_TRUE(snackKey().isEmpty());

    // Storage: the settings page.
    sync->publish(SyncStatus(SyncPhase::quotaExceeded, QStringLiteral("quota_exceeded"), true));
    ASSERT_TRUE(processEventsUntil([&] {
        return shell->findChild<QPushButton*>(QStringLiteral("status-quotaExceeded-action"));
    }));
    clickIn(shell, "status-quotaExceeded-action");
    // Depth 1 is the shell alone, so 2 means that one page was put on top of it.
    EXPECT_TRUE(processEventsUntil([&] { return navigator->depth() == 2; }));
    EXPECT_EQ(navigator->currentPage()->objectName(), QStringLiteral("settings-page"));
}

// ---- App bar actions ----

// The sync button is disabled while the synchronization it started runs, which sends the keyboard
// on to another control; once the run is over the keyboard is on the button again, so the next
// Space synchronizes again instead of pressing whatever the keyboard was sent to.
TEST_F(ShellMenusTest, TheKeyboardIsOnTheSyncButtonAgainOnceItsRunIsOver) {
    for (const int width : {390, 1100}) {
        SCOPED_TRACE(width);
        open(kAccountScope, width);
        auth->setValue(AuthStatus::authenticated);
        sync->publish(SyncStatus(SyncPhase::idle, std::nullopt, true));
        QToolButton* button = menus()->syncButton();
        ASSERT_TRUE(processEventsUntil([&] { return button->isEnabled(); }));
        ASSERT_TRUE(tabTo(button));
        // The coordinator is shared by the two widths, so its count goes on from the round before
        // and is compared with this start value.
        const int before = sync->synchronizations;
        ASSERT_TRUE(pressKey(Qt::Key_Space));
        EXPECT_TRUE(processEventsUntil([&] { return sync->synchronizations == before + 1; }));
        // The test publishes the phases itself, which lets it hold the run open for as long as it
        // looks at the disabled button.
        sync->publish(SyncStatus(SyncPhase::synchronizing, std::nullopt, true));
        ASSERT_TRUE(processEventsUntil([&] { return !button->isEnabled(); }));
        sync->publish(SyncStatus(SyncPhase::idle, std::nullopt, true));
        ASSERT_TRUE(processEventsUntil([&] { return button->isEnabled(); }));
        QApplication::processEvents();
        // The focus must have come back without a click or a Tab; nothing in between has sent
        // input to the window.
        EXPECT_EQ(QApplication::focusWidget(), button);
        ASSERT_TRUE(pressKey(Qt::Key_Space));
        EXPECT_TRUE(processEventsUntil([&] { return sync->synchronizations == before + 2; }));
        // The second Space has opened no page, so it did not press a neighbouring control.
        EXPECT_EQ(navigator->depth(), 1);
        window_.reset();
        settle();
    }
}

// A file whose upload failed for a while waits for its retry time; the user's sync sends it at
// once, over the shell of an account device of the fake account server whose clock stands still
// (the retry time never comes by itself).
TEST_F(ShellMenusTest, TheSyncButtonSendsAFileWhoseUploadFailedAtOnce) {
    FakeAccountServer server;
    addSyncAccount(server);
    CoordinatedDeviceOptions options;
    // With a clock that stands still the retry time lies ahead for the whole test, so an upload
    // can only come from the user's sync.
    options.clock = [] { return kFixedNowMs; };
    auto device = std::make_unique<CoordinatedDevice>(
        server, QStringLiteral("d0000000-0000-4000-8000-0000000000c3"), options);
    // The first run brings the device up to date, so the error queued below meets the file's
    // upload.
    device->initialize();
    device->synchronize();
    const QString note = QStringLiteral("c3000000-0000-4000-8000-000000000001");
    const QString file = QStringLiteral("c3000000-0000-4000-8000-0000000000f1");
    runTask(device->tasks->saveTask(taskRecord(note, QStringLiteral("Scan receipts"), 1024)));
    // Answers one upload with 503 and is then used up, so the next attempt can go through.
    server.queueFault(FakeServerRoute::upload, FakeServerFault::error(503, "database_unavailable"));
    attachFile(*device->blobGateway, *device->attachments, file, note, QByteArray(3000, 'x'), true,
               0, QStringLiteral("scan.pdf"));
    device->synchronize();
    // The transfer is kept as failed and not dropped; without this row there would be nothing to
    // send again.
    ASSERT_EQ(device->count("SELECT count(*) FROM attachment_transfers WHERE state = 'failed'"), 1);
    // The coordinator's own cycles leave it waiting.
    runTask(device->coordinator->start());
    device->poll->tick();
    settle(100);
    // Neither the start nor a poll has sent the file, so a blob found after the click was sent
    // because of it.
    ASSERT_TRUE(server.blobs(kAccountUuid.toStdString()).empty());

    open(kAccountScope, 1100,
         [&](AppShellScope& scope) { scope.syncCoordinator = device->coordinator; });
    QToolButton* button = menus()->syncButton();
    ASSERT_TRUE(processEventsUntil([&] { return button->isEnabled(); }));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil(
        [&] { return !server.blobs(kAccountUuid.toStdString()).empty(); }, 20000));
    // The blob arrives before the run is over. The entity and the transfer table are checked once
    // the button is enabled again, when the run has ended.
    ASSERT_TRUE(processEventsUntil([&] { return button->isEnabled(); }, 20000));
    EXPECT_EQ(server.blobs(kAccountUuid.toStdString())[0].bytes, QByteArray(3000, 'x'));
    EXPECT_TRUE(server.entity(kAccountUuid.toStdString(), "attachment", file.toStdString()));
    // A finished transfer leaves no row behind.
    EXPECT_EQ(device->count("SELECT count(*) FROM attachment_transfers"), 0);
    // Taken down in the order of use: the shell that uses the device's coordinator, then the
    // device, then the server it talks to.
    window_.reset();
    settle();
    device.reset();
    server.stop();
}

TEST_F(ShellMenusTest, TheSyncButtonIsEnabledOnlyForAConfirmedSessionWithASnapshotAndNoRun) {
    // Enabled needs an authenticated session, a snapshot and no running synchronization. Offline
    // with a snapshot is enabled, so the user can try again; an idle phase with an unknown session
    // is not. The spinner shows for the synchronizing phase and not for the first download.
    const struct {
        AuthStatus auth;
        SyncPhase phase;
        bool snapshot;
        bool enabled;
        bool spinner;
    } cases[] = {
        {AuthStatus::authenticated, SyncPhase::idle, true, true, false},
        {AuthStatus::authenticated, SyncPhase::synchronizing, true, false, true},
        {AuthStatus::unknown, SyncPhase::idle, true, false, false},
        {AuthStatus::required, SyncPhase::authRequired, true, false, false},
        {AuthStatus::authenticated, SyncPhase::bootstrapping, false, false, false},
        {AuthStatus::authenticated, SyncPhase::offline, true, true, false},
    };
    open(kAccountScope, 390);
    QToolButton* button = menus()->syncButton();
    EXPECT_EQ(button->objectName(), QStringLiteral("manual-sync"));
    EXPECT_EQ(button->toolTip(), tr("repository_ui.sync"));
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << int(c.auth) << " " << syncPhaseName(c.phase).toStdString());
        // The session and the status change one after the other, so the button may pass through a
        // state that belongs to neither row; the wait below lets it settle.
        auth->setValue(c.auth);
        sync->publish(SyncStatus(c.phase, std::nullopt, c.snapshot));
        ASSERT_TRUE(processEventsUntil([&] {
            return button->isEnabled() == c.enabled &&
                   button->findChild<Spinner*>()->isVisible() == c.spinner;
        }));
        EXPECT_TRUE(button->isVisible());
        EXPECT_EQ(button->findChild<Spinner*>()->isVisible(), c.spinner);
        // The spinner takes the icon's place, so the two are never both there.
        EXPECT_EQ(button->icon().isNull(), c.spinner);
    }
    // The last row left the coordinator offline; the click is tested from a plain idle state.
    auth->setValue(AuthStatus::authenticated);
    sync->publish(SyncStatus(SyncPhase::idle, std::nullopt, true));
    ASSERT_TRUE(processEventsUntil([&] { return button->isEnabled(); }));
    const int before = sync->synchronizations;
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([&] { return sync->synchronizations == before + 1; }));

    // A local profile has no sync button.
    shell->bind({kProfileScope, sync, preferences});
    EXPECT_FALSE(button->isVisible());
}

TEST_F(ShellMenusTest, TheTasksSearchShowsOnlyOnTheTasksTabOfTheNarrowLayout) {
    // Tab 2 is the tasks tab. It has the search button at 390 px and not at 1280 px, and the
    // narrow layout has none on tabs 0 and 1.
    const struct {
        int width;
        int tab;
        bool shown;
    } cases[] = {{390, 2, true}, {390, 0, false}, {390, 1, false}, {1280, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " tab " << c.tab);
        open(kProfileScope, c.width);
        runTask(shell->selectTab(c.tab));
        EXPECT_EQ(menus()->searchTasksButton()->isVisible(), c.shown);
        EXPECT_EQ(menus()->searchTasksButton()->toolTip(), QStringLiteral("Search tasks"));
    }
}

// ---- The access notice ----

TEST_F(ShellMenusTest, TheAccessNoticeShowsTheDownloadOrTheBlockAndOffersSignInOrRetry) {
    // A first download with no snapshot yet: there are no data to show, so the notice is up when
    // the shell opens.
    sync->current = SyncStatus(SyncPhase::bootstrapping);
    open(kAccountScope, 1280);
    AccountAccessGate* gate = menus()->accessGate();
    auto* message = gate->findChild<QLabel*>(QStringLiteral("account-access-message"));
    auto* action = gate->findChild<QPushButton*>(QStringLiteral("account-access-action"));
    ASSERT_TRUE(gate->isVisible());
    EXPECT_TRUE(gate->isLoading());
    EXPECT_TRUE(gate->findChild<Spinner*>()->isVisible());
    EXPECT_EQ(message->text(), tr("repository_ui.bootstrap_loading"));
    EXPECT_EQ(action->text(), tr("common.retry"));
    // Retry works while the download is still running and asks the coordinator for one
    // synchronization.
    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([&] { return sync->synchronizations == 1; }));

    // The session must be renewed: sign in, whatever the phase says.
    auth->setValue(AuthStatus::required);
    sync->publish(SyncStatus(SyncPhase::offline, QStringLiteral("offline")));
    ASSERT_TRUE(
        processEventsUntil([&] { return action->text() == tr("user_errors.actions.sign_in"); }));
    EXPECT_FALSE(gate->findChild<Spinner*>()->isVisible());
    EXPECT_EQ(message->text(), tr("repository_ui.bootstrap_blocked"));
    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_EQ(signIns, 1);
    // Still 1 from the retry above: signing in has not started a synchronization as well.
    EXPECT_EQ(sync->synchronizations, 1);

    auth->setValue(AuthStatus::authenticated);
    // The phase is still offline and only the session has changed, so the action follows the
    // session without a new status.
    ASSERT_TRUE(processEventsUntil([&] { return action->text() == tr("common.retry"); }));
}

// ---- The online refresh hook ----

TEST(OnlineRefreshTest, TheRefreshEndsByTheStatusTheSynchronizationLeaves) {
    // The expected failure is the status's error code if it has one, else the name of its phase:
    // failed with "version_conflict" gives that code, bootstrapRequired without a code gives
    // "bootstrapRequired". Idle and synchronizing count as success.
    const struct {
        SyncPhase phase;
        std::optional<QString> code;
        std::optional<QString> failure;
    } cases[] = {
        {SyncPhase::idle, std::nullopt, std::nullopt},
        {SyncPhase::synchronizing, std::nullopt, std::nullopt},
        {SyncPhase::offline, std::nullopt, QStringLiteral("offline")},
        {SyncPhase::failed, QStringLiteral("version_conflict"), QStringLiteral("version_conflict")},
        {SyncPhase::authRequired, QStringLiteral("auth_expired"), QStringLiteral("auth_expired")},
        {SyncPhase::bootstrapRequired, std::nullopt, QStringLiteral("bootstrapRequired")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(syncPhaseName(c.phase).toStdString());
        auto sync = std::make_shared<TestSyncCoordinator>();
        // Publishes the status while the synchronization runs, so it is in place when the refresh
        // looks at it. The coordinator is captured by reference, as a copy of its pointer in its
        // own callback would keep it alive for good.
        sync->onSynchronize = [&] { sync->publish(SyncStatus(c.phase, c.code, true)); };
        // Stays empty if nothing is thrown, which is what the successful rows expect.
        std::optional<QString> failure;
        try {
            runTask(refreshOnlineRepositories(sync));
        } catch (const StateError& error) {
            failure = error.message();
        }
        EXPECT_EQ(sync->synchronizations, 1);
        EXPECT_EQ(failure, c.failure);
    }
}

TEST(OnlineRefreshTest, ASynchronizationBeyondTheLimitFailsTheRefreshButGoesOn) {
    EXPECT_EQ(kOnlineRefreshLimit, std::chrono::seconds(25));
    auto sync = std::make_shared<TestSyncCoordinator>();
    AsyncEvent release;
    bool finished = false;
    sync->onSynchronizeAsync = [&]() -> QCoro::Task<void> {
        // The event is copied into the coroutine, which goes on waiting on it after the refresh
        // has given up.
        AsyncEvent waiting = release;
        co_await waiting;
        finished = true;
    };
    // A limit of 20 ms in place of the real 25 seconds checked above. The event is not set yet, so
    // the synchronization cannot end in time.
    EXPECT_THROW(runTask(refreshOnlineRepositories(sync, std::chrono::milliseconds(20))),
                 OnlineRefreshTimedOut);
    // The refresh has ended and the synchronization is still waiting: the limit ends the waiting
    // and not the work.
    EXPECT_FALSE(finished);
    // Also needed for a tidy end: the coroutine writes to finished by reference, so it has to run
    // out before this test returns.
    release.set();
    EXPECT_TRUE(processEventsUntil([&] { return finished; }));
}

// ---- Feedback ----

namespace {

// The fake document store is made with this project and key; a submitter with another key is
// refused.
const std::string kProject = "vellumby-test";
const std::string kKey = "AIzaSyTestKey-0123456789abcdefghijklmnop";

class ShellFeedbackTest : public ShellMenusTest {
protected:
    // Points the real submitter at the fake store's address, so the request goes over HTTP as it
    // would in the program.
    static std::shared_ptr<FeedbackSubmitter> submitterFor(const FakeDocumentStore& store,
                                                           const std::string& key) {
        return std::make_shared<FirestoreFeedbackSubmitter>(FirestoreFeedbackSettings{
            QString::fromStdString(kProject), QString::fromStdString(key), store.baseUrl()});
    }
    FeedbackDialog* openFeedback() {
        // Goes through the overflow menu like a user, so a broken menu entry shows up here as a
        // null dialog.
        pick(QStringLiteral("feedback"));
        return waitForWindow<FeedbackDialog>(QStringLiteral("feedback-dialog"));
    }
};

}  // namespace

// A window 480 px high, in the narrow and the wide layout with the large font, and one 260 px
// high in the narrowest window: every card of the shell, opened as the user opens it, scrolls
// what the window cannot hold and leaves nothing out of reach (the feedback form opens in its
// message, below the window's end).
TEST_F(ShellFeedbackTest, EveryDialogOfTheShellScrollsInAShortWindowInsteadOfSqueezing) {
    FakeDocumentStore store(kProject, kKey);
    // Has to come before open(), which hands the inputs on to the shell.
    inputs.feedbackSubmitter = submitterFor(store, kKey);
    // Each row has either an overflow entry or a sync error, and the one that is not null decides
    // how the card is opened.
    const struct {
        const char* dialog;
        const char* overflowEntry;  // else the status banner's action
        const char* syncError;      // the account's failed synchronization, if any
    } cards[] = {
        {"about-dialog", "about", nullptr},
        {"exit-confirmation", "exit", nullptr},
        {"switch-mode-confirmation", "switch_mode", nullptr},
        {"feedback-dialog", "feedback", nullptr},
        {"reference-recovery-dialog", nullptr, "reference_conflict"},
        {"replica-reset-dialog", nullptr, "pending_settings_replica_reset"},
    };
    const struct {
        ScreenLook look;
        int height;
    } windows[] = {{{"ru", 390, 20}, 480},
                   {{"en", 1280, 20}, 480},
                   {{"ru", 267, 20}, 260},
                   {{"en", 267, 20}, 260}};
    for (const auto& [look, height] : windows) {
        const ScopedScreenLook shown(look);
        SCOPED_TRACE(height);
        for (const auto& c : cards) {
            SCOPED_TRACE(c.dialog);
            // The recovery cards belong to a failed synchronization and so need an account; the
            // others are opened from a local profile's menu.
            if (c.syncError) {
                sync->current =
                    SyncStatus(SyncPhase::failed, QString::fromLatin1(c.syncError), true);
                open(kAccountScope, look.width, {}, height);
                clickIn(shell, "status-failed-action");
            } else {
                // Put back for each card, as the coordinator is shared and would otherwise keep
                // the failure of an earlier one.
                sync->current = SyncStatus(SyncPhase::idle, std::nullopt, true);
                open(kProfileScope, look.width, {}, height);
                pick(QString::fromLatin1(c.overflowEntry));
            }
            auto* dialog = waitForWindow<Dialog>(QString::fromLatin1(c.dialog));
            ASSERT_NE(dialog, nullptr);
            // The card must have come to rest and the form have its final scroll position before
            // the controls are looked for.
            settle();
            expectEveryControlInReach(dialog);
            // The key goes to the widget with the keyboard, so the card must have taken the focus
            // when it opened.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            EXPECT_TRUE(
                processEventsUntil([&] { return !shownWindow(QString::fromLatin1(c.dialog)); }));
            // A new shell for each card, so no scroll position or focus carries over from the one
            // before.
            window_.reset();
            settle();
        }
    }
}

// What the contact field takes ("E-mail or Telegram") is read whole in every width: in the
// empty field where it fits, else on a line of its own under the field, never cut with an
// ellipsis; what the user types replaces it in the field.
TEST_F(ShellFeedbackTest, TheContactsHintIsReadWholeInANarrowWindow) {
    FakeDocumentStore store(kProject, kKey);
    inputs.feedbackSubmitter = submitterFor(store, kKey);
    const ScreenLook looks[] = {
        {"en", 267, 14}, {"ru", 267, 14}, {"ru", 390, 20}, {"en", 390, 14}, {"ru", 1280, 14}};
    for (const ScreenLook& look : looks) {
        const ScopedScreenLook shown(look);
        open(kProfileScope, look.width);
        FeedbackDialog* dialog = openFeedback();
        ASSERT_NE(dialog, nullptr);
        settle();
        const QString example = tr("home.feedback.contact_placeholder");
        auto* contact = dialog->findChild<QLineEdit*>(QStringLiteral("feedback-contact"));
        auto* below = dialog->findChild<QLabel*>(QStringLiteral("feedback-contact-example"));
        ASSERT_NE(contact, nullptr);
        ASSERT_NE(below, nullptr);
        // Reads what the field really paints. The placeholder property would give the whole text
        // even where the field shows it cut.
        const QString inField = shownLeftToRight(paintedTexts(contact));
        // The hint stands in exactly one place: with the line below visible the field paints
        // nothing, otherwise it paints the hint whole.
        if (below->isVisible()) {
            EXPECT_EQ(below->text(), example);
            EXPECT_EQ(inField, QString());
        } else {
            EXPECT_EQ(inField, example);
        }
        // A wide window shows it in the field.
        if (look.width >= 1280) EXPECT_FALSE(below->isVisible());
        EXPECT_EQ(settledClippedTexts(dialog->card()), QStringList());
        contact->setFocus(Qt::TabFocusReason);
        // Typed as keys, so the field has to take real input in place of the hint.
        QTest::keyClicks(contact, QStringLiteral("me@example.org"));
        EXPECT_EQ(contact->text(), QStringLiteral("me@example.org"));
        QTest::keyClick(contact, Qt::Key_Escape);
        EXPECT_TRUE(
            processEventsUntil([] { return !shownWindow(QStringLiteral("feedback-dialog")); }));
        window_.reset();
        settle();
    }
}

TEST_F(ShellFeedbackTest, TheDialogTakesAMessageWithinItsLimitsAndAStarRating) {
    FakeDocumentStore store(kProject, kKey);
    inputs.feedbackSubmitter = submitterFor(store, kKey);
    open(kProfileScope, 390);
    FeedbackDialog* dialog = openFeedback();
    ASSERT_NE(dialog, nullptr);
    auto* submit = dialog->findChild<QPushButton*>(QStringLiteral("feedback-submit"));
    auto* message = dialog->findChild<QPlainTextEdit*>(QStringLiteral("feedback-message"));
    auto* contact = dialog->findChild<QLineEdit*>(QStringLiteral("feedback-contact"));
    // The dialog opens with the keyboard in the message.
    EXPECT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == message; }));
    // An empty message cannot be sent, and three spaces do not make it a message either; the first
    // other character does.
    EXPECT_FALSE(submit->isEnabled());
    QTest::keyClicks(message, QStringLiteral("   "));
    EXPECT_FALSE(submit->isEnabled());
    QTest::keyClicks(message, QStringLiteral("x"));
    EXPECT_TRUE(submit->isEnabled());

    // 1001 characters cannot be typed: a paste is cut and a key beyond the limit is refused.
    message->clear();
    // One character over the limit, inserted at once as a paste would be: the first 1000 stay.
    message->insertPlainText(QString(1001, QLatin1Char('a')));
    EXPECT_EQ(message->toPlainText().size(), 1000);
    QTest::keyClicks(message, QStringLiteral("b"));
    // The text is compared whole, as its length alone would not show whether the "b" had pushed
    // out an earlier character.
    EXPECT_EQ(message->toPlainText(), QString(1000, QLatin1Char('a')));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("feedback-message-counter"))->text(),
              QStringLiteral("1000/1000"));
    QTest::keyClicks(contact, QString(201, QLatin1Char('c')));
    EXPECT_EQ(contact->text().size(), 200);

    // Star n sets the rating to n; the stars up to it are lit.
    EXPECT_EQ(dialog->rating(), 0);
    // First 4 and then 2, so the second click has to lower the rating and put out stars 3 and 4
    // again.
    for (int star : {4, 2}) {
        QTest::mouseClick(
            dialog->findChild<QToolButton*>(QStringLiteral("feedback-star-%1").arg(star)),
            Qt::LeftButton);
        EXPECT_EQ(dialog->rating(), star);
        for (int n = 1; n <= FeedbackDialog::kStars; ++n)
            EXPECT_EQ(dialog->findChild<QToolButton*>(QStringLiteral("feedback-star-%1").arg(n))
                          ->property("lit")
                          .toBool(),
                      n <= star);
    }
    clickIn(dialog, "feedback-cancel");
    ASSERT_TRUE(processEventsUntil([] { return !shownWindow(QStringLiteral("feedback-dialog")); }));
    // A draft that was sent in spite of the cancel would reach the store here, before the check.
    settle();
    EXPECT_TRUE(store.received().empty());
    EXPECT_TRUE(snackKey().isEmpty());
}

TEST_F(ShellFeedbackTest, ASubmittedDraftGoesToTheDocumentStoreAndTheUserIsTold) {
    // The two rows differ in the submitter's key only: the store's own key leaves one document, a
    // wrong one is refused and leaves none.
    const struct {
        const char* name;
        std::string key;
        size_t documents;
        const char* snack;
    } cases[] = {
        {"accepted", kKey, 1, "home.feedback.success"},
        {"refused with 403", "AIzaSyWrongKey-0123456789abcdefghijklmno", 0, "home.feedback.error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A store for each row, so the counts of documents and requests start at zero.
        FakeDocumentStore store(kProject, kKey);
        inputs.feedbackSubmitter = submitterFor(store, c.key);
        open(kProfileScope, 1280);
        FeedbackDialog* dialog = openFeedback();
        ASSERT_NE(dialog, nullptr);
        // The spaces around the message and the contact are typed on purpose: the stored values
        // below have none.
        QTest::keyClicks(dialog->findChild<QPlainTextEdit*>(QStringLiteral("feedback-message")),
                         QStringLiteral("  Great app  "));
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("feedback-contact")),
                         QStringLiteral(" me@example.com "));
        QTest::mouseClick(dialog->findChild<QToolButton*>(QStringLiteral("feedback-star-5")),
                          Qt::LeftButton);
        clickIn(dialog, "feedback-submit");
        // The message comes in both rows, so it marks the end of the request whether it was
        // accepted or refused.
        ASSERT_TRUE(processEventsUntil([&] { return !snackKey().isEmpty(); }));
        EXPECT_EQ(SnackBarHost::of(shell)->currentText(), tr(c.snack));
        const auto documents = store.documents("feedback");
        ASSERT_EQ(documents.size(), c.documents);
        if (c.documents == 1) {
            EXPECT_EQ(documents[0]["message"]["stringValue"], "Great app");
            EXPECT_EQ(documents[0]["contact"]["stringValue"], "me@example.com");
            // Firestore's JSON form carries integers as strings, hence "5" in quotes.
            EXPECT_EQ(documents[0]["rating"]["integerValue"], "5");
            EXPECT_EQ(documents[0]["platform"]["stringValue"], kFeedbackPlatform.toStdString());
        }
        // One request in the refused row as well: the submitter does not try again by itself.
        EXPECT_EQ(store.received().size(), 1u);
        window_.reset();
        settle();
    }
}

// The message typed, Tab goes to the contact, and Enter there sends the feedback as the button
// does.
TEST_F(ShellFeedbackTest, EnterInTheContactSendsTheFeedback) {
    FakeDocumentStore store(kProject, kKey);
    inputs.feedbackSubmitter = submitterFor(store, kKey);
    open(kProfileScope, 1280);
    // Held weakly, because sending closes the dialog and may delete it while the test still waits
    // for that.
    QPointer<FeedbackDialog> dialog = openFeedback();
    ASSERT_TRUE(dialog);
    auto* message = dialog->findChild<QPlainTextEdit*>(QStringLiteral("feedback-message"));
    // A text edit takes its mouse events through its viewport, while the focus goes to the edit
    // itself, as the next line checks.
    QTest::mouseClick(message->viewport(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == message; }));
    QTest::keyClicks(message, QStringLiteral("Works well"));
    // A plain text edit would by default put a tab character into the text, so this also shows
    // that the message lets Tab go on to the next field.
    ASSERT_TRUE(pressKey(Qt::Key_Tab));
    auto* contact = dialog->findChild<QLineEdit*>(QStringLiteral("feedback-contact"));
    ASSERT_EQ(QApplication::focusWidget(), contact);
    QTest::keyClicks(contact, QStringLiteral("me@example.com"));
    ASSERT_TRUE(pressKey(Qt::Key_Return));
    EXPECT_TRUE(processEventsUntil([&] { return !dialog || !dialog->isVisible(); }));
    ASSERT_TRUE(processEventsUntil([&] { return !snackKey().isEmpty(); }));
    EXPECT_EQ(SnackBarHost::of(shell)->currentText(), tr("home.feedback.success"));
    const auto documents = store.documents("feedback");
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0]["message"]["stringValue"], "Works well");
    EXPECT_EQ(documents[0]["contact"]["stringValue"], "me@example.com");
}

// ---- Settings ----

TEST_F(ShellMenusTest, SettingsOpenAsAPageWhoseActionsAreTheShells) {
    StoreFixture f{false};
    inputs.accountSettings = std::make_shared<DriftAccountSettingsRepository>(f.store);
    auto categories = std::make_shared<DriftCategoriesRepository>(f.store);
    open(kProfileScope, 390,
         [&](AppShellScope& scope) { scope.knowledge.categories = categories; });
    // Starts from the tasks tab, so that ending on the knowledge tab further down is a real change
    // of tab.
    runTask(shell->selectTab(RepositoryAppShell::tasks));
    pick(QStringLiteral("settings"));
    ASSERT_TRUE(processEventsUntil([&] { return navigator->depth() == 2; }));
    QWidget* page = navigator->currentPage();
    EXPECT_EQ(page->objectName(), QStringLiteral("settings-page"));
    EXPECT_EQ(page->findChild<AppBar*>()->title(), tr("repository_ui.settings"));
    ASSERT_NE(page->findChild<MoreRepositoryView*>(), nullptr);

    // The screen's mode switch is the shell's: one question at a time.
    clickIn(page, "switch-app-mode");
    auto* dialog = waitForWindow(QStringLiteral("switch-mode-confirmation"));
    ASSERT_NE(dialog, nullptr);
    // Asked through the menus while the question from the settings page is open; the two share one
    // guard, so no second dialog may come.
    menus()->confirmSwitchMode();
    settle();
    EXPECT_EQ(shownWindows(QStringLiteral("switch-mode-confirmation")), 1);
    clickIn(dialog, "switch-mode-cancel");
    ASSERT_TRUE(processEventsUntil([&] { return !menus()->isSwitchingMode(); }));
    EXPECT_EQ(switches, 0);

    // The attachments' management: back to the knowledge tab.
    menus()->openAttachmentManagement();
    EXPECT_TRUE(processEventsUntil([&] { return shell->selectedTab() == 0; }));
    EXPECT_EQ(navigator->depth(), 1);
}

// ---- The first-run time-zone question ----

TEST_F(ShellMenusTest, TheTimeZoneQuestionComesOnlyForAnAccountReadyWithAnUnsetOffset) {
    // The first row meets all the conditions and is the one that asks. Each row after it changes a
    // single value: the scope, the offset, the answered flag, the snapshot or the session.
    const struct {
        const char* name;
        RepositoryScope scope;
        AuthStatus auth;
        bool snapshot;
        QString offset;
        bool handled;
        bool asked;
    } cases[] = {
        {"ready account", kAccountScope, AuthStatus::authenticated, true, "+00:00", false, true},
        {"local profile", kProfileScope, AuthStatus::authenticated, true, "+00:00", false, false},
        {"another offset", kAccountScope, AuthStatus::authenticated, true, "+03:00", false, false},
        {"already answered", kAccountScope, AuthStatus::authenticated, true, "+00:00", true, false},
        {"no snapshot yet", kAccountScope, AuthStatus::authenticated, false, "+00:00", false,
         false},
        {"session unchecked", kAccountScope, AuthStatus::unknown, true, "+00:00", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store for each row, so an answer saved in one cannot silence the question in the
        // next.
        StoreFixture f{true};
        auto settings = std::make_shared<DriftAccountSettingsRepository>(f.store);
        AccountSettingsRecord record = AccountSettingsRecord::defaults();
        record.utcOffset = c.offset;
        // The third argument stores whether the question has been answered; it is what sets
        // "already answered" apart from the first row.
        runTask(settings->saveSettings(record, {}, c.handled));
        inputs.accountSettings = settings;
        auth->setValue(c.auth);
        sync->current = SyncStatus(SyncPhase::idle, std::nullopt, c.snapshot);
        open(c.scope, 1280);
        // The question comes once the shell has read the settings; a busy machine may take a
        // while, so the test waits for it where it is due and gives it time where it is not.
        if (c.asked) {
            processEventsUntil(
                [&] { return shownWindows(QStringLiteral("timezone-first-run-dialog")) > 0; });
        } else {
            settle(100);
        }
        EXPECT_EQ(shownWindows(QStringLiteral("timezone-first-run-dialog")), c.asked ? 1 : 0);
        // The menus' own flag must agree with what is on the screen, in the rows that ask and in
        // those that do not.
        EXPECT_EQ(menus()->isTimezoneQuestionShowing(), c.asked);
        window_.reset();
        settle();
    }
}

TEST_F(ShellMenusTest, TheTimeZoneQuestionComesOnceWhenTheLastConditionHolds) {
    StoreFixture f{true};
    auto settings = std::make_shared<DriftAccountSettingsRepository>(f.store);
    inputs.accountSettings = settings;
    // The snapshot is the last condition missing here; the store, the session and the scope are
    // ready, and publishing an idle status with a snapshot completes them.
    sync->current = SyncStatus(SyncPhase::bootstrapping);
    open(kAccountScope, 1280);
    settle(100);
    EXPECT_EQ(shownWindows(QStringLiteral("timezone-first-run-dialog")), 0);

    sync->publish(SyncStatus(SyncPhase::idle, std::nullopt, true));
    auto* dialog = waitForWindow<Dialog>(QStringLiteral("timezone-first-run-dialog"));
    ASSERT_NE(dialog, nullptr);
    // The device's offset is proposed; more status changes bring no second question.
    sync->publish(SyncStatus(SyncPhase::idle, std::nullopt, true));
    // The session is lost and confirmed again, so the conditions become true a second time while
    // the first question is still open.
    auth->setValue(AuthStatus::unknown);
    auth->setValue(AuthStatus::authenticated);
    settle(100);
    EXPECT_EQ(shownWindows(QStringLiteral("timezone-first-run-dialog")), 1);

    // Saved without touching the list, so what is stored is the device's offset as it was
    // proposed.
    clickIn(dialog, "timezone-first-run-save");
    ASSERT_TRUE(processEventsUntil([&] { return !menus()->isTimezoneQuestionShowing(); }));
    // Takes the first value the watch delivers, which is the record as it stands after the save.
    const AccountSettingsRecord saved = runTask(firstOf(settings->watchSettings()));
    EXPECT_EQ(saved.utcOffset, QStringLiteral("+03:00"));
    EXPECT_TRUE(saved.timezoneFirstRunHandled);
    // The same status that brought up the question; now that it has been answered it must do
    // nothing.
    sync->publish(SyncStatus(SyncPhase::idle, std::nullopt, true));
    settle(100);
    EXPECT_EQ(shownWindows(QStringLiteral("timezone-first-run-dialog")), 0);
}

// A second device of an account opens its shell while the account's data come down: until the
// snapshot is in, the settings read the defaults. The snapshot brings the answer of the first
// device; the status that says the snapshot is in may come before the settings are read again,
// and the question must not come from the defaults read before.
TEST_F(ShellMenusTest, TheTimeZoneQuestionIsNotAskedFromSettingsReadBeforeTheSnapshot) {
    StoreFixture f{true};
    inputs.accountSettings = std::make_shared<DriftAccountSettingsRepository>(f.store);
    sync->current = SyncStatus(SyncPhase::bootstrapping);
    open(kAccountScope, 1280);
    settle(100);
    EXPECT_EQ(shownWindows(QStringLiteral("timezone-first-run-dialog")), 0);

    // The snapshot's settings: UTC+0, answered on the first device.
    onWorker(*f.database, [](SqliteConnection& c) {
        c.execute(QStringLiteral(
            "INSERT INTO account_settings_cache (singleton_id, utc_offset, morning_reminder_time,"
            " evening_reminder_time, locale, timezone_first_run_handled, updated_at,"
            " server_version, local_revision) VALUES (1, '+00:00', '09:00', '21:00', NULL, 1,"
            " 1709633730123, 1, 0)"));
        return 0;
    });
    sync->publish(SyncStatus(SyncPhase::idle, std::nullopt, true));
    // Long enough for the settings to be read again, so a question raised from the earlier
    // defaults would have shown.
    settle(200);
    EXPECT_EQ(shownWindows(QStringLiteral("timezone-first-run-dialog")), 0);
    EXPECT_FALSE(menus()->isTimezoneQuestionShowing());
}

// One account on two devices: the offset that the first device's answer stored, UTC+0 too, is
// the account's choice, and the second device does not ask again.
class ShellMenusTwoDevicesTest : public ShellMenusTest, protected TwoCoordinatedDevices {
protected:
    void SetUp() override {
        // The fixture's own set-up comes first; it makes the inputs that openOn changes later.
        ShellMenusTest::SetUp();
        startDevices(QStringLiteral("d0000000-0000-4000-8000-0000000000a1"),
                     QStringLiteral("d0000000-0000-4000-8000-0000000000b2"));
        // Ready from the start, so it depends on a device's stored settings alone whether the
        // question comes.
        sync->current = SyncStatus(SyncPhase::idle, std::nullopt, true);
    }
    void TearDown() override {
        // The shell has to go before the devices, because it reads its settings from a device's
        // store.
        ShellMenusTest::TearDown();
        stopDevices();
    }
    // Opens the shell over `device`'s account settings.
    void openOn(CoordinatedDevice& device) {
        // The settings come from the given device's store, while the sync status is still that of
        // the fixture's coordinator.
        inputs.accountSettings = std::make_shared<DriftAccountSettingsRepository>(device.store);
        open(kAccountScope, 1280);
    }
};

TEST_F(ShellMenusTwoDevicesTest, UtcPlusZeroAnsweredOnOneDeviceIsNotAskedForOnTheOther) {
    const QString chosen = QStringLiteral("+00:00");
    openOn(*a);
    auto* dialog = waitForWindow<Dialog>(QStringLiteral("timezone-first-run-dialog"));
    ASSERT_NE(dialog, nullptr);
    auto* offsets = dialog->findChild<QComboBox*>(QStringLiteral("timezone-first-run-offset"));
    ASSERT_NE(offsets, nullptr);
    // From the device's own offset, proposed first, up to UTC+0 with the arrow keys.
    offsets->setFocus();
    // Found by the stored value and not by the shown label; -1 would mean that the list has no
    // such offset.
    const int target = offsets->findData(chosen);
    ASSERT_GE(target, 0);
    while (offsets->currentIndex() > target) QTest::keyClick(offsets, Qt::Key_Up);
    // The loop moves up only, so a list that already stood above UTC+0 would fail here instead of
    // saving another offset.
    ASSERT_EQ(offsets->currentIndex(), target);
    clickIn(dialog, "timezone-first-run-save");
    ASSERT_TRUE(processEventsUntil([&] { return !menus()->isTimezoneQuestionShowing(); }));
    // The first device's shell is closed before the second opens, as the fixture keeps one window
    // at a time.
    window_.reset();
    settle();

    // The order matters: the first device sends its answer, then the second fetches it. The other
    // way round the second would still have its defaults.
    a->synchronize();
    b->synchronize();
    openOn(*b);
    settle(100);
    EXPECT_EQ(shownWindows(QStringLiteral("timezone-first-run-dialog")), 0);
    EXPECT_FALSE(menus()->isTimezoneQuestionShowing());
    // Shows that the second device stays silent because it has received the answer, and not
    // because the question was late.
    const auto settings = runTask(firstOf(inputs.accountSettings->watchSettings()));
    EXPECT_EQ(settings.utcOffset, chosen);
    EXPECT_TRUE(settings.timezoneFirstRunHandled);
}

// The question waits for the next frame; a window closed before it comes leaves nothing waiting
// for it (under the leak checker, a wait left behind shows as a leak at the end of the run).
TEST_F(ShellMenusTest, AWindowClosedBeforeTheTimeZoneQuestionComesLeavesNoQuestionBehind) {
    StoreFixture f{true};
    inputs.accountSettings = std::make_shared<DriftAccountSettingsRepository>(f.store);
    sync->current = SyncStatus(SyncPhase::bootstrapping);
    open(kAccountScope, 1280);
    // Lets the shell finish its start, so that what is posted afterwards comes from the new
    // status.
    settle(100);

    sync->publish(SyncStatus(SyncPhase::idle, std::nullopt, true));
    // Only the status and the settings read again with the snapshot in are delivered, each pass
    // of the posted events taking what came before it: the question is due, not shown yet.
    QDeadlineTimer deadline(60000);
    while (!menus()->isTimezoneQuestionShowing() && !deadline.hasExpired()) {
        // Delivers posted events and nothing else. A full pass of the event loop could also bring
        // the next frame, and with it the dialog that must not be there yet.
        QCoreApplication::sendPostedEvents();
        // The settings are read on another thread, which needs a moment to post its result.
        QThread::msleep(1);
    }
    ASSERT_TRUE(menus()->isTimezoneQuestionShowing());
    // The flag is already set while no dialog exists: it covers the wait for the frame too, and
    // this gap is where the window is closed.
    EXPECT_EQ(shownWindows(QStringLiteral("timezone-first-run-dialog")), 0);

    window_.reset();
    // Gives the frame time to come after all; it must find nothing left to show.
    settle(100);
    EXPECT_EQ(shownWindows(QStringLiteral("timezone-first-run-dialog")), 0);
}

// ---- Texts that must be read whole ----

// In a short window too: a dialog taller than the window scrolls its form, its texts whole;
// and in the narrowest window.
TEST_F(ShellFeedbackTest, EveryTextOfTheShellsDialogsIsShownWholeInBothLanguagesAndFonts) {
    FakeDocumentStore store(kProject, kKey);
    inputs.feedbackSubmitter = submitterFor(store, kKey);
    // The body key names a text that the dialog must contain, so an empty dialog cannot pass for
    // one whose texts are all whole.
    const struct {
        const char* entry;
        const char* dialog;
        const char* bodyKey;
    } dialogs[] = {
        {"about", "about-dialog", "home.dialogs.about.app_name"},
        {"exit", "exit-confirmation", "home.dialogs.exit.content"},
        {"switch_mode", "switch-mode-confirmation", "home.mode_switch.no_copy_warning"},
        {"feedback", "feedback-dialog", "home.feedback.contact_hint"},
    };
    // Every look, and a window 400 px wide at one and a half times the size (267 px of layout),
    // at the large font too, where the single word "Переключить" of the mode switch's answer
    // was once wider than its button.
    std::vector<ScreenLook> looks(std::begin(kScreenLooks), std::end(kScreenLooks));
    looks.push_back({"en", 267, 14});
    looks.push_back({"ru", 267, 14});
    looks.push_back({"en", 267, 20});
    looks.push_back({"ru", 267, 20});
    for (const ScreenLook& look : looks) {
        const ScopedScreenLook shown(look);
        const int width = look.width;
        for (const auto& d : dialogs) {
            SCOPED_TRACE(d.dialog);
            // A window 600 px high, less than the usual 760, so the taller dialogs have to scroll
            // their form.
            open(kProfileScope, width, {}, 600);
            pick(QString::fromLatin1(d.entry));
            auto* dialog = waitForWindow<Dialog>(QString::fromLatin1(d.dialog));
            ASSERT_NE(dialog, nullptr);
            settle();
            // Inside the window, over all of it.
            EXPECT_EQ(dialog->parentWidget(), window_.get());
            EXPECT_EQ(dialog->geometry(), window_->rect());
            EXPECT_TRUE(dialog->rect().contains(dialog->card()->geometry()));
            QStringList texts;
            for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
            // On failure the texts that were found are printed, as the key alone would not show
            // what the dialog said instead.
            EXPECT_TRUE(texts.contains(tr(d.bodyKey))) << texts.join(" | ").toStdString();
            EXPECT_EQ(settledClippedTexts(dialog->card()), QStringList());
            QTest::keyClick(dialog, Qt::Key_Escape);
            EXPECT_TRUE(
                processEventsUntil([&] { return !shownWindow(QString::fromLatin1(d.dialog)); }));
            window_.reset();
            settle();
        }

        // The time-zone question of an account whose offset was never set.
        SCOPED_TRACE("time zone");
        // A new store for each look, so its settings are untouched and the question is due every
        // time.
        StoreFixture f{true};
        inputs.accountSettings = std::make_shared<DriftAccountSettingsRepository>(f.store);
        sync->current = SyncStatus(SyncPhase::idle, std::nullopt, true);
        open(kAccountScope, width);
        auto* question = waitForWindow<Dialog>(QStringLiteral("timezone-first-run-dialog"));
        ASSERT_NE(question, nullptr);
        settle();
        EXPECT_TRUE(question->rect().contains(question->card()->geometry()));
        EXPECT_EQ(settledClippedTexts(question->card()), QStringList());
        window_.reset();
        settle();
        // The store ends with this round. Without the reset, the shells of the next look would be
        // opened over its settings.
        inputs.accountSettings.reset();
    }
}

// The settings chosen from the overflow menu with the keyboard: the keyboard starts on the
// page's first control, where it stayed on the page's container with nothing marked, and
// Escape gives it back to the menu's button.
TEST_F(ShellMenusTest, SettingsOpenedWithTheKeyboardStartOnTheirFirstControl) {
    StoreFixture f{false};
    inputs.accountSettings = std::make_shared<DriftAccountSettingsRepository>(f.store);
    auto categories = std::make_shared<DriftCategoriesRepository>(f.store);
    open(kProfileScope, 900,
         [&](AppShellScope& scope) { scope.knowledge.categories = categories; });
    QToolButton* overflow = menus()->overflowButton();
    // The button gets the keyboard by Tab, as it does for a user, so it is the place the keyboard
    // has to return to at the end.
    ASSERT_TRUE(test::tabTo(overflow));
    QTest::keyClick(overflow, Qt::Key_Space);
    ASSERT_TRUE(clickMenuEntry(QStringLiteral("shell-overflow-menu"), QStringLiteral("settings")));
    ASSERT_TRUE(processEventsUntil([&] { return navigator->depth() == 2; }));
    auto* settings = navigator->currentPage()->findChild<MoreRepositoryView*>();
    ASSERT_NE(settings, nullptr);
    // Just being inside the page is not enough: the focused widget must not be the settings view
    // itself, and it must be visible and reachable by Tab.
    EXPECT_TRUE(processEventsUntil([&] {
        QWidget* focused = QApplication::focusWidget();
        return focused && focused != settings && focused->isVisible() &&
               (focused->focusPolicy() & Qt::TabFocus) && settings->isAncestorOf(focused);
    })) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : "nothing");
    // Names the first control, so a focus that started further down the page would be noticed.
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("open-category-settings"));
    test::pressKey(Qt::Key_Escape);
    ASSERT_TRUE(processEventsUntil([&] { return navigator->depth() == 1; }));
    // The focus has its own wait, since the button may get it after the page is already gone.
    EXPECT_TRUE(processEventsUntil([&] { return overflow->hasFocus(); }));
}

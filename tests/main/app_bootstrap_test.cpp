#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <algorithm>

#include "application/scope/app_mode_coordinator.h"
#include "application/scope/online_account_sync.h"
#include "data/preferences/app_mode_selection_store.h"
#include "data/preferences/shared_preferences_device_preferences.h"
#include "data/preferences/sync_v5_session_store.h"
#include "domain/documents/page_content.h"
#include "main.h"
#include "support/clipped_texts.h"
#include "support/content_graph.h"
#include "support/database_fixture.h"
#include "support/fake_credential_store.h"
#include "support/keyboard.h"
#include "support/knowledge_writes.h"
#include "support/log_capture.h"
#include "support/menu_clicks.h"
#include "support/online_fixture.h"
#include "support/run_task.h"
#include "support/scope_fixture.h"
#include "support/transfer_fixture.h"
#include "support/ui_fixture.h"
#include "support/write_faults.h"
#include "ui/app/knowledge_base_repository_view.h"
#include "ui/app/repository_app_shell.h"
#include "ui/app/shell_menus.h"
#include "ui/app/tasks_repository_view.h"
#include "ui/pages/private_page_document.h"
#include "ui/search/notes_search_controller.h"
#include "ui/shared_pages/shared_page_editor_page.h"
#include "widgets/attachments/attachment_manager_widget.h"
#include "widgets/dialog.h"
#include "widgets/elided_line_label.h"
#include "widgets/journal/journal_feed.h"
#include "widgets/journal/note_widget.h"
#include "widgets/navigator.h"
#include "widgets/page_document_editor.h"
#include "widgets/search/search_results_view.h"
#include "widgets/snack_bar.h"
#include "widgets/tasks/all_tasks_view.h"
#include "widgets/tasks/create_task_dialog.h"
#include "widgets/tasks/quick_task_composer.h"
#include "widgets/tasks/task_card.h"
#include "widgets/tasks/task_entry_model.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const QString kEmail = QStringLiteral("ada@example.org");

// The app's main window over a temporary installation (preferences, scope databases,
// documents, credentials in memory) and the fake account server.
class AppBootstrapTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        server_.addAccount(kAccount, kToken);
        server_.setTime(1714554000000);
        server_.start();
    }
    void TearDown() override {
        closeApp();
        server_.stop();
    }

    BootstrapOptions options() {
        BootstrapOptions options;
        options.preferencesFile = preferencesFile_;
        options.databasePaths = SyncV5DatabasePaths(supportFolder());
        options.documentsDirectory = fixture_.documents();
        options.serverBase = fixedBaseUri(server_.baseUrl());
        credentialStore_ = std::make_shared<FakeCredentialStore>(credentials_);
        options.credentials = credentialStore_;
        options.analytics = std::make_shared<RecordingAnalytics>();
        options.accountSync = realSync_ ? onlineAccountSync() : fixture_.accountSync.wiring();
        return options;
    }
    QString supportFolder() const { return fixture_.dir.filePath(QStringLiteral("app-data")); }

    AppWindow* startApp(int width = 390, int height = 800) {
        window_ = std::make_unique<AppWindow>(options());
        window_->resize(width, height);
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return window_.get();
    }
    // Quits as the user does (the window's close) and waits until the window has shut down.
    void closeApp() {
        if (!window_) return;
        window_->close();
        EXPECT_TRUE(processEventsUntil([&] { return window_->hasShutDown(); }));
        window_.reset();
        // As the program does once its window has gone.
        deliverAnswersOfGoneScreens();
    }
    AppBootstrap* bootstrap() const { return window_->bootstrap(); }

    // On the sign-in page: signs in with kEmail and the code the server mailed.
    void signInByEmailCode() {
        if (!shows(QStringLiteral("login-email"))) {
            ASSERT_TRUE(waitFor(QStringLiteral("choose-email-login")));
            click(QStringLiteral("choose-email-login"));
        }
        QTest::keyClicks(find<QLineEdit>(QStringLiteral("login-email")), kEmail);
        click(QStringLiteral("submit-email-login"));
        ASSERT_TRUE(waitFor(QStringLiteral("login-otp")));
        const auto code = server_.online().mailedCode(kEmail.toStdString());
        ASSERT_TRUE(code.has_value());
        QTest::keyClicks(find<QLineEdit>(QStringLiteral("login-otp")),
                         QString::fromStdString(*code));
        click(QStringLiteral("submit-email-login"));
    }

    // The shown widget of that name (screens left behind wait for their deferred deletion).
    template <typename T = QWidget>
    T* find(const QString& name) const {
        const auto found = window_->findChildren<T*>(name);
        for (T* widget : found)
            if (widget->isVisible()) return widget;
        return found.isEmpty() ? nullptr : found.first();
    }
    bool shows(const QString& name) const {
        auto* widget = find(name);
        return widget && widget->isVisible();
    }
    bool waitFor(const QString& name, int timeoutMs = 15000) {
        return processEventsUntil([&] { return shows(name); }, timeoutMs);
    }
    void click(const QString& name) {
        auto* button = find<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        ASSERT_TRUE(button->isVisible()) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    RepositoryAppShell* waitForShell() {
        EXPECT_TRUE(waitFor(QStringLiteral("app-shell")));
        auto* root = bootstrap()->root();
        return root ? root->shell() : nullptr;
    }
    void expectFiveTabs(RepositoryAppShell* shell) {
        const QString bar = shell->isWide() ? QStringLiteral("shell-tab-bar")
                                            : QStringLiteral("shell-navigation-bar");
        auto* host = shell->findChild<QWidget*>(bar);
        ASSERT_NE(host, nullptr);
        EXPECT_TRUE(host->isVisible());
        int entries = 0;
        for (auto* child : host->findChildren<QWidget*>())
            if (child->property("tabIndex").isValid() && child->isVisible()) ++entries;
        EXPECT_EQ(entries, RepositoryAppShell::kTabCount);
    }
    // Types `text` into the journal's composer as the user does, without sending it.
    void typeIntoTheComposer(const QString& text) {
        ASSERT_TRUE(waitFor(QStringLiteral("journal-note-input")));
        QWidget* input = find(QStringLiteral("journal-note-input"));
        QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(8, input->height() / 2));
        QTest::keyClicks(input, text);
    }
    // Taps the destination `index` of the navigation bar (or of the tab bar of a wide window).
    void tapDestination(RepositoryAppShell* shell, int index) {
        auto* bar =
            shell->findChild<QWidget*>(shell->isWide() ? QStringLiteral("shell-tab-bar")
                                                       : QStringLiteral("shell-navigation-bar"));
        ASSERT_NE(bar, nullptr);
        QWidget* destination = nullptr;
        for (QWidget* entry : bar->findChildren<QWidget*>())
            if (entry->property("tabIndex") == index && entry->isVisible()) destination = entry;
        ASSERT_TRUE(clickShown(destination));
    }
    // The switch of mode from the shell's menu, its question answered with the switch.
    void switchModeFromTheMenu(RepositoryAppShell* shell) {
        QTest::mouseClick(shell->menus()->overflowButton(), Qt::LeftButton);
        ASSERT_TRUE(
            clickMenuEntry(QStringLiteral("shell-overflow-menu"), QStringLiteral("switch_mode")));
        ASSERT_TRUE(waitFor(QStringLiteral("switch-mode-without-copy")));
        click(QStringLiteral("switch-mode-without-copy"));
    }

    ScopeEnvironmentFixture fixture_;
    QString preferencesFile_ = fixture_.dir.filePath(QStringLiteral("app-data/preferences.json"));
    std::shared_ptr<FakeCredentialStore::Entries> credentials_ =
        std::make_shared<FakeCredentialStore::Entries>();
    // The credential storage of the last start.
    std::shared_ptr<FakeCredentialStore> credentialStore_;
    FakeAccountServer server_;
    std::unique_ptr<AppWindow> window_;
    // Accounts run the real sync engine against the fake server instead of the in-memory one.
    bool realSync_ = false;
};

}  // namespace

TEST_F(AppBootstrapTest, FirstRunIntroductionSkipSignInLocalProfileShellThenSecondStart) {
    startApp();
    ASSERT_TRUE(waitFor(QStringLiteral("onboarding-skip")));
    // The preferences were read at once: the screen of a start that waits for them was never
    // made.
    EXPECT_EQ(window_->findChild<QWidget*>(QStringLiteral("startup-loading")), nullptr);
    // Nothing is opened before the introduction is done.
    EXPECT_EQ(bootstrap()->coordinator(), nullptr);
    EXPECT_FALSE(QDir(supportFolder() + QStringLiteral("/vellumby/local")).exists());

    click(QStringLiteral("onboarding-skip"));
    ASSERT_TRUE(waitFor(QStringLiteral("choose-local-profile")));
    EXPECT_EQ(bootstrap()->onboarding(), nullptr);
    click(QStringLiteral("choose-local-profile"));
    auto* shell = waitForShell();
    ASSERT_NE(shell, nullptr);
    EXPECT_TRUE(shell->scope().isLocalProfile());
    EXPECT_FALSE(shows(QStringLiteral("open-sync-conflicts")));
    EXPECT_FALSE(shell->isWide());
    EXPECT_TRUE(find(QStringLiteral("shell-navigation-bar"))->isVisible());
    expectFiveTabs(shell);

    window_->resize(1280, 800);
    ASSERT_TRUE(processEventsUntil([&] { return shell->isWide(); }));
    EXPECT_TRUE(find(QStringLiteral("shell-tab-bar"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("shell-navigation-bar"))->isVisible());
    expectFiveTabs(shell);
    // The tabs show the profile's screens: the journal feed first, then the tasks, the people
    // and the assistant (shared pages keep their notice in a local profile).
    auto* knowledge = qobject_cast<KnowledgeBaseRepositoryView*>(
        shell->tabContent(RepositoryAppShell::knowledge));
    ASSERT_NE(knowledge, nullptr);
    ASSERT_NE(knowledge->currentView(), nullptr);
    EXPECT_EQ(knowledge->currentView()->objectName(), QStringLiteral("journal_repository_view"));
    EXPECT_TRUE(knowledge->currentView()->isVisible());
    for (const int tab :
         {RepositoryAppShell::tasks, RepositoryAppShell::people, RepositoryAppShell::assistant}) {
        runTask(shell->selectTab(tab));
        EXPECT_EQ(shell->tabContent(tab)->objectName().section(QLatin1Char('-'), 0, 0),
                  QString::fromLatin1(tab == RepositoryAppShell::tasks    ? "tasks"
                                      : tab == RepositoryAppShell::people ? "people"
                                                                          : "ai"));
    }
    runTask(shell->selectTab(RepositoryAppShell::knowledge));
    const RepositoryScope scope = shell->scope();
    closeApp();

    // The second start: straight to the shell of the same profile, no introduction.
    startApp(1280, 800);
    shell = waitForShell();
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(window_->findChild<QWidget*>(QStringLiteral("startup-loading")), nullptr);
    EXPECT_EQ(shell->scope(), scope);
    EXPECT_TRUE(shell->isWide());
    EXPECT_EQ(bootstrap()->onboarding(), nullptr);
    EXPECT_EQ(find(QStringLiteral("onboarding-skip")), nullptr);
    // A local profile needs no session: the credential storage was not asked.
    EXPECT_EQ(credentialStore_->reads, 0);
}

TEST_F(AppBootstrapTest, SignInByEmailCodeEndsInTheAccountsShell) {
    server_.online().setEmailAccount(kEmail.toStdString(), kAccount);
    startApp();
    ASSERT_TRUE(waitFor(QStringLiteral("onboarding-skip")));
    click(QStringLiteral("onboarding-skip"));
    ASSERT_NO_FATAL_FAILURE(signInByEmailCode());

    auto* shell = waitForShell();
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->scope(), RepositoryScope::onlineAccount(QString::fromStdString(kAccount)));
    EXPECT_EQ(bootstrap()->coordinator()->state().phase, AppModePhase::ready);

    // The account's conflicts open as a page over the shell, whose back returns to it.
    ASSERT_TRUE(waitFor(QStringLiteral("open-sync-conflicts")));
    click(QStringLiteral("open-sync-conflicts"));
    ASSERT_TRUE(waitFor(QStringLiteral("sync-conflicts-page")));
    EXPECT_FALSE(shell->isVisible());
    click(QStringLiteral("app-bar-back"));
    ASSERT_TRUE(waitFor(QStringLiteral("app-shell")));
    EXPECT_FALSE(shows(QStringLiteral("sync-conflicts-page")));
    closeApp();

    // The second start opens the account with the stored session: the token is read once,
    // before the account's clients send it, and the server takes it.
    startApp();
    shell = waitForShell();
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->scope(), RepositoryScope::onlineAccount(QString::fromStdString(kAccount)));
    EXPECT_EQ(credentialStore_->reads, 1);
    const auto container = bootstrap()->coordinator()->currentContainer();
    ASSERT_NE(container, nullptr);
    ASSERT_NE(container->authState, nullptr);
    EXPECT_TRUE(processEventsUntil(
        [&] { return container->authState->value() == AuthStatus::authenticated; }));
    EXPECT_FALSE(shows(QStringLiteral("sign-in-sheet")));
}

// Qt's own texts, such as the context menu of a text field, speak the app's language and
// follow it when the user switches it.
TEST_F(AppBootstrapTest, ATextFieldsContextMenuSpeaksTheLanguageChosen) {
    startApp();
    ASSERT_TRUE(waitFor(QStringLiteral("onboarding-skip")));
    click(QStringLiteral("onboarding-skip"));
    ASSERT_TRUE(waitFor(QStringLiteral("choose-email-login")));
    click(QStringLiteral("choose-email-login"));
    ASSERT_TRUE(waitFor(QStringLiteral("login-email")));
    const auto menuTexts = [&] {
        auto* field = find<QLineEdit>(QStringLiteral("login-email"));
        QContextMenuEvent press(QContextMenuEvent::Mouse, field->rect().center(),
                                field->mapToGlobal(field->rect().center()));
        QApplication::sendEvent(field, &press);
        QMenu* menu = shownMenu(QStringLiteral("qt_edit_menu"));
        QStringList texts;
        if (!menu) return texts;
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                texts << action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
        menu->close();
        processEventsUntil([&] { return !menu->isVisible(); });
        return texts;
    };
    const QStringList english = menuTexts();
    EXPECT_TRUE(english.contains(QStringLiteral("Paste"))) << english.join(", ").toStdString();
    EXPECT_TRUE(english.contains(QStringLiteral("Select All")));

    for (const char* locale : {"ru", "en"}) {
        click(QStringLiteral("login-language"));
        QPushButton* row = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            row = find<QPushButton>(QStringLiteral("login-language-") + QLatin1String(locale));
            return row && row->isVisible();
        }));
        QTest::mouseClick(row, Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return translations().locale() == locale; }));
        const QStringList texts = menuTexts();
        SCOPED_TRACE(texts.join(", ").toStdString());
        if (QLatin1String(locale) == QLatin1String("ru")) {
            EXPECT_TRUE(texts.contains(QStringLiteral("Вставить")));
            EXPECT_FALSE(texts.contains(QStringLiteral("Paste")));
            EXPECT_FALSE(texts.contains(QStringLiteral("Select All")));
        } else {
            EXPECT_EQ(texts, english);
        }
    }
}

TEST_F(AppBootstrapTest, FailureScreenWhenTheDataFolderCannotBeWrittenAndRetryAfterTheFix) {
    // A previous run chose a local profile; its folder's place is taken by a plain file.
    {
        auto preferences = std::make_shared<SharedPreferencesDevicePreferences>(
            PreferenceStore::open(preferencesFile_));
        runTask(markOnboardingCompleted(preferences));
        runTask(AppModeSelectionStore(preferences).selectLocalProfile());
    }
    const QString blocker = supportFolder() + QStringLiteral("/vellumby");
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    startApp();
    ASSERT_TRUE(waitFor(QStringLiteral("app-startup-failed")));
    EXPECT_EQ(find<QLabel>(QStringLiteral("app-startup-failed-text"))->text(),
              i18n::tr(QStringLiteral("app_startup.failed")));
    EXPECT_EQ(find<QPushButton>(QStringLiteral("app-startup-retry"))->text(),
              QStringLiteral("Retry"));

    ASSERT_TRUE(QFile::remove(blocker));
    click(QStringLiteral("app-startup-retry"));
    auto* shell = waitForShell();
    ASSERT_NE(shell, nullptr);
    EXPECT_TRUE(shell->scope().isLocalProfile());
    EXPECT_FALSE(shows(QStringLiteral("app-startup-failed")));
}

TEST_F(AppBootstrapTest, AFirstRunFlagThatCannotBeStoredKeepsTheIntroductionAndSaysWhy) {
    // The preferences' folder is a plain file: nothing can be stored.
    const QString blocker = fixture_.dir.filePath(QStringLiteral("blocked"));
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    preferencesFile_ = blocker + QStringLiteral("/preferences.json");
    startApp();
    ASSERT_TRUE(waitFor(QStringLiteral("onboarding-skip")));
    click(QStringLiteral("onboarding-skip"));
    ASSERT_TRUE(waitFor(QStringLiteral("snack-bar-text")));
    EXPECT_EQ(find<QLabel>(QStringLiteral("snack-bar-text"))->text(),
              i18n::tr(QStringLiteral("app_startup.onboarding_not_saved")));
    EXPECT_TRUE(shows(QStringLiteral("onboarding-skip")));
    EXPECT_EQ(bootstrap()->coordinator(), nullptr);
}

// A tester's override of the account server that is neither https nor on a loopback host
// stops the start on the error screen, which names the address; nothing is sent to it.
TEST_F(AppBootstrapTest, AnOverriddenServerThatIsNotHttpsOrLoopbackStopsTheStart) {
    qputenv(kAccountServerOverrideVariable, "http://sync.example.org:8080");
    const std::shared_ptr<void> unset(nullptr,
                                      [](void*) { qunsetenv(kAccountServerOverrideVariable); });
    BootstrapOptions plain = options();
    plain.serverBase = {};
    window_ = std::make_unique<AppWindow>(plain);
    window_->show();
    ASSERT_TRUE(waitFor(QStringLiteral("onboarding-skip")));
    click(QStringLiteral("onboarding-skip"));
    ASSERT_TRUE(waitFor(QStringLiteral("startup-error")));
    EXPECT_EQ(find<QLabel>(QStringLiteral("startup-error"))->text(),
              QStringLiteral("Startup error: The account server address must be an https origin: "
                             "http://sync.example.org:8080"));
    EXPECT_EQ(bootstrap()->coordinator(), nullptr);
}

TEST(StartupErrorText, PrefixFollowsTheLanguageAndTheErrorTextStays) {
    const struct {
        const char* locale;
        const char* expected;
    } cases[] = {
        {"ru", "Ошибка запуска: disk I/O error"},
        {"en", "Startup error: disk I/O error"},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(
            startupErrorText(QString::fromUtf8(testCase.locale), QStringLiteral("disk I/O error")),
            QString::fromUtf8(testCase.expected))
            << testCase.locale;
}

TEST_F(AppBootstrapTest, SwitchFromTheLocalProfileCancelKeepsItWithoutDataLeadsToSignIn) {
    startApp();
    ASSERT_TRUE(waitFor(QStringLiteral("onboarding-skip")));
    click(QStringLiteral("onboarding-skip"));
    ASSERT_TRUE(waitFor(QStringLiteral("choose-local-profile")));
    click(QStringLiteral("choose-local-profile"));
    ASSERT_NE(waitForShell(), nullptr);
    auto* root = bootstrap()->root();
    const auto local = bootstrap()->coordinator()->currentContainer();

    // A second tap while the dialog is open opens no second dialog.
    root->switchMode();
    root->switchMode();
    ASSERT_TRUE(waitFor(QStringLiteral("switch-mode-dialog")));
    EXPECT_EQ(window_->findChildren<Dialog*>(QStringLiteral("switch-mode-dialog")).size(), 1);
    EXPECT_TRUE(root->isSwitching());
    click(QStringLiteral("switch-mode-cancel"));
    ASSERT_TRUE(processEventsUntil([&] { return !root->isSwitching(); }));
    EXPECT_EQ(bootstrap()->coordinator()->currentContainer(), local);
    EXPECT_TRUE(shows(QStringLiteral("app-shell")));

    root->switchMode();
    ASSERT_TRUE(waitFor(QStringLiteral("switch-mode-without")));
    click(QStringLiteral("switch-mode-without"));
    ASSERT_TRUE(waitFor(QStringLiteral("choose-email-login")));
    EXPECT_EQ(bootstrap()->coordinator()->state().phase, AppModePhase::choosingMode);
    EXPECT_EQ(root->shell(), nullptr);
}

TEST_F(AppBootstrapTest, TheShellsMenusOpenTheSettingsAndRunTheRootsSwitchAndLogout) {
    startApp();
    ASSERT_TRUE(waitFor(QStringLiteral("onboarding-skip")));
    click(QStringLiteral("onboarding-skip"));
    ASSERT_TRUE(waitFor(QStringLiteral("choose-local-profile")));
    click(QStringLiteral("choose-local-profile"));
    RepositoryAppShell* shell = waitForShell();
    ASSERT_NE(shell, nullptr);
    auto* root = bootstrap()->root();
    ShellMenus* menus = shell->menus();

    // The settings page over the shell, with the profile's settings and categories.
    menus->openSettings();
    ASSERT_TRUE(waitFor(QStringLiteral("more-tab")));
    auto* navigator = Navigator::of(shell);
    ASSERT_NE(navigator, nullptr);
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_TRUE(waitFor(QStringLiteral("open-category-settings")));
    EXPECT_TRUE(waitFor(QStringLiteral("save-repository-settings")));
    navigator->back();
    ASSERT_TRUE(processEventsUntil([&] { return navigator->depth() == 1; }));

    // The switch asks in the shell, then the root's switch from the profile takes over.
    menus->confirmSwitchMode();
    ASSERT_TRUE(waitFor(QStringLiteral("switch-mode-without-copy")));
    click(QStringLiteral("switch-mode-without-copy"));
    ASSERT_TRUE(waitFor(QStringLiteral("switch-mode-dialog")));
    EXPECT_TRUE(root->isSwitching());
    EXPECT_TRUE(menus->isSwitchingMode());
    click(QStringLiteral("switch-mode-cancel"));
    ASSERT_TRUE(processEventsUntil([&] { return !menus->isSwitchingMode(); }));
    EXPECT_FALSE(root->isSwitching());
    EXPECT_EQ(root->shell(), shell);

    // The menu's logout is the coordinator's.
    menus->runMenuValue(QStringLiteral("logout"));
    ASSERT_TRUE(waitFor(QStringLiteral("choose-email-login")));
    EXPECT_EQ(bootstrap()->coordinator()->state().phase, AppModePhase::choosingMode);
}

// The window opens at its usual size where the screen has room for it, and within the screen
// where it has not (a small screen, or text and controls scaled up), so that none of it is out
// of reach.
TEST_F(AppBootstrapTest, TheWindowOpensWithinTheScreen) {
    window_ = std::make_unique<AppWindow>(options());
    const QSize room = QGuiApplication::primaryScreen()->availableSize();
    EXPECT_EQ(window_->size(), QSize(1100, 760).boundedTo(room));
    EXPECT_LE(window_->width(), room.width());
    EXPECT_LE(window_->height(), room.height());
}

TEST_F(AppBootstrapTest, TheFirstFrameIsReportedOnceAfterTheWindowsFirstPaint) {
    window_ = std::make_unique<AppWindow>(options());
    int frames = 0;
    window_->setFirstFrameCallback([&frames] { ++frames; });
    window_->resize(390, 800);
    EXPECT_EQ(frames, 0);
    window_->show();
    ASSERT_TRUE(processEventsUntil([&] { return frames == 1; }));
    window_->update();
    window_->resize(1280, 800);
    settle(100);
    EXPECT_EQ(frames, 1);
}

namespace {

// A previous run left the app in a local profile (kProfileUuid) seeded with every kind of
// content; kAccount, reached by the e-mail kEmail, is at generation 1 on the server.
class PersonalTransferAppTest : public AppBootstrapTest {
protected:
    void SetUp() override {
        AppBootstrapTest::SetUp();
        server_.online().setEmailAccount(kEmail.toStdString(), kAccount);
        auto preferences = std::make_shared<SharedPreferencesDevicePreferences>(
            PreferenceStore::open(preferencesFile_));
        runTask(markOnboardingCompleted(preferences));
        runTask(
            AppModeSelectionStore(preferences, [] { return kProfileUuid; }).selectLocalProfile());
        TransferWorld world(supportFolder(), server_.baseUrl());
        world.seed();
        profileContent_ = mappedContent(*world.profile);
        journalFile_ = world.journal->file();
    }

    // Switches from the profile with its data, signs in by e-mail on the transfer page and
    // ticks the warning; the confirm button is then ready.
    void switchWithDataAndSignIn() {
        ASSERT_NE(waitForShell(), nullptr);
        ASSERT_TRUE(bootstrap()->coordinator()->currentContainer()->scope.isLocalProfile());
        bootstrap()->root()->switchMode();
        ASSERT_TRUE(waitFor(QStringLiteral("switch-mode-with")));
        click(QStringLiteral("switch-mode-with"));
        ASSERT_TRUE(waitFor(QStringLiteral("personal-transfer-page")));
        ASSERT_NO_FATAL_FAILURE(signInByEmailCode());
        ASSERT_TRUE(waitFor(QStringLiteral("confirm-personal-replacement")));
        EXPECT_EQ(find<QLabel>(QStringLiteral("transfer-account"))->text(),
                  QString::fromStdString(kAccount));
        EXPECT_FALSE(find(QStringLiteral("confirm-personal-replacement"))->isEnabled());
        click(QStringLiteral("accept-personal-replacement"));
        EXPECT_TRUE(find(QStringLiteral("confirm-personal-replacement"))->isEnabled());
    }
    // Whether the snack bar comes to show the text of `key` (earlier messages, such as those of
    // the sign-in, may still be queued before it).
    bool snackBarShows(const QString& key) {
        return processEventsUntil(
            [&] {
                auto* text = find<QLabel>(QStringLiteral("snack-bar-text"));
                return text && text->isVisible() && text->text() == i18n::tr(key);
            },
            15000);
    }
    bool runsOnTheAccount() const {
        const auto container = bootstrap()->coordinator()->currentContainer();
        return container && container->scope.isOnlineAccount() && bootstrap()->root()->shell() &&
               bootstrap()->root()->shell()->scope() == container->scope &&
               !bootstrap()->root()->isSwitching();
    }

    QString profileContent_;
    QString journalFile_;
};

}  // namespace

TEST_F(PersonalTransferAppTest, TheSwitchWithDataMovesTheProfileIntoTheAccountAfterARetry) {
    // The first replacement call fails after the blobs went up; the retry sends it again.
    server_.queueFault(FakeServerRoute::replacePersonal,
                       FakeServerFault::error(503, "database_unavailable"));
    LogCapture log(QStringLiteral("vellumby.app_root"));
    startApp();
    switchWithDataAndSignIn();
    click(QStringLiteral("confirm-personal-replacement"));
    ASSERT_TRUE(waitFor(QStringLiteral("transfer-error"), 60000));
    EXPECT_TRUE(bootstrap()->coordinator()->currentContainer()->scope.isLocalProfile());
    EXPECT_EQ(find<QPushButton>(QStringLiteral("confirm-personal-replacement"))->text(),
              QStringLiteral("Retry"));
    EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("accept-personal-replacement"))->isChecked());
    EXPECT_EQ(server_.generation(kAccount), 1);
    EXPECT_TRUE(QFile::exists(journalFile_));

    click(QStringLiteral("confirm-personal-replacement"));
    ASSERT_TRUE(processEventsUntil([&] { return runsOnTheAccount(); }, 60000));
    const RepositoryScope account =
        RepositoryScope::onlineAccount(QString::fromStdString(kAccount));
    EXPECT_EQ(bootstrap()->coordinator()->currentContainer()->scope, account);
    EXPECT_EQ(server_.generation(kAccount), 2);
    EXPECT_EQ(mappedContent(*bootstrap()->coordinator()->currentContainer()->bindings->database),
              profileContent_);
    EXPECT_FALSE(QFile::exists(journalFile_));
    EXPECT_TRUE(
        processEventsUntil([&] { return !shows(QStringLiteral("personal-transfer-route")); }));
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();
    // The next start opens the account with the session the move saved.
    closeApp();
    startApp();
    ASSERT_TRUE(processEventsUntil([&] { return runsOnTheAccount(); }));
    EXPECT_EQ(bootstrap()->coordinator()->currentContainer()->scope, account);
}

// A draft in the journal's composer when the user moves the profile into an account is stored
// in the profile before its data are read for the move, so it reaches the account.
TEST_F(PersonalTransferAppTest, ADraftTypedBeforeTheMoveGoesWithTheProfilesData) {
    startApp();
    ASSERT_NE(waitForShell(), nullptr);
    ASSERT_NO_FATAL_FAILURE(typeIntoTheComposer(QStringLiteral("Call the vet")));
    ASSERT_NO_FATAL_FAILURE(switchWithDataAndSignIn());
    click(QStringLiteral("confirm-personal-replacement"));
    ASSERT_TRUE(processEventsUntil([&] { return runsOnTheAccount(); }, 60000));
    const auto database = bootstrap()->coordinator()->currentContainer()->bindings->database;
    EXPECT_EQ(
        onWorker(*database,
                 [](SqliteConnection& c) {
                     return c
                         .selectOne(QStringLiteral("SELECT count(*) FROM notes WHERE raw_content = "
                                                   "'Call the vet' AND deleted_at IS NULL"))
                         ->at(0)
                         .toInt64();
                 }),
        1);
}

// The server takes the move but its answer is lost; the user adds a page in the profile before
// the retry, which completes with the copy the server took: the app runs on the account without
// the page, the profile keeps it, and the snack bar says so.
TEST_F(PersonalTransferAppTest, AMoveCompletedFromAnOlderCopySaysTheLaterWritesStayedInTheProfile) {
    const nlohmann::ordered_json lostReceipt = {{"schema_version", 2},
                                                {"operation_id", "lost"},
                                                {"personal_data_generation", 9},
                                                {"committed_at", "2026-01-01T00:00:00Z"}};
    server_.queueFault(
        FakeServerRoute::replacePersonal,
        FakeServerFault::invalidBodyAfterCommit(QByteArray::fromStdString(lostReceipt.dump())));
    startApp();
    switchWithDataAndSignIn();
    click(QStringLiteral("confirm-personal-replacement"));
    ASSERT_TRUE(waitFor(QStringLiteral("transfer-error"), 60000));
    EXPECT_EQ(server_.generation(kAccount), 2);
    const auto profile = bootstrap()->coordinator()->currentContainer();
    ASSERT_TRUE(profile->scope.isLocalProfile());
    const PrivatePageRecord later =
        pageRecord(QStringLiteral("a1000000-0000-4000-8000-0000000000aa"),
                   QStringLiteral("Written after the move"), QStringLiteral("kept here"));
    runTask(profile->bindings->pagesRepository->savePage(later));

    click(QStringLiteral("confirm-personal-replacement"));
    ASSERT_TRUE(processEventsUntil([&] { return runsOnTheAccount(); }, 60000));
    EXPECT_EQ(server_.generation(kAccount), 2);
    EXPECT_EQ(mappedContent(*bootstrap()->coordinator()->currentContainer()->bindings->database),
              profileContent_);
    EXPECT_TRUE(snackBarShows(QStringLiteral("personal_transfer.later_writes_kept")));
    closeApp();
    auto reopened = runTask(SyncV5DatabaseOpener::open(RepositoryScope::localProfile(kProfileUuid),
                                                       SyncV5DatabasePaths(supportFolder())));
    EXPECT_EQ(runTask(reopened->connection().run([id = later.id](SqliteConnection& c) {
                  return c
                      .selectOne(QStringLiteral("SELECT count(*) FROM documents WHERE id = ? AND "
                                                "deleted_at IS NULL"),
                                 {id})
                      ->at(0)
                      .toInt64();
              })),
              1);
    runTask(reopened->close());
}

TEST_F(PersonalTransferAppTest, ContinuingLocallyOnTheTransferPageKeepsTheProfileAndMovesNothing) {
    startApp();
    ASSERT_NE(waitForShell(), nullptr);
    const auto local = bootstrap()->coordinator()->currentContainer();
    bootstrap()->root()->switchMode();
    ASSERT_TRUE(waitFor(QStringLiteral("switch-mode-with")));
    click(QStringLiteral("switch-mode-with"));
    ASSERT_TRUE(waitFor(QStringLiteral("personal-transfer-page")));
    click(QStringLiteral("choose-local-profile"));
    ASSERT_TRUE(processEventsUntil([&] { return !bootstrap()->root()->isSwitching(); }));
    EXPECT_FALSE(shows(QStringLiteral("personal-transfer-route")));
    EXPECT_EQ(bootstrap()->coordinator()->currentContainer(), local);
    EXPECT_EQ(server_.generation(kAccount), 1);
    EXPECT_EQ(server_.requestCount(), 0u);
}

// The settings' switch taken by keyboard: Space on the switch, Enter in both questions, and Esc
// on the transfer page's sign-in step; the keyboard is back on the switch it started from.
TEST_F(PersonalTransferAppTest, LeavingTheTransferPageGivesTheKeyboardBackToTheSwitch) {
    startApp();
    RepositoryAppShell* shell = waitForShell();
    ASSERT_NE(shell, nullptr);
    QTest::mouseClick(shell->menus()->overflowButton(), Qt::LeftButton);
    ASSERT_TRUE(clickMenuEntry(QStringLiteral("shell-overflow-menu"), QStringLiteral("settings")));
    ASSERT_TRUE(waitFor(QStringLiteral("switch-app-mode")));
    auto* switchButton = find<QPushButton>(QStringLiteral("switch-app-mode"));
    ASSERT_TRUE(tabTo(switchButton, 80));
    ASSERT_TRUE(pressKey(Qt::Key_Space));
    ASSERT_TRUE(waitFor(QStringLiteral("switch-mode-without-copy")));
    ASSERT_TRUE(pressKey(Qt::Key_Return));
    ASSERT_TRUE(waitFor(QStringLiteral("switch-mode-with")));
    ASSERT_TRUE(pressKey(Qt::Key_Return));
    ASSERT_TRUE(waitFor(QStringLiteral("personal-transfer-page")));
    ASSERT_TRUE(processEventsUntil([&] {
        QWidget* focused = QApplication::focusWidget();
        return focused && find(QStringLiteral("personal-transfer-page"))->isAncestorOf(focused);
    })) << "the keyboard is not on the transfer page";
    ASSERT_TRUE(pressKey(Qt::Key_Escape));
    ASSERT_TRUE(processEventsUntil([&] { return !bootstrap()->root()->isSwitching(); }));
    EXPECT_FALSE(shows(QStringLiteral("personal-transfer-route")));
    EXPECT_TRUE(bootstrap()->coordinator()->currentContainer()->scope.isLocalProfile());
    EXPECT_TRUE(switchButton->isVisible());
    EXPECT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == switchButton; }))
        << "the keyboard is on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : std::string("nothing"));
    // Back to the shell before the app closes.
    ASSERT_TRUE(pressKey(Qt::Key_Escape));
    EXPECT_TRUE(processEventsUntil([&] { return !shows(QStringLiteral("settings-page")); }));
}

TEST_F(PersonalTransferAppTest, TheStartOnTheAccountRemovesTheJournalOfACompletedMove) {
    startApp();
    switchWithDataAndSignIn();
    click(QStringLiteral("confirm-personal-replacement"));
    ASSERT_TRUE(processEventsUntil([&] { return runsOnTheAccount(); }, 60000));
    closeApp();
    // The move's journal was left behind (its deletion after the hand-over failed): the
    // account's replica is at the receipt's generation (expected 1 + 1).
    const RepositoryScope profile = RepositoryScope::localProfile(kProfileUuid);
    PersonalReplacementJournal journal(journalFile_, server_.baseUrl(), profile);
    runTask(journal.save(largeReplacementRequest(1, QString::fromStdString(kOperationId), 1)));
    ASSERT_TRUE(QFile::exists(journalFile_));

    startApp();
    ASSERT_TRUE(processEventsUntil([&] { return runsOnTheAccount(); }));
    EXPECT_TRUE(processEventsUntil([&] { return !QFile::exists(journalFile_); }));
}

TEST_F(PersonalTransferAppTest, TheTransferIsRefusedWhileAnAccountIsOpen) {
    startApp();
    ASSERT_NE(waitForShell(), nullptr);
    bootstrap()->root()->switchMode();
    ASSERT_TRUE(waitFor(QStringLiteral("switch-mode-without")));
    click(QStringLiteral("switch-mode-without"));
    ASSERT_NO_FATAL_FAILURE(signInByEmailCode());
    ASSERT_TRUE(processEventsUntil([&] { return runsOnTheAccount(); }));
    const auto account = bootstrap()->coordinator()->currentContainer();

    LogCapture log(QStringLiteral("vellumby.app_root"));
    bootstrap()->root()->switchFromLocal();
    ASSERT_TRUE(waitFor(QStringLiteral("switch-mode-with")));
    click(QStringLiteral("switch-mode-with"));
    ASSERT_TRUE(snackBarShows(QStringLiteral("personal_transfer.failed")));
    EXPECT_TRUE(log.lines()
                    .join(QLatin1Char('\n'))
                    .contains(QStringLiteral("Local transfer source is unavailable")));
    EXPECT_FALSE(shows(QStringLiteral("personal-transfer-page")));
    EXPECT_FALSE(bootstrap()->root()->isSwitching());
    EXPECT_EQ(bootstrap()->coordinator()->currentContainer(), account);
    EXPECT_EQ(server_.generation(kAccount), 1);
}

namespace {

// A previous run left the app in an empty local profile (kProfileUuid).
class LocalProfileAppTest : public AppBootstrapTest {
protected:
    void SetUp() override {
        AppBootstrapTest::SetUp();
        auto preferences = devicePreferences();
        runTask(markOnboardingCompleted(preferences));
        runTask(
            AppModeSelectionStore(preferences, [] { return kProfileUuid; }).selectLocalProfile());
    }
    std::shared_ptr<SharedPreferencesDevicePreferences> devicePreferences() const {
        return std::make_shared<SharedPreferencesDevicePreferences>(
            PreferenceStore::open(preferencesFile_));
    }
    RepositoryAppShell* startInProfile(int width = 390) {
        startApp(width, 800);
        RepositoryAppShell* shell = waitForShell();
        EXPECT_TRUE(shell && processEventsUntil([&] { return shell->isRestored(); }));
        return shell;
    }
    const DriftAppBindings& bindings() const {
        return *bootstrap()->coordinator()->currentContainer()->bindings;
    }
    // Opens the page `id` from the knowledge tab's chooser (a narrow window shows the page), turns
    // it to editing and types `typed` at its end; `document` is the page shown.
    void typeAtTheEndOfPage(RepositoryAppShell* shell, const QString& id, const QString& typed,
                            PrivatePageDocument*& document) {
        tapDestination(shell, RepositoryAppShell::knowledge);
        ASSERT_TRUE(clickMenuEntry(QStringLiteral("knowledge-section-menu"), QStringLiteral("1")));
        ASSERT_TRUE(processEventsUntil([&] {
            document = find<PrivatePageDocument>(QStringLiteral("page-document-") + id);
            return document && document->isVisible();
        }));
        ASSERT_TRUE(
            clickShown(document->findChild<QPushButton*>(QStringLiteral("page-mode-toggle"))));
        ASSERT_TRUE(processEventsUntil([&] { return document->isEditing(); }));
        PageTextEdit* edit = document->editor()->textEdit();
        edit->setFocus();
        edit->moveCursor(QTextCursor::End);
        QTest::keyClicks(edit, typed);
    }
    static QString text(const char* key) { return i18n::tr(QString::fromLatin1(key)); }
};

}  // namespace

TEST_F(LocalProfileAppTest, TextTypedIntoAPageRightBeforeTheWindowClosesIsStored) {
    RepositoryAppShell* shell = startInProfile();
    ASSERT_NE(shell, nullptr);
    const QString id = knowledge_writes::page(*bindings().pagesRepository, 1,
                                              QStringLiteral("Garden"), QStringLiteral("Beds"));
    PrivatePageDocument* document = nullptr;
    ASSERT_NO_FATAL_FAILURE(typeAtTheEndOfPage(shell, id, QStringLiteral(" and roses"), document));
    ASSERT_TRUE(document->autosavePending());

    closeApp();
    startInProfile();
    const auto page = runTask(firstOf(bindings().pagesRepository->watchPage(id)));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->content, PageContent::fromText(QStringLiteral("Beds and roses")));
}

// Text that cannot be stored when the user exits (a full disk) keeps the window open: the app
// says so and the text stays on screen; staying, the exit stores it once it can, and exiting
// anyway closes the app.
TEST_F(LocalProfileAppTest, AnExitWhileTypedTextCannotBeStoredKeepsTheWindowAndTheText) {
    RepositoryAppShell* shell = startInProfile();
    ASSERT_NE(shell, nullptr);
    const QString id = knowledge_writes::page(*bindings().pagesRepository, 1,
                                              QStringLiteral("Garden"), QStringLiteral("Beds"));
    PrivatePageDocument* document = nullptr;
    ASSERT_NO_FATAL_FAILURE(typeAtTheEndOfPage(shell, id, QStringLiteral(" and roses"), document));

    ScopedFullDisk full;
    auto exitFromTheMenu = [&] {
        QTest::mouseClick(shell->menus()->overflowButton(), Qt::LeftButton);
        ASSERT_TRUE(clickMenuEntry(QStringLiteral("shell-overflow-menu"), QStringLiteral("exit")));
        ASSERT_TRUE(waitFor(QStringLiteral("exit-confirmation")));
        click(QStringLiteral("exit-confirm"));
    };
    exitFromTheMenu();
    ASSERT_TRUE(waitFor(QStringLiteral("exit-unsaved")));
    auto* question = find<Dialog>(QStringLiteral("exit-unsaved"));
    EXPECT_EQ(question->card()->titleLabel()->text(), text("home.dialogs.exit_unsaved.title"));
    EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("confirm-message"))->text(),
              text("home.dialogs.exit_unsaved.content"));
    EXPECT_EQ(find<QPushButton>(QStringLiteral("confirm-delete"))->text(),
              text("home.dialogs.exit_unsaved.exit"));
    EXPECT_FALSE(window_->hasShutDown());
    // Escape stays: the app goes on with the text on screen.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(processEventsUntil([&] { return !shows(QStringLiteral("exit-unsaved")); }));
    settle();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(window_->hasShutDown());
    EXPECT_TRUE(document->isVisible());
    EXPECT_EQ(document->editor()->textEdit()->toPlainText(), QStringLiteral("Beds and roses"));

    // Closing the window itself asks too; with room again, the exit stores the text.
    window_->close();
    ASSERT_TRUE(waitFor(QStringLiteral("exit-unsaved")));
    click(QStringLiteral("confirm-cancel"));
    ASSERT_TRUE(processEventsUntil([&] { return !shows(QStringLiteral("exit-unsaved")); }));
    full.release();
    exitFromTheMenu();
    ASSERT_TRUE(processEventsUntil([&] { return window_->hasShutDown(); }));
    EXPECT_FALSE(shows(QStringLiteral("exit-unsaved")));
    window_.reset();
    startInProfile();
    const auto page = runTask(firstOf(bindings().pagesRepository->watchPage(id)));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->content, PageContent::fromText(QStringLiteral("Beds and roses")));
}

TEST_F(LocalProfileAppTest, ExitingAnywayWithANoteThatCannotBeStoredClosesTheApp) {
    ASSERT_NE(startInProfile(), nullptr);
    const QDate today = QDate::currentDate();
    const JournalNoteRecord note = knowledge_writes::note(*bindings().journalRepository, 1, today,
                                                          QStringLiteral("Buy bread"));
    NoteWidget* view = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        auto* feed = find<JournalRepositoryView>(QStringLiteral("journal_repository_view"));
        JournalDayBlock* day = feed ? feed->dayBlock(note.documentId) : nullptr;
        view = day && day->isBuilt() ? day->noteView(note.id) : nullptr;
        return view && view->isVisible();
    }));
    QWidget* field = view->field()->viewport();
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(8, field->height() / 2));
    ASSERT_TRUE(processEventsUntil([&] { return view->isEditing(); }));
    QTest::keyClicks(view->field(), QStringLiteral(" and milk"));

    {
        ScopedFullDisk full;
        window_->close();
        ASSERT_TRUE(waitFor(QStringLiteral("exit-unsaved")));
        EXPECT_FALSE(window_->hasShutDown());
        click(QStringLiteral("confirm-delete"));
        ASSERT_TRUE(processEventsUntil([&] { return window_->hasShutDown(); }));
    }
    window_.reset();
    startInProfile();
    const auto day = runTask(firstOf(bindings().journalRepository->watchJournal(today)));
    ASSERT_TRUE(day.has_value());
    ASSERT_EQ(day->notes.size(), 1);
    EXPECT_EQ(day->notes[0].rawContent, QStringLiteral("Buy bread"));
}

// A profile whose database file can no longer be written: the start stops on the failure
// screen instead of showing data that nothing typed could be added to, and the retry opens the
// profile once the file can be written again.
TEST_F(LocalProfileAppTest, ADatabaseFileThatCannotBeWrittenStopsTheStartUntilItCan) {
    ASSERT_NE(startInProfile(), nullptr);
    const QString file = bindings().database->databaseFile();
    closeApp();
    ScopedImmutable readOnly(file);
    if (!readOnly.active()) GTEST_SKIP() << "this file system has no immutable files";
    startApp(390, 800);
    ASSERT_TRUE(waitFor(QStringLiteral("app-startup-failed")));
    EXPECT_EQ(find<QLabel>(QStringLiteral("app-startup-failed-text"))->text(),
              i18n::tr(QStringLiteral("app_startup.failed")));
    readOnly.release();
    click(QStringLiteral("app-startup-retry"));
    RepositoryAppShell* shell = waitForShell();
    ASSERT_NE(shell, nullptr);
    EXPECT_TRUE(shell->scope().isLocalProfile());
    EXPECT_EQ(integrityOf(*bindings().database), QStringLiteral("ok"));
}

TEST_F(LocalProfileAppTest, ANoteBeingEditedWhenTheWindowClosesKeepsItsText) {
    ASSERT_NE(startInProfile(), nullptr);
    const QDate today = QDate::currentDate();
    const JournalNoteRecord note = knowledge_writes::note(*bindings().journalRepository, 1, today,
                                                          QStringLiteral("Buy bread"));
    NoteWidget* view = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        auto* feed = find<JournalRepositoryView>(QStringLiteral("journal_repository_view"));
        JournalDayBlock* day = feed ? feed->dayBlock(note.documentId) : nullptr;
        view = day && day->isBuilt() ? day->noteView(note.id) : nullptr;
        return view && view->isVisible();
    }));
    // A tap on the note edits it; the text goes on at its end.
    QWidget* field = view->field()->viewport();
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(8, field->height() / 2));
    ASSERT_TRUE(processEventsUntil([&] { return view->isEditing(); }));
    QTest::keyClicks(view->field(), QStringLiteral(" and milk"));

    closeApp();
    startInProfile();
    const auto day = runTask(firstOf(bindings().journalRepository->watchJournal(today)));
    ASSERT_TRUE(day.has_value());
    ASSERT_EQ(day->notes.size(), 1);
    EXPECT_EQ(day->notes[0].rawContent, QStringLiteral("Buy bread and milk"));
}

// A switch to an account closes the profile: a draft in the journal's composer and text typed
// into a page whose save still waits are stored in it first, and are there when the user comes
// back to the profile.
TEST_F(LocalProfileAppTest, TextTypedRightBeforeASwitchToAnAccountStaysInTheProfile) {
    RepositoryAppShell* shell = startInProfile();
    ASSERT_NE(shell, nullptr);
    const QString id = knowledge_writes::page(*bindings().pagesRepository, 1,
                                              QStringLiteral("Garden"), QStringLiteral("Beds"));
    ASSERT_NO_FATAL_FAILURE(typeIntoTheComposer(QStringLiteral("Call the vet")));
    PrivatePageDocument* document = nullptr;
    ASSERT_NO_FATAL_FAILURE(typeAtTheEndOfPage(shell, id, QStringLiteral(" and roses"), document));
    ASSERT_TRUE(document->autosavePending());

    // To an account, without the profile's data; then back to the profile from the sign-in.
    ASSERT_NO_FATAL_FAILURE(switchModeFromTheMenu(shell));
    ASSERT_TRUE(waitFor(QStringLiteral("switch-mode-without")));
    click(QStringLiteral("switch-mode-without"));
    ASSERT_TRUE(waitFor(QStringLiteral("choose-local-profile")));
    click(QStringLiteral("choose-local-profile"));
    ASSERT_NE(waitForShell(), nullptr);
    const auto page = runTask(firstOf(bindings().pagesRepository->watchPage(id)));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->content, PageContent::fromText(QStringLiteral("Beds and roses")));
    const auto day =
        runTask(firstOf(bindings().journalRepository->watchJournal(QDate::currentDate())));
    ASSERT_TRUE(day.has_value());
    ASSERT_EQ(day->notes.size(), 1);
    EXPECT_EQ(day->notes[0].rawContent, QStringLiteral("Call the vet"));
}

TEST_F(LocalProfileAppTest, TheRememberedTasksViewIsTheOneShownAfterARestart) {
    runTask(devicePreferences()->write(kSelectedTabPreference, 2));
    runTask(devicePreferences()->write(kTasksViewPreference, 4));
    RepositoryAppShell* shell = startInProfile();
    ASSERT_NE(shell, nullptr);
    auto* host = qobject_cast<TasksRepositoryView*>(shell->tabContent(RepositoryAppShell::tasks));
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(host->isVisible());
    // What the tab shows: the list of all tasks, not the day's composer and agenda.
    auto showsAllTasks = [&] {
        auto* all = host->findChild<AllTasksView*>();
        auto* day = host->findChild<QWidget*>(QStringLiteral("tasks-capture"));
        return all && all->isVisible() && !(day && day->isVisible());
    };
    auto showsTheDay = [&] {
        auto* all = host->findChild<AllTasksView*>();
        auto* day = host->findChild<QWidget*>(QStringLiteral("tasks-capture"));
        return day && day->isVisible() && !(all && all->isVisible());
    };
    EXPECT_TRUE(processEventsUntil(showsAllTasks));
    // The chooser ticks the view shown; picking it keeps it, picking another shows that.
    tapDestination(shell, RepositoryAppShell::tasks);
    QMenu* menu = shownMenu(QStringLiteral("tasks-section-menu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menuEntry(menu, QStringLiteral("4")), nullptr);
    EXPECT_TRUE(menuEntry(menu, QStringLiteral("4"))->isChecked());
    ASSERT_TRUE(clickMenuEntry(QStringLiteral("tasks-section-menu"), QStringLiteral("4")));
    EXPECT_TRUE(processEventsUntil(showsAllTasks));
    tapDestination(shell, RepositoryAppShell::tasks);
    ASSERT_TRUE(clickMenuEntry(QStringLiteral("tasks-section-menu"), QStringLiteral("0")));
    EXPECT_TRUE(processEventsUntil(showsTheDay));
}

TEST_F(LocalProfileAppTest, TheProfilesSwitchQuestionsAndSharedPagesNoticeAreShownWhole) {
    for (const char* locale : {"en", "ru"}) {
        for (const int width : {390, 1280}) {
            SCOPED_TRACE(
                QStringLiteral("%1 at %2").arg(QLatin1String(locale)).arg(width).toStdString());
            translations().setLocale(QString::fromLatin1(locale));
            RepositoryAppShell* shell = startInProfile(width);
            ASSERT_NE(shell, nullptr);

            // The shared pages tab of a profile: a notice that they need an account.
            tapDestination(shell, RepositoryAppShell::shared);
            ASSERT_TRUE(waitFor(QStringLiteral("shared-pages-unavailable")));
            QWidget* notice = find(QStringLiteral("shared-pages-unavailable"));
            settle();
            QStringList noticeTexts;
            for (QLabel* label : notice->findChildren<QLabel*>()) noticeTexts << label->text();
            EXPECT_TRUE(noticeTexts.contains(text("shared.online_required")));
            EXPECT_EQ(settledClippedTexts(notice), QStringList());

            // The switch: the shell asks first, then the root offers to take the data along.
            QTest::mouseClick(shell->menus()->overflowButton(), Qt::LeftButton);
            ASSERT_TRUE(clickMenuEntry(QStringLiteral("shell-overflow-menu"),
                                       QStringLiteral("switch_mode")));
            ASSERT_TRUE(waitFor(QStringLiteral("switch-mode-confirmation")));
            auto* question = find<Dialog>(QStringLiteral("switch-mode-confirmation"));
            settle();
            EXPECT_TRUE(question->rect().contains(question->card()->geometry()));
            EXPECT_EQ(settledClippedTexts(question->card()), QStringList());
            click(QStringLiteral("switch-mode-without-copy"));
            ASSERT_TRUE(waitFor(QStringLiteral("switch-mode-dialog")));
            auto* choice = find<Dialog>(QStringLiteral("switch-mode-dialog"));
            settle();
            EXPECT_EQ(choice->parentWidget(), window_.get());
            EXPECT_TRUE(choice->rect().contains(choice->card()->geometry()));
            QStringList choiceTexts;
            for (QLabel* label : choice->findChildren<QLabel*>()) choiceTexts << label->text();
            EXPECT_TRUE(choiceTexts.contains(text("personal_transfer.choose")));
            EXPECT_EQ(find<QPushButton>(QStringLiteral("switch-mode-with"))->text(),
                      text("personal_transfer.with"));
            EXPECT_EQ(settledClippedTexts(choice->card()), QStringList());
            click(QStringLiteral("switch-mode-cancel"));
            ASSERT_TRUE(processEventsUntil([&] { return !bootstrap()->root()->isSwitching(); }));
            closeApp();
        }
    }
}

TEST_F(LocalProfileAppTest, AQuickTaskWithoutTheAssistantSaysItGoesToTheBacklogAndShowsItWent) {
    runTask(devicePreferences()->write(kSelectedTabPreference, 2));
    runTask(devicePreferences()->write(kTasksViewPreference, 0));
    RepositoryAppShell* shell = startInProfile();
    ASSERT_NE(shell, nullptr);
    auto* host = qobject_cast<TasksRepositoryView*>(shell->tabContent(RepositoryAppShell::tasks));
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(
        processEventsUntil([&] { return host->composer() && host->composer()->isVisible(); }));
    // The empty agenda promises no assistant.
    const auto shownTexts = [&] {
        QStringList texts;
        for (QLabel* label : host->findChildren<QLabel*>())
            if (label->isVisible()) texts << label->text();
        return texts;
    };
    EXPECT_TRUE(processEventsUntil([&] {
        return shownTexts().contains(text("home.tasks_board_page.capture.empty_hint_manual"));
    }));
    EXPECT_FALSE(shownTexts().contains(text("home.tasks_board_page.capture.empty_hint")));

    // Typing: the preview says where the task goes, in no error colour.
    QWidget* field = find(QStringLiteral("quick_task_input"));
    ASSERT_NE(field, nullptr);
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, QStringLiteral("Call the plumber"));
    SemanticSchedulePreview* preview = host->composer()->preview();
    ASSERT_TRUE(processEventsUntil(
        [&] { return preview->label() == text("home.tasks_board_page.capture.semantic_manual"); }));
    EXPECT_NE(preview->accent(), QColor::fromRgba(theme::kError));
    EXPECT_NE(preview->iconName(), QStringLiteral("error_outline"));
    settle();
    QWidget* shown = preview->findChild<QWidget*>(QStringLiteral("quick_task_schedule_label"));
    ASSERT_NE(shown, nullptr);
    EXPECT_LE(QFontMetrics(shown->font()).horizontalAdvance(preview->label()), shown->width());

    // Saved: the snack bar says where it went.
    QTest::keyClick(field, Qt::Key_Return);
    SnackBarHost* snack = SnackBarHost::of(shell);
    ASSERT_TRUE(processEventsUntil(
        [&] { return snack->currentKey() == QStringLiteral("quick-task-backlog"); }));
    EXPECT_EQ(snack->currentText(), text("home.tasks_board_page.snackbar.create.backlog"));
    EXPECT_EQ(snack->currentText(), QStringLiteral("Added to the backlog"));
}

namespace {

// The local profile's tabs as a user crosses them: what one screen changes, the others show.
class LocalProfileFlowTest : public LocalProfileAppTest {
protected:
    RepositoryAppShell* startOn(int tab, int tasksView, int width = 1280) {
        runTask(devicePreferences()->write(kSelectedTabPreference, tab));
        runTask(devicePreferences()->write(kTasksViewPreference, tasksView));
        shell_ = startInProfile(width);
        return shell_;
    }
    void showTab(int tab) {
        tapDestination(shell_, tab);
        ASSERT_TRUE(processEventsUntil([&] { return shell_->tabContent(tab)->isVisible(); }));
    }
    // The journal's shown note whose stored text is `text`.
    NoteWidget* journalNote(const QString& text) {
        for (NoteWidget* note : window_->findChildren<NoteWidget*>())
            if (note->isVisible() && note->params().note.content() == text) return note;
        return nullptr;
    }
    // The row of the shown task list `list` that shows `text` (-1 when none does).
    static int taskRow(QListView* list, const QString& text) {
        for (int row = 0; row < list->model()->rowCount(); ++row)
            if (list->model()->index(row, 0).data().toString() == text) return row;
        return -1;
    }
    static void clickCard(QListView* list, int row, QRect TaskCardGeometry::*part) {
        const QModelIndex index = list->model()->index(row, 0);
        list->scrollTo(index);
        const QRect rect = list->visualRect(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          (TaskCardGeometry::of(rect).*part).center());
    }
    // Opens the task editor with the tab's add button and saves `text` as the user types it.
    void addTaskWithEditor(const QString& text) {
        ASSERT_TRUE(waitFor(QStringLiteral("tasks-add-task")));
        click(QStringLiteral("tasks-add-task"));
        CreateTaskDialog* editor = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            editor = find<CreateTaskDialog>(QStringLiteral("task_editor"));
            return editor && editor->isVisible() && editor->textField()->hasFocus();
        }));
        QTest::keyClicks(editor->textField(), text);
        click(QStringLiteral("task_details_save"));
        ASSERT_TRUE(processEventsUntil([&] { return !shows(QStringLiteral("task_editor")); }));
    }

    RepositoryAppShell* shell_ = nullptr;
};

}  // namespace

TEST_F(LocalProfileFlowTest, ATaskMadeInTheTasksTabIsDoneUndoneEditedAndDeletedInEitherTabAtOnce) {
    ASSERT_NE(startOn(RepositoryAppShell::tasks, 4), nullptr);
    ASSERT_NO_FATAL_FAILURE(addTaskWithEditor(QStringLiteral("Pay the rent")));
    auto* list = find<QListView>(QStringLiteral("all_tasks_list"));
    ASSERT_TRUE(
        processEventsUntil([&] { return taskRow(list, QStringLiteral("Pay the rent")) >= 0; }));

    // The journal shows it on today's page, open.
    ASSERT_NO_FATAL_FAILURE(showTab(RepositoryAppShell::knowledge));
    NoteWidget* note = nullptr;
    ASSERT_TRUE(
        processEventsUntil([&] { return (note = journalNote(QStringLiteral("Pay the rent"))); }));
    auto* check = note->findChild<QAbstractButton*>(QStringLiteral("journal-task-check"));
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->isChecked());
    // Done in the journal: the tasks list shows it done.
    ASSERT_TRUE(clickShown(check));
    ASSERT_TRUE(processEventsUntil([&] { return check->isChecked(); }));
    ASSERT_NO_FATAL_FAILURE(showTab(RepositoryAppShell::tasks));
    ASSERT_TRUE(processEventsUntil([&] {
        const int row = taskRow(list, QStringLiteral("Pay the rent"));
        return row >= 0 && list->model()->index(row, 0).data(Qt::CheckStateRole) == Qt::Checked;
    }));
    // Not done again in the tasks list: the journal follows.
    clickCard(list, taskRow(list, QStringLiteral("Pay the rent")), &TaskCardGeometry::checkbox);
    ASSERT_TRUE(processEventsUntil([&] {
        const int row = taskRow(list, QStringLiteral("Pay the rent"));
        return row >= 0 && list->model()->index(row, 0).data(Qt::CheckStateRole) == Qt::Unchecked;
    }));
    ASSERT_NO_FATAL_FAILURE(showTab(RepositoryAppShell::knowledge));
    ASSERT_TRUE(processEventsUntil([&] {
        note = journalNote(QStringLiteral("Pay the rent"));
        check = note ? note->findChild<QAbstractButton*>(QStringLiteral("journal-task-check"))
                     : nullptr;
        return check && !check->isChecked();
    }));
    // Edited from its card: the list and the journal show the new text.
    ASSERT_NO_FATAL_FAILURE(showTab(RepositoryAppShell::tasks));
    clickCard(list, taskRow(list, QStringLiteral("Pay the rent")), &TaskCardGeometry::edit);
    CreateTaskDialog* editor = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        editor = find<CreateTaskDialog>(QStringLiteral("task_editor"));
        return editor && editor->isVisible() &&
               editor->textField()->toPlainText() == QStringLiteral("Pay the rent");
    }));
    editor->textField()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(editor->textField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor->textField(), QStringLiteral("Pay the rent and bills"));
    click(QStringLiteral("task_details_save"));
    ASSERT_TRUE(processEventsUntil(
        [&] { return taskRow(list, QStringLiteral("Pay the rent and bills")) >= 0; }));
    ASSERT_NO_FATAL_FAILURE(showTab(RepositoryAppShell::knowledge));
    ASSERT_TRUE(processEventsUntil(
        [&] { return journalNote(QStringLiteral("Pay the rent and bills")) != nullptr; }));
    EXPECT_EQ(journalNote(QStringLiteral("Pay the rent")), nullptr);

    // Deleted in the tasks list after the question: gone from the journal.
    ASSERT_NO_FATAL_FAILURE(showTab(RepositoryAppShell::tasks));
    clickCard(list, taskRow(list, QStringLiteral("Pay the rent and bills")),
              &TaskCardGeometry::remove);
    ASSERT_TRUE(waitFor(QStringLiteral("confirm-delete")));
    click(QStringLiteral("confirm-delete"));
    ASSERT_TRUE(processEventsUntil(
        [&] { return taskRow(list, QStringLiteral("Pay the rent and bills")) < 0; }));
    ASSERT_NO_FATAL_FAILURE(showTab(RepositoryAppShell::knowledge));
    EXPECT_TRUE(
        processEventsUntil([&] { return !journalNote(QStringLiteral("Pay the rent and bills")); }));
}

TEST_F(LocalProfileFlowTest, ANoteTurnedIntoATaskAndBackShowsInBothTabsAndAnEmptiedNoteGoes) {
    ASSERT_NE(startOn(RepositoryAppShell::knowledge, 4), nullptr);
    // Typed into the journal's composer and sent with Ctrl+Enter.
    ASSERT_TRUE(waitFor(QStringLiteral("journal-note-input")));
    QWidget* input = find(QStringLiteral("journal-note-input"));
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(8, input->height() / 2));
    QTest::keyClicks(input, QStringLiteral("Water the ferns"));
    QTest::keyClick(input, Qt::Key_Return, Qt::ControlModifier);
    NoteWidget* note = nullptr;
    ASSERT_TRUE(processEventsUntil(
        [&] { return (note = journalNote(QStringLiteral("Water the ferns"))); }));
    EXPECT_FALSE(note->params().note.isTask());

    // The note's menu turns it into a task in the task editor.
    QTest::mouseClick(note->findChild<QToolButton*>(QStringLiteral("note_menu")), Qt::LeftButton);
    ASSERT_TRUE(clickMenuEntry(QStringLiteral("note_menu_popup"), QStringLiteral("task")));
    ASSERT_TRUE(waitFor(QStringLiteral("task_details_save")));
    click(QStringLiteral("task_details_save"));
    ASSERT_TRUE(processEventsUntil([&] {
        note = journalNote(QStringLiteral("Water the ferns"));
        return note && note->params().note.isTask();
    }));
    ASSERT_NO_FATAL_FAILURE(showTab(RepositoryAppShell::tasks));
    auto* list = find<QListView>(QStringLiteral("all_tasks_list"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(
        processEventsUntil([&] { return taskRow(list, QStringLiteral("Water the ferns")) >= 0; }));

    // The card's convert button makes it a note again: the journal shows the plain note.
    clickCard(list, taskRow(list, QStringLiteral("Water the ferns")), &TaskCardGeometry::convert);
    ASSERT_TRUE(
        processEventsUntil([&] { return taskRow(list, QStringLiteral("Water the ferns")) < 0; }));
    ASSERT_NO_FATAL_FAILURE(showTab(RepositoryAppShell::knowledge));
    ASSERT_TRUE(processEventsUntil([&] {
        note = journalNote(QStringLiteral("Water the ferns"));
        return note && !note->params().note.isTask() && note->field();
    }));

    // Edited to nothing: the note goes once the user says so; "Cancel" keeps it as it was.
    const QString id = note->params().note.id();
    const auto emptyAndSave = [&] {
        QWidget* field = note->field()->viewport();
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(8, field->height() / 2));
        ASSERT_TRUE(processEventsUntil([&] { return note->isEditing(); }));
        QTest::keyClick(note->field(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(note->field(), Qt::Key_Delete);
        QTest::mouseClick(note->findChild<QToolButton*>(QStringLiteral("note_save")),
                          Qt::LeftButton);
        ASSERT_TRUE(waitFor(QStringLiteral("confirm-delete")));
    };
    ASSERT_NO_FATAL_FAILURE(emptyAndSave());
    click(QStringLiteral("confirm-cancel"));
    ASSERT_TRUE(processEventsUntil([&] {
        note = journalNote(QStringLiteral("Water the ferns"));
        return note && note->field()->toPlainText() == QStringLiteral("Water the ferns");
    }));
    ASSERT_NO_FATAL_FAILURE(emptyAndSave());
    click(QStringLiteral("confirm-delete"));
    const auto shownWithId = [&] {
        for (NoteWidget* each : window_->findChildren<NoteWidget*>())
            if (each->isVisible() && each->params().note.id() == id) return true;
        return false;
    };
    EXPECT_TRUE(processEventsUntil([&] { return !shownWithId(); }));
    const auto day =
        runTask(firstOf(bindings().journalRepository->watchJournal(QDate::currentDate())));
    EXPECT_TRUE(!day || day->notes.isEmpty());
}

TEST_F(LocalProfileFlowTest, APageMadeFromANotesLinkIsRenamedAndDeletedFromItsOptions) {
    ASSERT_NE(startOn(RepositoryAppShell::knowledge, 4, 390), nullptr);
    ASSERT_TRUE(waitFor(QStringLiteral("journal-note-input")));
    QWidget* input = find(QStringLiteral("journal-note-input"));
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(8, input->height() / 2));
    QTest::keyClicks(input, QStringLiteral("Seeds for [[Garden]]"));
    QTest::keyClick(input, Qt::Key_Return, Qt::ControlModifier);
    NoteWidget* note = nullptr;
    ASSERT_TRUE(processEventsUntil(
        [&] { return (note = journalNote(QStringLiteral("Seeds for [[Garden]]"))); }));
    // No such page yet: the link shows missing.
    const QColor missing(QStringLiteral("#D32F2F"));
    const QColor exists(QStringLiteral("#2196F3"));
    ASSERT_TRUE(processEventsUntil([&] { return note->linkColour("Garden") == missing; }));

    // A tap on the link offers the page and makes it; the tab shows it.
    const auto tapLink = [&] {
        QTextCursor cursor(note->field()->document());
        cursor.setPosition(note->field()->toPlainText().indexOf(QStringLiteral("Garden")) + 2);
        const QPoint at = note->field()->cursorRect(cursor).center();
        QTest::mouseClick(note->field()->viewport(), Qt::LeftButton, {}, at);
    };
    tapLink();
    ASSERT_TRUE(waitFor(QStringLiteral("wiki-create-dialog")));
    QTest::keyClick(find(QStringLiteral("wiki-create-dialog")), Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil([&] {
        auto* title = find<ElidedLineLabel>(QStringLiteral("page-title"));
        return title && title->isVisible() && title->fullText() == QStringLiteral("Garden");
    }));

    // Renamed from the page's options: the header and the selector follow.
    const auto chooseOption = [&](const char* option) {
        click(QStringLiteral("page-options"));
        return clickMenuEntry(QStringLiteral("page-options-menu"), QString::fromLatin1(option));
    };
    ASSERT_TRUE(chooseOption("rename"));
    ASSERT_TRUE(waitFor(QStringLiteral("page-title-input")));
    auto* title = find<QLineEdit>(QStringLiteral("page-title-input"));
    title->selectAll();
    QTest::keyClicks(title, QStringLiteral("Yard"));
    QTest::keyClick(title, Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil([&] {
        auto* header = find<ElidedLineLabel>(QStringLiteral("page-title"));
        auto* selector = find<QPushButton>(QStringLiteral("pages-selector"));
        auto* selected = selector ? selector->findChild<ElidedLineLabel*>() : nullptr;
        return header && header->fullText() == QStringLiteral("Yard") && selected &&
               selected->fullText() == QStringLiteral("Yard");
    }));

    // Deleted after the question: no page is left to show.
    ASSERT_TRUE(chooseOption("delete"));
    ASSERT_TRUE(waitFor(QStringLiteral("confirm-delete")));
    click(QStringLiteral("confirm-delete"));
    ASSERT_TRUE(waitFor(QStringLiteral("pages-empty")));
    EXPECT_FALSE(shows(QStringLiteral("page-title")));
    EXPECT_TRUE(runTask(firstOf(bindings().pagesRepository->watchPages())).isEmpty());
}

// The people tab laid out wide, then hidden while the window narrows: shown again, it takes
// the narrow window's width instead of widening the window to hold its wide layout. So does a
// window narrowed at once while the tab shows.
TEST_F(LocalProfileFlowTest, ThePeopleTabShownInAWindowNarrowedMeanwhileTakesTheWindowsWidth) {
    ASSERT_NE(startOn(RepositoryAppShell::people, 0, 1280), nullptr);
    ASSERT_TRUE(waitFor(QStringLiteral("people-empty-action")));
    settle();
    const auto fits = [&] {
        settle();
        EXPECT_EQ(window_->width(), 400);
        EXPECT_LE(shell_->tabContent(RepositoryAppShell::people)->width(), 400);
        QWidget* action = find(QStringLiteral("people-empty-action"));
        EXPECT_LE(action->mapTo(window_.get(), QPoint(action->width(), 0)).x(), 400);
    };
    ASSERT_NO_FATAL_FAILURE(showTab(RepositoryAppShell::tasks));
    window_->resize(400, 800);
    settle();
    ASSERT_NO_FATAL_FAILURE(showTab(RepositoryAppShell::people));
    fits();
    window_->resize(1280, 800);
    settle();
    window_->resize(400, 800);
    fits();
}

// Each tab first shown in the narrowest window (a 400 px screen at one and a half times the
// size) keeps the window's width.
TEST_F(LocalProfileFlowTest, EveryTabFirstShownInTheNarrowestWindowKeepsItsWidth) {
    constexpr int kNarrowest = 267;
    const ScopedScreenLook look({"en", kNarrowest, 20});
    ASSERT_NE(startOn(RepositoryAppShell::knowledge, 0, kNarrowest), nullptr);
    settle();
    for (const char* locale : {"en", "ru"}) {
        translations().setLocale(QString::fromLatin1(locale));
        for (const int tab :
             {RepositoryAppShell::people, RepositoryAppShell::tasks, RepositoryAppShell::assistant,
              RepositoryAppShell::shared, RepositoryAppShell::knowledge}) {
            SCOPED_TRACE(testing::Message() << locale << " " << tab);
            ASSERT_NO_FATAL_FAILURE(showTab(tab));
            settle(200);
            EXPECT_EQ(window_->width(), kNarrowest);
            EXPECT_LE(shell_->tabContent(tab)->width(), kNarrowest);
        }
    }
}

TEST_F(LocalProfileFlowTest, APersonsReminderIsATaskThatFollowsTheRenamedPerson) {
    ASSERT_NE(startOn(RepositoryAppShell::people, 4), nullptr);
    // The first person, from the empty list's action.
    ASSERT_TRUE(waitFor(QStringLiteral("people-empty-action")));
    click(QStringLiteral("people-empty-action"));
    ASSERT_TRUE(waitFor(QStringLiteral("person-form-name")));
    QTest::keyClicks(find(QStringLiteral("person-form-name")), QStringLiteral("Ann"));
    click(QStringLiteral("person-form-save"));
    auto* list = find<QListView>(QStringLiteral("people-list"));
    ASSERT_TRUE(processEventsUntil([&] {
        list = find<QListView>(QStringLiteral("people-list"));
        return list && list->isVisible() && list->model()->rowCount() == 1;
    }));
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(waitFor(QStringLiteral("person-detail-remind")));

    // A reminder from the person's page.
    click(QStringLiteral("person-detail-remind"));
    ASSERT_TRUE(waitFor(QStringLiteral("reminder-text")));
    auto* text = find<QLineEdit>(QStringLiteral("reminder-text"));
    text->selectAll();
    QTest::keyClicks(text, QStringLiteral("Call"));
    click(QStringLiteral("reminder-submit"));
    ASSERT_TRUE(processEventsUntil([&] { return !shows(QStringLiteral("reminder-dialog")); }));

    ASSERT_NO_FATAL_FAILURE(showTab(RepositoryAppShell::tasks));
    auto* tasks = find<QListView>(QStringLiteral("all_tasks_list"));
    ASSERT_NE(tasks, nullptr);
    const auto taskTexts = [&] {
        QStringList texts;
        for (int row = 0; row < tasks->model()->rowCount(); ++row)
            if (!tasks->model()->index(row, 0).data(TaskEntryModel::IsHeadingRole).toBool())
                texts << tasks->model()->index(row, 0).data().toString();
        return texts;
    };
    ASSERT_TRUE(processEventsUntil([&] { return taskTexts().size() == 1; }));
    const QString reminder = taskTexts().at(0);
    EXPECT_TRUE(reminder.startsWith(QStringLiteral("Call"))) << reminder.toStdString();
    EXPECT_TRUE(reminder.endsWith(QStringLiteral("Ann"))) << reminder.toStdString();

    // Renamed on the people tab: the task list shows the new name at once.
    ASSERT_NO_FATAL_FAILURE(showTab(RepositoryAppShell::people));
    auto* menu = find<QToolButton>(QStringLiteral("person-detail-menu"));
    ASSERT_NE(menu, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton);
    ASSERT_TRUE(clickMenuEntry(QStringLiteral("people-menu"), QStringLiteral("edit")));
    ASSERT_TRUE(waitFor(QStringLiteral("person-form-name")));
    auto* name = find<QLineEdit>(QStringLiteral("person-form-name"));
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Anna"));
    click(QStringLiteral("person-form-save"));
    ASSERT_TRUE(processEventsUntil([&] { return !shows(QStringLiteral("person-form")); }));
    ASSERT_NO_FATAL_FAILURE(showTab(RepositoryAppShell::tasks));
    EXPECT_TRUE(processEventsUntil([&] {
        return taskTexts().size() == 1 && taskTexts().at(0).endsWith(QStringLiteral("Anna"));
    })) << taskTexts().join(QLatin1Char('|')).toStdString();
}

TEST_F(LocalProfileFlowTest, ANoteFoundOpenedFromItsHitAndEditedIsFoundByItsNewWords) {
    ASSERT_NE(startOn(RepositoryAppShell::knowledge, 4), nullptr);
    auto* knowledge = qobject_cast<KnowledgeBaseRepositoryView*>(
        shell_->tabContent(RepositoryAppShell::knowledge));
    ASSERT_NE(knowledge, nullptr);
    ASSERT_TRUE(waitFor(QStringLiteral("journal-note-input")));
    QWidget* input = find(QStringLiteral("journal-note-input"));
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(8, input->height() / 2));
    QTest::keyClicks(input, QStringLiteral("Harbour lights at dusk"));
    QTest::keyClick(input, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(processEventsUntil(
        [&] { return journalNote(QStringLiteral("Harbour lights at dusk")) != nullptr; }));

    // Searched from the app bar: the panel's words, then its list of hits.
    const auto search = [&](const QString& words) {
        click(QStringLiteral("knowledge-base-search"));
        ASSERT_TRUE(waitFor(QStringLiteral("repository-notes-search")));
        auto* field = find<QLineEdit>(QStringLiteral("repository-notes-search"));
        field->selectAll();
        QTest::keyClicks(field, words);
        RepositoryNotesSearchController* controller = knowledge->searchController();
        ASSERT_TRUE(processEventsUntil([&] {
            return controller->highlightWords().has_value() && !controller->loading() &&
                   controller->queryText() == words;
        }));
        click(QStringLiteral("close-search-panel"));
        ASSERT_TRUE(processEventsUntil([&] { return knowledge->searchPanel() == nullptr; }));
    };
    ASSERT_NO_FATAL_FAILURE(search(QStringLiteral("lights")));
    auto* hits = find<QListView>(QStringLiteral("notes-search-result-list"));
    ASSERT_TRUE(processEventsUntil([&] { return hits && hits->isVisible(); }));
    // The one hit's card (the list also holds its day's heading).
    ASSERT_EQ(knowledge->searchController()->results().size(), 1);
    auto* rows = qobject_cast<SearchResultsModel*>(hits->model());
    ASSERT_NE(rows, nullptr);
    int card = -1;
    for (int row = 0; row < rows->rowCount(); ++row)
        if (rows->row(row).kind == SearchResultRow::Kind::card) card = row;
    ASSERT_GE(card, 0);
    // A tap on the hit shows the note in the journal.
    QTest::mouseClick(hits->viewport(), Qt::LeftButton, {},
                      hits->visualRect(hits->model()->index(card, 0)).center());
    ASSERT_TRUE(processEventsUntil([&] { return knowledge->hitShown(); }));
    NoteWidget* note = nullptr;
    ASSERT_TRUE(processEventsUntil(
        [&] { return (note = journalNote(QStringLiteral("Harbour lights at dusk"))); }));

    // Edited there: the next search finds the new words and not the old ones.
    QWidget* field = note->field()->viewport();
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(8, field->height() / 2));
    ASSERT_TRUE(processEventsUntil([&] { return note->isEditing(); }));
    QTest::keyClick(note->field(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(note->field(), QStringLiteral("Harbour bells at dusk"));
    QTest::mouseClick(note->findChild<QToolButton*>(QStringLiteral("note_save")), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil(
        [&] { return journalNote(QStringLiteral("Harbour bells at dusk")) != nullptr; }));
    ASSERT_NO_FATAL_FAILURE(search(QStringLiteral("bells")));
    EXPECT_EQ(knowledge->searchController()->results().size(), 1);
    ASSERT_NO_FATAL_FAILURE(search(QStringLiteral("lights")));
    EXPECT_TRUE(knowledge->searchController()->results().isEmpty());
}

TEST_F(LocalProfileFlowTest, ANoteForAnEarlierDayGoesToThatDayAndTheNextGoesToTodayAgain) {
    ASSERT_NE(startOn(RepositoryAppShell::knowledge, 4), nullptr);
    ASSERT_TRUE(waitFor(QStringLiteral("quick_note_date")));
    click(QStringLiteral("quick_note_date"));
    ASSERT_TRUE(waitFor(QStringLiteral("journal_date_calendar")));
    auto* calendar = find<QCalendarWidget>(QStringLiteral("journal_date_calendar"));
    const QDate today = QDate::currentDate();
    const QDate yesterday = today.addDays(-1);
    auto* label = find<QLabel>(QStringLiteral("quick_note_date_text"));
    const QString todayLabel = label->text();
    calendar->setSelectedDate(yesterday);
    click(QStringLiteral("journal_date_ok"));
    // The composer names the chosen day.
    ASSERT_TRUE(processEventsUntil([&] { return label->text() != todayLabel; }));

    const auto add = [&](const QString& text) {
        QWidget* input = find(QStringLiteral("journal-note-input"));
        QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(8, input->height() / 2));
        QTest::keyClicks(input, text);
        QTest::keyClick(input, Qt::Key_Return, Qt::ControlModifier);
        ASSERT_TRUE(processEventsUntil([&] { return journalNote(text) != nullptr; }));
        EXPECT_TRUE(
            find<QPlainTextEdit>(QStringLiteral("journal-note-input"))->toPlainText().isEmpty());
    };
    const auto notesOf = [&](const QDate& date) {
        QStringList texts;
        const auto day = runTask(firstOf(bindings().journalRepository->watchJournal(date)));
        if (day)
            for (const auto& note : day->notes) texts << note.rawContent;
        return texts;
    };
    ASSERT_NO_FATAL_FAILURE(add(QStringLiteral("Rain all evening")));
    EXPECT_EQ(notesOf(yesterday), QStringList{QStringLiteral("Rain all evening")});
    // The selection went back to today: the next note is today's.
    ASSERT_NO_FATAL_FAILURE(add(QStringLiteral("Sunny morning")));
    EXPECT_EQ(notesOf(today), QStringList{QStringLiteral("Sunny morning")});
    EXPECT_EQ(notesOf(yesterday), QStringList{QStringLiteral("Rain all evening")});
}

namespace {

// kAccount, reached by the e-mail kEmail, kept in step by the real sync engine against the fake
// server.
class AccountSyncAppTest : public AppBootstrapTest {
protected:
    void SetUp() override {
        AppBootstrapTest::SetUp();
        realSync_ = true;
        server_.online().setEmailAccount(kEmail.toStdString(), kAccount);
    }

    // Signs in from the first start and waits until the account's data are in and the shell's
    // sync button can be pressed.
    RepositoryAppShell* signInToTheAccount() {
        startApp(1280, 800);
        EXPECT_TRUE(waitFor(QStringLiteral("onboarding-skip")));
        click(QStringLiteral("onboarding-skip"));
        signInByEmailCode();
        RepositoryAppShell* shell = waitForShell();
        // The account asks for its time zone once; the user keeps the one offered.
        EXPECT_TRUE(waitFor(QStringLiteral("timezone-first-run-save")));
        click(QStringLiteral("timezone-first-run-save"));
        EXPECT_TRUE(processEventsUntil(
            [&] { return !shows(QStringLiteral("timezone-first-run-dialog")); }));
        EXPECT_TRUE(processEventsUntil([&] { return syncButtonReady(); }));
        return shell;
    }
    std::shared_ptr<AppDependencyContainer> container() const {
        return bootstrap()->coordinator()->currentContainer();
    }
    bool syncButtonReady() const {
        auto* button = find<QToolButton>(QStringLiteral("manual-sync"));
        return button && button->isVisible() && button->isEnabled();
    }
    // Presses the shell's sync button once it can be pressed.
    void pressSync() {
        ASSERT_TRUE(processEventsUntil([&] { return syncButtonReady(); }));
        click(QStringLiteral("manual-sync"));
    }
    // The status strip's message, or empty while the strip is hidden.
    QString banner() const {
        auto* strip = find(QStringLiteral("runtime-status-banner"));
        if (!strip || !strip->isVisible()) return {};
        return find<QLabel>(QStringLiteral("runtime-status-message"))->text();
    }
    // The strip's button shown, if any.
    QPushButton* bannerButton() const {
        auto* strip = find(QStringLiteral("runtime-status-banner"));
        if (!strip) return nullptr;
        for (auto* button : strip->findChildren<QPushButton*>())
            if (button->isVisible()) return button;
        return nullptr;
    }
    // A category written on this device, as the settings' category page would.
    QString writeCategory(int n, const QString& name) {
        const QString id =
            QStringLiteral("c0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
        runTask(container()->bindings->categoriesRepository->saveCategory(
            {.id = id, .name = name, .color = {}, .position = n}));
        return id;
    }
    bool serverHas(const QString& category) const {
        return server_.entity(kAccount, "category", category.toStdString()).has_value();
    }
};

}  // namespace

// The sync button sends at once what waits for the retry of a failed push: the server is back.
TEST_F(AccountSyncAppTest, AnUnreachableServerIsToldAndTheSyncAfterItsReturnSendsWhatWasWritten) {
    ASSERT_NE(signInToTheAccount(), nullptr);
    EXPECT_EQ(banner(), QString());

    const quint16 port = server_.port();
    server_.stop();
    const QString garden = writeCategory(1, QStringLiteral("Garden"));
    const QString offline = i18n::tr(QStringLiteral("runtime_status.offline"));
    ASSERT_TRUE(processEventsUntil([&] { return banner() == offline; })) << banner().toStdString();
    EXPECT_EQ(bannerButton(), nullptr);
    EXPECT_TRUE(clippedTexts(window_.get()).isEmpty());
    // Pressed while the server is still away, the button tells the same once its sync is over
    // (the press may find the strip hidden while the sync runs).
    pressSync();
    ASSERT_TRUE(processEventsUntil([&] { return syncButtonReady() && banner() == offline; }))
        << banner().toStdString();

    // Back again: the next sync sends what was written meanwhile and the strip goes.
    server_.start(port);
    pressSync();
    ASSERT_TRUE(processEventsUntil([&] { return serverHas(garden); }, 5000));
    ASSERT_TRUE(processEventsUntil([&] { return banner().isEmpty(); })) << banner().toStdString();
}

TEST_F(AccountSyncAppTest, AServerErrorIsToldAndTheSyncAfterItSendsWhatWasWritten) {
    ASSERT_NE(signInToTheAccount(), nullptr);
    server_.queueFault(FakeServerRoute::push,
                       FakeServerFault::error(500, "internal_error").persistent());
    const QString garden = writeCategory(1, QStringLiteral("Garden"));
    const QString offline = i18n::tr(QStringLiteral("runtime_status.offline"));
    ASSERT_TRUE(processEventsUntil([&] { return banner() == offline; })) << banner().toStdString();
    EXPECT_FALSE(serverHas(garden));

    server_.clearFaults();
    pressSync();
    ASSERT_TRUE(processEventsUntil([&] { return serverHas(garden); }, 5000));
    ASSERT_TRUE(processEventsUntil([&] { return banner().isEmpty(); })) << banner().toStdString();
}

// A change the server refused once goes again at its retry time, a second later, without the
// sync button and long before the next poll (a minute after the sign-in).
TEST_F(AccountSyncAppTest, AChangeTheServerRefusedOnceGoesAtItsRetryTimeUnasked) {
    ASSERT_NE(signInToTheAccount(), nullptr);
    // The sign-in's own write (the time zone kept) may still wait for its push on a busy
    // machine: the refusal is meant for the category's push, so it comes once nothing waits.
    ASSERT_TRUE(processEventsUntil([&] {
        const auto database = container()->bindings->database;
        return syncButtonReady() && onWorker(*database, [](SqliteConnection& c) {
                   return c.selectOne("SELECT count(*) FROM sync_outbox")->at(0).toInt64() == 0;
               });
    }));
    const std::size_t before = server_.requestLog().size();
    server_.queueFault(FakeServerRoute::push, FakeServerFault::error(503, "database_unavailable"));
    const QString garden = writeCategory(1, QStringLiteral("Garden"));
    const QString offline = i18n::tr(QStringLiteral("runtime_status.offline"));
    ASSERT_TRUE(processEventsUntil([&] { return banner() == offline; })) << banner().toStdString();
    const auto log = server_.requestLog();
    const auto refused =
        std::find_if(log.begin() + qsizetype(before), log.end(),
                     [](const auto& r) { return r.route == FakeServerRoute::push && r.faulted; });
    ASSERT_NE(refused, log.end());
    EXPECT_TRUE(refused->body.contains(garden.toUtf8()));

    ASSERT_TRUE(processEventsUntil([&] { return serverHas(garden); }, 15000));
    ASSERT_TRUE(processEventsUntil([&] { return banner().isEmpty(); })) << banner().toStdString();
}

TEST_F(AccountSyncAppTest, AnExpiredSessionAsksToSignInAgainAndTheSignInSendsWhatWasWritten) {
    ASSERT_NE(signInToTheAccount(), nullptr);
    // The server forgets the session's token, as at its expiry.
    const auto token = credentials_->find(SyncV5SessionStore::kTokenKey);
    ASSERT_NE(token, credentials_->end());
    server_.revokeToken(token->second.toStdString());
    const QString garden = writeCategory(1, QStringLiteral("Garden"));
    const QString again = i18n::tr(QStringLiteral("runtime_status.auth_required"));
    // The write starts a synchronization of its own, which may meet the expired session before
    // the user gets to the sync button; otherwise the user presses it.
    ASSERT_TRUE(processEventsUntil([&] { return banner() == again || syncButtonReady(); }));
    if (banner() != again) click(QStringLiteral("manual-sync"));
    ASSERT_TRUE(processEventsUntil([&] { return banner() == again; })) << banner().toStdString();
    QPushButton* signIn = bannerButton();
    ASSERT_NE(signIn, nullptr);
    EXPECT_EQ(signIn->text(), i18n::tr(QStringLiteral("runtime_status.actions.sign_in")));

    QTest::mouseClick(signIn, Qt::LeftButton);
    // The sheet tells why the account has to sign in again, whole, above the choice.
    ASSERT_TRUE(waitFor(QStringLiteral("choose-email-login")));
    ASSERT_TRUE(waitFor(QStringLiteral("login-error")));
    auto* why = find<QLabel>(QStringLiteral("login-error"));
    EXPECT_EQ(why->text(), i18n::tr(QStringLiteral("user_errors.auth_expired")));
    EXPECT_LT(why->mapTo(window_.get(), QPoint()).y(),
              find(QStringLiteral("choose-email-login"))->mapTo(window_.get(), QPoint()).y());
    EXPECT_TRUE(settledClippedTexts(find(QStringLiteral("sign-in-sheet"))).isEmpty());
    // The sheet takes the keyboard on its first choice; Return chooses it.
    ASSERT_TRUE(processEventsUntil([&] {
        return QApplication::focusWidget() == find(QStringLiteral("choose-email-login"));
    })) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                        : "nothing");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitFor(QStringLiteral("login-email")));
    ASSERT_NO_FATAL_FAILURE(signInByEmailCode());
    ASSERT_NE(waitForShell(), nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return serverHas(garden); }));
    ASSERT_TRUE(processEventsUntil([&] { return banner().isEmpty(); })) << banner().toStdString();
}

// A switch from the account to the local profile closes the account: a draft in the journal's
// composer is stored in it first, and is there (and on the server) after the next sign-in.
TEST_F(AccountSyncAppTest, ADraftTypedRightBeforeASwitchToTheProfileStaysInTheAccount) {
    RepositoryAppShell* shell = signInToTheAccount();
    ASSERT_NE(shell, nullptr);
    ASSERT_NO_FATAL_FAILURE(typeIntoTheComposer(QStringLiteral("Call the vet")));
    ASSERT_NO_FATAL_FAILURE(switchModeFromTheMenu(shell));
    ASSERT_TRUE(processEventsUntil([&] {
        const auto open = container();
        return open && open->scope.isLocalProfile() && bootstrap()->root()->shell();
    }));

    // Back to the account, signed in again.
    ASSERT_NO_FATAL_FAILURE(switchModeFromTheMenu(bootstrap()->root()->shell()));
    ASSERT_TRUE(waitFor(QStringLiteral("switch-mode-without")));
    click(QStringLiteral("switch-mode-without"));
    ASSERT_NO_FATAL_FAILURE(signInByEmailCode());
    ASSERT_NE(waitForShell(), nullptr);
    ASSERT_TRUE(container()->scope.isOnlineAccount());
    const auto day = runTask(
        firstOf(container()->bindings->journalRepository->watchJournal(QDate::currentDate())));
    ASSERT_TRUE(day.has_value());
    ASSERT_EQ(day->notes.size(), 1);
    EXPECT_EQ(day->notes[0].rawContent, QStringLiteral("Call the vet"));
    const QString note = day->notes[0].id;
    EXPECT_TRUE(processEventsUntil(
        [&] { return server_.entity(kAccount, "note", note.toStdString()).has_value(); }));
}

// Text typed into a shared page while the server is away cannot be saved: a logout says so and
// waits for the user with the text on screen. Staying keeps the account open; once the server
// is back, the logout saves the text first.
TEST_F(AccountSyncAppTest, ASharedPagesTextThatCannotBeSavedKeepsTheAccountOpenUntilTheUserGoesOn) {
    RepositoryAppShell* shell = signInToTheAccount();
    ASSERT_NE(shell, nullptr);
    ASSERT_NO_FATAL_FAILURE(tapDestination(shell, RepositoryAppShell::shared));
    ASSERT_TRUE(waitFor(QStringLiteral("shared-page-title-field")));
    auto* title = find<QLineEdit>(QStringLiteral("shared-page-title-field"));
    QTest::mouseClick(title, Qt::LeftButton);
    QTest::keyClicks(title, QStringLiteral("Trip"));
    click(QStringLiteral("shared-page-create-button"));
    SharedPageEditorPage* editor = nullptr;
    ASSERT_TRUE(processEventsUntil([&] {
        for (auto* page : window_->findChildren<SharedPageEditorPage*>())
            if (page->isVisible() && !page->controller()->isLoading()) editor = page;
        return editor && editor->controller()->canEdit();
    }));
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("page-mode-toggle")),
                      Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] {
        return editor->controller()->isEditing() && !editor->controller()->isSwitchingMode();
    }));
    QTextEdit* text = editor->editor()->textEdit();
    text->setFocus();
    QTest::keyClicks(text, QStringLiteral("Packing list"));
    const std::string pageId = editor->controller()->pageId().toStdString();

    const quint16 port = server_.port();
    server_.stop();
    auto logoutFromTheMenu = [&] {
        QTest::mouseClick(shell->menus()->overflowButton(), Qt::LeftButton);
        ASSERT_TRUE(
            clickMenuEntry(QStringLiteral("shell-overflow-menu"), QStringLiteral("logout")));
    };
    ASSERT_NO_FATAL_FAILURE(logoutFromTheMenu());
    ASSERT_TRUE(waitFor(QStringLiteral("leave-unsaved")));
    EXPECT_EQ(find<QLabel>(QStringLiteral("confirm-message"))->text(),
              i18n::tr(QStringLiteral("home.dialogs.leave_unsaved.content")));
    EXPECT_EQ(find<QPushButton>(QStringLiteral("confirm-delete"))->text(),
              i18n::tr(QStringLiteral("home.dialogs.leave_unsaved.leave")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(processEventsUntil([&] { return !shows(QStringLiteral("leave-unsaved")); }));
    settle();
    EXPECT_EQ(bootstrap()->root()->shell(), shell);
    EXPECT_TRUE(container()->scope.isOnlineAccount());
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("Packing list")));

    server_.start(port);
    ASSERT_NO_FATAL_FAILURE(logoutFromTheMenu());
    ASSERT_TRUE(waitFor(QStringLiteral("choose-email-login")));
    EXPECT_FALSE(shows(QStringLiteral("leave-unsaved")));
    const std::string content = server_.withSharedPages(
        [&](FakeSharedPages& pages, qint64) { return pages.page(pageId)->content; });
    EXPECT_NE(content.find("Packing list"), std::string::npos) << content;
}

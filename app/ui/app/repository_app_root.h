#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "ui/app/repository_app_shell.h"
#include "ui/auth/repository_login_page.h"
#include "utils/stream.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace vellumby {

class AppDependencyContainer;
class AppModeCoordinator;
class BinaryMessenger;
class Navigator;
class OnlineAuthenticator;
struct PersonalTransferAccess;

// The screen under the bootstrap once the runtime exists: it starts the app mode coordinator
// and shows, for each of its phases, a spinner ("app-startup-opening") while the saved choice
// loads or a scope opens, the sign-in page while a choice is awaited, the shell of the ready
// scope, or the failure screen ("app-startup-failed", with "app-startup-retry"). It also runs
// the flows that change the mode from inside the shell: the sign-in sheet and the switch from
// a local profile to an account.
class RepositoryAppRoot : public QWidget {
    Q_OBJECT
public:
    struct Options {
        LoginTimings loginTimings;
        RepositoryLoginPage::UrlLauncher launchUrl;
        // Builds the access with which the open local profile's data move into an account;
        // without one the switch offers no transfer of the profile's data.
        std::function<QCoro::Task<PersonalTransferAccess>()> createPersonalTransfer;
        // The platform side's channels (the clipboard's images); none: nothing answers them.
        std::shared_ptr<BinaryMessenger> platform;
    };

    // The coordinator outlives the root (the bootstrap owns and closes it).
    RepositoryAppRoot(AppModeCoordinator* coordinator,
                      std::shared_ptr<OnlineAuthenticator> authenticator, Options options,
                      QWidget* parent = nullptr);
    ~RepositoryAppRoot() override;

    // The shell's mode actions. `switchMode`: from a local profile the switch flow, from an
    // account back to the local profile. Failures of the coordinator land in its state.
    void switchMode();
    void logout();
    // The sign-in sheet over the running app (an account that must sign in again).
    QCoro::Task<void> showSignIn();
    // From a local profile to an account, with or without the profile's data.
    QCoro::Task<void> switchFromLocal();

    // The shown screens (none while another phase shows).
    RepositoryAppShell* shell() const { return shell_; }
    RepositoryLoginPage* loginPage() const { return login_; }
    bool isSwitching() const { return switching_; }

private:
    void render();
    void retranslate();
    void showScreen(QWidget* screen);
    // The failure screen, built the first time a start fails.
    QWidget* failureScreen();
    void showShell(const std::shared_ptr<AppDependencyContainer>& container);
    ShellMenuInputs shellMenuInputsOf(const std::shared_ptr<AppDependencyContainer>& container);
    void dropShell();
    void dropLogin();
    QCoro::Task<void> completeSignIn(QString accountUuid);
    QCoro::Task<void> continueLocal();
    // Stores the text typed last in the shell and what it opened (an editor's autosave still
    // waiting, a note being edited, a draft) while the open scope still takes writes: a mode
    // change closes that scope, and the shell with it. True when the change may go on:
    // everything was stored, or the user chose to go on without the text that could not be
    // (a shared page's while the server is away), which is still on screen otherwise.
    QCoro::Task<bool> storeTypedText();
    // Runs the coordinator's mode change `change` once the typed text is stored, without
    // waiting for it.
    void changeModeOnceStored(std::function<QCoro::Task<void>()> change);

    AppModeCoordinator* coordinator_;
    std::shared_ptr<OnlineAuthenticator> authenticator_;
    Options options_;
    Subscription listening_;
    bool switching_ = false;

    QStackedWidget* stack_;
    QWidget* opening_;
    QLabel* openingText_;
    QWidget* failure_ = nullptr;
    QLabel* failureText_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPointer<RepositoryLoginPage> login_;
    QPointer<RepositoryAppShell> shell_;
    QPointer<Navigator> shellNavigator_;
    std::shared_ptr<AppDependencyContainer> shellContainer_;
};

}  // namespace vellumby

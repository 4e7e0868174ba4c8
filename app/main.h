#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "application/scope/app_mode_coordinator.h"
#include "application/scope/drift_app_bindings.h"
#include "data/network/online_http_client.h"
#include "data/sync/personal_transfer_access.h"
#include "ui/app/onboarding_page.h"
#include "ui/app/repository_app_root.h"
#include "ui/auth/repository_login_page.h"

class QLabel;
class QStackedWidget;

namespace vellumby {

class AnalyticsService;
class BinaryMessenger;
class DevicePreferences;
class HttpOnlineAuthenticator;
class PreferenceStore;
class SecureCredentialStore;
class SyncV5SessionStore;

// The sync pieces of an account opened with a sync transport.
//
// NOT WIRED YET: the online sync coordinator is being finished elsewhere; until it lands this
// gives an empty wiring, so that opening an account with a sync transport fails with "Online
// sync coordinator is not wired". This is the one place to build it
// (`onlineCoordinator`, `conflicts`).
AccountSyncWiring productionAccountSync();

// Where the running app keeps its data and whom it talks to. Empty members take the
// installation's defaults (the application-support folder, the build's server, the system's
// secret store, the process-wide analytics client).
struct BootstrapOptions {
    QString preferencesFile;
    std::optional<SyncV5DatabasePaths> databasePaths;
    QString documentsDirectory;
    BaseUriProvider serverBase;
    std::shared_ptr<SecureCredentialStore> credentials;
    std::shared_ptr<AnalyticsService> analytics;
    std::optional<AccountSyncWiring> accountSync;
    LoginTimings loginTimings;
    RepositoryLoginPage::UrlLauncher launchUrl;
    // The platform side's channels (through the engine interface, the host's); none: nothing
    // answers them (a paste of an image then fails).
    std::shared_ptr<BinaryMessenger> platform;
};

// The text of the start-up error screen: a prefix in the interface's language, then the
// error's own text unchanged (what support needs to read).
QString startupErrorText(const QString& locale, const QString& errorText);

// The composition root of the running app: reads the first-run flag, shows the introduction
// on the first run ("onboarding"), builds the runtime once (device preferences, session store,
// sign-in client, app-mode selection and coordinator with its two scope openers) and shows the
// mode root. A failure to start shows "startup-error". Owns the runtime; `shutdown` closes the
// coordinator (and with it the open scope), waiting at most `kShutdownBound`.
class AppBootstrap : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kShutdownBound{10000};

    explicit AppBootstrap(BootstrapOptions options = {}, QWidget* parent = nullptr);
    ~AppBootstrap() override;

    // Closes the coordinator once; completes when it has closed or the bound has passed.
    // Later calls wait for the same end.
    QCoro::Task<void> shutdown();
    bool isShutDown() const;

    AppModeCoordinator* coordinator() const { return coordinator_.get(); }
    RepositoryAppRoot* root() const { return root_; }
    OnboardingPage* onboarding() const { return onboarding_; }
    const std::optional<QString>& startupError() const { return startupError_; }
    const std::shared_ptr<DevicePreferences>& devicePreferences() const {
        return devicePreferences_;
    }

private:
    enum class Flag { unknown, notCompleted, completed };

    QCoro::Task<void> prepare();
    QCoro::Task<void> completeOnboarding();
    QCoro::Task<void> createRuntime();
    // The access with which the open local profile moves into an account. StateError "Local
    // transfer source is unavailable" unless the open scope is the local profile whose
    // bindings opened last.
    QCoro::Task<PersonalTransferAccess> createPersonalTransfer();
    // Once per run, when the coordinator is first ready with an account: deletes the journal
    // that a completed move of the local profile into that account left behind.
    QCoro::Task<void> removeHandedOverJournal(std::shared_ptr<AppDependencyContainer> account);
    BaseUriProvider serverBase() const;
    SyncV5DatabasePaths databasePaths() const;
    void render();
    void fail(const std::exception& error);

    BootstrapOptions options_;
    Flag flag_ = Flag::unknown;
    std::optional<QString> startupError_;
    std::shared_ptr<PreferenceStore> store_;
    std::shared_ptr<DevicePreferences> devicePreferences_;
    std::shared_ptr<SyncV5SessionStore> sessionStore_;
    std::shared_ptr<HttpOnlineAuthenticator> authenticator_;
    // Shared with the shutdown's close while it runs: a close that outlasts the bound ends in
    // a coordinator still there after the bootstrap has gone.
    std::shared_ptr<AppModeCoordinator> coordinator_;
    ScopeOpener onlineOpener_;
    // The bindings of the local profile that opened last (owned by the coordinator's container).
    std::shared_ptr<std::weak_ptr<DriftAppBindings>> lastLocalBindings_ =
        std::make_shared<std::weak_ptr<DriftAppBindings>>();
    Subscription firstReady_;
    struct Shutdown;
    std::shared_ptr<Shutdown> shutdown_;

    QStackedWidget* stack_;
    // Built the first time the start waits for the preferences.
    QWidget* loading_ = nullptr;
    // Built the first time the start fails.
    QLabel* error_ = nullptr;
    QPointer<OnboardingPage> onboarding_;
    QPointer<RepositoryAppRoot> root_;
};

// The app's main window: the bootstrap, titled "Vellumby". A close of the window (the user's,
// or the app's own exit) first stores the text typed last; when some of it cannot be stored,
// the window stays open and asks "exit-unsaved" whether to exit all the same. Then the close
// goes to the close-request handler when one is set (the host, which then asks for the
// shutdown); without one it shuts the bootstrap down and then closes the window, as
// `requestQuit` does. The first-frame callback runs once, after the window's first paint.
class AppWindow : public QWidget {
    Q_OBJECT
public:
    explicit AppWindow(BootstrapOptions options = {}, QWidget* parent = nullptr);
    ~AppWindow() override;

    AppBootstrap* bootstrap() const { return bootstrap_; }
    void setFirstFrameCallback(std::function<void()> callback) {
        onFirstFrame_ = std::move(callback);
    }
    void setCloseRequestHandler(std::function<void()> handler) {
        onCloseRequest_ = std::move(handler);
    }
    // Shuts the bootstrap down (repeated calls join the first); the window stays, and closes
    // without asking afterwards.
    QCoro::Task<void> shutdown();
    // Shuts down and then closes the window (repeated calls join the first).
    void requestQuit();
    bool hasShutDown() const { return shutDown_; }

signals:
    void shutDown();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QCoro::Task<void> shutdownAndClose();
    QCoro::Task<void> closeOnceSaved();

    AppBootstrap* bootstrap_;
    std::function<void()> onFirstFrame_;
    std::function<void()> onCloseRequest_;
    bool closing_ = false;
    // A close of the window is storing the text typed last, or asking what to do with text
    // that could not be stored.
    bool savingBeforeClose_ = false;
    bool shuttingDown_ = false;
    bool shutDown_ = false;
};

// Runs the app in this process without a host (the program runs it through the engine
// interface): the application object with the theme and the translations, and the main window
// over `options` shown until it has shut down. `started`, when given, gets the window before the
// event loop runs (a test driver hooks in there). Gives the exit code.
int runApplication(int argc, char** argv, BootstrapOptions options = {},
                   const std::function<void(AppWindow&)>& started = {});

// Once the window has gone after the event loop's end: a question still open then (its dialog
// went with the window, answering "none") would wait for ever for its answer, which comes
// through the event loop. Delivers those answers, so that the coroutines waiting for them end
// while the application is still there. `runApplication` does it before it returns, the
// engine's view controller when it is destroyed.
void deliverAnswersOfGoneScreens();

}  // namespace vellumby

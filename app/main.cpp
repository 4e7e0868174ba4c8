#include "main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "application/scope/app_mode_coordinator.h"
#include "application/scope/app_mode_transfer_coordinator.h"
#include "application/scope/online_account_sync.h"
#include "application/scope/scope_openers.h"
#include "data/analytics/amplitude_service.h"
#include "data/network/http_online_authenticator.h"
#include "data/network/network_module.h"
#include "data/preferences/app_mode_selection_store.h"
#include "data/preferences/keychain_credential_store.h"
#include "data/preferences/shared_preferences_device_preferences.h"
#include "data/preferences/sync_v5_session_store.h"
#include "diagnostics/sync_v5_startup_observability.h"
#include "platform/start_heap.h"
#include "platform/system_fonts.h"
#include "ui/app/onboarding_page.h"
#include "ui/app/qt_texts.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "utils/async_event.h"
#include "utils/date_formatter.h"
#include "utils/thread_context.h"
#include "widgets/confirm_dialog.h"
#include "widgets/next_frame.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/unsaved_text.h"

namespace vellumby {

namespace {

Q_LOGGING_CATEGORY(bootstrapLog, "vellumby.bootstrap")

// Opens an account once the stored session is in memory: its clients send the token from there.
QCoro::Task<std::shared_ptr<AppDependencyContainer>> openAccountWithStoredSession(
    RepositoryScope scope, ScopeEnvironment environment,
    std::shared_ptr<SyncV5SessionStore> session, BaseUriProvider base) {
    // An account talks to its server soon after it opens: the network module loads meanwhile,
    // off this thread.
    preloadNetworkModule();
    co_await session->ensureLoaded();
    co_return co_await openHttpOnlineAccount(std::move(scope), std::move(environment), session,
                                             std::move(base));
}

}  // namespace

AccountSyncWiring productionAccountSync() { return onlineAccountSync(); }

QString startupErrorText(const QString& locale, const QString& errorText) {
    // Russian keeps the prefix it always had; every other language reads English. The prefix
    // is not a translation key: the screen must show even when the translations failed.
    const QString prefix = locale == QStringLiteral("ru") ? QStringLiteral("Ошибка запуска: ")
                                                          : QStringLiteral("Startup error: ");
    return prefix + errorText;
}

// The closing of the coordinator, once, bounded in time.
struct AppBootstrap::Shutdown {
    AsyncEvent done;
};

AppBootstrap::AppBootstrap(BootstrapOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), stack_(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("bootstrap"));
    // The journal's dates are formatted as the shell is built; what they need of ICU is made
    // meanwhile on a worker, while the profile opens.
    DateFormatter::prepareLocale(translations().locale());
    followLanguageInQtTexts();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);
    connect(&translations(), &TranslationService::localeChanged, this, &AppBootstrap::render);
    // The preferences are usually read at once, and the screen they lead to is shown before the
    // window is: the waiting screen is made only for a start that waits for them.
    prepare();
    if (flag_ == Flag::unknown && !startupError_) render();
}

AppBootstrap::~AppBootstrap() {
    // Without a shutdown before (a window closed through the app's own path always has one),
    // the coordinator is destroyed here: its open scope is then not drained.
    if (coordinator_ && !shutdown_)
        qCWarning(bootstrapLog) << "the bootstrap is destroyed without a shutdown";
}

QCoro::Task<void> AppBootstrap::prepare() {
    QPointer<AppBootstrap> self(this);
    try {
        store_ = PreferenceStore::open(options_.preferencesFile.isEmpty()
                                           ? PreferenceStore::defaultFilePath()
                                           : options_.preferencesFile);
        devicePreferences_ = std::make_shared<SharedPreferencesDevicePreferences>(store_);
        const bool completed = co_await isOnboardingCompleted(devicePreferences_);
        if (!self) co_return;
        if (completed) co_await createRuntime();
        if (!self) co_return;
        flag_ = completed ? Flag::completed : Flag::notCompleted;
    } catch (const std::exception& error) {
        if (self) fail(error);
        co_return;
    }
    render();
}

void AppBootstrap::fail(const std::exception& error) {
    const auto* ours = dynamic_cast<const Error*>(&error);
    startupError_ = ours ? ours->toString() : QString::fromUtf8(error.what());
    qCCritical(bootstrapLog) << "start-up failed:" << *startupError_;
    render();
}

QCoro::Task<void> AppBootstrap::createRuntime() {
    if (coordinator_) co_return;
    auto credentials =
        options_.credentials ? options_.credentials : std::make_shared<KeychainCredentialStore>();
    // The stored session is read when an account first needs it (its opening waits for it):
    // a local profile opens without asking the credential storage.
    sessionStore_ = std::make_shared<SyncV5SessionStore>(store_, credentials);
    const BaseUriProvider base = serverBase();
    if (!options_.serverBase) {
        // A refused override of the server's address stops the start here, on the error screen.
        const QUrl server = accountServerBaseUri();
        if (!qEnvironmentVariableIsEmpty(kAccountServerOverrideVariable))
            qCInfo(bootstrapLog) << "the account server is overridden:" << server.toString();
    }
    authenticator_ = std::make_shared<HttpOnlineAuthenticator>(sessionStore_, base);
    auto selection = std::make_shared<AppModeSelectionStore>(devicePreferences_);

    ScopeEnvironment environment;
    environment.devicePreferences = devicePreferences_;
    environment.databasePaths = options_.databasePaths;
    environment.documentsDirectory = options_.documentsDirectory;
    environment.analytics = options_.analytics ? options_.analytics : amplitudeService();
    environment.accountSync =
        options_.accountSync ? *options_.accountSync : productionAccountSync();
    environment.onLocalProfileBindings =
        [slot = lastLocalBindings_](std::shared_ptr<DriftAppBindings> bindings) {
            *slot = bindings;
        };
    const ScopeOpener local = [environment](RepositoryScope scope) {
        return openLocalProfile(std::move(scope), environment);
    };
    const auto session = sessionStore_;
    const ScopeOpener online = [environment, session, base](RepositoryScope scope) {
        return openAccountWithStoredSession(std::move(scope), environment, session, base);
    };
    onlineOpener_ = online;
    coordinator_ = std::make_shared<AppModeCoordinator>(local, online, selection);
    firstReady_ = coordinator_->addListener([this] {
        const AppModeState& state = coordinator_->state();
        if (state.phase != AppModePhase::ready) return;
        firstReady_.cancel();
        if (state.container && state.container->scope.isOnlineAccount())
            removeHandedOverJournal(state.container);
    });
}

BaseUriProvider AppBootstrap::serverBase() const {
    return options_.serverBase ? options_.serverBase : serverBaseUriProvider();
}

SyncV5DatabasePaths AppBootstrap::databasePaths() const {
    return options_.databasePaths.value_or(
        SyncV5DatabasePaths(SyncV5DatabasePaths::defaultApplicationSupportDirectory()));
}

QCoro::Task<PersonalTransferAccess> AppBootstrap::createPersonalTransfer() {
    QPointer<AppBootstrap> self(this);
    const BaseUriProvider base = serverBase();
    const QUrl server = co_await base();
    const QString unavailable = QStringLiteral("Local transfer source is unavailable");
    if (!self || !coordinator_) throw StateError(unavailable);
    // The open scope must be exactly the local profile whose bindings opened last.
    const std::shared_ptr<DriftAppBindings> bindings = lastLocalBindings_->lock();
    const auto current = coordinator_->currentContainer();
    if (!bindings || !current || current->bindings != bindings ||
        !bindings->scope().isLocalProfile())
        throw StateError(unavailable);
    co_return makePersonalTransferAccess(
        server,
        LocalTransferBindings{bindings->scope(), bindings->database, bindings->attachmentStore},
        databasePaths(), std::make_shared<AppModeTransferCoordinator>(*coordinator_), sessionStore_,
        AppModeTransferCoordinator::accountOpener(onlineOpener_));
}

QCoro::Task<void> AppBootstrap::removeHandedOverJournal(
    std::shared_ptr<AppDependencyContainer> account) {
    QPointer<AppBootstrap> self(this);
    try {
        const BaseUriProvider base = serverBase();
        const QUrl server = co_await base();
        if (!self) co_return;
        AppModeSelectionStore selection(devicePreferences_);
        const SavedAppModeSelection saved = co_await selection.load();
        if (!self || !saved.localProfileUuid) co_return;
        const bool removed = co_await removeHandedOverPersonalJournal(
            server, databasePaths(), RepositoryScope::localProfile(*saved.localProfileUuid),
            account->scope, account->bindings->database);
        if (removed)
            qCInfo(bootstrapLog) << "removed the journal of a completed move into the account";
    } catch (const std::exception& error) {
        qCWarning(bootstrapLog) << "the journal of a completed move could not be removed:"
                                << error.what();
    }
}

QCoro::Task<void> AppBootstrap::completeOnboarding() {
    QPointer<AppBootstrap> self(this);
    try {
        co_await markOnboardingCompleted(devicePreferences_);
    } catch (const std::exception& error) {
        // The introduction stays; without a word the user would tap again and again.
        qCWarning(bootstrapLog) << "the first-run flag could not be stored:" << error.what();
        if (self && onboarding_)
            showSnackBar(onboarding_,
                         {i18n::tr(QStringLiteral("app_startup.onboarding_not_saved"))});
        co_return;
    }
    if (!self) co_return;
    try {
        co_await createRuntime();
    } catch (const std::exception& error) {
        if (self) fail(error);
        co_return;
    }
    if (!self || !coordinator_) co_return;
    flag_ = Flag::completed;
    render();
}

void AppBootstrap::render() {
    // The screens below lay out text; the root waits for the fonts itself, once its scope has
    // started opening.
    if (startupError_ || flag_ == Flag::notCompleted) awaitSystemFonts();
    if (startupError_) {
        if (!error_) {
            error_ = new QLabel(stack_);
            error_->setObjectName(QStringLiteral("startup-error"));
            error_->setAlignment(Qt::AlignCenter);
            error_->setWordWrap(true);
            error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
            error_->setMargin(24);
            stack_->addWidget(error_);
        }
        error_->setText(startupErrorText(translations().locale(), *startupError_));
        stack_->setCurrentWidget(error_);
        return;
    }
    switch (flag_) {
        case Flag::unknown:
            if (!loading_) {
                loading_ = new QWidget(stack_);
                loading_->setObjectName(QStringLiteral("startup-loading"));
                auto* loadingLayout = new QVBoxLayout(loading_);
                loadingLayout->addWidget(new Spinner(40, loading_), 0, Qt::AlignCenter);
                stack_->addWidget(loading_);
            }
            stack_->setCurrentWidget(loading_);
            break;
        case Flag::notCompleted:
            if (!onboarding_) {
                QPointer<AppBootstrap> self(this);
                onboarding_ = new OnboardingPage(
                    [self] {
                        if (self) self->completeOnboarding();
                    },
                    stack_);
                stack_->addWidget(onboarding_);
            }
            stack_->setCurrentWidget(onboarding_);
            break;
        case Flag::completed:
            if (!root_) {
                RepositoryAppRoot::Options rootOptions;
                rootOptions.loginTimings = options_.loginTimings;
                rootOptions.launchUrl = options_.launchUrl;
                rootOptions.platform = options_.platform;
                QPointer<AppBootstrap> self(this);
                rootOptions.createPersonalTransfer =
                    [self]() -> QCoro::Task<PersonalTransferAccess> {
                    if (!self)
                        throw StateError(QStringLiteral("Local transfer source is unavailable"));
                    co_return co_await self->createPersonalTransfer();
                };
                root_ = new RepositoryAppRoot(coordinator_.get(), authenticator_,
                                              std::move(rootOptions), stack_);
                stack_->addWidget(root_);
            }
            stack_->setCurrentWidget(root_);
            if (onboarding_) {
                stack_->removeWidget(onboarding_);
                onboarding_->deleteLater();
                onboarding_ = nullptr;
            }
            break;
    }
}

QCoro::Task<void> AppBootstrap::shutdown() {
    if (!shutdown_) {
        shutdown_ = std::make_shared<Shutdown>();
        auto state = shutdown_;
        if (!coordinator_) {
            state->done.set();
        } else {
            // The bound: a close that hangs must not keep the process alive for ever.
            QTimer::singleShot(kShutdownBound, qApp, [state] {
                if (state->done.isSet()) return;
                qCWarning(bootstrapLog) << "the open scope did not close in time";
                state->done.set();
            });
            [](QPointer<AppBootstrap> self, std::shared_ptr<Shutdown> state) -> QCoro::Task<void> {
                // Text typed last (an editor's autosave still waiting, a note being edited, a
                // draft) is stored first, while the scope still takes writes.
                co_await saveAllUnsavedText(self);
                if (!self) co_return;
                const std::shared_ptr<AppModeCoordinator> coordinator = self->coordinator_;
                try {
                    co_await coordinator->close();
                } catch (const std::exception& error) {
                    qCWarning(bootstrapLog) << "closing the open scope failed:" << error.what();
                }
                state->done.set();
            }(this, state);
        }
    }
    auto state = shutdown_;
    co_await state->done;
}

bool AppBootstrap::isShutDown() const { return shutdown_ && shutdown_->done.isSet(); }

AppWindow::AppWindow(BootstrapOptions options, QWidget* parent)
    : QWidget(parent), bootstrap_(new AppBootstrap(std::move(options), this)) {
    setObjectName(QStringLiteral("app-window"));
    setWindowTitle(QStringLiteral("Vellumby"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bootstrap_);
    // The usual size, within the screen where it has less room (a small screen, or text and
    // controls scaled up): none of the window is out of reach.
    const QScreen* screen = QGuiApplication::primaryScreen();
    resize(screen ? QSize(1100, 760).boundedTo(screen->availableSize()) : QSize(1100, 760));
    afterNextFrame(this, [this] {
        if (onFirstFrame_) onFirstFrame_();
    });
}

AppWindow::~AppWindow() = default;

void AppWindow::closeEvent(QCloseEvent* event) {
    if (shutDown_) {
        event->accept();
        return;
    }
    event->ignore();
    if (shuttingDown_ || closing_) return;
    closeOnceSaved();
}

QCoro::Task<void> AppWindow::closeOnceSaved() {
    if (savingBeforeClose_) co_return;
    savingBeforeClose_ = true;
    QPointer<AppWindow> self(this);
    // Stored before anything closes: text that cannot be stored (a full disk, a database held
    // by another program) is still on screen, and the user decides whether to leave it.
    const bool stored = co_await saveAllUnsavedText(bootstrap_);
    if (!self) co_return;
    bool close = stored;
    if (!close && !shuttingDown_) {
        close =
            co_await confirm(this, i18n::tr(QStringLiteral("home.dialogs.exit_unsaved.content")),
                             i18n::tr(QStringLiteral("home.dialogs.exit_unsaved.title")),
                             i18n::tr(QStringLiteral("home.dialogs.exit_unsaved.exit")),
                             QStringLiteral("exit-unsaved"));
        if (!self) co_return;
    }
    savingBeforeClose_ = false;
    if (!close || shuttingDown_) co_return;
    if (onCloseRequest_) {
        onCloseRequest_();
    } else {
        requestQuit();
    }
}

QCoro::Task<void> AppWindow::shutdown() {
    QPointer<AppWindow> self(this);
    shuttingDown_ = true;
    co_await bootstrap_->shutdown();
    if (!self || shutDown_) co_return;
    shutDown_ = true;
    emit shutDown();
}

void AppWindow::requestQuit() {
    if (closing_) return;
    closing_ = true;
    shutdownAndClose();
}

QCoro::Task<void> AppWindow::shutdownAndClose() {
    QPointer<AppWindow> self(this);
    co_await shutdown();
    if (self) close();
}

int runApplication(int argc, char** argv, BootstrapOptions options,
                   const std::function<void(AppWindow&)>& started) {
    reserveStartHeap();
    startReadingSystemFonts();
    startReadingTranslations();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumby"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vellumby"));
    QApplication::setQuitOnLastWindowClosed(false);
    theme::apply(application);
    translations();

    int code = 0;
    {
        AppWindow window(std::move(options));
        QObject::connect(&window, &AppWindow::shutDown, qApp, [] { QCoreApplication::quit(); });
        if (started) started(window);
        window.show();
        code = QApplication::exec();
        if (!window.hasShutDown()) {
            // The loop ended some other way: the open scope is drained first.
            window.requestQuit();
            QApplication::exec();
        }
    }
    deliverAnswersOfGoneScreens();
    return code;
}

void deliverAnswersOfGoneScreens() {
    // A dialog answers its coroutine through the event loop; a few passes carry the answer
    // through the awaits that hand it on.
    for (int pass = 0; pass < 4; ++pass)
        QCoreApplication::sendPostedEvents(currentThreadContext(), QEvent::MetaCall);
}

}  // namespace vellumby

/*
 * Shows, in a stack of screens, the one that fits the coordinator's phase, and runs the flows that
 * change the mode. The coordinator's listener calls render(), which builds, rebinds or drops the
 * login page and the shell. Their callbacks come back to this widget, which asks the coordinator
 * for another mode, and the new phase leads to render() again. Changes started from the shell
 * store typed text first, while its scope is still open. The longer flows are coroutines that can
 * outlive the widget, so they hold a guarded pointer to it and test it after a wait before using
 * members.
 */
#include "ui/app/repository_app_root.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "application/scope/app_mode_coordinator.h"
#include "data/analytics/amplitude_service.h"
#include "data/attachments/attachment_input.h"
#include "data/feedback/firestore_feedback_submitter.h"
#include "data/repositories/account_settings_validation.h"
#include "data/sync/personal_transfer_access.h"
#include "image_channel_protocol.h"
#include "platform/method_channel.h"
#include "platform/system_fonts.h"
#include "ui/app/repository_app_shell.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/auth/personal_transfer_page.h"
#include "widgets/bottom_sheet.h"
#include "widgets/buttons.h"
#include "widgets/confirm_dialog.h"
#include "widgets/dialog.h"
#include "widgets/material_icon.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/unsaved_text.h"

namespace vellumby {

namespace {

Q_LOGGING_CATEGORY(rootLog, "vellumby.app_root")

// The answers of the switch dialog.
enum class SwitchAnswer { withoutTransfer = 1, withTransfer = 2 };

// Runs a mode change of the coordinator without waiting for it; its failures are the
// coordinator's state (or, for refusals such as a running transfer, only logged).
void runModeChange(QCoro::Task<void> change) {
    // The lambda captures nothing and takes the task as a parameter: a parameter lives in the
    // coroutine's frame until it ends, while captures would die with the temporary lambda at the
    // end of this statement.
    [](QCoro::Task<void> task) -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (const std::exception& error) {
            qCWarning(rootLog) << "mode change failed:" << error.what();
        }
    }(std::move(change));
}

// Puts the widgets, from top to bottom in the order given, in the middle of a new page, which
// becomes their parent and so deletes them with itself. The equal stretches above and below share
// the spare height.
QWidget* centredColumn(QWidget* parent, std::initializer_list<QWidget*> widgets) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addStretch(1);
    for (QWidget* widget : widgets) {
        widget->setParent(page);
        // Texts take the whole width (a wrapped label squeezed to its hint loses lines).
        if (qobject_cast<QLabel*>(widget))
            layout->addWidget(widget);
        else
            layout->addWidget(widget, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
    return page;
}

}  // namespace

RepositoryAppRoot::RepositoryAppRoot(AppModeCoordinator* coordinator,
                                     std::shared_ptr<OnlineAuthenticator> authenticator,
                                     Options options, QWidget* parent)
    : QWidget(parent),
      coordinator_(coordinator),
      authenticator_(std::move(authenticator)),
      options_(std::move(options)),
      stack_(new QStackedWidget(this)) {
    // Later code calls the coordinator without a test and hands the authenticator on to the login
    // pages, so a missing one stops the construction here.
    if (!coordinator_ || !authenticator_)
        throw ArgumentError(QStringLiteral("coordinator"), QStringLiteral("is missing"));
    setObjectName(QStringLiteral("app-root"));
    // The scope starts opening first: its database opens on its own worker while the screens
    // below are built (their first text waits for the system's fonts), and the screen shown is
    // the one of the coordinator's state when they are ready.
    runModeChange(coordinator_->initialize());
    awaitSystemFonts();

    openingText_ = new QLabel();
    openingText_->setAlignment(Qt::AlignCenter);
    // Wraps rather than widen a narrow window: the page stays in the stack behind the shell,
    // where its least width still counts.
    openingText_->setWordWrap(true);
    theme::setTextRole(openingText_, theme::TextRole::secondary);
    opening_ = centredColumn(stack_, {new Spinner(40), openingText_});
    opening_->setObjectName(QStringLiteral("app-startup-opening"));

    stack_->addWidget(opening_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);

    connect(&translations(), &TranslationService::localeChanged, this,
            &RepositoryAppRoot::retranslate);
    // Fills the opening text for the first time; the failure screen does not exist yet and is
    // skipped.
    retranslate();
    // The coordinator was started above, so it may have changed its phase before this
    // subscription. The render() that follows reads the current state and makes up for any change
    // missed.
    listening_ = coordinator_->addListener([this] { render(); });
    render();
}

RepositoryAppRoot::~RepositoryAppRoot() = default;

// The screen is built once and stays in the stack, so later failures show the same widget. It can
// be called again at no cost.
QWidget* RepositoryAppRoot::failureScreen() {
    if (failure_) return failure_;
    auto* failureIcon = new MaterialIcon(QStringLiteral("error_outline"), 56);
    failureIcon->setColour(QColor::fromRgba(theme::kError));
    failureText_ = new QLabel();
    failureText_->setObjectName(QStringLiteral("app-startup-failed-text"));
    failureText_->setAlignment(Qt::AlignCenter);
    failureText_->setWordWrap(true);
    retry_ = makeButton(ButtonStyle::filled, QString());
    retry_->setObjectName(QStringLiteral("app-startup-retry"));
    failure_ = centredColumn(stack_, {failureIcon, failureText_, retry_});
    failure_->setObjectName(QStringLiteral("app-startup-failed"));
    // The outcome is not handled here: a retry changes the coordinator's phase, and render() shows
    // the screen that fits it.
    connect(retry_, &QPushButton::clicked, this, [this] { runModeChange(coordinator_->retry()); });
    stack_->addWidget(failure_);
    // Gives the new label and button their texts. It must come after failure_ is set, since
    // retranslate() returns early without it.
    retranslate();
    return failure_;
}

void RepositoryAppRoot::retranslate() {
    openingText_->setText(i18n::tr(QStringLiteral("app_startup.opening")));
    if (!failure_) return;
    failureText_->setText(i18n::tr(QStringLiteral("app_startup.failed")));
    retry_->setText(i18n::tr(QStringLiteral("common.retry")));
}

// Each phase first drops the pages that do not belong to it, so the login page and the shell are
// never both kept. It may run repeatedly for one phase and then leaves the page shown in place.
void RepositoryAppRoot::render() {
    const AppModeState& state = coordinator_->state();
    switch (state.phase) {
        case AppModePhase::loadingPreferences:
        case AppModePhase::openingScope:
            dropShell();
            dropLogin();
            showScreen(opening_);
            break;
        case AppModePhase::choosingMode:
            dropShell();
            // A page already there is kept: building another on a repeated render would lose what
            // the user has typed into it.
            if (!login_) {
                QPointer<RepositoryAppRoot> self(this);
                login_ = new RepositoryLoginPage(
                    authenticator_,
                    [self](QString accountUuid) -> QCoro::Task<void> {
                        if (self) co_await self->completeSignIn(std::move(accountUuid));
                    },
                    [self]() -> QCoro::Task<void> {
                        if (self) co_await self->continueLocal();
                    },
                    false, options_.loginTimings, options_.launchUrl, stack_);
                stack_->addWidget(login_);
            }
            showScreen(login_);
            break;
        case AppModePhase::ready:
            dropLogin();
            showShell(state.container);
            break;
        case AppModePhase::failed:
            dropShell();
            dropLogin();
            showScreen(failureScreen());
            break;
    }
}

void RepositoryAppRoot::showScreen(QWidget* screen) {
    if (stack_->currentWidget() != screen) stack_->setCurrentWidget(screen);
}

namespace {

// What the shell shows of an open scope: its sync, preferences and states, the update check
// of an account's server-backed services, and the inputs of the people and tasks tabs.
AppShellScope shellScopeOf(const std::shared_ptr<AppDependencyContainer>& container,
                           std::shared_ptr<BinaryMessenger> platform) {
    // The bindings are read without a null test, so the container must have them.
    const DriftAppBindings& b = *container->bindings;
    AppShellScope scope{container->scope, b.syncCoordinator, b.devicePreferences};
    scope.authState = container->authState;
    scope.connectivityState = container->connectivityState;
    // The cast gives null when there are no services or they do not implement the update source;
    // the shell then receives no source for its update check.
    scope.updateSource = std::dynamic_pointer_cast<OptionalAppUpdateSource>(container->services);
    scope.people = {b.peopleRepository, b.tasksRepository, container->deletes, {}};
    // The lambdas below capture this shared pointer, so the use cases live as long as the view
    // model that calls them, without the container itself being captured.
    std::shared_ptr<LinkedDeleteUseCases> deletes = container->deletes;
    scope.tasks = std::make_shared<TasksViewModel>(
        b.tasksRepository, b.categoriesRepository,
        [deletes](QString id, bool reminder) { return deletes->deleteTask(id, reminder); },
        [deletes](QString id) { return deletes->deleteCategory(id); });
    scope.services = container->services;
    scope.sharedPages = b.sharedPagesRepository;
    scope.conflicts = b.conflictsRepository;
    // Pasted images come from the platform side's clipboard image channel.
    if (!platform) platform = std::make_shared<InProcessMessenger>();
    // The messenger can be moved into the channel because this function took it by value; the
    // pointer in the root's options stays set for the next scope.
    auto input = std::make_shared<AttachmentInput>(
        std::make_shared<MethodChannel>(QString::fromLatin1(image_channel::kName),
                                        std::move(platform)),
        AttachmentInput::Clock{}, &translations());
    std::function<QCoro::Task<void>()> refresh;
    // Only an online account gets a refresh; for other scopes the function stays empty, and
    // whoever calls it has to test it first.
    if (container->scope.isOnlineAccount()) {
        std::shared_ptr<SyncCoordinator> sync = b.syncCoordinator;
        refresh = [sync] { return refreshOnlineRepositories(sync); };
    }
    scope.knowledge = {b.journalRepository,
                       b.pagesRepository,
                       b.tasksRepository,
                       b.categoriesRepository,
                       container->deletes,
                       container->attachmentUi,
                       input,
                       refresh};
    scope.knowledge.search = b.searchRepository;
    return scope;
}

}  // namespace

// Handles three cases: the container already shown is only brought to the front, another one is
// bound to the existing shell, and without a shell a new one is built inside its own navigator. A
// null container leaves the screen as it is.
void RepositoryAppRoot::showShell(const std::shared_ptr<AppDependencyContainer>& container) {
    if (!container) return;
    if (shell_ && shellContainer_ == container) {
        showScreen(shellNavigator_);
        return;
    }
    // The scope and its menus are made from the new container before the old shell is touched, so
    // both branches below start from a complete set.
    AppShellScope scope = shellScopeOf(container, options_.platform);
    scope.menus = shellMenuInputsOf(container);
    if (shell_) {
        // What was opened over the shell belongs to the scope that goes.
        while (shellNavigator_->pop()) {
        }
        // Reached when one ready container directly follows another; any other phase rendered in
        // between has dropped the shell. The widget stays and only its scope changes.
        shell_->bind(std::move(scope));
    } else {
        QPointer<RepositoryAppRoot> self(this);
        // The shell is the root page of the pages it opens (settings and the like).
        shellNavigator_ = new Navigator(stack_);
        shellNavigator_->setObjectName(QStringLiteral("shell-navigator"));
        shell_ = new RepositoryAppShell(
            std::move(scope),
            [self] {
                if (self) self->showSignIn();
            },
            shellNavigator_->pageParent());
        shellNavigator_->setRoot(shell_);
        stack_->addWidget(shellNavigator_);
    }
    // Remembered last, once the shell really shows this container, as the test at the top relies
    // on it to skip the work on a repeated render.
    shellContainer_ = container;
    showScreen(shellNavigator_);
}

// Made anew for each container, because the switch action depends on the kind of scope and the
// settings, usage and export belong to that one container.
ShellMenuInputs RepositoryAppRoot::shellMenuInputsOf(
    const std::shared_ptr<AppDependencyContainer>& container) {
    QPointer<RepositoryAppRoot> self(this);
    AppModeCoordinator* coordinator = coordinator_;
    ShellMenuInputs menus;
    // Leaving a local profile needs a question first, whether its data move along, so it has a
    // flow of its own. Leaving an account goes straight to the local profile once the typed text
    // is stored.
    if (container->scope.isLocalProfile()) {
        menus.onSwitchMode = [self]() -> QCoro::Task<void> {
            if (self) co_await self->switchFromLocal();
        };
    } else {
        menus.onSwitchMode = [self, coordinator]() -> QCoro::Task<void> {
            if (!self) co_return;
            const bool goOn = co_await self->storeTypedText();
            // A root gone meanwhile: the app is closing, and its coordinator with it.
            if (self && goOn) co_await coordinator->chooseLocalProfile();
        };
    }
    menus.onLogout = [self] {
        if (self) self->logout();
    };
    menus.feedbackSubmitter = std::make_shared<FirestoreFeedbackSubmitter>();
    menus.systemUtcOffset = [] { return AccountSettingsValidation::systemFixedUtcOffset(); };
    menus.accountSettings = container->bindings->accountSettingsRepository;
    menus.readLocalDatabaseUsage = container->readLocalDatabaseUsage;
    // A weak pointer, so that the menus do not keep the container of a closed scope alive. Once it
    // is gone the export is null, which the caller must expect.
    const std::weak_ptr<AppDependencyContainer> weak = container;
    menus.markdownExport = [weak]() -> std::shared_ptr<MarkdownExport> {
        const auto open = weak.lock();
        return open ? open->markdownExport() : nullptr;
    };
    menus.analytics = amplitudeService();
    return menus;
}

// Releases the container even when no shell was built, so this root no longer holds on to a scope
// that is going.
void RepositoryAppRoot::dropShell() {
    shellContainer_.reset();
    if (!shell_) return;
    stack_->removeWidget(shellNavigator_);
    shellNavigator_->hide();
    // Deleted later, not at once: the call may come from an action of the shell itself, such as
    // its logout entry, whose code is then still running. Hiding it keeps it off the screen until
    // then.
    shellNavigator_->deleteLater();
    // Cleared by hand, since a guarded pointer turns null only at the real deletion. Without this
    // a render() before that moment would take the dying shell for a usable one.
    shell_ = nullptr;
    shellNavigator_ = nullptr;
}

// Works like dropShell() and for the same reason: a finished sign-in changes the phase from within
// the page's own callback, so the page must survive this call.
void RepositoryAppRoot::dropLogin() {
    if (!login_) return;
    stack_->removeWidget(login_);
    login_->hide();
    login_->deleteLater();
    login_ = nullptr;
}

// No typed text is stored first, since the login page that calls this is shown in a phase where
// the shell has been dropped. A failure is not logged here but passes to whoever awaits the
// callback.
QCoro::Task<void> RepositoryAppRoot::completeSignIn(QString accountUuid) {
    co_await coordinator_->completeOnlineSignIn(std::move(accountUuid));
}

QCoro::Task<void> RepositoryAppRoot::continueLocal() {
    co_await coordinator_->chooseLocalProfile();
}

void RepositoryAppRoot::switchMode() {
    const auto container = coordinator_->currentContainer();
    if (container && container->scope.isLocalProfile()) {
        // The task is neither awaited nor wrapped: the flow starts at the call and catches its own
        // exceptions.
        switchFromLocal();
    } else {
        // Also taken when no container is open, which then leads to the local profile.
        AppModeCoordinator* coordinator = coordinator_;
        changeModeOnceStored([coordinator] { return coordinator->chooseLocalProfile(); });
    }
}

void RepositoryAppRoot::logout() {
    // The change runs only after the wait for the typed text, so it holds the coordinator and does
    // not reach through this widget.
    AppModeCoordinator* coordinator = coordinator_;
    changeModeOnceStored([coordinator] { return coordinator->logout(); });
}

QCoro::Task<bool> RepositoryAppRoot::storeTypedText() {
    QPointer<RepositoryAppRoot> self(this);
    // Without a shell there is no editor whose text could be lost, so the change may go on.
    if (!shellNavigator_) co_return true;
    // Starts at the navigator and not at the shell, so that pages opened over the shell are
    // covered as well.
    const bool stored = co_await saveAllUnsavedText(shellNavigator_);
    // A root gone meanwhile: the app is closing, and the callers stop there.
    if (stored || !self) co_return true;
    // Text that cannot be stored (a shared page's while the server is away, a full disk) is
    // still on screen: the user decides whether to leave it, as at an exit.
    co_return co_await confirm(this, i18n::tr(QStringLiteral("home.dialogs.leave_unsaved.content")),
                               i18n::tr(QStringLiteral("home.dialogs.exit_unsaved.title")),
                               i18n::tr(QStringLiteral("home.dialogs.leave_unsaved.leave")),
                               QStringLiteral("leave-unsaved"));
}

void RepositoryAppRoot::changeModeOnceStored(std::function<QCoro::Task<void>()> change) {
    // Root and change are parameters, not captures, so both stay in the coroutine's frame. This
    // keeps the captures of the given function alive until the task it returned has ended.
    runModeChange([](QPointer<RepositoryAppRoot> self,
                     std::function<QCoro::Task<void>()> change) -> QCoro::Task<void> {
        if (!self) co_return;
        const bool goOn = co_await self->storeTypedText();
        // A root gone meanwhile: the app is closing, and its coordinator with it.
        if (self && goOn) co_await change();
    }(this, std::move(change)));
}

QCoro::Task<void> RepositoryAppRoot::showSignIn() {
    QPointer<RepositoryAppRoot> self(this);
    // The sign-in page scrolls in an area of its own.
    QPointer<BottomSheet> sheet =
        new BottomSheet(this, {}, BottomSheet::kDefaultMaxWidth, ModalCard::Content::fitted);
    sheet->setObjectName(QStringLiteral("sign-in-sheet"));
    // The page's actions close the sheet first; the mode change follows once it has closed.
    enum class Next { none, signIn, local };
    // Shared by both callbacks and this coroutine, which reads it after the sheet and its page may
    // be gone. It stays at none when the sheet closes in another way, and then the mode does not
    // change.
    auto next = std::make_shared<std::pair<Next, QString>>(Next::none, QString());
    auto* page = new RepositoryLoginPage(
        authenticator_,
        [sheet, next](QString accountUuid) -> QCoro::Task<void> {
            *next = {Next::signIn, accountUuid};
            // The choice is written before the sheet is told to finish, because the coroutine
            // waiting in run() reads it as soon as the sheet has ended.
            if (sheet) sheet->finish(QVariant());
            co_return;
        },
        [sheet, next]() -> QCoro::Task<void> {
            *next = {Next::local, QString()};
            if (sheet) sheet->finish(QVariant());
            co_return;
        },
        true, options_.loginTimings, options_.launchUrl);
    // The sheet opens when the server no longer takes the account's session.
    page->showSessionEnded();
    sheet->body()->addWidget(page);
    co_await sheet->run();
    if (!self) co_return;
    AppModeCoordinator* coordinator = coordinator_;
    if (next->first == Next::signIn) {
        // Copied out, as the change may run long after this coroutine has ended and released the
        // shared pair.
        const QString account = next->second;
        changeModeOnceStored(
            [coordinator, account] { return coordinator->completeOnlineSignIn(account); });
    } else if (next->first == Next::local) {
        changeModeOnceStored([coordinator] { return coordinator->chooseLocalProfile(); });
    }
}

QCoro::Task<void> RepositoryAppRoot::switchFromLocal() {
    // Refuses to start while another run is open or data are being moved, so two dialogs cannot
    // lead to two competing changes.
    if (switching_ || coordinator_->isLocalTransferRunning()) co_return;
    QPointer<RepositoryAppRoot> self(this);
    // Set before the first wait, so that a second call made while the dialog is open already finds
    // it. It is cleared at the end after a cancel and a failure alike.
    switching_ = true;
    // Compared after the waits: if the coordinator has opened another scope meanwhile, the answer
    // was given for a profile no longer shown and is ignored. Holding the pointer also keeps its
    // address from being reused by a new container.
    const auto startedFrom = coordinator_->currentContainer();
    bool failed = false;
    try {
        auto* dialog = new Dialog(this, i18n::tr(QStringLiteral("personal_transfer.title")));
        dialog->setObjectName(QStringLiteral("switch-mode-dialog"));
        auto* text = new QLabel(i18n::tr(QStringLiteral("personal_transfer.choose")));
        text->setWordWrap(true);
        dialog->body()->addWidget(text);
        // Cancel carries an invalid value, which isValid() below tells apart from the other
        // answers, 1 and 2.
        dialog->addButton(i18n::tr(QStringLiteral("common.cancel")), QVariant())
            ->setObjectName(QStringLiteral("switch-mode-cancel"));
        dialog
            ->addButton(i18n::tr(QStringLiteral("personal_transfer.without")),
                        int(SwitchAnswer::withoutTransfer))
            ->setObjectName(QStringLiteral("switch-mode-without"));
        // Without a factory for the access the button is left out, so the answer 2 cannot occur
        // and the call of create() below finds a function.
        if (options_.createPersonalTransfer)
            dialog
                ->addButton(i18n::tr(QStringLiteral("personal_transfer.with")),
                            int(SwitchAnswer::withTransfer), ButtonStyle::filled, true)
                ->setObjectName(QStringLiteral("switch-mode-with"));
        const QVariant answer = co_await dialog->run();
        // Typed text goes with the profile: stored in it before it closes, or before its data
        // are read for the move.
        bool goOn = false;
        if (self && answer.isValid() && coordinator_->currentContainer() == startedFrom)
            goOn = co_await storeTypedText();
        // Tested once more, because storing the text waits too and may even ask the user; the root
        // or the scope can have changed by then.
        if (goOn && self && coordinator_->currentContainer() == startedFrom) {
            if (answer.toInt() == int(SwitchAnswer::withoutTransfer)) {
                co_await coordinator_->chooseOnlineSignIn();
            } else {
                // The page runs over the whole window; its access is closed whatever happens.
                const auto create = options_.createPersonalTransfer;
                // Copied before the wait, because the root and its options may be gone when the
                // access is ready.
                const LoginTimings timings = options_.loginTimings;
                const auto launchUrl = options_.launchUrl;
                PersonalTransferAccess access = co_await create();
                // The root goes in as a guarded pointer and the call is made even if it has turned
                // null, so that the access is always handed on.
                co_await showPersonalTransfer(QPointer<QWidget>(self.data()), std::move(access),
                                              timings, launchUrl);
            }
        }
    } catch (const std::exception& error) {
        qCWarning(rootLog) << "switch from the local profile failed:" << error.what();
        // Only noted here, since the exception may arrive after the root has gone; the message
        // needs the root as its parent and follows the test below.
        failed = true;
    }
    if (!self) co_return;
    if (failed) showSnackBar(this, {i18n::tr(QStringLiteral("personal_transfer.failed"))});
    switching_ = false;
}

}  // namespace vellumby

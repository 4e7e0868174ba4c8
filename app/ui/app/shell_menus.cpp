/*
 * Puts the shell's controls on the app bar and runs the dialogs, pages and actions behind them.
 * bind() takes over a scope: it drops the old subscriptions, stores the new services and listens
 * to sign-in, sync status and account settings. Sign-in and sync changes are stored first and then
 * drawn by render(), which derives the controls' state from the stored fields. The same changes
 * re-examine whether the first-run timezone question is due. Coroutines outlast their callers, so
 * after a dialog they check that the menus still exist and, where the scope matters, that binding_
 * has not moved on.
 */
#include "ui/app/shell_menus.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include "application/use_cases/linked_delete_use_cases.h"
#include "config/server_config.h"
#include "data/feedback/feedback_submitter.h"
#include "data/repositories/account_settings_validation.h"
#include "domain/sync/sync_coordinator.h"
#include "platform/url_launcher.h"
#include "ui/app/account_access_gate.h"
#include "ui/app/app_shell_scope.h"
#include "ui/app/feedback_dialog.h"
#include "ui/app/shell_host.h"
#include "ui/app/tasks_repository_controller.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/settings/category_settings_page.h"
#include "ui/settings/more_repository_view.h"
#include "ui/settings/timezone_first_run_dialog.h"
#include "utils/async_event.h"
#include "widgets/app_bar.h"
#include "widgets/buttons.h"
#include "widgets/dialog.h"
#include "widgets/field_scroll_area.h"
#include "widgets/material_icon.h"
#include "widgets/navigator.h"
#include "widgets/popup_menu.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"

namespace vellumby {

namespace {

Q_LOGGING_CATEGORY(lcMenus, "vellumby.shell.menus")

QString trKey(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

// The offset of settings that were never chosen.
const QString kUnsetOffset = QStringLiteral("+00:00");
// How wide an overflow entry's label may grow before it is cut.
constexpr int kMenuLabelWidth = 260;

// Gives 36 characters, 32 hexadecimal digits and four hyphens, without braces. openSettings()
// hands the function itself to the category settings page.
QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

QLabel* wrappedLabel(const QString& content, QWidget* parent,
                     theme::TextRole role = theme::TextRole::body) {
    auto* label = new QLabel(content, parent);
    label->setWordWrap(true);
    theme::setTextRole(label, role);
    return label;
}

// Keeps a wrapped label beside another widget as tall as its lines need at the width it
// gets (a row does not pass the label's height for width on to the dialog's card).
class WrappedHeight : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            // The cast holds because iconLine() installs the filter on labels alone; installing it
            // on another kind of widget would break it.
            auto* label = static_cast<QLabel*>(watched);
            const int height = label->heightForWidth(label->width());
            if (height > 0 && label->minimumHeight() != height) label->setMinimumHeight(height);
        }
        // False passes the event on, so the label still handles its own resize.
        return false;
    }
};

// A line of a dialog: an icon and a wrapped text.
QHBoxLayout* iconLine(const char* icon, const QString& content, QWidget* parent) {
    // The row starts without a parent and is owned by the layout the caller adds it to, while the
    // icon and the label belong to the given parent from the start.
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    auto* glyph = new MaterialIcon(QString::fromLatin1(icon), 22, parent);
    glyph->setColour(QColor::fromRgba(theme::kPrimary));
    row->addWidget(glyph, 0, Qt::AlignTop);
    QLabel* label = wrappedLabel(content, parent);
    // The filter is a child of the label it watches, so it is deleted along with it.
    label->installEventFilter(new WrappedHeight(label));
    row->addWidget(label, 1);
    return row;
}

}  // namespace

// Both layouts offer the same entries in a different order: wide puts logout and about before
// settings and feedback, narrow puts them after. The exit entry's icon differs too, since the
// narrow layout gives it the logout glyph. The value strings are what runMenuValue() compares
// against, so a renamed value has to change in both places.
QList<ShellMenuRow> overflowMenuRows(bool wide, bool onlineAccount) {
    // The value is the same in both directions and just the icon and label differ;
    // confirmSwitchMode() reads the direction from the scope itself.
    const ShellMenuRow switchMode =
        onlineAccount ? ShellMenuRow{QStringLiteral("switch_mode"), QStringLiteral("phone_android"),
                                     QStringLiteral("home.menu.switch_to_offline")}
                      : ShellMenuRow{QStringLiteral("switch_mode"), QStringLiteral("cloud"),
                                     QStringLiteral("home.menu.switch_to_online")};
    // A row with nothing filled in stands for a separator; openOverflowMenu() recognises it with
    // isDivider() before it reads a label or icon.
    const ShellMenuRow divider{};
    const ShellMenuRow logout{QStringLiteral("logout"), QStringLiteral("home"),
                              QStringLiteral("home.menu.main")};
    const ShellMenuRow about{QStringLiteral("about"), QStringLiteral("info_outline"),
                             QStringLiteral("home.menu.about")};
    const ShellMenuRow settings{QStringLiteral("settings"), QStringLiteral("settings"),
                                QStringLiteral("home.settings")};
    const ShellMenuRow feedback{QStringLiteral("feedback"), QStringLiteral("feedback"),
                                QStringLiteral("home.menu.feedback")};
    if (wide) {
        return {switchMode,
                divider,
                logout,
                about,
                settings,
                feedback,
                {QStringLiteral("exit"), QStringLiteral("exit_to_app"),
                 QStringLiteral("home.menu.exit")}};
    }
    return {switchMode,
            divider,
            settings,
            feedback,
            about,
            logout,
            {QStringLiteral("exit"), QStringLiteral("logout"), QStringLiteral("home.menu.exit")}};
}

OnlineRefreshTimedOut::OnlineRefreshTimedOut(std::chrono::milliseconds limit)
    : Error(QStringLiteral("Online refresh timed out after %1 ms").arg(limit.count())) {}

// Runs a synchronization against a timer and resumes on whichever ends first. Returning normally
// means the run ended in time and left the coordinator idle or synchronizing. Otherwise it throws:
// the timeout error, the exception of the run itself, or a StateError naming the phase it stopped
// in.
QCoro::Task<void> refreshOnlineRepositories(std::shared_ptr<SyncCoordinator> sync,
                                            std::chrono::milliseconds limit) {
    // Shared by the inner coroutine and the timer's handler, not kept on this coroutine's frame:
    // after a timeout the synchronization still runs and writes its result here when the waiting
    // function is long gone.
    struct Race {
        AsyncEvent ended;
        bool finished = false;
        std::exception_ptr failure;
    };
    auto race = std::make_shared<Race>();
    // The lambda captures nothing and takes its state as parameters, because the closure dies at
    // the end of this statement while the parameters live in the coroutine's frame. The returned
    // task is dropped; a QCoro task starts when called and runs on without it.
    [](std::shared_ptr<SyncCoordinator> coordinator,
       std::shared_ptr<Race> state) -> QCoro::Task<void> {
        try {
            co_await coordinator->synchronize();
        } catch (...) {
            // Nobody awaits this inner coroutine, so the exception is stored and thrown again by
            // the waiting function.
            state->failure = std::current_exception();
        }
        // Set before the event: the waiter tells a finished run from a timeout by this flag when
        // it wakes.
        state->finished = true;
        state->ended.set();
    }(sync, race);
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    // The timer has no parent, so one that fires schedules its own deletion.
    QObject::connect(timer, &QTimer::timeout, timer, [race, timer] {
        race->ended.set();
        timer->deleteLater();
    });
    timer->start(limit);
    co_await race->ended;
    // The run raises finished before the event, so an unset flag here means the timer woke us. The
    // synchronization is not cancelled; it goes on in the background and its later outcome is not
    // reported here.
    if (!race->finished) throw OnlineRefreshTimedOut(limit);
    // The synchronization ended first: its timer is no longer needed.
    timer->stop();
    timer->deleteLater();
    if (race->failure) std::rethrow_exception(race->failure);
    // A run that throws nothing may still have stopped in a phase that needs attention, so the
    // status decides. The error code becomes the message, or the phase's name when the code is
    // absent or empty.
    const SyncStatus status = sync->status();
    if (status.phase() == SyncPhase::idle || status.phase() == SyncPhase::synchronizing) co_return;
    const std::optional<QString>& code = status.errorCode();
    throw StateError(code && !code->isEmpty() ? *code : syncPhaseName(status.phase()));
}

ModeChip::ModeChip(QWidget* parent) : QPushButton(parent) {
    setObjectName(QStringLiteral("mode-chip"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Gives the chip a text and a style from the start; render() replaces them with the scope's
    // real mode.
    setOnline(false);
}

// Stores the mode and rebuilds text and style together, so a call with the unchanged mode also
// renews the text in the current language. The focused style trades padding for border: 1 + 12 and
// 2 + 11 both make 13 across, 1 + 3 and 2 + 2 both make 4 down.
void ModeChip::setOnline(bool online) {
    online_ = online;
    const QColor colour = QColor::fromRgba(online ? theme::kSuccess : theme::kWarning);
    setText((online ? QStringLiteral("\U0001F310 ") : QStringLiteral("\U0001F4F1 ")) +
            trKey(online ? "home.knowledge_base_page.status.online"
                         : "home.knowledge_base_page.status.offline"));
    // The fill is the text colour at alpha 40 of 255, about 16 percent. It must be written with
    // its alpha: a colour #102030 gives the fill #28102030, where the plain name would come out
    // opaque and hide the text.
    QColor fill = colour;
    fill.setAlpha(40);
    // Its own border outweighs the theme's focus ring: the keyboard's place is drawn here, a
    // thicker border in the text's colour that keeps the chip's size.
    setStyleSheet(
        QStringLiteral("QPushButton#mode-chip { color: %1; background: %2;"
                       " border: 1px solid %1; border-radius: 14px;"
                       " padding: 3px 12px; min-height: 20px; }"
                       "QPushButton#mode-chip:focus { border: 2px solid %3;"
                       " padding: 2px 11px; }")
            .arg(colour.name(), fill.name(QColor::HexArgb), QColor::fromRgba(theme::kText).name()));
}

// Builds the controls before any scope is bound. The host widget is the parent of the menus and so
// deletes them. The sync button's keyboard helper and the gate must exist before the closing
// retranslate(), because it ends in render(), which uses both.
ShellMenus::ShellMenus(ShellHost* shell, AppBar* appBar, QWidget* gateParent,
                       TasksRepositoryController* tasks, std::function<void()> onSignIn)
    : QObject(shell->hostWidget()),
      shell_(shell),
      appBar_(appBar),
      tasks_(tasks),
      scope_(shell->scope()) {
    chip_ = new ModeChip(appBar_);
    appBar_->addAfterTitle(chip_);
    connect(chip_, &QPushButton::clicked, this, [this] { showModeInfo(); });

    auto* actions = new QWidget(appBar_);
    actions->setObjectName(QStringLiteral("shell-actions"));
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // An empty slot that holds a place in the row; appBarStops() picks up whatever widgets are in
    // it when asked. conflictsSlot_ works the same way.
    searchNotesSlot_ = new QHBoxLayout();
    searchNotesSlot_->setSpacing(4);
    row->addLayout(searchNotesSlot_);
    searchTasks_ = makeIconButton(QStringLiteral("search"), QString(), actions);
    searchTasks_->setObjectName(QStringLiteral("shell-search-tasks"));
    connect(searchTasks_, &QToolButton::clicked, this, [this] {
        if (tasks_) tasks_->openSearch();
    });
    row->addWidget(searchTasks_);
    conflictsSlot_ = new QHBoxLayout();
    conflictsSlot_->setSpacing(4);
    row->addLayout(conflictsSlot_);
    sync_ = makeIconButton(QStringLiteral("sync"), QString(), actions);
    sync_->setObjectName(QStringLiteral("manual-sync"));
    syncKeyboard_.emplace(sync_);
    connect(sync_, &QToolButton::clicked, this, &ShellMenus::synchronize);
    // The progress indicator stands in the button's place while a synchronization runs.
    syncSpinner_ = new Spinner(20, sync_);
    syncSpinner_->hide();
    // The layout sits on the button itself, which centres the spinner where render() has cleared
    // the icon.
    auto* spinnerPlace = new QHBoxLayout(sync_);
    spinnerPlace->setContentsMargins(0, 0, 0, 0);
    spinnerPlace->addWidget(syncSpinner_, 0, Qt::AlignCenter);
    row->addWidget(sync_);
    overflow_ = makeIconButton(QStringLiteral("more_vert"), QString(), actions);
    overflow_->setObjectName(QStringLiteral("shell-overflow"));
    connect(overflow_, &QToolButton::clicked, this, [this] { openOverflowMenu(); });
    row->addWidget(overflow_);
    appBar_->addTrailing(actions);

    // The gate belongs to gateParent and not to these menus, so its callback goes through a
    // guarded pointer.
    QPointer<ShellMenus> self(this);
    gate_ = new AccountAccessGate(
        std::move(onSignIn),
        [self] {
            if (self) self->synchronize();
        },
        gateParent);
    connect(&translations(), &TranslationService::localeChanged, this, &ShellMenus::retranslate);
    retranslate();
}

ShellMenus::~ShellMenus() = default;

void ShellMenus::retranslate() {
    searchTasks_->setToolTip(trKey("home.tasks_board_page.capture.search_hint"));
    sync_->setToolTip(trKey("repository_ui.sync"));
    // These buttons show an icon without text, so a screen reader gets the tooltip's words as the
    // name.
    for (QToolButton* button : {searchTasks_, sync_}) button->setAccessibleName(button->toolTip());
    chip_->setOnline(chip_->isOnline());
    render();
}

// Can be called again for each new scope. The sync coordinator is required, while sign-in state,
// deletes and account settings may be absent. The current sign-in and sync values are read before
// the listeners are attached, so the first settings record is already judged against this scope.
void ShellMenus::bind(const AppShellScope& scope) {
    // Marks what is still under way as belonging to the old scope: a dialog opened under binding 3
    // that closes after this has made it 4 finds a mismatch and drops its result.
    ++binding_;
    authSubscription_.cancel();
    statusSubscription_.cancel();
    settingsSubscription_.cancel();
    scope_ = scope.scope;
    syncCoordinator_ = scope.syncCoordinator;
    authState_ = scope.authState;
    services_ = scope.services;
    inputs_ = scope.menus;
    categories_ = scope.knowledge.categories;
    // The people side's use cases come first and the knowledge side's stand in for them. With
    // neither, deleteCategory_ stays empty and is passed on empty to the category settings page.
    const std::shared_ptr<LinkedDeleteUseCases> deletes =
        scope.people.deletes ? scope.people.deletes : scope.knowledge.deletes;
    deleteCategory_ = {};
    if (deletes) {
        // The function holds its own share of the use cases, so a copy given to an open settings
        // page works on after the next bind().
        deleteCategory_ = [deletes](QString id) { return deletes->deleteCategory(std::move(id)); };
    }
    lastSettings_.reset();
    // A scope without a sign-in state counts as authenticated, so that condition does not hold
    // back its sync button.
    auth_ = authState_ ? authState_->value() : AuthStatus::authenticated;
    status_ = syncCoordinator_->status();

    QPointer<ShellMenus> self(this);
    if (authState_) {
        // Sign-in may be the last condition the timezone question was waiting for, so the record
        // kept from earlier is examined again.
        authSubscription_ = authState_->changes().listen([self](const AuthStatus& auth) {
            if (!self) return;
            self->auth_ = auth;
            self->render();
            if (self->lastSettings_) self->maybeShowTimezoneFirstRun(*self->lastSettings_);
        });
    }
    statusSubscription_ = syncCoordinator_->statuses().listen([self](const SyncStatus& status) {
        if (!self) return;
        // Stored before anything else, because a settings record that arrives during the calls
        // below is tagged by this status.
        self->status_ = status;
        self->render();
        if (!self->lastSettings_) return;
        // Holds once per early record: reading again clears lastSettings_, so further status
        // changes stop at the check above until a new record comes in, and that one is tagged as
        // read with the snapshot.
        if (!self->lastSettingsWithSnapshot_ && status.hasInstalledSnapshot()) {
            // Read before the snapshot was in: an empty replica's defaults, not the account's
            // settings, which the snapshot has brought meanwhile. They are read again.
            self->watchAccountSettings();
            return;
        }
        self->maybeShowTimezoneFirstRun(*self->lastSettings_);
    });
    watchAccountSettings();
    bindBannerActions();
    render();
}

// The banner actions hold a copy of this function, so they are built and handed over again
// whenever it changes.
void ShellMenus::setOpenSyncConflicts(std::function<void()> open) {
    openSyncConflicts_ = std::move(open);
    bindBannerActions();
}

void ShellMenus::bindBannerActions() {
    QPointer<ShellMenus> self(this);
    RuntimeBannerActions actions;
    actions.onOpenUpdate = [self] {
        if (self) self->openUpdatePage();
    };
    actions.onReviewConflicts = openSyncConflicts_;
    actions.onReviewReferences = [self] {
        if (self) self->openReferenceRecovery();
    };
    actions.onManageStorage = [self] {
        if (self) self->openSettings();
    };
    // Sign-in stays the shell's own and retry the sync coordinator's `synchronize`.
    shell_->setBannerActions(std::move(actions));
}

// Safe to call repeatedly, since it derives the controls from stored fields and the shell. Width
// and selected tab are read here without being watched, so a change in either shows at the next
// call. On a narrow shell, on the tasks tab, with an online account synchronizing, the chip is
// hidden, the task search shows, and the sync button is disabled with its spinner running.
void ShellMenus::render() {
    const bool online = scope_.isOnlineAccount();
    const bool wide = shell_->isWide();
    chip_->setOnline(online);
    chip_->setVisible(wide);
    searchTasks_->setVisible(!wide && shell_->selectedTab() == ShellHost::tasks);
    sync_->setVisible(online);
    const bool synchronizing = status_.phase() == SyncPhase::synchronizing;
    // The button waits for an installed snapshot as well as for sign-in. This governs the button
    // alone: the gate's callback calls synchronize() directly.
    const bool canSync =
        auth_ == AuthStatus::authenticated && status_.hasInstalledSnapshot() && !synchronizing;
    // Asked before the button is disabled, because Qt moves the focus away from a widget that
    // becomes disabled and the answer would then be lost.
    const bool hadKeyboard = syncKeyboard_->holds();
    sync_->setEnabled(canSync);
    // Space on the button again runs it again, not the control the keyboard was sent to.
    syncKeyboard_->settle(hadKeyboard);
    // The icon is emptied during a run so that the spinner is not drawn over it.
    sync_->setIcon(synchronizing ? QIcon() : material_icons::icon(QStringLiteral("sync")));
    syncSpinner_->setVisible(synchronizing && online);
    overflow_->setIcon(
        material_icons::icon(wide ? QStringLiteral("more_vert") : QStringLiteral("more_horiz")));
    gate_->setState(auth_, status_);
}

// Lists the controls in their order on the bar. Hidden and disabled ones are included, as nothing
// here tests for them, and the slots are read at call time, so widgets added later are found.
// Layout items without a widget are skipped.
QList<QWidget*> ShellMenus::appBarStops() const {
    QList<QWidget*> stops{chip_};
    auto addSlot = [&stops](QHBoxLayout* slot) {
        for (int index = 0; index < slot->count(); ++index)
            if (QWidget* widget = slot->itemAt(index)->widget()) stops << widget;
    };
    addSlot(searchNotesSlot_);
    stops << searchTasks_;
    addSlot(conflictsSlot_);
    stops << sync_ << overflow_;
    return stops;
}

// Starts a run and returns without waiting; progress comes back through the status subscription.
// Does nothing before the first bind(). The coroutine holds the coordinator as a parameter, so a
// change of scope does not destroy it mid-run, and a failure is logged rather than shown from
// here.
void ShellMenus::synchronize() {
    std::shared_ptr<SyncCoordinator> coordinator = syncCoordinator_;
    if (!coordinator) return;
    [](std::shared_ptr<SyncCoordinator> sync) -> QCoro::Task<void> {
        try {
            co_await sync->synchronize();
        } catch (const std::exception& error) {
            qCWarning(lcMenus) << "synchronization failed:" << error.what();
        }
    }(coordinator);
}

QCoro::Task<void> ShellMenus::openOverflowMenu() {
    QPointer<ShellMenus> self(this);
    auto* menu = new QMenu(overflow_);
    menu->setObjectName(QStringLiteral("shell-overflow-menu"));
    const QFontMetrics metrics(menu->font());
    for (const ShellMenuRow& entry : overflowMenuRows(shell_->isWide(), scope_.isOnlineAccount())) {
        if (entry.isDivider()) {
            menu->addSeparator();
            continue;
        }
        const QString label = i18n::tr(entry.labelKey);
        QAction* action =
            addChoice(menu, entry.value, metrics.elidedText(label, Qt::ElideRight, kMenuLabelWidth),
                      material_icons::icon(entry.icon));
        action->setObjectName(QStringLiteral("shell-menu-") + entry.value);
        // Differs when the label was cut at kMenuLabelWidth; the full text is then kept as the
        // tooltip.
        if (action->text() != label) action->setToolTip(label);
    }
    // Aligns the menu's right edge with the button's and opens it below: with the button's right
    // edge at 900 and a menu 240 wide, it starts at 660. The width is read after the rows are
    // added, since it depends on them.
    const QPoint at = overflow_->mapToGlobal(QPoint(overflow_->width(), overflow_->height()));
    QPoint position = at - QPoint(menu->sizeHint().width(), 0);
    const QString value = co_await choose(menu, position);
    if (!self || value.isEmpty()) co_return;
    runMenuValue(value);
}

// Values come from overflowMenuRows(), and an unknown one does nothing. The coroutines started
// here are not awaited; each runs on by itself while its dialog or page is open.
void ShellMenus::runMenuValue(const QString& value) {
    if (value == QLatin1String("switch_mode")) {
        confirmSwitchMode();
    } else if (value == QLatin1String("settings")) {
        openSettings();
    } else if (value == QLatin1String("about")) {
        showAbout();
    } else if (value == QLatin1String("feedback")) {
        showFeedback();
    } else if (value == QLatin1String("logout")) {
        if (inputs_.onLogout) inputs_.onLogout();
    } else if (value == QLatin1String("exit")) {
        confirmExit();
    }
}

QCoro::Task<void> ShellMenus::showModeInfo() {
    auto* dialog = new Dialog(shell_->hostWidget());
    dialog->setObjectName(QStringLiteral("mode-info-dialog"));
    auto* heading = new QWidget(dialog->card());
    auto* headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    headingRow->setSpacing(10);
    auto* info = new MaterialIcon(QStringLiteral("info"), 26, heading);
    info->setColour(QColor::fromRgba(theme::kPrimary));
    headingRow->addWidget(info);
    headingRow->addWidget(
        wrappedLabel(trKey("home.dialogs.mode_info.title"), heading, theme::TextRole::title), 1);
    dialog->body()->addWidget(heading);
    dialog->body()->addLayout(
        iconLine("cloud_sync", trKey("home.dialogs.mode_info.online"), dialog->card()));
    dialog->body()->addLayout(
        iconLine("phonelink_off", trKey("home.dialogs.mode_info.offline"), dialog->card()));
    dialog->body()->addLayout(
        iconLine("account_tree", trKey("home.dialogs.mode_info.separate_storage"), dialog->card()));
    dialog->addButton(trKey("common.ok"), true, ButtonStyle::text, true)
        ->setObjectName(QStringLiteral("mode-info-ok"));
    // Nothing of the menus is used after this wait, so no guard for their deletion is needed.
    co_await dialog->run();
}

// Reached from the overflow menu and from the settings page; the flag keeps a second request from
// opening another dialog while one is open or the switch is running.
QCoro::Task<void> ShellMenus::confirmSwitchMode() {
    if (switchingMode_) co_return;
    switchingMode_ = true;
    QPointer<ShellMenus> self(this);
    // Binding, mode and switch function are taken before the dialog opens, so the answer applies
    // to the scope the question was about and not to one bound meanwhile.
    const int binding = binding_;
    const bool online = scope_.isOnlineAccount();
    const std::function<QCoro::Task<void>()> switchMode = inputs_.onSwitchMode;
    bool failed = false;
    try {
        auto* dialog = new Dialog(
            shell_->hostWidget(),
            trKey(online ? "home.menu.switch_to_offline" : "home.menu.switch_to_online"));
        dialog->setObjectName(QStringLiteral("switch-mode-confirmation"));
        dialog->body()->addWidget(
            wrappedLabel(trKey("home.mode_switch.no_copy_warning"), dialog->card()));
        dialog->addButton(trKey("common.cancel"), false)
            ->setObjectName(QStringLiteral("switch-mode-cancel"));
        dialog->addButton(trKey("home.mode_switch.without_copy"), true, ButtonStyle::filled, true)
            ->setObjectName(QStringLiteral("switch-mode-without-copy"));
        const QVariant answer = co_await dialog->run();
        // Cancel carries false, and an answer without a value converts to false too, so just the
        // confirming button goes on to the switch.
        if (self && binding == self->binding_ && answer.toBool() && switchMode) {
            co_await switchMode();
        }
    } catch (const std::exception& error) {
        qCWarning(lcMenus) << "the mode switch failed:" << error.what();
        failed = true;
    }
    if (!self) co_return;
    // A failure is shown just while the same scope is bound; after a rebind the message would
    // concern a mode the user has already left.
    if (failed && binding == binding_) {
        showSnackBar(shell_->hostWidget(), {.text = trKey("home.mode_switch.error"),
                                            .error = true,
                                            .key = QStringLiteral("mode-switch-error")});
    }
    switchingMode_ = false;
}

QCoro::Task<void> ShellMenus::confirmExit() {
    QPointer<ShellMenus> self(this);
    auto* dialog = new Dialog(shell_->hostWidget(), trKey("home.dialogs.exit.title"));
    dialog->setObjectName(QStringLiteral("exit-confirmation"));
    dialog->body()->addWidget(wrappedLabel(trKey("home.dialogs.exit.content"), dialog->card()));
    dialog->addButton(trKey("common.cancel"), false)->setObjectName(QStringLiteral("exit-cancel"));
    dialog->addButton(trKey("common.exit"), true, ButtonStyle::filled, true)
        ->setObjectName(QStringLiteral("exit-confirm"));
    const QVariant answer = co_await dialog->run();
    if (!self || !answer.toBool()) co_return;
    // A quit function supplied by the scope takes precedence; closing the window is the fallback.
    if (inputs_.quitApplication) {
        inputs_.quitApplication();
    } else if (QWidget* window = shell_->hostWidget()->window()) {
        // The window's close: the app shuts down first (or its host is asked to close it).
        window->close();
    }
}

QCoro::Task<void> ShellMenus::showAbout() {
    auto* dialog = new Dialog(shell_->hostWidget(), trKey("home.dialogs.about.title"));
    dialog->setObjectName(QStringLiteral("about-dialog"));
    // A short window or large text scrolls the texts rather than squeezing them.
    auto* content = new QWidget();
    auto* texts = new QVBoxLayout(content);
    texts->setContentsMargins(0, 0, 0, 0);
    // The inner layout repeats the dialog's own spacing, so the nested texts stand as far apart as
    // lines added directly to the body.
    texts->setSpacing(dialog->body()->spacing());
    auto* name = new QLabel(trKey("home.dialogs.about.app_name"), content);
    theme::setTextRole(name, theme::TextRole::headline);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    texts->addWidget(name);
    // An empty version is shown as three dots, so the line is never left with a gap.
    const QString version = server_config::getAppVersion();
    auto* versionLabel = wrappedLabel(
        i18n::tr(
            QStringLiteral("home.dialogs.about.version"),
            {{QStringLiteral("version"), version.isEmpty() ? QStringLiteral("...") : version}}),
        content, theme::TextRole::secondary);
    versionLabel->setObjectName(QStringLiteral("about-version"));
    texts->addWidget(versionLabel);
    texts->addWidget(wrappedLabel(trKey("home.dialogs.about.description"), content));
    texts->addWidget(
        wrappedLabel(trKey("home.dialogs.about.features_title"), content, theme::TextRole::title));
    for (const char* key :
         {"home.dialogs.about.feature_knowledge_base", "home.dialogs.about.feature_tasks",
          "home.dialogs.about.feature_settings"}) {
        texts->addWidget(wrappedLabel(QStringLiteral("• ") + trKey(key), content));
    }
    dialog->body()->addWidget(content);
    // Nothing but texts: the keyboard scrolls them.
    dialog->card()->scrollArea()->setFocusPolicy(Qt::StrongFocus);
    dialog->addButton(trKey("common.ok"), true, ButtonStyle::text, true)
        ->setObjectName(QStringLiteral("about-ok"));
    co_await dialog->run();
}

// Needs a navigator, the categories and the account settings, and otherwise logs and opens
// nothing. The page gets its inputs as they are now, while the callbacks that lead back to the
// menus go through the guarded pointer and use the scope bound when they are called.
QCoro::Task<void> ShellMenus::openSettings() {
    Navigator* navigator = Navigator::of(shell_->hostWidget());
    if (!navigator || !categories_ || !inputs_.accountSettings) {
        qCWarning(lcMenus) << "the settings page needs a navigator and the scope's settings";
        co_return;
    }
    QPointer<ShellMenus> self(this);
    MoreRepositoryInputs in;
    in.categories = categories_;
    in.accountSettings = inputs_.accountSettings;
    // The reader for database usage is passed on for a local profile alone; for other scopes it
    // stays unset.
    if (scope_.isLocalProfile()) in.readLocalDatabaseUsage = inputs_.readLocalDatabaseUsage;
    in.markdownExport = inputs_.markdownExport ? inputs_.markdownExport() : nullptr;
    in.services = services_;
    in.analytics = inputs_.analytics;
    in.confirmSwitchMode = [self]() -> QCoro::Task<void> {
        if (self) co_await self->confirmSwitchMode();
    };
    in.logout = [self]() -> QCoro::Task<void> {
        if (self && self->inputs_.onLogout) self->inputs_.onLogout();
        co_return;
    };
    // Copied out of the members so that the category page works on the categories of the scope the
    // settings were opened for, even if bind() replaces them meanwhile.
    const std::shared_ptr<CategoriesRepository> categories = categories_;
    const std::function<QCoro::Task<void>(QString)> deleteCategory = deleteCategory_;
    in.makeCategorySettingsPage = [categories, deleteCategory]() -> QWidget* {
        if (!categories) return nullptr;
        return new RepositoryCategorySettingsPage(categories, deleteCategory, newUuid);
    };
    in.openAttachmentManagement = [self] {
        if (self) self->openAttachmentManagement();
    };
    in.openUpgradePage = [self] {
        if (self) self->openUpgradePage();
    };
    in.systemUtcOffset = inputs_.systemUtcOffset;
    in.launchUrl = inputs_.externalUrlLauncher;

    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("settings-page"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new AppBar(trKey("repository_ui.settings"), page));
    layout->addWidget(new MoreRepositoryView(scope_, std::move(in), page), 1);
    co_await navigator->push(page);
}

void ShellMenus::openAttachmentManagement() {
    // The settings page is popped before the tab changes, so that it does not stay on top of it.
    // Without a navigator just the tab is selected.
    if (Navigator* navigator = Navigator::of(shell_->hostWidget())) navigator->pop();
    shell_->selectTab(ShellHost::knowledge);
}

void ShellMenus::openUpdatePage() { openExternalRecoveryUri(QStringLiteral("/get-started")); }

void ShellMenus::openUpgradePage() { openExternalRecoveryUri(QStringLiteral("/pricing")); }

// Puts the path on the product site's address and opens it with the scope's launcher, or the
// platform's when none is set. A false result and an exception end in the same error message.
// There is no wait inside, so it runs to its end within the call and needs no guard.
QCoro::Task<void> ShellMenus::openExternalRecoveryUri(QString path) {
    QUrl page = server_config::productSiteUri();
    page.setPath(path);
    bool opened = false;
    try {
        opened = inputs_.externalUrlLauncher ? inputs_.externalUrlLauncher(page.toString())
                                             : launchExternalUrl(page.toString());
    } catch (const std::exception& error) {
        qCWarning(lcMenus) << "the page could not be opened:" << error.what();
    }
    if (!opened) {
        showSnackBar(shell_->hostWidget(), {.text = trKey("settings.snackbar.link_open_failed"),
                                            .error = true,
                                            .key = QStringLiteral("external-recovery-link-error")});
    }
    co_return;
}

QCoro::Task<void> ShellMenus::openReferenceRecovery() {
    QPointer<ShellMenus> self(this);
    auto* dialog =
        new Dialog(shell_->hostWidget(), trKey("runtime_status.reference_recovery.title"));
    dialog->setObjectName(QStringLiteral("reference-recovery-dialog"));
    dialog->body()->addWidget(
        wrappedLabel(trKey("runtime_status.reference_recovery.message"), dialog->card()));
    // Each button's value is the number of the tab it leads to.
    dialog->addButton(trKey("home.knowledge_base"), int(ShellHost::knowledge))
        ->setObjectName(QStringLiteral("review-reference-notes"));
    dialog->addButton(trKey("home.people"), int(ShellHost::people))
        ->setObjectName(QStringLiteral("review-reference-people"));
    dialog->addButton(trKey("home.tasks"), int(ShellHost::tasks), ButtonStyle::filled, true)
        ->setObjectName(QStringLiteral("review-reference-tasks"));
    const QVariant answer = co_await dialog->run();
    // Tested for validity and not for truth: the knowledge tab is 0, which toBool() would read as
    // a cancelled dialog.
    if (!self || !answer.isValid()) co_return;
    co_await shell_->selectTab(answer.toInt());
}

QCoro::Task<void> ShellMenus::showFeedback() {
    QPointer<ShellMenus> self(this);
    // Taken before the dialog opens, so the feedback goes to the submitter of the scope it was
    // started in. Without a submitter nothing is sent and the error message appears.
    const std::shared_ptr<FeedbackSubmitter> submitter = inputs_.feedbackSubmitter;
    const std::optional<FeedbackDraft> draft = co_await showFeedbackDialog(shell_->hostWidget());
    if (!self || !draft) co_return;
    bool sent = false;
    try {
        if (submitter) {
            co_await submitter->submit(draft->contact, draft->message, kFeedbackPlatform,
                                       draft->rating);
            sent = true;
        }
    } catch (const std::exception& error) {
        qCWarning(lcMenus) << "feedback was not sent:" << error.what();
    }
    // Checked a second time because the menus may also have gone while the feedback was being
    // sent.
    if (!self) co_return;
    showSnackBar(
        shell_->hostWidget(),
        {.text = trKey(sent ? "home.feedback.success" : "home.feedback.error"),
         .error = !sent,
         .key = sent ? QStringLiteral("feedback-sent") : QStringLiteral("feedback-error")});
}

// Starts reading the settings afresh, from bind() and again once a snapshot arrives. The old
// record is dropped first so that it cannot trigger the question. Without account settings nothing
// is watched, and an error from the stream is ignored.
void ShellMenus::watchAccountSettings() {
    lastSettings_.reset();
    settingsSubscription_.cancel();
    if (!inputs_.accountSettings) return;
    QPointer<ShellMenus> self(this);
    settingsSubscription_ = inputs_.accountSettings->watchSettings().listen(
        [self](const AccountSettingsRecord& record) {
            if (!self) return;
            // Remembers whether the snapshot was in when this record came; the status listener
            // uses it to decide on a second reading.
            self->lastSettingsWithSnapshot_ = self->status_.hasInstalledSnapshot();
            self->maybeShowTimezoneFirstRun(record);
        },
        [](const std::exception_ptr&) {});
}

// Called for a new record, a sign-in change and a status change, which can come in any order. The
// record is stored before the checks so that the others can try again: one that arrives before
// sign-in returns early, and the sign-in listener passes it in once more.
void ShellMenus::maybeShowTimezoneFirstRun(AccountSettingsRecord record) {
    lastSettings_ = record;
    if (!scope_.isOnlineAccount() || auth_ != AuthStatus::authenticated ||
        !status_.hasInstalledSnapshot())
        return;
    // An account that really lies at +00:00 looks like one that never chose, so the handled flag
    // is what stops the question for it. An offset such as +02:00 does not ask at all.
    if (record.utcOffset != kUnsetOffset || record.timezoneFirstRunHandled || timezoneShowing_)
        return;
    // Raised before the timer is set, so that further records or status changes in between do not
    // queue a second question.
    timezoneShowing_ = true;
    // After the next frame: the shell shows its content first. The question is asked only
    // when the timer fires with the menus still there; nothing waits on a timer that may never
    // call back (the menus gone first, as when the window closes meanwhile).
    const int binding = binding_;
    QTimer::singleShot(0, this, [this, binding, record = std::move(record)]() mutable {
        askTimezone(binding, std::move(record));
    });
}

QCoro::Task<void> ShellMenus::askTimezone(int binding, AccountSettingsRecord record) {
    QPointer<ShellMenus> self(this);
    // The scope may have changed between the timer's start and now; the dialog is then skipped,
    // but the flag is still lowered at the end.
    if (binding == binding_ && inputs_.accountSettings) {
        std::function<std::optional<QString>()> offset = inputs_.systemUtcOffset;
        if (!offset) offset = [] { return AccountSettingsValidation::systemFixedUtcOffset(); };
        co_await showTimezoneFirstRunDialog(shell_->hostWidget(), inputs_.accountSettings,
                                            std::move(record), std::move(offset));
        if (!self) co_return;
        // Only a save closes the question, and the save marks it answered; the watched record
        // that says so may come after the next status change, which must not ask again.
        if (binding == binding_ && lastSettings_) lastSettings_->timezoneFirstRunHandled = true;
    }
    // Lowered after the dialog and after a skipped question alike; left raised, it would block the
    // question for the scopes bound later.
    timezoneShowing_ = false;
}

}  // namespace vellumby

/*
 * Shows two strips over the shell's content: one for the state of the session, connection and
 * synchronization, one for an available app update. The first copies the latest value of each
 * source into its own fields, and on each change runtimeBannerRow turns them into at most one row,
 * which renderRow puts on the widgets and runAction acts upon. The second asks its update source
 * for a newer version and stays hidden until there is one. Both have work that outlives a single
 * call, so after each await they check that the widget still exists and, by a counter, that the
 * scope or source is still the one they started with.
 */
#include "ui/app/status_banners.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>

#include "config/server_config.h"
#include "domain/sync/sync_coordinator.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/errors/user_facing_error.h"
#include "widgets/buttons.h"
#include "widgets/dialog.h"
#include "widgets/material_icon.h"
#include "widgets/snack_bar.h"

namespace vellumby {

namespace {

// Both the choice of the reset row and the check after the reset question compare the status's
// error code with this text, so it has to match the code that the coordinator reports.
const QString kPendingSettingsReset = QStringLiteral("pending_settings_replica_reset");

// The strip's background for each tone.
QColor toneColour(RuntimeBannerTone tone) {
    switch (tone) {
        case RuntimeBannerTone::error:
            return QColor(0x5C, 0x22, 0x1E);
        case RuntimeBannerTone::informational:
            return QColor::fromRgba(theme::kTonal);
        case RuntimeBannerTone::neutral:
            break;
    }
    return QColor(0x36, 0x33, 0x30);
}

// An action that ends as none gives a row without a button, so a new recovery action needs a case
// here before the banner can offer it.
RuntimeBannerAction bannerActionFor(UserRecoveryAction action) {
    switch (action) {
        case UserRecoveryAction::none:
            return RuntimeBannerAction::none;
        case UserRecoveryAction::reviewConflicts:
            return RuntimeBannerAction::reviewConflicts;
        case UserRecoveryAction::reviewReferences:
            return RuntimeBannerAction::reviewReferences;
        case UserRecoveryAction::manageStorage:
            return RuntimeBannerAction::manageStorage;
        case UserRecoveryAction::updateApp:
            return RuntimeBannerAction::openUpdate;
        case UserRecoveryAction::signIn:
            return RuntimeBannerAction::signIn;
        case UserRecoveryAction::retry:
            return RuntimeBannerAction::retry;
    }
    return RuntimeBannerAction::none;
}

// The rule selects by object name, which keeps the background off the child widgets. The name must
// therefore be set before this is called. The colour is written as #rrggbb, so any transparency is
// dropped.
void fillStrip(QFrame* strip, QColor background) {
    strip->setStyleSheet(
        QStringLiteral("#%1 { background: %2; }").arg(strip->objectName(), background.name()));
}

}  // namespace

// The order of the tests is the priority, and the first match wins. A required sign-in comes
// before the phases that block work, those come before being offline, and being offline hides a
// failed synchronization. A session still being checked is not mentioned while a synchronization
// runs.
std::optional<RuntimeBannerRow> runtimeBannerRow(bool localProfile, AuthStatus auth,
                                                 ConnectivityStatus connectivity,
                                                 const SyncStatus& sync, bool resetRunning) {
    if (localProfile) return std::nullopt;
    const SyncPhase phase = sync.phase();
    // A sign-in row can carry either of two names: "status-sign-in" when the session state asks
    // for it, or the name built from the phase when just the synchronization reports it.
    const QString buttonKey =
        auth == AuthStatus::required
            ? QStringLiteral("status-sign-in")
            : QStringLiteral("status-") + syncPhaseName(phase) + QStringLiteral("-action");
    using Tone = RuntimeBannerTone;
    using Action = RuntimeBannerAction;
    auto row = [&](const char* icon, const QString& message, Tone tone,
                   std::optional<QString> label = std::nullopt,
                   Action action = Action::none) -> std::optional<RuntimeBannerRow> {
        return RuntimeBannerRow{QString::fromLatin1(icon), message, tone,
                                std::move(label),          action,  buttonKey};
    };
    const QString update = QStringLiteral("runtime_status.actions.update");
    const QString retry = QStringLiteral("runtime_status.actions.retry");
    if (auth == AuthStatus::required || phase == SyncPhase::authRequired) {
        return row("lock_outline", QStringLiteral("runtime_status.auth_required"), Tone::error,
                   QStringLiteral("runtime_status.actions.sign_in"), Action::signIn);
    }
    // Phases without a case, among them synchronizing and failed, go on to the tests below, where
    // the connection and the session are weighed first.
    switch (phase) {
        case SyncPhase::updateRequired:
            return row("system_update_alt", QStringLiteral("runtime_status.update_required"),
                       Tone::error, update, Action::openUpdate);
        case SyncPhase::migrationRequired:
            return row("storage", QStringLiteral("runtime_status.migration_required"), Tone::error,
                       update, Action::openUpdate);
        case SyncPhase::schemaUnavailable:
            return row("schema", QStringLiteral("runtime_status.schema_unavailable"), Tone::error,
                       update, Action::openUpdate);
        case SyncPhase::databaseUnavailable:
            return row("storage", QStringLiteral("runtime_status.database_unavailable"),
                       Tone::neutral, retry, Action::retry);
        case SyncPhase::quotaExceeded:
            return row("cloud_off", QStringLiteral("runtime_status.quota_exceeded"), Tone::error,
                       QStringLiteral("user_errors.actions.manage_storage"), Action::manageStorage);
        case SyncPhase::storageUnavailable:
            return row("storage", QStringLiteral("runtime_status.storage_unavailable"),
                       Tone::neutral, retry, Action::retry);
        case SyncPhase::bootstrapping:
            return row("cloud_download", QStringLiteral("runtime_status.bootstrapping"),
                       Tone::informational);
        case SyncPhase::bootstrapRequired:
            return row("cloud_off", QStringLiteral("runtime_status.bootstrap_required"),
                       Tone::neutral);
        default:
            break;
    }
    if (connectivity == ConnectivityStatus::offline) {
        return row("cloud_off", QStringLiteral("runtime_status.offline"), Tone::neutral);
    }
    if (phase == SyncPhase::synchronizing) return std::nullopt;
    if (auth == AuthStatus::unknown) {
        return row("hourglass_top", QStringLiteral("runtime_status.checking_session"),
                   Tone::neutral);
    }
    if (phase != SyncPhase::failed) return std::nullopt;
    if (sync.errorCode() == kPendingSettingsReset) {
        // The message stays the same while the reset runs, but without a label there is no button,
        // so the reset cannot be started again from the banner.
        if (resetRunning) {
            return row("sync_problem", QStringLiteral("runtime_status.replica_reset.blocked"),
                       Tone::error);
        }
        return row("sync_problem", QStringLiteral("runtime_status.replica_reset.blocked"),
                   Tone::error, QStringLiteral("runtime_status.replica_reset.action"),
                   Action::resetReplica);
    }
    if (!sync.errorCode()) {
        return row("sync_problem", QStringLiteral("runtime_status.attention_required"),
                   Tone::error);
    }
    // A known error code brings its own message and perhaps an action. The label is dropped when
    // the action maps to none, so that no button appears that would do nothing.
    const UserFacingError error = userFacingErrorForCode(sync.errorCode());
    const Action action = bannerActionFor(error.action());
    return row("sync_problem", error.messageKey(), Tone::error,
               action == Action::none ? std::nullopt : error.actionLabelKey(), action);
}

// ---- Runtime banner ----

RuntimeStatusBanner::RuntimeStatusBanner(RuntimeBannerSources sources, RuntimeBannerActions actions,
                                         QWidget* parent)
    : QFrame(parent), sources_(sources), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("runtime-status-banner"));
    auto* layout = new QHBoxLayout(this);
    // The banner's own minimum (minimumSizeHint) counts the button under the message.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->setContentsMargins(16, 6, 8, 6);
    layout->setSpacing(12);
    icon_ = new MaterialIcon(QStringLiteral("sync_problem"), 20, this);
    layout->addWidget(icon_);
    body_ = new QBoxLayout(QBoxLayout::LeftToRight);
    body_->setSpacing(12);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("runtime-status-message"));
    message_->setWordWrap(true);
    body_->addWidget(message_, 1);
    // The action's label wraps rather than pushing the strip past a narrow window.
    button_ = makeWrappingButton(ButtonStyle::text, {}, this);
    // Needed before bind() at the end of the constructor, because its render() uses this object as
    // well as the icon, the message and the button.
    buttonKeyboard_.emplace(button_);
    // The action is read at the moment of the click, so this one connection serves whichever row
    // is showing.
    connect(button_, &QPushButton::clicked, this, [this] { runAction(action_); });
    body_->addWidget(button_);
    layout->addLayout(body_, 1);
    connect(&translations(), &TranslationService::localeChanged, this,
            &RuntimeStatusBanner::render);
    bind(std::move(sources));
}

RuntimeStatusBanner::~RuntimeStatusBanner() = default;

// Cancelling first keeps the former scope's changes from overwriting the new values, and the
// raised counter makes a reset question still open for that scope come to nothing. Sources may be
// missing: the values put in their place (authenticated, online, idle) lead to no row at all.
void RuntimeStatusBanner::bind(RuntimeBannerSources sources) {
    authSubscription_.cancel();
    connectivitySubscription_.cancel();
    syncSubscription_.cancel();
    sources_ = std::move(sources);
    ++binding_;
    auth_ = sources_.authState ? sources_.authState->value() : AuthStatus::authenticated;
    connectivity_ = sources_.connectivityState ? sources_.connectivityState->value()
                                               : ConnectivityStatus::online;
    sync_ = sources_.syncCoordinator ? sources_.syncCoordinator->status()
                                     : SyncStatus(SyncPhase::idle, std::nullopt, true);
    QPointer<RuntimeStatusBanner> self(this);
    if (sources_.authState) {
        authSubscription_ = sources_.authState->changes().listen([self](AuthStatus status) {
            if (!self) return;
            self->auth_ = status;
            self->render();
        });
    }
    if (sources_.connectivityState) {
        connectivitySubscription_ =
            sources_.connectivityState->changes().listen([self](ConnectivityStatus status) {
                if (!self) return;
                self->connectivity_ = status;
                self->render();
            });
    }
    if (sources_.syncCoordinator) {
        syncSubscription_ =
            sources_.syncCoordinator->statuses().listen([self](const SyncStatus& status) {
                if (!self) return;
                self->sync_ = status;
                self->render();
            });
    }
    render();
}

void RuntimeStatusBanner::render() {
    // Has to be read before renderRow(), which may hide the button, and a hidden widget loses the
    // keyboard focus.
    const bool hadKeyboard = buttonKeyboard_->holds();
    renderRow();
    buttonKeyboard_->settle(hadKeyboard);
}

void RuntimeStatusBanner::renderRow() {
    const std::optional<RuntimeBannerRow> row = runtimeBannerRow(
        sources_.scope.isLocalProfile(), auth_, connectivity_, sync_, resetRunning_);
    setVisible(row.has_value());
    // The former row's texts and action stay in the hidden widgets; the next row that is shown
    // replaces them.
    if (!row) return;
    fillStrip(this, toneColour(row->tone));
    icon_->setName(row->icon);
    message_->setText(i18n::tr(row->messageKey));
    action_ = row->action;
    // A row whose action nobody handles still shows its message. Without onManageStorage, for
    // example, the quota row appears without its button.
    const bool hasButton = row->buttonLabelKey && hasHandler(row->action);
    button_->setVisible(hasButton);
    if (hasButton) {
        button_->setText(i18n::tr(*row->buttonLabelKey));
        button_->setObjectName(row->buttonKey);
    } else {
        button_->setObjectName(QString());
    }
    // New texts change the widths that arrange() compares and the height the strip needs, so both
    // are worked out again even though the strip's width is the same.
    arrange(width());
    updateGeometry();
}

// Puts the button beside the message if both fit, otherwise under it at the right. With a 20-pixel
// icon, a width of 400 leaves 400 - 16 - 8 - 20 - 12 = 344: a message minimum of 120, the gap of
// 12 and a button of 180 make 312 and fit, while a button of 220 makes 352 and goes below. It is
// const because heightForWidth() needs it, yet it does change the body's layout.
void RuntimeStatusBanner::arrange(int width) const {
    const QMargins margins = layout()->contentsMargins();
    const int room =
        width - margins.left() - margins.right() - icon_->sizeHint().width() - layout()->spacing();
    const bool beside =
        button_->isHidden() ||
        message_->minimumSizeHint().width() + body_->spacing() + button_->sizeHint().width() <=
            room;
    body_->setDirection(beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    body_->setAlignment(button_, beside ? Qt::Alignment() : Qt::AlignRight);
}

QSize RuntimeStatusBanner::minimumSizeHint() const {
    const QMargins margins = layout()->contentsMargins();
    // The larger of the two counts, not their sum, since the button can go under the message. A
    // message minimum of 120 and a button minimum of 90 give 16 + 20 + 12 + 120 + 8 = 176.
    const int widest = qMax(message_->minimumSizeHint().width(),
                            button_->isHidden() ? 0 : button_->minimumSizeHint().width());
    return {
        margins.left() + icon_->sizeHint().width() + layout()->spacing() + widest + margins.right(),
        QFrame::minimumSizeHint().height()};
}

int RuntimeStatusBanner::heightForWidth(int width) const {
    // The height depends on whether the button sits beside or below, so the body is arranged for
    // the asked width before it is measured.
    arrange(width);
    return layout()->totalHeightForWidth(width);
}

void RuntimeStatusBanner::resizeEvent(QResizeEvent* event) {
    // heightForWidth() may have left the body arranged for a width that was merely tried, so the
    // real width decides again here.
    arrange(event->size().width());
    QFrame::resizeEvent(event);
}

// Must agree with runAction(): an action counts as handled when a click would do something. Retry
// and reset can do without a callback as long as there is a coordinator.
bool RuntimeStatusBanner::hasHandler(RuntimeBannerAction action) const {
    switch (action) {
        case RuntimeBannerAction::none:
            return false;
        case RuntimeBannerAction::signIn:
            return bool(actions_.onSignIn);
        case RuntimeBannerAction::openUpdate:
            return bool(actions_.onOpenUpdate);
        case RuntimeBannerAction::retry:
            return actions_.onRetry || sources_.syncCoordinator;
        case RuntimeBannerAction::reviewConflicts:
            return bool(actions_.onReviewConflicts);
        case RuntimeBannerAction::reviewReferences:
            return bool(actions_.onReviewReferences);
        case RuntimeBannerAction::manageStorage:
            return bool(actions_.onManageStorage);
        case RuntimeBannerAction::resetReplica:
            return sources_.syncCoordinator != nullptr;
    }
    return false;
}

void RuntimeStatusBanner::runAction(RuntimeBannerAction action) {
    auto run = [](const std::function<void()>& fn) {
        if (fn) fn();
    };
    switch (action) {
        case RuntimeBannerAction::none:
            return;
        case RuntimeBannerAction::signIn:
            return run(actions_.onSignIn);
        case RuntimeBannerAction::openUpdate:
            return run(actions_.onOpenUpdate);
        case RuntimeBannerAction::retry:
            if (actions_.onRetry) return actions_.onRetry();
            if (sources_.syncCoordinator) {
                // The coordinator is a parameter and not a capture, because a coroutine keeps its
                // parameters in its own frame while captures would go with the lambda at the end
                // of this block. The task is not awaited; it runs on by itself and holds the
                // coordinator until it ends.
                auto synchronize =
                    [](std::shared_ptr<SyncCoordinator> coordinator) -> QCoro::Task<void> {
                    try {
                        co_await coordinator->synchronize();
                    } catch (const std::exception&) {
                        // The coordinator publishes the failure as its status.
                    }
                };
                synchronize(sources_.syncCoordinator);
            }
            return;
        case RuntimeBannerAction::reviewConflicts:
            return run(actions_.onReviewConflicts);
        case RuntimeBannerAction::reviewReferences:
            return run(actions_.onReviewReferences);
        case RuntimeBannerAction::manageStorage:
            return run(actions_.onManageStorage);
        case RuntimeBannerAction::resetReplica:
            resetLocalReplica();
            return;
    }
}

// Asks first, then clears the local data and, if no snapshot is installed afterwards, synchronizes
// to get one. The coordinator is held in a local pointer so that it stays alive over the awaits
// even if the banner is bound to another scope or destroyed.
QCoro::Task<void> RuntimeStatusBanner::resetLocalReplica() {
    if (resetRunning_) co_return;
    QPointer<RuntimeStatusBanner> self(this);
    const int binding = binding_;
    std::shared_ptr<SyncCoordinator> coordinator = sources_.syncCoordinator;
    // Set and rendered before the question opens, so the button is already gone while the dialog
    // waits for its answer.
    resetRunning_ = true;
    render();

    auto* dialog = new Dialog(this, i18n::tr(QStringLiteral("runtime_status.replica_reset.title")));
    dialog->setObjectName(QStringLiteral("replica-reset-dialog"));
    auto* text = new QLabel(i18n::tr(QStringLiteral("runtime_status.replica_reset.confirmation"),
                                     {{QStringLiteral("account"), sources_.scope.uuid()}}));
    text->setWordWrap(true);
    dialog->body()->addWidget(text);
    dialog->addButton(i18n::tr(QStringLiteral("common.cancel")), false)
        ->setObjectName(QStringLiteral("replica-reset-cancel"));
    dialog
        ->addButton(i18n::tr(QStringLiteral("runtime_status.replica_reset.action")), true,
                    ButtonStyle::filled)
        ->setObjectName(QStringLiteral("replica-reset-confirm"));
    const QVariant answer = co_await dialog->run();

    // The state may have changed while the dialog was open, so a yes counts only if the scope is
    // the same, the session is still authenticated and the same error still stands. The test of
    // self comes first because the following ones read members.
    const bool goOn = self && binding == binding_ && answer.toBool() &&
                      auth_ == AuthStatus::authenticated &&
                      sync_.errorCode() == kPendingSettingsReset && coordinator;
    if (goOn) {
        try {
            co_await coordinator->resetLocalData();
            if (!coordinator->status().hasInstalledSnapshot()) co_await coordinator->synchronize();
        } catch (const std::exception&) {
            // A failure that belongs to a former scope is not reported over the new one.
            if (self && binding == binding_) {
                showSnackBar(
                    self, {.text = i18n::tr(QStringLiteral("runtime_status.replica_reset.failed")),
                           .error = true});
            }
        }
    }
    if (!self) co_return;
    // Reached after a cancel, a success or a caught failure alike, and also when the scope has
    // changed meanwhile: bind() does not clear the flag, so leaving it set would keep the reset
    // button away from the new scope too.
    resetRunning_ = false;
    render();
}

// ---- Update banner ----

OptionalUpdateBanner::OptionalUpdateBanner(std::shared_ptr<OptionalAppUpdateSource> updateSource,
                                           std::function<void()> onOpenUpdate,
                                           std::function<QString()> appVersion, QWidget* parent)
    : QFrame(parent),
      updateSource_(std::move(updateSource)),
      onOpenUpdate_(std::move(onOpenUpdate)),
      appVersion_(appVersion ? std::move(appVersion) : server_config::getAppVersion) {
    setObjectName(QStringLiteral("optional-update-banner"));
    fillStrip(this, QColor::fromRgba(theme::kTonal));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 6, 8, 6);
    layout->setSpacing(12);
    auto* icon = new MaterialIcon(QStringLiteral("system_update_alt"), 20, this);
    icon->setColour(QColor::fromRgba(theme::kOnTonal));
    layout->addWidget(icon);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("optional-update-text"));
    text_->setWordWrap(true);
    layout->addWidget(text_, 1);
    QPushButton* open = makeWrappingButton(
        ButtonStyle::text, i18n::tr(QStringLiteral("runtime_status.actions.update")), this);
    open->setObjectName(QStringLiteral("optional-update-open"));
    connect(open, &QPushButton::clicked, this, [this] {
        if (onOpenUpdate_) onOpenUpdate_();
    });
    layout->addWidget(open);
    QToolButton* dismiss =
        makeIconButton(QStringLiteral("close"), i18n::tr(QStringLiteral("common.close")), this);
    dismiss->setObjectName(QStringLiteral("optional-update-dismiss"));
    // The dismissal is not recorded anywhere: clearing the version hides the strip, and a later
    // source that reports a newer version shows it again.
    connect(dismiss, &QToolButton::clicked, this, [this] {
        version_.reset();
        render();
    });
    layout->addWidget(dismiss);
    // No version is known yet, so this hides the strip until check() has an answer.
    render();
    check();
}

void OptionalUpdateBanner::setUpdateSource(std::shared_ptr<OptionalAppUpdateSource> updateSource) {
    // Setting the same source again must change nothing; otherwise a strip that the user dismissed
    // would come back.
    if (updateSource == updateSource_) return;
    updateSource_ = std::move(updateSource);
    version_.reset();
    render();
    check();
}

QCoro::Task<void> OptionalUpdateBanner::check() {
    QPointer<OptionalUpdateBanner> self(this);
    // Counted up even when there is no source, so that an earlier question still under way loses
    // its claim. If the first source was asked as 1 and a second one as 2, the first one's late
    // answer finds 1 != 2 and is dropped.
    const int generation = ++generation_;
    std::shared_ptr<OptionalAppUpdateSource> source = updateSource_;
    if (!source) co_return;
    try {
        const QString current = appVersion_();
        std::optional<QString> newer = co_await source->newerAppVersion(current);
        if (!self || generation != generation_) co_return;
        version_ = std::move(newer);
        render();
    } catch (const std::exception&) {
        // An update that cannot be checked is simply not offered.
    }
}

void OptionalUpdateBanner::render() {
    setVisible(version_.has_value());
    if (version_) {
        text_->setText(i18n::tr(QStringLiteral("runtime_status.update_available"),
                                {{QStringLiteral("version"), *version_}}));
    }
}

}  // namespace vellumby

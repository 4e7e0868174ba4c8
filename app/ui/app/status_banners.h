#pragma once

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "application/online_app_services.h"
#include "application/scope/runtime_state_store.h"
#include "domain/repositories/repository_scope.h"
#include "domain/sync/sync_status.h"
#include "utils/stream.h"
#include "widgets/keyboard_return.h"

class QBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;

namespace vellumby {

class MaterialIcon;
class SyncCoordinator;

// What the runtime banner runs for its button.
enum class RuntimeBannerAction {
    none,
    signIn,
    openUpdate,
    retry,
    reviewConflicts,
    reviewReferences,
    manageStorage,
    resetReplica,
};

enum class RuntimeBannerTone { error, neutral, informational };

// One line of the runtime banner: what it shows for a state.
struct RuntimeBannerRow {
    QString icon;
    QString messageKey;
    RuntimeBannerTone tone = RuntimeBannerTone::neutral;
    std::optional<QString> buttonLabelKey;  // none: no button
    RuntimeBannerAction action = RuntimeBannerAction::none;
    QString buttonKey;
};

// The line the runtime banner shows for an online account's session, connection and sync
// status, or none (a local profile, a running or idle synchronization). `resetRunning` hides
// the replica-reset button while a reset runs.
std::optional<RuntimeBannerRow> runtimeBannerRow(bool localProfile, AuthStatus auth,
                                                 ConnectivityStatus connectivity,
                                                 const SyncStatus& sync, bool resetRunning);

// What the banner's actions do; the shell binds them.
struct RuntimeBannerActions {
    std::function<void()> onSignIn = {};
    std::function<void()> onOpenUpdate = {};
    // Empty: the sync coordinator's `synchronize`.
    std::function<void()> onRetry = {};
    std::function<void()> onReviewConflicts = {};
    std::function<void()> onReviewReferences = {};
    std::function<void()> onManageStorage = {};
};

// What the runtime banner follows: the scope, its sync coordinator and the account's auth and
// connectivity states (without stores: authenticated and online).
struct RuntimeBannerSources {
    RepositoryScope scope;
    std::shared_ptr<SyncCoordinator> syncCoordinator;
    std::shared_ptr<AuthStateStore> authState;
    std::shared_ptr<ConnectivityStateStore> connectivityState;
};

// The strip above the tabs ("runtime-status-banner") that says, in one line with at most one
// action, what stands in the way of an online account: sign-in, an update, the database or
// storage, the quota, the first snapshot, the connection, a session being checked, a failed
// synchronization or a settings reset the replica waits for. Hidden for a local profile.
// The button is "status-sign-in" while sign-in is needed, else "status-<phase>-action".
class RuntimeStatusBanner : public QFrame {
    Q_OBJECT
public:
    RuntimeStatusBanner(RuntimeBannerSources sources, RuntimeBannerActions actions,
                        QWidget* parent = nullptr);
    ~RuntimeStatusBanner() override;

    // Follows another scope: the subscriptions of the old one end first.
    void bind(RuntimeBannerSources sources);
    // The shell's actions; a row whose action has none shows no button.
    void setActions(RuntimeBannerActions actions) {
        actions_ = std::move(actions);
        render();
    }

    bool isResetRunning() const { return resetRunning_; }

    // The banner never widens the window: where the button does not fit beside the message
    // it goes under it.
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void renderRow();
    // Puts the button beside the message when a banner `width` wide holds both, else under it.
    void arrange(int width) const;
    bool hasHandler(RuntimeBannerAction action) const;
    void runAction(RuntimeBannerAction action);
    QCoro::Task<void> resetLocalReplica();

    RuntimeBannerSources sources_;
    RuntimeBannerActions actions_;
    AuthStatus auth_ = AuthStatus::authenticated;
    ConnectivityStatus connectivity_ = ConnectivityStatus::online;
    SyncStatus sync_{SyncPhase::idle, std::nullopt, true};
    bool resetRunning_ = false;
    int binding_ = 0;
    Subscription authSubscription_;
    Subscription connectivitySubscription_;
    Subscription syncSubscription_;
    RuntimeBannerAction action_ = RuntimeBannerAction::none;

    MaterialIcon* icon_;
    QBoxLayout* body_;
    QLabel* message_;
    QPushButton* button_;
    // The banner steps aside while a synchronization runs: the keyboard comes back to its
    // button afterwards.
    std::optional<KeyboardReturn> buttonKeyboard_;
};

// The offer of a newer release of the app ("optional-update-banner"), checked once when the
// banner is made (and again for another update source) and shown until the user closes it
// ("optional-update-dismiss"); "optional-update-open" opens the update page. A failed check
// shows nothing.
class OptionalUpdateBanner : public QFrame {
    Q_OBJECT
public:
    // `appVersion` null: the running program's version.
    OptionalUpdateBanner(std::shared_ptr<OptionalAppUpdateSource> updateSource,
                         std::function<void()> onOpenUpdate,
                         std::function<QString()> appVersion = {}, QWidget* parent = nullptr);

    void setUpdateSource(std::shared_ptr<OptionalAppUpdateSource> updateSource);
    void setOnOpenUpdate(std::function<void()> onOpenUpdate) {
        onOpenUpdate_ = std::move(onOpenUpdate);
    }
    const std::optional<QString>& offeredVersion() const { return version_; }

private:
    QCoro::Task<void> check();
    void render();

    std::shared_ptr<OptionalAppUpdateSource> updateSource_;
    std::function<void()> onOpenUpdate_;
    std::function<QString()> appVersion_;
    std::optional<QString> version_;
    int generation_ = 0;

    QLabel* text_;
};

}  // namespace vellumby

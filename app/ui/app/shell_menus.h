#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "application/online_app_services.h"
#include "application/scope/runtime_state_store.h"
#include "domain/entities/account_settings_record.h"
#include "domain/repositories/account_settings_repository.h"
#include "domain/repositories/repository_scope.h"
#include "domain/sync/sync_status.h"
#include "ui/settings/data_settings_cards.h"
#include "utils/errors.h"
#include "utils/stream.h"
#include "widgets/keyboard_return.h"

class QHBoxLayout;
class QToolButton;

namespace vellumby {

class AccountAccessGate;
class AmplitudeService;
class AppBar;
class ShellHost;
class FeedbackSubmitter;
class Spinner;
class SyncCoordinator;
class TasksRepositoryController;
struct AppShellScope;

// The platform label that feedback carries (a setting of the build).
#if defined(Q_OS_WIN)
inline const QString kFeedbackPlatform = QStringLiteral("windows");
#else
inline const QString kFeedbackPlatform = QStringLiteral("linux");
#endif

// The longest the knowledge tab's online refresh waits for a synchronization.
inline constexpr std::chrono::milliseconds kOnlineRefreshLimit = std::chrono::seconds(25);

// What the shell's menus and actions are given by the mode root for the open scope.
struct ShellMenuInputs {
    // The switch to the other mode, awaited (the shell asks first).
    std::function<QCoro::Task<void>()> onSwitchMode;
    // The logout of the mode coordinator; not awaited.
    std::function<void()> onLogout;
    std::shared_ptr<FeedbackSubmitter> feedbackSubmitter;
    // The device's supported UTC offset, or none; empty: `systemFixedUtcOffset`.
    std::function<std::optional<QString>()> systemUtcOffset;
    // Opens an address outside the app; true when it was handed over. Empty:
    // `launchExternalUrl`.
    std::function<bool(const QString&)> externalUrlLauncher;
    // Ends the application after the exit question; empty: the close of the shell's window.
    std::function<void()> quitApplication;
    // What the settings screen shows of the scope.
    std::shared_ptr<AccountSettingsRepository> accountSettings;
    LocalDatabaseUsageCard::Reader readLocalDatabaseUsage;
    // A fresh Markdown export of the scope, or none.
    std::function<std::shared_ptr<MarkdownExport>()> markdownExport;
    std::shared_ptr<AmplitudeService> analytics;
};

// One entry of the overflow menu: its value, Material icon and label key; a divider has no
// value.
struct ShellMenuRow {
    QString value;
    QString icon;
    QString labelKey;
    bool isDivider() const { return value.isEmpty(); }
};

// The overflow menu's entries in order for the layout and the kind of scope.
QList<ShellMenuRow> overflowMenuRows(bool wide, bool onlineAccount);

// The online refresh waited longer than its limit (the synchronization itself goes on).
class OnlineRefreshTimedOut : public Error {
public:
    explicit OnlineRefreshTimedOut(std::chrono::milliseconds limit);
};

// The knowledge tab's online refresh of an account: runs a synchronization and waits at most
// `limit` (OnlineRefreshTimedOut after it). It completes when the coordinator is then idle or
// synchronizing; otherwise it fails with StateError carrying the status's error code, or the
// phase's name when there is none.
QCoro::Task<void> refreshOnlineRepositories(std::shared_ptr<SyncCoordinator> sync,
                                            std::chrono::milliseconds limit = kOnlineRefreshLimit);

// The app bar's chip of the open mode ("mode-chip"): a green "online" for an account, an
// orange "offline" for a local profile.
class ModeChip : public QPushButton {
    Q_OBJECT
public:
    explicit ModeChip(QWidget* parent = nullptr);
    void setOnline(bool online);
    bool isOnline() const { return online_; }

private:
    bool online_ = false;
};

// What the user can do from the shell's frame outside the tabs: the mode chip, the app bar's
// actions ("shell-search-tasks", "manual-sync", "shell-overflow" with its menu
// "shell-overflow-menu"), the access notice of an account without a snapshot, the dialogs and
// pages the shell opens, the first-run time-zone question, and the actions of the status
// banner. Owned by the shell; every continuation after an await checks that it still exists.
//
// Dialog names: "mode-info-dialog", "switch-mode-confirmation" (buttons "switch-mode-cancel"
// and "switch-mode-without-copy"), "exit-confirmation" ("exit-cancel", "exit-confirm"),
// "about-dialog" ("about-version"), "reference-recovery-dialog" ("review-reference-notes",
// "review-reference-people", "review-reference-tasks"), "feedback-dialog"; the settings page
// is "settings-page".
class ShellMenus : public QObject {
    Q_OBJECT
public:
    // The actions go into `appBar` and the chip after its title; the access notice is made in
    // `gateParent`. `tasks` is the shell's tasks controller (the narrow layout's task search);
    // `onSignIn` is the shell's sign-in, which the access notice offers.
    ShellMenus(ShellHost* shell, AppBar* appBar, QWidget* gateParent,
               TasksRepositoryController* tasks, std::function<void()> onSignIn);
    ~ShellMenus() override;

    // Follows a newly bound scope: its session and sync states, its settings record, the
    // banner's actions.
    void bind(const AppShellScope& scope);
    // Brings the chip, the actions and the access notice in line with the shell.
    void render();

    AccountAccessGate* accessGate() const { return gate_; }
    ModeChip* modeChip() const { return chip_; }
    QToolButton* syncButton() const { return sync_; }
    QToolButton* overflowButton() const { return overflow_; }
    QToolButton* searchTasksButton() const { return searchTasks_; }
    // Where the notes search and the conflicts actions go, in the app bar's order (notes
    // search first, the conflicts action just before the sync button).
    QHBoxLayout* searchNotesSlot() const { return searchNotesSlot_; }
    QHBoxLayout* conflictsSlot() const { return conflictsSlot_; }
    // The app bar's controls in the order shown, left to right: the mode chip, what the slots
    // hold and the actions between them.
    QList<QWidget*> appBarStops() const;
    // What the status banner's "review conflicts" opens (none: the banner offers no button).
    void setOpenSyncConflicts(std::function<void()> open);

    bool isSwitchingMode() const { return switchingMode_; }
    bool isTimezoneQuestionShowing() const { return timezoneShowing_; }

    QCoro::Task<void> openOverflowMenu();
    // Runs the overflow menu's entry `value` ("switch_mode", "logout", ...).
    void runMenuValue(const QString& value);
    QCoro::Task<void> showModeInfo();
    QCoro::Task<void> confirmSwitchMode();
    QCoro::Task<void> confirmExit();
    QCoro::Task<void> showAbout();
    QCoro::Task<void> openSettings();
    void openAttachmentManagement();
    void openUpdatePage();
    void openUpgradePage();
    QCoro::Task<void> openReferenceRecovery();
    QCoro::Task<void> showFeedback();
    void maybeShowTimezoneFirstRun(AccountSettingsRecord record);

private:
    void bindBannerActions();
    void synchronize();
    QCoro::Task<void> openExternalRecoveryUri(QString path);
    QCoro::Task<void> askTimezone(int binding, AccountSettingsRecord record);
    // (Re)reads the account settings: each record the watch gives goes to the time-zone check.
    void watchAccountSettings();
    void retranslate();

    ShellHost* shell_;
    AppBar* appBar_;
    TasksRepositoryController* tasks_;
    RepositoryScope scope_;
    std::shared_ptr<SyncCoordinator> syncCoordinator_;
    std::shared_ptr<AuthStateStore> authState_;
    std::shared_ptr<OnlineAppServices> services_;
    ShellMenuInputs inputs_;
    std::function<QCoro::Task<void>(QString)> deleteCategory_;
    std::shared_ptr<class CategoriesRepository> categories_;
    std::function<void()> openSyncConflicts_;
    int binding_ = 0;

    AuthStatus auth_ = AuthStatus::authenticated;
    SyncStatus status_{SyncPhase::idle};
    std::optional<AccountSettingsRecord> lastSettings_;
    // Whether the last settings were read while the replica held a complete snapshot.
    bool lastSettingsWithSnapshot_ = false;
    bool switchingMode_ = false;
    bool timezoneShowing_ = false;
    Subscription authSubscription_;
    Subscription statusSubscription_;
    Subscription settingsSubscription_;

    ModeChip* chip_;
    QHBoxLayout* searchNotesSlot_;
    QToolButton* searchTasks_;
    QHBoxLayout* conflictsSlot_;
    QToolButton* sync_;
    Spinner* syncSpinner_;
    // The sync button is disabled while its run goes on: the keyboard comes back to it then.
    std::optional<KeyboardReturn> syncKeyboard_;
    QToolButton* overflow_;
    AccountAccessGate* gate_;
};

}  // namespace vellumby

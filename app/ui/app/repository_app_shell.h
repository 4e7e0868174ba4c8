#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "application/online_app_services.h"
#include "application/scope/runtime_state_store.h"
#include "domain/repositories/repository_scope.h"
#include "domain/sync/sync_status.h"
#include "ui/app/app_shell_scope.h"
#include "ui/app/knowledge_base_repository_view.h"
#include "ui/app/shell_host.h"
#include "ui/app/shell_menus.h"
#include "ui/app/status_banners.h"
#include "ui/app/tasks_repository_controller.h"
#include "ui/people/people_repository_view.h"
#include "ui/tasks/tasks_view_model.h"
#include "utils/stream.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vellumby {

class AppBar;
class DevicePreferences;
class LazyIndexedStack;
class MaterialIcon;
class ShellTabButton;
class SharedPagesRepository;
class Spinner;
class SyncConflictsAction;
class SyncConflictsRepository;
class SyncCoordinator;
class SyncV5StartupObservability;

// The preferences where the shell remembers the selected tab and the tasks view.
inline const QString kSelectedTabPreference = QStringLiteral("sync_v5.ui.selected_tab");
inline const QString kTasksViewPreference = QStringLiteral("sync_v5.ui.tasks_view");

// The main window's frame while a scope is open: the app bar, the status banner's slot, and
// the five tabs (knowledge base, people, tasks, assistant, shared pages), with a tab bar under
// the app bar from 760 logical pixels on and a navigation bar at the bottom below that. The
// knowledge and tasks tabs carry a section chooser (journal or pages; the six task views).
// While an online account has no complete snapshot, an access notice stands in for the tabs
// and both bars. The selected tab and the tasks view are kept in the device preferences; the
// application's lifecycle goes to the scope's sync coordinator.
//
// Element names: "app-shell", "app-bar", "status-banner-slot", "repository-tab-stack",
// "account-access-gate" (with "account-access-action"), "shell-tab-bar" and
// "shell-navigation-bar" (entries "shell-tab-<index>"), "knowledge-base-dropdown" and
// "tasks-dropdown" (the tab bar's choosers), "shell-tab-placeholder-<index>".
class RepositoryAppShell : public QWidget, public ShellHost {
    Q_OBJECT
public:
    static constexpr int kTabCount = 5;
    static constexpr int kWideMinWidth = 760;
    static constexpr int kTitleMinWidth = 900;

    // `onSignIn` shows the sign-in page over the shell (the access notice offers it while the
    // account must sign in again).
    RepositoryAppShell(AppShellScope scope, std::function<void()> onSignIn,
                       QWidget* parent = nullptr);
    ~RepositoryAppShell() override;

    // Binds another open scope: fresh tabs for it, its status, its remembered tab and view.
    void bind(AppShellScope scope);

    int selectedTab() const override { return selectedTab_; }
    int tasksView() const { return tasksView_; }
    int knowledgeMode() const { return int(knowledgeController_.value()); }
    bool isWide() const override { return wide_; }
    bool isGated() const;
    const RepositoryScope& scope() const override { return scope_.scope; }
    QWidget* hostWidget() override { return this; }

    // Selects a tab as a tap on the navigation bar does: the selected knowledge or tasks tab
    // opens its section chooser; another tab is selected and remembered.
    QCoro::Task<void> selectTab(int index) override;
    // Shows and remembers another tasks view (0 to 5).
    void setTasksViewIndex(int index);
    void setKnowledgeMode(int mode);
    // The knowledge tab's mode and search, shared with the tab.
    KnowledgeBaseRepositoryController* knowledgeController() { return &knowledgeController_; }
    // The "Search notes" action: brings the knowledge tab forward (when another tab is
    // selected) and, after the next frame, opens its search.
    void openGlobalSearch();
    // Opens a person hit of the notes search on a page of its own (at the hit's event for an
    // event hit); false when the person or the event is gone.
    QCoro::Task<bool> openSearchPerson(PlaintextSearchResult result);

    AppBar* appBar() const { return appBar_; }
    // Where the status banner goes, above the content.
    QVBoxLayout* statusBannerSlot() const { return bannerSlot_; }
    // The actions of the status banner's button; until they are set, sign-in is the shell's,
    // retry synchronizes and the update opens the product site's update page.
    void setBannerActions(RuntimeBannerActions actions) override;
    RuntimeStatusBanner* statusBanner() const { return statusBanner_; }
    ShellMenus* menus() const { return menus_; }
    OptionalUpdateBanner* updateBanner() const { return updateBanner_; }
    // The tab's content (built when first shown), or none.
    QWidget* tabContent(int index) const;
    // Whether the remembered tab and view of the bound scope have been read.
    bool isRestored() const { return restored_; }
    // Opens the conflicts page of the bound scope over the shell (the app-bar action
    // "open-sync-conflicts" and the status banner's review of conflicts).
    QCoro::Task<void> openSyncConflicts();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void render();
    // The notes search: its app-bar action and the knowledge tab's inputs.
    void addSearchAction();
    KnowledgeHostInputs knowledgeInputs();
    void retranslate();
    void changeTab(int index);
    void onApplicationStateChanged(Qt::ApplicationState state);
    void onStatus(const SyncStatus& status);
    QCoro::Task<void> restoreUiState();
    // The journal's first days of the bound scope: after the next frame, the start-up figure
    // of the first local data (once per bound scope).
    void scheduleFirstLocalDataMetric();
    QCoro::Task<void> openChooser(ShellTabButton* button);
    void writePreference(QString key, int value);
    QWidget* buildTab(int index, QWidget* parent);
    QString tabTitle(int index) const;
    void updatePlaceholders();
    // `rebind`: a new scope was bound (else only the actions changed).
    void bindBanners(bool rebind);
    void chainTabOrder();

    AppShellScope scope_;
    std::function<void()> onSignIn_;
    SyncStatus status_;
    Subscription statusSubscription_;
    int selectedTab_ = 0;
    int tasksView_ = 0;
    TasksRepositoryController tasksController_;
    QList<QPointer<LazyIndexedStack>> retiringStacks_;
    KnowledgeBaseRepositoryController knowledgeController_;
    bool wide_ = false;
    bool restored_ = false;
    bool firstLocalDataScheduled_ = false;
    int binding_ = 0;  // raised by every bind, so that a late restore of an old scope is dropped

    AppBar* appBar_;
    QToolButton* searchAction_ = nullptr;  // "knowledge-base-search"
    QWidget* bannerHost_;
    QVBoxLayout* bannerSlot_;
    RuntimeBannerActions bannerActions_;
    SyncConflictsAction* conflictsAction_ = nullptr;
    RuntimeStatusBanner* statusBanner_ = nullptr;
    OptionalUpdateBanner* updateBanner_ = nullptr;
    QStackedWidget* content_;
    QWidget* tabStackHost_;
    LazyIndexedStack* tabStack_ = nullptr;
    // The menus, the app bar's actions and the access notice.
    ShellMenus* menus_;
    QWidget* gate_;
    QWidget* tabBar_;
    QWidget* navigationBar_;
    std::array<ShellTabButton*, kTabCount> tabButtons_{};
    std::array<ShellTabButton*, kTabCount> navigationButtons_{};
};

}  // namespace vellumby

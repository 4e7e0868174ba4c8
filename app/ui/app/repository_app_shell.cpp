/*
 * Draws the main window's frame around one open scope at a time and can switch it to another scope
 * in place. bind() swaps the scope, the tab stack and the status subscription, then starts
 * restoring the remembered tab and tasks view; the constructor ends with the same call, once the
 * bars, menus and search action exist. Clicks, sync statuses, resizes, language changes and
 * restored preferences update a few shared members, and render() derives visibility and selection
 * from them. Tab contents are made lazily through buildTab(), which falls back to a placeholder.
 * Work that may finish late checks a QPointer to the shell, and where the scope matters also the
 * binding number.
 */
#include "ui/app/repository_app_shell.h"

#include <QAction>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/preferences/device_preferences.h"
#include "diagnostics/sync_v5_startup_observability.h"
#include "domain/shared_pages/unavailable_shared_pages_repository.h"
#include "domain/sync/sync_coordinator.h"
#include "platform/url_launcher.h"
#include "ui/ai/ai_chat_repository_view.h"
#include "ui/app/account_access_gate.h"
#include "ui/app/lazy_indexed_stack.h"
#include "ui/app/shared_pages_repository_view.h"
#include "ui/app/shell_tab_button.h"
#include "ui/app/tasks_repository_view.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/settings/telegram_link_dialog.h"
#include "ui/sync/sync_conflicts_action.h"
#include "ui/sync/sync_conflicts_page.h"
#include "utils/errors.h"
#include "widgets/app_bar.h"
#include "widgets/buttons.h"
#include "widgets/material_icon.h"
#include "widgets/navigator.h"
#include "widgets/next_frame.h"
#include "widgets/popup_menu.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/tab_order.h"

namespace vellumby {

namespace {

// The answer of a link request whose shell went away: nothing was linked.
QCoro::Task<bool> linkedNowhere() { co_return false; }

Q_LOGGING_CATEGORY(lcShell, "vellumby.shell")

// One of the five tabs: its entry in the tab bar (wide) and in the navigation bar (narrow).
struct TabEntry {
    const char* tabIcon;
    const char* tabLabelKey;
    const char* navigationIcon;
    const char* navigationSelectedIcon;
    const char* navigationLabelKey;
    // Gives both of the tab's buttons a chooser. openChooser() treats each tab other than tasks as
    // the knowledge tab, so setting this for a further tab needs a branch there too.
    bool hasChooser;
};

// Indexed by tab number, so the rows must keep the order of the tab constants that buildTab()
// compares with. The same number is what the preferences remember: after a reordering, a stored 2
// would open another tab than the one the user left.
constexpr std::array<TabEntry, RepositoryAppShell::kTabCount> kTabs = {{
    {"book", "home.knowledge_base", "book", "", "home.notes_short", true},
    {"people_alt", "home.people", "person_outline", "person", "home.people", false},
    {"task_alt", "home.tasks", "task_alt", "", "home.tasks", true},
    {"auto_awesome", "home.ai_chat", "auto_awesome", "", "home.ai_short", false},
    {"folder_shared", "home.shared", "groups", "", "home.shared", false},
}};

// One section of a tab with a section chooser: a Material icon and the label's key.
struct ShellSection {
    const char* icon;
    const char* labelKey;
};

// The row number is the knowledge mode as an integer. tabTitle() indexes this list with
// knowledgeMode() without a range check, so each mode needs its row here, in the order of the
// enum.
constexpr std::array<ShellSection, 2> kKnowledgeSections = {{
    {"notes", "home.knowledge_base_page.modes.journal"},
    {"description", "home.knowledge_base_page.modes.pages"},
}};

// The row number is the tasks view's index, shared with the tasks tab and stored in the
// preferences. The list's size is also the bound for restored and chosen views: six rows accept 0
// to 5.
constexpr std::array<ShellSection, 6> kTaskSections = {{
    {"today", "home.tasks_board_page.tabs.day"},
    {"calendar_month", "home.tasks_board_page.tabs.month"},
    {"category", "home.tasks_board_page.tabs.categories"},
    {"inbox", "home.tasks_board_page.tabs.backlog"},
    {"list_alt", "home.tasks_board_page.tabs.all"},
    {"calendar_view_week", "home.tasks_board_page.tabs.schedule"},
}};

// Looks the text up at each call, so a widget that keeps the result must be given it again after a
// language change; retranslate() does this for the tabs.
QString shellText(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

// Stores a preference without anyone waiting; a failure is only logged.
QCoro::Task<void> writeQuietly(std::shared_ptr<DevicePreferences> preferences, QString key,
                               int value) {
    // The parameters are taken by value, so the coroutine keeps the store and the key alive while
    // it waits, even if the shell has bound another scope or is gone. Some callers drop the
    // returned task, so an Error that escaped here would go unnoticed.
    try {
        co_await preferences->write(key, value);
    } catch (const Error& error) {
        qCWarning(lcShell) << "could not remember" << key << ":" << error.message();
    }
}

// A failed read gives nullopt, which restoreUiState() treats like nothing remembered: the current
// tab or view stays.
QCoro::Task<std::optional<qint64>> readQuietly(std::shared_ptr<DevicePreferences> preferences,
                                               QString key) {
    try {
        co_return co_await preferences->readInteger(key);
    } catch (const Error& error) {
        qCWarning(lcShell) << "could not read" << key << ":" << error.message();
    }
    co_return std::nullopt;
}

// What a tab shows until its screen is built: the tab's icon, its name (with the current
// section for a tab with sections) and a short note.
class TabPlaceholder : public QWidget {
public:
    // Sets up the widgets without their texts; buildTab() calls show() right afterwards to fill
    // them in.
    TabPlaceholder(int index, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("shell-tab-placeholder-%1").arg(index));
        icon_ = new MaterialIcon(QString::fromLatin1(kTabs[size_t(index)].tabIcon), 56, this);
        icon_->setColour(QColor::fromRgba(theme::kOutline));
        title_ = new QLabel(this);
        title_->setObjectName(QStringLiteral("shell-tab-placeholder-title"));
        title_->setAlignment(Qt::AlignCenter);
        title_->setWordWrap(true);
        theme::setTextRole(title_, theme::TextRole::headline);
        message_ = new QLabel(this);
        message_->setAlignment(Qt::AlignCenter);
        message_->setWordWrap(true);
        theme::setTextRole(message_, theme::TextRole::secondary);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(12);
        // This stretch and the one after the note share the spare height equally, which keeps the
        // group in the vertical middle.
        layout->addStretch(1);
        layout->addWidget(icon_, 0, Qt::AlignHCenter);
        layout->addWidget(title_);
        layout->addWidget(message_);
        layout->addStretch(1);
    }

    // Hides QWidget::show() for calls through this class: it only sets the texts and does not make
    // the widget visible. It is called again when the language or the current section changes,
    // hence the fresh lookup of the note.
    void show(const QString& title) {
        title_->setText(title);
        message_->setText(shellText("shell.tab_placeholder"));
    }

private:
    MaterialIcon* icon_;
    QLabel* title_;
    QLabel* message_;
};

}  // namespace

// Members are initialised in the order the class declares them, whatever the order of this list.
// content_ must stay declared before tabStackHost_, which takes it as its parent.
RepositoryAppShell::RepositoryAppShell(AppShellScope scope, std::function<void()> onSignIn,
                                       QWidget* parent)
    : QWidget(parent),
      scope_(std::move(scope)),
      onSignIn_(std::move(onSignIn)),
      status_(SyncPhase::idle),
      appBar_(new AppBar(QString(), this)),
      bannerHost_(new QWidget(this)),
      content_(new QStackedWidget(this)),
      tabStackHost_(new QWidget(content_)),
      tabBar_(new QWidget(this)),
      navigationBar_(new QWidget(this)) {
    // Tests scope_ because the parameter has already been moved from. Both services are used later
    // without a null check, the coordinator for instance in onApplicationStateChanged().
    if (!scope_.syncCoordinator || !scope_.preferences)
        throw ArgumentError(QStringLiteral("scope"), QStringLiteral("needs its services"));
    setObjectName(QStringLiteral("app-shell"));
    setAutoFillBackground(true);
    appBar_->setObjectName(QStringLiteral("app-bar"));
    bannerHost_->setObjectName(QStringLiteral("status-banner-slot"));
    bannerSlot_ = new QVBoxLayout(bannerHost_);
    bannerSlot_->setContentsMargins(0, 0, 0, 0);
    bannerSlot_->setSpacing(0);
    // The host stays a fixed page of content_ while bind() replaces the stack inside it, so
    // render() can switch between tabs and access notice without regard to which stack is current.
    auto* tabStackLayout = new QVBoxLayout(tabStackHost_);
    tabStackLayout->setContentsMargins(0, 0, 0, 0);

    // The menus, the app bar's actions and the access notice.
    menus_ = new ShellMenus(this, appBar_, content_, &tasksController_, onSignIn_);
    {
        QPointer<RepositoryAppShell> self(this);
        // Set once for all scopes: openSyncConflicts() reads scope_.conflicts when it is called,
        // so it opens the conflicts of the scope bound at that moment.
        menus_->setOpenSyncConflicts([self] {
            if (self) self->openSyncConflicts();
        });
    }
    gate_ = menus_->accessGate();
    content_->addWidget(tabStackHost_);
    content_->addWidget(gate_);

    // The tab bar (wide) and the navigation bar (narrow).
    tabBar_->setObjectName(QStringLiteral("shell-tab-bar"));
    navigationBar_->setObjectName(QStringLiteral("shell-navigation-bar"));
    keepClearOfSnackBar(navigationBar_);
    for (QWidget* bar : {tabBar_, navigationBar_}) {
        bar->setAttribute(Qt::WA_StyledBackground);
        // The id selector limits the rule to the bar itself; without it the border would also
        // reach the widgets inside. It uses objectName(), so the names must be set before this
        // loop. Each bar has its line on the side that faces the content: the tab bar below, the
        // navigation bar above.
        bar->setStyleSheet(
            QStringLiteral("QWidget#%1 { background: %2; border-%3: 1px solid %4; }")
                .arg(bar->objectName(),
                     QColor::fromRgba(bar == tabBar_ ? theme::kBackground : theme::kCard).name(),
                     bar == tabBar_ ? QStringLiteral("bottom") : QStringLiteral("top"),
                     QColor::fromRgba(theme::kOutline).name()));
    }
    auto* tabRow = new QHBoxLayout(tabBar_);
    tabRow->setContentsMargins(8, 0, 8, 0);
    tabRow->setSpacing(0);
    auto* navigationRow = new QHBoxLayout(navigationBar_);
    navigationRow->setContentsMargins(4, 0, 4, 4);
    navigationRow->setSpacing(0);
    for (int index = 0; index < kTabCount; ++index) {
        const TabEntry& entry = kTabs[size_t(index)];
        auto* tab = new ShellTabButton(ShellTabButton::Form::tab, entry.hasChooser, tabBar_);
        // The two tabs with sections have names of their own here, but not in the navigation bar.
        // The other three names occur once in each bar, so a lookup by name should start from the
        // bar that is meant.
        tab->setObjectName(index == knowledge ? QStringLiteral("knowledge-base-dropdown")
                           : index == tasks   ? QStringLiteral("tasks-dropdown")
                                              : QStringLiteral("shell-tab-%1").arg(index));
        // openChooser() is handed only the button and reads this property to learn whose sections
        // to list.
        tab->setProperty("tabIndex", index);
        // Sized by their content first (the room left is shared equally), so that a long
        // title takes what a short one leaves rather than being elided beside free room.
        tabRow->addWidget(tab);
        tabButtons_[size_t(index)] = tab;
        // A click in the tab bar only selects, and does nothing on the selected tab. The
        // navigation bar goes through selectTab() instead, where a second tap on knowledge or
        // tasks opens the section chooser.
        connect(tab, &ShellTabButton::clicked, this, [this, index] { changeTab(index); });
        auto* destination =
            new ShellTabButton(ShellTabButton::Form::navigation, entry.hasChooser, navigationBar_);
        destination->setObjectName(QStringLiteral("shell-tab-%1").arg(index));
        destination->setProperty("tabIndex", index);
        navigationRow->addWidget(destination, 1);
        navigationButtons_[size_t(index)] = destination;
        connect(destination, &ShellTabButton::clicked, this, [this, index] { selectTab(index); });
        for (ShellTabButton* button : {tab, destination}) {
            connect(button, &ShellTabButton::chooserRequested, this,
                    [this, button] { openChooser(button); });
        }
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(appBar_);
    layout->addWidget(tabBar_);
    layout->addWidget(bannerHost_);
    layout->addWidget(content_, 1);
    layout->addWidget(navigationBar_);

    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &RepositoryAppShell::onApplicationStateChanged);
    connect(&translations(), &TranslationService::localeChanged, this,
            &RepositoryAppShell::retranslate);
    wide_ = width() >= kWideMinWidth;
    // Comes before the two calls below: chainTabOrder() collects the app bar's stops, and bind()
    // ends up in render(), which shows or hides the search action.
    addSearchAction();
    chainTabOrder();
    // Last, because bind() redraws through retranslate() and render(), which use the buttons, the
    // gate and the menus made above. The argument is a copy of scope_, so bind() can move it back
    // into scope_.
    bind(scope_);
}

// Builds the whole chain anew from the current stops, so it can be repeated when an action joins
// the app bar, as bind() does for the conflicts. The navigation bar is left out;
// focusNextPrevChild() places it.
void RepositoryAppShell::chainTabOrder() {
    // Tab follows the app bar left to right, then the tab bar (the actions are made in another
    // order: the search last of all, the conflicts once a scope has them).
    QList<QWidget*> order = menus_->appBarStops();
    for (ShellTabButton* tab : tabButtons_) order << tab;
    tab_order::chain(order);
}

RepositoryAppShell::~RepositoryAppShell() {
    // The tabs, and those of an earlier scope still waiting to go, go while the members they
    // use (the tasks controller) still exist.
    for (const QPointer<LazyIndexedStack>& old : retiringStacks_) delete old.data();
    delete tabStack_;
    tabStack_ = nullptr;
}

void RepositoryAppShell::bind(AppShellScope scope) {
    // Checked before anything is touched, so a refused scope leaves the earlier one bound and its
    // subscription running.
    if (!scope.syncCoordinator || !scope.preferences)
        throw ArgumentError(QStringLiteral("scope"), QStringLiteral("needs its services"));
    // Ends the old subscription before the scope changes, so that a status of the old coordinator
    // cannot overwrite the new scope's status_.
    statusSubscription_.cancel();
    scope_ = std::move(scope);
    // Late work compares its own copy with this number. The constructor's bind makes it 1; a
    // restore begun then that resumes after a second bind finds 2 and stops without changing
    // anything.
    ++binding_;
    restored_ = false;
    firstLocalDataScheduled_ = false;

    // Fresh tabs for the scope; each is built the first time it is shown.
    if (tabStack_) {
        // deleteLater() takes effect only back in the event loop. Should the shell be destroyed
        // before that, its destructor deletes the stack from this list; a stack already gone reads
        // as null through its QPointer, and deleting null does nothing.
        retiringStacks_.append(tabStack_);
        tabStack_->deleteLater();
    }
    std::vector<LazyIndexedStack::Builder> builders;
    for (int index = 0; index < kTabCount; ++index)
        builders.push_back([this, index](QWidget* parent) { return buildTab(index, parent); });
    // Starts on the tab selected so far, 0 in a new shell, until restoreUiState() has read the
    // remembered one. The builders read scope_ at the time they run, so scope_ must already be the
    // new one here.
    tabStack_ = new LazyIndexedStack(std::move(builders), selectedTab_, tabStackHost_);
    tabStack_->setObjectName(QStringLiteral("repository-tab-stack"));
    tabStack_->setProperty("scope", scope_.scope.toString());
    tabStackHost_->layout()->addWidget(tabStack_);

    // The conflicts stand after the search buttons and before the manual sync; the action is
    // made once a scope has conflicts to offer (a local profile never does).
    const bool conflicts = scope_.scope.isOnlineAccount() && scope_.conflicts;
    // The action is made at most once. A later scope without conflicts takes away its repository
    // and hides it, and the next scope with conflicts uses the same button again.
    if (conflicts && !conflictsAction_) {
        conflictsAction_ = new SyncConflictsAction(nullptr, appBar_);
        menus_->conflictsSlot()->addWidget(conflictsAction_);
        chainTabOrder();
    }
    if (conflictsAction_) {
        conflictsAction_->setRepository(conflicts ? scope_.conflicts : nullptr);
        conflictsAction_->setVisible(conflicts);
    }

    // Read directly, so that the redraw below already decides by the new scope's status instead of
    // waiting for the stream to report one.
    status_ = scope_.syncCoordinator->status();
    QPointer<RepositoryAppShell> self(this);
    statusSubscription_ =
        scope_.syncCoordinator->statuses().listen([self](const SyncStatus& status) {
            if (self) self->onStatus(status);
        });
    bindBanners(true);
    // Before retranslate(), whose render() also redraws the menus: they must hold the new scope by
    // then.
    menus_->bind(scope_);
    retranslate();
    // Not awaited: the shell is already drawn with the current tab and view, and restoreUiState()
    // draws it again when the preferences have been read.
    restoreUiState();
}

void RepositoryAppShell::setBannerActions(RuntimeBannerActions actions) {
    bannerActions_ = std::move(actions);
    bindBanners(false);
}

void RepositoryAppShell::bindBanners(bool rebind) {
    // Works on a copy, so the shell's own sign-in stands in for a missing one only in what the
    // banners receive, while bannerActions_ keeps exactly what setBannerActions() was given.
    RuntimeBannerActions actions = bannerActions_;
    if (!actions.onSignIn) actions.onSignIn = onSignIn_;
    RuntimeBannerSources sources{scope_.scope, scope_.syncCoordinator, scope_.authState,
                                 scope_.connectivityState};
    if (!statusBanner_) {
        statusBanner_ = new RuntimeStatusBanner(sources, actions, bannerHost_);
        bannerSlot_->addWidget(statusBanner_);
    } else {
        statusBanner_->setActions(actions);
        if (rebind) statusBanner_->bind(sources);
    }
    // Every bound scope gets a new update banner: its check and its dismissal last as long as
    // the scope stays open.
    if (rebind && updateBanner_) {
        delete updateBanner_;
        updateBanner_ = nullptr;
    }
    // After a rebind the old banner is gone, so a local profile or an account without an update
    // source ends up with none. When only the actions changed, the existing banner stays, with its
    // state, and just gets the new callback.
    if (rebind && scope_.scope.isOnlineAccount() && scope_.updateSource) {
        updateBanner_ =
            new OptionalUpdateBanner(scope_.updateSource, actions.onOpenUpdate, {}, bannerHost_);
        bannerSlot_->addWidget(updateBanner_);
    } else if (updateBanner_) {
        updateBanner_->setOnOpenUpdate(actions.onOpenUpdate);
    }
}

QCoro::Task<void> RepositoryAppShell::openSyncConflicts() {
    return openSyncConflictsPage(this, scope_.conflicts);
}

// Chooses by tab and by what the scope offers. A people, knowledge, tasks or assistant tab without
// its repository or services falls through to the placeholder, while the shared tab gets its
// screen in any case, if need be over a repository that stands for unavailable pages.
QWidget* RepositoryAppShell::buildTab(int index, QWidget* parent) {
    if (index == people && scope_.people.people) {
        auto* host = new PeopleRepositoryView(std::nullopt, std::nullopt, scope_.people, parent);
        host->setObjectName(QStringLiteral("people-") + scope_.scope.toString());
        return host;
    }
    if (index == knowledge && scope_.knowledge.journal) {
        auto* host =
            new KnowledgeBaseRepositoryView(knowledgeInputs(), &knowledgeController_, parent);
        host->setObjectName(QStringLiteral("knowledge-") + scope_.scope.toString());
        return host;
    }
    if (index == tasks && scope_.tasks) {
        QPointer<RepositoryAppShell> self(this);
        auto* host = new TasksRepositoryView(
            scope_.tasks, scope_.scope, scope_.services, tasksView_,
            [self](int view) {
                if (self) self->setTasksViewIndex(view);
            },
            &tasksController_, {}, parent);
        host->setObjectName(QStringLiteral("tasks-") + scope_.scope.toString());
        return host;
    }
    if (index == assistant && scope_.services) {
        QPointer<RepositoryAppShell> self(this);
        // Copies for the callback below: a link request belongs to the scope this tab was built
        // for, even if the shell has bound another one since.
        const RepositoryScope scope = scope_.scope;
        const std::shared_ptr<OnlineAppServices> services = scope_.services;
        auto* host = new AiChatRepositoryView(
            scope, services, scope_.preferences,
            [self, scope, services]() -> QCoro::Task<bool> {
                // The lambda hands back another coroutine's task and is not a coroutine itself,
                // because a lambda coroutine reads its captures from the lambda object, which may
                // be gone when it resumes. A co_return here would turn it into one, hence the
                // helper for the plain false.
                if (!self) return linkedNowhere();
                return showTelegramLinkDialog(self, scope, services);
            },
            {}, parent);
        host->setObjectName(QStringLiteral("ai-") + scope_.scope.toString());
        return host;
    }
    if (index == shared) {
        auto repository = scope_.sharedPages
                              ? scope_.sharedPages
                              : std::make_shared<UnavailableSharedPagesRepository>(scope_.scope);
        return new SharedPagesRepositoryView(std::move(repository), parent);
    }
    auto* placeholder = new TabPlaceholder(index, parent);
    placeholder->show(tabTitle(index));
    return placeholder;
}

// The current section is part of the title of the two tabs that have sections: with tasksView_ at
// 3 the tasks label is followed by a dot and the label of row 3, the backlog. Placeholders showing
// it must be refreshed when the section changes.
QString RepositoryAppShell::tabTitle(int index) const {
    QString title = shellText(kTabs[size_t(index)].tabLabelKey);
    if (index == knowledge)
        title +=
            QStringLiteral(" · ") + shellText(kKnowledgeSections[size_t(knowledgeMode())].labelKey);
    if (index == tasks)
        title += QStringLiteral(" · ") + shellText(kTaskSections[size_t(tasksView_)].labelKey);
    return title;
}

void RepositoryAppShell::updatePlaceholders() {
    if (!tabStack_) return;
    for (int index = 0; index < kTabCount; ++index) {
        // TabPlaceholder has no Q_OBJECT, so qobject_cast cannot be used for it. The cast gives
        // null for a real screen and for a null widget, and both are skipped.
        auto* placeholder = dynamic_cast<TabPlaceholder*>(tabStack_->widgetAt(index));
        if (placeholder) placeholder->show(tabTitle(index));
    }
}

QWidget* RepositoryAppShell::tabContent(int index) const {
    return tabStack_ ? tabStack_->widgetAt(index) : nullptr;
}

// Only an online account can be gated; a local profile passes whatever its status says. The gate
// lifts through onStatus(): the first status with an installed snapshot makes render() bring the
// tabs back.
bool RepositoryAppShell::isGated() const {
    return scope_.scope.isOnlineAccount() && !status_.hasInstalledSnapshot();
}

void RepositoryAppShell::onStatus(const SyncStatus& status) {
    status_ = status;
    render();
}

void RepositoryAppShell::onApplicationStateChanged(Qt::ApplicationState state) {
    // Every state other than active, such as inactive, hidden or suspended, is reported as not
    // active.
    scope_.syncCoordinator->setAppActive(state == Qt::ApplicationActive);
}

QCoro::Task<void> RepositoryAppShell::restoreUiState() {
    QPointer<RepositoryAppShell> self(this);
    const int binding = binding_;
    auto preferences = scope_.preferences;
    // Both reads are started before either is awaited, so the second does not have to wait for the
    // first to finish.
    auto readingTab = readQuietly(preferences, kSelectedTabPreference);
    auto readingView = readQuietly(preferences, kTasksViewPreference);
    const std::optional<qint64> tab = co_await std::move(readingTab);
    const std::optional<qint64> view = co_await std::move(readingView);
    // During the waits the shell may have been destroyed or bound to another scope, whose own
    // restore then counts. No member may be touched between the first co_await and this line, and
    // self must be tested before binding_ is read.
    if (!self || binding != binding_) co_return;
    // The view first: the tasks tab, built when the remembered tab shows it, starts with it.
    if (view && *view >= 0 && *view < qint64(kTaskSections.size())) tasksView_ = int(*view);
    // A tasks tab that is already built still shows the earlier view and must be told. One built
    // later receives tasksView_ from buildTab().
    if (auto* host = qobject_cast<TasksRepositoryView*>(tabContent(tasks)))
        host->setViewIndex(tasksView_);
    // A stored number outside the tabs, say 5 where 0 to 4 exist, is ignored and the current tab
    // stays.
    if (tab && *tab >= 0 && *tab < kTabCount) {
        selectedTab_ = int(*tab);
        tabStack_->setIndex(selectedTab_);
    }
    restored_ = true;
    updatePlaceholders();
    render();
}

void RepositoryAppShell::changeTab(int index) {
    // The test for the selected tab also spares a redraw and a write of the preference when the
    // same tab is clicked again.
    if (index == selectedTab_ || index < 0 || index >= kTabCount) return;
    selectedTab_ = index;
    tabStack_->setIndex(index);
    render();
    writeQuietly(scope_.preferences, kSelectedTabPreference, index);
}

QCoro::Task<void> RepositoryAppShell::selectTab(int index) {
    // Must come before the general test below, which would drop a tap on the selected tab. With
    // tasks selected, a tap on tasks opens its chooser; with people selected, a tap on people
    // falls through to that test and does nothing.
    if ((index == tasks || index == knowledge) && index == selectedTab_) {
        // The compact chooser lives in the navigation bar; without it nothing happens.
        if (!wide_ && !isGated()) co_await openChooser(navigationButtons_[size_t(index)]);
        co_return;
    }
    if (index == selectedTab_ || index < 0 || index >= kTabCount) co_return;
    selectedTab_ = index;
    tabStack_->setIndex(index);
    render();
    // The redraw is done before this wait, and no member is used after it, since the shell may be
    // gone by the time the write has finished.
    co_await writeQuietly(scope_.preferences, kSelectedTabPreference, index);
}

void RepositoryAppShell::setTasksViewIndex(int index) {
    if (index == tasksView_ || index < 0 || index >= int(kTaskSections.size())) return;
    // Set before the tasks tab is told: if its callback from buildTab() reports the same number
    // back, the first test of this method ends the exchange.
    tasksView_ = index;
    if (auto* host = qobject_cast<TasksRepositoryView*>(tabContent(tasks))) {
        host->setViewIndex(index);
    }
    updatePlaceholders();
    render();
    writeQuietly(scope_.preferences, kTasksViewPreference, index);
}

void RepositoryAppShell::setKnowledgeMode(int mode) {
    // The mode later serves as an index into the sections, so an unknown number must not reach the
    // controller. Unlike the tasks view, the mode is not written to the preferences here.
    if (mode < 0 || mode >= int(kKnowledgeSections.size())) return;
    // The knowledge tab follows the controller; the shell redraws on its change.
    knowledgeController_.setValue(KnowledgeBaseMode(mode));
}

QCoro::Task<void> RepositoryAppShell::openChooser(ShellTabButton* button) {
    const int tab = button->property("tabIndex").toInt();
    const bool isTasks = tab == tasks;
    const int current = isTasks ? tasksView_ : knowledgeMode();
    const int count = isTasks ? int(kTaskSections.size()) : int(kKnowledgeSections.size());
    QPointer<RepositoryAppShell> self(this);
    // The menu may stay open for a long time, and the shell or the button can be destroyed
    // meanwhile, so both are checked after the wait.
    QPointer<ShellTabButton> chooser(button);
    auto* menu = new QMenu(button);
    menu->setObjectName(isTasks ? QStringLiteral("tasks-section-menu")
                                : QStringLiteral("knowledge-section-menu"));
    for (int index = 0; index < count; ++index) {
        const ShellSection& section =
            isTasks ? kTaskSections[size_t(index)] : kKnowledgeSections[size_t(index)];
        // The text after a tab stands at the entry's end: the current section's check mark.
        QAction* action = addChoice(menu, QString::number(index),
                                    shellText(section.labelKey) +
                                        (index == current ? QStringLiteral("\t\u2713") : QString()),
                                    material_icons::icon(QString::fromLatin1(section.icon)));
        action->setCheckable(true);
        action->setChecked(index == current);
        if (index == current) menu->setActiveAction(action);
    }
    const QPoint at = button->mapToGlobal(QPoint(0, 0));
    const QString chosen = co_await choose(menu, at);
    bool picked = false;
    // toInt() also returns 0 when the text is not a number, which would count as the first
    // section. The flag tells such an answer from a real "0".
    const int index = chosen.toInt(&picked);
    if (!picked || !self || !chooser) co_return;
    if (isTasks) {
        setTasksViewIndex(index);
    } else {
        setKnowledgeMode(index);
    }
}

void RepositoryAppShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    render();
}

bool RepositoryAppShell::focusNextPrevChild(bool next) {
    // The navigation bar stands under the tab's content, whose parts join the end of the
    // window's focus chain as they are made (a tab built when first shown, rows that come with
    // data): before each move of Tab, the bar goes back to the end, so that Tab reaches it after
    // the content and Shift+Tab before it.
    if (navigationBar_->isVisible()) {
        QList<QWidget*> destinations;
        for (ShellTabButton* button : navigationButtons_) destinations << button;
        tab_order::moveToEnd(destinations);
    }
    return QWidget::focusNextPrevChild(next);
}

// Gives the buttons their first texts as well: the constructor leaves them empty, and its bind()
// ends up here. Later calls come from each bind and each language change.
void RepositoryAppShell::retranslate() {
    for (int index = 0; index < kTabCount; ++index) {
        const TabEntry& entry = kTabs[size_t(index)];
        tabButtons_[size_t(index)]->setEntry(QString::fromLatin1(entry.tabIcon), QString(),
                                             shellText(entry.tabLabelKey));
        navigationButtons_[size_t(index)]->setEntry(
            QString::fromLatin1(entry.navigationIcon),
            QString::fromLatin1(entry.navigationSelectedIcon), shellText(entry.navigationLabelKey));
    }
    updatePlaceholders();
    render();
}

// Can be repeated at will, as it only derives from members and the width. At 759 pixels the
// navigation bar shows, at 760 the tab bar, and from 900 the app bar has its title too. While
// gated, both bars and the search action are hidden at each width and the access notice replaces
// the tabs.
void RepositoryAppShell::render() {
    wide_ = width() >= kWideMinWidth;
    const bool gated = isGated();
    appBar_->setTitle(wide_ && width() >= kTitleMinWidth ? shellText("app_title") : QString());
    tabBar_->setVisible(wide_ && !gated);
    navigationBar_->setVisible(!wide_ && !gated);
    content_->setCurrentWidget(gated ? gate_ : tabStackHost_);
    searchAction_->setVisible((selectedTab_ == knowledge || selectedTab_ == people) && !gated);
    for (int index = 0; index < kTabCount; ++index) {
        tabButtons_[size_t(index)]->setSelected(index == selectedTab_);
        navigationButtons_[size_t(index)]->setSelected(index == selectedTab_);
    }
    menus_->render();
}

// ---- The notes search ----

void RepositoryAppShell::addSearchAction() {
    searchAction_ = makeIconButton(QStringLiteral("search"), QString(), appBar_);
    searchAction_->setObjectName(QStringLiteral("knowledge-base-search"));
    // First of the app bar's actions, before the tasks search, conflicts and sync.
    menus_->searchNotesSlot()->addWidget(searchAction_);
    connect(searchAction_, &QToolButton::clicked, this, &RepositoryAppShell::openGlobalSearch);
    auto retranslateAction = [this] {
        const QString tip = shellText("home.knowledge_base_page.search.panel.title.default");
        searchAction_->setToolTip(tip);
        searchAction_->setAccessibleName(tip);
    };
    retranslateAction();
    // The button is the connection's context, so the lambda is no longer called once the button is
    // destroyed.
    connect(&translations(), &TranslationService::localeChanged, searchAction_, retranslateAction);
    // The mode is part of the knowledge tab's title, and that tab may be a placeholder when the
    // scope has no journal, so placeholders are refreshed along with the bars.
    connect(&knowledgeController_, &KnowledgeBaseRepositoryController::valueChanged, this, [this] {
        updatePlaceholders();
        render();
    });
}

KnowledgeHostInputs RepositoryAppShell::knowledgeInputs() {
    // A copy is completed and returned; scope_.knowledge itself stays as it was given.
    KnowledgeHostInputs inputs = scope_.knowledge;
    inputs.scope = scope_.scope;
    inputs.services = scope_.services;
    QPointer<RepositoryAppShell> self(this);
    inputs.openPerson = [self](PlaintextSearchResult result) -> QCoro::Task<bool> {
        if (!self) return linkedNowhere();
        return self->openSearchPerson(std::move(result));
    };
    const int binding = binding_;
    inputs.onFirstData = [self, binding] {
        // The stack of an earlier scope can outlive a bind for a while. The comparison keeps its
        // first data from being counted for the scope bound now.
        if (self && self->binding_ == binding) self->scheduleFirstLocalDataMetric();
    };
    return inputs;
}

void RepositoryAppShell::scheduleFirstLocalDataMetric() {
    // However often the feed reports, one figure is recorded for each bind, which clears the flag.
    if (firstLocalDataScheduled_) return;
    firstLocalDataScheduled_ = true;
    // Mode and recorder are settled now, and the callback does not touch the shell, so a bind
    // before the next frame cannot change what is recorded. Only a raw pointer to the recorder is
    // captured: one supplied by the scope must live until that frame.
    const SyncV5ClientMode mode = scope_.scope.isOnlineAccount()  ? SyncV5ClientMode::onlineAccount
                                  : scope_.scope.isLocalProfile() ? SyncV5ClientMode::localProfile
                                                                  : SyncV5ClientMode::unknown;
    SyncV5StartupObservability* startup =
        scope_.startup ? scope_.startup : &syncV5StartupObservability();
    // Once the frame that shows the notes the feed has just built is drawn.
    afterNextFrame(window(), [startup, mode] { startup->recordFirstLocalData(mode); });
}

void RepositoryAppShell::openGlobalSearch() {
    if (selectedTab_ == knowledge) {
        knowledgeController_.openSearch();
        return;
    }
    // Counts as an ordinary tab change, so the knowledge tab is also remembered for the next
    // start. The timer below has the shell as its context and does not fire if the shell goes
    // first.
    changeTab(knowledge);
    // After the next frame, when the knowledge tab is shown (and attached to the controller).
    QTimer::singleShot(0, this, [this] { knowledgeController_.openSearch(); });
}

QCoro::Task<bool> RepositoryAppShell::openSearchPerson(PlaintextSearchResult result) {
    // A copy, because the method waits twice: the checks and the new page then use the same
    // repositories, even if another scope is bound in between.
    const PeopleHostInputs people = scope_.people;
    if (!result.personId || !people.people) co_return false;
    QPointer<RepositoryAppShell> self(this);
    const QString personId = *result.personId;
    auto readingPerson = firstOf(people.people->watchPerson(personId));
    const std::optional<PersonRecord> person = co_await std::move(readingPerson);
    if (!self || !person) co_return false;
    std::optional<QString> eventId;
    // Only an event hit needs this second read. Its event must still be among the person's events,
    // otherwise the answer is false although the person exists; for other hits eventId stays empty
    // and the page opens on the person alone.
    if (result.entityType == PlaintextSearchEntityType::personEvent) {
        auto readingEvents = firstOf(people.people->watchEvents(personId));
        const QList<PersonEventRecord> events = co_await std::move(readingEvents);
        if (!self) co_return false;
        const bool found = std::any_of(events.begin(), events.end(), [&](const auto& event) {
            return event.id == result.entityId;
        });
        if (!found) co_return false;
        eventId = result.entityId;
    }
    Navigator* navigator = Navigator::of(self);
    if (!navigator) co_return false;
    // Created without a parent only after the last check that can return false, so no early exit
    // leaves a page behind.
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("search-person-page"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new AppBar(person->displayName, page));
    column->addWidget(new PeopleRepositoryView(personId, eventId, people, page), 1);
    // The page stays until the user goes back; nothing waits for that.
    navigator->push(page);
    co_return true;
}

}  // namespace vellumby

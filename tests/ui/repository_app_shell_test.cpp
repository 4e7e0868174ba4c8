/*
 * Drives the repository app shell in a shown window through clicks, key presses, resizes and
 * published sync statuses, then checks what it shows, selects and stores. The main fixture keeps
 * preferences in a temporary file behind a wrapper that records writes, and holds a sync
 * coordinator into which tests push statuses; a smaller fixture serves the banner and assistant
 * tests. A test seeds preferences or the coordinator's current status first, opens the shell, and
 * acts once the shell reports itself restored. Stored values, menus and status changes arrive
 * through the event loop, so those results are polled instead of read straight after the action.
 */
#include "ui/app/repository_app_shell.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>

#include "application/no_network_online_app_services.h"
#include "data/preferences/shared_preferences_device_preferences.h"
#include "domain/sync/unavailable_sync_conflicts_repository.h"
#include "support/counting_preferences.h"
#include "support/keyboard.h"
#include "support/menu_clicks.h"
#include "support/people_fixture.h"
#include "support/run_task.h"
#include "support/test_sync_coordinator.h"
#include "support/ui_fixture.h"
#include "ui/ai/ai_chat_repository_view.h"
#include "ui/app/shell_tab_button.h"
#include "ui/people/people_page.h"
#include "ui/people/people_repository_view.h"
#include "widgets/app_bar.h"
#include "widgets/elided_line_label.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// The two kinds of scope behave differently below: a local profile opens straight to its tabs,
// while an account stays behind the access notice until its sync status lets it through.
const RepositoryScope kProfile =
    RepositoryScope::localProfile(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
const RepositoryScope kShellAccount =
    RepositoryScope::onlineAccount(QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7"));

// The shell over real device preferences (a file in a temporary folder) and a test sync
// coordinator, in a shown window.
class RepositoryAppShellTest : public UiTest {
protected:
    // GoogleTest builds a new fixture object for each test, so the folder and its preferences file
    // start empty every time. Within one test the file persists, and tests that open several
    // shells must reset the keys they depend on.
    void SetUp() override {
        UiTest::SetUp();
        store_ = PreferenceStore::open(dir_.filePath(QStringLiteral("preferences.json")));
        // The shell gets the wrapper, so its own writes are recorded, while store() seeds through
        // inner() and goes past the record.
        preferences_ = std::make_shared<CountingPreferences>(
            std::make_shared<SharedPreferencesDevicePreferences>(store_));
        sync_ = std::make_shared<TestSyncCoordinator>();
    }
    // The window owns the shell, and the shell holds a callback into this fixture. Destroying the
    // window here, before the fixture's members go, keeps that callback from outliving signIns_.
    void TearDown() override { window_.reset(); }

    // Opens a shell as the only child of a window, with no margins, so that the shell is exactly
    // as wide as the window. The shell belongs to the window: shell_ dangles once window_ is
    // reset. The function must return void because a failed ASSERT returns from here only, with
    // the failure recorded in the calling test.
    void openShell(RepositoryScope scope = kProfile, int width = 400) {
        QWidget* window = makeWindow(width, 760);
        shell_ = new RepositoryAppShell(
            {scope, sync_, preferences_}, [this] { ++signIns_; }, window);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(shell_);
        QApplication::processEvents();
        // Construction does not finish the restore. Reading selectedTab() or tasksView() before
        // this point could give a default instead of the stored value.
        ASSERT_TRUE(processEventsUntil([&] { return shell_->isRestored(); }));
        settle();  // the layout follows the bars the first render showed
    }
    // Takes any QVariant, so a test can also store a value of the wrong type, such as the text "2"
    // under an integer key.
    void store(const QString& key, QVariant value) {
        runTask(preferences_->inner()->write(key, std::move(value)));
    }
    // Gives an empty optional when there is no integer to read. Comparing that with a number is
    // false, so the polling conditions simply keep waiting until the shell's write has landed.
    std::optional<qint64> stored(const QString& key) {
        return runTask(preferences_->readInteger(key));
    }
    template <typename T = QWidget>
    T* find(const QString& name) {
        // The search covers all descendants, hidden ones included, and gives null when no widget
        // has both the name and the type.
        return shell_->findChild<T*>(name);
    }
    // Searches below the navigation bar instead of the whole shell. Both bars exist at every
    // width, one of them hidden, and the tab bar test looks up its entry under the same kind of
    // name, "shell-tab-1".
    ShellTabButton* navigation(int index) {
        return find<QWidget>(QStringLiteral("shell-navigation-bar"))
            ->findChild<ShellTabButton*>(QStringLiteral("shell-tab-%1").arg(index));
    }
    // An empty string means that the tab has not been built yet. The tab must hold a placeholder,
    // as the tabs read here do because openShell() passes a scope without people or services.
    QString placeholderTitle(int index) {
        QWidget* content = shell_->tabContent(index);
        if (!content) return QString();
        return content->findChild<QLabel*>(QStringLiteral("shell-tab-placeholder-title"))->text();
    }
    // Returns null if no menu shows up before the wait gives up, so callers assert on the result
    // first. A popup of another type does not end the wait.
    QMenu* openMenu() {
        QMenu* menu = nullptr;
        processEventsUntil([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr;
        });
        return menu;
    }

    // Declared first and therefore destroyed last: the folder is removed only after the store that
    // uses a file in it has been released by this fixture.
    QTemporaryDir dir_;
    std::shared_ptr<PreferenceStore> store_;
    std::shared_ptr<CountingPreferences> preferences_;
    std::shared_ptr<TestSyncCoordinator> sync_;
    RepositoryAppShell* shell_ = nullptr;
    int signIns_ = 0;
};

}  // namespace

// A value that cannot be used falls back to 0 and is not clamped: tab 7 becomes 0, not the last
// tab, and view 6 becomes 0 although 5 is accepted. The two keys are judged separately, so a tab
// stored as text gives tab 0 while the view beside it still restores as 5.
TEST_F(RepositoryAppShellTest, RestoresTheRememberedTabAndViewWithoutWritingBack) {
    const struct {
        const char* name;
        QVariant tab;  // invalid: nothing stored
        QVariant view;
        int expectedTab;
        int expectedView;
    } cases[] = {
        {"both in range", 3, 3, 3, 3},
        {"too large", 7, 6, 0, 0},
        {"negative", -1, QVariant(), 0, 0},
        {"stored as text", QStringLiteral("2"), 5, 0, 5},
        {"nothing stored", QVariant(), QVariant(), 0, 0},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The rows share one preferences file. Without the removal, the last row would find the
        // view 5 left by the row before it instead of nothing.
        runTask(preferences_->remove(kSelectedTabPreference));
        runTask(preferences_->remove(kTasksViewPreference));
        if (testCase.tab.isValid()) store(kSelectedTabPreference, testCase.tab);
        if (testCase.view.isValid()) store(kTasksViewPreference, testCase.view);
        // Cleared after the seeding and before the shell opens, so whatever is recorded from here
        // on was written by the shell.
        preferences_->writes.clear();
        openShell();
        EXPECT_EQ(shell_->selectedTab(), testCase.expectedTab);
        EXPECT_EQ(shell_->tasksView(), testCase.expectedView);
        ASSERT_NE(shell_->tabContent(testCase.expectedTab), nullptr);
        EXPECT_TRUE(shell_->tabContent(testCase.expectedTab)->isVisible());
        EXPECT_TRUE(navigation(testCase.expectedTab)->isSelected());
        // Gives a delayed write the chance to happen; checked at once, an unwanted write back
        // could be missed.
        settle();
        EXPECT_TRUE(preferences_->writes.empty());
    }
}

// The pairs 759/760 and 899/900 pin both thresholds from each side: at 760 the tab bar replaces
// the navigation bar, and at 900 the app's name joins the app bar. One shell is resized through
// all rows, so the layout has to switch live and not just when it is built.
TEST_F(RepositoryAppShellTest, TheWidthDecidesTheLayout) {
    const struct {
        int width;
        bool tabBar;
        QString title;
    } cases[] = {
        {390, false, QString()},
        {759, false, QString()},
        {760, true, QString()},
        {899, true, QString()},
        {900, true, QStringLiteral("Vellumby")},
        {1280, true, QStringLiteral("Vellumby")},
    };
    openShell(kProfile, 390);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.width);
        window_->resize(testCase.width, 760);
        QApplication::processEvents();
        // Stops the test if the window did not take the size, for example because of a minimum
        // width. The thresholds would otherwise be checked at the wrong width.
        ASSERT_EQ(shell_->width(), testCase.width);
        EXPECT_EQ(shell_->isWide(), testCase.tabBar);
        EXPECT_EQ(find(QStringLiteral("shell-tab-bar"))->isVisible(), testCase.tabBar);
        EXPECT_EQ(find(QStringLiteral("shell-navigation-bar"))->isVisible(), !testCase.tabBar);
        EXPECT_EQ(shell_->appBar()->title(), testCase.title);
        EXPECT_TRUE(find(QStringLiteral("repository-tab-stack"))->isVisible());
        // Without the app's name the mode chip leads the bar, with no gap kept for the name.
        if (testCase.tabBar && testCase.title.isEmpty()) {
            auto* chip = find<QPushButton>(QStringLiteral("mode-chip"));
            EXPECT_LE(chip->mapTo(shell_->appBar(), QPoint(0, 0)).x(), 16);
        }
    }
}

// Follows one tab change there and back. The selection changes within the click itself, so it is
// checked directly, while the stored value is polled. The pointer to the first tab's content is
// kept to prove on return that the same widget is shown again.
TEST_F(RepositoryAppShellTest, ATapOnTheTabBarSelectsAndRemembersTheTab) {
    openShell(kProfile, 1280);
    QWidget* knowledgeTab = shell_->tabContent(0);
    ASSERT_NE(knowledgeTab, nullptr);
    EXPECT_EQ(placeholderTitle(0), QStringLiteral("Knowledge base · Journal"));
    EXPECT_EQ(shell_->tabContent(1), nullptr);  // built on first show

    auto* people = find<ShellTabButton>(QStringLiteral("shell-tab-1"));
    ASSERT_NE(people, nullptr);
    EXPECT_TRUE(people->labelShown());
    QTest::mouseClick(people, Qt::LeftButton);
    EXPECT_EQ(shell_->selectedTab(), 1);
    EXPECT_TRUE(processEventsUntil([&] { return stored(kSelectedTabPreference) == 1; }));
    EXPECT_TRUE(shell_->tabContent(1)->isVisible());
    EXPECT_EQ(placeholderTitle(1), QStringLiteral("People"));

    // The knowledge tab was kept, not built again.
    QTest::mouseClick(find<ShellTabButton>(QStringLiteral("knowledge-base-dropdown")),
                      Qt::LeftButton);
    EXPECT_EQ(shell_->selectedTab(), 0);
    EXPECT_EQ(shell_->tabContent(0), knowledgeTab);
    EXPECT_TRUE(processEventsUntil([&] { return stored(kSelectedTabPreference) == 0; }));
}

// In a narrow window a message stands above the navigation bar: a click on a destination
// while the message shows reaches the destination, not the message.
TEST_F(RepositoryAppShellTest, ASnackBarLeavesTheNavigationBarWithinReach) {
    openShell(kProfile, 400);
    showSnackBar(shell_, {QStringLiteral("Task saved")});
    QWidget* window = shell_->window();
    ShellTabButton* people = navigation(1);
    const QPoint point = people->mapTo(window, people->rect().center());
    // childAt() returns the deepest widget at the point, which can be a child of the button, so
    // both the button and its descendants count as a hit.
    QWidget* hit = window->childAt(point);
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(hit == people || people->isAncestorOf(hit)) << hit->objectName().toStdString();
    // The click goes to the widget found at that spot, with the point mapped into its coordinates.
    // Sending it to the button directly would succeed even with a message lying over it, because
    // QTest delivers to the widget it is given.
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(window, point));
    EXPECT_EQ(shell_->selectedTab(), 1);
    SnackBarHost* snacks = SnackBarHost::of(shell_);
    EXPECT_EQ(snacks->currentText(), QStringLiteral("Task saved"));
    EXPECT_LE(snacks->geometry().bottom(),
              find(QStringLiteral("shell-navigation-bar"))->mapTo(window, QPoint(0, 0)).y());
}

// A click on the Tasks destination has two meanings: it selects the entry when another tab is
// shown, and opens the view menu when Tasks is already selected. The arrow appears with the
// selection to announce the second meaning.
TEST_F(RepositoryAppShellTest, TheSelectedTasksDestinationOpensTheViewChooser) {
    openShell(kProfile, 390);
    QTest::mouseClick(navigation(2), Qt::LeftButton);
    // Waiting for the write lets the first click take full effect, so that the next line would
    // notice a menu opened by it.
    ASSERT_TRUE(processEventsUntil([&] { return stored(kSelectedTabPreference) == 2; }));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(navigation(2)->arrowShown());
    EXPECT_FALSE(navigation(0)->arrowShown());
    EXPECT_EQ(placeholderTitle(2), QStringLiteral("Tasks · Day"));

    QTest::mouseClick(navigation(2), Qt::LeftButton);
    QMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), QStringLiteral("tasks-section-menu"));
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 6);
    // Nothing was stored, so the current view is 0. Its entry carries the check mark and is also
    // the active one, which is where keyboard movement starts.
    EXPECT_TRUE(actions[0]->isChecked());
    EXPECT_EQ(menu->activeAction(), actions[0]);
    EXPECT_EQ(actions[3]->text(), QStringLiteral("Backlog"));
    ASSERT_TRUE(clickMenuEntry(QStringLiteral("tasks-section-menu"), QStringLiteral("3")));
    ASSERT_TRUE(processEventsUntil([&] { return stored(kTasksViewPreference) == 3; }));
    EXPECT_EQ(shell_->tasksView(), 3);
    EXPECT_EQ(placeholderTitle(2), QStringLiteral("Tasks · Backlog"));
    EXPECT_EQ(shell_->selectedTab(), 2);

    // Dismissing the chooser changes nothing.
    QTest::mouseClick(navigation(2), Qt::LeftButton);
    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->actions()[3]->isChecked());
    menu->close();
    settle();
    EXPECT_EQ(shell_->tasksView(), 3);
    // One write in total: the pick of Backlog. Dismissing the menu, or choosing view 3 again on
    // closing, would have to show up as a second one.
    EXPECT_EQ(preferences_->writes[kTasksViewPreference], 1);
}

// On the tab bar a mouse click opens the chooser only when it hits the arrow, unlike on the
// navigation bar, where a click on the selected entry is enough. Knowledge is the default tab, so
// its arrow is there without a first click.
TEST_F(RepositoryAppShellTest, TheKnowledgeChooserOfTheTabBarPicksTheMode) {
    openShell(kProfile, 1280);
    auto* chooser = find<ShellTabButton>(QStringLiteral("knowledge-base-dropdown"));
    ASSERT_TRUE(chooser->arrowShown());
    const QPoint arrow = chooser->arrowRect().center();
    QTest::mouseClick(chooser, Qt::LeftButton, Qt::NoModifier, arrow);
    QMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    ASSERT_TRUE(clickMenuEntry(QStringLiteral("knowledge-section-menu"), QStringLiteral("1")));
    EXPECT_TRUE(processEventsUntil([&] { return shell_->knowledgeMode() == 1; }));
    EXPECT_EQ(placeholderTitle(0), QStringLiteral("Knowledge base · Pages"));
    // A tap beside the arrow on the selected tab opens nothing.
    QTest::mouseClick(chooser, Qt::LeftButton, Qt::NoModifier, QPoint(4, chooser->height() / 2));
    // The click landed 4 pixels from the left edge, away from the arrow. Settling first means that
    // a menu opening late would still be caught.
    settle();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// The keyboard reaches a tab bar's section chooser as a tap on its arrow does: a key that presses
// the selected entry opens its chooser, and a pick from the keyboard changes the section.
TEST_F(RepositoryAppShellTest, AKeyPressingTheSelectedChooserTabOpensItsChooser) {
    const struct {
        const char* tab;
        int tabIndex;
        Qt::Key key;
        const char* menu;
    } cases[] = {
        {"tasks-dropdown", 2, Qt::Key_Space, "tasks-section-menu"},
        {"tasks-dropdown", 2, Qt::Key_Return, "tasks-section-menu"},
        {"knowledge-base-dropdown", 0, Qt::Key_Space, "knowledge-section-menu"},
        {"knowledge-base-dropdown", 0, Qt::Key_Enter, "knowledge-section-menu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        SCOPED_TRACE(c.key);
        // Starting on tab 1 leaves both choosers unselected. Resetting the view to 0 matters for
        // the second row: the first one picked view 1, and Down would then lead to 2 instead of
        // the expected 1.
        store(kSelectedTabPreference, 1);
        store(kTasksViewPreference, 0);
        openShell(kProfile, 1280);
        auto* chooser = find<ShellTabButton>(QString::fromLatin1(c.tab));
        ASSERT_TRUE(tabTo(chooser));
        // An entry not selected yet is selected, as a click selects it, and opens nothing.
        ASSERT_TRUE(pressKey(c.key));
        ASSERT_TRUE(processEventsUntil([&] { return shell_->selectedTab() == c.tabIndex; }));
        settle();
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        ASSERT_TRUE(chooser->arrowShown());
        // The next key goes to whatever has the focus, so the chooser must keep it while the tab's
        // content is being shown.
        ASSERT_TRUE(chooser->hasFocus());

        ASSERT_TRUE(pressKey(c.key));
        QMenu* menu = openMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->objectName(), QString::fromLatin1(c.menu));
        // Down to the next section and Return picks it.
        QTest::keyClick(menu, Qt::Key_Down);
        // The menu opens on the current section, 0, so one Down followed by Return gives section 1
        // in either chooser.
        QTest::keyClick(menu, Qt::Key_Return);
        if (c.tabIndex == 2) {
            EXPECT_TRUE(processEventsUntil([&] { return shell_->tasksView() == 1; }));
        } else {
            EXPECT_TRUE(processEventsUntil([&] { return shell_->knowledgeMode() == 1; }));
        }
        // Closes this row's shell before the next row stores its starting values, so no open shell
        // is around while they change. The chooser and menu pointers end here too.
        window_.reset();
    }
}

// Tab goes through the app bar's controls left to right as they are shown (the mode chip, the
// search, the conflicts, the sync button, the menu), then along the tab bar.
TEST_F(RepositoryAppShellTest, TabGoesThroughTheAppBarAndTheTabBarInTheOrderShown) {
    // Built by hand because openShell() has no way to pass a conflicts repository, and the
    // conflicts button has to be among the stops.
    AppShellScope scope{kShellAccount, sync_, preferences_};
    scope.conflicts = std::make_shared<UnavailableSyncConflictsRepository>(kShellAccount);
    QWidget* window = makeWindow(1280, 760);
    shell_ = new RepositoryAppShell(
        scope, [this] { ++signIns_; }, window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(shell_);
    ASSERT_TRUE(processEventsUntil([&] { return shell_->isRestored(); }));
    settle();

    // Collects the widgets that Tab can land on and orders them by their left edge within the bar.
    // The policy is tested as a bit: Qt::StrongFocus contains Qt::TabFocus and counts,
    // Qt::ClickFocus does not.
    auto stopsLeftToRight = [&](QWidget* bar) {
        QList<QWidget*> stops;
        for (QWidget* widget : bar->findChildren<QWidget*>())
            if (widget->isVisible() && widget->isEnabled() &&
                (widget->focusPolicy() & Qt::TabFocus))
                stops << widget;
        std::sort(stops.begin(), stops.end(), [bar](QWidget* a, QWidget* b) {
            return a->mapTo(bar, QPoint()).x() < b->mapTo(bar, QPoint()).x();
        });
        return stops;
    };
    const QList<QWidget*> appBar = stopsLeftToRight(find(QStringLiteral("app-bar")));
    const QList<QWidget*> tabBar = stopsLeftToRight(find(QStringLiteral("shell-tab-bar")));
    QStringList expected;
    for (QWidget* stop : appBar + tabBar) expected << stop->objectName();
    // The expected order is derived from the screen, so a control that is missing would be missing
    // from both lists and the comparison would still hold. These checks make sure the important
    // ones take part.
    ASSERT_TRUE(expected.contains(QStringLiteral("knowledge-base-search")));
    ASSERT_TRUE(expected.contains(QStringLiteral("open-sync-conflicts")));
    ASSERT_TRUE(expected.contains(QStringLiteral("manual-sync")));

    appBar.first()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == appBar.first(); }));
    QStringList reached{appBar.first()->objectName()};
    // Bounded by the number of expected stops: if the focus gets stuck on one widget, its name
    // repeats in the list and the comparison fails instead of the loop running forever.
    while (reached.size() < expected.size()) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                : QString());
    }
    EXPECT_EQ(reached, expected);
}

// In a narrow window the navigation bar stands under the tab's content: Tab goes through the app
// bar, then the content (made after the bars, and its rows after that), then the navigation bar
// left to right, and from its last entry back to the app bar.
TEST_F(RepositoryAppShellTest, InANarrowWindowTabReachesTheNavigationBarAfterTheContent) {
    PeopleFixture fixture(false);
    fixture.savePerson(PeopleFixture::countedId(100), QStringLiteral("Ann"));
    AppShellScope scope{kProfile, sync_, preferences_};
    // With these services in the scope the people tab is the real screen and not a placeholder,
    // which gives the content rows that can take the focus.
    scope.people = {fixture.people, fixture.tasks, fixture.linkedDeletes,
                    [&fixture] { return fixture.nextId(); }};
    QWidget* window = makeWindow(400, 760);
    shell_ = new RepositoryAppShell(
        scope, [this] { ++signIns_; }, window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(shell_);
    ASSERT_TRUE(processEventsUntil([&] { return shell_->isRestored(); }));
    settle();
    ASSERT_FALSE(shell_->isWide());
    QTest::mouseClick(navigation(RepositoryAppShell::people), Qt::LeftButton);
    QWidget* content = shell_->tabContent(RepositoryAppShell::people);
    ASSERT_NE(content, nullptr);
    // The people's rows come with the first answer of their query, after the screen was made.
    auto* people = qobject_cast<PeopleRepositoryView*>(content);
    ASSERT_NE(people, nullptr);
    // The page may not exist yet on the first polls, hence the null check. Walking the focus chain
    // before Ann's row is there would miss stops that are added to it late.
    ASSERT_TRUE(processEventsUntil([&] {
        if (!people->page()) return false;
        for (const Person& person : people->page()->people())
            if (person.displayName() == QStringLiteral("Ann")) return true;
        return false;
    }));
    settle();

    QWidget* appBar = find(QStringLiteral("app-bar"));
    QWidget* navigationBar = find(QStringLiteral("shell-navigation-bar"));
    // Numbers the three regions in the order Tab should visit them: 0 for the app bar, 2 for the
    // navigation bar, 1 for anything else, which is taken as content.
    auto part = [&](QWidget* widget) {
        if (appBar->isAncestorOf(widget)) return 0;
        if (navigationBar->isAncestorOf(widget)) return 2;
        return 1;
    };
    // The walk must begin at the first stop of the app bar. A stop before it would be reached
    // last, as a 0 after the 2s, and break the sorted order.
    QWidget* first = find(QStringLiteral("knowledge-base-search"));
    ASSERT_TRUE(first->isVisible());
    first->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == first; }));
    QList<QWidget*> reached{first};
    // Ends when the focus is back at the start, which is not added a second time. The limit of 80
    // presses turns a chain that never closes into a failed assertion below.
    for (int press = 0; press < 80; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == first) break;
        reached << QApplication::focusWidget();
    }
    ASSERT_EQ(QApplication::focusWidget(), first) << "Tab never came back to the app bar";
    QStringList parts;
    QStringList navigationOrder;
    for (QWidget* widget : reached) {
        ASSERT_NE(widget, nullptr);
        parts << QString::number(part(widget)) + QLatin1Char(' ') + widget->objectName();
        if (part(widget) == 2) navigationOrder << widget->objectName();
    }
    QList<int> order;
    for (QWidget* widget : reached) order << part(widget);
    // Sorted region numbers mean that no region is entered again after being left: 0, 0, 1, 1, 2
    // passes, while 0, 2, 1 fails.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()))
        << parts.join(QStringLiteral(", ")).toStdString();
    // An order such as 0, 0, 2 is sorted as well, so the content needs its own check that it was
    // visited at all.
    EXPECT_TRUE(order.contains(1)) << "no stop in the content";
    QStringList expectedNavigation;
    for (int index = 0; index < RepositoryAppShell::kTabCount; ++index)
        expectedNavigation << QStringLiteral("shell-tab-%1").arg(index);
    EXPECT_EQ(navigationOrder, expectedNavigation);
}

TEST_F(RepositoryAppShellTest, TheTabBarShowsEveryTitleWholeWhileTheBarHasRoomForAll) {
    // 760 is the narrowest width at which the tab bar appears, so it leaves the titles the least
    // room.
    const ScreenLook cases[] = {
        {"en", 760, 14}, {"ru", 760, 14}, {"en", 1000, 20}, {"ru", 1000, 20}};
    for (const ScreenLook& c : cases) {
        const ScopedScreenLook look(c);
        openShell(kProfile, c.width);
        QWidget* bar = find(QStringLiteral("shell-tab-bar"));
        ASSERT_TRUE(bar->isVisible());
        const QList<ShellTabButton*> entries = bar->findChildren<ShellTabButton*>();
        ASSERT_EQ(entries.size(), RepositoryAppShell::kTabCount);
        // With either chooser selected (it then shows its arrow), every title is drawn whole.
        for (const char* selected : {"knowledge-base-dropdown", "tasks-dropdown"}) {
            auto* chooser = find<ShellTabButton>(QString::fromLatin1(selected));
            // The click is meant only to select; on an entry that is already selected, it could
            // open the chooser instead.
            if (!chooser->isSelected()) QTest::mouseClick(chooser, Qt::LeftButton);
            ASSERT_TRUE(chooser->isSelected());
            // shownLabel() is compared with the full label, so a shortened or left-out title shows
            // up as a difference.
            for (ShellTabButton* entry : entries)
                EXPECT_EQ(entry->shownLabel(), entry->label()) << selected;
        }
        // The window goes before the scoped look does, so no shell is open while the look is
        // undone at the end of the iteration.
        window_.reset();
    }
    translations().setLocale(QStringLiteral("en"));
}

// A window of 400 pixels at one and a half times the usual scale is 267 wide: every label of
// the navigation bar still shows whole, in both languages, selected or not.
TEST_F(RepositoryAppShellTest, TheNavigationBarShowsEveryLabelWholeInANarrowWindowAtALargeScale) {
    for (const char* locale : {"en", "ru"}) {
        SCOPED_TRACE(locale);
        translations().setLocale(QString::fromLatin1(locale));
        // 400 / 1.5 is 266.7, rounded up to 267.
        openShell(kProfile, 267);
        for (int selected = 0; selected < RepositoryAppShell::kTabCount; ++selected) {
            QTest::mouseClick(navigation(selected), Qt::LeftButton);
            // Clicking an entry that is already selected can open its chooser, as the first round
            // may do with tab 0. An open popup would get in the way of the following clicks.
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
            ASSERT_TRUE(processEventsUntil([&] { return navigation(selected)->isSelected(); }));
            for (int index = 0; index < RepositoryAppShell::kTabCount; ++index)
                EXPECT_EQ(navigation(index)->shownLabel(), navigation(index)->label())
                    << "selected " << selected;
        }
        window_.reset();
    }
    translations().setLocale(QStringLiteral("en"));
}

// On a window wide enough for the app's name beside the mode chip, the name shows whole, also
// when the window has grown to that width after it opened.
TEST_F(RepositoryAppShellTest, TheAppsNameIsShownWholeBesideTheModeChip) {
    struct Case {
        ScreenLook look;
        int openedAt;
    };
    // The first two rows open at their final width. The others open at 760 and 390, both below the
    // 900 at which the name appears, so there the name has to be put in and laid out by the
    // resize.
    const Case cases[] = {{{"en", 1280, 14}, 1280},
                          {{"ru", 1280, 20}, 1280},
                          {{"en", 1280, 20}, 760},
                          {{"ru", 1280, 14}, 390}};
    for (const Case& c : cases) {
        const ScopedScreenLook look(c.look);
        openShell(kProfile, c.openedAt);
        window_->resize(c.look.width, window_->height());
        auto* title = find<AppBar>(QStringLiteral("app-bar"))->findChild<ElidedLineLabel*>();
        ASSERT_NE(title, nullptr);
        // The check for an empty full text is needed because two empty strings are equal: without
        // it, the wait would end before the name has been set.
        EXPECT_TRUE(processEventsUntil(
            [&] { return !title->fullText().isEmpty() && title->text() == title->fullText(); },
            5000))
            << title->text().toStdString() << " of " << title->fullText().toStdString();
        window_.reset();
    }
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(RepositoryAppShellTest, APlainTabEntryNarrowerThan90PixelsShowsOnlyItsIcon) {
    // The buttons are tested on their own, without a shell, so that resize() sets the exact width.
    // 89 and 90 are the two sides of the limit.
    ShellTabButton entry(ShellTabButton::Form::tab, false);
    entry.setEntry(QStringLiteral("people_alt"), QString(), QStringLiteral("People"));
    entry.resize(89, 48);
    EXPECT_FALSE(entry.labelShown());
    entry.resize(90, 48);
    EXPECT_TRUE(entry.labelShown());
    ShellTabButton chooser(ShellTabButton::Form::tab, true);
    chooser.resize(200, 48);
    // The arrow depends on the selection, not on room: 200 pixels are plenty, yet it stays hidden
    // and its rectangle empty, so no click can count as being on it, until the entry is selected.
    EXPECT_FALSE(chooser.arrowShown());
    EXPECT_TRUE(chooser.arrowRect().isEmpty());
    chooser.setSelected(true);
    EXPECT_TRUE(chooser.arrowShown());
    EXPECT_FALSE(chooser.arrowRect().isEmpty());
}

TEST_F(RepositoryAppShellTest, AnAccountWithoutASnapshotShowsTheAccessNotice) {
    // Set before the shell opens, so its first render already finds the account without data.
    sync_->current = SyncStatus(SyncPhase::bootstrapping);
    openShell(kShellAccount, 1280);
    auto* gate = find(QStringLiteral("account-access-gate"));
    auto* action = find<QPushButton>(QStringLiteral("account-access-action"));
    auto* message = find<QLabel>(QStringLiteral("account-access-message"));
    EXPECT_TRUE(shell_->isGated());
    EXPECT_TRUE(gate->isVisible());
    EXPECT_FALSE(find(QStringLiteral("repository-tab-stack"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("shell-tab-bar"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("shell-navigation-bar"))->isVisible());
    // isVisibleTo() asks whether the slot would show if the shell does, so it answers for hiding
    // done inside the shell only. Banners must keep their place while the tabs are gated.
    EXPECT_TRUE(find(QStringLiteral("status-banner-slot"))->isVisibleTo(shell_));
    EXPECT_TRUE(gate->findChild<Spinner*>()->isVisible());
    EXPECT_EQ(
        message->text(),
        QStringLiteral("Downloading your account's data. This takes a moment the first time."));
    // The notice's button starts one synchronization through the coordinator, even while the phase
    // is still bootstrapping.
    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([&] { return sync_->synchronizations == 1; }));

    // (What the notice offers for each session state: the shell menus' tests.)
    sync_->publish(SyncStatus(SyncPhase::offline, QStringLiteral("offline")));
    // Going offline ends the progress display but not the gate: the spinner disappears and the
    // message changes from downloading to a failure.
    ASSERT_TRUE(processEventsUntil([&] { return !gate->findChild<Spinner*>()->isVisible(); }));
    EXPECT_EQ(message->text().left(36), QStringLiteral("Your account's data could not be dow"));

    // The last argument, true, is what opens the gate. The notice then gives way to the tab bar
    // and the tabs without the shell being built again.
    sync_->publish(SyncStatus(SyncPhase::idle, std::nullopt, true));
    ASSERT_TRUE(processEventsUntil([&] { return !shell_->isGated(); }));
    EXPECT_FALSE(gate->isVisible());
    EXPECT_TRUE(find(QStringLiteral("shell-tab-bar"))->isVisible());
    EXPECT_TRUE(find(QStringLiteral("repository-tab-stack"))->isVisible());
}

TEST_F(RepositoryAppShellTest, ALocalProfileIsNeverGated) {
    // The last argument is false here, where the account test needs true to get past the notice. A
    // local profile shows its tabs regardless.
    sync_->current = SyncStatus(SyncPhase::idle, std::nullopt, false);
    openShell(kProfile, 390);
    EXPECT_FALSE(shell_->isGated());
    EXPECT_FALSE(find(QStringLiteral("account-access-gate"))->isVisible());
    EXPECT_TRUE(find(QStringLiteral("shell-navigation-bar"))->isVisible());
}

TEST_F(RepositoryAppShellTest, TheLifecycleReachesTheSyncCoordinator) {
    openShell();
    // Only Qt::ApplicationActive counts as active. Hidden followed by Suspended keeps the value at
    // false and must still produce two reports, so repeated values are not merged.
    const std::pair<Qt::ApplicationState, bool> cases[] = {
        {Qt::ApplicationInactive, false}, {Qt::ApplicationActive, true},
        {Qt::ApplicationHidden, false},   {Qt::ApplicationSuspended, false},
        {Qt::ApplicationActive, true},
    };
    for (const auto& [state, active] : cases) {
        const size_t before = sync_->appActive.size();
        // Emitting the application's signal by hand runs the shell's handler without the platform
        // having to change state.
        emit qGuiApp->applicationStateChanged(state);
        ASSERT_EQ(sync_->appActive.size(), before + 1) << state;
        EXPECT_EQ(sync_->appActive.back(), active) << state;
    }
    // A removed shell reports nothing.
    delete shell_;
    // Deleting the shell also removed it from its window's children, so TearDown does not delete
    // it a second time. The count must stay the same because the connection ended with the shell.
    const size_t before = sync_->appActive.size();
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(sync_->appActive.size(), before);
}

TEST_F(RepositoryAppShellTest, ANewScopeGetsFreshTabsAndItsOwnStatus) {
    openShell(kProfile, 390);
    QWidget* profileTab = shell_->tabContent(0);
    // A QPointer turns null when its widget is destroyed, so it can be tested safely after the old
    // tab is gone, unlike the plain pointer.
    QPointer<QWidget> watched(profileTab);
    auto accountSync = std::make_shared<TestSyncCoordinator>();
    accountSync->current = SyncStatus(SyncPhase::bootstrapping);
    store(kSelectedTabPreference, 4);
    shell_->bind({kShellAccount, accountSync, preferences_});
    // Widgets released with deleteLater() wait for a deferred delete event. Sending those events
    // here makes the old tab's destruction happen before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(watched);
    ASSERT_TRUE(processEventsUntil([&] { return shell_->isRestored(); }));
    EXPECT_EQ(shell_->scope(), kShellAccount);
    EXPECT_TRUE(shell_->isGated());
    // The remembered tab is read again for the new scope: the 4 stored just before bind() is
    // restored even though the gate hides the tabs.
    EXPECT_EQ(shell_->selectedTab(), 4);
    // The old scope's statuses no longer reach the shell.
    sync_->publish(SyncStatus(SyncPhase::idle, std::nullopt, true));
    // The status just published would have opened the gate if the shell still listened to the old
    // coordinator. Settling first gives such a leftover connection time to act.
    settle();
    EXPECT_TRUE(shell_->isGated());
    accountSync->publish(SyncStatus(SyncPhase::idle, std::nullopt, true));
    EXPECT_TRUE(processEventsUntil([&] { return !shell_->isGated(); }));
}

// ---- The banner slot and the people tab ----

namespace {

// An update source that always offers one version and counts the checks.
class CountingUpdateSource : public OptionalAppUpdateSource {
public:
    // The passed version is ignored, so an update is on offer whatever the app reports as its own.
    // The counter goes up once per call, which lets tests tell a new check from a banner that was
    // kept.
    QCoro::Task<std::optional<QString>> newerAppVersion(QString) override {
        ++checks;
        co_return QStringLiteral("9.0.0");
    }
    int checks = 0;
};

class ShellBannersTest : public UiTest {
protected:
    void TearDown() override { window_.reset(); }

    // Takes a whole scope, so each test can choose which optional services the shell gets. The
    // returned shell belongs to the window and is valid until TearDown.
    RepositoryAppShell* open(AppShellScope scope) {
        QWidget* window = makeWindow(800, 700);
        auto* shell = new RepositoryAppShell(
            std::move(scope), [this] { ++signIns; }, window);
        auto* layout = new QVBoxLayout(window);
        layout->addWidget(shell);
        processEventsUntil([&] { return shell->isRestored(); });
        return shell;
    }

    QTemporaryDir dir;
    // Uses dir in its initializer, so dir has to stay declared above it: members are initialized
    // in the order of declaration.
    std::shared_ptr<DevicePreferences> preferences =
        std::make_shared<SharedPreferencesDevicePreferences>(
            PreferenceStore::open(dir.filePath(QStringLiteral("preferences.json"))));
    std::shared_ptr<TestSyncCoordinator> sync = std::make_shared<TestSyncCoordinator>();
    std::shared_ptr<CountingUpdateSource> updates = std::make_shared<CountingUpdateSource>();
    int signIns = 0;
};

TEST_F(ShellBannersTest, AnAccountsBannersSitInTheSlotAndANewScopeChecksAgain) {
    AppShellScope scope{kShellAccount, sync, preferences};
    scope.authState = std::make_shared<AuthStateStore>(AuthStatus::required);
    scope.updateSource = updates;
    RepositoryAppShell* shell = open(scope);
    QWidget* slot = shell->findChild<QWidget*>(QStringLiteral("status-banner-slot"));
    ASSERT_NE(shell->statusBanner(), nullptr);
    EXPECT_EQ(shell->statusBanner()->parentWidget(), slot);
    ASSERT_TRUE(processEventsUntil([&] { return shell->statusBanner()->isVisible(); }));
    QTest::mouseClick(shell->findChild<QPushButton*>(QStringLiteral("status-sign-in")),
                      Qt::LeftButton);
    EXPECT_EQ(signIns, 1);
    ASSERT_TRUE(processEventsUntil([&] { return shell->updateBanner()->isVisible(); }));
    EXPECT_EQ(updates->checks, 1);

    // A local profile shows neither banner.
    shell->bind({kProfile, sync, preferences});
    // The two banners leave differently: the status banner object remains and is hidden, while the
    // update banner is removed and its getter gives null.
    EXPECT_FALSE(shell->statusBanner()->isVisible());
    EXPECT_EQ(shell->updateBanner(), nullptr);

    // The account opened again gets a new update banner with its own check.
    shell->bind(scope);
    // The same source is bound again, so the count going from 1 to 2 shows that the new banner
    // asked for itself and did not reuse the earlier answer.
    ASSERT_TRUE(processEventsUntil([&] { return shell->updateBanner()->isVisible(); }));
    EXPECT_EQ(updates->checks, 2);
}

}  // namespace

// The assistant tab is the assistant chat of the scope's services; a shell without services
// keeps its placeholder there.
TEST_F(ShellBannersTest, TheAssistantTabIsTheChatOfTheScopesServices) {
    AppShellScope scope{kShellAccount, sync, preferences};
    scope.services = std::make_shared<NoNetworkOnlineAppServices>(kShellAccount);
    RepositoryAppShell* shell = open(scope);
    // runTask() completes the selection before the content is read; a tab is built when first
    // shown, so there would be nothing to inspect earlier.
    runTask(shell->selectTab(RepositoryAppShell::assistant));
    EXPECT_NE(qobject_cast<AiChatRepositoryView*>(shell->tabContent(RepositoryAppShell::assistant)),
              nullptr);

    // This scope carries no services. Binding replaces the tabs of the previous scope, so its chat
    // must not be found under the assistant tab any more.
    shell->bind(AppShellScope{kProfile, sync, preferences});
    runTask(shell->selectTab(RepositoryAppShell::assistant));
    EXPECT_EQ(qobject_cast<AiChatRepositoryView*>(shell->tabContent(RepositoryAppShell::assistant)),
              nullptr);
}

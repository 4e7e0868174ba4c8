// The people tab's host over a real scope database: it owns the people view model, starts
// over for new repositories and releases the view model with itself.

#include "ui/people/people_repository_view.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "data/preferences/shared_preferences_device_preferences.h"
#include "domain/sync/local_only_sync_coordinator.h"
#include "support/people_fixture.h"
#include "support/run_task.h"
#include "support/test_constants.h"
#include "support/ui_fixture.h"
#include "ui/app/repository_app_shell.h"
#include "ui/people/people_page.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

class PeopleHostTest : public UiTest {
protected:
    PeopleHostInputs inputs() {
        // Each call hands over the fixture's own repository pointers, so two results differ only
        // in what a test changes afterwards. The id lambda captures the fixture, which therefore
        // has to outlive the hosts that use it.
        return {fixture.people, fixture.tasks, fixture.linkedDeletes,
                [this] { return fixture.nextId(); }};
    }
    // Reads the page's list of people and not the drawn widgets. A host without a page counts as
    // not showing the name, so this can be polled before the page exists.
    bool shows(PeopleRepositoryView* host, const QString& name) {
        if (!host->page()) return false;
        for (const Person& person : host->page()->people())
            if (person.displayName() == name) return true;
        return false;
    }

    PeopleFixture fixture{false};
};

TEST_F(PeopleHostTest, NewRepositoriesStartOverAndTheOldViewModelIsReleased) {
    fixture.savePerson(PeopleFixture::countedId(100), QStringLiteral("Ann"));
    QWidget* window = makeWindow(420, 700);
    auto* host = new PeopleRepositoryView(std::nullopt, std::nullopt, inputs(), window);
    EXPECT_EQ(host->viewModel(), nullptr);  // made when first shown
    host->resize(420, 700);
    host->show();
    ASSERT_TRUE(processEventsUntil([&] { return shows(host, QStringLiteral("Ann")); }));
    // A QPointer turns null when its object is destroyed. A raw pointer would dangle, and a new
    // view model at the same address could pass for the old one.
    QPointer<RepositoryPeoplePageViewModel> first = host->viewModel();

    // A new id source alone keeps the view model.
    PeopleHostInputs sameRepositories = inputs();
    // Only the id source differs here; the repository pointers equal those the host already has.
    sameRepositories.newUuid = [] {
        return QStringLiteral("f0000000-0000-4000-8000-0000000000ff");
    };
    host->setInputs(sameRepositories);
    EXPECT_EQ(host->viewModel(), first.data());

    // The repositories of a newly opened container of the same scope.
    PeopleHostInputs fresh = inputs();
    // A new repository object over the same store: the pointer differs while the data stays, so
    // Ann has to be loaded again by the new view model.
    fresh.people = std::make_shared<DriftPeopleRepository>(fixture.f.store);
    host->setInputs(fresh);
    // No events are processed after setInputs, so the old view model has to be gone by the time
    // the call returns; a deferred delete would fail here.
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(host->viewModel(), nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return shows(host, QStringLiteral("Ann")); }));
    // Bob is saved after the new view model has loaded Ann, so seeing him shows that it follows
    // later changes too.
    fixture.savePerson(PeopleFixture::countedId(101), QStringLiteral("Bob"));
    ASSERT_TRUE(processEventsUntil([&] { return shows(host, QStringLiteral("Bob")); }));

    QPointer<RepositoryPeoplePageViewModel> second = host->viewModel();
    // Deleting a child widget also takes it out of its parent, so the window does not delete it a
    // second time.
    delete host;
    EXPECT_TRUE(second.isNull());
}

TEST_F(PeopleHostTest, TwoHostsHaveIndependentViewModels) {
    const PersonRecord ann =
        fixture.savePerson(PeopleFixture::countedId(100), QStringLiteral("Ann"));
    QWidget* window = makeWindow(420, 700);
    auto* tab = new PeopleRepositoryView(std::nullopt, std::nullopt, inputs(), window);
    tab->show();
    // This host is opened on Ann's id, while the tab has none. Both get the same repositories, so
    // these alone must not lead to a shared view model.
    auto* hit = new PeopleRepositoryView(ann.id, std::nullopt, inputs(), window);
    hit->show();
    ASSERT_TRUE(processEventsUntil([&] { return tab->viewModel() && hit->viewModel(); }));
    EXPECT_NE(tab->viewModel(), hit->viewModel());
    QPointer<RepositoryPeoplePageViewModel> hitModel = hit->viewModel();
    delete hit;
    EXPECT_TRUE(hitModel.isNull());
    // The tab has to go on working after the other host and its view model are gone.
    ASSERT_TRUE(processEventsUntil([&] { return shows(tab, QStringLiteral("Ann")); }));
}

TEST_F(PeopleHostTest, TheShellsPeopleTabHostsThePeopleScreen) {
    fixture.savePerson(PeopleFixture::countedId(100), QStringLiteral("Ann"));
    QTemporaryDir dir;
    const RepositoryScope scope = RepositoryScope::localProfile(kProfileUuid);
    AppShellScope shellScope{
        scope, std::make_shared<LocalOnlySyncCoordinator>(),
        std::make_shared<SharedPreferencesDevicePreferences>(
            PreferenceStore::open(dir.filePath(QStringLiteral("preferences.json"))))};
    shellScope.people = inputs();
    QWidget* window = makeWindow(800, 700);
    auto* shell = new RepositoryAppShell(
        shellScope, [] {}, window);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(shell);
    // The tab is selected only once the shell has finished restoring, so the two do not overlap.
    ASSERT_TRUE(processEventsUntil([&] { return shell->isRestored(); }));
    runTask(shell->selectTab(RepositoryAppShell::people));
    // The cast gives null if the tab holds another kind of widget, and the assertion then stops
    // the test before host is used.
    auto* host = qobject_cast<PeopleRepositoryView*>(shell->tabContent(RepositoryAppShell::people));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->objectName(), QStringLiteral("people-") + scope.toString());
    ASSERT_TRUE(processEventsUntil([&] { return shows(host, QStringLiteral("Ann")); }));
}

}  // namespace

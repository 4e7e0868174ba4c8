// The knowledge tab with its notes search over a real local profile database: where a search
// begins and returns to, how hits open, and the shell's search action and person hits.

#include "ui/app/knowledge_base_repository_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/preferences/shared_preferences_device_preferences.h"
#include "diagnostics/sync_v5_startup_observability.h"
#include "domain/sync/local_only_sync_coordinator.h"
#include "support/clipped_texts.h"
#include "support/dialog_reach.h"
#include "support/keyboard.h"
#include "support/knowledge_fixture.h"
#include "support/log_capture.h"
#include "support/menu_clicks.h"
#include "support/ui_fixture.h"
#include "ui/app/repository_app_shell.h"
#include "ui/app/shell_tab_button.h"
#include "ui/journal/journal_view_model.h"
#include "ui/pages/pages_view_model.h"
#include "ui/pages/private_page_document.h"
#include "ui/search/notes_search_controller.h"
#include "utils/async_event.h"
#include "widgets/attachments/attachment_manager_widget.h"
#include "widgets/journal/journal_feed.h"
#include "widgets/journal/note_widget.h"
#include "widgets/navigator.h"
#include "widgets/page_document_editor.h"
#include "widgets/page_search_highlight.h"
#include "widgets/people/person_detail.h"
#include "widgets/search/search_inputs.h"
#include "widgets/search/search_results_view.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// The id of a page that the test data does not contain at first. The test that uses it saves a
// page under this id only when its simulated server answers.
const QString kMissingPage = QStringLiteral("c0000000-0000-4000-8000-000000000001");

// Puts the knowledge tab alone in a window over a local database. The tests act through the
// widgets, the tab's view models and the controller, which belongs to the test and not to the
// view. The view in host is owned by the window, so it is valid only as long as that window.
class KnowledgeHostTest : public UiTest {
protected:
    // The window comes from the base class and would otherwise be destroyed after this class's own
    // members. The view in it uses the controller and the data, so it has to go while they still
    // exist.
    void TearDown() override { window_.reset(); }

    // May be called more than once in a test. host then points to the new view, while data and
    // controller stay the same, so saved records and the chosen mode carry over from one view to
    // the next.
    KnowledgeBaseRepositoryView* open(KnowledgeHostInputs inputs) {
        QWidget* window = makeWindow(800, 700);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        host = new KnowledgeBaseRepositoryView(std::move(inputs), &controller, window);
        layout->addWidget(host);
        QApplication::processEvents();
        return host;
    }

    // Types `text` into the search panel as the user does, waits for the results and closes
    // the panel.
    void search(const QString& text) {
        controller.openSearch();
        ASSERT_TRUE(processEventsUntil([&] { return host->searchPanel() != nullptr; }));
        RepositoryNotesSearchSheet* panel = host->searchPanel();
        auto* field = panel->findChild<QLineEdit*>(QStringLiteral("repository-notes-search"));
        ASSERT_NE(field, nullptr);
        // A second search may find the earlier words still in the field. Selecting them lets the
        // typed text replace them instead of being added to them.
        field->selectAll();
        QTest::keyClicks(field, text);
        RepositoryNotesSearchController* search = host->searchController();
        // Highlight words exist once a search has given results, loading() rules out one still
        // running, and the comparison of the text rules out results that belong to a shorter,
        // half-typed query.
        ASSERT_TRUE(processEventsUntil([&] {
            return search->highlightWords().has_value() && !search->loading() &&
                   search->queryText() == text;
        }));
        closePanel();
    }
    // Closes the panel with its own button. This does not end the search: the results and the
    // status bar stay. searchPanel() becomes null when the panel is done, but its sheet may still
    // be sliding out, so tests that go on with the Tab key wait for that too.
    void closePanel() {
        RepositoryNotesSearchSheet* panel = host->searchPanel();
        ASSERT_NE(panel, nullptr);
        QTest::mouseClick(panel->findChild<QToolButton*>(QStringLiteral("close-search-panel")),
                          Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return host->searchPanel() == nullptr; }));
    }
    // The search's result list once it shows (null when it does not), and the row of the last hit
    // card in it that `matches` (-1 when none does).
    QListView* shownHits() {
        QListView* hits = nullptr;
        const bool shown = processEventsUntil([&] {
            // Looked up anew on each turn, because the list is not made until a search first shows
            // its results.
            hits = host->findChild<QListView*>(QStringLiteral("notes-search-result-list"));
            return hits && hits->isVisible();
        });
        return shown ? hits : nullptr;
    }
    static int cardRow(const QListView* hits,
                       const std::function<bool(const PlaintextSearchResult&)>& matches) {
        // The model holds rows of other kinds as well as cards, so a row here is not an index into
        // the controller's results(). With a model of another type the cast gives null, the loop
        // does not run and the answer is -1.
        const auto* rows = qobject_cast<const SearchResultsModel*>(hits->model());
        int card = -1;
        for (int row = 0; rows && row < rows->rowCount(); ++row)
            if (rows->row(row).kind == SearchResultRow::Kind::card &&
                matches(rows->row(row).result))
                card = row;
        return card;
    }
    // Reads the hits from the controller rather than from the list, for tests that open a hit with
    // select() and need no row on the screen. It returns a copy of the first match, or nothing.
    std::optional<PlaintextSearchResult> hitWithNote(const QString& noteId) {
        for (const auto& result : host->searchController()->results())
            if (result.noteId == noteId) return result;
        return std::nullopt;
    }
    // The status bar alone is not enough: it stays while an opened hit covers the list. Both have
    // to be visible for the list to count as shown, and the list may not have been made yet.
    bool showsResults() const {
        return host->searchResults() && host->searchResults()->isVisible() &&
               host->findChild<QWidget*>(QStringLiteral("knowledge-search-status"))->isVisible();
    }
    void clickShowAll() {
        QTest::mouseClick(host->findChild<QPushButton*>(QStringLiteral("clear-knowledge-search")),
                          Qt::LeftButton);
    }
    // Builds a hit by hand for a page that the database lacks, which a real search could not
    // return. The page id stands in both entityId and documentId, and the note id is what the
    // pages view model later reports as selected.
    static PlaintextSearchResult pageHit(const QString& pageId) {
        PlaintextSearchResult hit;
        hit.entityType = PlaintextSearchEntityType::document;
        hit.entityId = pageId;
        hit.documentId = pageId;
        hit.documentType = SearchDocumentType::page;
        hit.title = QStringLiteral("Harbour");
        hit.noteId = QStringLiteral("block-1");
        return hit;
    }

    KnowledgeFixture data;
    // Carries the mode and the request to open the search between the test and the view. The shell
    // of ShellSearchTest is not given this controller, so there the tests use the shell's own
    // button and mode setter instead of search() and setValue().
    KnowledgeBaseRepositoryController controller;
    KnowledgeBaseRepositoryView* host = nullptr;
};

TEST_F(KnowledgeHostTest, OpeningTwiceKeepsTheFirstOriginAndClearingReturnsToIt) {
    const QDate today = QDate::currentDate();
    // 12 days with 3 notes each make 36 notes, enough to let the feed scroll. None of them
    // contains the word searched for, so the hits are the old note and the page "Trip".
    for (int day = 0; day < 12; ++day) {
        for (int n = 0; n < 3; ++n)
            data.note(today.addDays(-day), QStringLiteral("walk %1 along the river, part %2 of "
                                                          "a long day with many things to note")
                                               .arg(day)
                                               .arg(n));
    }
    const JournalNoteRecord old = data.note(today.addDays(-45), QStringLiteral("lighthouse"));
    const QString alpha = data.page(QStringLiteral("Alpha"), QStringLiteral("first page"));
    const QString trip = data.page(QStringLiteral("Trip"), QStringLiteral("lighthouse tour"));
    open(data.inputs());
    // The page is selected while the journal is on screen. The place to return to therefore
    // includes a selection that is not visible when the search begins.
    host->pagesViewModel()->select(alpha);
    JournalRepositoryView* feed = host->journalView();
    ASSERT_NE(feed, nullptr);
    QScrollBar* bar = feed->scrollArea()->verticalScrollBar();
    // A scroll bar cuts a value down to its maximum. Setting 300 has to wait until the feed has
    // loaded enough days, or the bar would start somewhere else and the check at the end would
    // compare with the wrong place.
    ASSERT_TRUE(processEventsUntil([&] { return bar->maximum() > 400; }));
    bar->setValue(300);
    // The result list is made only when a search first shows it, not with the tab.
    EXPECT_EQ(host->searchResults(), nullptr);

    search(QStringLiteral("lighthouse"));
    EXPECT_TRUE(showsResults());
    EXPECT_FALSE(feed->isVisible());

    // A second opening from elsewhere keeps the place where the search began.
    controller.setValue(KnowledgeBaseMode::pages);
    // Mode and page now differ from those of the first opening. If the second search took them as
    // its origin, clearing would end on the pages with "Trip" instead of in the journal with
    // "Alpha".
    host->pagesViewModel()->select(trip);
    search(QStringLiteral("lighthouse"));

    const auto hit = hitWithNote(old.id);
    ASSERT_TRUE(hit.has_value());
    // select() gives true once the hit is on screen. The note is 45 days old, so the journal has
    // to move to that day.
    ASSERT_TRUE(runTask(host->searchController()->select(*hit)));
    EXPECT_EQ(host->mode(), KnowledgeBaseMode::journal);
    EXPECT_TRUE(host->hitShown());
    EXPECT_EQ(host->journalViewModel()->searchTargetNoteId(), old.id);
    EXPECT_EQ(host->journalViewModel()->selectedDate(), today.addDays(-45));
    EXPECT_FALSE(host->searchResults()->isVisible());
    // Shows that opening the hit did move the feed. Only then does the return to 300 at the end
    // prove that the position was restored.
    ASSERT_TRUE(processEventsUntil([&] { return bar->value() != 300; }));

    clickShowAll();
    EXPECT_FALSE(host->searchController()->active());
    // The view and the controller each hold a mode, and the two must agree after the return.
    EXPECT_EQ(host->mode(), KnowledgeBaseMode::journal);
    EXPECT_EQ(controller.value(), KnowledgeBaseMode::journal);
    EXPECT_EQ(host->pagesViewModel()->selectedPageId(), alpha);
    EXPECT_EQ(host->journalViewModel()->selectedDate(), today);
    EXPECT_FALSE(host->journalViewModel()->searchTargetNoteId().has_value());
    EXPECT_FALSE(host->findChild<QWidget*>(QStringLiteral("knowledge-search-status"))->isVisible());
    EXPECT_TRUE(feed->isVisible());
    EXPECT_TRUE(processEventsUntil([&] { return bar->value() == 300; }));
}

TEST_F(KnowledgeHostTest, AModeChangeWhileAHitIsShownReturnsToTheListAndClearingToThePagesOrigin) {
    const JournalNoteRecord note =
        data.note(QDate::currentDate(), QStringLiteral("lighthouse at dawn"));
    const QString alpha = data.page(QStringLiteral("Alpha"), QStringLiteral("first page"));
    open(data.inputs());
    // This time the search begins on the pages, so the journal hit takes the user into the other
    // mode and clearing has to bring back both the pages and "Alpha".
    controller.setValue(KnowledgeBaseMode::pages);
    host->pagesViewModel()->select(alpha);
    search(QStringLiteral("lighthouse"));

    const auto hit = hitWithNote(note.id);
    ASSERT_TRUE(hit.has_value());
    // Opening a hit changes the mode without ending the search: the list is hidden, and the way
    // back to it is offered.
    ASSERT_TRUE(runTask(host->searchController()->select(*hit)));
    EXPECT_EQ(host->mode(), KnowledgeBaseMode::journal);
    EXPECT_TRUE(host->hitShown());
    auto* back = host->findChild<QPushButton*>(QStringLiteral("back-to-search-results"));
    EXPECT_TRUE(back->isVisible());
    EXPECT_FALSE(host->searchResults()->isVisible());

    // The back button and a mode chosen in the shell both bring the list back; the status
    // bar stays while the search is active.
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_FALSE(host->hitShown());
    EXPECT_TRUE(showsResults());
    // Opens the same hit again, so that the second way back, a mode chosen outside the view,
    // starts from the same state as the back button did.
    ASSERT_TRUE(runTask(host->searchController()->select(*hit)));
    controller.setValue(KnowledgeBaseMode::pages);
    EXPECT_EQ(host->mode(), KnowledgeBaseMode::pages);
    EXPECT_FALSE(host->hitShown());
    EXPECT_TRUE(showsResults());

    clickShowAll();
    EXPECT_EQ(host->mode(), KnowledgeBaseMode::pages);
    // "Alpha" is still the selected page after two openings and two returns. Going back to the
    // list does not replace the origin.
    EXPECT_EQ(host->pagesViewModel()->selectedPageId(), alpha);
    EXPECT_FALSE(host->searchResults()->isVisible());
}

// Select a page that is not in the local database. With no refresh to call, the attempt fails at
// once. With one, it is called a single time and the page is looked for again, and a page still
// missing ends in a message instead of more attempts.
TEST_F(KnowledgeHostTest, APageHitOpensAfterOneRefreshOnlyWhereARefreshExists) {
    const struct {
        const char* name;
        bool online;
        bool refreshBringsPage;
        bool shown;
        int refreshes;
    } cases[] = {
        {"local profile: no refresh", false, false, false, 0},
        {"account: found after one refresh", true, true, true, 1},
        {"account: still missing after the refresh", true, false, false, 1},
    };
    data.page(QStringLiteral("Notes"), QStringLiteral("harbour lighthouse"));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives the ids ending in 101, 102 and 103. The cases share one database, so with a common
        // id the page saved in the second case would be found in the third.
        const QString pageId = QStringLiteral("c0000000-0000-4000-8000-00000000010%1").arg(++n);
        int refreshes = 0;
        KnowledgeHostInputs inputs = data.inputs();
        // Without this function the view has no server to ask, which is what makes the first case
        // a local profile.
        if (c.online) {
            // What a synchronization does when the server has the page.
            inputs.refreshOnline = [&, bring = c.refreshBringsPage, pageId]() -> QCoro::Task<void> {
                ++refreshes;
                // The synchronization succeeds but the server does not have the page either, so
                // nothing is saved and the second look fails like the first.
                if (!bring) co_return;
                PrivatePageRecord page{pageId, QStringLiteral("Harbour"),
                                       PageContent::fromText(QStringLiteral("from the server")),
                                       QDateTime::currentDateTimeUtc()};
                co_await data.pages->savePage(page);
            };
        }
        open(inputs);
        search(QStringLiteral("lighthouse"));
        PlaintextSearchResult hit = pageHit(pageId);
        // The word given here differs from the one searched for, so the highlight check below
        // shows that the words passed with the hit are used and not the query.
        const bool shown = runTask(host->searchController()->select(hit, {QStringLiteral("sea")}));
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(refreshes, c.refreshes);
        EXPECT_EQ(host->hitShown(), c.shown);
        if (c.shown) {
            EXPECT_EQ(host->mode(), KnowledgeBaseMode::pages);
            EXPECT_EQ(host->pagesViewModel()->selectedPageId(), pageId);
            EXPECT_EQ(host->pagesViewModel()->selectedNoteId(), QStringLiteral("block-1"));
            EXPECT_EQ(host->pagesViewModel()->highlightKeywords(), QStringList{"sea"});
        } else {
            // A failed opening leaves the user in the mode he was in, with the reason beside the
            // results.
            EXPECT_EQ(host->mode(), KnowledgeBaseMode::journal);
            EXPECT_EQ(host->searchController()->destinationMessage(),
                      i18n::tr(QStringLiteral(
                          "home.knowledge_base_page.search.panel.destination_missing")));
        }
        // The controller is shared by the cases. Without this the case after the successful one
        // would start on the pages, and its expected journal mode would fail.
        controller.setValue(KnowledgeBaseMode::journal);
    }
}

// The user clears the search while the opening of a hit still waits for the server. The page does
// arrive and is saved, but the opening must notice that its search has ended and leave the screen
// alone.
TEST_F(KnowledgeHostTest, AHitThatArrivesAfterShowAllIsDropped) {
    data.page(QStringLiteral("Notes"), QStringLiteral("harbour lighthouse"));
    AsyncEvent serverAnswers;
    int refreshes = 0;
    KnowledgeHostInputs inputs = data.inputs();
    inputs.refreshOnline = [&]() -> QCoro::Task<void> {
        ++refreshes;
        // The coroutine waits on its own copy of the event. set() is called on the original below,
        // so this relies on copies sharing one state.
        AsyncEvent answered = serverAnswers;
        co_await answered;
        PrivatePageRecord page{kMissingPage, QStringLiteral("Harbour"),
                               PageContent::fromText(QStringLiteral("from the server")),
                               QDateTime::currentDateTimeUtc()};
        co_await data.pages->savePage(page);
    };
    open(inputs);
    search(QStringLiteral("lighthouse"));
    // The opening is started and kept, not awaited, so that the test can act while it hangs in the
    // refresh.
    auto opening = host->searchController()->select(pageHit(kMissingPage));
    // The refresh must have begun before the search is cleared. Otherwise the test would cover a
    // hit dropped before it asked the server, which is another case.
    ASSERT_TRUE(processEventsUntil([&] { return refreshes == 1; }));
    clickShowAll();
    serverAnswers.set();
    // False although the refresh has saved the page: the result tells whether the hit was shown,
    // not whether its page exists.
    EXPECT_FALSE(runTask(std::move(opening)));
    EXPECT_EQ(host->mode(), KnowledgeBaseMode::journal);
    EXPECT_FALSE(host->hitShown());
    EXPECT_FALSE(host->pagesViewModel()->selectedPageId().has_value());
    EXPECT_FALSE(host->searchResults()->isVisible());
}

// ---- The shell's search action and person hits ----

class ShellSearchTest : public KnowledgeHostTest {
protected:
    // Builds the whole shell as the root page of a navigator, over the same local data as the tab
    // tests, and returns when the shell has restored its state. The window owns the navigator. A
    // test that wants startup figures must set startup before this call, since the pointer is
    // copied into the scope here.
    RepositoryAppShell* openShell(int width = 800, int height = 700) {
        QWidget* window = makeWindow(width, height);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(window);
        layout->addWidget(navigator);
        // The preferences lie in the test's temporary folder, away from the user's own. Shells
        // opened one after another in a test share that file, so a later one may begin with what
        // an earlier one stored.
        AppShellScope scope{
            RepositoryScope::localProfile(kProfileUuid),
            std::make_shared<LocalOnlySyncCoordinator>(),
            std::make_shared<SharedPreferencesDevicePreferences>(
                PreferenceStore::open(dir.filePath(QStringLiteral("preferences.json"))))};
        scope.people = data.peopleInputs();
        scope.knowledge = data.inputs();
        scope.startup = startup;
        shell = new RepositoryAppShell(scope, [] {});
        navigator->setRoot(shell);
        navigator->setVisible(true);
        // EXPECT and not ASSERT, because GoogleTest's fatal checks can stand only in functions
        // that return void.
        EXPECT_TRUE(processEventsUntil([&] { return shell->isRestored(); }));
        return shell;
    }
    QToolButton* searchAction() const {
        return shell->findChild<QToolButton*>(QStringLiteral("knowledge-base-search"));
    }
    // The shell, its knowledge tab in `host`.
    void openShellOnKnowledge() {
        // Sets the inherited host to the shell's own knowledge view, which makes closePanel(),
        // shownHits() and the other helpers that go through host work on the shell as well.
        openShell();
        host = qobject_cast<KnowledgeBaseRepositoryView*>(
            shell->tabContent(RepositoryAppShell::knowledge));
        ASSERT_NE(host, nullptr);
    }
    // Opens the search with the shell's search action, types `text` as the user does, waits for
    // the results and closes the panel.
    void searchFromTheShell(const QString& text) {
        QTest::mouseClick(searchAction(), Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return host->searchPanel() != nullptr; }));
        // Types without selecting what is in the field first, unlike search(). It therefore
        // expects an empty field, as at the first opening or after the search was cleared.
        QTest::keyClicks(
            host->searchPanel()->findChild<QLineEdit*>(QStringLiteral("repository-notes-search")),
            text);
        ASSERT_TRUE(processEventsUntil([&] {
            return host->searchController()->highlightWords().has_value() &&
                   !host->searchController()->loading();
        }));
        closePanel();
    }

    QTemporaryDir dir;
    Navigator* navigator = nullptr;
    RepositoryAppShell* shell = nullptr;
    // Not owned. Null means that the shell is given no recorder for its startup figures.
    SyncV5StartupObservability* startup = nullptr;
};

// The notes on screen when the first-local-data figure was recorded; -1 before it.
int notesShownAtFirstLocalData = -1;
// The handler that was in place before the counting one. It is kept in a global because a message
// handler is a plain function and cannot carry state of its own.
QtMessageHandler capturingHandler = nullptr;

// Runs inside the log call itself, so it sees the widgets exactly as they are when the figure is
// recorded. A count made after the test had waited for the log line could include notes shown
// later.
void countNotesAtFirstLocalData(QtMsgType type, const QMessageLogContext& context,
                                const QString& message) {
    // The count is -1 until the figure's first line. It is set to 0 before counting, so a later
    // line with the same metric does not start the count again, even if no note was found.
    if (notesShownAtFirstLocalData < 0 &&
        message.contains(QStringLiteral(R"("metric":"firstLocalDataDuration")"))) {
        notesShownAtFirstLocalData = 0;
        // Takes the frames whose names mark them as journal notes and leaves out the divider,
        // which shares the prefix. isVisible() is also true for a widget scrolled out of its area,
        // so the visible region has to be non-empty too.
        for (QWidget* widget : QApplication::allWidgets()) {
            if (qobject_cast<QFrame*>(widget) &&
                widget->objectName().startsWith(QStringLiteral("journal-note-")) &&
                widget->objectName() != QStringLiteral("journal-note-divider") &&
                widget->isVisible() && !widget->visibleRegion().isEmpty())
                ++notesShownAtFirstLocalData;
        }
    }
    // Hands the message on, so that installing this handler does not cut off the one before it.
    if (capturingHandler) capturingHandler(type, context, message);
}

TEST_F(ShellSearchTest, TheJournalsFirstDaysRecordTheFirstLocalDataFigureAfterTheyShow) {
    LogCapture log(QStringLiteral("sync_v5.observability"));
    // A global keeps its value from one test to the next in the same process, so it is reset
    // before the handler is installed.
    notesShownAtFirstLocalData = -1;
    capturingHandler = qInstallMessageHandler(countNotesAtFirstLocalData);
    // Declared after the log capture and so undone before it: the handlers are taken off in the
    // reverse of the order in which they were put on.
    auto restore = qScopeGuard([] { qInstallMessageHandler(capturingHandler); });
    SyncV5StartupObservability recorder(syncV5ClientObservability());
    startup = &recorder;
    const JournalNoteRecord note = data.note(QDate::currentDate(), QStringLiteral("first light"));
    openShell();
    // Reads the captured lines anew on each call, so it serves both to wait for the first figure
    // and to check at the end that no second one came.
    auto firstDataLines = [&] {
        QStringList found;
        for (const QString& line : log.lines())
            if (line.contains(QStringLiteral(R"("metric":"firstLocalDataDuration")")))
                found << line;
        return found;
    };
    ASSERT_TRUE(processEventsUntil([&] { return !firstDataLines().isEmpty(); }));
    EXPECT_TRUE(firstDataLines()[0].contains(
        QStringLiteral(R"("kind":"observation","mode":"localProfile","surface":"database")")));
    // By then the feed shows the day's note.
    auto* knowledge = qobject_cast<KnowledgeBaseRepositoryView*>(
        shell->tabContent(RepositoryAppShell::knowledge));
    ASSERT_NE(knowledge, nullptr);
    auto* feed = qobject_cast<JournalRepositoryView*>(knowledge->currentView());
    ASSERT_NE(feed, nullptr);
    JournalDayBlock* day = feed->dayBlock(note.documentId);
    ASSERT_NE(day, nullptr);
    EXPECT_TRUE(day->isVisible());
    // The figure was recorded with the day's note on screen.
    EXPECT_GT(notesShownAtFirstLocalData, 0);
    // The journal reading again (a new note) records nothing more.
    data.note(QDate::currentDate(), QStringLiteral("second light"));
    // That something does not happen cannot be waited for. The pause gives the journal time to
    // read the new note, after which there must still be a single line.
    settle(200);
    EXPECT_EQ(firstDataLines().size(), 1);
}

// The shell, each of its tabs opened with a click on its destination, shows every text whole
// and no control over another or out of reach in every window the user may have: the app bar,
// the tab bar or the navigation bar, and each tab's screen.
TEST_F(ShellSearchTest, EveryTabFitsEveryWindow) {
    // Very long words without a break inside them are the hardest text to fit in a narrow window.
    data.note(QDate::currentDate(), QStringLiteral("Высокопроизводительные электрогенераторы"));
    for (const auto& [look, height] : screenWindows()) {
        const ScopedScreenLook shown(look);
        SCOPED_TRACE(height);
        openShell(look.width, height);
        EXPECT_EQ(settledClippedTexts(window_.get()), QStringList());
        EXPECT_EQ(settledMisplacedControls(window_.get()), QStringList());
        // The search through the shell also finds destination buttons that are hidden in the
        // present layout. The visible ones must be five, whichever bar the width calls for.
        QList<ShellTabButton*> destinations;
        for (auto* each : shell->findChildren<ShellTabButton*>())
            if (each->isVisible()) destinations << each;
        EXPECT_EQ(destinations.size(), 5);
        for (ShellTabButton* destination : destinations) {
            // The selected tab is the one whose screen was checked just above, before the loop.
            if (destination->isSelected()) continue;
            SCOPED_TRACE(destination->objectName().toStdString());
            ASSERT_TRUE(clickShown(destination));
            EXPECT_TRUE(processEventsUntil([&] { return destination->isSelected(); }));
            EXPECT_EQ(settledClippedTexts(window_.get()), QStringList());
            EXPECT_EQ(settledMisplacedControls(window_.get()), QStringList());
        }
        // The window is destroyed while its look still applies, because ScopedScreenLook ends with
        // the round. The next shell is then built from scratch under its own look.
        window_.reset();
        settle();
    }
    translations().setLocale(QStringLiteral("en"));
}

TEST_F(ShellSearchTest, TheSearchActionOnThePeopleTabSwitchesToTheKnowledgeTabAndOpensTheSearch) {
    openShell();
    // The tasks tab has no search action. Starting there shows that the action comes with the
    // people tab and is not simply left on screen.
    runTask(shell->selectTab(RepositoryAppShell::tasks));
    EXPECT_FALSE(searchAction()->isVisible());
    runTask(shell->selectTab(RepositoryAppShell::people));
    ASSERT_TRUE(searchAction()->isVisible());
    QTest::mouseClick(searchAction(), Qt::LeftButton);
    // The tab has changed by the time the click returns, whereas the panel opens a little later
    // and has to be waited for.
    EXPECT_EQ(shell->selectedTab(), RepositoryAppShell::knowledge);
    auto* knowledge = qobject_cast<KnowledgeBaseRepositoryView*>(
        shell->tabContent(RepositoryAppShell::knowledge));
    ASSERT_NE(knowledge, nullptr);
    ASSERT_TRUE(processEventsUntil([&] { return knowledge->searchPanel() != nullptr; }));
    EXPECT_EQ(knowledge->searchPanel()->objectName(), QStringLiteral("knowledge-search-panel"));
    // The action belongs to the knowledge tab too, so it stays after the switch.
    EXPECT_TRUE(searchAction()->isVisible());
}

TEST_F(ShellSearchTest, APersonHitOpensThePersonPageUnlessThePersonOrEventIsGone) {
    PersonRecord ann;
    ann.id = QStringLiteral("e0000000-0000-4000-8000-000000000001");
    ann.displayName = QStringLiteral("Ann");
    ann.createdAt = ann.updatedAt = QDateTime::currentDateTimeUtc();
    runTask(data.people->savePerson(ann));
    const PersonEventRecord met{QStringLiteral("e0000000-0000-4000-8000-0000000000e1"),
                                ann.id,
                                QDate(2024, 3, 1),
                                QStringLiteral("Met at the harbour"),
                                {},
                                0};
    runTask(data.people->saveEvent(met));
    // An id that no saved record has. It serves as a missing event of a known person and as a
    // missing person.
    const QString gone = QStringLiteral("e0000000-0000-4000-8000-0000000000ff");
    const struct {
        const char* name;
        QString personId;
        PlaintextSearchEntityType type;
        QString entityId;
        bool opened;
    } cases[] = {
        {"the person", ann.id, PlaintextSearchEntityType::person, ann.id, true},
        {"an event of the person", ann.id, PlaintextSearchEntityType::personEvent, met.id, true},
        {"an event that is gone", ann.id, PlaintextSearchEntityType::personEvent, gone, false},
        {"a person who is gone", gone, PlaintextSearchEntityType::person, gone, false},
    };
    openShell();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlaintextSearchResult hit;
        hit.entityType = c.type;
        hit.entityId = c.entityId;
        hit.personId = c.personId;
        hit.documentType = SearchDocumentType::person;
        EXPECT_EQ(runTask(shell->openSearchPerson(hit)), c.opened);
        // The shell alone is depth 1, and a person's page pushed over it makes 2. A refused hit
        // must not leave an empty page behind, so the depth stays 1.
        EXPECT_EQ(navigator->depth(), c.opened ? 2 : 1);
        if (c.opened) {
            QWidget* page = navigator->currentPage();
            EXPECT_NE(page->findChild<PeopleRepositoryView*>(), nullptr);
            // The keyboard is on a control the person's page shows (the event's own for an
            // event), where it once stayed on the page's container with nothing marked.
            auto* detail = page->findChild<PersonDetail*>();
            ASSERT_NE(detail, nullptr);
            // The keyboard may reach its control after the page has appeared, so this waits. For
            // an event the control must lie inside that event's highlighted item, for a person
            // anywhere in the details.
            EXPECT_TRUE(processEventsUntil([&] {
                QWidget* focused = QApplication::focusWidget();
                QWidget* part = c.type == PlaintextSearchEntityType::personEvent
                                    ? detail->highlightedItem()
                                    : detail;
                // isAncestorOf() is also true for the widget itself, so the comparison with part
                // is what rules out focus on the bare container. The policy check asks for a
                // control that the Tab key can reach.
                return focused && part && focused != part && focused->isVisible() &&
                       (focused->focusPolicy() & Qt::TabFocus) && part->isAncestorOf(focused);
            })) << (QApplication::focusWidget()
                        ? QApplication::focusWidget()->objectName().toStdString()
                        : "nothing");
            // Back to depth 1 for the next case, since the cases share one shell.
            navigator->pop();
        }
    }
}

}  // namespace

TEST_F(KnowledgeHostTest, TheTagBrowserOffersTheTagsOfNotesWrittenSinceTheTabOpened) {
    data.note(QDate::currentDate(), QStringLiteral("Old note #harbour"));
    open(data.inputs());
    // Collects the texts of the tag chips now visible, sorted so that the order in the panel does
    // not matter. Without an open panel the list is empty, which lets it be used while waiting.
    const auto shownChips = [&] {
        QStringList names;
        RepositoryNotesSearchSheet* panel = host->searchPanel();
        if (!panel) return names;
        for (auto* chip : panel->findChildren<SearchTagChip*>()) {
            if (chip->objectName().startsWith(QStringLiteral("search-tag-")) && chip->isVisible())
                names << chip->text();
        }
        names.sort();
        return names;
    };
    // A failed ASSERT inside the lambda leaves only the lambda. The calls are therefore wrapped in
    // ASSERT_NO_FATAL_FAILURE, which ends the test as well.
    const auto openTags = [&] {
        controller.openSearch();
        ASSERT_TRUE(processEventsUntil([&] { return host->searchPanel() != nullptr; }));
        auto* modes = host->searchPanel()->findChild<SearchModeSelector*>(
            QStringLiteral("repository-search-modes"));
        ASSERT_NE(modes, nullptr);
        QTest::mouseClick(modes->button(int(RepositoryNotesSearchMode::tags)), Qt::LeftButton);
    };
    ASSERT_NO_FATAL_FAILURE(openTags());
    ASSERT_TRUE(processEventsUntil([&] { return !shownChips().isEmpty(); }));
    // The first look has to show just the old tag. It also makes the panel load its tags once, so
    // the second look would reveal a list kept from then.
    EXPECT_EQ(shownChips(), QStringList{QStringLiteral("#harbour")});
    closePanel();

    // A note written in the journal's composer with a new tag.
    auto* input = host->journalView()->findChild<QWidget*>(QStringLiteral("journal-note-input"));
    ASSERT_NE(input, nullptr);
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(8, input->height() / 2));
    QTest::keyClicks(input, QStringLiteral("Planted tulips #garden"));
    QTest::keyClick(input, Qt::Key_Return, Qt::ControlModifier);
    // Waits until the database holds both notes, the old one and the new one. If the panel were
    // opened earlier, a missing tag could simply mean that the note was not saved yet.
    ASSERT_TRUE(processEventsUntil([&] {
        const auto day = runTask(firstOf(data.journal->watchJournal(QDate::currentDate())));
        return day && day->notes.size() == 2;
    }));
    ASSERT_NO_FATAL_FAILURE(openTags());
    // The panel may first show the tags it knew, so the comparison is repeated until the new one
    // appears. "#garden" stands before "#harbour" because of the sorting.
    EXPECT_TRUE(processEventsUntil([&] {
        return shownChips() == QStringList{QStringLiteral("#garden"), QStringLiteral("#harbour")};
    })) << shownChips().join(QLatin1Char(' ')).toStdString();
}

// A page hit opened from the result list while another page is open: the sidebar marks the
// page that the editor shows, not the one that was open before the search.
TEST_F(KnowledgeHostTest, APageHitOpenedFromTheListIsTheSidebarsSelectedRow) {
    const QString alpha = data.page(QStringLiteral("Alpha"), QStringLiteral("first page"));
    const QString trip = data.page(QStringLiteral("Trip"), QStringLiteral("lighthouse tour"));
    open(data.inputs());
    controller.setValue(KnowledgeBaseMode::pages);
    auto* sidebar = host->findChild<QListWidget*>(QStringLiteral("pages-sidebar"));
    ASSERT_TRUE(processEventsUntil([&] { return sidebar && sidebar->count() == 2; }));
    const auto selectedTitles = [&] {
        QStringList titles;
        for (QListWidgetItem* item : sidebar->selectedItems()) titles << item->text();
        return titles;
    };
    // Selects "Alpha" with a real click, so the sidebar has a selected row of its own before the
    // search. The opened hit has to replace that selection and not just the one in the view model.
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {},
                      sidebar->visualItemRect(sidebar->item(0)).center());
    ASSERT_TRUE(
        processEventsUntil([&] { return host->pagesViewModel()->selectedPageId() == alpha; }));
    ASSERT_EQ(selectedTitles(), QStringList{"Alpha"});

    search(QStringLiteral("lighthouse"));
    QListView* hits = shownHits();
    ASSERT_NE(hits, nullptr);
    const int card =
        cardRow(hits, [&](const PlaintextSearchResult& hit) { return hit.documentId == trip; });
    ASSERT_GE(card, 0);
    // Item views take the mouse on their viewport, and visualRect() gives the row's place in the
    // viewport's coordinates.
    QTest::mouseClick(hits->viewport(), Qt::LeftButton, {},
                      hits->visualRect(hits->model()->index(card, 0)).center());
    ASSERT_TRUE(processEventsUntil([&] { return host->hitShown(); }));
    // The sidebar is hidden behind the results and comes back with the opened page. Its selection
    // is compared after that.
    ASSERT_TRUE(processEventsUntil([&] { return sidebar->isVisible(); }));
    EXPECT_EQ(host->pagesViewModel()->selectedPageId(), trip);
    EXPECT_EQ(selectedTitles(), QStringList{"Trip"});
}

TEST_F(KnowledgeHostTest, APageLinkOfANoteTakesTheKeyboardIntoThePageItOpens) {
    // Before, the note went out of sight with the journal and the keyboard stayed on the pages
    // screen itself, where typing did nothing.
    data.page(QStringLiteral("Harbour"), QStringLiteral("Boats"));
    data.note(QDate::currentDate(), QStringLiteral("See [[Harbour]] now"));
    const bool byKeyboard[] = {false, true};
    for (const bool keyboard : byKeyboard) {
        SCOPED_TRACE(keyboard ? "Tab and Return" : "click");
        // The first round leaves the controller on the pages. The journal has to be chosen again
        // before the new view opens, or no note would be on screen.
        controller.setValue(KnowledgeBaseMode::journal);
        open(data.inputs());
        NoteField* field = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            // Looks for a visible field with the link in it. The width check leaves out a field
            // that has not been laid out yet, where a click position would mean nothing.
            for (NoteField* candidate : host->findChildren<NoteField*>())
                if (candidate->isVisible() && candidate->toPlainText().contains("Harbour") &&
                    candidate->viewport()->width() > 100)
                    field = candidate;
            return field != nullptr;
        }));
        if (keyboard) {
            field->setFocus(Qt::OtherFocusReason);
            ASSERT_TRUE(processEventsUntil([&] { return field->hasFocus(); }));
            // Tab inside the note selects the link, and the selection is the sign that Return will
            // follow it.
            QTest::keyClick(field, Qt::Key_Tab);
            ASSERT_TRUE(processEventsUntil([&] { return field->textCursor().hasSelection(); }));
            QTest::keyClick(field, Qt::Key_Return);
        } else {
            QTextCursor cursor(field->document());
            // In "See [[Harbour]] now" the name takes positions 6 to 12, so 8 lies between its "a"
            // and "r", well inside the link.
            cursor.setPosition(8);
            QTest::mouseClick(field->viewport(), Qt::LeftButton, {},
                              field->cursorRect(cursor).center());
        }
        PrivatePageDocument* page = nullptr;
        ASSERT_TRUE(processEventsUntil([&] {
            page = host->findChild<PrivatePageDocument*>();
            return page && page->isVisible() && page->page().title == QStringLiteral("Harbour");
        }));
        // The focus must be on the text editor itself, where typing has an effect, and not merely
        // somewhere on the page.
        EXPECT_TRUE(processEventsUntil([&] {
            return QApplication::focusWidget() == page->editor()->textEdit();
        })) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "nothing");
    }
}

TEST_F(KnowledgeHostTest, AHitOpenedWithTheKeyboardKeepsItOnScreenAndEscapeGoesBackToTheList) {
    const QDate today = QDate::currentDate();
    const JournalNoteRecord walk = data.note(today.addDays(-3), QStringLiteral("lighthouse walk"));
    const QString trip = data.page(QStringLiteral("Trip"), QStringLiteral("lighthouse tour"));
    open(data.inputs());
    search(QStringLiteral("lighthouse"));
    QListView* hits = shownHits();
    ASSERT_NE(hits, nullptr);
    const struct {
        const char* name;
        std::function<bool(const PlaintextSearchResult&)> matches;
    } cases[] = {
        {"a page", [&](const PlaintextSearchResult& hit) { return hit.documentId == trip; }},
        {"a journal note", [&](const PlaintextSearchResult& hit) { return hit.noteId == walk.id; }},
    };
    // Both cases use the same list and search. The second can begin only because Escape in the
    // first has brought the list back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int card = cardRow(hits, c.matches);
        ASSERT_GE(card, 0);
        // Enter on the hit's row opens it.
        hits->setFocus(Qt::TabFocusReason);
        hits->setCurrentIndex(hits->model()->index(card, 0));
        QTest::keyClick(hits, Qt::Key_Return);
        ASSERT_TRUE(processEventsUntil([&] { return host->hitShown(); }));
        // The keyboard is on something the hit's screen shows, not on the hidden list or on
        // the window's next control outside it.
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_TRUE(focused->isVisible());
        EXPECT_TRUE(host->isAncestorOf(focused)) << focused->objectName().toStdString();
        // The opened hit hides the list, and a key sent to a hidden list would do nothing the user
        // can see. This covers the list and the widgets inside it.
        EXPECT_FALSE(hits->isAncestorOf(focused) || focused == hits);
        // Escape goes back to the list, on the row that was opened.
        QTest::keyClick(focused, Qt::Key_Escape);
        ASSERT_TRUE(processEventsUntil([&] { return !host->hitShown(); }));
        EXPECT_TRUE(showsResults());
        // Focus and current row come back together, so the arrow keys go on from the hit that was
        // opened.
        EXPECT_TRUE(hits->hasFocus());
        EXPECT_EQ(hits->currentIndex().row(), card);
    }
}

// A hit opened while its entry was deleted elsewhere: the list says so and keeps the keyboard on
// the hit's row, where it once went on to the bar's "Show all", whose Space cleared the search.
TEST_F(KnowledgeHostTest, AHitWhoseEntryWentMeanwhileKeepsTheKeyboardOnItsRow) {
    const JournalNoteRecord walk =
        data.note(QDate::currentDate().addDays(-3), QStringLiteral("lighthouse walk"));
    data.page(QStringLiteral("Trip"), QStringLiteral("lighthouse tour"));
    open(data.inputs());
    search(QStringLiteral("lighthouse"));
    QListView* hits = shownHits();
    ASSERT_NE(hits, nullptr);
    const int card =
        cardRow(hits, [&](const PlaintextSearchResult& hit) { return hit.noteId == walk.id; });
    ASSERT_GE(card, 0);
    // Deleted after the search has finished, so the list still has a row for a note that the
    // database no longer holds.
    runTask(data.journal->deleteNote(walk.id));

    // The panel's sheet has slid away.
    ASSERT_TRUE(processEventsUntil([&] {
        auto* sheet = host->window()->findChild<QWidget*>(QStringLiteral("knowledge-search-sheet"));
        return !sheet || !sheet->isVisible();
    }));
    // Reaches the list with the Tab key as a user would, so that the focus starts there in the
    // ordinary way before the failed opening.
    ASSERT_TRUE(test::tabTo(hits));
    hits->setCurrentIndex(hits->model()->index(card, 0));
    QTest::keyClick(hits, Qt::Key_Return);
    auto* message = host->findChild<QLabel*>(QStringLiteral("search-destination-message"));
    ASSERT_NE(message, nullptr);
    // The message alone is not enough. The attempt has to be over as well, because the focus is
    // judged only after the list is usable again.
    ASSERT_TRUE(processEventsUntil(
        [&] { return message->isVisible() && !host->searchController()->opening(); }));
    EXPECT_EQ(message->text(), QStringLiteral("This entry is no longer available."));
    EXPECT_FALSE(host->hitShown());
    EXPECT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == hits; }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : "nothing");
    EXPECT_EQ(hits->currentIndex().row(), card);
    // Space there does not reach the bar's buttons: the search stays.
    test::pressKey(Qt::Key_Space);
    // Gives the key time to act. A search cleared by it would show only after events have run.
    settle(100);
    EXPECT_TRUE(host->searchController()->active());
    EXPECT_TRUE(showsResults());
}

// Back from the person a hit opened (by a click or by Return), the keyboard is on the hit's row
// again, where it once landed on the shell's mode chip.
TEST_F(ShellSearchTest, BackFromAPersonHitGivesTheKeyboardBackToItsRow) {
    PersonRecord ann;
    ann.id = QStringLiteral("e0000000-0000-4000-8000-000000000001");
    // The name contains the word searched for, so the person is among the hits together with the
    // note and the page.
    ann.displayName = QStringLiteral("Ann of the lighthouse");
    ann.createdAt = ann.updatedAt = QDateTime::currentDateTimeUtc();
    runTask(data.people->savePerson(ann));
    data.note(QDate::currentDate().addDays(-3), QStringLiteral("lighthouse walk"));
    data.page(QStringLiteral("Trip"), QStringLiteral("lighthouse tour"));
    // A fatal failure in a helper returns from the helper only. The wrapper stops the test too,
    // before it could use a host that was not set.
    ASSERT_NO_FATAL_FAILURE(openShellOnKnowledge());
    ASSERT_NO_FATAL_FAILURE(searchFromTheShell(QStringLiteral("lighthouse")));
    QListView* hits = shownHits();
    ASSERT_NE(hits, nullptr);
    const int card = cardRow(hits, [&](const PlaintextSearchResult& hit) {
        return hit.documentType == SearchDocumentType::person;
    });
    ASSERT_GE(card, 0);
    for (const bool keyboard : {false, true}) {
        SCOPED_TRACE(keyboard ? "Return" : "click");
        if (keyboard) {
            ASSERT_TRUE(test::tabTo(hits));
            hits->setCurrentIndex(hits->model()->index(card, 0));
            QTest::keyClick(hits, Qt::Key_Return);
        } else {
            QTest::mouseClick(hits->viewport(), Qt::LeftButton, {},
                              hits->visualRect(hits->model()->index(card, 0)).center());
        }
        // The page is pushed while the opening may still be running. Both conditions together make
        // sure that Escape does not come in the middle of it.
        ASSERT_TRUE(processEventsUntil(
            [&] { return navigator->depth() == 2 && !host->searchController()->opening(); }));
        // The key below is pressed without naming a widget, so the person's page must hold the
        // focus before Escape is sent.
        ASSERT_TRUE(processEventsUntil([&] {
            QWidget* focused = QApplication::focusWidget();
            return focused && navigator->currentPage()->isAncestorOf(focused);
        }));
        test::pressKey(Qt::Key_Escape);
        ASSERT_TRUE(processEventsUntil([&] { return navigator->depth() == 1; }));
        EXPECT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == hits; }))
            << (QApplication::focusWidget()
                    ? QApplication::focusWidget()->objectName().toStdString()
                    : "nothing");
        EXPECT_EQ(hits->currentIndex().row(), card);
    }
}

// A page hit whose words stand far down a long page, opened with a click or with Return (again
// after going back to the list and scrolling the page away): the page shows the marked words,
// where it once opened at its top with every mark out of sight.
TEST_F(KnowledgeHostTest, APageHitFarDownItsPageShowsItsMarkedWords) {
    // 150 lines without the word, numbered 0 to 149, and one last line with it. The only mark
    // therefore lies far below what the window shows at first.
    QStringList lines;
    for (int line = 0; line < 150; ++line)
        lines << QStringLiteral("Paragraph %1 about boats and the sea").arg(line);
    lines << QStringLiteral("At last the lighthouse");
    data.page(QStringLiteral("Trip"), lines.join(QLatin1Char('\n')));
    open(data.inputs());
    search(QStringLiteral("lighthouse"));
    QListView* hits = shownHits();
    ASSERT_NE(hits, nullptr);
    // Accepts whatever card there is, as the word occurs in this one page.
    const int card = cardRow(hits, [](const PlaintextSearchResult&) { return true; });
    ASSERT_GE(card, 0);
    // Whether a marked word lies whole inside the page's view.
    const auto markShown = [&] {
        // The page is looked up on each call because it may not exist yet while the hit is
        // opening. The boxes are compared with the viewport's rectangle, and one that is only
        // partly inside does not count.
        auto* page = host->findChild<PrivatePageDocument*>();
        if (!page || !page->isVisible()) return false;
        PageSearchHighlight* marks = page->editor()->highlight();
        const QRectF view = page->editor()->textEdit()->viewport()->rect();
        const QList<QRectF> boxes = marks->boxes();
        return std::any_of(boxes.begin(), boxes.end(),
                           [&](const QRectF& box) { return view.contains(box); });
    };
    for (const bool keyboard : {true, false}) {
        SCOPED_TRACE(keyboard ? "Return" : "click");
        if (keyboard) {
            hits->setFocus(Qt::TabFocusReason);
            hits->setCurrentIndex(hits->model()->index(card, 0));
            QTest::keyClick(hits, Qt::Key_Return);
        } else {
            QTest::mouseClick(hits->viewport(), Qt::LeftButton, {},
                              hits->visualRect(hits->model()->index(card, 0)).center());
        }
        ASSERT_TRUE(processEventsUntil([&] { return host->hitShown(); }));
        EXPECT_TRUE(processEventsUntil(markShown));
        // The page scrolled back to its top, then back to the list.
        auto* page = host->findChild<PrivatePageDocument*>();
        ASSERT_NE(page, nullptr);
        // Moves the mark out of sight again. The check after it proves this, so in the second
        // round the mark can be visible only if opening the hit scrolls to it, even though the
        // page was opened before.
        page->editor()->textEdit()->verticalScrollBar()->setValue(0);
        ASSERT_FALSE(markShown());
        QTest::mouseClick(host->findChild<QPushButton*>(QStringLiteral("back-to-search-results")),
                          Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return !host->hitShown(); }));
    }
}

// "Show all" pressed with Space or Return (from the journal and from the pages): the keyboard
// goes on into the screen the search began from, which the screen shows again, where it once
// landed on the shell's mode chip above it.
TEST_F(ShellSearchTest, ShowAllFromTheKeyboardLeavesItInTheScreenShownAgain) {
    data.note(QDate::currentDate().addDays(-3), QStringLiteral("lighthouse walk"));
    data.page(QStringLiteral("Trip"), QStringLiteral("lighthouse tour"));
    ASSERT_NO_FATAL_FAILURE(openShellOnKnowledge());
    // The journal comes twice, with the pages between, so the last case also shows that returning
    // to the pages has left nothing behind that would spoil a return to the journal.
    const struct {
        const char* name;
        KnowledgeBaseMode mode;
        Qt::Key key;
    } cases[] = {
        {"journal, Space", KnowledgeBaseMode::journal, Qt::Key_Space},
        {"pages, Return", KnowledgeBaseMode::pages, Qt::Key_Return},
        {"journal, Return", KnowledgeBaseMode::journal, Qt::Key_Return},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Goes through the shell, which drives the mode of its own view. The test's controller is
        // not connected to it.
        shell->setKnowledgeMode(int(c.mode));
        ASSERT_TRUE(processEventsUntil([&] { return host->mode() == c.mode; }));
        ASSERT_NO_FATAL_FAILURE(searchFromTheShell(QStringLiteral("lighthouse")));
        ASSERT_NE(shownHits(), nullptr);
        // The panel is closed, but its sheet may still be sliding away over the window. Moving
        // with Tab waits until it is gone.
        ASSERT_TRUE(processEventsUntil([&] {
            auto* sheet =
                host->window()->findChild<QWidget*>(QStringLiteral("knowledge-search-sheet"));
            return !sheet || !sheet->isVisible();
        }));
        auto* showAll = host->findChild<QPushButton*>(QStringLiteral("clear-knowledge-search"));
        ASSERT_TRUE(test::tabTo(showAll));
        QTest::keyClick(showAll, c.key);
        ASSERT_TRUE(processEventsUntil([&] { return !host->searchController()->active(); }));
        EXPECT_FALSE(
            host->findChild<QWidget*>(QStringLiteral("knowledge-search-status"))->isVisible());
        // Asked for after the search has ended, so this is the journal or pages screen that was
        // brought back and not the result list.
        QWidget* screen = host->currentView();
        ASSERT_NE(screen, nullptr);
        EXPECT_TRUE(screen->isVisible());
        EXPECT_EQ(host->mode(), c.mode);
        // The focus may follow a little later than the screen. It has to be on something visible
        // within that screen, which leaves out the shell's own controls around it.
        EXPECT_TRUE(processEventsUntil([&] {
            QWidget* focused = QApplication::focusWidget();
            return focused && focused->isVisible() && screen->isAncestorOf(focused);
        })) << (QApplication::focusWidget()
                    ? QApplication::focusWidget()->objectName().toStdString()
                    : "nothing");
    }
}

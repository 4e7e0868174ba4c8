/*
 * Drives the search controller through its public calls and compares its state, the local queries
 * it sent and the requests that reached the fake server. The fixture's make() builds a controller
 * over a real local search that records each query, and an Opener stands in for the place where a
 * chosen hit is opened. Tests either type and wait for the delayed search, or start a search task
 * directly and run it to its end. Held answers and an unset gate stop a task halfway, so that a
 * later change can overtake it. A reference returned by make() is valid only until the next
 * make().
 */
#include "ui/search/notes_search_controller.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "application/no_network_online_app_services.h"
#include "data/network/online_service_errors.h"
#include "support/online_fixture.h"
#include "support/search_fixture.h"
#include "ui/app/translation_service.h"
#include "ui/errors/user_facing_error.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

using Mode = RepositoryNotesSearchMode;

// Expected texts go through the same lookup as the controller's, so a changed wording breaks no
// test but a wrong key does.
QString tr(const char* key, const Translator::Arguments& arguments = {}) {
    return i18n::tr(QString::fromLatin1(key), arguments);
}

// The text for an error with no code that may be tried again. A closed database, a throwing open
// callback, a 503 and an assistant error without a status are all expected to show it.
QString retryableFailure() {
    return userFacingErrorForCode(std::nullopt, {.retryable = true}).message();
}

QStringList titles(const QList<PlaintextSearchResult>& results) {
    QStringList list;
    for (const auto& result : results) list << result.title;
    return list;
}

// What the open-result callback was handed, and how it answers.
struct Opener {
    // Filled before the gate is awaited, so an open that is cancelled or fails later is counted
    // here as well.
    QList<PlaintextSearchResult> opened;
    bool answer = true;
    bool fail = false;
    // Starts out set, so that opens run straight through. A test that needs an open to hang
    // assigns a fresh, unset event before it calls select().
    AsyncEvent gate = [] {
        AsyncEvent open;
        open.set();
        return open;
    }();

    RepositoryNotesSearchController::OpenResult callback() {
        // The callback holds this Opener by pointer, so the Opener has to outlive the controller
        // that keeps the callback.
        return [this](PlaintextSearchResult result) -> QCoro::Task<bool> {
            opened << result;
            // The wait is on a copy taken at the time of the call. Setting gate afterwards still
            // wakes it, because the copy shares its state with the original.
            AsyncEvent waiting = gate;
            co_await waiting;
            // Both fail and answer are read after the wait, so their values at the moment of
            // release decide the outcome, not those at the call.
            if (fail) throw StateError(QStringLiteral("journal gone"));
            co_return answer;
        };
    }
};

// The controller over a local profile's real search, with the account services of the fake
// server (so that the assistant mode exists) unless a test builds its own.
class NotesSearchControllerTest : public AppServicesTest {
protected:
    void SetUp() override {
        AppServicesTest::SetUp();
        // Some expectations are English literals, such as "Today" and "standup · Text only", so
        // the locale is fixed before a controller exists.
        translations().setLocale(QStringLiteral("en"));
    }
    void TearDown() override {
        // The controller goes before the services it was built with, and both go before the base
        // fixture takes down what lies beneath them.
        controller_.reset();
        shared_.reset();
        AppServicesTest::TearDown();
    }

    // Replaces the controller under test. Without arguments it uses the account's services and
    // scope; a test passes its own to get a local profile or an account without the assistant.
    RepositoryNotesSearchController& make(std::shared_ptr<OnlineAppServices> services = nullptr,
                                          std::optional<RepositoryScope> scope = std::nullopt) {
        // The first call moves services_ out of the base fixture, which leaves nothing there to
        // take later. The guard lets tests that call make() in a loop share that one instance.
        if (!shared_) shared_ = std::shared_ptr<OnlineAppServices>(std::move(services_));
        if (!services) services = shared_;
        // Destroys the old controller before the new one is built; the assignment alone would let
        // both live at once over the same search.
        controller_.reset();
        controller_ = std::make_unique<RepositoryNotesSearchController>(
            opener_.callback(), services, scope.value_or(scope_), data_.search);
        // The popular tags are loaded once, at construction.
        settle(50);
        return *controller_;
    }

    // Runs the local search now and waits for its answer.
    void search(RepositoryNotesSearchController& controller) {
        // Calls the search task itself, which skips the typing pause, and returns only when the
        // task has ended.
        runTask(controller.runLocalSearch());
    }

    // Needs at least one recorded query, since back() on an empty list is undefined. It is read
    // again after each search rather than kept.
    const PlaintextSearchQuery& lastQuery() const { return data_.search->queries.back(); }

    SearchFixture data_;
    Opener opener_;
    std::shared_ptr<OnlineAppServices> shared_;
    std::unique_ptr<RepositoryNotesSearchController> controller_;
};

TEST_F(NotesSearchControllerTest, TypingWaitsForAPauseAndSearchesOnceForTheWholeText) {
    data_.page(QStringLiteral("Groceries"), QStringLiteral("abcd apples"));
    auto& controller = make();
    controller.queryChanged(QStringLiteral("abc"));
    controller.queryChanged(QStringLiteral("abcd"));
    // Nothing may be sent while typing is still going on; the two changes came without a pause
    // between them.
    EXPECT_TRUE(data_.search->queries.empty());
    ASSERT_TRUE(processEventsUntil([&] { return controller.highlightWords().has_value(); }));
    // Waits one more full pause after the first answer, so that a second search left over from the
    // "abc" keystroke would show up in the count.
    settle(RepositoryNotesSearchController::kDebounceMs + 100);
    ASSERT_EQ(data_.search->queries.size(), 1u);
    EXPECT_EQ(lastQuery().text, QStringLiteral("abcd"));
    // One page of 50 plus one extra row, which only tells whether there is more to show.
    EXPECT_EQ(lastQuery().limit, 51);
    EXPECT_EQ(titles(controller.results()), QStringList{QStringLiteral("Groceries")});
    EXPECT_TRUE(controller.active());
}

TEST_F(NotesSearchControllerTest, PagesThroughResultsFiftyAtATimeAskingForOneMore) {
    // With 120 matches the three rounds ask for 51, 101 and 151 rows and show 50, 100 and 120. The
    // first two get their extra row back, so hasMore() stays true; the third gets 120 of 151 and
    // ends the paging.
    for (int n = 0; n < 120; ++n) {
        data_.page(QStringLiteral("Recipe %1").arg(n), QStringLiteral("soup number %1").arg(n));
    }
    auto& controller = make();
    controller.queryChanged(QStringLiteral("soup"));
    search(controller);
    EXPECT_EQ(lastQuery().limit, 51);
    EXPECT_EQ(controller.results().size(), 50);
    EXPECT_TRUE(controller.hasMore());

    // Loading more repeats the query from the start with a larger limit instead of asking for the
    // next rows at an offset.
    runTask(controller.loadMore());
    EXPECT_EQ(lastQuery().limit, 101);
    EXPECT_EQ(controller.results().size(), 100);
    EXPECT_TRUE(controller.hasMore());

    runTask(controller.loadMore());
    EXPECT_EQ(lastQuery().limit, 151);
    EXPECT_EQ(controller.results().size(), 120);
    EXPECT_FALSE(controller.hasMore());

    const size_t asked = data_.search->queries.size();
    runTask(controller.loadMore());
    EXPECT_EQ(data_.search->queries.size(), asked);  // nothing more to load
}

TEST_F(NotesSearchControllerTest, AnAnswerThatArrivesAfterTheQueryMovedOnChangesNothing) {
    data_.page(QStringLiteral("Travel"), QStringLiteral("tickets to Rome"));
    // Each row is one way to make a running search outdated. All of them are applied while the
    // answer for "tickets" is held back.
    const struct {
        const char* name;
        std::function<void(RepositoryNotesSearchController&)> change;
    } cases[] = {
        {"query", [](auto& c) { c.queryChanged(QStringLiteral("tickets to")); }},
        {"tag", [](auto& c) { c.tagQueryChanged(QStringLiteral("trip")); }},
        {"area", [](auto& c) { c.setDocumentType(SearchDocumentType::journal); }},
        {"mode", [](auto& c) { c.setMode(Mode::tags); }},
        {"clear", [](auto& c) { c.clear(); }},
        {"dispose", [](auto& c) { c.dispose(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& controller = make();
        controller.queryChanged(QStringLiteral("tickets"));
        // The hold must come before the search starts, otherwise the answer could arrive before
        // the change is made.
        data_.search->hold();
        auto running = controller.runLocalSearch();
        // The task runs up to its first wait inside the call, so loading is already visible here
        // without an event loop turn.
        EXPECT_TRUE(controller.loading());
        c.change(controller);
        // Created after the change, so it counts only signals caused by the late answer or later,
        // not those of the change itself.
        QSignalSpy notified(&controller, &RepositoryNotesSearchController::changed);
        data_.search->release();
        runTask(std::move(running));
        // In the query case a search for "tickets to" is still waiting for the typing pause, and
        // the page contains those words. This wait therefore has to be shorter than kDebounceMs
        // for the results to be empty.
        settle(20);
        EXPECT_TRUE(controller.results().isEmpty());
        // Choosing an area searches again at once (with nothing found in the journal).
        if (QByteArray(c.name) != "area") {
            EXPECT_FALSE(controller.highlightWords().has_value());
        }
        // After dispose() even the end of the running search has to be silent, since a listener
        // may be gone by then.
        if (QByteArray(c.name) == "dispose") {
            EXPECT_EQ(notified.count(), 0);
        }
        data_.search->release();
    }
}

TEST_F(NotesSearchControllerTest, AnAreaAloneIsNoQueryAndChoosingAnAreaDropsTheFilters) {
    data_.note(QDate(2024, 3, 5), QStringLiteral("standup notes"));
    auto& controller = make();
    // An area only narrows a search. With no text, tag or filter beside it the controller sends
    // nothing and stays inactive.
    controller.setDocumentType(SearchDocumentType::page);
    EXPECT_TRUE(data_.search->queries.empty());
    EXPECT_TRUE(controller.results().isEmpty());
    EXPECT_FALSE(controller.active());

    controller.setDocumentType(SearchDocumentType::journal);
    // Unlike the area, a date filter is enough to search by. The note of 5 March 2024 is found as
    // today's, so the fixture's clock has to stand on that day.
    controller.toggleDateFilter(SearchDateFilter::today);
    ASSERT_TRUE(processEventsUntil([&] { return controller.results().size() == 1; }));
    EXPECT_EQ(lastQuery().dateFilter, SearchDateFilter::today);
    EXPECT_EQ(controller.description(), QStringLiteral("Today"));

    // A filter stays in the state but is only sent for the journal area.
    controller.queryChanged(QStringLiteral("standup"));
    controller.setDocumentType(SearchDocumentType::page);
    // Choosing an area searches at once rather than after the typing pause, so the end of loading
    // is enough to wait for.
    ASSERT_TRUE(processEventsUntil([&] { return !controller.loading(); }));
    EXPECT_FALSE(controller.dateFilter().has_value());
    EXPECT_FALSE(lastQuery().dateFilter.has_value());
    EXPECT_EQ(lastQuery().documentType, SearchDocumentType::page);

    // Set while the page area is chosen: the filter appears in the description after the separator
    // dot, yet the query goes out without it.
    controller.toggleContentFilter(SearchContentFilter::textOnly);
    ASSERT_TRUE(processEventsUntil([&] { return !controller.loading(); }));
    EXPECT_FALSE(lastQuery().contentFilter.has_value());
    EXPECT_EQ(controller.description(), QStringLiteral("standup · Text only"));
}

TEST_F(NotesSearchControllerTest, HighlightWordsAreTheTypedWordsOrTheTag) {
    data_.note(QDate(2024, 3, 4), QStringLiteral("plan the week #work"));
    auto& controller = make();
    // Runs of spaces and tabs separate the words, and those at the ends yield no empty word, so
    // exactly two words remain.
    controller.queryChanged(QStringLiteral("  plan \t  week  "));
    search(controller);
    EXPECT_EQ(*controller.highlightWords(),
              (QStringList{QStringLiteral("plan"), QStringLiteral("week")}));

    controller.setMode(Mode::tags);
    controller.tagQueryChanged(QStringLiteral(" work "));
    search(controller);
    // The text typed in the other mode is not sent along: in the tag mode only the trimmed tag
    // goes out, and the highlight word gets a # in front.
    EXPECT_EQ(lastQuery().text, QString());
    EXPECT_EQ(lastQuery().tag, QStringLiteral("work"));
    EXPECT_EQ(*controller.highlightWords(), QStringList{QStringLiteral("#work")});
    EXPECT_EQ(controller.results().size(), 1);
    EXPECT_EQ(controller.description(), QStringLiteral("#work"));
}

TEST_F(NotesSearchControllerTest, TappingTheChosenTagAgainDropsIt) {
    data_.note(QDate(2024, 3, 4), QStringLiteral("call the bank #errands"));
    data_.note(QDate(2024, 3, 4), QStringLiteral("buy stamps #errands #post"));
    auto& controller = make();
    // The tags come sorted by use: errands is in two notes and post in one, so errands is first.
    ASSERT_TRUE(processEventsUntil([&] { return controller.popularTags().size() == 2; }));
    EXPECT_EQ(data_.search->tagLoads, 1);
    EXPECT_EQ(controller.popularTags()[0].name, QStringLiteral("errands"));
    controller.setMode(Mode::tags);

    controller.selectTag(QStringLiteral("errands"));
    ASSERT_TRUE(processEventsUntil([&] { return controller.results().size() == 2; }));
    // Tags compare without regard to case, which is also why selecting "Errands" below counts as
    // the same tag and drops it.
    EXPECT_TRUE(controller.isTagSelected(QStringLiteral("ERRANDS")));
    EXPECT_EQ(controller.queryText(), QStringLiteral("errands"));
    // A tapped tag is a finished choice, so its search starts without the typing pause.
    EXPECT_FALSE(controller.debouncing());

    const size_t asked = data_.search->queries.size();
    controller.selectTag(QStringLiteral("Errands"));
    EXPECT_FALSE(controller.tag().has_value());
    EXPECT_EQ(controller.queryText(), QString());
    EXPECT_TRUE(controller.results().isEmpty());
    EXPECT_EQ(data_.search->queries.size(), asked);  // nothing left to search by
}

TEST_F(NotesSearchControllerTest, TheTagBrowserShowsTwelveTagsOrEveryMatchWhileTyping) {
    for (int n = 0; n < 15; ++n) {
        // The number is padded to two digits, giving topic00 to topic14. Without the padding
        // topic1 would exist too and the match count below would be six.
        data_.note(QDate(2024, 3, 1), QStringLiteral("entry #topic%1").arg(n, 2, 10, QChar('0')));
    }
    auto& controller = make();
    ASSERT_TRUE(processEventsUntil([&] { return controller.popularTags().size() == 15; }));
    controller.setMode(Mode::tags);
    // The argument says whether the field has the focus. With nothing typed the list is cut to
    // twelve of the fifteen tags even then.
    EXPECT_EQ(controller.visibleTags(true).size(), 12);
    controller.tagQueryChanged(QStringLiteral("TOPIC1"));
    EXPECT_EQ(controller.visibleTags(true).size(), 5);    // topic10 to topic14
    EXPECT_EQ(controller.visibleTags(false).size(), 12);  // not typing without focus
}

TEST_F(NotesSearchControllerTest, TagsThatCannotBeLoadedLeaveTheListEmpty) {
    data_.search->failTags = true;
    auto& controller = make();
    // The load is counted although it fails, so this shows that it was tried; the wait after it
    // gives the failure time to arrive.
    ASSERT_TRUE(processEventsUntil([&] { return data_.search->tagLoads == 1; }));
    settle();
    EXPECT_TRUE(controller.popularTags().isEmpty());
    EXPECT_FALSE(controller.error().has_value());
}

TEST_F(NotesSearchControllerTest, ALocalFailureIsKeptWithTheEarlierResults) {
    data_.page(QStringLiteral("Budget"), QStringLiteral("numbers"));
    auto& controller = make();
    controller.queryChanged(QStringLiteral("numbers"));
    search(controller);
    ASSERT_EQ(controller.results().size(), 1);
    // Closing the database makes the next local search fail after one that succeeded, so there are
    // earlier results that could be lost.
    runTask(data_.store.database->close());
    search(controller);
    ASSERT_TRUE(controller.error().has_value());
    EXPECT_EQ(notesSearchErrorMessage(*controller.error()), retryableFailure());
    EXPECT_EQ(controller.results().size(), 1);
    EXPECT_FALSE(controller.loading());
}

TEST_F(NotesSearchControllerTest, AssistantQueriesAreCheckedBeforeAnythingIsSent) {
    auto& controller = make();
    controller.setMode(Mode::ai);
    ASSERT_EQ(controller.mode(), Mode::ai);

    // Blank text counts as empty although it has characters, as the check looks past spaces and
    // line breaks.
    controller.aiQueryChanged(QStringLiteral("  \n "));
    runTask(controller.runAiSearch());
    EXPECT_EQ(notesSearchErrorMessage(*controller.error()),
              tr("home.knowledge_base_page.search.panel.snackbar.empty_query"));

    // One character over the limit of 500. The search further down sends exactly 500 and is
    // accepted, which pins both sides of the limit.
    controller.aiQueryChanged(QString(501, QLatin1Char('q')));
    runTask(controller.runAiSearch());
    EXPECT_EQ(notesSearchErrorMessage(*controller.error()),
              tr("home.knowledge_base_page.search.panel.snackbar.query_too_long",
                 {{QStringLiteral("max"), QStringLiteral("500")}}));
    // Both refusals happened locally. The log is read before the accepted query, which adds the
    // one request counted below.
    EXPECT_TRUE(server_.requestLog().empty());

    controller.aiQueryChanged(QString(500, QLatin1Char('q')));
    runTask(controller.runAiSearch());
    EXPECT_FALSE(controller.error().has_value());
    EXPECT_EQ(server_.requestLog().size(), 1u);
    EXPECT_TRUE(controller.aiResponse().has_value());
    EXPECT_TRUE(controller.active());
}

TEST_F(NotesSearchControllerTest, TheAssistantModeDropsThePeopleAreaAndFiltersHitsByArea) {
    // Two answers are queued and used up in order, one for each search below. They mix both path
    // separators, and the doubled backslash is the JSON escape for a single one.
    answer(FakeServerRoute::aiSearch, 200,
           R"({"results":[{"file_path":"journals/2024_03_05.md","score":80},
                          {"file_path":"pages\\Trip Ideas.md","score":60},
                          {"file_path":"people/p1.md","score":40}]})");
    answer(FakeServerRoute::aiSearch, 200,
           R"({"results":[{"file_path":"journals\\2024_03_05.md","score":80},
                          {"file_path":"pages/Trip Ideas.md","score":60}]})");
    auto& controller = make();
    controller.setDocumentType(SearchDocumentType::person);
    controller.setMode(Mode::ai);
    // The people area is dropped by the switch of mode itself, so the first search runs without an
    // area and keeps all three hits.
    EXPECT_FALSE(controller.documentType().has_value());
    controller.aiQueryChanged(QStringLiteral("rome"));
    runTask(controller.runAiSearch());
    EXPECT_EQ(controller.aiResults().size(), 3);

    controller.setDocumentType(SearchDocumentType::journal);
    controller.aiQueryChanged(QStringLiteral("rome"));
    runTask(controller.runAiSearch());
    ASSERT_EQ(controller.aiResults().size(), 1);
    // The area filter recognises the journal folder before either separator, while the hit keeps
    // its path as the server wrote it.
    EXPECT_EQ(controller.aiResults()[0].filePath, QStringLiteral("journals\\2024_03_05.md"));
    // Hits are filtered for display only: the response still holds both, of which one is shown.
    EXPECT_EQ(controller.aiResponse()->results.size(), 2);
}

TEST_F(NotesSearchControllerTest, WithoutTheAssistantItsModeCannotBeChosen) {
    const struct {
        const char* name;
        std::shared_ptr<OnlineAppServices> services;
        RepositoryScope scope;
    } cases[] = {
        {"local profile", std::make_shared<NoNetworkOnlineAppServices>(scope_),
         RepositoryScope::localProfile(scope_.uuid())},
        {"account without the assistant", std::make_shared<NoNetworkOnlineAppServices>(scope_),
         scope_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& controller = make(c.services, c.scope);
        EXPECT_FALSE(controller.aiAvailable());
        controller.setMode(Mode::ai);
        // The refused switch leaves the controller in the mode it had instead of reporting an
        // error.
        EXPECT_EQ(controller.mode(), Mode::text);
    }
}

TEST_F(NotesSearchControllerTest, AssistantFailuresAreShownByTheirStatus) {
    const struct {
        std::optional<int> status;
        QString expected;
    } cases[] = {
        {401, tr("home.knowledge_base_page.search.panel.ai.auth_required")},
        {403, tr("home.knowledge_base_page.search.panel.ai.token_limit")},
        {429, tr("home.knowledge_base_page.search.panel.ai.rate_limit")},
        {426, userFacingErrorForCode(QStringLiteral("minimum_client_version"), {.httpStatus = 426})
                  .message()},
        {503, retryableFailure()},
        {std::nullopt, retryableFailure()},
        {400, userFacingErrorForCode(std::nullopt, {.httpStatus = 400}).message()},
    };
    // The errors are built by hand here, so this part covers the mapping from status to message
    // without any request.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.value_or(0));
        EXPECT_EQ(notesSearchErrorMessage({NotesSearchError::Kind::assistant, {}, c.status}),
                  c.expected);
    }
    // Through the server: the status of the answer decides.
    answer(FakeServerRoute::aiSearch, 429, R"({"error":"rate_limited"})");
    auto& controller = make();
    controller.setMode(Mode::ai);
    controller.aiQueryChanged(QStringLiteral("x"));
    runTask(controller.runAiSearch());
    // Refers to the 429 row by its position, so that row has to stay third in the table.
    EXPECT_EQ(notesSearchErrorMessage(*controller.error()), cases[2].expected);
    EXPECT_FALSE(controller.loading());
}

TEST_F(NotesSearchControllerTest, AssistantHitsBecomeLocalResults) {
    // The second page's title starts with the first one's. It is there to show that a page hit
    // needs the whole title to match.
    const QString tripId = data_.page(QStringLiteral("Trip Ideas"), QStringLiteral("rome"));
    data_.page(QStringLiteral("Trip Ideas Archive"), QStringLiteral("old"));
    auto& controller = make();
    auto hit = [](const char* path) {
        OnlineAiSearchResult result;
        result.filePath = QString::fromUtf8(path);
        result.score = 77;
        result.date = QStringLiteral("5 Mar");
        result.textPreview = QStringLiteral("preview");
        result.highlights = {QStringLiteral("rome")};
        return result;
    };

    // The path alone says what was hit: the folder gives the kind, and the person's and the
    // event's ids are taken from its parts.
    EXPECT_TRUE(runTask(controller.openAiResult(hit("people/p1/events/e7.md"))));
    EXPECT_EQ(opener_.opened.last().entityType, PlaintextSearchEntityType::personEvent);
    EXPECT_EQ(opener_.opened.last().entityId, QStringLiteral("e7"));
    EXPECT_EQ(opener_.opened.last().personId, QStringLiteral("p1"));
    // The sign is turned around: a better score becomes a lower rank, so 77 gives -77.
    EXPECT_EQ(opener_.opened.last().rank, -77.0);
    EXPECT_EQ(opener_.opened.last().highlightKeywords, QStringList{QStringLiteral("rome")});

    EXPECT_TRUE(runTask(controller.openAiResult(hit("people/p1.md"))));
    EXPECT_EQ(opener_.opened.last().entityType, PlaintextSearchEntityType::person);
    EXPECT_EQ(opener_.opened.last().entityId, QStringLiteral("p1"));

    // Both separators must lead to the same day and to the same entity id, which is written with a
    // forward slash in either case.
    for (const char* path : {"journals/2024_03_05.md", "journals\\2024_03_05.md"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(runTask(controller.openAiResult(hit(path))));
        EXPECT_EQ(opener_.opened.last().documentType, SearchDocumentType::journal);
        EXPECT_EQ(opener_.opened.last().journalDate, QDate(2024, 3, 5));
        EXPECT_EQ(opener_.opened.last().entityId, QStringLiteral("journals/2024_03_05.md"));
    }

    // A page path carries no id, so the name without its ending is looked up by a local page
    // search. The title is then compared without regard to case, which finds "Trip Ideas" and
    // passes over the archive.
    EXPECT_TRUE(runTask(controller.openAiResult(hit("pages/trip ideas.md"))));
    EXPECT_EQ(opener_.opened.last().documentId, tripId);
    EXPECT_EQ(data_.search->queries.back().text, QStringLiteral("trip ideas"));
    EXPECT_EQ(data_.search->queries.back().documentType, SearchDocumentType::page);
    EXPECT_EQ(data_.search->queries.back().limit, 50);

    // A file name that is no day, and one that is no calendar day, fail quietly.
    const qsizetype opened = opener_.opened.size();
    for (const char* path : {"journals/notes.md", "journals/2024_02_30.md"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(runTask(controller.openAiResult(hit(path))));
        EXPECT_FALSE(controller.destinationMessage().has_value());
    }
    EXPECT_EQ(opener_.opened.size(), opened);

    // The word occurs in two titles but is the whole of neither. Such a hit is reported as missing
    // and the opener is not called.
    EXPECT_FALSE(runTask(controller.openAiResult(hit("pages/Trip.md"))));
    EXPECT_EQ(controller.destinationMessage(),
              tr("home.knowledge_base_page.search.panel.destination_missing"));
    EXPECT_EQ(opener_.opened.size(), opened);
}

TEST_F(NotesSearchControllerTest, OpeningAHitReportsWhyItFailedAndRunsOneAtATime) {
    auto& controller = make();
    PlaintextSearchResult result;
    result.entityId = QStringLiteral("n1");
    result.noteId = QStringLiteral("n1");
    result.journalDate = QDate(2024, 3, 5);

    // The callback's false means that the target is not there, which has its own message, unlike
    // the exception thrown further down.
    opener_.answer = false;
    EXPECT_FALSE(runTask(controller.select(result, {QStringLiteral("plan")})));
    EXPECT_EQ(controller.destinationMessage(),
              tr("home.knowledge_base_page.search.panel.destination_missing"));
    // The words given to select() travel with the hit, so the place that opens it can mark them.
    EXPECT_EQ(controller.selectedResult()->highlightKeywords, QStringList{QStringLiteral("plan")});
    EXPECT_FALSE(controller.opening());

    opener_.fail = true;
    EXPECT_FALSE(runTask(controller.select(result)));
    EXPECT_EQ(controller.destinationMessage(), retryableFailure());

    // A second open while one runs does nothing; typing meanwhile cancels the first.
    opener_.fail = false;
    opener_.answer = true;
    // Makes the next open hang inside the callback until the event is set, so that the controller
    // stays in its opening state.
    opener_.gate = AsyncEvent();
    auto first = controller.select(result);
    EXPECT_TRUE(controller.opening());
    EXPECT_FALSE(runTask(controller.select(result)));
    // The three calls are the missing target, the failed one and the one now waiting; the refused
    // second open did not reach the callback.
    EXPECT_EQ(opener_.opened.size(), 3);
    controller.queryChanged(QStringLiteral("other"));
    opener_.gate.set();
    // The callback itself answers true here. The result is false because the query changed during
    // the wait, and no message is left since nothing went wrong.
    EXPECT_FALSE(runTask(std::move(first)));
    EXPECT_FALSE(controller.destinationMessage().has_value());
    EXPECT_FALSE(controller.opening());

    // An open whose target was shown.
    EXPECT_TRUE(runTask(controller.select(result)));
    EXPECT_FALSE(controller.destinationMessage().has_value());
}

TEST_F(NotesSearchControllerTest, ClearingResetsAllButModeAndArea) {
    data_.note(QDate(2024, 3, 5), QStringLiteral("review #work"));
    auto& controller = make();
    controller.setDocumentType(SearchDocumentType::journal);
    controller.toggleDateFilter(SearchDateFilter::week);
    controller.queryChanged(QStringLiteral("review"));
    search(controller);
    ASSERT_EQ(controller.results().size(), 1);

    // Removes only the typed text. The week filter remains and is enough to search by, so the same
    // note is found again with an empty query text.
    controller.clearText();
    ASSERT_TRUE(processEventsUntil([&] { return !controller.loading(); }));
    EXPECT_EQ(controller.results().size(), 1);  // the date filter still searches
    EXPECT_EQ(lastQuery().text, QString());

    controller.clear();
    // Mode and area describe where to search and survive; the filters, results and highlight words
    // belong to the search and go.
    EXPECT_EQ(controller.mode(), Mode::text);
    EXPECT_EQ(controller.documentType(), SearchDocumentType::journal);
    EXPECT_FALSE(controller.dateFilter().has_value());
    EXPECT_TRUE(controller.results().isEmpty());
    EXPECT_FALSE(controller.highlightWords().has_value());
    EXPECT_FALSE(controller.active());
    EXPECT_EQ(controller.description(), QString());
}

}  // namespace

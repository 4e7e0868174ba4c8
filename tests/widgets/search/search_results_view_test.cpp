#include "widgets/search/search_results_view.h"

#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/no_network_online_app_services.h"
#include "support/search_fixture.h"
#include "support/ui_fixture.h"
#include "ui/search/notes_search_controller.h"
#include "ui/search/search_content_source.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

QString tr(const char* key, const Translator::Arguments& arguments = {}) {
    return i18n::tr(QString::fromLatin1(key), arguments);
}

// The search over a local profile's real data, its previews and the results in a window.
class SearchResultsViewTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        const RepositoryScope scope = data.search->scope();
        controller = std::make_unique<RepositoryNotesSearchController>(
            [this](PlaintextSearchResult result) -> QCoro::Task<bool> {
                opened << result;
                co_return true;
            },
            std::make_shared<NoNetworkOnlineAppServices>(scope), scope, data.search);
        previews = std::make_unique<SearchResultPreviews>(
            RepositorySearchContentSource::fromRepositories(data.journal, data.pages));
    }
    void TearDown() override {
        window_.reset();
        previews.reset();
        controller.reset();
    }

    SearchResultsView* show(bool resultsOnly) {
        QWidget* window = makeWindow(420, 700);
        auto* layout = new QVBoxLayout(window);
        auto* view = new SearchResultsView(controller.get(), previews.get(), resultsOnly,
                                           data.clock, window);
        layout->addWidget(view);
        view->show();
        return view;
    }
    void searchText(const QString& text) {
        controller->queryChanged(text);
        runTask(controller->runLocalSearch());
    }
    QStringList rowKeys(SearchResultsView* view) const {
        QStringList keys;
        for (const auto& row : view->model()->rows()) {
            if (row.kind == SearchResultRow::Kind::context) {
                keys << QStringLiteral("context ") + row.date.toString(Qt::ISODate);
                continue;
            }
            keys << (row.kind == SearchResultRow::Kind::dayHeading
                         ? QStringLiteral("day ") + row.date.toString(Qt::ISODate)
                         : row.result.snippet +
                               (row.showTitle ? QString() : QStringLiteral(" (untitled)")));
        }
        return keys;
    }
    template <typename T = QWidget>
    T* find(SearchResultsView* view, const char* key) const {
        return view->findChild<T*>(QString::fromLatin1(key));
    }

    SearchFixture data;
    std::unique_ptr<RepositoryNotesSearchController> controller;
    std::unique_ptr<SearchResultPreviews> previews;
    QList<PlaintextSearchResult> opened;
};

TEST_F(SearchResultsViewTest, TheJournalAreaListsDaysNewestFirstUnderTheirHeadings) {
    const QDate day(2024, 3, 4);
    data.note(day.addDays(-1), QStringLiteral("review one"));
    data.note(day, QStringLiteral("review two"));
    data.note(day, QStringLiteral("review three"));
    data.note(day, QStringLiteral("review four"));
    auto* view = show(true);
    controller->setDocumentType(SearchDocumentType::journal);
    searchText(QStringLiteral("review"));
    const QStringList rows = rowKeys(view);
    ASSERT_EQ(rows.size(), 8);
    EXPECT_EQ(rows[0], QStringLiteral("day 2024-03-04"));
    QStringList sameDay = rows.mid(1, 3);
    sameDay.sort();
    EXPECT_EQ(sameDay, (QStringList{QStringLiteral("review four (untitled)"),
                                    QStringLiteral("review three (untitled)"),
                                    QStringLiteral("review two (untitled)")}));
    EXPECT_EQ(rows.mid(4),
              (QStringList{QStringLiteral("context 2024-03-04"), QStringLiteral("day 2024-03-03"),
                           QStringLiteral("review one (untitled)"),
                           QStringLiteral("context 2024-03-03")}));
    EXPECT_EQ(find<QLabel>(view, "local-search-results-count")->text(),
              tr("home.knowledge_base_page.search.panel.results.shown",
                 {{QStringLiteral("count"), QStringLiteral("4")}}));
}

TEST_F(SearchResultsViewTest, WithEveryAreaTheRepositorysOrderIsKept) {
    const auto days = QList<PlaintextSearchResult>{
        [] {
            PlaintextSearchResult r;
            r.entityId = "a";
            r.snippet = "a";
            r.journalDate = QDate(2024, 3, 4);
            return r;
        }(),
        [] {
            PlaintextSearchResult r;
            r.entityId = "b";
            r.snippet = "b";
            r.journalDate = QDate(2024, 3, 3);
            return r;
        }(),
        [] {
            PlaintextSearchResult r;
            r.entityId = "c";
            r.snippet = "c";
            r.journalDate = QDate(2024, 3, 4);
            return r;
        }(),
        [] {
            PlaintextSearchResult r;
            r.entityId = "p";
            r.snippet = "p";
            r.documentType = SearchDocumentType::page;
            return r;
        }(),
    };
    QStringList keys;
    for (const auto& row : SearchResultsModel::localRows(days, {}, true, false)) {
        keys << (row.kind == SearchResultRow::Kind::dayHeading ? row.date.toString(Qt::ISODate)
                                                               : row.key);
    }
    EXPECT_EQ(keys,
              (QStringList{"2024-03-04", "search-result-a", "context-2024-03-04", "2024-03-03",
                           "search-result-b", "context-2024-03-03", "2024-03-04", "search-result-c",
                           "context-2024-03-04", "search-result-p"}));
    // The journal area sorts by day, a result without one last; the panel has no headings.
    keys.clear();
    for (const auto& row : SearchResultsModel::localRows(days, {}, true, true)) keys << row.key;
    EXPECT_EQ(keys, (QStringList{"search-day-2024-03-04", "search-result-a", "search-result-c",
                                 "context-2024-03-04", "search-day-2024-03-03", "search-result-b",
                                 "context-2024-03-03", "search-result-p"}));
    EXPECT_EQ(SearchResultsModel::localRows(days, {}, false, true).size(), 4);
}

TEST_F(SearchResultsViewTest, PagingKeepsTheListAndShowsMoreOnRequest) {
    for (int n = 0; n < 120; ++n) {
        data.page(QStringLiteral("Soup %1").arg(n), QStringLiteral("soup recipe %1").arg(n));
    }
    auto* view = show(true);
    searchText(QStringLiteral("soup"));
    EXPECT_EQ(view->model()->rowCount(), 50);
    auto* more = find<QPushButton>(view, "search-load-more");
    ASSERT_TRUE(more->isVisible());
    more->click();
    EXPECT_TRUE(controller->loading());
    EXPECT_FALSE(more->isEnabled());
    EXPECT_TRUE(find<QProgressBar>(view, "search-progress")->isVisible());
    EXPECT_EQ(view->model()->rowCount(), 50);  // the earlier page stays in view meanwhile
    ASSERT_TRUE(processEventsUntil([&] { return view->model()->rowCount() == 100; }));
    EXPECT_FALSE(find<QProgressBar>(view, "search-progress")->isVisible());
}

TEST_F(SearchResultsViewTest, ThePanelShowsOnlyTheNumberOfResults) {
    for (int n = 0; n < 51; ++n) {
        data.page(QStringLiteral("Note %1").arg(n),
                  QStringLiteral("%1 tea").arg(n < 37 ? "green" : "black"));
    }
    auto* view = show(false);
    EXPECT_EQ(find<QLabel>(view, "search-results-empty")->text(),
              tr("home.knowledge_base_page.search.panel.inputs.text_hint"));
    searchText(QStringLiteral("green"));
    auto* summary = find<QLabel>(view, "search-results-summary");
    EXPECT_TRUE(summary->isVisible());
    EXPECT_EQ(summary->text(), tr("home.knowledge_base_page.search.panel.results.collapsed_hint",
                                  {{QStringLiteral("count"), QStringLiteral("37")}}));
    searchText(QStringLiteral("tea"));
    EXPECT_EQ(summary->text(), tr("home.knowledge_base_page.search.panel.results.collapsed_hint",
                                  {{QStringLiteral("count"), QStringLiteral("50+")}}));
}

TEST_F(SearchResultsViewTest, TappingAHitOpensItWithTheSearchWords) {
    data.page(QStringLiteral("Garden"), QStringLiteral("plant the tulips"));
    auto* view = show(true);
    searchText(QStringLiteral("tulips"));
    ASSERT_EQ(view->model()->rowCount(), 1);
    QListView* list = view->list();
    const QRect first = list->visualRect(view->model()->index(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
    ASSERT_TRUE(processEventsUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened[0].title, QStringLiteral("Garden"));
    EXPECT_EQ(opened[0].highlightKeywords, QStringList{QStringLiteral("tulips")});
}

TEST_F(SearchResultsViewTest, AFailedSearchOffersARetry) {
    data.page(QStringLiteral("Garden"), QStringLiteral("plant the tulips"));
    auto* view = show(true);
    runTask(data.store.database->close());
    searchText(QStringLiteral("tulips"));
    EXPECT_TRUE(find(view, "search-error")->isVisible());
    auto* retry = find<QPushButton>(view, "search-retry");
    ASSERT_TRUE(retry->isVisible());
    const size_t asked = data.search->queries.size();
    retry->click();
    EXPECT_EQ(data.search->queries.size(), asked + 1);
    ASSERT_TRUE(processEventsUntil([&] { return !controller->loading(); }));
    EXPECT_TRUE(find(view, "search-error")->isVisible());
}

TEST_F(SearchResultsViewTest, UnfoldingADayShowsItsNeighboursAndTheirEntriesOpenLikeHits) {
    data.note(QDate(2024, 2, 29), QStringLiteral("leap day walk"));
    data.note(QDate(2024, 3, 1), QStringLiteral("march begins with rain"));
    data.note(QDate(2024, 3, 1), QStringLiteral("umbrella bought"));
    const auto after = data.note(QDate(2024, 3, 2), QStringLiteral("sunny again"));
    auto* view = show(true);
    controller->setDocumentType(SearchDocumentType::journal);
    searchText(QStringLiteral("rain"));
    int contextRow = -1;
    for (int index = 0; index < view->model()->rowCount(); ++index) {
        if (view->model()->row(index).key == QStringLiteral("context-2024-03-01"))
            contextRow = index;
    }
    ASSERT_GE(contextRow, 0);
    QListView* list = view->list();
    QTest::mouseClick(
        list->viewport(), Qt::LeftButton, {},
        list->visualRect(view->model()->index(contextRow)).topLeft() + QPoint(40, 20));
    EXPECT_TRUE(view->model()->isExpanded(QDate(2024, 3, 1)));
    ASSERT_TRUE(processEventsUntil([&] {
        return !previews->day(QDate(2024, 3, 2)).waiting &&
               !previews->day(QDate(2024, 2, 29)).waiting;
    }));
    EXPECT_EQ(previews->day(QDate(2024, 3, 1)).day->notes.size(), 2);  // the whole day
    settle(50);

    // Find the day after's entry in the unfolded row and tap it.
    auto* delegate = static_cast<SearchResultDelegate*>(list->itemDelegate());
    const QRect rect = list->visualRect(view->model()->index(contextRow));
    std::optional<QPoint> entry;
    for (int y = 0; y < rect.height() && !entry; y += 4) {
        const auto target = delegate->contextTargetAt(view->model()->row(contextRow), list->font(),
                                                      rect.width(), QPoint(40, y));
        if (target.note && target.note->noteId == after.id) entry = QPoint(40, y);
    }
    ASSERT_TRUE(entry.has_value());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.topLeft() + *entry);
    ASSERT_TRUE(processEventsUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened[0].entityType, PlaintextSearchEntityType::note);
    EXPECT_EQ(opened[0].journalDate, QDate(2024, 3, 2));
    EXPECT_EQ(opened[0].snippet, QStringLiteral("sunny again"));
    EXPECT_EQ(opened[0].documentId, after.documentId);
}

TEST_F(SearchResultsViewTest, TheAssistantsFiguresNameAnIncompleteIndex) {
    QWidget* window = makeWindow();
    auto* diagnostics = new AiSearchDiagnostics(window);
    OnlineAiSearchResponse response;
    response.tokensUsed = 120;
    response.tokensRemaining = 880;
    response.totalFilesScanned = 42;
    diagnostics->show(response, 3);
    auto text = [&](const char* key) {
        return diagnostics->findChild<QLabel*>(QString::fromLatin1(key))->text();
    };
    EXPECT_EQ(text("ai-search-results-summary"),
              tr("home.knowledge_base_page.search.panel.ai.results_summary",
                 {{QStringLiteral("count"), QStringLiteral("3")}}));
    EXPECT_EQ(text("ai-search-scanned-summary"),
              tr("home.knowledge_base_page.search.panel.ai.scanned_summary",
                 {{QStringLiteral("count"), QStringLiteral("42")}}));
    auto* stats = diagnostics->findChild<QLabel*>(QStringLiteral("ai-search-index-stats"));
    auto* incomplete =
        diagnostics->findChild<QLabel*>(QStringLiteral("ai-search-index-incomplete"));
    EXPECT_FALSE(stats->isVisible());
    const struct {
        OnlineAiIndexStats stats;
        bool incomplete;
    } cases[] = {{{10, 10, 2, 2}, false}, {{9, 10, 2, 2}, true}, {{10, 10, 1, 2}, true}};
    for (const auto& c : cases) {
        response.indexStats = c.stats;
        diagnostics->show(response, 3);
        EXPECT_TRUE(stats->isVisible());
        EXPECT_EQ(incomplete->isVisible(), c.incomplete);
    }
}

TEST(SearchAiRowsTest, AssistantHitsAreShownAsDaysPagesOrPeople) {
    const struct {
        const char* path;
        SearchDocumentType type;
        std::optional<QDate> date;
    } cases[] = {
        {"journals/2024_03_05.md", SearchDocumentType::journal, QDate(2024, 3, 5)},
        {"journals\\2024_03_05.md", SearchDocumentType::journal, QDate(2024, 3, 5)},
        {"journals/2024_02_30.md", SearchDocumentType::page, std::nullopt},
        {"journals/old/2024_03_05.md", SearchDocumentType::page, std::nullopt},
        {"pages/Trip Ideas.md", SearchDocumentType::page, std::nullopt},
        {"people/p1/events/e7.md", SearchDocumentType::person, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        OnlineAiSearchResult hit;
        hit.filePath = QString::fromLatin1(c.path);
        hit.score = 40;
        hit.date = QStringLiteral("5 Mar");
        const PlaintextSearchResult result = SearchResultsModel::aiDisplayResult(hit);
        EXPECT_EQ(result.documentType, c.type);
        EXPECT_EQ(result.journalDate, c.date);
        EXPECT_EQ(result.rank, -40.0);
        EXPECT_EQ(result.title, QStringLiteral("5 Mar"));
    }
}

TEST(SearchScoreBadgeTest, ScoresAreColouredByTheirStrength) {
    EXPECT_EQ(searchScoreColour(24), searchScoreColour(0));
    EXPECT_EQ(searchScoreColour(25), searchScoreColour(49));
    EXPECT_NE(searchScoreColour(50), searchScoreColour(49));
    EXPECT_EQ(searchScoreColour(50), searchScoreColour(74));
    EXPECT_NE(searchScoreColour(75), searchScoreColour(74));
    EXPECT_EQ(searchScoreColour(75), searchScoreColour(100));
}

}  // namespace

/*
 * Runs searches over repositories filled with real notes and pages, and checks the rows, paging,
 * opening of hits, live previews and unfolding of neighbouring days. A search test writes its
 * data, calls show() to build the view, then searchText(), and reads the rows from the view's
 * model. An opened hit comes back through the controller's callback into `opened`, which tests
 * wait on while events run. Other tests build rows, assistant figures or score colours directly,
 * without a search.
 */
#include "widgets/search/search_results_view.h"

#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

#include "application/no_network_online_app_services.h"
#include "support/attachment_ui_fixture.h"
#include "support/clipped_texts.h"
#include "support/search_fixture.h"
#include "support/ui_fixture.h"
#include "ui/app/theme.h"
#include "ui/search/notes_search_controller.h"
#include "ui/search/search_content_source.h"
#include "widgets/attachments/attachment_inline_list.h"
#include "widgets/attachments/attachment_manager_widget.h"
#include "widgets/journal/note_widget.h"
#include "widgets/page_document_editor.h"
#include "widgets/page_search_highlight.h"
#include "widgets/search/search_note_preview.h"
#include "widgets/search/search_result_content.h"
#include "widgets/search/search_result_list.h"
#include "widgets/wrapped_text_view.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// Takes the expected wording from the translations by key, so that a changed text does not break
// the tests that compare labels.
QString tr(const char* key, const Translator::Arguments& arguments = {}) {
    return i18n::tr(QString::fromLatin1(key), arguments);
}

// The search over a local profile's real data, its previews and the results in a window.
class SearchResultsViewTest : public UiTest {
protected:
    // The controller and the previews are made here because show() hands raw pointers to both on
    // to the view.
    void SetUp() override {
        UiTest::SetUp();
        const RepositoryScope scope = data.search->scope();
        controller = std::make_unique<RepositoryNotesSearchController>(
            [this](PlaintextSearchResult result) -> QCoro::Task<bool> {
                // Stands in for real opening: the result is just recorded, with its search words,
                // so that a test can see what a tap or Enter would have opened.
                opened << result;
                co_return true;
            },
            std::make_shared<NoNetworkOnlineAppServices>(scope), scope, data.search);
        // These read the same repositories that `data` writes to, so a preview shows the very
        // notes and pages a test has added.
        previews =
            std::make_unique<SearchResultPreviews>(RepositorySearchContentSource::fromRepositories(
                data.journal, data.pages, data.attachmentUi));
    }
    void TearDown() override {
        // The order matters: the window owns the view, which was given raw pointers to the
        // previews and the controller, so it goes first. Both of those go while the repositories
        // in `data` still exist.
        window_.reset();
        previews.reset();
        controller.reset();
    }

    // With `resultsOnly` true the tests find rows of results, with false a panel that gives their
    // number. The window is the view's parent and deletes it, so callers must not. The view gets
    // the fixture's clock, so it and a test asking data.clock agree on which day is today.
    SearchResultsView* show(bool resultsOnly) {
        QWidget* window = makeWindow(420, 700);
        auto* layout = new QVBoxLayout(window);
        auto* view = new SearchResultsView(controller.get(), previews.get(), resultsOnly,
                                           data.clock, window);
        layout->addWidget(view);
        view->show();
        return view;
    }
    // Announces the text and then runs the local search to its end, so the first page of rows can
    // be read on return. The two steps are separate calls because queryChanged() alone only
    // empties the rows.
    void searchText(const QString& text) {
        controller->queryChanged(text);
        runTask(controller->runLocalSearch());
    }
    // Writes each row as a short string for comparing: "day 2024-03-04" for a heading, "context
    // 2024-03-04" for a context row, and the snippet for a hit, with " (untitled)" added when the
    // row hides its title. These are not the rows' own keys, which look like "context-2024-03-04".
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
    // Looks a child up by its object name and gives null when none of type T has it. Without a T
    // it finds a plain QWidget, which is enough to ask whether something is visible.
    template <typename T = QWidget>
    T* find(SearchResultsView* view, const char* key) const {
        return view->findChild<T*>(QString::fromLatin1(key));
    }
    // The key of the row of the hit titled `title`.
    QString keyOf(SearchResultsView* view, const QString& title) const {
        for (const auto& row : view->model()->rows()) {
            // Headings and context rows are passed over, and the first card with the title wins,
            // so a test using this needs distinct titles.
            if (row.kind == SearchResultRow::Kind::card && row.result.title == title)
                return row.key;
        }
        return {};
    }
    // The row with this key, or -1.
    int rowOf(SearchResultsView* view, const QString& key) const {
        const auto& rows = view->model()->rows();
        for (qsizetype index = 0; index < rows.size(); ++index) {
            if (rows[index].key == key) return int(index);
        }
        return -1;
    }
    // The live preview over the row `key` once it shows its content, or null.
    SearchResultContent* preview(SearchResultsView* view, const QString& key) const {
        // Waits until the preview is visible, has the height it asks for and holds a page editor
        // or a note. The height is part of the test because positions measured before it is final
        // would shift afterwards.
        processEventsUntil([&] {
            SearchResultContent* shown = view->list()->previewView(key);
            return shown && shown->isVisible() && shown->height() == shown->previewHeight() &&
                   (shown->pageEditor() || !shown->notePreviews().isEmpty());
        });
        // Leaves time for late layout. The pointer is looked up after it, not kept from the wait,
        // and callers assert on it.
        settle(50);
        return view->list()->previewView(key);
    }
    // Where `rect` of `widget` stands in the list's viewport.
    static QRect inViewport(SearchResultsView* view, QWidget* widget, const QRect& rect) {
        // Widget coordinates differ only by an offset, so mapping the corner is enough and the
        // size stays. mapTo() needs the viewport to be an ancestor of `widget`, as it is for
        // whatever lies in a preview.
        return QRect(widget->mapTo(view->list()->viewport(), rect.topLeft()), rect.size());
    }

    // Declared before the controller and the previews, so it is destroyed after them: both work on
    // its repositories.
    SearchFixture data;
    std::unique_ptr<RepositoryNotesSearchController> controller;
    std::unique_ptr<SearchResultPreviews> previews;
    // Results in the order they were opened. A test that opens twice clears this in between, or
    // its second wait would end at once.
    QList<PlaintextSearchResult> opened;
};

TEST_F(SearchResultsViewTest, TheJournalAreaListsDaysNewestFirstUnderTheirHeadings) {
    // Three notes on 4 March and one on 3 March give eight rows: two headings, four hits and two
    // context rows, with each day closed by its context row.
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
    // The order among the notes of one day is left open, so those three are sorted before
    // comparing. The rows around them have a fixed place.
    QStringList sameDay = rows.mid(1, 3);
    sameDay.sort();
    EXPECT_EQ(sameDay, (QStringList{QStringLiteral("review four (untitled)"),
                                    QStringLiteral("review three (untitled)"),
                                    QStringLiteral("review two (untitled)")}));
    EXPECT_EQ(rows.mid(4),
              (QStringList{QStringLiteral("context 2024-03-04"), QStringLiteral("day 2024-03-03"),
                           QStringLiteral("review one (untitled)"),
                           QStringLiteral("context 2024-03-03")}));
    // The label counts hits and not rows, so it says 4 although the list holds 8.
    EXPECT_EQ(find<QLabel>(view, "local-search-results-count")->text(),
              tr("home.knowledge_base_page.search.panel.results.shown",
                 {{QStringLiteral("count"), QStringLiteral("4")}}));
}

// Calls localRows() on hand-made results, with no view involved. The days come as 4, 3 and 4 March
// and then a page without a day, so keeping that order and sorting by day give different lists.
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
    // The third argument turns heading and context rows on, the fourth the sorting by day.
    // Unsorted, only hits standing next to each other share a heading, so 4 March gets its heading
    // and its context row twice, making ten rows.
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
    // Sorted, the hits a and c of 4 March stand together under one heading and before one context
    // row, which brings the ten rows down to eight.
    for (const auto& row : SearchResultsModel::localRows(days, {}, true, true)) keys << row.key;
    EXPECT_EQ(keys, (QStringList{"search-day-2024-03-04", "search-result-a", "search-result-c",
                                 "context-2024-03-04", "search-day-2024-03-03", "search-result-b",
                                 "context-2024-03-03", "search-result-p"}));
    // Without headings there are no context rows either: four results, four rows.
    EXPECT_EQ(SearchResultsModel::localRows(days, {}, false, true).size(), 4);
}

TEST_F(SearchResultsViewTest, PagingKeepsTheListAndShowsMoreOnRequest) {
    // 120 matches at 50 rows a page leave more to load after the first page and again after the
    // second.
    for (int n = 0; n < 120; ++n) {
        data.page(QStringLiteral("Soup %1").arg(n), QStringLiteral("soup recipe %1").arg(n));
    }
    auto* view = show(true);
    searchText(QStringLiteral("soup"));
    EXPECT_EQ(view->model()->rowCount(), 50);
    auto* more = find<QPushButton>(view, "search-load-more");
    ASSERT_TRUE(more->isVisible());
    more->click();
    // These checks describe the time while the next page loads. They come straight after the
    // click, before events are processed, since the page could arrive as soon as events run.
    EXPECT_TRUE(controller->loading());
    EXPECT_FALSE(more->isEnabled());
    EXPECT_TRUE(find<QProgressBar>(view, "search-progress")->isVisible());
    EXPECT_EQ(view->model()->rowCount(), 50);  // the earlier page stays in view meanwhile
    ASSERT_TRUE(processEventsUntil([&] { return view->model()->rowCount() == 100; }));
    EXPECT_FALSE(find<QProgressBar>(view, "search-progress")->isVisible());
}

// "Load more" pressed (clicked, or with Space) keeps the keyboard while the next page loads,
// so Space loads the page after it; once the last page is in and the button goes, the keyboard
// is in the list of results, not lost.
TEST_F(SearchResultsViewTest, LoadMoreKeepsTheKeyboardUntilTheLastPageIsIn) {
    for (int n = 0; n < 120; ++n) {
        data.page(QStringLiteral("Soup %1").arg(n), QStringLiteral("soup recipe %1").arg(n));
    }
    auto* view = show(true);
    searchText(QStringLiteral("soup"));
    auto* more = find<QPushButton>(view, "search-load-more");
    ASSERT_TRUE(more->isVisible());
    // Names the widget with the focus for the failure message, which would otherwise show only
    // pointers.
    const auto focusName = [] {
        QWidget* focused = QApplication::focusWidget();
        return (focused ? focused->objectName() : QStringLiteral("none")).toStdString();
    };
    // The focus is given outright, since whether a click focuses a button depends on the platform.
    more->setFocus();
    QTest::mouseClick(more, Qt::LeftButton);
    // The row count alone is not enough: the button is disabled while a page loads, and Space on a
    // disabled button does nothing.
    ASSERT_TRUE(processEventsUntil(
        [&] { return view->model()->rowCount() == 100 && !controller->loading(); }));
    EXPECT_TRUE(more->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), more) << focusName();
    // Space goes to whichever widget holds the focus, as a user's key would. It brings the last 20
    // rows, 100 to 120, after which nothing is left to load and the button hides.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(processEventsUntil(
        [&] { return view->model()->rowCount() == 120 && !controller->loading(); }));
    EXPECT_FALSE(more->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), view->list()) << focusName();
}

TEST_F(SearchResultsViewTest, ThePanelShowsOnlyTheNumberOfResults) {
    // Of the 51 pages, 37 hold "green" and 14 "black", while all of them hold "tea". The 37 fit
    // into one page of 50 and are counted exactly; the 51 do not, so the summary for "tea" says
    // "50+".
    for (int n = 0; n < 51; ++n) {
        data.page(QStringLiteral("Note %1").arg(n),
                  QStringLiteral("%1 tea").arg(n < 37 ? "green" : "black"));
    }
    auto* view = show(false);
    // Nothing has been searched yet, so the label for empty results carries the hint on what to
    // type.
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

TEST_F(SearchResultsViewTest, TappingAHitOrEnterOnItOpensItWithTheSearchWords) {
    data.page(QStringLiteral("Garden"), QStringLiteral("plant the tulips"));
    data.page(QStringLiteral("Orchard"), QStringLiteral("tulips under the trees"));
    auto* view = show(true);
    searchText(QStringLiteral("tulips"));
    ASSERT_EQ(view->model()->rowCount(), 2);
    QListView* list = view->list();
    const QRect first = list->visualRect(view->model()->index(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
    ASSERT_TRUE(processEventsUntil([&] { return !opened.isEmpty(); }));
    // Which of the two pages comes first is left open. The title opened here is kept, and the
    // keyboard part only asks for a different one.
    const QString firstTitle = opened[0].title;
    EXPECT_EQ(opened[0].highlightKeywords, QStringList{QStringLiteral("tulips")});

    // From the keyboard: the arrow keys move to a hit and Enter opens it.
    opened.clear();
    list->setFocus(Qt::TabFocusReason);
    // Page hits have no headings between them, so Home stands on the first hit and a single Down
    // on the second, the one not clicked before.
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(list->currentIndex().row(), 1);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil([&] { return !opened.isEmpty(); }));
    EXPECT_NE(opened[0].title, firstTitle);
    EXPECT_EQ(opened[0].highlightKeywords, QStringList{QStringLiteral("tulips")});
}

TEST_F(SearchResultsViewTest, AFailedSearchOffersARetry) {
    data.page(QStringLiteral("Garden"), QStringLiteral("plant the tulips"));
    auto* view = show(true);
    // With the database closed the search fails. It stays closed, so the retry further down fails
    // too.
    runTask(data.store.database->close());
    searchText(QStringLiteral("tulips"));
    EXPECT_TRUE(find(view, "search-error")->isVisible());
    auto* retry = find<QPushButton>(view, "search-retry");
    ASSERT_TRUE(retry->isVisible());
    // Taken before the click, as the retry has to put its query to the repository at once, without
    // events being processed. When that second attempt has failed as well, the error must still be
    // showing.
    const size_t asked = data.search->queries.size();
    retry->click();
    EXPECT_EQ(data.search->queries.size(), asked + 1);
    ASSERT_TRUE(processEventsUntil([&] { return !controller->loading(); }));
    EXPECT_TRUE(find(view, "search-error")->isVisible());
}

TEST_F(SearchResultsViewTest, UnfoldingADayShowsItsNeighboursAndTheirEntriesOpenLikeHits) {
    // Only one of the two notes of 1 March matches "rain". The day before it is 29 February, as
    // 2024 is a leap year, and the day after is 2 March; neither has a hit of its own.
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
    // The tap lands near the top of the context row, 40 across and 20 down, where its toggle is.
    // Further down, an unfolded row has the entries of the days.
    QTest::mouseClick(
        list->viewport(), Qt::LeftButton, {},
        list->visualRect(view->model()->index(contextRow)).topLeft() + QPoint(40, 20));
    EXPECT_TRUE(view->model()->isExpanded(QDate(2024, 3, 1)));
    // The neighbouring days are read only after the unfolding has begun, and their entries can be
    // found and tapped only when both have arrived.
    ASSERT_TRUE(processEventsUntil([&] {
        return !previews->day(QDate(2024, 3, 2)).waiting &&
               !previews->day(QDate(2024, 2, 29)).waiting;
    }));
    EXPECT_EQ(previews->day(QDate(2024, 3, 1)).day->notes.size(), 2);  // the whole day
    settle(50);

    // Find the day after's entry in the unfolded row and tap it.
    auto* delegate = static_cast<SearchResultDelegate*>(list->itemDelegate());
    // Read again, because the row has grown since the tap that unfolded it.
    const QRect rect = list->visualRect(view->model()->index(contextRow));
    std::optional<QPoint> entry;
    // Goes down the row in steps of 4 pixels and asks the delegate what lies at each point,
    // stopping at the first one that belongs to the wanted note. The test thus needs no knowledge
    // of the layout. The points are relative to the row, so the row's corner is added for the
    // click.
    for (int y = 0; y < rect.height() && !entry; y += 4) {
        const auto target = delegate->contextTargetAt(view->model()->row(contextRow), list->font(),
                                                      rect.width(), QPoint(40, y));
        if (target.note && target.note->noteId == after.id) entry = QPoint(40, y);
    }
    ASSERT_TRUE(entry.has_value());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.topLeft() + *entry);
    ASSERT_TRUE(processEventsUntil([&] { return !opened.isEmpty(); }));
    // This note does not match "rain", so its result cannot come from the search and has to be
    // built from the note. That is why its kind, day, text and document are checked one by one.
    EXPECT_EQ(opened[0].entityType, PlaintextSearchEntityType::note);
    EXPECT_EQ(opened[0].journalDate, QDate(2024, 3, 2));
    EXPECT_EQ(opened[0].snippet, QStringLiteral("sunny again"));
    EXPECT_EQ(opened[0].documentId, after.documentId);
}

TEST_F(SearchResultsViewTest, APageHitShowsThePageInTheCompactEditorScrolledToItsFirstHit) {
    QStringList lines;
    for (int n = 1; n <= 150; ++n) {
        lines << (n == 97 ? QStringLiteral("line 97 names the zebra")
                          : QStringLiteral("line %1 of the diary").arg(n));
    }
    const QString longText = lines.join(QLatin1Char('\n'));
    data.page(QStringLiteral("Long page"), longText);
    data.page(QStringLiteral("Short page"), QStringLiteral("a zebra at the zoo"));
    auto* view = show(true);
    searchText(QStringLiteral("zebra"));
    const struct {
        const char* title;
        QString text;
        QString hitLine;
        bool scrolled;
    } cases[] = {
        {"Long page", longText, QStringLiteral("line 97 names the zebra"), true},
        {"Short page", QStringLiteral("a zebra at the zoo"), QStringLiteral("a zebra at the zoo"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const QString key = keyOf(view, QString::fromLatin1(c.title));
        ASSERT_GE(rowOf(view, key), 0);
        // Previews exist only for rows in view, so the row is scrolled there before one is
        // awaited.
        view->list()->scrollTo(view->model()->index(rowOf(view, key)));
        SearchResultContent* content = preview(view, key);
        ASSERT_TRUE(content);
        PageDocumentEditor* editor = content->pageEditor();
        ASSERT_TRUE(editor);
        // The whole page, read-only, in the page editor.
        EXPECT_TRUE(editor->isReadOnly());
        EXPECT_EQ(editor->textEdit()->toPlainText(), c.text);
        // Compares two yes-or-no answers: the long page must be scrolled by some amount, the short
        // one not at all.
        EXPECT_EQ(content->scrollOffset() > 0, c.scrolled);
        EXPECT_LE(content->height(), SearchResultContent::kMaxHeight);

        // The amber box of the first hit lies within the preview and the list's viewport, over
        // the line that holds the word.
        PageSearchHighlight* highlight = editor->highlight();
        const QList<QRectF> boxes = highlight->boxes();
        ASSERT_FALSE(boxes.isEmpty());
        // toAlignedRect() rounds outwards to whole pixels, so the box tested is never smaller than
        // the box given. It is then brought into the viewport's coordinates, the ones in which the
        // preview's geometry is compared.
        const QRect box = boxes.first().toAlignedRect();
        const QRect shown = inViewport(view, highlight, box);
        EXPECT_TRUE(content->geometry().contains(shown)) << shown.y() << " " << content->y();
        EXPECT_TRUE(view->list()->viewport()->rect().contains(shown));
        // The centre is passed on unmapped, which is right only while the highlight and the text
        // edit's viewport share one origin.
        EXPECT_EQ(editor->textEdit()->cursorForPosition(box.center()).block().text(), c.hitLine);
        // The box is painted on the screen: amber over most of its pixels.
        const QImage screen = view->list()->viewport()->grab().toImage();
        int amber = 0;
        int all = 0;
        // The outermost pixels are left out, as the box's edges may be blended. On a dense screen
        // the grabbed image has more pixels than the viewport has points, so each position is
        // scaled: with an image 800 wide for a viewport of 400, x 10 reads column 20.
        for (int y = shown.top() + 1; y < shown.bottom(); ++y) {
            for (int x = shown.left() + 1; x < shown.right(); ++x) {
                const QColor pixel =
                    screen.pixelColor(x * screen.width() / view->list()->viewport()->width(),
                                      y * screen.height() / view->list()->viewport()->height());
                ++all;
                // Amber has much more red than blue, whereas white, grey and black have equal
                // amounts and give 0.
                if (pixel.red() - pixel.blue() > 30) ++amber;
            }
        }
        // More than half, put in whole numbers. All of them cannot be asked for, since the letters
        // of the word are drawn there too.
        EXPECT_GT(amber * 2, all);
    }
}

TEST_F(SearchResultsViewTest, APageHitShowsItsAttachmentImages) {
    // An attachment needs a page to belong to, and the page's document needs the attachment's id.
    // So the page is first made as a draft, then the file is added, and then the page is saved
    // again with the image in it.
    const QString id = data.page(QStringLiteral("Garden"), QStringLiteral("draft"));
    const auto records = runTask(
        data.attachmentUi->add(id, RepositoryAttachmentParentType::page,
                               {pendingFile(QStringLiteral("bed.png"), pngBytes(60, 40, Qt::green),
                                            AttachmentKind::image)}));
    ASSERT_EQ(records.size(), 1);
    // The saved document has a line of text, an image whose source is "attachment:" with the id
    // put in for %1, and a line break. "tulip" is only in this text and not in the draft, so the
    // hit proves that the search follows the saved page.
    runTask(data.pages->savePage(
        {id, QStringLiteral("Garden"),
         QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":[{"insert":"the tulip )"
                        R"(bed\n"},{"insert":{"source":"attachment:%1","_type":"image","_inline":)"
                        R"(false}},{"insert":"\n"}]})")
             .arg(records[0].id),
         QDateTime(QDate(2024, 3, 2), QTime(8, 0), QTimeZone::utc())}));
    auto* view = show(true);
    searchText(QStringLiteral("tulip"));
    SearchResultContent* content = preview(view, keyOf(view, QStringLiteral("Garden")));
    ASSERT_TRUE(content);
    DocumentAttachmentImage* image = nullptr;
    // preview() returns once the editor is there, but the picture is loaded separately, so its own
    // state is awaited as well.
    ASSERT_TRUE(processEventsUntil([&] {
        image = content->findChild<DocumentAttachmentImage*>();
        return image && image->image() && image->image()->state() == AttachmentImage::State::shown;
    }));
    settle(50);
    // The picture shows whole inside the preview.
    const QRect shown = inViewport(view, image->image(), image->image()->rect());
    // Containment alone would also hold for a picture collapsed to almost nothing, hence the least
    // height.
    EXPECT_GT(shown.height(), 10);
    EXPECT_TRUE(content->geometry().contains(shown));
    EXPECT_TRUE(image->image()->isVisible());
}

TEST_F(SearchResultsViewTest, AJournalHitShowsItsNoteReadOnly) {
    const QDate day(2024, 3, 4);
    const auto note = data.note(day, QStringLiteral("buy oat milk and bread"));
    data.note(day, QStringLiteral("walk the dog"));
    auto* view = show(true);
    searchText(QStringLiteral("oat"));
    // A hit's key is "search-result-" followed by the id of its note, so this row can be found
    // without relying on a title.
    const QString key = QStringLiteral("search-result-") + note.id;
    ASSERT_GE(rowOf(view, key), 0);
    SearchResultContent* content = preview(view, key);
    ASSERT_TRUE(content);
    // Only the hit's own note, in the note view's read-only form.
    ASSERT_EQ(content->notePreviews().size(), 1);
    NoteWidget* noteView = content->notePreviews()[0]->noteView();
    EXPECT_TRUE(noteView->params().readOnly);
    auto* text = noteView->findChild<WrappedTextView*>(QStringLiteral("note_text"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->toPlainText(), note.rawContent);
    EXPECT_TRUE(text->isVisible());
    EXPECT_TRUE(content->geometry().contains(inViewport(view, text, text->rect())));
    // No part of it takes the focus.
    for (QWidget* part : content->findChildren<QWidget*>()) {
        // One child that accepts the focus would be enough for a click or Tab to take the keyboard
        // away from the list.
        EXPECT_EQ(part->focusPolicy(), Qt::NoFocus) << part->metaObject()->className();
    }
    // A click on the note opens it (the preview lets the click through to its card) ...
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {},
                      inViewport(view, text, text->rect()).center());
    ASSERT_TRUE(processEventsUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened[0].noteId, note.id);
    // ... and typing changes nothing, neither where the focus is nor on the note itself.
    QWidget* focused = QApplication::focusWidget();
    EXPECT_FALSE(focused && content->isAncestorOf(focused));
    // The keys go first to where a user's typing would land and then straight to the note's text,
    // which bypasses the focus altogether.
    QTest::keyClicks(focused ? focused : view->list(), QStringLiteral("xyz"));
    QTest::keyClicks(text, QStringLiteral("xyz"));
    QTest::keyClick(text, Qt::Key_Backspace);
    settle(50);
    EXPECT_EQ(text->toPlainText(), note.rawContent);
    EXPECT_FALSE(noteView->isEditing());
    // Read back from the repository, since a change could have been stored without showing in this
    // view.
    const auto stored = runTask(firstOf(data.journal->watchJournal(day)));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->notes[0].rawContent, note.rawContent);
}

TEST_F(SearchResultsViewTest, FiveHundredResultsHoldPreviewViewsOnlyForTheRowsInView) {
    for (int n = 0; n < 500; ++n) {
        data.page(QStringLiteral("Soup %1").arg(n), QStringLiteral("soup recipe %1").arg(n));
    }
    auto* view = show(true);
    searchText(QStringLiteral("soup"));
    auto* more = find<QPushButton>(view, "search-load-more");
    // The first search brings 50 rows, so at least nine more loads are needed to reach 500. Each
    // one has to end before the next click, because the button is disabled in the meantime.
    while (controller->hasMore()) {
        QTest::mouseClick(more, Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return !controller->loading(); }));
    }
    ASSERT_EQ(view->model()->rowCount(), 500);
    SearchResultList* list = view->list();
    // Counts the rows that touch the viewport, even by a sliver: the number of previews that
    // should exist.
    const auto rowsInView = [&] {
        int rows = 0;
        for (int index = 0; index < view->model()->rowCount(); ++index) {
            if (list->visualRect(view->model()->index(index)).intersects(list->viewport()->rect()))
                ++rows;
        }
        return rows;
    };
    // Counts the previews that exist as widgets, hidden ones included, so any left over from rows
    // scrolled away would show up.
    const auto views = [&] {
        return int(list->viewport()->findChildren<SearchResultContent*>().size());
    };
    for (const Qt::Key key : {Qt::Key_Home, Qt::Key_End}) {
        list->setFocus();
        QTest::keyClick(list, key);
        // Both counts move while new previews arrive and old ones are dropped, so the test waits
        // for them to agree. It also asks for the preview of the end row itself, 0 after Home and
        // 499 after End.
        ASSERT_TRUE(processEventsUntil([&] {
            return views() > 0 && views() == rowsInView() &&
                   list->previewView(view->model()->row(key == Qt::Key_Home ? 0 : 499).key);
        }));
        RecordProperty(key == Qt::Key_Home ? "preview_views_at_top" : "preview_views_at_end",
                       views());
        // Equal counts would also come out if every row were in view. This bound keeps the number
        // small however many results are loaded.
        EXPECT_LE(views(), 12);
    }
    // The last result's preview shows its page.
    const SearchResultRow& lastRow = view->model()->row(499);
    SearchResultContent* last = list->previewView(lastRow.key);
    ASSERT_TRUE(last->pageEditor());
    // Each page titled "Soup n" has the text "soup recipe n", so what follows the space in the
    // title gives the expected text: "Soup 7" has to show "soup recipe 7".
    EXPECT_EQ(last->pageEditor()->textEdit()->toPlainText(),
              QStringLiteral("soup recipe ") + lastRow.result.title.section(QLatin1Char(' '), 1));
}

TEST_F(SearchResultsViewTest, TheAssistantsFiguresNameAnIncompleteIndex) {
    QWidget* window = makeWindow();
    auto* diagnostics = new AiSearchDiagnostics(window);
    OnlineAiSearchResponse response;
    response.tokensUsed = 120;
    response.tokensRemaining = 880;
    response.totalFilesScanned = 42;
    // The second argument is the number of results and appears as 3 in the summary; the 42 files
    // scanned come from the response.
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
    // No index figures have been set on the response so far, so their line stays hidden until the
    // cases fill them in.
    EXPECT_FALSE(stats->isVisible());
    // The numbers work in pairs: the index is incomplete when the first is below the second or the
    // third below the fourth. So 9 of 10 is enough for the notice even with 2 of 2, and so is 1 of
    // 2 with 10 of 10.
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
    // A path stands for a day only if it names a real date directly under journals, with either
    // kind of slash. 30 February does not exist and journals/old is one folder too deep, so both
    // become pages without a date. Anything deeper under people still counts as a person.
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
        // The score changes its sign, so a stronger hit gets a lower rank: 40 becomes -40.
        EXPECT_EQ(result.rank, -40.0);
        // The title is the hit's own date text in all these cases, also where the path yields no
        // day.
        EXPECT_EQ(result.title, QStringLiteral("5 Mar"));
    }
}

TEST(SearchScoreBadgeTest, ScoresAreColouredByTheirStrength) {
    // The scores 0 and 24 share a colour, as do 25 and 49, 50 and 74, and 75 and 100. The colour
    // has to change at 50 and at 75; whether it also does between 24 and 25 is left open.
    EXPECT_EQ(searchScoreColour(24), searchScoreColour(0));
    EXPECT_EQ(searchScoreColour(25), searchScoreColour(49));
    EXPECT_NE(searchScoreColour(50), searchScoreColour(49));
    EXPECT_EQ(searchScoreColour(50), searchScoreColour(74));
    EXPECT_NE(searchScoreColour(75), searchScoreColour(74));
    EXPECT_EQ(searchScoreColour(75), searchScoreColour(100));
}

}  // namespace

TEST_F(SearchResultsViewTest, AJournalHitWithALongAddressShowsItWholeInANarrowWindow) {
    const QDate day(2024, 3, 4);
    // Four times 29 letters make 116 without a space, far wider than the window, so the text fits
    // only if a line may break inside a word.
    const QString address = QStringLiteral("https://example.org/") +
                            QStringLiteral("averylongpathwithoutanyspaces").repeated(4);
    const auto note =
        data.note(day, QStringLiteral("milk recipe at ") + address + QStringLiteral(" today"));
    auto* view = show(true);
    // Narrowed before the search, so that the previews are laid out at this width from the start.
    window_->resize(390, 700);
    searchText(QStringLiteral("milk"));
    const QString key = QStringLiteral("search-result-") + note.id;
    SearchResultContent* content = preview(view, key);
    ASSERT_TRUE(content);
    ASSERT_EQ(content->notePreviews().size(), 1);
    auto* text = content->notePreviews()[0]->noteView()->findChild<WrappedTextView*>(
        QStringLiteral("note_text"));
    ASSERT_TRUE(text);
    // Wrapping the long text can still change the height, so the preview must have its full height
    // again before anything is measured.
    ASSERT_TRUE(processEventsUntil(
        [&] { return text->isVisible() && content->height() == content->previewHeight(); }));
    // Within the card's width, and tall enough for every line of the text at that width.
    const QRect shown = inViewport(view, text, text->rect());
    EXPECT_TRUE(content->geometry().contains(shown))
        << shown.x() << "," << shown.width() << " in " << content->geometry().x() << ","
        << content->geometry().width();
    // Text taller than the viewport would have lines cut off, and an ideal width beyond it would
    // let the address run out at the side. The 1 allows for rounding, as document sizes are
    // fractions and widget sizes whole pixels.
    EXPECT_LE(text->document()->size().height(), text->viewport()->height() + 1);
    EXPECT_LE(text->document()->idealWidth(), text->viewport()->width() + 1);
    EXPECT_EQ(text->toPlainText(), note.rawContent);
}

// A key typed into the search empties the results until its search has run; the hits that come
// back then keep their live previews (the same views, their days not read again), and what is
// shown ends as the hits of the whole text typed.
TEST_F(SearchResultsViewTest, TypingOnKeepsThePreviewsOfTheHitsThatStay) {
    int dayReads = 0;
    RepositorySearchContentSource source = RepositorySearchContentSource::fromRepositories(
        data.journal, data.pages, data.attachmentUi);
    // Counts the reads of a day and passes each one on. The capture copies the old function before
    // the member is replaced, so the new one calls the old one and not itself.
    source.watchDay = [&dayReads, watch = source.watchDay](QDate date) {
        ++dayReads;
        return watch(date);
    };
    // Replaces the previews made in SetUp() and has to come before show(), which hands their raw
    // pointer to the view.
    previews = std::make_unique<SearchResultPreviews>(source);
    const auto stays = data.note(QDate(2024, 3, 4), QStringLiteral("a garden walk at dawn"));
    data.note(QDate(2024, 3, 5), QStringLiteral("a garden party"));
    auto* view = show(true);
    searchText(QStringLiteral("garden"));
    const QString key = QStringLiteral("search-result-") + stays.id;
    // The QPointer turns null if the view is destroyed, which tells a view that was kept from a
    // new one that happens to get the same address.
    const QPointer<SearchResultContent> before = preview(view, key);
    ASSERT_TRUE(before);
    const int readsBefore = dayReads;

    controller->queryChanged(QStringLiteral("garden walk"));
    // No search has run for the longer text yet. The pause gives the view time to drop the old
    // preview, if emptying the rows were to cause that.
    settle(50);
    EXPECT_EQ(view->model()->rowCount(), 0);
    runTask(controller->runLocalSearch());
    SearchResultContent* after = preview(view, key);
    EXPECT_TRUE(before);
    EXPECT_EQ(after, before.data());
    EXPECT_EQ(dayReads, readsBefore);
    QStringList hits;
    for (const auto& row : view->model()->rows())
        if (row.kind == SearchResultRow::Kind::card) hits << row.key;
    // "a garden party" lacks the word "walk", so only the note of 4 March is left. The live count
    // of 1 shows that the preview of the other hit has been let go.
    EXPECT_EQ(hits, QStringList({key}));
    EXPECT_EQ(previews->liveCount(), 1);
}

namespace {

// How many pixels of `rect` in `image` are near `colour`.
int pixelsNear(const QImage& image, const QRect& rect, QRgb colour) {
    int count = 0;
    // `rect` has to lie within the image, as QImage has no pixel to give outside it; callers cut
    // it to the viewport first. An empty rectangle gives 0.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Near means that the differences in red, green and blue add up to less than 24: 10, 8
            // and 5 make 23 and count, 8 in each make 24 and do not.
            if (std::abs(qRed(pixel) - qRed(colour)) + std::abs(qGreen(pixel) - qGreen(colour)) +
                    std::abs(qBlue(pixel) - qBlue(colour)) <
                24)
                ++count;
        }
    }
    return count;
}

}  // namespace

// The day headings of the results read as the journal's own: today's in the accent, an earlier
// day's in the colour halfway to it.
TEST_F(SearchResultsViewTest, TheDayHeadingsAreColouredAsTheJournalsAre) {
    // Taken from the clock that show() gives to the view, so the test and the view mean the same
    // day.
    const QDate today = data.clock->today();
    data.note(today, QStringLiteral("harbour walk"));
    data.note(today.addDays(-1), QStringLiteral("harbour swim"));
    auto* view = show(true);
    controller->setDocumentType(SearchDocumentType::journal);
    searchText(QStringLiteral("harbour"));
    ASSERT_EQ(rowOf(view, QStringLiteral("context-") + today.toString(Qt::ISODate)) >= 0, true);
    settle(50);
    QListView* list = view->list();
    // Scaled to the viewport's own size, so that one pixel is one point even on a dense screen and
    // the rows' rectangles can be used on the image as they are.
    const QImage screen = list->viewport()->grab().toImage().scaled(list->viewport()->size());
    int checked = 0;
    for (int index = 0; index < view->model()->rowCount(); ++index) {
        const SearchResultRow& row = view->model()->row(index);
        if (row.kind != SearchResultRow::Kind::dayHeading) continue;
        SCOPED_TRACE(row.date.toString(Qt::ISODate).toStdString());
        const QRect rect =
            list->visualRect(view->model()->index(index)).intersected(list->viewport()->rect());
        ASSERT_FALSE(rect.isEmpty());
        const bool isToday = row.date == today;
        // Tested both ways, so that a heading painted partly in each colour fails too.
        EXPECT_GT(pixelsNear(screen, rect, isToday ? theme::kPrimary : theme::kPastDay), 40);
        EXPECT_LT(pixelsNear(screen, rect, isToday ? theme::kPastDay : theme::kPrimary), 10);
        ++checked;
    }
    // Without this the test would also pass if the loop had met no heading at all.
    EXPECT_EQ(checked, 2);

    // Unfolded, the days around today carry the same headings: today's in the accent.
    const int context = rowOf(view, QStringLiteral("context-") + today.toString(Qt::ISODate));
    // The folded row's rectangle is kept for three uses: its corner places the click, its height
    // is what the growth is measured from, and later that height marks where the unfolded part
    // begins.
    const QRect toggle = list->visualRect(view->model()->index(context));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, toggle.topLeft() + QPoint(40, 20));
    ASSERT_TRUE(processEventsUntil([&] {
        return list->visualRect(view->model()->index(context)).height() > toggle.height() + 60;
    }));
    settle(50);
    // The unfolded part may reach below the viewport's edge, where nothing is grabbed. After
    // scrolling, the row's rectangle is asked for again, as the old one no longer fits.
    list->scrollTo(view->model()->index(context));
    settle(50);
    const QImage unfolded = list->viewport()->grab().toImage().scaled(list->viewport()->size());
    // Cuts off as much from the top as the folded row was high, so the colours of the toggle are
    // not counted.
    const QRect box = list->visualRect(view->model()->index(context))
                          .adjusted(0, toggle.height(), 0, 0)
                          .intersected(list->viewport()->rect());
    EXPECT_GT(pixelsNear(unfolded, box, theme::kPrimary), 40);
}

// The entries of an unfolded day's neighbours read as the journal's notes: a "NOW" note's
// marker with its date and time bold in the accent.
TEST_F(SearchResultsViewTest, TheEntriesOfTheNeighbouringDaysReadAsTheJournalsNotes) {
    // The "NOW" marker, the date and the time are part of the note's text. Its day comes just
    // before that of the hit, so it is shown only among the unfolded entries.
    data.note(QDate(2024, 2, 29), QStringLiteral("NOW 29.02.2024 07:15 leap day walk"));
    data.note(QDate(2024, 3, 1), QStringLiteral("march begins with rain"));
    auto* view = show(true);
    controller->setDocumentType(SearchDocumentType::journal);
    searchText(QStringLiteral("rain"));
    const int context = rowOf(view, QStringLiteral("context-2024-03-01"));
    ASSERT_GE(context, 0);
    QListView* list = view->list();
    const QRect toggle = list->visualRect(view->model()->index(context));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, toggle.topLeft() + QPoint(40, 20));
    // The day having been read does not yet mean that the row has been laid out with its entries,
    // so the growth of the row is awaited too.
    ASSERT_TRUE(processEventsUntil([&] {
        return !previews->day(QDate(2024, 2, 29)).waiting &&
               list->visualRect(view->model()->index(context)).height() > toggle.height() + 60;
    }));
    settle(50);
    list->scrollTo(view->model()->index(context));
    settle(50);
    const QImage screen = list->viewport()->grab().toImage().scaled(list->viewport()->size());
    const QRect box = list->visualRect(view->model()->index(context))
                          .adjusted(0, toggle.height(), 0, 0)
                          .intersected(list->viewport()->rect());
    // Neither heading is today's: the accent there is the marker's.
    EXPECT_GT(pixelsNear(screen, box, theme::kPrimary), 40);
}

// A day's neighbours unfold from the keyboard too: Enter on its context row unfolds them and
// Enter again folds them.
TEST_F(SearchResultsViewTest, EnterOnADaysContextRowUnfoldsAndFoldsIt) {
    data.note(QDate(2024, 3, 1), QStringLiteral("march begins with rain"));
    data.note(QDate(2024, 3, 2), QStringLiteral("sunny again"));
    auto* view = show(true);
    controller->setDocumentType(SearchDocumentType::journal);
    searchText(QStringLiteral("rain"));
    const int context = rowOf(view, QStringLiteral("context-2024-03-01"));
    ASSERT_GE(context, 0);
    QListView* list = view->list();
    list->setFocus(Qt::TabFocusReason);
    // Goes down to the context row from wherever the list starts. The limit of ten steps turns a
    // row that cannot be reached into a failed assertion instead of an endless loop.
    for (int step = 0; step < 10 && list->currentIndex().row() != context; ++step)
        QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(list->currentIndex().row(), context);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(view->model()->isExpanded(QDate(2024, 3, 1)));
    // The neighbouring day has to be in before the second Enter, so that folding is tried on a row
    // that shows its entries.
    ASSERT_TRUE(processEventsUntil([&] { return !previews->day(QDate(2024, 3, 2)).waiting; }));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(view->model()->isExpanded(QDate(2024, 3, 1)));
    // Enter on a context row only folds or unfolds; it must not open a hit as well.
    EXPECT_TRUE(opened.isEmpty());
}

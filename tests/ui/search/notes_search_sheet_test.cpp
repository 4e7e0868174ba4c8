// The notes search sheet over a real local profile's search (and the account services of the
// fake server where the assistant mode is needed), in shown windows.

#include "ui/search/notes_search_sheet.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "application/no_network_online_app_services.h"
#include "support/clipped_texts.h"
#include "support/online_fixture.h"
#include "support/search_fixture.h"
#include "support/ui_fixture.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/search/notes_search_controller.h"
#include "widgets/material_icon.h"
#include "widgets/search/search_inputs.h"
#include "widgets/search/search_results_view.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

using Mode = RepositoryNotesSearchMode;

// The key is resolved on each call, so an expected text follows the locale in force at that
// moment.
QString sheetTr(const char* key, const Translator::Arguments& arguments = {}) {
    return i18n::tr(QString::fromLatin1(key), arguments);
}

// The panel over a local profile's data, with the fake server's account services at hand.
class NotesSearchSheetTest : public AppServicesTest {
protected:
    void SetUp() override {
        AppServicesTest::SetUp();
        // The theme goes on the application before any window exists, as sizes and colours are
        // measured from the shown widgets.
        theme::apply(*qApp);
        translations().setLocale(QStringLiteral("en"));
    }
    void TearDown() override {
        // The sheet in the window was handed the controller's raw pointer, so the window is
        // destroyed first. The controller then goes before its services.
        window.reset();
        controller.reset();
        accountServices.reset();
        AppServicesTest::TearDown();
    }

    // The controller of a local profile, or of the account with its server-backed services.
    RepositoryNotesSearchController* makeController(bool account = false) {
        std::shared_ptr<OnlineAppServices> services;
        if (account) {
            accountServices = std::shared_ptr<OnlineAppServices>(std::move(services_));
            services = accountServices;
        } else {
            services = std::make_shared<NoNetworkOnlineAppServices>(data.search->scope());
        }
        controller = std::make_unique<RepositoryNotesSearchController>(
            [this](PlaintextSearchResult result) -> QCoro::Task<bool> {
                // Recorded before the answer is given, so refused opens count too.
                opened << result;
                // Read when a hit is opened, not when the controller is built. A test can
                // therefore let the first open fail and the retry succeed with the same
                // controller.
                co_return openAnswer;
            },
            services, account ? scope_ : data.search->scope(), data.search);
        settle(50);  // the popular tags
        return controller.get();
    }

    // Shows the panel in a new window of its own. An existing controller is kept, and the account
    // argument then has no effect, so a test that wants the other kind resets the controller
    // first.
    RepositoryNotesSearchSheet* showPanel(int width = 680, int height = 700, bool account = false) {
        if (!controller) makeController(account);
        window = std::make_unique<QWidget>();
        window->resize(width, height);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The second argument chooses the form: false gives the search panel, true the list of
        // results. The window owns the sheet through its parent, so the member pointer is valid
        // only as long as that window.
        sheet = new RepositoryNotesSearchSheet(
            controller.get(), false,
            RepositorySearchContentSource::fromRepositories(data.journal, data.pages), data.clock,
            window.get());
        layout->addWidget(sheet);
        window->show();
        // Visibility, geometry and focus only mean something in a window that is really on screen,
        // so tests start after it is exposed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QApplication::processEvents();
        return sheet;
    }
    template <typename T = QWidget>
    T* find(const char* key) const {
        // Searches the whole tree below the sheet and yields null if no child has both the name
        // and the type.
        return sheet->findChild<T*>(QString::fromLatin1(key));
    }
    QList<int> modeValues() const {
        QList<int> values;
        // Only direct children count, so a tool button nested deeper in the selector would not be
        // taken for a mode.
        for (auto* button : find<SearchModeSelector>("repository-search-modes")
                                ->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
            values << button->objectName().section(QLatin1Char('-'), -1).toInt();
        return values;
    }
    QStringList chipNames() const {
        QStringList names;
        for (auto* chip : sheet->findChildren<SearchTagChip*>()) {
            // Chips may exist without being shown, so hidden ones are left out and the list
            // matches what a user sees, in the order of the child widgets.
            if (chip->objectName().startsWith(QStringLiteral("search-tag-")) && chip->isVisible())
                names << chip->text();
        }
        return names;
    }

    SearchFixture data;
    std::shared_ptr<OnlineAppServices> accountServices;
    std::unique_ptr<RepositoryNotesSearchController> controller;
    std::unique_ptr<QWidget> window;
    RepositoryNotesSearchSheet* sheet = nullptr;
    QList<PlaintextSearchResult> opened;
    bool openAnswer = true;
};

TEST_F(NotesSearchSheetTest, TheModeSelectorShowsLabelsFrom720AndTheAssistantOnlyWhereOffered) {
    // The widths stand on either side of the breakpoint: 700 is still compact and 720 is the first
    // width with labels. The account row adds the assistant as a third mode.
    const struct {
        const char* name;
        int width;
        bool account;
        bool compact;
        QList<int> modes;
    } cases[] = {
        {"local profile, 700 wide", 700, false, true, {int(Mode::tags), int(Mode::text)}},
        {"local profile, 720 wide", 720, false, false, {int(Mode::tags), int(Mode::text)}},
        {"account, 720 wide", 720, true, false, {int(Mode::tags), int(Mode::text), int(Mode::ai)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, showPanel() would keep the previous round's controller and ignore the
        // row's account flag.
        controller.reset();
        showPanel(c.width, 700, c.account);
        auto* modes = find<SearchModeSelector>("repository-search-modes");
        EXPECT_EQ(modes->isCompact(), c.compact);
        EXPECT_EQ(modeValues(), c.modes);
        QToolButton* text = modes->button(int(Mode::text));
        EXPECT_EQ(text->toolButtonStyle(),
                  c.compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
        // The tooltip is checked in both forms, since the compact buttons show an icon without any
        // label.
        EXPECT_EQ(text->toolTip(), sheetTr("home.knowledge_base_page.search.panel.modes.search"));
        EXPECT_TRUE(text->isChecked());
    }
    // The window growing past the breakpoint brings the labels.
    controller.reset();
    showPanel(700);
    // Resizes the panel that is already open, which shows that the form is chosen again on a
    // resize and not only when the panel is built.
    window->resize(760, 700);
    EXPECT_TRUE(processEventsUntil(
        [&] { return !find<SearchModeSelector>("repository-search-modes")->isCompact(); }));
}

TEST_F(NotesSearchSheetTest, TheJournalFiltersStackBelow520AndStandBesideTheResultsFrom520) {
    showPanel(700, 700);
    auto* filters = find("search-filters");
    EXPECT_FALSE(filters->isVisible());
    QTest::mouseClick(find<QPushButton>("search-area-journal"), Qt::LeftButton);
    EXPECT_EQ(controller->documentType(), SearchDocumentType::journal);
    ASSERT_TRUE(filters->isVisible());
    QWidget* body = find("search-journal-body");
    for (const int wanted : {519, 520}) {
        SCOPED_TRACE(wanted);
        // The body is narrower than the window by the margins around it, so the window changes by
        // the missing difference. With a body 60 pixels narrower than a 700 pixel window, a wanted
        // 519 gives 700 + 519 - 640 = 579.
        window->resize(window->width() + wanted - body->width(), 700);
        ASSERT_TRUE(processEventsUntil([&] { return body->width() == wanted; }));
        // The body having its width does not yet mean that its children are placed; this lets the
        // layout finish before positions are read.
        settle(20);
        const QRect filterBox = filters->geometry();
        // The results view of the text mode is the filters' sibling.
        QWidget* textResults = nullptr;
        // Looks only among the direct children of the filters' parent, because results views exist
        // elsewhere in the sheet too.
        for (auto* view :
             filters->parentWidget()->findChildren<SearchResultsView*>(Qt::FindDirectChildrenOnly))
            textResults = view;
        ASSERT_NE(textResults, nullptr);
        // At 520 the filters keep their fixed width and the results begin to the right of them. At
        // 519 the results begin below them, and both have the same width.
        if (wanted == 520) {
            EXPECT_EQ(filterBox.width(), RepositoryNotesSearchSheet::kFiltersWidth);
            EXPECT_GT(textResults->geometry().left(), filterBox.right());
        } else {
            EXPECT_GT(textResults->geometry().top(), filterBox.bottom());
            EXPECT_EQ(filterBox.width(), textResults->width());
        }
    }
    // A date filter toggles through the controller, and another area drops it.
    auto* week = find<SearchFilterButton>("date-filter-week");
    QTest::mouseClick(week, Qt::LeftButton);
    EXPECT_EQ(controller->dateFilter(), SearchDateFilter::week);
    EXPECT_TRUE(week->isSelected());
    // The same button switches the filter off again, and its selected look has to follow the
    // controller both ways.
    QTest::mouseClick(week, Qt::LeftButton);
    EXPECT_FALSE(controller->dateFilter().has_value());
    EXPECT_FALSE(week->isSelected());
    // A filter is left switched on here so that the change of area has something to drop.
    QTest::mouseClick(find<SearchFilterButton>("content-filter-withImages"), Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>("search-area-page"), Qt::LeftButton);
    EXPECT_FALSE(controller->contentFilter().has_value());
    EXPECT_FALSE(filters->isVisible());
}

TEST_F(NotesSearchSheetTest, TheTextClearKeepsTheAreaAndFiltersWhileTheTagClearResetsTheSearch) {
    data.note(QDate(2024, 3, 4), QStringLiteral("rain and #garden work"));
    showPanel();
    QTest::mouseClick(find<QPushButton>("search-area-journal"), Qt::LeftButton);
    // The month filter is set before typing, so that later checks can tell a clear of the text
    // from a clear of the whole search.
    QTest::mouseClick(find<SearchFilterButton>("date-filter-month"), Qt::LeftButton);
    auto* field = find<QLineEdit>("repository-notes-search");
    QTest::keyClicks(field, QStringLiteral("rain"));
    EXPECT_TRUE(find<QToolButton>("clear-search-text")->isVisible());
    EXPECT_TRUE(find<QPushButton>("clear-search-all")->isVisible());
    // The highlight words appear with a finished search, so this waits for the answer to the whole
    // word and not merely for the typing.
    ASSERT_TRUE(processEventsUntil(
        [&] { return controller->highlightWords() == QStringList{QStringLiteral("rain")}; }));
    EXPECT_EQ(find<QLabel>("search-results-summary")->text(),
              sheetTr("home.knowledge_base_page.search.panel.results.collapsed_hint",
                      {{QStringLiteral("count"), QStringLiteral("1")}}));

    QTest::mouseClick(find<QToolButton>("clear-search-text"), Qt::LeftButton);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(controller->documentType(), SearchDocumentType::journal);
    EXPECT_EQ(controller->dateFilter(), SearchDateFilter::month);
    EXPECT_FALSE(find<QToolButton>("clear-search-text")->isVisible());
    EXPECT_TRUE(find<QPushButton>("clear-search-all")->isVisible());  // the filter is still set

    // The tag mode's clear resets the whole search but keeps mode and area.
    find<SearchModeSelector>("repository-search-modes")->button(int(Mode::tags))->click();
    EXPECT_EQ(controller->mode(), Mode::tags);
    auto* tagField = find<QLineEdit>("repository-tag-search");
    QTest::keyClicks(tagField, QStringLiteral("garden"));
    // The controller has the tag while typing, before any search has run, and the title below
    // follows it at once.
    EXPECT_EQ(controller->tag(), QStringLiteral("garden"));
    EXPECT_EQ(find<QLabel>("search-panel-title")->text(),
              sheetTr("home.knowledge_base_page.search.panel.title.tag",
                      {{QStringLiteral("tag"), QStringLiteral("garden")}}));
    // This button resets the search as a whole although it sits in the tag field, unlike the text
    // field's button, which left the filter in place.
    QTest::mouseClick(find<QToolButton>("clear-tag-filter"), Qt::LeftButton);
    EXPECT_FALSE(controller->tag().has_value());
    EXPECT_TRUE(tagField->text().isEmpty());
    EXPECT_EQ(controller->mode(), Mode::tags);
    EXPECT_EQ(controller->documentType(), SearchDocumentType::journal);
    EXPECT_FALSE(controller->active());
    EXPECT_EQ(find<QLabel>("search-panel-title")->text(),
              sheetTr("home.knowledge_base_page.search.panel.title.default"));
}

TEST_F(NotesSearchSheetTest, TappingATagChipWhileTypingTakesTheFocusAndShowsThePopularTagsAgain) {
    // Fourteen tags, the ones with "o" used less, so that typing "o" lists tags beyond the
    // first twelve.
    const QStringList names = {"alpha", "beta", "gamma", "delta", "eps", "zeta", "eta",
                               "theta", "iota", "kappa", "lamda", "mu",  "nuo",  "xio"};
    for (qsizetype index = 0; index < names.size(); ++index) {
        // The name at position n is used 14 - n times, so alpha gets 14 notes, iota 6, nuo 2 and
        // xio 1. Each use is on a day of its own, counting back from 1 March.
        for (qsizetype use = 0; use < names.size() - index; ++use)
            data.note(QDate(2024, 3, 1).addDays(-use), QStringLiteral("#") + names[index]);
    }
    showPanel();
    ASSERT_TRUE(processEventsUntil([&] { return controller->popularTags().size() == 14; }));
    find<SearchModeSelector>("repository-search-modes")->button(int(Mode::tags))->click();
    // The field has no focus yet, so the twelve most used tags show, from alpha to mu.
    EXPECT_EQ(chipNames().size(), 12);
    EXPECT_FALSE(find("search-no-tags")->isVisible());
    auto* tagField = find<QLineEdit>("repository-tag-search");
    tagField->setFocus();
    // Matches are listed only while the field has the focus, so the test must not type before it
    // does.
    ASSERT_TRUE(processEventsUntil([&] { return tagField->hasFocus(); }));
    QTest::keyClicks(tagField, QStringLiteral("o"));
    EXPECT_EQ(chipNames(), (QStringList{"#iota", "#nuo", "#xio"}));
    // Chips are named by the tag's id, which is not known beforehand. The last popular tag is the
    // least used one, xio.
    auto* xio = sheet->findChild<SearchTagChip*>(QStringLiteral("search-tag-") +
                                                 controller->popularTags().last().id);
    ASSERT_NE(xio, nullptr);
    QTest::mouseClick(xio, Qt::LeftButton);
    // The click has to take the focus away: that ends the typing state and brings the popular tags
    // back.
    EXPECT_FALSE(tagField->hasFocus());
    EXPECT_EQ(controller->tag(), QStringLiteral("xio"));
    // The list no longer depends on the chosen tag, so xio stays selected and in the title
    // although it is not among the twelve shown.
    ASSERT_TRUE(processEventsUntil([&] { return chipNames().size() == 12; }));
    EXPECT_EQ(chipNames().first(), QStringLiteral("#alpha"));
    EXPECT_EQ(find<QLabel>("search-panel-title")->text(),
              sheetTr("home.knowledge_base_page.search.panel.title.tag",
                      {{QStringLiteral("tag"), QStringLiteral("xio")}}));
}

TEST_F(NotesSearchSheetTest, TheAssistantFieldTakes600CharactersAndRefusesThemOnSubmit) {
    // The assistant mode exists only for the account, so the panel is built over the fake server's
    // services.
    showPanel(720, 700, true);
    find<SearchModeSelector>("repository-search-modes")->button(int(Mode::ai))->click();
    ASSERT_EQ(controller->mode(), Mode::ai);
    EXPECT_FALSE(find("search-area-all")->isVisible());
    EXPECT_TRUE(find("ai-example-weekend")->isVisible());
    auto* field = find<QPlainTextEdit>("repository-ai-search");
    field->setFocus();
    QTest::keyClicks(field, QString(600, QLatin1Char('q')));
    // The field takes text beyond the limit of 500 and passes all of it on. The length is checked
    // on submit, so pasted text is not cut without a word.
    EXPECT_EQ(field->toPlainText().size(), 600);
    EXPECT_EQ(controller->queryText().size(), 600);
    QTest::mouseClick(find<QPushButton>("ai-search-button"), Qt::LeftButton);
    // Leaves time for a request to go out, so that the empty log below means it was refused and
    // not merely late.
    settle(100);
    ASSERT_TRUE(controller->error().has_value());
    EXPECT_EQ(notesSearchErrorMessage(*controller->error()),
              sheetTr("home.knowledge_base_page.search.panel.snackbar.query_too_long",
                      {{QStringLiteral("max"), QStringLiteral("500")}}));
    EXPECT_TRUE(server_.requestLog().empty());
    // The examples belong to an untouched field; once there is text or an error they have gone.
    EXPECT_FALSE(find("ai-example-weekend")->isVisible());
    EXPECT_EQ(find<QLabel>("search-error")->text(), notesSearchErrorMessage(*controller->error()));
}

// The assistant's field and its button step aside while a search runs: the one the search was
// started from (Enter in the field, a click on the button) has the keyboard again once the
// answer is in, so the user goes on typing a new question, or presses the button again.
TEST_F(NotesSearchSheetTest, AnAssistantSearchGivesTheKeyboardBackWhereItStarted) {
    showPanel(720, 700, true);
    find<SearchModeSelector>("repository-search-modes")->button(int(Mode::ai))->click();
    ASSERT_EQ(controller->mode(), Mode::ai);
    auto* field = find<QPlainTextEdit>("repository-ai-search");
    auto* button = find<QPushButton>("ai-search-button");
    for (const bool byEnter : {true, false}) {
        SCOPED_TRACE(byEnter ? "enter" : "button");
        // Counted anew in each round, so that the wait below is for this round's request and is
        // not satisfied by an earlier one.
        const size_t requests = server_.requestLog().size();
        field->setFocus();
        // The former question is still in the field in the second round; selecting it lets the
        // typed text replace it.
        field->selectAll();
        QTest::keyClicks(
            field, byEnter ? QStringLiteral("weekend plans") : QStringLiteral("garden notes"));
        if (byEnter) {
            QTest::keyClick(field, Qt::Key_Return);
        } else {
            QTest::mouseClick(button, Qt::LeftButton);
        }
        // A disabled widget cannot hold the focus, so the focus is checked only when the request
        // has been made, loading has ended and both controls are enabled again.
        ASSERT_TRUE(processEventsUntil([&] {
            return server_.requestLog().size() > requests && !controller->loading() &&
                   field->isEnabled() && button->isEnabled();
        }));
        // The cast gives both branches a common type, as the field and the button are unrelated
        // pointer types to the compiler.
        QWidget* expected = byEnter ? static_cast<QWidget*>(field) : button;
        EXPECT_EQ(QApplication::focusWidget(), expected)
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                            : QStringLiteral("none"))
                   .toStdString();
    }
}

// The number of hits a search found shows whole in what a short panel shows of itself, with
// larger text too and with the journal's filters stacked in the panel: a short window at 1.5
// times the text (the same window at a scale of 1.5 and the usual text), in every area.
TEST_F(NotesSearchSheetTest, TheCountOfHitsShowsInAShortPanel) {
    data.note(QDate(2024, 3, 4), QStringLiteral("rain and wind"));
    const struct {
        int width;
        int height;
        int fontPixels;
        // The lower two rows are the upper two divided by 1.5: 400 by 527 becomes about 267 by
        // 351, and 21 pixel text becomes 14.
        const char* area;
    } cases[] = {{400, 527, 21, "search-area-all"},
                 {400, 527, 21, "search-area-journal"},
                 {267, 351, 14, "search-area-all"},
                 {267, 351, 14, "search-area-journal"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " " << c.fontPixels << " " << c.area);
        // Comes before showPanel() so that the panel is built and measured with this text size,
        // and it stays in force until the round ends.
        const ScopedFontPixels font(c.fontPixels);
        showPanel(c.width, c.height);
        QTest::mouseClick(find<QPushButton>(c.area), Qt::LeftButton);
        auto* field = find<QLineEdit>("repository-notes-search");
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("rain"));
        ASSERT_TRUE(processEventsUntil(
            [&] { return controller->highlightWords() == QStringList{QStringLiteral("rain")}; }));
        // The summary and the scroll position may still move after the answer is in, so positions
        // are read only after a short wait.
        settle(50);
        QLabel* summary = nullptr;
        // More than one label in the sheet can carry this name, and the one on screen is wanted.
        for (auto* label : sheet->findChildren<QLabel*>(QStringLiteral("search-results-summary")))
            if (label->isVisible()) summary = label;
        ASSERT_NE(summary, nullptr);
        EXPECT_EQ(summary->text(),
                  sheetTr("home.knowledge_base_page.search.panel.results.collapsed_hint",
                          {{QStringLiteral("count"), QStringLiteral("1")}}));
        // The visible region leaves out what a parent or the scroll area cuts off. If its bounds
        // equal the label's own rectangle, the whole label is on view.
        EXPECT_EQ(summary->visibleRegion().boundingRect(), summary->rect());
        // The field typed into stays in view.
        EXPECT_EQ(field->visibleRegion().boundingRect(), field->rect());
        // Ends the round while its text size still applies, and makes the next one start with a
        // new controller that has no text or area.
        window.reset();
        controller.reset();
    }
}

TEST_F(NotesSearchSheetTest, ASmallPanelKeepsACardOf520AndScrolls) {
    showPanel(680, 400);
    // Direct children only, so that a scroll area inside the card is not taken for the one around
    // it.
    auto* scroll = sheet->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    QWidget* card = find("search-panel-card");
    // The window is 400 high but the card does not shrink below 520, so the rest has to be reached
    // by scrolling.
    ASSERT_TRUE(processEventsUntil([&] { return card->height() == 520; }));
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    window->resize(680, 700);
    // With room enough the card fills the view exactly, which leaves nothing to scroll.
    ASSERT_TRUE(processEventsUntil([&] { return card->height() == scroll->viewport()->height(); }));
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
}

TEST_F(NotesSearchSheetTest, TheBannerOfAMissingHitRetriesItAndThePanelClosesWhenItOpens) {
    data.page(QStringLiteral("Garden"), QStringLiteral("plant the tulips"));
    showPanel();
    QSignalSpy closes(sheet, &RepositoryNotesSearchSheet::closeRequested);
    controller->queryChanged(QStringLiteral("tulips"));
    // Runs the search directly instead of waiting for the typing pause that queryChanged()
    // started.
    runTask(controller->runLocalSearch());
    ASSERT_EQ(controller->results().size(), 1);
    openAnswer = false;
    // The choice goes through the sheet and not the controller, because it is the sheet that asks
    // to be closed after a successful open.
    EXPECT_FALSE(runTask(sheet->select(controller->results().first())));
    auto* banner = find("search-destination-error");
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(closes.count(), 0);
    auto* retry = find<QPushButton>("retry-search-destination");
    ASSERT_TRUE(retry->isEnabled());
    openAnswer = true;
    // The banner keeps the hit that failed, so the retry opens the same one: the callback has seen
    // it twice, and the panel asks to close once.
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return closes.count() == 1; }));
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(opened.last().title, QStringLiteral("Garden"));
    EXPECT_FALSE(banner->isVisible());
    // The close button asks as well.
    QTest::mouseClick(find<QToolButton>("close-search-panel"), Qt::LeftButton);
    // The sheet only sends a request and stays where it is, which is why its button can still be
    // pressed after the first one.
    EXPECT_EQ(closes.count(), 2);
}

// A search that matches nothing says so whole, in the list of results and, for a typed tag,
// under the tag picture, at every look down to a 320 pixel window; the panel shows whole too,
// its title and its button that clears the search and filters included (the Russian title
// "Поиск по заметкам" and, at the large font, the label "Сбросить поиск и фильтры" once made
// the panel wider than the window in every mode, its title and last area cut off at the side).
TEST_F(NotesSearchSheetTest, ASearchThatMatchesNothingSaysSoWholeAtEveryLook) {
    data.note(QDate(2024, 3, 4), QStringLiteral("rain and wind #garden"));
    for (const ScreenLook& look : screenLooksDownTo320()) {
        // The look has to be in force before the controller and both windows are built, and it
        // lasts to the end of the round.
        const ScopedScreenLook scoped(look);
        controller.reset();
        // Built here and not by showPanel(), since the list of results and the panel have to share
        // one controller: the text is typed in one and the outcome read in the other.
        makeController();
        // The results presentation behind the panel lists what the typed text finds.
        auto results = std::make_unique<QWidget>();
        results->resize(look.width, 700);
        auto* column = new QVBoxLayout(results.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto* list = new RepositoryNotesSearchSheet(
            controller.get(), true,
            RepositorySearchContentSource::fromRepositories(data.journal, data.pages), data.clock,
            results.get());
        column->addWidget(list);
        results->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(results.get()));
        showPanel(look.width, 700);
        auto* field = find<QLineEdit>("repository-notes-search");
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("snowfall"));
        ASSERT_TRUE(processEventsUntil([&] {
            return controller->highlightWords() == QStringList{QStringLiteral("snowfall")};
        }));
        QLabel* none = nullptr;
        // The label can exist while hidden, so the wait is for a visible one and remembers it for
        // the checks below.
        ASSERT_TRUE(processEventsUntil([&] {
            for (auto* label : list->findChildren<QLabel*>(QStringLiteral("search-results-empty")))
                if (label->isVisible()) none = label;
            return none != nullptr;
        }));
        EXPECT_EQ(none->text(), sheetTr("home.knowledge_base_page.search.no_results"));
        EXPECT_EQ(settledClippedTexts(results.get()), QStringList());
        // A hidden button would not be measured, so it has to be on view before the check for cut
        // texts can say anything about its label.
        ASSERT_TRUE(find("clear-search-all")->isVisible());
        EXPECT_EQ(settledClippedTexts(sheet), QStringList());

        // A typed tag that no tag has: the tag picture and the words, no hint.
        QTest::mouseClick(
            find<SearchModeSelector>("repository-search-modes")->button(int(Mode::tags)),
            Qt::LeftButton);
        auto* tagField = find<QLineEdit>("repository-tag-search");
        tagField->setFocus();
        tagField->clear();
        // The only tag in the data is garden, so this one matches nothing.
        QTest::keyClicks(tagField, QStringLiteral("snowfall"));
        auto* noTags = find("search-no-tags");
        ASSERT_TRUE(processEventsUntil([&] { return noTags->isVisible(); }));
        auto* picture = noTags->findChild<MaterialIcon*>();
        ASSERT_NE(picture, nullptr);
        // Waits until the picture lies wholly inside the visible part of the panel; pixels are
        // counted afterwards.
        ASSERT_TRUE(processEventsUntil(
            [&] { return picture->visibleRegion().boundingRect() == picture->rect(); }));
        EXPECT_GE(picture->width(), 48);
        // The picture is drawn: a good part of its pixels differ from the panel behind it.
        const QImage drawn =
            sheet->grab(QRect(picture->mapTo(sheet, QPoint()), picture->size())).toImage();
        // The corner pixel stands for the background, which holds as long as the picture leaves
        // its corner empty.
        const QRgb behind = drawn.pixel(0, 0);
        int inked = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) inked += drawn.pixel(x, y) != behind;
        // The image's own size is used rather than the widget's, as a scaled screen gives more
        // pixels than the widget has units. More than a quarter of them have to differ.
        EXPECT_GT(inked, drawn.width() * drawn.height() / 4);
        const QList<QLabel*> words = noTags->findChildren<QLabel*>();
        // The first label is the message and the second the hint, which stays hidden for a typed
        // tag.
        ASSERT_EQ(words.size(), 2);
        EXPECT_TRUE(words[0]->isVisible());
        EXPECT_EQ(words[0]->text(),
                  sheetTr("home.knowledge_base_page.search.panel.tags.not_found"));
        EXPECT_FALSE(words[1]->isVisible());
        EXPECT_LT(picture->mapTo(sheet, QPoint()).y(), words[0]->mapTo(sheet, QPoint()).y());
        EXPECT_EQ(settledClippedTexts(sheet), QStringList());
        tagField->clearFocus();
        // The panel goes before the look is restored; the results window follows at the end of the
        // round, while the controller still exists.
        window.reset();
    }
}

}  // namespace

// Tab goes through the panel's controls in the order shown, and only through controls: the
// close button, the modes, the areas, the field (and the journal's filters below it), and
// Shift+Tab goes back the same way.
TEST_F(NotesSearchSheetTest, TabGoesThroughThePanelsControlsInTheOrderShown) {
    showPanel(853, 533);
    // The filters join the order only in the journal area, so it is chosen before the walk begins.
    QTest::mouseClick(find<QPushButton>("search-area-journal"), Qt::LeftButton);
    ASSERT_TRUE(find("search-filters")->isVisible());
    // A local profile has no assistant, hence two modes. The list stops at the second date filter,
    // so the controls after it are not covered.
    const QStringList order{"close-search-panel",        "repository-search-modes-0",
                            "repository-search-modes-1", "search-area-all",
                            "search-area-page",          "search-area-person",
                            "search-area-journal",       "repository-notes-search",
                            "date-filter-today",         "date-filter-week"};
    find<QToolButton>("close-search-panel")->setFocus(Qt::TabFocusReason);
    // Yields an empty name when nothing has the focus, which then shows up as a difference in the
    // compared lists.
    const auto focused = [] {
        QWidget* widget = QApplication::focusWidget();
        return widget ? widget->objectName() : QString();
    };
    QStringList forward{focused()};
    // Ten names take nine presses, as the first is focused by hand. Each press goes to the widget
    // that has the focus at that moment.
    for (qsizetype step = 1; step < order.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward << focused();
    }
    EXPECT_EQ(forward, order);
    QStringList back{focused()};
    for (qsizetype step = 1; step < order.size(); ++step) {
        // Shift+Tab reaches a widget as the Backtab key with Shift held, so that is what is sent.
        // The way back starts on the last control of the way forward.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        back << focused();
    }
    QStringList reversed(order.rbegin(), order.rend());
    EXPECT_EQ(back, reversed);
}

// Every control of the panel that Tab reaches shows that it has the keyboard: the modes, the
// area chips (chosen or not), the journal's filters (chosen or not) and the tag chips.
TEST_F(NotesSearchSheetTest, EveryControlShowsWhenItHasTheKeyboard) {
    data.note(QDate(2024, 3, 4), QStringLiteral("rain and #garden work"));
    showPanel(853, 533);
    QTest::mouseClick(find<QPushButton>("search-area-journal"), Qt::LeftButton);
    // Leaves one filter chosen and another not, so both states are measured, and it makes the
    // button that clears everything appear.
    QTest::mouseClick(find<SearchFilterButton>("date-filter-week"), Qt::LeftButton);
    // The place where the focus waits while a control is pictured without it.
    auto* field = find<QLineEdit>("repository-notes-search");
    // The ring: the middle of the control's left and right edges takes a clearly other colour.
    const auto looksFocused = [&](QWidget* control) {
        const auto edges = [&] {
            const QImage image = control->grab().toImage();
            const int y = image.height() / 2;
            // One pixel in from each side at half height, where the ring crosses but the label and
            // the rounded corners do not.
            return std::pair{image.pixel(1, y), image.pixel(image.width() - 2, y)};
        };
        // Adds up the differences of the three colour channels, from 0 to 765. A change of 30 in
        // each gives 90, which is just not enough to pass.
        const auto apart = [](QRgb a, QRgb b) {
            return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                   std::abs(qBlue(a) - qBlue(b));
        };
        // The control may already have the focus, so it is moved away first; otherwise both
        // pictures would show the ring.
        field->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        const auto without = edges();
        control->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), control);
        const auto with = edges();
        // Both edges have to change, so a mark on one side alone does not count as a ring.
        return apart(with.first, without.first) > 90 && apart(with.second, without.second) > 90;
    };
    const char* const controls[] = {"repository-search-modes-0", "repository-search-modes-1",
                                    "clear-search-all",          "search-area-all",
                                    "search-area-journal",       "date-filter-today",
                                    "date-filter-week"};
    for (const char* name : controls) {
        SCOPED_TRACE(name);
        QWidget* control = find(name);
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(looksFocused(control));
    }
    QTest::mouseClick(find<QToolButton>("repository-search-modes-0"), Qt::LeftButton);
    // The chips appear only in the tag mode and once the tags are loaded, so the search for one
    // below must wait.
    ASSERT_TRUE(processEventsUntil([&] { return !chipNames().isEmpty(); }));
    SearchTagChip* tag = nullptr;
    for (auto* chip : sheet->findChildren<SearchTagChip*>()) {
        if (chip->objectName().startsWith(QStringLiteral("search-tag-"))) tag = chip;
    }
    ASSERT_NE(tag, nullptr);
    // The tag mode has a field of its own. The lambda holds this variable by reference, so the
    // assignment changes where it parks the focus.
    field = find<QLineEdit>("repository-tag-search");
    EXPECT_TRUE(looksFocused(tag));
}

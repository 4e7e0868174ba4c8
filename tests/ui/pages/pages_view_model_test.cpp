/*
 * Tests the model behind the pages screen: adding, renaming, selecting, saving, deleting and
 * looking up pages. The fixture joins a real repository on a test store with a fixed clock and a
 * counter for ids, so ids and times are known in advance. Tasks are run to their end with
 * runTask(), except where a test changes the unsaved text while a save is still under way. Results
 * are read back from the store as well as from the model.
 */
#include "ui/pages/pages_view_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "data/repositories/drift_pages_repository.h"
#include "domain/documents/page_content.h"
#include "support/run_task.h"
#include "support/store_fixture.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// Pads n with zeros to twelve decimal digits, so pageId(1) ends in 000000000001 and has the shape
// of a UUID.
QString pageId(int n) {
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

class PagesViewModelTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so the store, repository, clock and
    // counter are ready before the model takes them. The id maker counts up before it formats, so
    // the first page added gets pageId(1).
    PagesViewModelTest()
        : pages(std::make_shared<DriftPagesRepository>(f.store)),
          clock(std::make_shared<FixedClock>(
              QDateTime::fromMSecsSinceEpoch(kFixedNowMs, QTimeZone::utc()), QTimeZone::utc())),
          model([this](QString id) { return pages->deletePage(id); }, pages, clock,
                [this] { return pageId(++ids); }) {}

    QList<PrivatePageRecord> all() { return runTask(firstOf(pages->watchPages())); }
    PrivatePageRecord stored(const QString& id) {
        // value() throws when the page is missing, so this is only for pages known to be in the
        // store.
        return runTask(firstOf(pages->watchPage(id))).value();
    }
    // Returns the title rule that was broken, or nullopt when the page was added. A title that
    // passes leaves its page in the store, and other exceptions go on to fail the test.
    std::optional<PageTitleProblem> problemOfAdding(const QString& title) {
        try {
            runTask(model.addPage(title));
        } catch (const PageTitleValidationException& e) {
            return e.problem();
        }
        return std::nullopt;
    }

    StoreFixture f{false};
    std::shared_ptr<DriftPagesRepository> pages;
    std::shared_ptr<FixedClock> clock;
    int ids = 0;
    PagesViewModel model;
};

TEST_F(PagesViewModelTest, TitleRulesApplyInOrder) {
    // Some titles break two rules, and the expected problem shows which is checked first:
    // "../notes" has a slash as well as leading dots and is reported for its characters. The
    // lengths 201 and 200 stand on either side of the limit.
    const struct {
        QString title;
        std::optional<PageTitleProblem> problem;
    } cases[] = {
        {QStringLiteral("   "), PageTitleProblem::empty},
        {QStringLiteral("../notes"), PageTitleProblem::invalidCharacters},
        {QStringLiteral("a:b"), PageTitleProblem::invalidCharacters},
        {QStringLiteral("..notes"), PageTitleProblem::invalidPath},
        {QStringLiteral("a..b"), PageTitleProblem::invalidPath},
        {QStringLiteral(".hidden"), PageTitleProblem::invalidPath},
        {QString(201, QLatin1Char('x')), PageTitleProblem::tooLong},
        {QStringLiteral("v1.2 notes"), std::nullopt},
        {QString(200, QLatin1Char('y')), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(problemOfAdding(c.title), c.problem) << c.title.toStdString();
    }
    // Only the last two cases are valid, so two pages are stored.
    EXPECT_EQ(all().size(), 2);
}

TEST_F(PagesViewModelTest, AddStoresTheTrimmedTitleAndSelectsThePage) {
    QSignalSpy changed(&model, &PagesViewModel::changed);
    runTask(model.addPage(QStringLiteral("  Garden  ")));
    const auto list = all();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].title, "Garden");
    EXPECT_EQ(list[0].content, "");
    EXPECT_EQ(list[0].updatedAt.toMSecsSinceEpoch(), kFixedNowMs);
    EXPECT_EQ(model.selectedPageId(), list[0].id);
    // Storing the page and selecting it are announced together by one signal.
    EXPECT_EQ(changed.count(), 1);
    // Another letter case has the same title key.
    EXPECT_EQ(problemOfAdding(QStringLiteral("GARDEN")), PageTitleProblem::duplicate);
}

TEST_F(PagesViewModelTest, RenameExcludesThePageItselfAndSkipsAnUnchangedTitle) {
    runTask(model.addPage(QStringLiteral("Garden")));
    runTask(model.addPage(QStringLiteral("Kitchen")));
    const PrivatePageRecord garden = stored(pageId(1));
    // The model's clock and the store's time both move on by a minute, so a write from here on
    // would show in updatedAt.
    clock->setNow(clock->now().addSecs(60));
    f.nowMs += 60000;
    runTask(model.rename(garden, QStringLiteral(" Garden ")));
    // Once trimmed, the title equals the stored one, so nothing is written and the old time stays.
    EXPECT_EQ(stored(pageId(1)).updatedAt.toMSecsSinceEpoch(), kFixedNowMs);
    // Only the letter case differs, so the title key equals the page's own key. The page must be
    // left out of the duplicate check for this rename to pass, and the write carries the later
    // time.
    runTask(model.rename(garden, QStringLiteral("garden")));
    EXPECT_EQ(stored(pageId(1)).title, "garden");
    EXPECT_EQ(stored(pageId(1)).updatedAt.toMSecsSinceEpoch(), kFixedNowMs + 60000);
    try {
        runTask(model.rename(stored(pageId(1)), QStringLiteral("kitchen")));
        FAIL() << "renamed onto another page's title";
    } catch (const PageTitleValidationException& e) {
        EXPECT_EQ(e.problem(), PageTitleProblem::duplicate);
        EXPECT_EQ(e.toString(), "PageTitleValidationException(duplicate)");
    }
    // Adding "Kitchen" selected it, and renaming the other page does not move the selection.
    EXPECT_EQ(model.selectedPageId(), pageId(2));
}

TEST_F(PagesViewModelTest, SelectNotifiesOnlyWhenSomethingChanges) {
    QSignalSpy changed(&model, &PagesViewModel::changed);
    model.select(pageId(1), QStringLiteral("note"), {QStringLiteral("a"), QStringLiteral("b")});
    model.select(pageId(1), QStringLiteral("note"), {QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(changed.count(), 1);
    // The same keywords in another order count as a change.
    model.select(pageId(1), QStringLiteral("note"), {QStringLiteral("b"), QStringLiteral("a")});
    EXPECT_EQ(changed.count(), 2);
    // Clearing the page also clears the note and the keywords that were selected with it.
    model.select(std::nullopt);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_FALSE(model.selectedNoteId());
    EXPECT_TRUE(model.highlightKeywords().isEmpty());
}

TEST_F(PagesViewModelTest, TextTypedDuringASaveStaysUnsaved) {
    runTask(model.addPage(QStringLiteral("Garden")));
    const PrivatePageRecord page = stored(pageId(1));
    const QString first = PageContent::fromText(QStringLiteral("first"));
    const QString more = PageContent::fromText(QStringLiteral("first and more"));
    auto saving = model.saveContent(page, first);
    // The text is noted as unsaved by the call itself, before the task has been awaited.
    EXPECT_EQ(model.unsavedText(page.id), first);
    model.setUnsavedText(page.id, more);
    runTask(std::move(saving));
    // A finished save may drop the unsaved text only if it is still the text that was saved;
    // dropping it here would lose what was typed meanwhile.
    EXPECT_EQ(model.unsavedText(page.id), more);
    EXPECT_EQ(stored(page.id).content, first);
    runTask(model.saveContent(page, more));
    EXPECT_FALSE(model.unsavedText(page.id));
}

// Into a page deleted meanwhile: the save makes a new page of the text, and what was typed
// during the save waits to be saved onto that page.
TEST_F(PagesViewModelTest, TextTypedDuringASaveOfADeletedPageStaysUnsavedForTheNewPage) {
    runTask(model.addPage(QStringLiteral("Garden")));
    // The record is taken before the page is deleted, because stored() throws once it is gone.
    const PrivatePageRecord page = stored(pageId(1));
    runTask(model.deletePage(page));
    const QString first = PageContent::fromText(QStringLiteral("first"));
    const QString more = PageContent::fromText(QStringLiteral("first and more"));
    auto saving = model.saveContent(page, first);
    model.setUnsavedText(page.id, more);
    const PageSaveResult result = runTask(std::move(saving));
    EXPECT_EQ(result.outcome, PageSaveOutcome::savedAsNewPage);
    ASSERT_TRUE(result.newPage);
    EXPECT_NE(result.newPage->id, page.id);
    EXPECT_EQ(stored(result.newPage->id).content, first);
    // The later text moves from the old id to the new one, so the next save goes to the page that
    // exists.
    EXPECT_FALSE(model.unsavedText(page.id));
    EXPECT_EQ(model.unsavedText(result.newPage->id), more);
}

TEST_F(PagesViewModelTest, DeleteClearsTheSelectionOfThatPageOnly) {
    runTask(model.addPage(QStringLiteral("Garden")));
    runTask(model.addPage(QStringLiteral("Kitchen")));
    runTask(model.deletePage(stored(pageId(1))));
    // The page added last is the selected one, so deleting the first leaves the selection alone.
    EXPECT_EQ(model.selectedPageId(), pageId(2));
    runTask(model.deletePage(stored(pageId(2))));
    EXPECT_FALSE(model.selectedPageId());
    EXPECT_TRUE(all().isEmpty());
}

TEST_F(PagesViewModelTest, LookUpsCompareTitlesAsTheirRulesSay) {
    runTask(model.addPage(QStringLiteral("Straße")));
    // Adding the page selected it; clearing that first means the check below can only pass if
    // openExistingPage() selects the page itself.
    model.select(std::nullopt);
    // Lower case and trimmed: found; the title key also matches "STRASSE", lower case does not.
    EXPECT_TRUE(runTask(model.openExistingPage(QStringLiteral("  straße "))));
    EXPECT_EQ(model.selectedPageId(), pageId(1));
    EXPECT_FALSE(runTask(model.openExistingPage(QStringLiteral("Kitchen"))));
    EXPECT_TRUE(runTask(model.pageExists(QStringLiteral(" straße"))));
    // A title of blanks only is empty once trimmed and counts as not existing.
    EXPECT_FALSE(runTask(model.pageExists(QStringLiteral("   "))));
    EXPECT_TRUE(runTask(model.containsSearchTarget(pageId(1))));
    EXPECT_FALSE(runTask(model.containsSearchTarget(pageId(9))));
    EXPECT_EQ(runTask(firstOf(model.watchSearchPageByTitle(QStringLiteral("STRAßE "))))->id,
              pageId(1));
    EXPECT_FALSE(runTask(firstOf(model.watchSearchPageByTitle(QStringLiteral("Kitchen")))));
}

// A repository whose live queries never answer.
class SilentPages : public DriftPagesRepository {
public:
    using DriftPagesRepository::DriftPagesRepository;
    // The stream accepts a subscriber but never calls it, and its subscription has nothing to undo
    // when it ends.
    Stream<std::optional<PrivatePageRecord>> watchPage(QString) override {
        return Stream<std::optional<PrivatePageRecord>>(
            [](auto, auto) { return Subscription([] {}); });
    }
};

TEST_F(PagesViewModelTest, ALookUpWithoutAnswerTimesOut) {
    PagesViewModel silent([](QString) -> QCoro::Task<void> { co_return; },
                          std::make_shared<SilentPages>(f.store));
    // The short limit keeps the test quick, since the lookup can end only by running out of time.
    silent.setLookupTimeoutMs(30);
    EXPECT_THROW(runTask(silent.containsSearchTarget(pageId(1))), PageLookupTimeout);
}

}  // namespace

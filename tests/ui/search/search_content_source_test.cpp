/*
 * Checks which preview a search hit gets: the notes of a day, the content of a page, or a fallback
 * when neither can be shown. Tests write through the fixture's repositories, hand the whole list
 * of hits to setResults, then ask preview about single hits. Content arrives through the event
 * loop, so a test waits for a hit's kind before it reads the details.
 */
#include "ui/search/search_content_source.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "support/search_fixture.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

class SearchPreviewsTest : public ::testing::Test {
protected:
    SearchPreviewsTest()
        : previews(RepositorySearchContentSource::fromRepositories(data.journal, data.pages)) {}

    // Waits until `result` shows `kind`.
    bool waitFor(const PlaintextSearchResult& result, SearchPreview::Kind kind) {
        return processEventsUntil([&] { return previews.preview(result).kind == kind; });
    }

    // Must stay above previews: members are constructed in declaration order, and the constructor
    // passes this fixture's repositories to previews.
    SearchFixture data;
    SearchResultPreviews previews;
};

// Without a note id the entity id is a fixed path that holds no date, so journalDate alone tells
// which day is meant.
PlaintextSearchResult dayHit(const QDate& date, std::optional<QString> noteId) {
    PlaintextSearchResult result;
    result.entityId = noteId.value_or(QStringLiteral("journals/day.md"));
    result.journalDate = date;
    result.noteId = noteId;
    result.snippet = QStringLiteral("snippet");
    return result;
}

TEST_F(SearchPreviewsTest, ANoteHitShowsItsNoteAndADayHitTheWholeDay) {
    const QDate day(2024, 3, 4);
    const auto first = data.note(day, QStringLiteral("breakfast"));
    const auto second = data.note(day, QStringLiteral("call mum"));
    data.note(day, QStringLiteral("gym"));
    const PlaintextSearchResult noteHit = dayHit(day, second.id);
    const PlaintextSearchResult wholeDay = dayHit(day, std::nullopt);
    previews.setResults({noteHit, wholeDay});
    EXPECT_EQ(previews.liveCount(), 1);  // one live day for both
    ASSERT_TRUE(waitFor(noteHit, SearchPreview::Kind::notes));
    ASSERT_EQ(previews.preview(noteHit).notes.size(), 1);
    EXPECT_EQ(previews.preview(noteHit).notes[0].rawContent, QStringLiteral("call mum"));
    // Needs no wait of its own: both hits share one live day, so its three notes are there once
    // the note hit shows.
    EXPECT_EQ(previews.preview(wholeDay).notes.size(), 3);

    // Deleted elsewhere: the hit falls back to its snippet; the day still shows the rest.
    runTask(data.journal->deleteNote(second.id));
    ASSERT_TRUE(waitFor(noteHit, SearchPreview::Kind::fallback));
    EXPECT_EQ(previews.preview(wholeDay).notes.size(), 2);
    EXPECT_EQ(previews.preview(wholeDay).notes[0].id, first.id);
}

TEST_F(SearchPreviewsTest, PagesAreFoundByIdOrByTheAssistantsFileName) {
    const QString id = data.page(QStringLiteral("Trip Ideas"), QStringLiteral("Rome in May"));
    PlaintextSearchResult local;
    local.entityId = id;
    local.documentId = id;
    local.documentType = SearchDocumentType::page;
    PlaintextSearchResult assistant;
    // The backslash, lower case and stray spaces must still lead to "Trip Ideas", while "Trip"
    // below is just part of that title and must not match.
    assistant.entityId = QStringLiteral("pages\\ trip ideas .md");
    assistant.documentType = SearchDocumentType::page;
    PlaintextSearchResult other = assistant;
    other.entityId = QStringLiteral("pages/Trip.md");
    previews.setResults({local, assistant, other});
    // Counted per page hit, even though two of them lead to the same page and the third to none.
    EXPECT_EQ(previews.liveCount(), 3);
    ASSERT_TRUE(waitFor(local, SearchPreview::Kind::page));
    EXPECT_EQ(PageContent::plainText(previews.preview(local).pageContent).trimmed(),
              QStringLiteral("Rome in May"));
    ASSERT_TRUE(waitFor(assistant, SearchPreview::Kind::page));
    EXPECT_EQ(previews.preview(assistant).pageTitle, QStringLiteral("Trip Ideas"));
    EXPECT_EQ(previews.preview(other).kind, SearchPreview::Kind::fallback);

    PlaintextSearchResult person;
    person.documentType = SearchDocumentType::person;
    // The new list replaces the old one: the entries for assistant and other go, and a person hit
    // adds none.
    previews.setResults({local, person});
    EXPECT_EQ(previews.liveCount(), 1);
    EXPECT_EQ(previews.preview(person).kind, SearchPreview::Kind::fallback);
}

}  // namespace

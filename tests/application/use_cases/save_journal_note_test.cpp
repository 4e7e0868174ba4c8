/*
 * Saves journal notes through the use case into a store-backed repository and checks the returned
 * note, the rows and the outbox. The fixture holds the store, a clock fixed in Tokyo time and an
 * id source that counts its draws, so ids and times can be compared exactly. Every case runs once
 * per scope, and in the blank-text case only the account run expects an outbox entry.
 */
#include "application/use_cases/save_journal_note.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "data/repositories/drift_journal_repository.h"
#include "support/store_fixture.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const QDate kSaveDay(2024, 3, 5);

class SaveJournalNoteTest : public ::testing::TestWithParam<bool> {
protected:
    SaveJournalNoteTest()
        : f(GetParam()),
          journal(std::make_shared<DriftJournalRepository>(f.store, QTimeZone::utc())),
          clock(std::make_shared<FixedClock>(
              QDateTime(kSaveDay, QTime(14, 0), QTimeZone("Asia/Tokyo")), QTimeZone("Asia/Tokyo"))),
          save(journal, clock, [this] {
              // The count becomes the first hex digit, so draw 1 gives 10000000-... and draw 2
              // gives 20000000-...; a tenth draw would make the first group nine digits long.
              ++drawn;
              return QString::number(drawn) + QStringLiteral("0000000-0000-4000-8000-000000000001");
          }) {}

    // Declared first because the repository is built from its store.
    StoreFixture f;
    std::shared_ptr<DriftJournalRepository> journal;
    std::shared_ptr<FixedClock> clock;
    int drawn = 0;
    SaveJournalNote save;
};

INSTANTIATE_TEST_SUITE_P(Scopes, SaveJournalNoteTest, ::testing::Values(true, false),
                         [](const auto& info) {
                             return std::string(info.param ? "Account" : "LocalProfile");
                         });

}  // namespace

TEST_P(SaveJournalNoteTest, AppendsTheTrimmedTextWithTheDrawnIdsAtTheCurrentTime) {
    const auto note = runTask(save.call("  Walked to the lake  ", kSaveDay));
    // The first UUID is the day's document, the second the note.
    EXPECT_EQ(note.documentId, "10000000-0000-4000-8000-000000000001");
    EXPECT_EQ(note.id, "20000000-0000-4000-8000-000000000001");
    EXPECT_EQ(note.rawContent, "Walked to the lake");
    EXPECT_EQ(note.position, 1024);
    // 14:00 in Tokyo, nine hours ahead, is 05:00 UTC on the same day.
    EXPECT_EQ(note.createdAt, QDateTime(kSaveDay, QTime(5, 0), QTimeZone::utc()));
    EXPECT_EQ(note.createdAt.timeSpec(), Qt::UTC);

    const auto day = runTask(firstOf(journal->watchJournal(kSaveDay)));
    ASSERT_TRUE(day);
    ASSERT_EQ(day->notes.size(), 1);
    EXPECT_EQ(day->notes[0].rawContent, "Walked to the lake");
}

TEST_P(SaveJournalNoteTest, ABlankTextIsRefusedUnlessEmptyNotesAreAllowed) {
    for (const QString& text : {QString(), QStringLiteral(" \t\n ")}) {
        try {
            runTask(save.call(text, kSaveDay));
            ADD_FAILURE() << "saved a blank note";
        } catch (const InvalidJournalNote& e) {
            EXPECT_EQ(e.message(), "Journal note content must not be blank");
        }
    }
    // The refusal comes before any id is drawn or row written.
    EXPECT_EQ(drawn, 0);
    EXPECT_EQ(f.count("SELECT count(*) FROM notes"), 0);
    EXPECT_TRUE(f.outbox().empty());

    const auto empty = runTask(save.call("   ", kSaveDay, true));
    EXPECT_EQ(empty.rawContent, "");
    EXPECT_EQ(f.count("SELECT count(*) FROM notes WHERE raw_content = ''"), 1);
    EXPECT_EQ(f.outbox().size(), GetParam() ? 1u : 0u);
}

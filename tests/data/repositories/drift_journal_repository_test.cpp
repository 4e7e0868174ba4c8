/*
 * Checks the journal's days and notes: appending, saving and deleting notes, the window of days,
 * and the live streams that follow such writes. The parameterised tests run for an account and for
 * a local profile, with the same results in the journal and a difference only in outbox rows,
 * notifications and the logged mode. Tasks and categories are written through their own
 * repositories into the same store, since a journal day also shows its tasks with their
 * categories. SQL is used to read stored columns and to imitate deletions that came from
 * elsewhere.
 */
#include "data/repositories/drift_journal_repository.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "data/database/sqlite_error.h"
#include "data/repositories/drift_categories_repository.h"
#include "data/repositories/drift_tasks_repository.h"
#include "support/golden.h"
#include "support/log_capture.h"
#include "support/store_fixture.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;
using json = nlohmann::ordered_json;

namespace {

// The fixture's clock stands at 2024-03-05T10:15:30.123Z: today is 5 March in UTC.
const QDate kToday(2024, 3, 5);

// Pads the number to twelve digits, so doc(1) ends in 000000000001. Document and note ids differ
// in their first letter, so equal numbers never give equal ids.
QString journalUuid(char kind, int n) {
    return QLatin1Char(kind) +
           QStringLiteral("0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}
QString doc(int n) { return journalUuid('d', n); }
QString note(int n) { return journalUuid('a', n); }

// Names UTC explicitly, so the expected times do not depend on the time zone of the machine;
// without a time it means midnight.
QDateTime journalUtc(int y, int mo, int d, int h = 0, int mi = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc());
}

// Keeps the order of the record, so comparisons with it also check how the notes are sorted.
QStringList texts(const JournalDayRecord& day) {
    QStringList list;
    for (const auto& n : day.notes) list << n.rawContent;
    return list;
}

QStringList dates(const QList<JournalDayRecord>& days) {
    QStringList list;
    for (const auto& day : days) list << day.date.toString(Qt::ISODate);
    return list;
}

// Both kinds of scope: an online account (true) and a local profile (false).
class JournalRepositoryTest : public ::testing::TestWithParam<bool> {
protected:
    // With UTC as the journal's zone, the fixture's clock falls on kToday, which the tests of the
    // window take as today.
    JournalRepositoryTest() : f(GetParam()), journal(f.store, QTimeZone::utc()) {}

    // The creation time stays at 08:00 on 5 March whatever journal day is given, so a note of 1
    // February still counts as created on 5 March. The day comes from `date` alone.
    JournalNoteRecord append(const QString& text, QDate date, int docN, int noteN) {
        return runTask(
            journal.appendNote(text, journalUtc(2024, 3, 5, 8, 0), date, doc(docN), note(noteN)));
    }
    // Takes the first value of the live stream; it is empty when the date has no live document.
    std::optional<JournalDayRecord> day(QDate date) {
        return runTask(firstOf(journal.watchJournal(date)));
    }
    // Reads the row without regard to deleted_at, so deleted notes can be inspected too. The id
    // must exist, because the result is dereferenced unchecked.
    SqlRow noteRow(const QString& id) {
        return *onWorker(*f.database, [id](SqliteConnection& c) {
            return c.selectOne("SELECT * FROM notes WHERE id = ?", {id});
        });
    }
    bool account() const { return GetParam(); }

    // Declared before `journal`, which is constructed from its store.
    StoreFixture f;
    DriftJournalRepository journal;
};

INSTANTIATE_TEST_SUITE_P(Scopes, JournalRepositoryTest, ::testing::Values(true, false),
                         [](const auto& info) {
                             return std::string(info.param ? "Account" : "LocalProfile");
                         });

}  // namespace

TEST(JournalRepositoryGolden, EachWriteLeavesTheGoldenMutation) {
    StoreFixture f(true);
    DriftJournalRepository journal(f.store, QTimeZone::utc());
    // The first note of a day has to create the day's document as well, which is why this append
    // has a golden file apart from the next one.
    EXPECT_TRUE(matchesGolden("journal/append_new_day.json", f.onlyMutationOf([&] {
        runTask(journal.appendNote("Met Ana #coffee", journalUtc(2024, 3, 5, 8, 0), kToday, doc(1),
                                   note(1)));
    })));

    f.nowMs += 60000;
    // Offers doc(2), although the day already has doc(1); the note has to join the existing
    // document.
    EXPECT_TRUE(matchesGolden("journal/append.json", f.onlyMutationOf([&] {
        runTask(journal.appendNote("Second thought", journalUtc(2024, 3, 5, 9, 0), kToday, doc(2),
                                   note(2)));
    })));

    f.nowMs += 60000;
    // Carries a change time of its own, 10:00, which is earlier than the fixture's clock.
    JournalNoteRecord edited{.id = note(1),
                             .documentId = doc(1),
                             .rawContent = "Met Ana and Bo #tea",
                             .position = 1024,
                             .createdAt = journalUtc(2024, 3, 5, 8, 0),
                             .updatedAt = journalUtc(2024, 3, 5, 10, 0)};
    EXPECT_TRUE(matchesGolden("journal/save_note.json", f.onlyMutationOf([&] {
        runTask(journal.saveNote(kToday, edited));
    })));

    f.nowMs += 60000;
    EXPECT_TRUE(matchesGolden("journal/delete_note.json",
                              f.onlyMutationOf([&] { runTask(journal.deleteNote(note(1))); })));
    // One notification for each of the four writes.
    EXPECT_EQ(f.notifications, 4);
}

TEST_P(JournalRepositoryTest, WritesLeaveOneOutboxRowInAnAccountAndNoneInAProfile) {
    append("one", kToday, 1, 1);
    runTask(journal.saveNote(kToday, JournalNoteRecord{.id = note(1),
                                                       .documentId = doc(1),
                                                       .rawContent = "one, edited",
                                                       .position = 1024,
                                                       .createdAt = journalUtc(2024, 3, 5)}));
    runTask(journal.deleteNote(note(1)));
    // Deleting what is already gone records nothing.
    runTask(journal.deleteNote(note(1)));
    // Note 9 never existed; deleting it must be as silent as deleting note 1 a second time. That
    // leaves three outbox rows in an account: the append, the save and the first delete.
    runTask(journal.deleteNote(note(9)));
    settle();
    EXPECT_EQ(f.outbox().size(), account() ? 3u : 0u);
    EXPECT_EQ(f.notifications, account() ? 3 : 0);
    // A delete only marks the row, so the last text stays readable in it.
    EXPECT_EQ(noteRow(note(1)).text("raw_content"), "one, edited");
    EXPECT_FALSE(noteRow(note(1))["deleted_at"].isNull());
}

TEST_P(JournalRepositoryTest, AppendedNotesStepBy1024AndJoinTheDaysDocument) {
    const auto first = append("  first  ", kToday, 1, 1);
    EXPECT_EQ(first.id, note(1));
    EXPECT_EQ(first.documentId, doc(1));
    EXPECT_EQ(first.rawContent, "  first  ");  // stored as given
    EXPECT_EQ(first.position, 1024);
    EXPECT_EQ(first.createdAt, journalUtc(2024, 3, 5, 8, 0));
    // Checked apart from the value, because two QDateTime objects are equal when they mean the
    // same instant, even in different zones.
    EXPECT_EQ(first.createdAt.timeSpec(), Qt::UTC);
    // The returned record has no change time, although the stored row does get an updated_at.
    EXPECT_FALSE(first.updatedAt || first.taskStatus || first.category || first.scheduledDate ||
                 first.scheduledLocalTime || first.utcOffset || first.recurrenceRule);

    // The offered document id is ignored once the day has a document.
    const auto second = append("second", kToday, 2, 2);
    EXPECT_EQ(second.documentId, doc(1));
    EXPECT_EQ(second.position, 2048);
    // Once the note at 2048 is deleted, the last live note stands at 1024, so the next append gets
    // 2048 again. Deleted notes do not hold their position, unlike deleted categories.
    runTask(journal.deleteNote(note(2)));
    EXPECT_EQ(append("third", kToday, 3, 3).position, 2048);
    EXPECT_EQ(f.count("SELECT count(*) FROM documents"), 1);
    // The creation time is the one the caller passed; the change time comes from the fixture's
    // clock.
    EXPECT_EQ(noteRow(note(3)).integer("created_at"),
              journalUtc(2024, 3, 5, 8, 0).toMSecsSinceEpoch());
    EXPECT_EQ(noteRow(note(3)).integer("updated_at"), kFixedNowMs);

    const auto today = day(kToday);
    ASSERT_TRUE(today);
    EXPECT_EQ(today->documentId, doc(1));
    EXPECT_EQ(today->date, kToday);
    EXPECT_EQ(texts(*today), (QStringList{"  first  ", "third"}));
    // A day without a document yields no record at all, not a record with an empty list.
    EXPECT_FALSE(day(QDate(2024, 3, 4)));
}

TEST_P(JournalRepositoryTest, NotesReadTheirTaskFieldsAndLiveCategory) {
    DriftCategoriesRepository categories(f.store);
    DriftTasksRepository tasks(f.store, QTimeZone::utc());
    append("plain", kToday, 1, 1);
    // The 5 is not kept: as the first category saved, it reads back with position 0 below.
    runTask(categories.saveCategory(CategoryRecord{journalUuid('c', 1), "Home", "#4CAF50", 5}));
    runTask(categories.saveCategory(CategoryRecord{journalUuid('c', 2), "Gone", std::nullopt, 0}));

    RepositoryTaskRecord timed{.id = note(2), .documentId = doc(1), .rawContent = "timed"};
    timed.position = 2048;
    // The instant and the local fields describe the same moment: 14:30 UTC is 17:30 at +03:00, on
    // the same date.
    timed.scheduledAt = journalUtc(2024, 3, 6, 14, 30);
    timed.scheduledLocalDate = QDate(2024, 3, 6);
    timed.scheduledLocalTime = "17:30";
    timed.utcOffset = "+03:00";
    timed.recurrenceRule = "weekly";
    timed.categoryId = journalUuid('c', 1);
    timed.createdAt = journalUtc(2024, 3, 5, 9, 0);
    runTask(tasks.saveTask(timed));
    // The other form of schedule: a date alone in scheduledOn, with no instant, local time or
    // offset.
    RepositoryTaskRecord dated{.id = note(3), .documentId = doc(1), .rawContent = "dated"};
    dated.position = 3072;
    dated.status = RepositoryTaskStatus::completed;
    dated.scheduledOn = QDate(2024, 3, 9);
    dated.categoryId = journalUuid('c', 2);
    dated.createdAt = journalUtc(2024, 3, 5, 9, 0);
    runTask(tasks.saveTask(dated));
    // Deleted only after the task was saved with it, so the note has to lose a category it once
    // had.
    runTask(categories.deleteCategory(journalUuid('c', 2)));

    const auto notes = day(kToday)->notes;
    // The notes come in order of position, 1024, 2048 and 3072, which the indexes below rely on.
    ASSERT_EQ(notes.size(), 3);
    EXPECT_FALSE(notes[0].taskStatus);
    // 10:15 plus 30,123 ms is 10:15:30.123, the time at which the fixture's clock stands.
    EXPECT_EQ(notes[0].updatedAt, journalUtc(2024, 3, 5, 10, 15).addMSecs(30123));

    EXPECT_EQ(notes[1].taskStatus, RepositoryTaskStatus::active);
    ASSERT_TRUE(notes[1].category);
    EXPECT_EQ(notes[1].category->id, journalUuid('c', 1));
    EXPECT_EQ(notes[1].category->name, "Home");
    EXPECT_EQ(notes[1].category->color, "#4CAF50");
    EXPECT_EQ(notes[1].category->position, 0);
    // The note has one scheduled date for both forms: here it matches the local date of the timed
    // task, and for notes[2] the task's scheduledOn.
    EXPECT_EQ(notes[1].scheduledDate, QDate(2024, 3, 6));
    EXPECT_EQ(notes[1].scheduledLocalTime, "17:30");
    EXPECT_EQ(notes[1].utcOffset, "+03:00");
    EXPECT_EQ(notes[1].recurrenceRule, "weekly");

    EXPECT_EQ(notes[2].taskStatus, RepositoryTaskStatus::completed);
    EXPECT_FALSE(notes[2].category);  // its category was deleted
    EXPECT_EQ(notes[2].scheduledDate, QDate(2024, 3, 9));
    EXPECT_FALSE(notes[2].scheduledLocalTime);
}

TEST_P(JournalRepositoryTest, TheWindowPutsTodayFirstThenTheOthersNewestFirst) {
    append("today", kToday, 1, 1);
    append("tomorrow", QDate(2024, 3, 6), 2, 2);
    append("yesterday", QDate(2024, 3, 4), 3, 3);
    append("february", QDate(2024, 2, 1), 4, 4);
    runTask(journal.deleteNote(note(3)));  // yesterday keeps its document, without notes

    struct Case {
        std::optional<QDate> from;
        std::optional<int> limit;
        QStringList expected;
    };
    // The limit counts today as one of the days, and the from date is itself included: from 4
    // March leaves out only 1 February. With a limit of 2 as well, today and 6 March remain.
    const Case cases[] = {
        {std::nullopt, std::nullopt, {"2024-03-05", "2024-03-06", "2024-03-04", "2024-02-01"}},
        {std::nullopt, 1, {"2024-03-05"}},
        {std::nullopt, 3, {"2024-03-05", "2024-03-06", "2024-03-04"}},
        {QDate(2024, 3, 4), std::nullopt, {"2024-03-05", "2024-03-06", "2024-03-04"}},
        {QDate(2024, 3, 4), 2, {"2024-03-05", "2024-03-06"}},
        // A from date after today leaves today out.
        {QDate(2024, 3, 6), std::nullopt, {"2024-03-06"}},
        {QDate(2025, 1, 1), 5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "from " << (c.from ? c.from->toString(Qt::ISODate).toStdString() : "-")
                     << ", limit " << c.limit.value_or(-1));
        const auto days = runTask(firstOf(journal.watchJournalDays(c.from, c.limit)));
        EXPECT_EQ(dates(days), c.expected);
    }
    const auto all = runTask(firstOf(journal.watchJournalDays()));
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(texts(all[0]), QStringList{"today"});
    // Index 2 is 4 March, whose only note was deleted. A day is listed for as long as its document
    // is live, even with no notes.
    EXPECT_TRUE(all[2].notes.isEmpty());
    EXPECT_EQ(all[2].documentId, doc(3));

    // Without a document today, limit 1 gives the newest other day.
    runTask(journal.deleteNote(note(1)));
    // Deleting the note would leave today in the window as an empty day, so the document itself is
    // marked deleted by SQL.
    onWorker(*f.database, [](SqliteConnection& c) {
        c.execute("UPDATE documents SET deleted_at = 1 WHERE journal_date = '2024-03-05'");
    });
    EXPECT_EQ(dates(runTask(firstOf(journal.watchJournalDays(std::nullopt, 1)))),
              QStringList{"2024-03-06"});
}

TEST_P(JournalRepositoryTest, TodayIsTheLocalDayWhenTheWindowIsMade) {
    // 10:15 UTC on 5 March is already 6 March at UTC+14.
    DriftJournalRepository kiritimati(f.store, QTimeZone("Pacific/Kiritimati"));
    // The notes are written with explicit dates through the UTC repository, so the other zone can
    // affect only which day is put first. There 6 March leads, followed by 7 and 5 March as newest
    // first.
    append("fifth", kToday, 1, 1);
    append("sixth", QDate(2024, 3, 6), 2, 2);
    append("seventh", QDate(2024, 3, 7), 3, 3);
    EXPECT_EQ(dates(runTask(firstOf(kiritimati.watchJournalDays()))),
              (QStringList{"2024-03-06", "2024-03-07", "2024-03-05"}));
}

TEST_P(JournalRepositoryTest, AWindowOfNoDaysIsRefusedAtOnce) {
    for (const int limit : {0, -1}) {
        try {
            // Nothing listens to the result and no task is run, so the exception has to come from
            // the call itself and not later through the stream.
            journal.watchJournalDays(std::nullopt, limit);
            ADD_FAILURE() << "accepted limit " << limit;
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.message(), "Journal window must be positive");
        }
    }
}

TEST_P(JournalRepositoryTest, LiveDaysFollowCommittedWrites) {
    std::vector<QStringList> seen;
    auto subscription =
        journal.watchJournal(kToday).listen([&](const std::optional<JournalDayRecord>& value) {
            // The marker tells a day that does not exist from a day whose list of notes is empty.
            seen.push_back(value ? texts(*value) : QStringList{"<none>"});
        });
    // Waits for the initial value, so that it is seen before the first append and seen.back() has
    // something to read afterwards.
    ASSERT_TRUE(processEventsUntil([&] { return seen.size() == 1; }));
    EXPECT_EQ(seen.back(), QStringList{"<none>"});
    append("one", kToday, 1, 1);
    ASSERT_TRUE(processEventsUntil([&] { return seen.back() == QStringList{"one"}; }));
    // Each write is awaited in the stream before the next one is made, so that no expected state
    // can be skipped by a later one.
    append("two", kToday, 1, 2);
    ASSERT_TRUE(processEventsUntil([&] { return seen.back() == (QStringList{"one", "two"}); }));
    runTask(journal.deleteNote(note(1)));
    ASSERT_TRUE(processEventsUntil([&] { return seen.back() == QStringList{"two"}; }));
}

TEST_P(JournalRepositoryTest, SavingKeepsATaskATaskAndAPlainNotePlain) {
    DriftTasksRepository tasks(f.store, QTimeZone::utc());
    append("plain", kToday, 1, 1);
    RepositoryTaskRecord task{.id = note(2), .documentId = doc(1), .rawContent = "call Bo"};
    task.position = 2048;
    task.scheduledAt = journalUtc(2024, 3, 6, 9, 0);
    task.createdAt = journalUtc(2024, 3, 5);
    runTask(tasks.saveTask(task));

    const auto notes = day(kToday)->notes;
    // Works on copies that differ from what was read only in their text. Both go through the same
    // saveNote, so whether the row stays a task has to be decided by what is already stored.
    for (auto edited : notes) {
        edited.rawContent += " (edited)";
        // Without a change time in the record the repository uses the fixture's clock, which was
        // not moved, hence kFixedNowMs below.
        edited.updatedAt.reset();
        runTask(journal.saveNote(kToday, edited));
    }
    const auto plain = noteRow(note(1));
    EXPECT_EQ(plain.text("raw_content"), "plain (edited)");
    EXPECT_EQ(plain.text("kind"), "note");
    EXPECT_EQ(plain.integer("updated_at"), kFixedNowMs);
    const auto kept = noteRow(note(2));
    EXPECT_EQ(kept.text("raw_content"), "call Bo (edited)");
    EXPECT_EQ(kept.text("kind"), "task");
    EXPECT_EQ(kept.text("task_status"), "active");
    // The instant of the schedule, the kind and the status must survive a save made from the
    // journal. Revision 2 is the task's own save followed by this one.
    EXPECT_EQ(kept.integer("scheduled_at"), journalUtc(2024, 3, 6, 9, 0).toMSecsSinceEpoch());
    EXPECT_EQ(kept.integer("local_revision"), 2);
}

TEST_P(JournalRepositoryTest, SavingIntoAnotherDaysDocumentIsRefused) {
    append("fifth", kToday, 1, 1);
    auto moved = day(kToday)->notes.first();
    moved.rawContent = "changed";
    try {
        // The note still names doc(1), the live document of 5 March, while the call says 6 March.
        // Storing it would put a note of one day under another, so the save is refused and the row
        // keeps its text.
        runTask(journal.saveNote(QDate(2024, 3, 6), moved));
        FAIL() << "saved into another day's document";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "Journal note document/date identity mismatch");
    }
    EXPECT_EQ(noteRow(note(1)).text("raw_content"), "fifth");
    // The single row belongs to the append; the refused save queued nothing.
    EXPECT_EQ(f.outbox().size(), account() ? 1u : 0u);
}

TEST_P(JournalRepositoryTest, SavingANoteOfAMissingDayCreatesThatDay) {
    const JournalNoteRecord record{.id = note(1),
                                   .documentId = doc(7),
                                   .rawContent = "written offline",
                                   .position = 1024,
                                   .createdAt = journalUtc(2024, 3, 1, 12, 0),
                                   .updatedAt = journalUtc(2024, 3, 1, 12, 5)};
    // There is no document for 1 March yet, so the save creates one under the id the note carries,
    // doc(7). The note's own change time of 12:05 is kept and not replaced by the clock.
    runTask(journal.saveNote(QDate(2024, 3, 1), record));
    const auto saved = day(QDate(2024, 3, 1));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->documentId, doc(7));
    ASSERT_EQ(saved->notes.size(), 1);
    EXPECT_EQ(saved->notes[0].createdAt, journalUtc(2024, 3, 1, 12, 0));
    EXPECT_EQ(saved->notes[0].updatedAt, journalUtc(2024, 3, 1, 12, 5));
    // A note of another document of a day that has a live document joins that document,
    // after its last note when its position is taken.
    auto other = record;
    other.id = note(2);
    other.documentId = doc(8);
    runTask(journal.saveNote(QDate(2024, 3, 1), other));
    const auto joined = day(QDate(2024, 3, 1));
    EXPECT_EQ(joined->documentId, doc(7));
    ASSERT_EQ(joined->notes.size(), 2);
    EXPECT_EQ(joined->notes[1].id, note(2));
    EXPECT_EQ(joined->notes[1].position, 2048);
    EXPECT_EQ(f.count("SELECT count(*) FROM documents"), 1);
}

TEST_P(JournalRepositoryTest, SavingANoteOfADayDeletedElsewhereGivesTheDayANewDocument) {
    append("kept on screen", kToday, 1, 1);
    // Read before the deletion, like a note still open in an editor: it goes on naming doc(1)
    // after that document is gone.
    const auto held = day(kToday)->notes.first();
    // The day was deleted on another device, and the deletion was pulled.
    onWorker(*f.database, [](SqliteConnection& c) {
        c.execute("UPDATE notes SET deleted_at = 5");
        c.execute("UPDATE documents SET deleted_at = 5");
    });
    auto edited = held;
    edited.rawContent = "edited after all";
    // The day has no live document and doc(1) is deleted, so a document with a new id is made. The
    // note's row comes back to life under its old id, and its position is kept because no live
    // note holds it.
    runTask(journal.saveNote(kToday, edited));

    const auto saved = day(kToday);
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->documentId, doc(1));
    ASSERT_EQ(saved->notes.size(), 1);
    EXPECT_EQ(saved->notes[0].id, note(1));
    EXPECT_EQ(saved->notes[0].rawContent, "edited after all");
    EXPECT_EQ(saved->notes[0].position, held.position);
    // Saved again with the document id it still holds, it stays in the new document.
    runTask(journal.saveNote(kToday, edited));
    EXPECT_EQ(day(kToday)->documentId, saved->documentId);
    EXPECT_EQ(f.count("SELECT count(*) FROM documents WHERE deleted_at IS NULL"), 1);
    if (account()) {
        // Row 0 is the append and row 1 the first save after the deletion. The new document comes
        // before the note that refers to it.
        const auto changes = f.outbox()[1].changes;
        EXPECT_EQ(changes[0]["entity_type"], "document");
        EXPECT_EQ(changes[0]["entity_id"], saved->documentId.toStdString());
        EXPECT_EQ(changes[1]["entity_type"], "note");
    }
}

TEST_P(JournalRepositoryTest, ReadsAndWritesAreTimedOnTheirSurfaces) {
    LogCapture log("sync_v5.observability");
    append("one", kToday, 1, 1);
    // Called only for the query line it logs; the append before it gives the first line, which
    // fixes the indexes below.
    day(kToday);
    const QString mode = account() ? "onlineAccount" : "localProfile";
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_TRUE(log.lines()[0].contains(
        R"("metric":"repositoryTransactionDuration","kind":"observation","mode":")" + mode +
        R"(","surface":"database")"));
    // The day query joins the categories, which decides its surface.
    EXPECT_TRUE(log.lines()[1].contains(
        R"("metric":"repositoryQueryDuration","kind":"observation","mode":")" + mode +
        R"(","surface":"categories")"));
}

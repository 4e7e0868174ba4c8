/*
 * Exercises the journal view model against real repositories on a store, once for a profile scope
 * and once for an account scope. The tests write notes, tasks or raw document rows through the
 * fixture, and the model picks the changes up through the event loop, so expectations about the
 * feed mostly sit behind processEventsUntil. The load() helper starts the model and waits for its
 * window of days. The cases cover paging, feed order, revealing search results, editing and
 * deleting notes, turning notes into tasks, and disposal.
 */
#include "ui/journal/journal_view_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimeZone>

#include "application/use_cases/linked_delete_use_cases.h"
#include "application/use_cases/save_journal_note.h"
#include "data/repositories/drift_categories_repository.h"
#include "data/repositories/drift_journal_repository.h"
#include "data/repositories/drift_linked_delete_repository.h"
#include "data/repositories/drift_pages_repository.h"
#include "data/repositories/drift_tasks_repository.h"
#include "domain/entities/record_values.h"
#include "domain/repositories/linked_delete_repository.h"
#include "support/content_graph.h"
#include "support/store_fixture.h"
#include "support/test_sync_coordinator.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const QTimeZone kMoscow("Europe/Moscow");  // UTC+03:00 all year
const QDate kToday(2026, 3, 5);

// A journal view model over a scope's real repositories, with a clock standing at
// 2026-03-05 12:00 in Moscow.
class JournalViewModelTest : public ::testing::TestWithParam<bool> {
protected:
    // The initialisers run in the order the members are declared, and later ones use earlier ones:
    // the repositories need f.store, and save needs both journal and clock. The clock is given in
    // UTC, so 09:00 there is the 12:00 in Moscow mentioned above.
    JournalViewModelTest()
        : f(GetParam()),
          clock(std::make_shared<FixedClock>(utcAt(2026, 3, 5, 9, 0), kMoscow)),
          coordinator(std::make_shared<TestSyncCoordinator>()),
          deletes(std::make_shared<LinkedDeleteUseCases>(
              std::make_shared<DriftLinkedDeleteRepository>(f.store), coordinator)),
          journal(std::make_shared<DriftJournalRepository>(f.store, kMoscow)),
          tasks(std::make_shared<DriftTasksRepository>(f.store, kMoscow)),
          categories(std::make_shared<DriftCategoriesRepository>(f.store)),
          save(std::make_shared<SaveJournalNote>(journal, clock)) {
        f.nowMs = clock->now().toMSecsSinceEpoch();  // the repositories' today, too
        // Made last, because makeModel() copies the shared pointers filled in above.
        model = makeModel();
    }

    // The delete callback keeps its own shared pointer to the use cases, so it does not reach back
    // into the fixture when the model calls it.
    std::unique_ptr<JournalViewModel> makeModel() {
        auto remove = [cases = deletes](QString id) { return cases->deleteNote(id); };
        return std::make_unique<JournalViewModel>(categories, remove, journal, save, kToday, tasks,
                                                  clock);
    }

    // One note on each of `count` days, from `first` backwards.
    void seedDays(int count, QDate first = kToday) {
        // Day 0 is `first` itself, so seedDays(30) fills today back to 29 days ago, and the first
        // free day is 30 days ago.
        for (int i = 0; i < count; ++i)
            runTask(save->call(QStringLiteral("day %1").arg(i), first.addDays(-i)));
    }
    // The returned record carries the stored note's id, document id and position, which tests pass
    // back to the model or compare with later reads.
    JournalNoteRecord noteOn(QDate date, const QString& text) {
        return runTask(save->call(text, date));
    }

    // Starts (or restarts) and waits until the window has loaded.
    void load() {
        // The ASSERT below needs a function that returns void, so tests read the loaded days from
        // the model afterwards.
        model->start();
        ASSERT_TRUE(processEventsUntil([&] { return !model->isLoading(); }));
    }
    QList<QDate> dates() {
        QList<QDate> list;
        for (const auto& day : model->days()) list << day.date;
        return list;
    }
    // Reads through the repository and not the model, so it shows what was really written; nullopt
    // means that no task has this id.
    std::optional<RepositoryTaskRecord> storedTask(const QString& id) {
        for (const auto& task : runTask(tasks->getTasks())) {
            if (task.id == id) return task;
        }
        return std::nullopt;
    }

    // Declared first and therefore destroyed last, so the store outlives the repositories built on
    // it. The model is declared last and goes first, before what it watches.
    StoreFixture f;
    std::shared_ptr<FixedClock> clock;
    std::shared_ptr<TestSyncCoordinator> coordinator;
    std::shared_ptr<LinkedDeleteUseCases> deletes;
    std::shared_ptr<DriftJournalRepository> journal;
    std::shared_ptr<DriftTasksRepository> tasks;
    std::shared_ptr<DriftCategoriesRepository> categories;
    std::shared_ptr<SaveJournalNote> save;
    std::unique_ptr<JournalViewModel> model;
};

}  // namespace

TEST_P(JournalViewModelTest, TheWindowHoldsThirtyDaysAndLearnsWhetherMoreExist) {
    // Exactly as many days as the window holds, the edge at which hasMore() must still be false.
    seedDays(30);
    load();
    EXPECT_EQ(model->days().size(), 30);
    EXPECT_FALSE(model->hasMore());
    // A 31st day: still 30 shown, and more exist.
    noteOn(kToday.addDays(-30), QStringLiteral("day 30"));
    ASSERT_TRUE(processEventsUntil([&] { return model->hasMore(); }));
    EXPECT_EQ(model->days().size(), 30);

    // One step widens the limit from 30 to 60. Only 31 days exist, so all of them fit and
    // hasMore() turns false again.
    runTask(model->loadMore());
    EXPECT_EQ(model->dayLimit(), 60);
    ASSERT_TRUE(processEventsUntil([&] { return !model->isLoading(); }));
    EXPECT_EQ(model->days().size(), 31);
    EXPECT_FALSE(model->hasMore());

    // Without more days nothing widens.
    runTask(model->loadMore());
    EXPECT_EQ(model->dayLimit(), 60);
}

TEST_P(JournalViewModelTest,
       TheFeedFollowsJournalDaysWrittenElsewhereAndPagesTurnedIntoDaysOrBack) {
    noteOn(kToday, QStringLiteral("today"));
    load();
    ASSERT_EQ(dates(), QList<QDate>{kToday});
    // Compares the whole list, so a wait succeeds only when the order is right and no extra day is
    // present.
    const auto waitForDates = [&](const QList<QDate>& expected) {
        return processEventsUntil([&] { return dates() == expected; });
    };
    // Writes as a pull applies them: statements of their own on the scope's connection.
    const auto write = [&](const QString& sql, const SqlArgs& args) {
        // The statement and its arguments are copied into the closure, so it holds no references
        // to the caller's locals.
        onWorker(*f.database, [sql, args](SqliteConnection& c) { c.execute(sql, args); });
    };
    const QString dayId = QStringLiteral("d0000000-0000-4000-8000-0000000000b1");
    const QString pageId = QStringLiteral("d0000000-0000-4000-8000-0000000000b2");
    // A page saved leaves the feed as it is.
    DriftPagesRepository pages(f.store);
    // Nothing is awaited here: had the page joined the feed, the exact list expected next would
    // not match. The same page is turned into a day further down.
    runTask(pages.savePage({pageId, QStringLiteral("Garden"), QString(), clock->now()}));
    // A day that arrives joins the feed, a note added to it shows in it.
    write(QStringLiteral("INSERT INTO documents (id, document_type, journal_date, content, "
                         "created_at, updated_at, server_version, local_revision) VALUES (?, "
                         "'journal', ?, '', 1, 1, 1, 1)"),
          {dayId, calendarDateText(kToday.addDays(-2))});
    ASSERT_TRUE(waitForDates({kToday, kToday.addDays(-2)}));
    noteOn(kToday.addDays(-2), QStringLiteral("arrived"));
    // Index 1 is the arrived day, since today comes first. It arrived with empty content and gets
    // its single note from the call above.
    ASSERT_TRUE(processEventsUntil(
        [&] { return model->days().size() == 2 && model->days()[1].notes.size() == 1; }));
    // A day that becomes a page leaves the feed, a page that becomes a day joins it.
    write(QStringLiteral("UPDATE documents SET document_type = 'page', journal_date = NULL, title "
                         "= 'Arrived', title_key = 'arrived' WHERE id = ?"),
          {dayId});
    ASSERT_TRUE(waitForDates({kToday}));
    write(QStringLiteral("UPDATE documents SET document_type = 'journal', journal_date = ?, "
                         "title = NULL, title_key = NULL WHERE id = ?"),
          {calendarDateText(kToday.addDays(-1)), pageId});
    ASSERT_TRUE(waitForDates({kToday, kToday.addDays(-1)}));
    // A day deleted for good, or marked deleted, leaves it.
    write(QStringLiteral("DELETE FROM documents WHERE id = ?"), {pageId});
    ASSERT_TRUE(waitForDates({kToday}));
    // The earlier day, a page by now, becomes a day again so that it can be marked deleted. Unlike
    // the DELETE above, that leaves the row in the table, and the feed has to drop it because of
    // deleted_at.
    write(QStringLiteral("UPDATE documents SET document_type = 'journal', journal_date = ?, "
                         "title = NULL, title_key = NULL WHERE id = ?"),
          {calendarDateText(kToday.addDays(-3)), dayId});
    ASSERT_TRUE(waitForDates({kToday, kToday.addDays(-3)}));
    write(QStringLiteral("UPDATE documents SET deleted_at = 1 WHERE id = ?"), {dayId});
    ASSERT_TRUE(waitForDates({kToday}));
}

TEST_P(JournalViewModelTest, TodayComesFirstUntilAHitIsRevealedThenDatesDecide) {
    // Written out of date order, so the expected order cannot come from the order of insertion.
    noteOn(kToday.addDays(-2), QStringLiteral("older"));
    noteOn(kToday.addDays(3), QStringLiteral("later"));
    noteOn(kToday, QStringLiteral("today"));
    noteOn(kToday.addDays(1), QStringLiteral("tomorrow"));
    load();
    EXPECT_EQ(dates(),
              (QList<QDate>{kToday, kToday.addDays(3), kToday.addDays(1), kToday.addDays(-2)}));

    // Takes the first value the watch delivers, to learn the document and note ids that a search
    // hit would carry.
    const auto older = runTask(firstOf(journal->watchJournal(kToday.addDays(-2))));
    model->revealSearchResult(kToday.addDays(-2), older->documentId, {QStringLiteral("older")},
                              older->notes[0].id);
    // Waits for the reveal and the reordered list together, since the generation alone does not
    // show that the days have been sorted again.
    ASSERT_TRUE(processEventsUntil([&] {
        return model->revealGeneration() == 1 && dates().size() == 4 &&
               dates().first() == kToday.addDays(3);
    }));
    EXPECT_EQ(dates(),
              (QList<QDate>{kToday.addDays(3), kToday.addDays(1), kToday, kToday.addDays(-2)}));
    EXPECT_EQ(model->selectedDate(), kToday.addDays(-2));
    EXPECT_EQ(model->searchKeywords(), QStringList{QStringLiteral("older")});
}

TEST_P(JournalViewModelTest, ARevealedDayBeyondTheWindowShowsAloneAndGoesWithAnotherDay) {
    const auto old = noteOn(kToday.addDays(-100), QStringLiteral("long ago"));
    // Today back to 30 days ago. With the old day that makes 32 days, of which the window shows
    // 30.
    seedDays(31);
    load();
    ASSERT_EQ(model->days().size(), 30);
    model->revealSearchResult(kToday.addDays(-100), old.documentId, {}, std::nullopt);
    // 30 days of the window plus the revealed one. The day 30 days ago lies between them and stays
    // out.
    ASSERT_TRUE(processEventsUntil([&] { return model->days().size() == 31; }));
    EXPECT_EQ(dates().last(), kToday.addDays(-100));
    EXPECT_EQ(model->searchTargetDayId(), old.documentId);
    EXPECT_EQ(model->dayLimit(), 30);  // nothing between was loaded

    // Choosing another day ends the reveal: the extra day, the target id and the keywords are gone
    // as soon as this task finishes, with no further wait.
    runTask(model->selectDate(kToday.addDays(-1)));
    EXPECT_EQ(model->days().size(), 30);
    EXPECT_FALSE(model->searchTargetDayId());
    EXPECT_TRUE(model->searchKeywords().isEmpty());
}

TEST_P(JournalViewModelTest, LoadingMoreWaitsForTheLoadAndForAnErrorToClear) {
    // One day more than the window, so there is something to page to, and a limit that stays at 30
    // shows that loadMore() held back.
    seedDays(31);
    model->start();
    ASSERT_TRUE(model->isLoading());
    runTask(model->loadMore());  // while loading
    EXPECT_EQ(model->dayLimit(), 30);
    ASSERT_TRUE(processEventsUntil([&] { return !model->isLoading(); }));
    ASSERT_TRUE(model->hasMore());

    // A failed note creation is an error; paging waits until a refresh clears it.
    EXPECT_THROW(runTask(model->addNote(QStringLiteral("   "))), InvalidJournalNote);
    ASSERT_TRUE(model->error());
    runTask(model->loadMore());
    EXPECT_EQ(model->dayLimit(), 30);
    // Restarting clears the error and loads again, so the wait for the load is needed once more
    // before loadMore() can take effect.
    runTask(model->restart());
    EXPECT_FALSE(model->error());
    ASSERT_TRUE(processEventsUntil([&] { return !model->isLoading(); }));
    runTask(model->loadMore());
    EXPECT_EQ(model->dayLimit(), 60);
}

TEST_P(JournalViewModelTest, EditsSaveTrimmedEmptyEditsDeleteAndFailedEditsKeepTheTypedText) {
    const auto yesterday = noteOn(kToday.addDays(-1), QStringLiteral("first"));
    const auto second = noteOn(kToday.addDays(-1), QStringLiteral("second"));
    // Not loaded: the day falls back to the selected day, which is not the note's day.
    EXPECT_THROW(runTask(model->updateNote(yesterday, QStringLiteral("  typed  "))), StateError);
    EXPECT_EQ(model->rejectedNoteDraft(yesterday.id), QStringLiteral("  typed  "));

    load();
    runTask(model->updateNote(yesterday, QStringLiteral("  edited  ")));
    // A successful edit drops the draft left by the failed one.
    EXPECT_FALSE(model->rejectedNoteDraft(yesterday.id));
    const auto day = runTask(firstOf(journal->watchJournal(kToday.addDays(-1))));
    EXPECT_EQ(day->notes[0].rawContent, QStringLiteral("edited"));
    EXPECT_EQ(day->notes[0].position, yesterday.position);

    // An emptied note is deleted: at once in a profile, once the server agrees in an account.
    if (GetParam()) {
        // In an account the delete ends in LinkedDeletePending with one intent recorded, so the
        // check below for the note's removal applies to a profile only.
        EXPECT_THROW(runTask(model->updateNote(second, QStringLiteral("   "))),
                     LinkedDeletePending);
        EXPECT_EQ(f.intents(), 1);
        return;
    }
    runTask(model->updateNote(second, QStringLiteral("   ")));
    const auto after = runTask(firstOf(journal->watchJournal(kToday.addDays(-1))));
    ASSERT_EQ(after->notes.size(), 1);
    EXPECT_EQ(after->notes[0].id, yesterday.id);
}

TEST_P(JournalViewModelTest, ASecondTaskActionOnTheSameNoteChangesNothing) {
    auto task = taskRecord(QStringLiteral("e9000000-0000-4000-8000-000000000001"),
                           QStringLiteral("Water plants"), 1024);
    task.documentId = QStringLiteral("d9000000-0000-4000-8000-000000000001");
    runTask(tasks->saveTask(task));
    // Counted after the task itself was saved, so only what the completion adds is measured.
    const size_t outboxBefore = f.outbox().size();
    QSignalSpy changes(model.get(), &JournalViewModel::changed);
    // Not awaited yet: the task must already count as pending when the call returns, which is what
    // turns the second action away.
    auto first = model->setTaskCompleted(task.id, true);
    EXPECT_TRUE(model->taskPending(task.id));
    // Asks for the opposite state, so if this call got through, the stored status or the number of
    // signals would give it away.
    runTask(model->setTaskCompleted(task.id, false));  // returns at once
    runTask(std::move(first));
    EXPECT_FALSE(model->taskPending(task.id));
    EXPECT_EQ(storedTask(task.id)->status, RepositoryTaskStatus::completed);
    EXPECT_EQ(changes.size(), 2);  // pending, then done
    if (GetParam()) {
        EXPECT_EQ(f.outbox().size(), outboxBefore + 1);
    }
}

TEST_P(JournalViewModelTest, ANoteBecomesATaskWithItsScheduleOffsetAndRule) {
    // 09:30 at UTC-03:30 is 13:00 UTC, the local time expected for this case along with the offset
    // +00:00. The Moscow case keeps its own 09:30, which is 06:30 UTC.
    const QTimeZone stJohns("America/St_Johns");  // UTC-03:30 in March
    const struct {
        const char* text;
        std::optional<QDateTime> at;
        std::optional<QString> rule;
        std::optional<QString> offset;
        std::optional<QString> localTime;
        std::optional<QDateTime> instant;
    } cases[] = {
        {"undated", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"moscow", QDateTime(QDate(2026, 3, 6), QTime(9, 30), kMoscow), QStringLiteral("@weekly"),
         QStringLiteral("+03:00"), QStringLiteral("09:30"), utcAt(2026, 3, 6, 6, 30)},
        // -03:30 is not an offset the store accepts: the same instant, written in UTC.
        {"newfoundland", QDateTime(QDate(2026, 3, 6), QTime(9, 30), stJohns), std::nullopt,
         QStringLiteral("+00:00"), QStringLiteral("13:00"), utcAt(2026, 3, 6, 13, 0)},
    };
    for (const auto& each : cases) {
        const auto note = noteOn(kToday, QString::fromLatin1(each.text));
        runTask(model->convertNoteToTask(note, std::nullopt, each.rule, each.at,
                                         QStringLiteral("Task ") + QLatin1String(each.text)));
        // The task is looked up by the note's id, because the conversion keeps it.
        const auto stored = storedTask(note.id);
        ASSERT_TRUE(stored) << each.text;
        EXPECT_EQ(stored->rawContent, QStringLiteral("Task ") + QLatin1String(each.text));
        EXPECT_EQ(stored->utcOffset, each.offset) << each.text;
        EXPECT_EQ(stored->scheduledLocalTime, each.localTime) << each.text;
        EXPECT_EQ(stored->scheduledAt, each.instant) << each.text;
        // The rule goes in as "@weekly" and is stored as "weekly"; without a rule nothing is
        // stored.
        EXPECT_EQ(stored->recurrenceRule,
                  each.rule ? std::optional<QString>(QStringLiteral("weekly")) : std::nullopt);
        EXPECT_FALSE(model->taskPending(note.id));
    }
    // The zone's own offset text, when the store accepts it.
    const auto record = JournalViewModel::taskRecordFor(
        {}, std::nullopt, std::nullopt,
        QDateTime(QDate(2026, 3, 6), QTime(9, 30), QTimeZone("Asia/Kolkata")), {});
    EXPECT_EQ(record.utcOffset, QStringLiteral("+05:30"));

    // A note changed meanwhile is refused.
    const auto changed = noteOn(kToday, QStringLiteral("before"));
    // Same note id but a text that differs from the stored one, as when the note was edited after
    // the caller read it.
    auto stale = changed;
    stale.rawContent = QStringLiteral("other");
    EXPECT_THROW(runTask(model->convertNoteToTask(stale, std::nullopt, std::nullopt, std::nullopt,
                                                  QStringLiteral("x"))),
                 StateError);
    // The pending mark is lifted after a refusal too, otherwise the note would stay blocked for
    // further actions.
    EXPECT_FALSE(model->taskPending(changed.id));
}

TEST_P(JournalViewModelTest, SearchTargetsAreCheckedAndHistoryLoadsThroughTheirDay) {
    const auto old = noteOn(kToday.addDays(-70), QStringLiteral("far back"));
    // Today back to 39 days ago, 40 days in all; the old day makes 41.
    seedDays(40);
    const struct {
        std::optional<QString> documentId;
        std::optional<QString> noteId;
        bool found;
    } cases[] = {{std::nullopt, std::nullopt, true},
                 {old.documentId, old.id, true},
                 {old.documentId, QStringLiteral("missing"), false},
                 {QStringLiteral("other-document"), std::nullopt, false}};
    // Asked before the model is loaded, so the answer does not depend on the window. A missing
    // document or note id sets no condition, while one that is given has to match.
    for (const auto& each : cases) {
        EXPECT_EQ(
            runTask(model->containsSearchTarget(kToday.addDays(-70), each.documentId, each.noteId)),
            each.found);
    }
    EXPECT_FALSE(
        runTask(model->containsSearchTarget(kToday.addDays(-71), std::nullopt, std::nullopt)));

    load();
    // The callback tells whether to stop: with true the call gives up and returns false, with
    // false it goes on until the day is covered.
    EXPECT_FALSE(runTask(model->loadHistoryThrough(kToday.addDays(-70), [] { return true; })));
    EXPECT_TRUE(runTask(model->loadHistoryThrough(kToday.addDays(-70), [] { return false; })));
    // The limit grows to just the number of days needed, 40 recent ones and the target, not to the
    // next step of 60.
    EXPECT_EQ(model->dayLimit(), 41);
    ASSERT_TRUE(processEventsUntil([&] { return !model->isLoading(); }));
    EXPECT_EQ(model->days().size(), 41);
    EXPECT_EQ(dates().last(), kToday.addDays(-70));
    EXPECT_FALSE(model->hasMore());
}

TEST_P(JournalViewModelTest, NothingChangesAfterDispose) {
    seedDays(2);
    model->start();
    // Disposed while the load is still under way, so a result that comes in late must be dropped
    // as well.
    model->dispose();
    // Attached after dispose(), so signals from start() are not counted.
    QSignalSpy changes(model.get(), &JournalViewModel::changed);
    runTask(save->call(QStringLiteral("late"), kToday));
    // Gives the late note time to reach the model; an absence of signals can only be checked after
    // a pause, not waited for.
    test::settle(150);
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_TRUE(model->days().isEmpty());
    // Refreshing and paging finish quietly on a disposed model, while converting a note throws, so
    // the caller learns that no task was made.
    runTask(model->restart());
    runTask(model->loadMore());
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_THROW(runTask(model->convertNoteToTask(noteOn(kToday, QStringLiteral("n")), std::nullopt,
                                                  std::nullopt, std::nullopt, QStringLiteral("t"))),
                 StateError);
}

// Runs each test twice. The parameter is what GetParam() returns: false is named Profile, true
// Account, and the name ends the test's full name, as in NothingChangesAfterDispose/Account.
INSTANTIATE_TEST_SUITE_P(Scopes, JournalViewModelTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Account" : "Profile"; });

/*
 * Exercises the task repository against a real SQLite store and checks the stored note rows, the
 * outbox mutations and the watched list. Tasks live in the notes table next to plain notes, and
 * each belongs to the document of its journal day. With an account, a write also leaves a mutation
 * with its changes and rollback in the outbox; the local profile stores rows only. Fixed ids,
 * times and clock steps keep the mutations equal to the golden files. Further tests cover how
 * schedule fields, positions, days, hashtags and offsets are derived, and which input is refused
 * without a trace.
 */
#include "data/repositories/drift_tasks_repository.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "data/database/sqlite_error.h"
#include "support/golden.h"
#include "support/store_fixture.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;
using json = nlohmann::ordered_json;

namespace {

// Fixed rather than generated, so that the mutations compared with golden files are the same on
// every run.
const QString kPlumberTask = QStringLiteral("a0000000-0000-4000-8000-000000000001");
const QString kTasksDoc = QStringLiteral("d0000000-0000-4000-8000-000000000001");

QDateTime tasksUtc(int y, int mo, int d, int h = 0, int mi = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc());
}

// The smallest valid task: unscheduled and created on 5 March 2024 at 08:00 UTC. Each record asks
// for position 1024 and the same document, so saving two of them makes the second collide with the
// first; some tests rely on that.
RepositoryTaskRecord plainTaskRecord(const QString& id, const QString& text) {
    RepositoryTaskRecord record;
    record.id = id;
    record.documentId = kTasksDoc;
    record.rawContent = text;
    record.position = 1024;
    record.createdAt = tasksUtc(2024, 3, 5, 8, 0);
    record.updatedAt = tasksUtc(2024, 3, 5, 8, 0);
    return record;
}

// Pads the number to twelve digits, so 2 gives an id ending in 000000000002. The different first
// digit keeps these ids apart from the constants above.
QString tasksUuid(int n) {
    return QStringLiteral("b0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

class TasksRepositoryTest : public ::testing::Test {
protected:
    // The first argument chooses between an account, whose writes fill the outbox, and the local
    // profile. The zone decides the local day and time of tasks, with UTC as default so that
    // results do not depend on the machine.
    explicit TasksRepositoryTest(bool account = true, QTimeZone zone = QTimeZone::utc())
        : f(account), repository(f.store, zone) {}

    // The one outbox row that `operation` adds, as {changes, rollback}.
    template <typename F>
    json onlyMutationOf(F operation) {
        // Compares the outbox size before and after, so an operation that adds no row or two rows
        // is caught too. EXPECT is used because ASSERT cannot return from a function with a
        // result; the empty json then fails the golden comparison as well.
        const size_t before = f.outbox().size();
        operation();
        const auto rows = f.outbox();
        EXPECT_EQ(rows.size(), before + 1);
        if (rows.size() != before + 1) return {};
        return json{{"changes", rows.back().changes}, {"rollback", rows.back().rollback}};
    }

    QList<RepositoryTaskRecord> tasks() { return runTask(repository.getTasks()); }
    // Reads the raw row whether it is a task, a note or deleted. The result is dereferenced
    // unchecked, so call it only for an id that has been saved.
    SqlRow noteRow(const QString& id) {
        return *onWorker(*f.database, [id](SqliteConnection& c) {
            return c.selectOne("SELECT * FROM notes WHERE id = ?", {id});
        });
    }

    // Must stay ahead of the repository, which is constructed from its store.
    StoreFixture f;
    DriftTasksRepository repository;
};

class LocalTasksRepositoryTest : public TasksRepositoryTest {
protected:
    LocalTasksRepositoryTest() : TasksRepositoryTest(false) {}
};

class TokyoTasksRepositoryTest : public TasksRepositoryTest {
protected:
    TokyoTasksRepositoryTest() : TasksRepositoryTest(true, QTimeZone("Asia/Tokyo")) {}
};

}  // namespace

TEST_F(TasksRepositoryTest, EachOperationLeavesExactlyTheGoldenMutation) {
    // The steps of this test form one chain: each works on the row the previous one left, so a
    // changed step also changes the rollback data that later golden files hold.
    auto record = plainTaskRecord(kPlumberTask, "Call the plumber #home");
    // The schedule fields agree with each other: 14:30 UTC at +03:00 is 17:30 local time on the
    // same day.
    record.scheduledAt = tasksUtc(2024, 3, 6, 14, 30);
    record.scheduledLocalDate = QDate(2024, 3, 6);
    record.scheduledLocalTime = QStringLiteral("17:30");
    record.utcOffset = QStringLiteral("+03:00");
    EXPECT_TRUE(matchesGolden("tasks/save_new.json",
                              onlyMutationOf([&] { runTask(repository.saveTask(record)); })));

    // The store's clock moves on by a minute before each step, so the mutations carry distinct
    // times.
    f.nowMs += 60000;
    record.rawContent = QStringLiteral("Call the plumber #work");
    // The instant has to go when a day is set, as a task with both is refused. The local date,
    // time and offset stay in the record on purpose of a dated task that still carries them.
    record.scheduledAt.reset();
    record.scheduledOn = QDate(2024, 3, 7);
    EXPECT_TRUE(matchesGolden("tasks/save_changed.json",
                              onlyMutationOf([&] { runTask(repository.saveTask(record)); })));

    f.nowMs += 60000;
    EXPECT_TRUE(matchesGolden("tasks/set_status.json", onlyMutationOf([&] {
                                  runTask(repository.setStatus(kPlumberTask,
                                                               RepositoryTaskStatus::completed));
                              })));

    f.nowMs += 60000;
    EXPECT_TRUE(matchesGolden("tasks/convert_to_note.json", onlyMutationOf([&] {
                                  runTask(repository.convertToNote(kPlumberTask));
                              })));

    f.nowMs += 60000;
    auto again = plainTaskRecord(kPlumberTask, "  Call the plumber again  ");
    again.scheduledOn = QDate(2024, 3, 8);
    EXPECT_TRUE(
        matchesGolden("tasks/convert_note_to_task.json", onlyMutationOf([&] {
                          // The second argument is the text the note is expected to have. It is
                          // the one saved two steps earlier, since neither the status change nor
                          // the conversion touched it.
                          runTask(repository.convertNoteToTask(again, "Call the plumber #work"));
                      })));

    f.nowMs += 60000;
    EXPECT_TRUE(matchesGolden("tasks/delete.json", onlyMutationOf([&] {
                                  runTask(repository.deleteTask(kPlumberTask));
                              })));
    EXPECT_TRUE(tasks().isEmpty());
}

TEST_F(LocalTasksRepositoryTest, LocalProfileStoresWithoutOutbox) {
    auto record = plainTaskRecord(kPlumberTask, "Local only");
    record.scheduledAt = tasksUtc(2024, 3, 6, 14, 30);
    runTask(repository.saveTask(record));
    runTask(repository.setStatus(kPlumberTask, RepositoryTaskStatus::completed));
    runTask(repository.deleteTask(kPlumberTask));
    // Deleting keeps the row and only marks it, so the count is still 1.
    EXPECT_EQ(f.count("SELECT count(*) FROM notes"), 1);
    EXPECT_EQ(f.notifications, 0);
}

TEST_F(LocalTasksRepositoryTest, ATaskWithBothAnInstantAndADayIsRefusedByTheSchema) {
    auto record = plainTaskRecord(kPlumberTask, "Both");
    record.scheduledAt = tasksUtc(2024, 3, 6, 14, 30);
    record.scheduledOn = QDate(2024, 3, 6);
    // The check sits in the database itself, hence an SqliteError, and the failed write leaves no
    // row behind.
    EXPECT_THROW(runTask(repository.saveTask(record)), SqliteError);
    EXPECT_EQ(f.count("SELECT count(*) FROM notes"), 0);
}

TEST_F(TasksRepositoryTest, AccountRefusesATaskWithBothAnInstantAndADay) {
    auto record = plainTaskRecord(kPlumberTask, "Both");
    record.scheduledAt = tasksUtc(2024, 3, 6, 14, 30);
    record.scheduledOn = QDate(2024, 3, 6);
    // Only the refusal matters here, not the exception's type. Neither the note nor a mutation may
    // remain, or the outbox would speak of a task that was never stored.
    EXPECT_ANY_THROW(runTask(repository.saveTask(record)));
    EXPECT_EQ(f.count("SELECT count(*) FROM notes"), 0);
    EXPECT_TRUE(f.outbox().empty());
}

TEST_F(TokyoTasksRepositoryTest, NewTaskLandsInTheJournalDayOfItsLocalCreationDate) {
    auto record = plainTaskRecord(kPlumberTask, "Late evening");
    // 20:00 UTC plus nine hours is 05:00 on 6 March, so the day must be taken in the repository's
    // zone and not in UTC.
    record.createdAt = tasksUtc(2024, 3, 5, 20, 0);  // 6 March in Tokyo
    runTask(repository.saveTask(record));
    const auto days = onWorker(*f.database, [](SqliteConnection& c) {
        return c.select("SELECT id, journal_date FROM documents");
    });
    ASSERT_EQ(days.size(), 1u);
    // The day had no document yet, so one was made with the id that the record carries.
    EXPECT_EQ(days[0].text("id"), kTasksDoc);
    EXPECT_EQ(days[0].text("journal_date"), "2024-03-06");

    // A second task of that day joins the same document, whatever document id it carries.
    auto second = plainTaskRecord(tasksUuid(2), "Same day");
    second.documentId = tasksUuid(99);
    // 10:00 on 6 March in Tokyo, thus the same journal day as the first task.
    second.createdAt = tasksUtc(2024, 3, 6, 1, 0);
    runTask(repository.saveTask(second));
    EXPECT_EQ(noteRow(tasksUuid(2)).text("document_id"), kTasksDoc);
}

TEST_F(TasksRepositoryTest, ATakenPositionMovesAfterTheLastNoteOnce) {
    runTask(repository.saveTask(plainTaskRecord(tasksUuid(1), "first")));
    runTask(repository.saveTask(plainTaskRecord(tasksUuid(2), "second")));
    // Position 1024 is taken by the first task, so the second goes 1024 behind the last note, to
    // 2048.
    EXPECT_EQ(noteRow(tasksUuid(2)).integer("position"), 2048);
    auto edited = plainTaskRecord(tasksUuid(2), "second, edited");
    // Its own position does not count as taken; otherwise each edit would push the task further
    // down.
    edited.position = 2048;
    runTask(repository.saveTask(edited));
    EXPECT_EQ(noteRow(tasksUuid(2)).integer("position"), 2048);
    // A record read before a synchronization moved the notes names a place another note holds
    // now: the task keeps its own place (the save used to fail in the database).
    auto stale = plainTaskRecord(tasksUuid(2), "second, edited again");
    stale.position = 1024;
    // The stale record asks for 1024, which the first task holds. The edit keeps 2048 instead of
    // moving on to 3072, and the new text is still saved.
    runTask(repository.saveTask(stale));
    EXPECT_EQ(noteRow(tasksUuid(2)).integer("position"), 2048);
    EXPECT_EQ(noteRow(tasksUuid(2)).text("raw_content"), "second, edited again");
    EXPECT_EQ(noteRow(tasksUuid(1)).integer("position"), 1024);
}

TEST_F(TasksRepositoryTest, ScheduleFieldsFollowTheInstant) {
    auto timed = plainTaskRecord(tasksUuid(1), "timed");
    // Only the instant is given; local date, local time and offset are derived from it in the
    // repository's zone.
    timed.scheduledAt = tasksUtc(2024, 3, 6, 14, 5);
    runTask(repository.saveTask(timed));
    const auto row = noteRow(tasksUuid(1));
    EXPECT_EQ(row.text("scheduled_local_date"), "2024-03-06");
    EXPECT_EQ(row.text("scheduled_local_time"), "14:05");
    EXPECT_EQ(row.text("utc_offset"), "+00:00");
    EXPECT_EQ(row.integer("has_explicit_time"), 1);

    auto dated = plainTaskRecord(tasksUuid(2), "dated");
    dated.scheduledOn = QDate(2024, 3, 9);
    // Local fields left over on a task that has a day but no instant are dropped: all three
    // columns end up null and only scheduled_on is kept.
    dated.scheduledLocalDate = QDate(2024, 3, 9);
    dated.scheduledLocalTime = QStringLiteral("09:00");
    dated.utcOffset = QStringLiteral("+01:00");
    runTask(repository.saveTask(dated));
    const auto untimed = noteRow(tasksUuid(2));
    EXPECT_EQ(untimed.integer("has_explicit_time"), 0);
    EXPECT_TRUE(untimed["scheduled_local_date"].isNull());
    EXPECT_TRUE(untimed["scheduled_local_time"].isNull());
    EXPECT_TRUE(untimed["utc_offset"].isNull());
    EXPECT_EQ(untimed.text("scheduled_on"), "2024-03-09");
}

TEST_F(TasksRepositoryTest, TasksAreOrderedTimedThenDatedThenUndated) {
    auto undated = plainTaskRecord(tasksUuid(1), "undated");
    auto dated = plainTaskRecord(tasksUuid(2), "dated");
    dated.scheduledOn = QDate(2030, 1, 1);
    auto late = plainTaskRecord(tasksUuid(3), "late");
    // Later than the dated task of 2030, yet expected before it: the kind of schedule ranks above
    // the date, and the date orders only within a kind.
    late.scheduledAt = tasksUtc(2031, 1, 1);
    auto early = plainTaskRecord(tasksUuid(4), "early");
    early.scheduledAt = tasksUtc(2020, 1, 1);
    for (const auto& record : {undated, dated, late, early}) runTask(repository.saveTask(record));
    QStringList order;
    for (const auto& record : tasks()) order << record.rawContent;
    EXPECT_EQ(order, (QStringList{"early", "late", "dated", "undated"}));
    const auto first = tasks().first();
    EXPECT_EQ(first.scheduledAt, tasksUtc(2020, 1, 1));
    EXPECT_EQ(first.status, RepositoryTaskStatus::active);
}

TEST_F(TasksRepositoryTest, WatchEmitsAfterEachCommittedTasksWrite) {
    std::vector<QStringList> seen;
    auto subscription =
        repository.watchTasks().listen([&](const QList<RepositoryTaskRecord>& records) {
            QStringList texts;
            for (const auto& r : records) texts << r.rawContent;
            seen.push_back(texts);
        });
    // The first value arrives on listening, before any write. Each later step waits for its own
    // emission, so that two writes cannot be merged into one and spoil the count.
    ASSERT_TRUE(processEventsUntil([&] { return seen.size() == 1; }));
    runTask(repository.saveTask(plainTaskRecord(tasksUuid(1), "one")));
    ASSERT_TRUE(processEventsUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen.back(), QStringList{"one"});
    EXPECT_TRUE(runTask(repository.setStatus(tasksUuid(1), RepositoryTaskStatus::completed)));
    ASSERT_TRUE(processEventsUntil([&] { return seen.size() == 3; }));
    EXPECT_TRUE(runTask(repository.convertToNote(tasksUuid(1))));
    ASSERT_TRUE(processEventsUntil([&] { return seen.size() == 4; }));
    // A converted task is a note from then on, so it leaves the watched list.
    EXPECT_EQ(seen.back(), QStringList());
}

TEST_F(TasksRepositoryTest, OperationsOnMissingTasksChangeNothing) {
    // They say that there was no live task.
    EXPECT_FALSE(runTask(repository.setStatus(tasksUuid(5), RepositoryTaskStatus::completed)));
    EXPECT_FALSE(runTask(repository.convertToNote(tasksUuid(5))));
    runTask(repository.deleteTask(tasksUuid(5)));
    // Gives a late notification time to arrive, since the zero below would prove little if it were
    // read at once.
    settle();
    EXPECT_TRUE(f.outbox().empty());
    EXPECT_EQ(f.notifications, 0);
}

TEST_F(TasksRepositoryTest, ConvertingANoteChecksItsText) {
    runTask(repository.saveTask(plainTaskRecord(kPlumberTask, "plain")));
    runTask(repository.convertToNote(kPlumberTask));
    try {
        runTask(
            repository.convertNoteToTask(plainTaskRecord(kPlumberTask, "new text"), "stale text"));
        FAIL() << "converted a changed note";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "Note changed or is no longer available");
    }
    try {
        // This time the expected text is right, so the failure is due to the blank new text alone.
        runTask(repository.convertNoteToTask(plainTaskRecord(kPlumberTask, "   "), "plain"));
        FAIL() << "converted into a blank task";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), "content");
    }
    // Both refusals must leave the note as it was, in kind and in text.
    EXPECT_EQ(noteRow(kPlumberTask).text("kind"), "note");
    EXPECT_EQ(noteRow(kPlumberTask).text("raw_content"), "plain");
}

TEST_F(TasksRepositoryTest, ReschedulingMovesActiveTimedTasksToTheNewOffset) {
    auto active = plainTaskRecord(tasksUuid(1), "active");
    // Stored with the offset +00:00, as the fixture's zone is UTC.
    active.scheduledAt = tasksUtc(2024, 3, 6, 9, 0);
    auto done = plainTaskRecord(tasksUuid(2), "done");
    done.scheduledAt = tasksUtc(2024, 3, 6, 9, 0);
    done.status = RepositoryTaskStatus::completed;
    runTask(repository.saveTask(active));
    runTask(repository.saveTask(done));
    // Runs inside a store write because the static method works on the caller's write context and
    // does not open its own.
    const int moved = runTask(f.store->write(
        [](DriftWriteContext& c) { return DriftTasksRepository::rescheduleTasks(c, "+03:00"); }));
    EXPECT_EQ(moved, 1);
    // The wall clock time is kept and the instant moves: 09:00 at +00:00 becomes 09:00 at +03:00,
    // which is 06:00 UTC. The completed task keeps its instant.
    EXPECT_EQ(noteRow(tasksUuid(1)).integer("scheduled_at"),
              tasksUtc(2024, 3, 6, 6, 0).toMSecsSinceEpoch());
    EXPECT_EQ(noteRow(tasksUuid(1)).text("utc_offset"), "+03:00");
    EXPECT_EQ(noteRow(tasksUuid(2)).integer("scheduled_at"),
              tasksUtc(2024, 3, 6, 9, 0).toMSecsSinceEpoch());
    // An hour of one digit and a trailing newline. The second matters because a regular expression
    // ending in $ also matches before a final newline.
    for (const QString& offset : {QStringLiteral("+3:00"), QStringLiteral("+03:00\n")}) {
        try {
            runTask(f.store->write([offset](DriftWriteContext& c) {
                return DriftTasksRepository::rescheduleTasks(c, offset);
            }));
            // Does not leave the test, unlike FAIL, so the second offset is still tried.
            ADD_FAILURE() << "accepted the malformed offset " << offset.toStdString();
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.name(), "fixedUtcOffset");
        }
    }
}

TEST_F(TasksRepositoryTest, HashtagsOfOneKeyShareATag) {
    // Three spellings that differ only in case or in the full stop after them count as one tag,
    // with one link to the note. The last hashtag holds nothing but a soft hyphen and makes no
    // tag.
    runTask(repository.saveTask(
        plainTaskRecord(kPlumberTask, "#work then #Work and #work. Also #\u00AD")));
    const auto tags = onWorker(
        *f.database, [](SqliteConnection& c) { return c.select("SELECT id, name FROM tags"); });
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].text("name"), "Work");
    EXPECT_EQ(f.count("SELECT count(*) FROM note_tags WHERE deleted_at IS NULL"), 1);

    // Dropping the hashtag deletes only the link; the tag stays.
    runTask(repository.saveTask(plainTaskRecord(kPlumberTask, "no tags now")));
    EXPECT_EQ(f.count("SELECT count(*) FROM note_tags WHERE deleted_at IS NULL"), 0);
    EXPECT_EQ(f.count("SELECT count(*) FROM tags WHERE deleted_at IS NULL"), 1);
}

TEST_F(TasksRepositoryTest, ADayWhoseDocumentIdWasDeletedGetsAFreshDocument) {
    runTask(repository.saveTask(plainTaskRecord(kPlumberTask, "first")));
    // Marks the rows deleted directly in the database, as a deletion from elsewhere would leave
    // them, without the repository taking part.
    onWorker(*f.database, [](SqliteConnection& c) {
        c.execute("UPDATE notes SET deleted_at = 5");
        c.execute("UPDATE documents SET deleted_at = 5");
    });
    runTask(
        repository.saveTask(plainTaskRecord(tasksUuid(2), "after the day was deleted elsewhere")));
    // The new task asks for the same day and document id, but that id belongs to a deleted row.
    // The day therefore gets a document with another id, and just one live document exists for it.
    const auto docId = noteRow(tasksUuid(2)).text("document_id");
    EXPECT_NE(docId, kTasksDoc);
    EXPECT_EQ(f.count("SELECT count(*) FROM documents WHERE deleted_at IS NULL AND journal_date = "
                      "'2024-03-05'"),
              1);
}

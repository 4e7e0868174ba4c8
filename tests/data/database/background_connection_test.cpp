/*
 * Exercises a database connection that runs units of work on a worker thread and hands results and
 * live-query callbacks back to the test's thread through Qt's event loop. Tests pass lambdas to
 * run() or transaction(), wait for the returned tasks with runTask, and pump events until a
 * watched query has delivered. The fixture supplies a fresh file with an items and an other table,
 * while tests with their own setup, clock or destruction order build the connection themselves.
 * Where the order of steps matters, a promise holds the worker inside a unit until the test has
 * arranged the rest.
 */
#include "data/database/background_connection.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <future>
#include <thread>

#include "data/database/sqlite_error.h"
#include "support/run_task.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// Handed to the connection as its setup step. IF NOT EXISTS lets it run again on a file that
// already has the tables. The NOT NULL on name is what the exception test trips, and kind may be
// NULL, so a row without one matches no filter on kind.
void createTables(SqliteConnection& c) {
    c.executeScript(
        "CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, kind "
        "TEXT);"
        "CREATE TABLE IF NOT EXISTS other (id INTEGER PRIMARY KEY)");
}

// Runs what the event loop has been handed so far, and what that hands on in turn.
void runPostedEvents() {
    // Dispatches only what is already posted and does not wait for the worker. Callers therefore
    // first await the work concerned, or hold the worker to show that nothing has arrived yet.
    for (int i = 0; i < 4; ++i) QCoreApplication::sendPostedEvents();
}

// A QCoro task starts when it is called, so the close is requested before anyone awaits the
// returned task. The flag turns true only once close() has finished for this caller. Both
// arguments are held by reference and must outlive the coroutine.
QCoro::Task<void> closeAndMark(BackgroundConnection& connection, bool& done) {
    co_await connection.close();
    done = true;
}

// Expects `task` to fail because the database is closed (and not to wait forever).
template <typename T>
void expectClosed(QCoro::Task<T> task) {
    try {
        runTask(std::move(task), 5000);
        ADD_FAILURE() << "no failure";
    } catch (const StateError& e) {
        // Type and text are both checked, so a task that fails for some other reason ends in the
        // handler below and reports its own message.
        EXPECT_EQ(e.message(), "Database is closed");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}

// Notes the thread on which the last owner lets it go.
struct ReleaseRecorder {
    // Kept apart from the recorder because it is read after the recorder has been destroyed. The
    // mutex is needed since that destruction could happen on the worker, and an empty thread means
    // that some owner still holds the recorder.
    struct Seen {
        std::mutex mutex;
        std::optional<std::thread::id> thread;
    };
    explicit ReleaseRecorder(std::shared_ptr<Seen> into) : seen(std::move(into)) {}
    // Without copies, and so without implicit moves, exactly one destructor runs for each
    // recorder, and no temporary can note a thread before the last owner lets go.
    ReleaseRecorder(const ReleaseRecorder&) = delete;
    std::shared_ptr<Seen> seen;
    ~ReleaseRecorder() {
        std::lock_guard lock(seen->mutex);
        seen->thread = std::this_thread::get_id();
    }
};

class BackgroundConnectionTest : public ::testing::Test {
protected:
    // The connection gets the file path, the statements for its opening and the table setup. WAL
    // mode is what produces the "-wal" file that the test of close() looks for.
    void SetUp() override {
        connection = std::make_unique<BackgroundConnection>(
            dir.filePath("test.sqlite3"), QStringList{"PRAGMA journal_mode = WAL"}, createTables);
    }
    // Some tests have already closed the connection when this runs, so it depends on close() being
    // repeatable.
    void TearDown() override { runTask(connection->close()); }

    // Each call builds a separate stream that re-runs for commits touching items. No sharing key
    // is given, and ordering by id makes the lists comparable as they stand.
    Stream<QStringList> names() {
        return connection->watch<QStringList>({"items"}, [](SqliteConnection& c) {
            QStringList result;
            for (const auto& row : c.select("SELECT name FROM items ORDER BY id"))
                result << row.text("name");
            return result;
        });
    }

    // Declared before the connection because members are destroyed in reverse order: the
    // connection goes first, then the directory with the database file in it.
    QTemporaryDir dir;
    std::unique_ptr<BackgroundConnection> connection;
};

}  // namespace

TEST_F(BackgroundConnectionTest, LiveQueryEmitsOnListenAndAfterEachCommitToItsTables) {
    std::vector<QStringList> seen;
    // Listening alone causes the first run, so the empty table arrives as an empty list at index 0
    // before anything is written. From here on, each expected emission adds one entry.
    auto subscription = names().listen([&](const QStringList& value) { seen.push_back(value); });
    ASSERT_TRUE(processEventsUntil([&] { return seen.size() == 1; }));
    EXPECT_EQ(seen[0], QStringList());

    runTask(connection->transaction(
        [](SqliteConnection& c) { c.execute("INSERT INTO items (name) VALUES (?)", {"a"}); }));
    ASSERT_TRUE(processEventsUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[1], QStringList{"a"});

    // A rolled-back unit emits nothing.
    EXPECT_THROW(runTask(connection->transaction([](SqliteConnection& c) {
                     c.execute("INSERT INTO items (name) VALUES (?)", {"lost"});
                     throw std::runtime_error("abort");
                 })),
                 std::runtime_error);
    // A committed change to another table emits nothing.
    runTask(connection->transaction(
        [](SqliteConnection& c) { c.execute("INSERT INTO other DEFAULT VALUES"); }));
    // A plain read emits nothing.
    runTask(connection->run(
        [](SqliteConnection& c) { return c.select("SELECT * FROM items").size(); }));
    // That nothing was emitted can only be seen by giving a wrong emission time to arrive. The
    // count must still be 2 after the rollback, the write to the other table and the read.
    settle(100);
    EXPECT_EQ(seen.size(), 2u);

    // A single statement outside a transaction commits by itself and is seen.
    runTask(connection->run([](SqliteConnection& c) { c.execute("UPDATE items SET name = 'b'"); }));
    ASSERT_TRUE(processEventsUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen[2], QStringList{"b"});

    // After cancelling, nothing more arrives.
    subscription.cancel();
    // The count is read without pumping events, so cancel() must take the watcher off the list
    // before it returns.
    EXPECT_EQ(connection->watcherCount(), 0);
    runTask(connection->transaction([](SqliteConnection& c) { c.execute("DELETE FROM items"); }));
    settle(100);
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(BackgroundConnectionTest, AQueryOverSomeRowsWakesOnlyForWritesOfThoseRows) {
    // The tasks among the items, woken only by rows that are tasks before or after a write.
    std::vector<QStringList> tasks;
    // The last argument names a table, a column and a value, and has to agree with the WHERE
    // clause: the query decides what is returned, the filter only which writes wake it. The empty
    // argument before it is where another test passes its sharing key.
    auto narrowed = connection
                        ->watch<QStringList>(
                            {"items"},
                            [](SqliteConnection& c) {
                                QStringList result;
                                for (const auto& row : c.select(
                                         "SELECT name FROM items WHERE kind = 'task' ORDER BY id"))
                                    result << row.text("name");
                                return result;
                            },
                            {}, {{"items", "kind", "task"}})
                        .listen([&](const QStringList& value) { tasks.push_back(value); });
    // Every item, woken by every write. It listens second: a wrongly woken run of the
    // narrowed query is handed over before this one's of the same commit.
    std::vector<QStringList> all;
    auto whole = names().listen([&](const QStringList& value) { all.push_back(value); });
    ASSERT_TRUE(processEventsUntil([&] { return tasks.size() == 1 && all.size() == 1; }));

    struct Step {
        const char* sql;
        QStringList tasksAfter;  // empty: the narrowed query is not woken
    };
    // The steps build on each other's rows. Row 3 shows both sides of a write: turning it from
    // task to note wakes the query because it matched before, while deleting it afterwards does
    // not, as it is a note by then.
    const std::vector<Step> steps{
        {"INSERT INTO items (id, name, kind) VALUES (1, 'one', 'note')", {}},
        {"UPDATE items SET name = 'one edited' WHERE id = 1", {}},
        {"INSERT INTO items (id, name) VALUES (2, 'two')", {}},
        {"UPDATE items SET kind = 'task' WHERE id = 1", {"one edited"}},
        {"UPDATE items SET name = 'one again' WHERE id = 1", {"one again"}},
        {"INSERT INTO items (id, name, kind) VALUES (3, 'three', 'task')", {"one again", "three"}},
        {"UPDATE items SET kind = 'note' WHERE id = 3", {"one again"}},
        {"DELETE FROM items WHERE id = 3", {}},
        {"DELETE FROM items WHERE id = 1", {"<none>"}},
        {"INSERT INTO items (id, name, kind) VALUES (4, 'four', 'task')", {"four"}},
        // A delete of the whole table, which SQLite may run without visiting the rows.
        {"DELETE FROM items", {"<none>"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.sql);
        const auto heardBefore = tasks.size();
        const auto allBefore = all.size();
        const QString sql = QString::fromUtf8(step.sql);
        runTask(connection->transaction([sql](SqliteConnection& c) { c.execute(sql); }));
        // The unfiltered listener marks the end of the commit's deliveries. Once its result is in,
        // a wrongly woken narrowed run would have been counted too, so the silent steps need no
        // fixed delay.
        ASSERT_TRUE(processEventsUntil([&] { return all.size() == allBefore + 1; }));
        if (step.tasksAfter.isEmpty()) {
            EXPECT_EQ(tasks.size(), heardBefore);
            continue;
        }
        ASSERT_TRUE(processEventsUntil([&] { return tasks.size() == heardBefore + 1; }));
        EXPECT_EQ(tasks.back(),
                  step.tasksAfter == QStringList{"<none>"} ? QStringList() : step.tasksAfter);
    }
}

TEST_F(BackgroundConnectionTest, EveryListenerRunsItsOwnQuery) {
    int first = 0, second = 0;
    auto a = names().listen([&](const QStringList&) { ++first; });
    auto b = names().listen([&](const QStringList&) { ++second; });
    ASSERT_TRUE(processEventsUntil([&] { return first == 1 && second == 1; }));
    runTask(connection->transaction(
        [](SqliteConnection& c) { c.execute("INSERT INTO items (name) VALUES ('x')"); }));
    ASSERT_TRUE(processEventsUntil([&] { return first == 2 && second == 2; }));
}

TEST_F(BackgroundConnectionTest, TypedExceptionsCrossTheWorkerWithTheirText) {
    try {
        // The return type is written out because a body that only throws would be deduced as void,
        // and this unit is meant to be one that returns a value.
        runTask(connection->run([](SqliteConnection&) -> int {
            throw StateError("Note changed or is no longer available");
        }));
        FAIL() << "no exception";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "Note changed or is no longer available");
    }
    try {
        runTask(connection->run(
            [](SqliteConnection& c) { c.execute("INSERT INTO items (name) VALUES (NULL)"); }));
        FAIL() << "no exception";
    } catch (const SqliteError& e) {
        EXPECT_TRUE(e.isConstraintViolation());
        // Only the start is compared, since SQLite appends the table and column to this message.
        EXPECT_TRUE(e.message().startsWith("NOT NULL constraint failed"));
    }
    // A unit that leaves a transaction open is rolled back.
    runTask(connection->run([](SqliteConnection& c) {
        // The unit opens the transaction by hand and never commits it. Were it still open
        // afterwards, the next unit on the same connection would see the row and count 1 instead
        // of 0.
        c.executeScript("BEGIN");
        c.execute("INSERT INTO items (name) VALUES ('dangling')");
    }));
    EXPECT_EQ(runTask(connection->run(
                  [](SqliteConnection& c) { return c.select("SELECT * FROM items").size(); })),
              0u);
}

TEST_F(BackgroundConnectionTest, AQueryFailureReachesTheListener) {
    auto failing = connection->watch<int>({"items"}, [](SqliteConnection& c) {
        c.select("SELECT * FROM missing_table");
        return 0;
    });
    QString message;
    auto subscription = failing.listen([](const int&) {},
                                       [&](std::exception_ptr error) {
                                           // The error arrives as an exception_ptr, so it is
                                           // rethrown to get its type back. The text it stores is
                                           // also what ends the wait below.
                                           try {
                                               std::rethrow_exception(error);
                                           } catch (const SqliteError& e) {
                                               message = e.message();
                                           }
                                       });
    ASSERT_TRUE(processEventsUntil([&] { return !message.isEmpty(); }));
    EXPECT_TRUE(message.contains("missing_table"));
}

TEST(BackgroundConnection, AFailedOpeningIsRepeatedByTheNextUnit) {
    QTemporaryDir dir;
    int attempts = 0;
    // The counter is changed inside the setup step and read only after runTask has returned.
    // Attempt 1 throws into the first unit's caller, attempt 2 succeeds for the second unit, which
    // gives the expected 2.
    BackgroundConnection connection(dir.filePath("x.sqlite3"), {}, [&](SqliteConnection&) {
        if (++attempts == 1) throw std::runtime_error("first opening fails");
    });
    EXPECT_THROW(runTask(connection.run([](SqliteConnection&) {})), std::runtime_error);
    runTask(connection.run([](SqliteConnection&) {}));
    EXPECT_EQ(attempts, 2);
    runTask(connection.close());
}

TEST_F(BackgroundConnectionTest, ListenersOfOneKeyShareRunsAndBurstsAreCoalesced) {
    auto runs = std::make_shared<std::atomic<int>>(0);
    auto counted = connection->watch<int>(
        {"items"},
        [runs](SqliteConnection& c) {
            // Counted inside the query, which runs on the worker while the test reads the total,
            // hence the shared atomic.
            ++*runs;
            return int(c.selectOne("SELECT count(*) FROM items")->at(0).toInt64());
        },
        "count items");
    // Starts at -1 because 0 is a real result here: the count of the empty table.
    int lastA = -1, lastB = -1;
    auto a = counted.listen([&](const int& n) { lastA = n; });
    auto b = counted.listen([&](const int& n) { lastB = n; });
    ASSERT_TRUE(processEventsUntil([&] { return lastA == 0 && lastB == 0; }));
    const int initialRuns = *runs;  // one first run per listener
    EXPECT_EQ(initialRuns, 2);

    // A burst of committed writes: the listeners end on the last state, with far fewer runs.
    for (int i = 0; i < 20; ++i) {
        runTask(connection->transaction([i](SqliteConnection& c) {
            c.execute("INSERT INTO items (name) VALUES (?)", {QString::number(i)});
        }));
    }
    ASSERT_TRUE(processEventsUntil([&] { return lastA == 20 && lastB == 20; }));
    settle(100);
    // One run for each commit would already make 20, and one for each commit and listener 40, so
    // the bound holds only if some commits were merged into a common run.
    EXPECT_LT(*runs - initialRuns, 20);
    EXPECT_EQ(lastA, 20);
}

TEST(BackgroundConnection, ASubscriptionMayOutliveItsConnection) {
    QTemporaryDir dir;
    auto connection = std::make_unique<BackgroundConnection>(
        dir.filePath("x.sqlite3"), QStringList{},
        [](SqliteConnection& c) { c.executeScript("CREATE TABLE t (id INTEGER)"); });
    int results = 0;
    auto subscription =
        connection->watch<int>({"t"}, [](SqliteConnection&) { return 1; }).listen([&](const int&) {
            ++results;
        });
    ASSERT_TRUE(processEventsUntil([&] { return results == 1; }));
    runTask(connection->close());
    // The subscription is deliberately still active here, so its later cancel() meets a connection
    // that is both closed and destroyed.
    connection.reset();
    subscription.cancel();  // must not touch the destroyed connection
    EXPECT_FALSE(subscription.active());
}

TEST(BackgroundConnection, CloseNeedNotBeAwaitedAndMayBeRepeatedBeforeTheObjectGoes) {
    QTemporaryDir dir;
    auto connection =
        std::make_unique<BackgroundConnection>(dir.filePath("x.sqlite3"), QStringList{}, nullptr);
    runTask(connection->run([](SqliteConnection&) {}));
    {
        auto first = connection->close();
        auto second = connection->close();
    }  // neither awaited
    auto awaited = connection->close();
    // The third close has not been awaited yet, so what its task needs in order to finish must not
    // live in the connection object.
    connection.reset();
    // What the closes left behind runs after the object has gone.
    runTask(std::move(awaited));
    runPostedEvents();
}

TEST_F(BackgroundConnectionTest, EveryCallerOfCloseWaitsUntilTheFileIsClosed) {
    // Running a unit makes sure the file is open in WAL mode, so that the log exists and its
    // removal can later serve as proof of the close.
    runTask(connection->run([](SqliteConnection&) {}));
    const QString wal = dir.filePath("test.sqlite3-wal");
    ASSERT_TRUE(QFile::exists(wal));
    std::promise<void> release;
    auto mayFinish = release.get_future().share();
    // Keeps the worker busy so that neither close can finish. After the posted events have run,
    // both flags must still be false.
    auto blocked = connection->run([mayFinish](SqliteConnection&) { mayFinish.wait(); });
    bool firstDone = false, secondDone = false;
    auto first = closeAndMark(*connection, firstDone);
    auto second = closeAndMark(*connection, secondDone);
    runPostedEvents();
    EXPECT_FALSE(firstDone);
    EXPECT_FALSE(secondDone);
    release.set_value();
    // The second caller is awaited first, and the log is checked straight after: a later close()
    // must not return early just because another is already under way.
    runTask(std::move(second));
    // The last connection to the file has gone: SQLite removed the write-ahead log.
    EXPECT_FALSE(QFile::exists(wal));
    runTask(std::move(first));
    runTask(std::move(blocked));
    EXPECT_TRUE(firstDone);
}

TEST_F(BackgroundConnectionTest, AListenerThatHeardNothingIsToldTheDatabaseIsClosed) {
    std::vector<QStringList> heard;
    bool heardError = false;
    auto listening = names().listen([&](const QStringList& value) { heard.push_back(value); },
                                    [&](std::exception_ptr) { heardError = true; });
    ASSERT_TRUE(processEventsUntil([&] { return heard.size() == 1; }));
    // Listening just before the close: the first result is not delivered yet.
    auto beforeClose = firstOf(names());
    runTask(connection->close());
    expectClosed(std::move(beforeClose));
    // Listening after the close.
    expectClosed(firstOf(names()));
    // A listener that has heard a result simply hears nothing more.
    runPostedEvents();
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_FALSE(heardError);
}

TEST_F(BackgroundConnectionTest, AListenerMayCancelItselfFromItsOwnCallback) {
    // Declared ahead of the assignment because the callback refers to it. The callback runs only
    // when events are pumped, by which time the variable holds the real subscription.
    Subscription subscription;
    auto seen = std::make_shared<std::vector<QStringList>>();
    const QString label = QStringLiteral("a capture that makes the callback live on the heap");
    subscription = names().listen([&subscription, seen, label](const QStringList& value) {
        // Cancelling comes first on purpose: if it destroyed the callback, the uses of seen and
        // label below would touch freed captures.
        subscription.cancel();
        // The running callback and what it captured are still there.
        seen->push_back(value);
        EXPECT_FALSE(label.isEmpty());
    });
    ASSERT_TRUE(processEventsUntil([&] { return seen->size() == 1; }));
    EXPECT_FALSE(subscription.active());
    // Nothing more arrives: a later listener sees the next commit, the cancelled one does not.
    std::vector<QStringList> probe;
    auto probing = names().listen([&](const QStringList& value) { probe.push_back(value); });
    ASSERT_TRUE(processEventsUntil([&] { return probe.size() == 1; }));
    runTask(connection->run(
        [](SqliteConnection& c) { c.execute("INSERT INTO items (name) VALUES ('later')"); }));
    // The probe's second result shows that the commit has been announced, which gives meaning to
    // the cancelled listener's count staying at 1.
    ASSERT_TRUE(processEventsUntil([&] { return probe.size() == 2; }));
    runPostedEvents();
    EXPECT_EQ(seen->size(), 1u);
}

TEST_F(BackgroundConnectionTest, CallbacksAreReleasedOnTheListenersThreadWhenTheDatabaseCloses) {
    auto seen = std::make_shared<ReleaseRecorder::Seen>();
    std::promise<void> entered, release;
    auto mayFinish = release.get_future().share();
    auto enteredOnce = std::make_shared<std::atomic<bool>>(false);
    Subscription subscription;
    {
        auto recorder = std::make_shared<ReleaseRecorder>(seen);
        auto blocking = connection->watch<int>(
            {"items"}, [&entered, enteredOnce, mayFinish](SqliteConnection&) {
                // The query may run more than once, and a second set_value on the same promise
                // would throw, so only the first run signals.
                if (!enteredOnce->exchange(true)) entered.set_value();
                mayFinish.wait();
                return 1;
            });
        subscription =
            blocking.listen([recorder](const int&) {}, [recorder](std::exception_ptr) {});
    }                             // only the callbacks hold the recorder
    entered.get_future().wait();  // the worker is inside the first run
    auto closing = connection->close();
    // Released only after the close was requested, so the database closes around a run in
    // progress. Awaiting the close before this line would never end, as the worker is still
    // waiting inside the query.
    release.set_value();
    runTask(std::move(closing));
    runPostedEvents();
    std::lock_guard lock(seen->mutex);
    // The subscription is still in scope and was not cancelled, so a recorded thread shows that
    // the close itself let go of both callbacks.
    ASSERT_TRUE(seen->thread.has_value());
    EXPECT_EQ(*seen->thread, std::this_thread::get_id());
}

TEST(BackgroundConnection, ADueReRunGoesBeforeTheNextQueuedUnit) {
    QTemporaryDir dir;
    // A clock that moves only when a unit moves it.
    auto nowMs = std::make_shared<std::atomic<long long>>(0);
    BackgroundConnection connection(dir.filePath("x.sqlite3"), {}, createTables, [nowMs] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs->load()));
    });
    std::mutex mutex;
    QStringList order;
    auto note = [&](const QString& step) {
        std::lock_guard lock(mutex);
        order << step;
    };
    int results = 0;
    auto subscription = connection
                            .watch<int>({"items"},
                                        [&](SqliteConnection&) {
                                            note("re-run");
                                            return 0;
                                        })
                            .listen([&](const int&) { ++results; });
    ASSERT_TRUE(processEventsUntil([&] { return results == 1; }));
    {
        std::lock_guard lock(mutex);
        // Drops the entry left by the first run, which would otherwise stand ahead of "write" in
        // the expected order.
        order.clear();
    }
    // Four units queued behind one that waits, so the worker always finds the next one queued.
    std::promise<void> start;
    auto started = start.get_future().share();
    auto waiting = connection.run([started](SqliteConnection&) { started.wait(); });
    // Makes the re-run pending while the clock stands at 0. The next unit also ends at 0, so the
    // re-run is not yet due; the one after moves the clock to 50, and the re-run must then go
    // ahead of the unit still queued.
    auto write = connection.run([&](SqliteConnection& c) {
        c.execute("INSERT INTO items (name) VALUES ('a')");
        note("write");
    });
    auto early = connection.run([&](SqliteConnection&) { note("unit before the cap"); });
    auto passing = connection.run([&](SqliteConnection&) {
        *nowMs += 50;  // the re-run's maximum delay has passed when this unit ends
        note("unit reaching the cap");
    });
    auto next = connection.run([&](SqliteConnection&) { note("next unit"); });
    start.set_value();
    runTask(std::move(next));
    EXPECT_EQ(order, (QStringList{"write", "unit before the cap", "unit reaching the cap", "re-run",
                                  "next unit"}));
    ASSERT_TRUE(processEventsUntil([&] { return results == 2; }));
    runTask(connection.close());
}

TEST_F(BackgroundConnectionTest, AListenerThatJoinsDuringAWriteHearsItOnlyOnce) {
    // The write's caller may hear its result, and listen, before the worker has announced
    // the commit: the first run, queued behind the write, already reads what it wrote.
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> writing;
    auto write = connection->transaction([released, &writing](SqliteConnection& c) {
        c.execute("INSERT INTO items (name) VALUES (?)", {"a"});
        // Signals after the insert but before the commit, so the listener below joins while the
        // write is still unfinished.
        writing.set_value();
        released.wait();
    });
    writing.get_future().wait();
    std::vector<QStringList> seen;
    auto subscription = names().listen([&](const QStringList& value) { seen.push_back(value); });
    release.set_value();
    runTask(std::move(write));
    ASSERT_TRUE(processEventsUntil([&] { return !seen.empty(); }));
    // An empty list here would mean that the first run had read the table before the write was
    // committed.
    EXPECT_EQ(seen[0], QStringList{"a"});
    // A re-run would come within the live queries' 50 ms bound.
    EXPECT_FALSE(processEventsUntil([&] { return seen.size() > 1; }, 300));
    EXPECT_EQ(seen.size(), 1u);
}

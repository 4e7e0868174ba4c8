#include "data/database/background_connection.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "data/database/sqlite_error.h"
#include "support/run_task.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

class BackgroundConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        connection = std::make_unique<BackgroundConnection>(
            dir.filePath("test.sqlite3"), QStringList{"PRAGMA journal_mode = WAL"},
            [](SqliteConnection& c) {
                c.executeScript(
                    "CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                    "CREATE TABLE IF NOT EXISTS other (id INTEGER PRIMARY KEY)");
            });
    }
    void TearDown() override { runTask(connection->close()); }

    Stream<QStringList> names() {
        return connection->watch<QStringList>({"items"}, [](SqliteConnection& c) {
            QStringList result;
            for (const auto& row : c.select("SELECT name FROM items ORDER BY id"))
                result << row.text("name");
            return result;
        });
    }

    QTemporaryDir dir;
    std::unique_ptr<BackgroundConnection> connection;
};

}  // namespace

TEST_F(BackgroundConnectionTest, LiveQueryEmitsOnListenAndAfterEachCommitToItsTables) {
    std::vector<QStringList> seen;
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
    settle(100);
    EXPECT_EQ(seen.size(), 2u);

    // A single statement outside a transaction commits by itself and is seen.
    runTask(connection->run([](SqliteConnection& c) { c.execute("UPDATE items SET name = 'b'"); }));
    ASSERT_TRUE(processEventsUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen[2], QStringList{"b"});

    // After cancelling, nothing more arrives.
    subscription.cancel();
    EXPECT_EQ(connection->watcherCount(), 0);
    runTask(connection->transaction([](SqliteConnection& c) { c.execute("DELETE FROM items"); }));
    settle(100);
    EXPECT_EQ(seen.size(), 3u);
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
        EXPECT_TRUE(e.message().startsWith("NOT NULL constraint failed"));
    }
    // A unit that leaves a transaction open is rolled back.
    runTask(connection->run([](SqliteConnection& c) {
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
            ++*runs;
            return int(c.selectOne("SELECT count(*) FROM items")->at(0).toInt64());
        },
        "count items");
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
    connection.reset();
    subscription.cancel();  // must not touch the destroyed connection
    EXPECT_FALSE(subscription.active());
}

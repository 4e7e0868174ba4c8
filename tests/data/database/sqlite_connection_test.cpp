#include "data/database/sqlite_connection.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>

#include "data/database/sqlite_error.h"
#include "support/qt_printers.h"

using namespace vellumby;

namespace {

class SqliteConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        connection.executeScript(
            "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT UNIQUE);"
            "CREATE TABLE other (id INTEGER PRIMARY KEY);"
            "CREATE TABLE audited (id INTEGER PRIMARY KEY);"
            "CREATE TABLE log (id INTEGER PRIMARY KEY, entry TEXT);"
            "CREATE TRIGGER audited_log AFTER INSERT ON audited "
            "BEGIN INSERT INTO log (entry) VALUES ('audited'); END;"
            "INSERT INTO items (name) VALUES ('first')");
        connection.takeTouchedTables();
    }

    QStringList touched() {
        auto tables = connection.takeTouchedTables().values();
        std::sort(tables.begin(), tables.end());
        return tables;
    }

    QTemporaryDir dir;
    SqliteConnection connection{dir.filePath("test.sqlite3")};
};

enum class Run { execute, select, script };

struct WrittenCase {
    const char* sql;
    Run run;
    QStringList tables;  // sorted
};

}  // namespace

TEST_F(SqliteConnectionTest, EveryWrittenTableIsRecordedAsSqliteReadsTheStatement) {
    const WrittenCase cases[] = {
        {"WITH n(v) AS (SELECT 'cte') INSERT INTO items (name) SELECT v FROM n",
         Run::execute,
         {"items"}},
        {"INSERT INTO main.items (name) VALUES ('qualified')", Run::execute, {"items"}},
        {"UPDATE \"main\".\"items\" SET name = 'quoted' WHERE id = 1", Run::execute, {"items"}},
        {"DELETE FROM main . items WHERE id = 99", Run::execute, {"items"}},
        {"/* leading comment */ INSERT INTO other DEFAULT VALUES", Run::execute, {"other"}},
        {"INSERT INTO items (name) VALUES ('first') ON CONFLICT (name) DO UPDATE SET name = "
         "excluded.name",
         Run::execute,
         {"items"}},
        {"REPLACE INTO other (id) VALUES (1)", Run::execute, {"other"}},
        {"INSERT INTO audited DEFAULT VALUES", Run::execute, {"audited", "log"}},
        {"SELECT name FROM items", Run::select, {}},
        {"INSERT INTO items (name) VALUES ('returned') RETURNING id", Run::select, {"items"}},
        {"SELECT 1; INSERT INTO other DEFAULT VALUES; UPDATE main.items SET name = name",
         Run::script,
         {"items", "other"}},
        {"PRAGMA user_version = 3; WITH x AS (SELECT 1) DELETE FROM other", Run::script, {"other"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        switch (c.run) {
            case Run::execute:
                connection.execute(c.sql);
                break;
            case Run::select:
                connection.select(c.sql);
                break;
            case Run::script:
                connection.executeScript(c.sql);
                break;
        }
        EXPECT_EQ(touched(), c.tables);
    }
}

TEST_F(SqliteConnectionTest, OnlyTheStatementsOfAScriptThatRanCount) {
    EXPECT_THROW(connection.executeScript(
                     "INSERT INTO other DEFAULT VALUES; INSERT INTO missing DEFAULT VALUES; "
                     "DELETE FROM items"),
                 SqliteError);
    EXPECT_EQ(touched(), QStringList{"other"});
}

TEST_F(SqliteConnectionTest, ASingleStatementCallRefusesASecondStatement) {
    try {
        connection.execute("INSERT INTO other DEFAULT VALUES; DELETE FROM items");
        FAIL() << "a second statement was accepted";
    } catch (const SqliteError& e) {
        EXPECT_TRUE(e.message().startsWith("expected exactly one statement"));
    }
    EXPECT_EQ(connection.selectOne("SELECT count(*) FROM other")->at(0).toInt64(), 0);
    EXPECT_EQ(connection.selectOne("SELECT count(*) FROM items")->at(0).toInt64(), 1);
    // A closing semicolon, blanks and a comment are not a statement.
    EXPECT_EQ(connection.execute("DELETE FROM items; -- all of them\n"), 1);
}

TEST_F(SqliteConnectionTest, AStatementOverARebuiltTableNamesTheColumnsItNowGives) {
    const QString all = "SELECT * FROM items";
    EXPECT_EQ(connection.select(all).front().columns(), QStringList({"id", "name"}));
    connection.executeScript(
        "CREATE TABLE items_copy (name TEXT UNIQUE, added TEXT, id INTEGER PRIMARY KEY);"
        "INSERT INTO items_copy (name, added, id) SELECT name, 'new', id FROM items;"
        "DROP TABLE items; ALTER TABLE items_copy RENAME TO items");
    const auto row = connection.select(all).front();
    EXPECT_EQ(row.columns(), QStringList({"name", "added", "id"}));
    EXPECT_EQ(row.text("name"), "first");
    EXPECT_EQ(row.text("added"), "new");
    EXPECT_EQ(row.integer("id"), 1);
}

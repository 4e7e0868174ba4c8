#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "data/database/sql_value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vellumby {

// One open SQLite connection. Not thread-safe: it belongs to the worker that opened it.
// Every write statement records the table it writes, so that a committed unit can tell
// the live queries over those tables to run again.
class SqliteConnection {
public:
    // Opens (or creates) the file for reading and writing; a file that can only be read fails
    // with SQLITE_READONLY rather than opening read-only.
    explicit SqliteConnection(const QString& path);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Runs one statement with bound arguments; gives the number of changed rows.
    int execute(const QString& sql, const SqlArgs& args = {});
    SqlRows select(const QString& sql, const SqlArgs& args = {});
    // The rows of one statement handed over as they are stepped, at most `rowsPerPiece` at a
    // time (the handler may take them), so that a large result is never held whole; a result
    // without rows gives one empty piece. The handler must not use this connection.
    void selectInPieces(const QString& sql, const SqlArgs& args, std::size_t rowsPerPiece,
                        const std::function<void(SqlRows&)>& onPiece);
    std::optional<SqlRow> selectOne(const QString& sql, const SqlArgs& args = {});
    // Runs statements without arguments (DDL, pragmas), several separated by ';' allowed.
    // `execute`, `select` and `selectOne` take exactly one statement.
    void executeScript(const QString& sql);

    qint64 lastInsertRowId() const;
    bool inTransaction() const;
    sqlite3* handle() const { return db_; }
    const QString& path() const { return path_; }

    // Tables written since the last `takeTouchedTables`: every table that the statements
    // run since then insert into, update or delete from, as SQLite reads them.
    QSet<QString> takeTouchedTables();
    void markTouched(const QString& table) { touched_.insert(table); }
    // Where SQLite's authorizer puts the written tables while a statement compiles, else null.
    QSet<QString>* collectingWrites() const { return collecting_; }

    // From now on, every row that a statement inserts, updates or deletes in `table` records
    // its value of `column`, before and after the change, among the touched rows. Gives false
    // when no row can be told apart: `table` has no such column, or SQLite was built without
    // its pre-update hook. Following a column again costs nothing.
    bool followColumn(const QString& table, const QString& column);
    // The values that the rows written since the last `takeTouchedTables` held in the followed
    // columns, as `touchedRowKey`s. Taken with the tables: both are cleared by a rollback.
    QSet<QString> takeTouchedRows();
    static QString touchedRowKey(const QString& table, const QString& column, const QString& value);

    // Runs `fn` in one BEGIN IMMEDIATE ... COMMIT; rolls back and rethrows on failure.
    template <typename F>
    auto transaction(F&& fn) -> decltype(fn()) {
        static const QString begin = QStringLiteral("BEGIN IMMEDIATE");
        static const QString commit = QStringLiteral("COMMIT");
        execute(begin);
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                execute(commit);
            } else {
                auto result = fn();
                execute(commit);
                return result;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }
    void rollbackQuietly();

private:
    struct Prepared {
        sqlite3_stmt* stmt = nullptr;
        std::shared_ptr<const QStringList> columns;
        QSet<QString> writtenTables;  // empty for reads
    };
    Prepared& prepare(const QString& sql);
    static std::shared_ptr<const QStringList> columnNames(sqlite3_stmt* stmt);
    // Takes the statement's columns again when they changed since it was cached.
    static void refreshColumns(Prepared& prepared);
    // Compiles the first statement of [begin, end), collecting the tables it writes.
    int compile(const char* begin, const char* end, unsigned flags, sqlite3_stmt** stmt,
                const char** tail, QSet<QString>* written);
    // Whether [begin, end) holds a statement (not only blanks and comments).
    bool hasStatement(const char* begin, const char* end);
    void bind(Prepared& prepared, const QString& sql, const SqlArgs& args);
    [[noreturn]] void fail(int rc, const QString& sql) const;
    // The pre-update hook's call for one row about to change.
    static void recordRowWrite(void* self, sqlite3* db, int op, const char* database,
                               const char* table, qint64 oldRowId, qint64 newRowId);
    // Finds the followed columns' places again (after a change of the schema).
    void placeFollowedColumns();

    struct FollowedColumn {
        QByteArray table;
        QString column;
        int index = -1;
    };

    QString path_;
    sqlite3* db_ = nullptr;
    QHash<QString, Prepared> cache_;
    QSet<QString> touched_;
    std::vector<FollowedColumn> followed_;
    QSet<QString> touchedRows_;
    QSet<QString>* collecting_ = nullptr;
};

}  // namespace vellumby

#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <optional>

#include "data/database/sql_value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vellumby {

// One open SQLite connection. Not thread-safe: it belongs to the worker that opened it.
// Every write statement records the table it writes, so that a committed unit can tell
// the live queries over those tables to run again.
class SqliteConnection {
public:
    explicit SqliteConnection(const QString& path);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Runs one statement with bound arguments; gives the number of changed rows.
    int execute(const QString& sql, const SqlArgs& args = {});
    SqlRows select(const QString& sql, const SqlArgs& args = {});
    std::optional<SqlRow> selectOne(const QString& sql, const SqlArgs& args = {});
    // Runs statements without arguments (DDL, pragmas), several separated by ';' allowed.
    void executeScript(const QString& sql);

    qint64 lastInsertRowId() const;
    bool inTransaction() const;
    sqlite3* handle() const { return db_; }
    const QString& path() const { return path_; }

    // Tables written since the last `takeTouchedTables`.
    QSet<QString> takeTouchedTables();
    void markTouched(const QString& table) { touched_.insert(table); }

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
        QString writtenTable;  // empty for reads
    };
    Prepared& prepare(const QString& sql);
    void bind(Prepared& prepared, const QString& sql, const SqlArgs& args);
    [[noreturn]] void fail(int rc, const QString& sql) const;

    QString path_;
    sqlite3* db_ = nullptr;
    QHash<QString, Prepared> cache_;
    QSet<QString> touched_;
};

}  // namespace vellumby

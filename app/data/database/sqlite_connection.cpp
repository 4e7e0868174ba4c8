/*
 * Runs SQL on one SQLite handle and records what the statements write. A single statement goes
 * through prepare, which compiles it once and caches it by its text, then bind, then stepping; a
 * script is compiled and run piece by piece without the cache. The authorizer collects a
 * statement's written tables while it compiles, and they join touched_ only when it has run to its
 * end. Where the pre-update hook is built in, it adds the followed columns' values to touchedRows_
 * as each row changes. Callers take both sets, and a rollback clears them.
 */
#include "data/database/sqlite_connection.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include "data/attachments/attachment_file_io.h"
#include "data/database/sqlite_error.h"
#include "data/database/sqlite_library.h"
#include "utils/utf8_text.h"

namespace vellumby {

namespace {

// SQLite's authorizer sees every table a statement writes while the statement is compiled:
// the target after WITH, schema-qualified or quoted names, UPSERT and trigger bodies. Only
// calls made while one of our statements compiles are collected.
int collectWrittenTables(void* self, int action, const char* table, const char*, const char*,
                         const char*) {
    // Null outside compile, so a recompilation that SQLite starts by itself inside sqlite3_step
    // after a schema change adds nothing here.
    auto* tables = static_cast<SqliteConnection*>(self)->collectingWrites();
    if (!tables || !table) return SQLITE_OK;
    if (action != SQLITE_INSERT && action != SQLITE_UPDATE && action != SQLITE_DELETE)
        return SQLITE_OK;
    const QString name = QString::fromUtf8(table);
    // Creating a table inserts into SQLite's own sqlite_master; without this test every change of
    // the schema would count as a write to that table.
    if (!name.startsWith(QLatin1String("sqlite_"))) tables->insert(name);
    // Any result but SQLITE_OK would refuse or alter the statement; this callback only watches.
    return SQLITE_OK;
}

// Finalizes a statement however the caller leaves.
struct FinalizeGuard {
    sqlite3_stmt* stmt;
    // Finalizing a null statement does nothing, so a piece of script that holds only a comment
    // needs no special case.
    ~FinalizeGuard() { sqlite().sqlite3_finalize(stmt); }
};

// Before SQLite's first use in the process: its allocations are not counted. The count takes a
// process-wide lock around every allocation and release of every connection (a large share of a
// bulk write), and nothing here reads it.
void configureSqliteOnce() {
    // A static local is initialised once even when several threads open connections together.
    // SQLite refuses sqlite3_config once it is initialised, so this has to come before the first
    // open.
    static const bool configured = [] {
        sqlite().sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

}  // namespace

SqliteConnection::SqliteConnection(const QString& path) : path_(path) {
    configureSqliteOnce();
    // A new database file is the owner's alone: SQLite gives its journal, write-ahead log and
    // shared-memory files the rights of the database file.
    if (!path.isEmpty() && path != QLatin1String(":memory:") &&
        !path.startsWith(QLatin1String("file:")))
        attachment_io::createPrivateFile(path);
    // NOMUTEX leaves out SQLite's own lock on the connection, so two threads must not use it at
    // the same time.
    const int rc = sqlite().sqlite3_open_v2(
        path.toUtf8().constData(), &db_,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still gives a handle, which carries the detailed message; it is
        // null when SQLite could not allocate one, and then only the code's general text is left.
        const QString message = db_ ? QString::fromUtf8(sqlite().sqlite3_errmsg(db_))
                                    : QString::fromUtf8(sqlite().sqlite3_errstr(rc));
        // The destructor does not run when a constructor throws, so the handle has to be closed
        // here. Closing null does nothing.
        sqlite().sqlite3_close_v2(db_);
        db_ = nullptr;
        throw SqliteError(rc, rc, message);
    }
    // A file that cannot be written is opened read-only instead; every write would then fail
    // one by one, after the screens had shown the data as if it could be changed.
    if (sqlite().sqlite3_db_readonly(db_, "main") == 1) {
        sqlite().sqlite3_close_v2(db_);
        db_ = nullptr;
        throw SqliteError(SQLITE_READONLY, SQLITE_READONLY,
                          QString::fromUtf8(sqlite().sqlite3_errstr(SQLITE_READONLY)));
    }
    sqlite().sqlite3_extended_result_codes(db_, 1);
    // SQLite keeps this pointer for its callbacks, so the object must stay at one address; the
    // deleted copy operations see to that.
    sqlite().sqlite3_set_authorizer(db_, &collectWrittenTables, this);
#ifdef SQLITE_ENABLE_PREUPDATE_HOOK
    // Set before any statement is compiled: SQLite leaves out its fast whole-table delete, which
    // would pass the hook by, only in statements compiled while a hook is set.
    sqlite().sqlite3_preupdate_hook(db_, &SqliteConnection::recordRowWrite, this);
#endif
}

void SqliteConnection::recordRowWrite(void* self, sqlite3* db, int op, const char* database,
                                      const char* table, qint64, qint64) {
#ifdef SQLITE_ENABLE_PREUPDATE_HOOK
    auto* connection = static_cast<SqliteConnection*>(self);
    // The hook is called for every changed row, so the common case of nothing followed leaves at
    // once. Temporary and attached databases are passed over even if they have a table of the same
    // name.
    if (connection->followed_.empty() || std::strcmp(database, "main") != 0) return;
    for (const auto& followed : connection->followed_) {
        // An index of -1 marks a column that the table does not have at present.
        if (followed.index < 0 || followed.table != table) continue;
        auto record = [&](sqlite3_value* value) {
            if (!value || sqlite().sqlite3_value_type(value) == SQLITE_NULL) return;
            // The text is asked for before the byte count, since this call may convert the value
            // and so change its length. An integer 42 is therefore recorded as "42".
            const auto* text = reinterpret_cast<const char*>(sqlite().sqlite3_value_text(value));
            // Recorded while the statement is still running, unlike the written tables, which wait
            // for its success.
            connection->touchedRows_.insert(
                touchedRowKey(QString::fromUtf8(followed.table), followed.column,
                              QString::fromUtf8(text, sqlite().sqlite3_value_bytes(value))));
        };
        sqlite3_value* value = nullptr;
        // An insert has no old row and a delete has no new one. An update records both sides, so a
        // row moved from "a" to "b" touches the keys of both values.
        if (op != SQLITE_INSERT &&
            sqlite().sqlite3_preupdate_old(db, followed.index, &value) == SQLITE_OK)
            record(value);
        value = nullptr;
        if (op != SQLITE_DELETE &&
            sqlite().sqlite3_preupdate_new(db, followed.index, &value) == SQLITE_OK)
            record(value);
    }
#else
    (void)self, (void)db, (void)op, (void)database, (void)table;
#endif
}

bool SqliteConnection::followColumn(const QString& table, const QString& column) {
#ifdef SQLITE_ENABLE_PREUPDATE_HOOK
    const QByteArray name = table.toUtf8();
    auto found = std::find_if(followed_.begin(), followed_.end(), [&](const FollowedColumn& f) {
        return f.table == name && f.column == column;
    });
    if (found == followed_.end()) {
        // The new entry starts without a place; the call below looks it up together with all the
        // others.
        followed_.push_back({name, column, -1});
        placeFollowedColumns();
        // Taken again because push_back may have moved the vector's storage.
        found = std::prev(followed_.end());
    }
    return found->index >= 0;
#else
    (void)table, (void)column;
    return false;
#endif
}

void SqliteConnection::placeFollowedColumns() {
    for (auto& followed : followed_) {
        // The hook addresses columns by position, so a script that adds, drops or reorders columns
        // makes the stored positions stale; executeScript calls this method after each script that
        // succeeds while columns are followed. The name must match in case as well.
        const auto row =
            selectOne(QStringLiteral("SELECT cid FROM pragma_table_info(?) WHERE name = ?"),
                      {QString::fromUtf8(followed.table), followed.column});
        followed.index = row ? int(row->integer("cid")) : -1;
    }
}

// Table "note", column "id" and value "7" give "4:note2:id7". The value needs no length because it
// comes last.
QString SqliteConnection::touchedRowKey(const QString& table, const QString& column,
                                        const QString& value) {
    // Lengths first, so that no two different triples share a key.
    return QString::number(table.size()) + QLatin1Char(':') + table +
           QString::number(column.size()) + QLatin1Char(':') + column + value;
}

QSet<QString> SqliteConnection::takeTouchedRows() {
    QSet<QString> rows;
    // The swap hands the set over without copying it and leaves an empty one, so each key is given
    // out once.
    rows.swap(touchedRows_);
    return rows;
}

SqliteConnection::~SqliteConnection() {
    // Statements go before the connection: sqlite3_close_v2 would otherwise keep the database open
    // until the last of them was finalized.
    for (auto& prepared : cache_) sqlite().sqlite3_finalize(prepared.stmt);
    cache_.clear();
    if (db_) sqlite().sqlite3_close_v2(db_);
}

void SqliteConnection::fail(int rc, const QString& sql) const {
    // Extended codes are switched on, so rc may be 2067 for a broken UNIQUE constraint; 2067 &
    // 0xff gives the primary code 19. Call this before anything else uses the connection, as the
    // message and extended code are those of its latest failed call.
    throw SqliteError(rc & 0xff, sqlite().sqlite3_extended_errcode(db_),
                      QString::fromUtf8(sqlite().sqlite3_errmsg(db_)), sql);
}

// The returned reference points into a QHash, and inserting another statement may move its
// entries, so it holds only until the next call of prepare. Entries stay until the destructor;
// changing values belong in the arguments, because each new SQL text adds a statement.
SqliteConnection::Prepared& SqliteConnection::prepare(const QString& sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return *it;
    const QByteArray utf8 = sql.toUtf8();
    Prepared prepared;
    const char* tail = nullptr;
    const int rc =
        compile(utf8.constData(), utf8.constData() + utf8.size(), SQLITE_PREPARE_PERSISTENT,
                &prepared.stmt, &tail, &prepared.writtenTables);
    if (rc != SQLITE_OK) {
        // A failed compile leaves the statement null, so this call does not disturb the error that
        // fail reads next.
        sqlite().sqlite3_finalize(prepared.stmt);
        fail(rc, sql);
    }
    // A null statement after success means the text held only blanks or comments. "SELECT 1; --
    // note" passes, while "SELECT 1; SELECT 2" is refused rather than losing its second half
    // unnoticed.
    if (!prepared.stmt || hasStatement(tail, utf8.constData() + utf8.size())) {
        sqlite().sqlite3_finalize(prepared.stmt);
        throw SqliteError(SQLITE_MISUSE, SQLITE_MISUSE,
                          QStringLiteral("expected exactly one statement; several statements "
                                         "without arguments go through executeScript"),
                          sql);
    }
    prepared.columns = columnNames(prepared.stmt);
    return *cache_.insert(sql, prepared);
}

std::shared_ptr<const QStringList> SqliteConnection::columnNames(sqlite3_stmt* stmt) {
    QStringList columns;
    const int count = sqlite().sqlite3_column_count(stmt);
    for (int i = 0; i < count; ++i)
        columns << QString::fromUtf8(sqlite().sqlite3_column_name(stmt, i));
    return std::make_shared<const QStringList>(std::move(columns));
}

void SqliteConnection::refreshColumns(Prepared& prepared) {
    // SQLite compiles a cached statement again after a schema change, and "SELECT *" over a
    // rebuilt table then gives other columns, or the same ones in another order.
    const QStringList& cached = *prepared.columns;
    const int count = sqlite().sqlite3_column_count(prepared.stmt);
    // The names are compared in place, without building a new list, because this runs on every
    // select.
    bool same = count == cached.size();
    for (int i = 0; same && i < count; ++i)
        same = QAnyStringView::compare(
                   cached[i], QUtf8StringView(sqlite().sqlite3_column_name(prepared.stmt, i))) == 0;
    // Puts a new list in place instead of changing the old one, so rows already handed out keep
    // the names they were read with.
    if (!same) prepared.columns = columnNames(prepared.stmt);
}

int SqliteConnection::compile(const char* begin, const char* end, unsigned flags,
                              sqlite3_stmt** stmt, const char** tail, QSet<QString>* written) {
    collecting_ = written;
    const int rc = sqlite().sqlite3_prepare_v3(db_, begin, int(end - begin), flags, stmt, tail);
    // The set may be a local variable of the caller, as in executeScript, so the pointer must not
    // outlive this call.
    collecting_ = nullptr;
    return rc;
}

bool SqliteConnection::hasStatement(const char* begin, const char* end) {
    // A comment or a stray semicolon compiles to no statement and only moves the start forward, so
    // the loop goes on until it finds a statement, an error or the end.
    while (begin && begin < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        // This statement is only looked at and never run, so its written tables are thrown away.
        QSet<QString> ignored;
        const int rc = compile(begin, end, 0, &stmt, &tail, &ignored);
        sqlite().sqlite3_finalize(stmt);
        // What does not compile is certainly not nothing.
        if (rc != SQLITE_OK || stmt) return true;
        begin = tail;
    }
    return false;
}

void SqliteConnection::bind(Prepared& prepared, const QString& sql, const SqlArgs& args) {
    sqlite3_stmt* stmt = prepared.stmt;
    // SQLite refuses to bind to a statement that has been stepped and not reset. Reset keeps the
    // earlier arguments, so they are cleared separately.
    sqlite().sqlite3_reset(stmt);
    sqlite().sqlite3_clear_bindings(stmt);
    // SQLite would read a missing argument as NULL without any error. The count is the highest
    // parameter number, so "?1" used twice takes one argument.
    if (int(args.size()) != sqlite().sqlite3_bind_parameter_count(stmt)) {
        throw SqliteError(SQLITE_RANGE, SQLITE_RANGE,
                          QStringLiteral("statement takes %1 arguments, %2 given")
                              .arg(sqlite().sqlite3_bind_parameter_count(stmt))
                              .arg(args.size()),
                          sql);
    }
    for (size_t i = 0; i < args.size(); ++i) {
        // SQLite numbers parameters from 1.
        const int index = int(i) + 1;
        const auto& storage = args[i].storage();
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::monostate>(storage)) {
            rc = sqlite().sqlite3_bind_null(stmt, index);
        } else if (auto p = std::get_if<qint64>(&storage)) {
            rc = sqlite().sqlite3_bind_int64(stmt, index, *p);
        } else if (auto p = std::get_if<double>(&storage)) {
            rc = sqlite().sqlite3_bind_double(stmt, index, *p);
        } else if (auto p = std::get_if<QString>(&storage)) {
            const QByteArray utf8 = p->toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes at once; utf8 is gone at the end of
            // this branch, before the statement is stepped.
            rc = sqlite().sqlite3_bind_text64(stmt, index, utf8.constData(),
                                              sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                                              SQLITE_UTF8);
        } else if (auto p = std::get_if<QByteArray>(&storage)) {
            rc = sqlite().sqlite3_bind_blob64(stmt, index, p->constData(),
                                              sqlite3_uint64(p->size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) fail(rc, sql);
    }
}

namespace {

SqlValue columnValue(sqlite3_stmt* stmt, int i) {
    // The stored type is asked for before the value is read, as reading a column in another form
    // can make its reported type meaningless.
    switch (sqlite().sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            return SqlValue(qint64(sqlite().sqlite3_column_int64(stmt, i)));
        case SQLITE_FLOAT:
            return SqlValue(sqlite().sqlite3_column_double(stmt, i));
        case SQLITE_TEXT: {
            // Text first, then its byte count, so that the count belongs to the UTF-8 form. The
            // pointer holds only until the next step, and textFromUtf8 gets exactly that many
            // bytes.
            const auto* text = reinterpret_cast<const char*>(sqlite().sqlite3_column_text(stmt, i));
            return SqlValue(
                textFromUtf8(QByteArrayView(text, sqlite().sqlite3_column_bytes(stmt, i))));
        }
        case SQLITE_BLOB: {
            const auto* data = static_cast<const char*>(sqlite().sqlite3_column_blob(stmt, i));
            // Copies the bytes, which SQLite may free at the next step. An empty blob stays a blob
            // and does not become NULL.
            return SqlValue(QByteArray(data, sqlite().sqlite3_column_bytes(stmt, i)));
        }
        default:
            return SqlValue();
    }
}

// Resets the statement however the caller leaves, so no statement stays active.
struct ResetGuard {
    sqlite3_stmt* stmt;
    ~ResetGuard() { sqlite().sqlite3_reset(stmt); }
};

}  // namespace

int SqliteConnection::execute(const QString& sql, const SqlArgs& args) {
    Prepared& prepared = prepare(sql);
    bind(prepared, sql, args);
    ResetGuard guard{prepared.stmt};
    int rc;
    while ((rc = sqlite().sqlite3_step(prepared.stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail(rc, sql);
    touched_.unite(prepared.writtenTables);
    // Rows changed by triggers or foreign key actions are not counted. After a statement that is
    // no insert, update or delete, such as BEGIN, this is still the count of the last one that
    // was.
    return sqlite().sqlite3_changes(db_);
}

SqlRows SqliteConnection::select(const QString& sql, const SqlArgs& args) {
    SqlRows rows;
    // The limit is never reached, so the handler is called once, with all rows or with an empty
    // list, and the assignment loses nothing.
    selectInPieces(sql, args, std::numeric_limits<std::size_t>::max(),
                   [&](SqlRows& piece) { rows = std::move(piece); });
    return rows;
}

void SqliteConnection::selectInPieces(const QString& sql, const SqlArgs& args,
                                      std::size_t rowsPerPiece,
                                      const std::function<void(SqlRows&)>& onPiece) {
    Prepared& prepared = prepare(sql);
    bind(prepared, sql, args);
    ResetGuard guard{prepared.stmt};
    SqlRows rows;
    bool handed = false;
    // The first step comes before refreshColumns because SQLite recompiles a statement after a
    // schema change inside that step; only then are the column count and names up to date.
    int rc = sqlite().sqlite3_step(prepared.stmt);
    refreshColumns(prepared);
    const std::shared_ptr<const QStringList> columns = prepared.columns;
    const int count = int(columns->size());
    for (; rc == SQLITE_ROW; rc = sqlite().sqlite3_step(prepared.stmt)) {
        std::vector<SqlValue> values;
        values.reserve(size_t(count));
        for (int i = 0; i < count; ++i) values.push_back(columnValue(prepared.stmt, i));
        rows.emplace_back(columns, std::move(values));
        // Five rows with a limit of 2 come as 2, 2 and 1. A limit of 0 never matches, as a row was
        // just added, so all rows then come in one piece.
        if (rows.size() == rowsPerPiece) {
            onPiece(rows);
            // Starts from a fresh vector whatever the handler did with the old one, and releases
            // its memory.
            SqlRows().swap(rows);
            handed = true;
        }
    }
    // An error can come after some pieces were handed over, so a handler must not take them for
    // the whole result.
    if (rc != SQLITE_DONE) fail(rc, sql);
    touched_.unite(prepared.writtenTables);
    // Four rows with a limit of 2 end without an extra empty piece, while a result without rows
    // still gives one.
    if (!rows.empty() || !handed) onPiece(rows);
}

std::optional<SqlRow> SqliteConnection::selectOne(const QString& sql, const SqlArgs& args) {
    // Reads the complete result and keeps its first row, so a query that matches many rows should
    // carry its own LIMIT.
    auto rows = select(sql, args);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

void SqliteConnection::executeScript(const QString& sql) {
    // Statement by statement, so that each one's written tables count once it has run.
    const QByteArray utf8 = sql.toUtf8();
    const char* next = utf8.constData();
    const char* const end = next + utf8.size();
    // No transaction is opened here: when a later statement fails, the earlier ones stay in effect
    // unless the caller began one.
    while (next < end) {
        sqlite3_stmt* stmt = nullptr;
        QSet<QString> written;
        // Moves next past the compiled piece, so the loop advances even when it continues early.
        // Compiling just before running lets a statement use a table that the one before it
        // created.
        int rc = compile(next, end, 0, &stmt, &next, &written);
        FinalizeGuard guard{stmt};
        if (rc != SQLITE_OK) fail(rc, sql);
        if (!stmt) continue;  // only blanks or a comment
        while ((rc = sqlite().sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) fail(rc, sql);
        touched_.unite(written);
    }
    // A script may have changed the schema.
    if (!followed_.empty()) placeFollowedColumns();
}

qint64 SqliteConnection::lastInsertRowId() const { return sqlite().sqlite3_last_insert_rowid(db_); }

bool SqliteConnection::inTransaction() const { return sqlite().sqlite3_get_autocommit(db_) == 0; }

QSet<QString> SqliteConnection::takeTouchedTables() {
    QSet<QString> tables;
    tables.swap(touched_);
    return tables;
}

void SqliteConnection::rollbackQuietly() {
    // SQLite ends the transaction itself on some errors, such as a full disk, so its state is
    // asked first. The result is ignored so that transaction() can rethrow the failure that led
    // here.
    if (inTransaction()) sqlite().sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    touched_.clear();
    touchedRows_.clear();
}

}  // namespace vellumby

#include "data/database/sqlite_connection.h"

#include <sqlite3.h>

#include <QRegularExpression>

#include "data/database/sqlite_error.h"

namespace vellumby {

namespace {

QString writtenTableOf(const QString& sql) {
    static const QRegularExpression pattern(
        QStringLiteral(
            R"re(^\s*(?:INSERT(?:\s+OR\s+\w+)?\s+INTO|REPLACE\s+INTO|UPDATE(?:\s+OR\s+\w+)?|DELETE\s+FROM)\s+"?(\w+)"?)re"),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(sql);
    return match.hasMatch() ? match.captured(1) : QString();
}

}  // namespace

SqliteConnection::SqliteConnection(const QString& path) : path_(path) {
    const int rc =
        sqlite3_open_v2(path.toUtf8().constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString message =
            db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw SqliteError(rc, rc, message);
    }
    sqlite3_extended_result_codes(db_, 1);
}

SqliteConnection::~SqliteConnection() {
    for (auto& prepared : cache_) sqlite3_finalize(prepared.stmt);
    cache_.clear();
    if (db_) sqlite3_close_v2(db_);
}

void SqliteConnection::fail(int rc, const QString& sql) const {
    throw SqliteError(rc & 0xff, sqlite3_extended_errcode(db_),
                      QString::fromUtf8(sqlite3_errmsg(db_)), sql);
}

SqliteConnection::Prepared& SqliteConnection::prepare(const QString& sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return *it;
    const QByteArray utf8 = sql.toUtf8();
    Prepared prepared;
    const int rc = sqlite3_prepare_v3(db_, utf8.constData(), int(utf8.size()),
                                      SQLITE_PREPARE_PERSISTENT, &prepared.stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(prepared.stmt);
        fail(rc, sql);
    }
    QStringList columns;
    const int count = sqlite3_column_count(prepared.stmt);
    for (int i = 0; i < count; ++i)
        columns << QString::fromUtf8(sqlite3_column_name(prepared.stmt, i));
    prepared.columns = std::make_shared<const QStringList>(std::move(columns));
    prepared.writtenTable = writtenTableOf(sql);
    return *cache_.insert(sql, prepared);
}

void SqliteConnection::bind(Prepared& prepared, const QString& sql, const SqlArgs& args) {
    sqlite3_stmt* stmt = prepared.stmt;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (int(args.size()) != sqlite3_bind_parameter_count(stmt)) {
        throw SqliteError(SQLITE_RANGE, SQLITE_RANGE,
                          QStringLiteral("statement takes %1 arguments, %2 given")
                              .arg(sqlite3_bind_parameter_count(stmt))
                              .arg(args.size()),
                          sql);
    }
    for (size_t i = 0; i < args.size(); ++i) {
        const int index = int(i) + 1;
        const auto& storage = args[i].storage();
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::monostate>(storage)) {
            rc = sqlite3_bind_null(stmt, index);
        } else if (auto p = std::get_if<qint64>(&storage)) {
            rc = sqlite3_bind_int64(stmt, index, *p);
        } else if (auto p = std::get_if<double>(&storage)) {
            rc = sqlite3_bind_double(stmt, index, *p);
        } else if (auto p = std::get_if<QString>(&storage)) {
            const QByteArray utf8 = p->toUtf8();
            rc = sqlite3_bind_text64(stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (auto p = std::get_if<QByteArray>(&storage)) {
            rc = sqlite3_bind_blob64(stmt, index, p->constData(), sqlite3_uint64(p->size()),
                                     SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) fail(rc, sql);
    }
}

namespace {

SqlValue columnValue(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            return SqlValue(qint64(sqlite3_column_int64(stmt, i)));
        case SQLITE_FLOAT:
            return SqlValue(sqlite3_column_double(stmt, i));
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            return SqlValue(QString::fromUtf8(text, sqlite3_column_bytes(stmt, i)));
        }
        case SQLITE_BLOB: {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, i));
            return SqlValue(QByteArray(data, sqlite3_column_bytes(stmt, i)));
        }
        default:
            return SqlValue();
    }
}

// Resets the statement however the caller leaves, so no statement stays active.
struct ResetGuard {
    sqlite3_stmt* stmt;
    ~ResetGuard() { sqlite3_reset(stmt); }
};

}  // namespace

int SqliteConnection::execute(const QString& sql, const SqlArgs& args) {
    Prepared& prepared = prepare(sql);
    bind(prepared, sql, args);
    ResetGuard guard{prepared.stmt};
    int rc;
    while ((rc = sqlite3_step(prepared.stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail(rc, sql);
    if (!prepared.writtenTable.isEmpty()) touched_.insert(prepared.writtenTable);
    return sqlite3_changes(db_);
}

SqlRows SqliteConnection::select(const QString& sql, const SqlArgs& args) {
    Prepared& prepared = prepare(sql);
    bind(prepared, sql, args);
    ResetGuard guard{prepared.stmt};
    SqlRows rows;
    const int count = int(prepared.columns->size());
    int rc;
    while ((rc = sqlite3_step(prepared.stmt)) == SQLITE_ROW) {
        std::vector<SqlValue> values;
        values.reserve(size_t(count));
        for (int i = 0; i < count; ++i) values.push_back(columnValue(prepared.stmt, i));
        rows.emplace_back(prepared.columns, std::move(values));
    }
    if (rc != SQLITE_DONE) fail(rc, sql);
    if (!prepared.writtenTable.isEmpty()) touched_.insert(prepared.writtenTable);
    return rows;
}

std::optional<SqlRow> SqliteConnection::selectOne(const QString& sql, const SqlArgs& args) {
    auto rows = select(sql, args);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

void SqliteConnection::executeScript(const QString& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (error) sqlite3_free(error);
    if (rc != SQLITE_OK) fail(rc, sql);
    const QString table = writtenTableOf(sql);
    if (!table.isEmpty()) touched_.insert(table);
}

qint64 SqliteConnection::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

bool SqliteConnection::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

QSet<QString> SqliteConnection::takeTouchedTables() {
    QSet<QString> tables;
    tables.swap(touched_);
    return tables;
}

void SqliteConnection::rollbackQuietly() {
    if (inTransaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    touched_.clear();
}

}  // namespace vellumby

/*
 * Replaces and removes full-text rows by rowid instead of searching the key columns. The public
 * functions wrap a write context or a bare connection in a small target with select and execute,
 * so one set of templates serves both. A replace or remove first makes sure that the table is
 * keyed, then hashes the type and id to a range of rowids, reads that range and changes rows only
 * inside it. The SQL functions give queries the same hash and the same tokenizer, so both sides
 * agree on where a row sits and what a word is.
 */
#include "data/repositories/plaintext_fts_rows.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "data/database/sqlite_connection.h"
#include "data/database/sqlite_error.h"
#include "data/database/sqlite_library.h"
#include "data/repositories/drift_write_context.h"
#include "utils/errors.h"

namespace vellumby {

namespace {

const QString kTable = QStringLiteral("plaintext_fts");

// Works on raw UTF-8 bytes so that `firstRowid` and the SQL function share one calculation and
// reach the same range for the same entity.
qint64 firstRowidOfUtf8(const char* type, std::size_t typeSize, const char* id,
                        std::size_t idSize) {
    quint64 hash = 0xcbf29ce484222325ULL;
    auto add = [&hash](const char* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            // Without the unsigned cast, a byte such as 0xC3 could be sign-extended where char is
            // signed and flip the upper 56 bits, giving other rowids on other platforms.
            hash ^= quint64(static_cast<unsigned char>(bytes[i]));
            hash *= 0x100000001b3ULL;
        }
    };
    add(type, typeSize);
    // The separator keeps pairs such as ("ab", "c") and ("a", "bc") from hashing the same bytes.
    add(":", 1);
    add(id, idSize);
    // The finalizer of MurmurHash3 spreads ids that differ only in their last characters over
    // the whole range.
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ULL;
    hash ^= hash >> 33;
    // 48 bits shifted left by 15 fill 63 bits, so the rowid is not negative and even the last slot
    // of the highest range fits a qint64. Ranges do not overlap: the hash value 1 owns rowids
    // 32768 to 65535.
    return qint64((hash >> 16) << PlaintextFtsRows::kSlotBits);
}

// The statements of this file, run either inside a repository write or on a bare connection.
struct ContextTarget {
    DriftWriteContext& context;
    SqlRows select(const QString& sql, const SqlArgs& args = {}) {
        return context.select(sql, args);
    }
    void execute(const QString& sql, const SqlArgs& args = {}) {
        context.execute(sql, args, {kTable});
    }
};

struct ConnectionTarget {
    SqliteConnection& connection;
    SqlRows select(const QString& sql, const SqlArgs& args = {}) {
        return connection.select(sql, args);
    }
    void execute(const QString& sql, const SqlArgs& args = {}) {
        connection.execute(sql, args);
        // The context target names the table in its execute call; on a bare connection it has to
        // be marked separately, after the statement has run.
        connection.markTouched(kTable);
    }
};

void insertRow(auto& target, qint64 rowid, const SqlValue& type, const SqlValue& id,
               const SqlValue& title, const SqlValue& body) {
    target.execute(
        QStringLiteral("INSERT INTO plaintext_fts (rowid, entity_type, entity_id, title, body) "
                       "VALUES (?, ?, ?, ?, ?)"),
        {rowid, type, id, title, body});
}

// Reached when 32768 other entities already hold the slots of the range. It throws, so callers
// need no branch for a missing slot.
[[noreturn]] void rangeFull(const QString& entityType, const QString& entityId) {
    throw StateError(QStringLiteral("No free full-text slot for ") + entityType + QLatin1Char(':') +
                     entityId);
}

// Any other value counts as not keyed, be it the 0 of a file that never set it or the marker of
// the earlier hash.
bool keyedIn(auto& target) {
    return target.select(QStringLiteral("PRAGMA application_id")).at(0).at(0).toInt64() ==
           PlaintextFtsRows::kKeyedMarker;
}

void setMarker(auto& target) {
    target.execute(
        QStringLiteral("PRAGMA application_id = %1").arg(PlaintextFtsRows::kKeyedMarker));
}

// Moves every row to its entity's range. Rows are read in rowid order, and of several rows
// of one entity the last one stays, as a replace would have left it. The rows go back in
// ascending rowid order: FTS5 writes out its pending terms whenever a rowid is lower than
// the one before, which would make a segment of every row.
void rekey(auto& target) {
    const SqlRows rows = target.select(QStringLiteral(
        "SELECT rowid, entity_type, entity_id, title, body FROM plaintext_fts ORDER BY rowid"));
    // Later rows overwrite the index of earlier ones: if an entity has the rows 0 and 5, the map
    // ends at 5 and the loop below skips 0.
    QHash<QPair<QString, QString>, std::size_t> lastRowOfEntity;
    for (std::size_t i = 0; i < rows.size(); ++i)
        lastRowOfEntity[{rows[i].at(1).toText(), rows[i].at(2).toText()}] = i;
    // (rowid, row) of every row that stays.
    std::vector<std::pair<qint64, std::size_t>> keyed;
    QHash<qint64, qint64> usedSlots;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QString type = rows[i].at(1).toText();
        const QString id = rows[i].at(2).toText();
        if (lastRowOfEntity.value({type, id}) != i) continue;
        const qint64 first = PlaintextFtsRows::firstRowid(type, id);
        // Starts at 0 for a new range and counts the slots given out, so three entities with the
        // same first rowid get first, first + 1 and first + 2.
        qint64& used = usedSlots[first];
        if (used == PlaintextFtsRows::kSlotsPerRange) rangeFull(type, id);
        keyed.emplace_back(first + used, i);
        ++used;
    }
    std::sort(keyed.begin(), keyed.end());
    // The rows are all in memory and a full range has already thrown by now, so that failure
    // leaves the table as it was.
    target.execute(QStringLiteral("DELETE FROM plaintext_fts"));
    for (const auto& [rowid, i] : keyed) {
        insertRow(target, rowid, rows[i].at(1), rows[i].at(2), rows[i].at(3), rows[i].at(4));
    }
    // Set last, so that the marker is not written when an insert before it throws.
    setMarker(target);
}

// Has to come before a range is read: in a file that is not keyed, the entity's row may sit
// outside its range, and a replace would then add a second one.
void ensureKeyedIn(auto& target) {
    if (!keyedIn(target)) rekey(target);
}

struct RangeRows {
    std::optional<qint64> own;  // the entity's row
    QList<qint64> extra;        // further rows of the entity (none in a keyed file)
    QSet<qint64> taken;
};

// Reads all slots of the range at once, for the entity's own row as well as for the slots held by
// others. Comparing type and id is needed because entities whose hashes meet share the range.
RangeRows readRange(auto& target, qint64 first, const QString& entityType,
                    const QString& entityId) {
    RangeRows range;
    for (const auto& row : target.select(
             QStringLiteral("SELECT rowid, entity_type, entity_id FROM plaintext_fts WHERE rowid "
                            "BETWEEN ? AND ?"),
             {first, first + PlaintextFtsRows::kSlotsPerRange - 1})) {
        const qint64 rowid = row.at(0).toInt64();
        range.taken.insert(rowid);
        if (row.at(1).toText() != entityType || row.at(2).toText() != entityId) continue;
        if (range.own) {
            range.extra << rowid;
        } else {
            range.own = rowid;
        }
    }
    return range;
}

void deleteRows(auto& target, const QList<qint64>& rowids) {
    for (const qint64 rowid : rowids)
        target.execute(QStringLiteral("DELETE FROM plaintext_fts WHERE rowid = ?"), {rowid});
}

// An existing row keeps its rowid and only its title and body change; a new one takes the lowest
// free slot. With first and first + 2 taken, it goes to first + 1.
void replaceIn(auto& target, const QString& entityType, const QString& entityId,
               const QString& title, const QString& body) {
    ensureKeyedIn(target);
    const qint64 first = PlaintextFtsRows::firstRowid(entityType, entityId);
    const RangeRows range = readRange(target, first, entityType, entityId);
    deleteRows(target, range.extra);
    if (range.own) {
        target.execute(
            QStringLiteral("UPDATE plaintext_fts SET title = ?, body = ? WHERE rowid = ?"),
            {title, body, *range.own});
        return;
    }
    qint64 rowid = first;
    while (range.taken.contains(rowid)) ++rowid;
    // The search has run past the last slot, first + 32767, so writing here would land in the next
    // range.
    if (rowid - first == PlaintextFtsRows::kSlotsPerRange) rangeFull(entityType, entityId);
    insertRow(target, rowid, entityType, entityId, title, body);
}

// The other entities of the range stay in their slots, and the freed slot can be taken by a later
// insert. An entity without a row is no error.
void removeIn(auto& target, const QString& entityType, const QString& entityId) {
    ensureKeyedIn(target);
    const RangeRows range =
        readRange(target, PlaintextFtsRows::firstRowid(entityType, entityId), entityType, entityId);
    if (range.own) deleteRows(target, {*range.own});
    deleteRows(target, range.extra);
}

void firstRowidFunction(sqlite3_context* context, int, sqlite3_value** values) {
    if (sqlite().sqlite3_value_type(values[0]) == SQLITE_NULL ||
        sqlite().sqlite3_value_type(values[1]) == SQLITE_NULL) {
        sqlite().sqlite3_result_null(context);
        return;
    }
    // The text is asked for before its size, because the call may convert the value to UTF-8 and
    // the size must be that of the converted text.
    const auto* type = reinterpret_cast<const char*>(sqlite().sqlite3_value_text(values[0]));
    const int typeSize = sqlite().sqlite3_value_bytes(values[0]);
    const auto* id = reinterpret_cast<const char*>(sqlite().sqlite3_value_text(values[1]));
    const int idSize = sqlite().sqlite3_value_bytes(values[1]);
    // NULL arguments were handled above, so a null pointer here means that the conversion ran out
    // of memory.
    if (!type || !id) {
        sqlite().sqlite3_result_error_nomem(context);
        return;
    }
    sqlite().sqlite3_result_int64(
        context, firstRowidOfUtf8(type, std::size_t(typeSize), id, std::size_t(idSize)));
}

// The FTS5 interface of a connection, or none when the library has no FTS5.
fts5_api* fts5InterfaceOf(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite().sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK)
        return nullptr;
    // FTS5 hands out its interface through a bound pointer: the step below makes fts5() store the
    // address in `api`, which stays null if it does not. The type name has to match exactly.
    sqlite().sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite().sqlite3_step(statement);
    sqlite().sqlite3_finalize(statement);
    return api;
}

int collectIndexWord(void* words, int flags, const char* token, int size, int, int) {
    // A colocated token is a synonym at the position of the one before; leaving it out keeps one
    // word per position.
    if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
    static_cast<nlohmann::json*>(words)->push_back(std::string(token, std::size_t(size)));
    return SQLITE_OK;
}

// "plaintext_fts_words(text)": the tokenizer of the table, given as in its declaration, run
// over the text as over a query.
void indexWordsFunction(sqlite3_context* context, int, sqlite3_value** values) {
    // The interface pointer that `registerSqlFunctions` passed as user data.
    auto* api = static_cast<fts5_api*>(sqlite().sqlite3_user_data(context));
    if (sqlite().sqlite3_value_type(values[0]) == SQLITE_NULL) {
        sqlite().sqlite3_result_null(context);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite().sqlite3_value_text(values[0]));
    const int size = sqlite().sqlite3_value_bytes(values[0]);
    if (!text) {
        sqlite().sqlite3_result_error_nomem(context);
        return;
    }
    void* tokenizerContext = nullptr;
    fts5_tokenizer tokenizer{};
    int rc = api->xFindTokenizer(api, PlaintextFtsRows::kTokenizer, &tokenizerContext, &tokenizer);
    Fts5Tokenizer* instance = nullptr;
    if (rc == SQLITE_OK) {
        // xCreate wants a pointer to non-const elements, which the constexpr array cannot give,
        // hence the copy.
        std::array<const char*, 2> arguments = PlaintextFtsRows::kTokenizerArguments;
        rc =
            tokenizer.xCreate(tokenizerContext, arguments.data(), int(arguments.size()), &instance);
    }
    try {
        nlohmann::json words = nlohmann::json::array();
        if (rc == SQLITE_OK) {
            rc = tokenizer.xTokenize(instance, &words, FTS5_TOKENIZE_QUERY, text, size,
                                     &collectIndexWord);
        }
        // Deleted before the result is checked, so a failed xTokenize also frees the tokenizer.
        if (instance) tokenizer.xDelete(instance);
        if (rc != SQLITE_OK) {
            sqlite().sqlite3_result_error_code(context, rc);
            return;
        }
        // Bytes that are not valid UTF-8 become the replacement character; by default dump would
        // throw an exception that the handler below does not catch. "Café au lait" gives
        // ["cafe","au","lait"].
        const std::string list =
            words.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // SQLITE_TRANSIENT makes SQLite copy the text, since `list` ends with this block.
        sqlite().sqlite3_result_text64(context, list.data(), list.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
    } catch (const std::bad_alloc&) {
        sqlite().sqlite3_result_error_nomem(context);
    }
}

}  // namespace

qint64 PlaintextFtsRows::firstRowid(const QString& entityType, const QString& entityId) {
    const QByteArray type = entityType.toUtf8();
    const QByteArray id = entityId.toUtf8();
    return firstRowidOfUtf8(type.constData(), std::size_t(type.size()), id.constData(),
                            std::size_t(id.size()));
}

void PlaintextFtsRows::replace(DriftWriteContext& context, const QString& entityType,
                               const QString& entityId, const QString& title, const QString& body) {
    ContextTarget target{context};
    replaceIn(target, entityType, entityId, title, body);
}

void PlaintextFtsRows::replace(SqliteConnection& connection, const QString& entityType,
                               const QString& entityId, const QString& title, const QString& body) {
    ConnectionTarget target{connection};
    replaceIn(target, entityType, entityId, title, body);
}

void PlaintextFtsRows::remove(DriftWriteContext& context, const QString& entityType,
                              const QString& entityId) {
    ContextTarget target{context};
    removeIn(target, entityType, entityId);
}

void PlaintextFtsRows::remove(SqliteConnection& connection, const QString& entityType,
                              const QString& entityId) {
    ConnectionTarget target{connection};
    removeIn(target, entityType, entityId);
}

// Keeps a reference, so the connection has to outlive the batch.
PlaintextFtsRows::Batch::Batch(SqliteConnection& connection, std::size_t limit)
    : connection_(connection), limit_(limit) {
    rows_.reserve(limit);
}

void PlaintextFtsRows::Batch::replace(const QString& entityType, const QString& entityId,
                                      const QString& title, const QString& body) {
    rows_.push_back({firstRowid(entityType, entityId), entityType, entityId, title, body});
    // With a limit of 3, the third replacement writes all three. Fewer stay in memory until the
    // caller flushes, which it must do at the end.
    if (rows_.size() >= limit_) flush();
}

void PlaintextFtsRows::Batch::flush() {
    // Stability matters for two replacements of one entity too: they share a first rowid, so the
    // later one is still made last and wins.
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const Row& a, const Row& b) { return a.firstRowid < b.firstRowid; });
    // The waiting rows are taken out before the first write, so if one throws, a later flush does
    // not repeat them.
    std::vector<Row> rows;
    rows.swap(rows_);
    rows_.reserve(limit_);
    ConnectionTarget target{connection_};
    for (const Row& row : rows)
        replaceIn(target, row.entityType, row.entityId, row.title, row.body);
}

bool PlaintextFtsRows::isKeyed(SqliteConnection& connection) {
    ConnectionTarget target{connection};
    return keyedIn(target);
}

void PlaintextFtsRows::markKeyed(SqliteConnection& connection) {
    ConnectionTarget target{connection};
    setMarker(target);
}

void PlaintextFtsRows::ensureKeyed(SqliteConnection& connection) {
    ConnectionTarget target{connection};
    if (keyedIn(target)) return;
    // SQLite does not nest transactions, so one is opened only when none is running. Either way
    // the deletion, the inserts and the marker take effect together or not at all.
    if (connection.inTransaction()) {
        rekey(target);
    } else {
        connection.transaction([&] { rekey(target); });
    }
}

// Has to run on a connection before its queries use either function. Each step runs only if the
// one before succeeded, and the first failure is thrown at the end.
void PlaintextFtsRows::registerSqlFunctions(SqliteConnection& connection) {
    int rc = sqlite().sqlite3_create_function_v2(
        connection.handle(), "plaintext_fts_first_rowid", 2,
        SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, &firstRowidFunction,
        nullptr, nullptr, nullptr);
    fts5_api* api = rc == SQLITE_OK ? fts5InterfaceOf(connection.handle()) : nullptr;
    // A library without FTS5 leaves no error code of its own here, so one is set to reach the
    // throw below.
    if (rc == SQLITE_OK && !api) rc = SQLITE_ERROR;
    if (rc == SQLITE_OK) {
        rc = sqlite().sqlite3_create_function_v2(
            connection.handle(), "plaintext_fts_words", 1,
            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, api, &indexWordsFunction,
            nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        throw SqliteError(rc, rc, QString::fromUtf8(sqlite().sqlite3_errstr(rc)));
    }
}

}  // namespace vellumby

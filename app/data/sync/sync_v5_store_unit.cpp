/*
 * Runs the sync store's SQL on a borrowed connection and turns stored JSON into checked values and
 * back. Writes go through one function that also announces the touched tables, so live queries
 * learn of them. The decoding helpers turn malformed JSON into state errors with fixed texts, and
 * the outbox functions build on both. The outbox's order is its rowid order: reads sort by it, and
 * inserting in the middle renumbers the rows behind.
 */
#include "data/sync/sync_v5_store_unit.h"

#include <QDateTime>
#include <QTimeZone>
#include <memory>

#include "data/database/schema_definition.h"
#include "sync/contracts/canonical_json.h"
#include "sync/contracts/sync_v5_contract.h"
#include "sync/contracts/sync_v5_value_forms.h"
#include "utils/errors.h"
#include "utils/json_text.h"
#include "utils/utf8_text.h"

namespace vellumby {

int SyncV5StoreUnit::execute(const QString& sql, const QStringList& tables, const SqlArgs& args) {
    // The statement runs before anything is announced, so one that throws marks no table as
    // touched.
    const int changed = connection_.execute(sql, args);
    for (const auto& table : tables)
        if (isSchemaTable(table)) connection_.markTouched(table);
    return changed;
}

SqlRows SyncV5StoreUnit::select(const QString& sql, const SqlArgs& args) {
    return connection_.select(sql, args);
}

std::optional<SqlRow> SyncV5StoreUnit::selectOne(const QString& sql, const SqlArgs& args) {
    SqlRows rows = connection_.select(sql, args);
    // More than one row means the caller's condition is not as unique as it assumed; failing here
    // is better than picking one of them silently.
    if (rows.size() > 1)
        throw StateError(QStringLiteral("Expected at most one row, found %1").arg(rows.size()));
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

qint64 SyncV5StoreUnit::scalarCount(const QString& table) {
    // A table name cannot be bound as a parameter and is joined into the SQL text below, so only
    // names the schema knows may pass.
    if (!isSchemaTable(table))
        throw ArgumentError(QStringLiteral("table"), QStringLiteral("is not a table"), table);
    // An aggregate without GROUP BY gives exactly one row, even for an empty table, so the result
    // is dereferenced without a check.
    return connection_.selectOne(QStringLiteral("SELECT count(*) AS c FROM ") + table)
        ->at(0)
        .toInt64();
}

namespace SyncV5StoreValues {

namespace {

Json parseStored(const QByteArray& utf8, const QString& failure) {
    try {
        return json_text::parse(utf8);
    } catch (const FormatError&) {
        throw StateError(failure);
    }
}

Json parseStored(const QString& text, const QString& failure) {
    return parseStored(text.toUtf8(), failure);
}

std::vector<Json> decodeList(const QString& text, const QString& listFailure,
                             const QString& elementFailure) {
    // Decoding is all or nothing: one element that is not an object fails the whole list. An empty
    // list is valid and gives an empty vector, and the order of the elements is kept, which
    // matters for ordered changes.
    Json list = parseStored(text, listFailure);
    if (!list.is_array()) throw StateError(listFailure);
    std::vector<Json> elements;
    elements.reserve(list.size());
    for (auto& element : list) {
        if (!element.is_object()) throw StateError(elementFailure);
        elements.push_back(std::move(element));
    }
    return elements;
}

QString latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

}  // namespace

Json decodeObject(const QByteArray& utf8) {
    const QString failure = QStringLiteral("Invalid staged entity");
    Json object = parseStored(utf8, failure);
    if (!object.is_object()) throw StateError(failure);
    return object;
}

Json decodeObject(const QString& text) { return decodeObject(text.toUtf8()); }

std::vector<Json> decodeChanges(const QString& text) {
    return decodeList(text, QStringLiteral("Invalid outbox changes"),
                      QStringLiteral("Invalid outbox change"));
}

// Builds one substring test per id, joined with OR inside parentheses so that it can stand next to
// an AND. The ids are appended to `args`, so the values of placeholders that come earlier in the
// statement must already be there. Needs at least one id, as the result would otherwise be "()",
// which is no SQL condition. A match only says that the id occurs somewhere in the JSON text, not
// in which member.
QString namingAny(const QStringList& ids, SqlArgs& args) {
    QStringList tests;
    for (const auto& id : ids) {
        tests << QStringLiteral("instr(ordered_changes_json, ?) > 0");
        args.push_back(id);
    }
    return QLatin1Char('(') + tests.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

std::vector<Json> decodeRollbackSnapshot(const QString& text) {
    return decodeList(text, QStringLiteral("Invalid rollback snapshot"),
                      QStringLiteral("Invalid rollback snapshot row"));
}

QString encodeList(const std::vector<Json>& items) {
    Json list = Json::array();
    for (const auto& item : items) list.push_back(item);
    return QString::fromStdString(writeCanonicalJson(list));
}

// The separator keeps pairs apart that would otherwise run together: "ab" with "c" and "a" with
// "bc" would both read "abc". A missing or non-text member counts as the empty text, so this does
// not fail on an incomplete map.
QString entityKey(const Json& map) {
    return optionalText(map, "entity_type").value_or(QString()) + QChar(u'\0') +
           optionalText(map, "entity_id").value_or(QString());
}

const SyncV5EntityTypeInfo& entityTable(const QString& entityType) {
    const auto type = syncV5EntityTypeFromWireName(entityType.toStdString());
    // Two cases end here: a text that is no wire name at all, and account_setting, which is a
    // known type but has no replica table.
    if (!type || *type == SyncV5EntityType::accountSetting)
        throw StateError(QStringLiteral("Unsupported replica entity type ") + entityType);
    return syncV5EntityTypeInfo(*type);
}

QString tableName(const SyncV5EntityTypeInfo& info) { return latin1(info.table); }
QString keyColumn(const SyncV5EntityTypeInfo& info) { return latin1(info.keyColumn); }
QString wireName(const SyncV5EntityTypeInfo& info) { return latin1(info.wireName); }

QString requiredText(const Json& map, const char* key) {
    // On a JSON value that is not an object, find gives end(), so such a value fails with the same
    // error as a missing member.
    const auto found = map.find(key);
    if (found == map.end() || !found->is_string())
        throw StateError(QStringLiteral("Missing text %1").arg(QLatin1String(key)));
    return textFromUtf8(found->get<std::string>());
}

std::optional<QString> optionalText(const Json& map, const char* key) {
    if (!map.is_object()) return std::nullopt;
    const auto found = map.find(key);
    if (found == map.end() || !found->is_string()) return std::nullopt;
    return textFromUtf8(found->get<std::string>());
}

qint64 instantEpochMs(const Json& map, const char* key) {
    const auto found = map.find(key);
    // The form is checked before anything is converted, so the fallback below only ever sees a
    // text that has already passed as an instant.
    if (found == map.end() || !found->is_string() ||
        !SyncV5ValueForms::isInstant(found->get_ref<const std::string&>())) {
        throw StateError(QStringLiteral("Missing instant %1").arg(QLatin1String(key)));
    }
    const std::string& text = found->get_ref<const std::string&>();
    if (const std::optional<std::int64_t> epochMs = SyncV5ValueForms::instantEpochMs(text))
        return *epochMs;
    // Year 0, which Qt's calendar does not have: read through it as ever (which gives 0).
    return QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs)
        .toMSecsSinceEpoch();
}

std::optional<qint64> nullableInstantEpochMs(const Json& map, const char* key) {
    const auto found = map.find(key);
    // Only absent and null pass as nothing; a member of another type or a malformed text still
    // throws in the call below.
    if (found == map.end() || found->is_null()) return std::nullopt;
    return instantEpochMs(map, key);
}

SqlValue sqlValue(const Json& value, const QString& what) {
    if (value.is_null()) return {};
    if (value.is_boolean()) return SqlValue(value.get<bool>());
    // This test also holds for unsigned numbers, which can exceed a signed 64-bit column:
    // 9223372036854775808 is one too large. Hence the checked conversion instead of a plain get.
    if (value.is_number_integer()) {
        std::int64_t integer = 0;
        if (!SyncV5ValueForms::signedInteger(value, integer))
            throw StateError(QStringLiteral("Integer out of range for ") + what);
        return SqlValue(qint64(integer));
    }
    // Integers have been dealt with above, so only floating-point numbers reach this line.
    if (value.is_number()) return SqlValue(value.get<double>());
    if (value.is_string()) return SqlValue(textFromUtf8(value.get<std::string>()));
    throw StateError(QStringLiteral("Invalid value for ") + what);
}

QString instantText(qint64 epochMs) {
    return SyncV5Contract::canonicalUtcInstantOfEpochMs(epochMs);
}

SqlRow storedRow(const Json& row) {
    // The names are held by a shared pointer because the row takes them that way. Each name is
    // pushed before its value is converted, so that `columns->back()` names the right column in an
    // error, and names and cells stay aligned by index.
    auto columns = std::make_shared<QStringList>();
    std::vector<SqlValue> cells;
    for (const auto& [name, value] : row.items()) {
        columns->push_back(QString::fromStdString(name));
        cells.push_back(sqlValue(value, columns->back()));
    }
    return SqlRow(std::move(columns), std::move(cells));
}

}  // namespace SyncV5StoreValues

namespace SyncV5OutboxRows {

bool refusedAndSettled(const SqlRow& row) {
    // All four conditions must hold. A set next_attempt_at means another try is planned, a
    // conflict still waits for a decision, and a snapshot other than "[]" means there is still
    // something to undo. A row without an error code counts as no conflict. The snapshot is
    // compared as text, so an empty one must be stored as exactly "[]".
    return row.text(QStringLiteral("state")) == QLatin1String("failed") &&
           row[QStringLiteral("next_attempt_at")].isNull() &&
           row.optText(QStringLiteral("last_error_code")) != QLatin1String("conflict") &&
           row.text(QStringLiteral("rollback_snapshot_json")) == QLatin1String("[]");
}

std::vector<QueuedChange> queuedChangesOf(SyncV5StoreUnit& unit, const QString& entityType,
                                          const QString& entityId) {
    nlohmann::ordered_json self = nlohmann::ordered_json::object();
    self["entity_type"] = entityType.toStdString();
    self["entity_id"] = entityId.toStdString();
    // The key is built by the same function that is applied to each change below, so both sides
    // agree on the separator and on how members are read.
    const QString key = SyncV5StoreValues::entityKey(self);
    std::vector<QueuedChange> queued;
    // The SQL test is only a coarse filter that spares decoding unrelated rows; it also finds
    // mutations that mention the id in another role. The comparison of keys below decides.
    for (const auto& row : unit.select(
             QStringLiteral("SELECT mutation_id, ordered_changes_json FROM sync_outbox WHERE "
                            "instr(ordered_changes_json, ?) > 0 ORDER BY rowid"),
             {entityId})) {
        for (auto& change : SyncV5StoreValues::decodeChanges(row.at(1).toText())) {
            if (SyncV5StoreValues::entityKey(change) == key)
                queued.push_back({row.at(0).toText(), std::move(change)});
        }
    }
    return queued;
}

void keepRemaining(SyncV5StoreUnit& unit, const QString& mutationId,
                   const std::vector<nlohmann::ordered_json>& changes,
                   const std::vector<nlohmann::ordered_json>& rollback) {
    const QString outbox = QStringLiteral("sync_outbox");
    // With no change left the rollback entries are dropped along with the row, whatever `rollback`
    // holds.
    if (changes.empty()) {
        unit.execute(QStringLiteral("DELETE FROM sync_outbox WHERE mutation_id = ?"), {outbox},
                     {mutationId});
        return;
    }
    // Only the two JSON columns are rewritten; state, attempts and place in the queue stay as they
    // were.
    unit.execute(QStringLiteral("UPDATE sync_outbox SET ordered_changes_json = ?, "
                                "rollback_snapshot_json = ? WHERE mutation_id = ?"),
                 {outbox},
                 {SyncV5StoreValues::encodeList(changes), SyncV5StoreValues::encodeList(rollback),
                  mutationId});
}

void insertAfter(SyncV5StoreUnit& unit, const QString& mutationId, const QString& newId,
                 const std::vector<nlohmann::ordered_json>& changes,
                 const std::vector<nlohmann::ordered_json>& rollback) {
    const QString outbox = QStringLiteral("sync_outbox");
    // Read before any row moves, so a missing mutation fails with the outbox unchanged. The row
    // itself keeps its rowid, as only rows behind it are shifted.
    const auto before = unit.selectOne(
        QStringLiteral("SELECT rowid, schema_version, personal_data_generation, created_at FROM "
                       "sync_outbox WHERE mutation_id = ?"),
        {mutationId});
    if (!before) throw StateError(QStringLiteral("Missing outbox mutation ") + mutationId);
    const qint64 place = before->at(0).toInt64();
    // Every later row moves one place on: first out of the way (to negative rowids, which no
    // row holds), then back, so that no two rows ever share a rowid.
    unit.execute(QStringLiteral("UPDATE sync_outbox SET rowid = -rowid - 1 WHERE rowid > ?"),
                 {outbox}, {place});
    // With place 3, a row at 5 went to -6 above and comes to 6 here, and the row at 4 ends at 5.
    // That leaves 4, place + 1, free for the insert.
    unit.execute(QStringLiteral("UPDATE sync_outbox SET rowid = -rowid WHERE rowid < 0"), {outbox});
    unit.execute(
        QStringLiteral("INSERT INTO sync_outbox (rowid, mutation_id, schema_version, "
                       "ordered_changes_json, personal_data_generation, conflict_resolution_json, "
                       "rollback_snapshot_json, state, attempt_count, next_attempt_at, "
                       "last_error_code, created_at) VALUES (?, ?, ?, ?, ?, NULL, ?, 'pending', 0, "
                       "NULL, NULL, ?)"),
        {outbox},
        {place + 1, newId, before->at(1), SyncV5StoreValues::encodeList(changes), before->at(2),
         SyncV5StoreValues::encodeList(rollback), before->at(3)});
}

}  // namespace SyncV5OutboxRows

}  // namespace vellumby

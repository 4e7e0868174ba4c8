/*
 * Turns cancelled tasks into plain notes, first in the notes table and then, for an account
 * database, inside the JSON stored in the sync tables. Each stored document is parsed, converted
 * recursively and compared with its former value, and a row is written only if something changed.
 * An outbox row whose ordered changes differ may also get a new mutation id, with its intents
 * moved along and its retry state cleared.
 */
#include "data/database/retired_task_status_migration.h"

#include "data/database/data_migration_support.h"
#include "data/database/sqlite_connection.h"

namespace vellumby {

namespace {

using data_migration::Json;

// Nulled both in SQL and in JSON, so the two stay in step. has_explicit_time is absent because it
// becomes 0 or false, not null.
const QStringList kTaskColumns = {
    QStringLiteral("task_status"),          QStringLiteral("scheduled_at"),
    QStringLiteral("scheduled_on"),         QStringLiteral("scheduled_local_date"),
    QStringLiteral("scheduled_local_time"), QStringLiteral("utc_offset"),
    QStringLiteral("recurrence_rule"),      QStringLiteral("reminder_id"),
    QStringLiteral("important_date_id")};

// The key columns together must identify one row, since they alone form the WHERE clause of the
// update.
struct StatusJsonTable {
    QString name;
    QStringList jsonColumns;
    QStringList keyColumns;
};

const StatusJsonTable kStatusJsonTables[] = {
    {QStringLiteral("sync_outbox"),
     {QStringLiteral("ordered_changes_json"), QStringLiteral("rollback_snapshot_json"),
      QStringLiteral("conflict_resolution_json")},
     {QStringLiteral("mutation_id")}},
    {QStringLiteral("sync_conflicts"),
     {QStringLiteral("local_change_json"), QStringLiteral("server_change_json")},
     {QStringLiteral("conflict_id")}},
    {QStringLiteral("bootstrap_entities"),
     {QStringLiteral("payload_json")},
     {QStringLiteral("entity_type"), QStringLiteral("entity_id")}},
};

void convertRow(SqliteConnection& c, const StatusJsonTable& table, const SqlRow& row) {
    QStringList assignments;
    SqlArgs args;
    bool changesRewritten = false;
    for (const auto& column : table.jsonColumns) {
        const SqlValue& stored = row[column];
        if (stored.isNull()) continue;
        const Json parsed = data_migration::parseStored(stored.toText());
        const QString converted = data_migration::compact(withoutRetiredTaskStatus(parsed));
        // Both sides are compacted from parsed JSON, so a mere difference in spacing does not
        // count as a change.
        if (converted == data_migration::compact(parsed)) continue;
        assignments << column + QStringLiteral(" = ?");
        args.push_back(converted);
        if (column == QLatin1String("ordered_changes_json")) changesRewritten = true;
    }
    if (assignments.isEmpty()) return;
    // Only sync_outbox lists ordered_changes_json, so the outbox columns read below exist whenever
    // this flag is set. A change to the rollback snapshot alone keeps the mutation's identity.
    if (changesRewritten) {
        // A mutation whose changes now say something else is sent again under a new identity,
        // unless a conflict names it or it failed for good: those keep id and state.
        const QString oldId = row.text(QStringLiteral("mutation_id"));
        if (!data_migration::keepsOutboxIdentity(c, oldId, row.text(QStringLiteral("state")),
                                                 row[QStringLiteral("next_attempt_at")])) {
            const QString newId = data_migration::randomMutationId();
            data_migration::moveIntents(c, oldId, newId);
            assignments << QStringLiteral("mutation_id = ?") << QStringLiteral("state = 'pending'")
                        << QStringLiteral("attempt_count = 0")
                        << QStringLiteral("next_attempt_at = NULL")
                        << QStringLiteral("last_error_code = NULL");
            // Arguments follow placeholder order: converted JSON, then the new id, then the keys.
            args.push_back(newId);
        }
    }
    QStringList keys;
    for (const auto& key : table.keyColumns) {
        keys << key + QStringLiteral(" = ?");
        // The key comes from the row as it was read, so the update still finds a mutation whose id
        // it is replacing.
        args.push_back(row[key]);
    }
    c.execute(QStringLiteral("UPDATE ") + table.name + QStringLiteral(" SET ") +
                  assignments.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") +
                  keys.join(QStringLiteral(" AND ")),
              args);
}

}  // namespace

// Converts children before their parent, so a task nested at any depth is reached. For example,
// {"kind":"task","task_status":"cancelled","has_explicit_time":true} becomes a note with
// has_explicit_time false and all of kTaskColumns null, including those it lacked. An object
// without both kind and task_status keeps its own fields.
Json withoutRetiredTaskStatus(const Json& value) {
    if (value.is_array()) {
        Json converted = Json::array();
        for (const auto& element : value) converted.push_back(withoutRetiredTaskStatus(element));
        return converted;
    }
    if (!value.is_object()) return value;
    Json converted = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it)
        converted[it.key()] = withoutRetiredTaskStatus(it.value());
    const auto kind = converted.find("kind");
    const auto status = converted.find("task_status");
    if (kind == converted.end() || status == converted.end() || *kind != "task" ||
        *status != "cancelled")
        return converted;
    converted["kind"] = "note";
    for (const auto& column : kTaskColumns) converted[column.toStdString()] = nullptr;
    const auto explicitTime = converted.find("has_explicit_time");
    // Keeps the field's JSON type: a boolean stays boolean, while a number or a missing field
    // becomes 0.
    if (explicitTime != converted.end() && explicitTime->is_boolean()) {
        *explicitTime = false;
    } else {
        converted["has_explicit_time"] = 0;
    }
    return converted;
}

void migrateRetiredTaskStatus(SqliteConnection& c, bool account) {
    QStringList cleared;
    for (const auto& column : kTaskColumns) cleared << column + QStringLiteral(" = NULL");
    c.execute(QStringLiteral("UPDATE notes SET kind = 'note', ") +
              cleared.join(QStringLiteral(", ")) +
              QStringLiteral(", has_explicit_time = 0 WHERE task_status = 'cancelled'"));
    // Without an account only the notes table is converted, and the sync tables are not touched.
    if (!account) return;
    for (const auto& table : kStatusJsonTables) {
        for (const auto& row : c.select(QStringLiteral("SELECT * FROM ") + table.name))
            convertRow(c, table, row);
    }
}

}  // namespace vellumby

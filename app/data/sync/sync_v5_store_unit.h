#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "data/database/sql_value.h"
#include "data/database/sqlite_connection.h"
#include "sync/contracts/sync_v5_entity_type.h"

namespace vellumby {

// One unit of the sync store's work on the database worker, inside the unit's transaction:
// its statement runner, reads and the unit's "now".
class SyncV5StoreUnit {
public:
    SyncV5StoreUnit(SqliteConnection& connection, qint64 nowMs)
        : connection_(connection), nowMs_(nowMs) {}
    SyncV5StoreUnit(const SyncV5StoreUnit&) = delete;
    SyncV5StoreUnit& operator=(const SyncV5StoreUnit&) = delete;

    SqliteConnection& connection() { return connection_; }
    // Milliseconds since the epoch, UTC, taken when the unit was submitted.
    qint64 nowMs() const { return nowMs_; }

    // Runs one INSERT, UPDATE or DELETE and announces `tables` to the live queries that read
    // them (a name of no table announces nothing); gives the number of changed rows.
    int execute(const QString& sql, const QStringList& tables, const SqlArgs& args = {});
    SqlRows select(const QString& sql, const SqlArgs& args = {});
    // Nothing for no row; a StateError for more than one.
    std::optional<SqlRow> selectOne(const QString& sql, const SqlArgs& args = {});
    // "SELECT count(*) AS c FROM " the table; only tables of the schema.
    qint64 scalarCount(const QString& table);

private:
    SqliteConnection& connection_;
    qint64 nowMs_;
};

// The small decoding steps of the sync store. Stored JSON is read through json_text with its
// bounds; every failure is a StateError with the fixed texts below.
namespace SyncV5StoreValues {

using Json = nlohmann::ordered_json;

// A JSON object, else "Invalid staged entity".
Json decodeObject(const QString& text);
// The same, from the UTF-8 text as stored.
Json decodeObject(const QByteArray& utf8);
// A list of change maps: "Invalid outbox changes" when not a list, "Invalid outbox change"
// for an element that is not an object.
std::vector<Json> decodeChanges(const QString& text);
// The same for rollback entries: "Invalid rollback snapshot", "Invalid rollback snapshot row".
std::vector<Json> decodeRollbackSnapshot(const QString& text);
// A list of changes or rollback entries as the outbox stores it: canonical JSON.
QString encodeList(const std::vector<Json>& items);
// entity_type, U+0000 and entity_id.
QString entityKey(const Json& map);
// An SQL condition on sync_outbox that holds for a row whose changes name any of `ids`, each
// appended to `args` in order.
QString namingAny(const QStringList& ids, SqlArgs& args);

// The table of one of the twelve replica entity types (account_setting is not one of them):
// any other text fails with "Unsupported replica entity type " and the text.
const SyncV5EntityTypeInfo& entityTable(const QString& entityType);
QString tableName(const SyncV5EntityTypeInfo& info);
QString keyColumn(const SyncV5EntityTypeInfo& info);
QString wireName(const SyncV5EntityTypeInfo& info);

// A member that must be a text; a StateError naming the key otherwise.
QString requiredText(const Json& map, const char* key);
// The member as text, or nothing when absent, null or not a text.
std::optional<QString> optionalText(const Json& map, const char* key);
// An instant text of the contract to UTC milliseconds, rounded towards the past; a StateError
// when it is absent or not an instant.
qint64 instantEpochMs(const Json& map, const char* key);
// The same, passing an absent or null value through as nothing.
std::optional<qint64> nullableInstantEpochMs(const Json& map, const char* key);
// A stored or received JSON scalar as a SQL value (null, integer, real, text; a boolean as
// 0 or 1); a StateError naming `what` for an object or list.
SqlValue sqlValue(const Json& value, const QString& what);
// Milliseconds since the epoch as the contract's instant text.
QString instantText(qint64 epochMs);
// A stored row as a rollback snapshot keeps it (its columns' values by name), as the row of a
// query.
SqlRow storedRow(const Json& row);

}  // namespace SyncV5StoreValues

namespace SyncV5OutboxRows {

// Stores what is left of the outbox mutation `mutationId` once some of its changes were taken
// out (their rollback entries with them): the mutation leaves the outbox when no change is left.
void keepRemaining(SyncV5StoreUnit& unit, const QString& mutationId,
                   const std::vector<nlohmann::ordered_json>& changes,
                   const std::vector<nlohmann::ordered_json>& rollback);

// Queues `changes` (with their `rollback` entries) as a new mutation `newId` right after the
// outbox mutation `mutationId`, in its place in the outbox's order (the mutations after it move
// one place on), of its generation and creation time; the new mutation has never been sent.
void insertAfter(SyncV5StoreUnit& unit, const QString& mutationId, const QString& newId,
                 const std::vector<nlohmann::ordered_json>& changes,
                 const std::vector<nlohmann::ordered_json>& rollback);

// Whether the outbox row `row` (a whole row of "sync_outbox") failed for good with its rollback
// snapshot spent (its local effect undone) or never needed (a deferred delete or a resolution
// changed no local row): it never goes again and holds nothing back. Only a conflict, until it
// is decided, and a failure whose local effect is still in place wait.
bool refusedAndSettled(const SqlRow& row);

// A queued change of one row, with the outbox mutation that holds it.
struct QueuedChange {
    QString mutationId;
    nlohmann::ordered_json change;
};

// The changes of the row `entityId` of the wire type `entityType` that wait in the outbox, in
// queue order (a change that only names the row, such as a child's change naming its parent,
// is none of them).
std::vector<QueuedChange> queuedChangesOf(SyncV5StoreUnit& unit, const QString& entityType,
                                          const QString& entityId);

}  // namespace SyncV5OutboxRows

}  // namespace vellumby

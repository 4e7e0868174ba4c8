#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include "data/database/sql_value.h"

namespace vellumby {

class SqliteConnection;

// What the data migrations of the upgrade share: rows as JSON objects, the stored JSON
// columns read and written back, and the rule that decides whether a rewritten outbox
// mutation is queued again under a new identity.
namespace data_migration {

using Json = nlohmann::ordered_json;

// The row as an object from column name to value, in column order.
Json rowObject(const SqlRow& row);
// A value of such an object as an argument of a statement.
SqlValue sqlValue(const Json& value);
// A stored JSON column; fails with FormatError when it is not JSON.
Json parseStored(const QString& text);
// The compact text of a value, members in their order.
QString compact(const Json& value);
QString randomMutationId();
// Whether an outbox mutation keeps its id and state when a migration rewrites it: a
// recorded conflict still names it (a new id would leave the conflict pointing nowhere), or
// it failed for good (its rejection has already been dealt with and it is never sent again).
bool keepsOutboxIdentity(SqliteConnection& connection, const QString& mutationId,
                         const QString& state, const SqlValue& nextAttemptAt);
// Points the linked-delete intents of the mutation at its new id.
void moveIntents(SqliteConnection& connection, const QString& oldId, const QString& newId);

}  // namespace data_migration

}  // namespace vellumby

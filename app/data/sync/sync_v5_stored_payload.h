#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "data/database/sql_value.h"
#include "sync/contracts/sync_v5_entity_type.h"

namespace vellumby {

// The payload values of stored rows, for the payloads built from a row rather than from a
// repository write (the move of a profile into an account, the changes queued again after a
// collision, the publication of an uploaded attachment).
namespace sync_v5_stored_payload {

// The payload value of column `key` of a row of `type`. A few text columns may hold NULL
// (rows written by an older schema or by the import of the old app's files) although their
// payload value must be text; they are sent as the repositories read them: "how_we_met" and
// "important_now" as the empty text, the circle as "acquaintances", a missing or blank MIME
// type as "application/octet-stream". Every other value is sent as stored.
nlohmann::ordered_json value(SyncV5EntityType type, std::string_view key, const SqlValue& stored);

// The push payload of a stored row of `type`.
nlohmann::ordered_json payload(SyncV5EntityType type, const SqlRow& row);

}  // namespace sync_v5_stored_payload

}  // namespace vellumby

#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "sync/contracts/sync_v5_entity_type.h"

namespace vellumby {

// The two shapes of an entity payload on the wire.
enum class SyncV5PayloadForm {
    // Sent by the client in a push change: exactly the entity type's keys.
    push,
    // Sent by the server in ledger upserts and bootstrap entities, and by the client
    // in a personal replacement: the entity type's keys plus "created_at" and "updated_at".
    replica,
};

// The rules of the payloads of the 13 entity types (the types themselves, their keys and
// their value rules are in the entity type table, sync_v5_entity_type.h).
//
// `validate` raises `SyncV5ContractException` at the first rule that fails.
namespace SyncV5EntityPayloads {

using Json = nlohmann::ordered_json;

// Keys that may occur nowhere in a payload, at any depth.
const std::vector<std::string_view>& forbiddenKeys();

// Fails with "unexpected_field" and the key for the first forbidden key met,
// walking objects member by member (and into each member's value) and lists in order.
// The walk keeps its own stack: any nesting depth is walked without recursion.
void rejectForbiddenKeys(const Json& value);

// Checks a payload of the entity type of that wire name in the given form; a name that
// is no entity type fails with "invalid_enum" and field "entity_type".
void validate(std::string_view entityType, const Json& payload, SyncV5PayloadForm form);
void validate(SyncV5EntityType entityType, const Json& payload, SyncV5PayloadForm form);

}  // namespace SyncV5EntityPayloads

}  // namespace vellumby

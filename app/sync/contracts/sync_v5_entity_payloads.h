#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vellumby {

// The two shapes of an entity payload on the wire.
enum class SyncV5PayloadForm {
    // Sent by the client in a push change: exactly the entity type's keys.
    push,
    // Sent by the server in ledger upserts and bootstrap entities, and by the client
    // in a personal replacement: the entity type's keys plus "created_at" and "updated_at".
    replica,
};

// The synced fields of the 13 entity types and the rules of their values.
//
// `validate` raises `SyncV5ContractException` at the first rule that fails.
class SyncV5EntityPayloads {
public:
    using Json = nlohmann::ordered_json;

    struct EntityType {
        std::string_view name;               // wire name, e.g. "person_alias"
        std::string_view table;              // table of the account database that holds it
        std::vector<std::string_view> keys;  // push-form payload keys, in order
    };

    // The entity types in their fixed order: document, note, person, person_alias,
    // person_fact, person_important_date, person_event, tag, note_tag, category,
    // attachment, attachment_link, account_setting.
    static const std::vector<EntityType>& entityTypes();
    static bool isEntityType(std::string_view name);
    // The entity type of that name; nullptr when there is none.
    static const EntityType* find(std::string_view name);

    // Keys that may occur nowhere in a payload, at any depth.
    static const std::vector<std::string_view>& forbiddenKeys();

    // Fails with "unexpected_field" and the key for the first forbidden key met,
    // walking objects member by member (and into each member's value) and lists in order.
    static void rejectForbiddenKeys(const Json& value);

    // Checks a payload of the given entity type in the given form.
    static void validate(std::string_view entityType, const Json& payload, SyncV5PayloadForm form);
};

}  // namespace vellumby

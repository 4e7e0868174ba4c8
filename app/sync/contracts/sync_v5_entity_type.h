#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>

namespace vellumby {

// The entity types that the sync protocol carries, in their fixed order.
enum class SyncV5EntityType {
    document,
    note,
    person,
    personAlias,
    personFact,
    personImportantDate,
    personEvent,
    tag,
    noteTag,
    category,
    attachment,
    attachmentLink,
    accountSetting,
};

// Everything the app knows about one entity type; `syncV5EntityTypes()` is the one table.
struct SyncV5EntityTypeInfo {
    SyncV5EntityType type;
    // The name on the wire and in the outbox, e.g. "person_alias".
    std::string_view wireName;
    // The table of the account database that holds the entity's rows.
    std::string_view table;
    // The column that identifies a row: "id", or for a single-row table the column whose one
    // value is `kSingleRowKey`.
    std::string_view keyColumn;
    // Whether the table holds one row only (its entity id is the scope's UUID).
    bool singleRow;
    // The payload keys of the push form, in order.
    std::span<const std::string_view> payloadKeys;
    // The rules of the type's payload values, run after the key set check.
    void (*checkPayload)(const nlohmann::ordered_json& payload);
    // Whether the payload has a "position", checked last as a non-negative integer.
    bool positioned;
};

// The key value of the one row of a single-row table.
inline constexpr int kSingleRowKey = 1;

// The entity types in their fixed order.
std::span<const SyncV5EntityTypeInfo> syncV5EntityTypes();
const SyncV5EntityTypeInfo& syncV5EntityTypeInfo(SyncV5EntityType type);
// The entity type of a wire name; none for any other text (names are case-sensitive).
std::optional<SyncV5EntityType> syncV5EntityTypeFromWireName(std::string_view wireName);
QString syncV5EntityTypeWireName(SyncV5EntityType type);
// Whether a wire name names the account's settings, the type kept apart from the personal data
// (an absent name does not).
bool isSyncV5AccountSetting(const QString& wireName);
bool isSyncV5AccountSetting(const std::optional<QString>& wireName);

}  // namespace vellumby

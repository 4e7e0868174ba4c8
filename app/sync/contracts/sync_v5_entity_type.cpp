/*
 * Ties each sync entity type to its wire name, database table, key column, payload keys and
 * payload rule function in one compile-time table, and answers lookups on it. Lookup by enumerator
 * indexes the table directly, while lookup by wire name scans it for an exact match. The wire name
 * getter and the account setting tests go through the indexed lookup, so they follow the table
 * when a name changes. Compile-time checks keep rows and enumerators in step, which the indexing
 * relies on. The data is constant, so calls need no set-up.
 */
#include "sync/contracts/sync_v5_entity_type.h"

#include <algorithm>
#include <array>

#include "sync/contracts/sync_v5_payload_rules.h"

namespace vellumby {

namespace {

namespace rules = sync_v5_payload_rules;
using Type = SyncV5EntityType;

// The table rows hold spans over these arrays, not copies, so the arrays must keep static storage.
// No list names the entity's own id. The value rules are separate functions, so a key added or
// removed here usually needs a matching change in the rule function of the same row.
constexpr std::string_view kDocumentKeys[] = {"content", "document_type", "journal_date", "title"};
// The list includes "position", but the note row leaves the positioned flag false: the flag is set
// by hand and cannot be inferred from the keys.
constexpr std::string_view kNoteKeys[] = {"document_id",
                                          "raw_content",
                                          "kind",
                                          "task_status",
                                          "scheduled_at",
                                          "scheduled_on",
                                          "scheduled_local_date",
                                          "scheduled_local_time",
                                          "utc_offset",
                                          "has_explicit_time",
                                          "recurrence_rule",
                                          "category_id",
                                          "person_id",
                                          "reminder_id",
                                          "important_date_id",
                                          "position"};
constexpr std::string_view kPersonKeys[] = {"display_name", "how_we_met", "important_now",
                                            "circle"};
constexpr std::string_view kPersonAliasKeys[] = {"person_id", "alias", "position"};
constexpr std::string_view kPersonFactKeys[] = {"person_id", "value", "position"};
constexpr std::string_view kPersonImportantDateKeys[] = {"person_id", "label", "day",
                                                         "month",     "year",  "position"};
constexpr std::string_view kPersonEventKeys[] = {"person_id", "occurred_on", "title", "details",
                                                 "position"};
constexpr std::string_view kTagKeys[] = {"name"};
constexpr std::string_view kNoteTagKeys[] = {"note_id", "tag_id"};
constexpr std::string_view kCategoryKeys[] = {"name", "color"};
constexpr std::string_view kAttachmentKeys[] = {"content_hash", "storage_key", "original_name",
                                                "mime_type",    "kind",        "size_bytes"};
constexpr std::string_view kAttachmentLinkKeys[] = {
    "attachment_id", "parent_type", "parent_id", "display_name", "display_mime_type", "position"};
// The one key list whose row is marked as single row, with "singleton_id" as key column in place
// of "id".
constexpr std::string_view kAccountSettingKeys[] = {"utc_offset", "morning_reminder_time",
                                                    "evening_reminder_time", "locale"};

// clang-format off
constexpr SyncV5EntityTypeInfo kTypes[] = {
    // type                       wire name                table                     key column      single row  payload keys               payload rules                 positioned
    {Type::document,            "document",              "documents",              "id",           false, kDocumentKeys,            rules::document,            false},
    {Type::note,                "note",                  "notes",                  "id",           false, kNoteKeys,                rules::note,                false},
    {Type::person,              "person",                "people",                 "id",           false, kPersonKeys,              rules::person,              false},
    {Type::personAlias,         "person_alias",          "person_aliases",         "id",           false, kPersonAliasKeys,         rules::personAlias,         true},
    {Type::personFact,          "person_fact",           "person_facts",           "id",           false, kPersonFactKeys,          rules::personFact,          true},
    {Type::personImportantDate, "person_important_date", "person_important_dates", "id",           false, kPersonImportantDateKeys, rules::personImportantDate, true},
    {Type::personEvent,         "person_event",          "person_events",          "id",           false, kPersonEventKeys,         rules::personEvent,         true},
    {Type::tag,                 "tag",                   "tags",                   "id",           false, kTagKeys,                 rules::tag,                 false},
    {Type::noteTag,             "note_tag",              "note_tags",              "id",           false, kNoteTagKeys,             rules::noteTag,             false},
    {Type::category,            "category",              "categories",             "id",           false, kCategoryKeys,            rules::category,            false},
    {Type::attachment,          "attachment",            "attachments",            "id",           false, kAttachmentKeys,          rules::attachment,          false},
    {Type::attachmentLink,      "attachment_link",       "attachment_links",       "id",           false, kAttachmentLinkKeys,      rules::attachmentLink,      true},
    {Type::accountSetting,      "account_setting",       "account_settings_cache", "singleton_id", true,  kAccountSettingKeys,      rules::accountSetting,      false},
};
// clang-format on

// The table is indexed by the enumerator.
constexpr bool inEnumOrder() {
    // Compares each row's own enumerator with its index: the row at index 3 must be personAlias,
    // whose value is 3.
    for (std::size_t i = 0; i < std::size(kTypes); ++i) {
        if (static_cast<std::size_t>(kTypes[i].type) != i) return false;
    }
    return true;
}
// Swapped rows stop the build here; otherwise an indexed lookup would silently return the data of
// another type.
static_assert(inEnumOrder());
// Catches rows missing at the end, which the order check cannot see: accountSetting has the value
// 12, so 13 rows are needed. A type added after accountSetting must take its place in this line.
static_assert(std::size(kTypes) == static_cast<std::size_t>(Type::accountSetting) + 1);

}  // namespace

// The span views the static table, so it stays valid for the whole run and iterates in enumerator
// order.
std::span<const SyncV5EntityTypeInfo> syncV5EntityTypes() { return kTypes; }

const SyncV5EntityTypeInfo& syncV5EntityTypeInfo(SyncV5EntityType type) {
    // The index is not range-checked, so the argument must be one of the declared enumerators.
    return kTypes[static_cast<std::size_t>(type)];
}

std::optional<SyncV5EntityType> syncV5EntityTypeFromWireName(std::string_view wireName) {
    const auto found =
        std::find_if(std::begin(kTypes), std::end(kTypes),
                     [&](const SyncV5EntityTypeInfo& info) { return info.wireName == wireName; });
    // An unknown name is an ordinary result, not an exception, which leaves the choice of error to
    // the caller.
    if (found == std::end(kTypes)) return std::nullopt;
    return found->type;
}

QString syncV5EntityTypeWireName(SyncV5EntityType type) {
    const std::string_view name = syncV5EntityTypeInfo(type).wireName;
    // The length is passed because a string_view promises no terminating null. Latin-1 is enough,
    // as the wire names are plain ASCII.
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

bool isSyncV5AccountSetting(const QString& wireName) {
    const std::string_view name = syncV5EntityTypeInfo(Type::accountSetting).wireName;
    // Wraps the table's text in a view, so the comparison builds no temporary QString.
    return wireName == QLatin1StringView(name.data(), static_cast<qsizetype>(name.size()));
}

bool isSyncV5AccountSetting(const std::optional<QString>& wireName) {
    // The presence test must come first, since an empty optional may not be dereferenced.
    return wireName && isSyncV5AccountSetting(*wireName);
}

}  // namespace vellumby

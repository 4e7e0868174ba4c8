/*
 * Checks JSON entity payloads against one table that gives each entity type its fields and the
 * form of each value. The same table decides which types are known and which keys a payload must
 * have, so a field added there is at once required, allowed and checked. fakeCheckPayload goes
 * from the outside in: type, object, forbidden keys, key set, single values, and last the rules
 * that tie a document's fields together; the first breach throws. fakeCheckTitleKeys is a separate
 * step that reads its fields as strings without testing them, so it belongs after a payload has
 * passed fakeCheckPayload.
 */
#include "support/fake_account_server/fake_entity_rules.h"

#include <algorithm>
#include <map>
#include <set>

#include "support/fake_account_server/fake_server_error.h"
#include "support/fake_account_server/fake_title_key.h"

namespace vellumby::test {

namespace {

// The nullable forms take JSON null besides the values of their plain counterpart. A new form also
// needs its case in fits(), where an unhandled one ends at the final return and refuses every
// value.
enum class Form {
    string,
    nonEmptyString,
    nullableString,
    uuid,
    nullableUuid,
    nonNegativeInteger,
    integer,
    nullableInteger,
    boolean,
    nullableInstant,
    date,
    nullableDate,
    localTime,
    nullableLocalTime,
    utcOffset,
    nullableUtcOffset,
    contentHash,
    attachmentSize,
    choice,
    nullableChoice,
};

// `choices` is read for the two choice forms only and stays empty for the others; a choice form
// with an empty list would accept no string at all.
struct FieldRule {
    std::string key;
    Form form;
    std::vector<std::string> choices = {};
};

// Built on the first call and kept until the program ends, so references and iterators into it
// stay valid. The order of the fields within a type matters: it becomes the order of
// fakePushPayloadKeys and decides which of several missing or invalid fields is reported.
const std::map<std::string, std::vector<FieldRule>>& fieldRules() {
    static const std::map<std::string, std::vector<FieldRule>> rules = {
        {"document",
         {{"content", Form::string},
          {"document_type", Form::choice, {"journal", "page"}},
          {"journal_date", Form::nullableDate},
          {"title", Form::nullableString}}},
        {"note",
         {{"document_id", Form::uuid},
          {"raw_content", Form::string},
          {"kind", Form::choice, {"note", "task"}},
          {"task_status", Form::nullableChoice, {"active", "completed"}},
          {"scheduled_at", Form::nullableInstant},
          {"scheduled_on", Form::nullableDate},
          {"scheduled_local_date", Form::nullableDate},
          {"scheduled_local_time", Form::nullableLocalTime},
          {"utc_offset", Form::nullableUtcOffset},
          {"has_explicit_time", Form::boolean},
          {"recurrence_rule", Form::nullableChoice, {"daily", "weekly", "monthly", "yearly"}},
          {"category_id", Form::nullableUuid},
          {"person_id", Form::nullableUuid},
          {"reminder_id", Form::nullableUuid},
          {"important_date_id", Form::nullableUuid},
          {"position", Form::nonNegativeInteger}}},
        {"person",
         {{"display_name", Form::nonEmptyString},
          {"how_we_met", Form::string},
          {"important_now", Form::string},
          {"circle", Form::choice, {"close", "friends", "acquaintances", "work"}}}},
        {"person_alias",
         {{"person_id", Form::uuid},
          {"alias", Form::nonEmptyString},
          {"position", Form::nonNegativeInteger}}},
        {"person_fact",
         {{"person_id", Form::uuid},
          {"value", Form::nonEmptyString},
          {"position", Form::nonNegativeInteger}}},
        {"person_important_date",
         {{"person_id", Form::uuid},
          {"label", Form::nonEmptyString},
          {"day", Form::integer},
          {"month", Form::integer},
          {"year", Form::nullableInteger},
          {"position", Form::nonNegativeInteger}}},
        {"person_event",
         {{"person_id", Form::uuid},
          {"occurred_on", Form::date},
          {"title", Form::nonEmptyString},
          {"details", Form::string},
          {"position", Form::nonNegativeInteger}}},
        {"tag", {{"name", Form::nonEmptyString}}},
        {"note_tag", {{"note_id", Form::uuid}, {"tag_id", Form::uuid}}},
        {"category", {{"name", Form::nonEmptyString}, {"color", Form::nullableString}}},
        {"attachment",
         {{"content_hash", Form::contentHash},
          {"storage_key", Form::uuid},
          {"original_name", Form::nonEmptyString},
          {"mime_type", Form::nonEmptyString},
          {"kind", Form::choice, {"image", "document", "video", "other"}},
          {"size_bytes", Form::attachmentSize}}},
        {"attachment_link",
         {{"attachment_id", Form::uuid},
          {"parent_type", Form::choice, {"note", "page", "person_event", "shared_page"}},
          {"parent_id", Form::uuid},
          {"display_name", Form::nullableString},
          {"display_mime_type", Form::nullableString},
          {"position", Form::nonNegativeInteger}}},
        {"account_setting",
         {{"utc_offset", Form::utcOffset},
          {"morning_reminder_time", Form::localTime},
          {"evening_reminder_time", Form::localTime},
          {"locale", Form::nullableString}}},
    };
    return rules;
}

// Tests one value against its form alone; rules between fields are left to fakeCheckPayload. Null
// passes only for the nullable forms, and the key itself must be there even then, because the key
// set is checked beforehand.
bool fits(const FakeJson& value, const FieldRule& rule) {
    switch (rule.form) {
        case Form::string:
            return value.is_string();
        case Form::nonEmptyString:
            return fakeIsNonEmptyString(value);
        case Form::nullableString:
            return value.is_null() || value.is_string();
        case Form::uuid:
            return fakeIsUuid(value);
        case Form::nullableUuid:
            return value.is_null() || fakeIsUuid(value);
        case Form::nonNegativeInteger:
            return fakeIsNonNegativeInteger(value);
        case Form::integer:
            return fakeIsInteger(value);
        case Form::nullableInteger:
            return value.is_null() || fakeIsInteger(value);
        case Form::boolean:
            return value.is_boolean();
        case Form::nullableInstant:
            return value.is_null() || fakeIsInstant(value);
        case Form::date:
            return fakeIsCalendarDate(value);
        case Form::nullableDate:
            return value.is_null() || fakeIsCalendarDate(value);
        case Form::localTime:
            return fakeIsLocalTime(value);
        case Form::nullableLocalTime:
            return value.is_null() || fakeIsLocalTime(value);
        case Form::utcOffset:
            return fakeIsUtcOffset(value);
        case Form::nullableUtcOffset:
            return value.is_null() || fakeIsUtcOffset(value);
        case Form::contentHash:
            return fakeIsContentHash(value);
        case Form::attachmentSize: {
            const auto size = fakeInteger(value);
            // Accepts 1 up to and including 67108864, which is 64 * 1024 * 1024 bytes. Zero,
            // negative numbers and values that fakeInteger turns down are refused.
            return size && *size > 0 && *size <= 67108864;
        }
        case Form::choice:
        case Form::nullableChoice:
            // Null is settled first because both choice forms share the rest. The string test must
            // then come before get_ref, which throws its own error on a value of another type
            // instead of letting this function return false.
            if (value.is_null()) return rule.form == Form::nullableChoice;
            return value.is_string() &&
                   std::find(rule.choices.begin(), rule.choices.end(),
                             value.get_ref<const std::string&>()) != rule.choices.end();
    }
    return false;
}

// Being noreturn lets callers rely on the refused condition afterwards: fakeCheckPayload
// dereferences its table iterator after calling this for an unknown type.
[[noreturn]] void refuseEntity(const std::string& field, const std::string& message) {
    FakeJson details = FakeJson::object();
    details["field"] = field;
    throw FakeServerError(400, "validation_error", message, details);
}

// The key must be present and hold a string, since at() and get_ref throw JSON errors rather than
// FakeServerError. The result refers into the payload and lives no longer than it.
const std::string& payloadText(const FakeJson& payload, const char* key) {
    return payload.at(key).get_ref<const std::string&>();
}

// Only whether fakeTitleKey yields a key counts here; the key itself is dropped. The details name
// the entity type as well as the field, which refuseEntity does not do.
void checkTitleKey(const std::string& type, const FakeJson& payload, const char* key) {
    if (fakeTitleKey(payloadText(payload, key))) return;
    FakeJson details = FakeJson::object();
    details["field"] = key;
    details["entity_type"] = type;
    throw FakeServerError(400, "validation_error", "title must not normalize to an empty key",
                          details);
}

}  // namespace

bool fakeIsEntityType(const std::string& type) { return fieldRules().count(type) != 0; }

const std::vector<std::string>& fakePushPayloadKeys(const std::string& type) {
    // Derived once from the rule table, so the key lists cannot drift from the rules.
    static const std::map<std::string, std::vector<std::string>> keys = [] {
        std::map<std::string, std::vector<std::string>> result;
        for (const auto& [entityType, rules] : fieldRules()) {
            for (const auto& rule : rules) result[entityType].push_back(rule.key);
        }
        return result;
    }();
    // The function returns a reference, so the empty answer for an unknown type has to outlive the
    // call too.
    static const std::vector<std::string> none;
    const auto it = keys.find(type);
    return it == keys.end() ? none : it->second;
}

// Searches depth first and tests a key before looking into its value: {"content": [{"range": 1}]}
// gives "range". Only keys count, so a string value "range" passes, and a plain scalar gives
// nothing.
std::optional<std::string> fakeForbiddenKey(const FakeJson& value) {
    static const std::set<std::string> forbidden = {
        "owner_id",          "local_revision",    "range",    "chunk",    "offset",
        "transferred_bytes", "upload_session_id", "finalize", "markdown", "legacy_marker"};
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (forbidden.count(it.key()) != 0) return it.key();
            if (auto nested = fakeForbiddenKey(it.value())) return nested;
        }
    } else if (value.is_array()) {
        for (const auto& element : value) {
            if (auto nested = fakeForbiddenKey(element)) return nested;
        }
    }
    return std::nullopt;
}

void fakeCheckPayload(const std::string& type, const FakeJson& payload, FakePayloadForm form) {
    const auto rulesIt = fieldRules().find(type);
    if (rulesIt == fieldRules().end()) refuseEntity("entity_type", "Unknown entity type");
    if (!payload.is_object()) refuseEntity("payload", "Payload must be an object");
    // Comes before the key sets are compared, so a tag sent as {"offset": 0} is refused for
    // "offset" and not for its missing "name". It also finds keys nested inside a field, which the
    // comparison below never looks into.
    if (auto key = fakeForbiddenKey(payload)) refuseEntity(*key, "Payload carries a forbidden key");

    // A copy, because the replica keys added below must not end up in the shared list.
    std::vector<std::string> keys = fakePushPayloadKeys(type);
    if (form == FakePayloadForm::replica) {
        keys.emplace_back("created_at");
        keys.emplace_back("updated_at");
    }
    // This loop and the next together demand exactly the listed keys. A field holding null counts
    // as present, while a tag pushed with "created_at" is refused as having an unexpected field,
    // since only the replica form lists it.
    for (const auto& key : keys) {
        if (!payload.contains(key)) refuseEntity(key, "Payload lacks a field");
    }
    for (auto it = payload.begin(); it != payload.end(); ++it) {
        if (std::find(keys.begin(), keys.end(), it.key()) == keys.end())
            refuseEntity(it.key(), "Payload has an unexpected field");
    }
    // The rule table does not hold the two timestamps, so they are checked here. at() cannot miss,
    // as the loops above have already required both keys.
    if (form == FakePayloadForm::replica) {
        if (!fakeIsInstant(payload.at("created_at"))) refuseEntity("created_at", "Invalid instant");
        if (!fakeIsInstant(payload.at("updated_at"))) refuseEntity("updated_at", "Invalid instant");
    }
    for (const auto& rule : rulesIt->second) {
        if (!fits(payload.at(rule.key), rule)) refuseEntity(rule.key, "Invalid value");
    }
    // The values have passed their forms by now: document_type is a string and either "journal" or
    // "page", so the else branch means a page. Likewise a journal_date that is a string has
    // already been checked as a calendar date, and only null remains to be ruled out for a
    // journal.
    if (type == "document") {
        if (payloadText(payload, "document_type") == "journal") {
            if (!payload.at("journal_date").is_string())
                refuseEntity("journal_date", "A journal document needs its date");
            if (!payload.at("title").is_null())
                refuseEntity("title", "A journal document has no title");
        } else {
            if (!fakeIsNonEmptyString(payload.at("title")))
                refuseEntity("title", "A page needs a title");
            if (!payload.at("journal_date").is_null())
                refuseEntity("journal_date", "A page has no journal date");
        }
    }
}

// Types without a human-entered name pass untouched. A journal document must be skipped as well:
// its title is null, and reading that as text would throw a JSON error instead of a validation
// error.
void fakeCheckTitleKeys(const std::string& type, const FakeJson& payload) {
    if (type == "document" && payloadText(payload, "document_type") == "page")
        checkTitleKey(type, payload, "title");
    if (type == "category" || type == "tag") checkTitleKey(type, payload, "name");
    if (type == "person_alias") checkTitleKey(type, payload, "alias");
}

}  // namespace vellumby::test

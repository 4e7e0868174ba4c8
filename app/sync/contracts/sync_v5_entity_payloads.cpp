/*
 * Checks the payload of a synced entity against the rules of its type. `validate` tests the
 * object, the forbidden keys at any depth and the exact key set before it calls the check function
 * held in the type's info entry. The functions in `sync_v5_payload_rules` depend on that order:
 * they look up members without testing whether they exist. The first broken rule ends the check
 * with an exception, and nothing is changed in the payload.
 */
#include "sync/contracts/sync_v5_entity_payloads.h"

#include <QString>
#include <algorithm>
#include <chrono>

#include "domain/documents/page_content.h"
#include "sync/contracts/sync_v5_payload_rules.h"
#include "sync/contracts/sync_v5_value_forms.h"
#include "utils/format_error.h"
#include "utils/utf8_text.h"

namespace vellumby {

namespace {

using Json = nlohmann::ordered_json;
namespace Forms = SyncV5ValueForms;

// Equal to `SyncV5Contract::maxAttachmentBytes`, which limits the allocation request. The two have
// to change together, or a size could be accepted for the upload and refused in the entity, or the
// other way round.
constexpr std::uint64_t kMaxAttachmentBytes = 67'108'864;

// The key must be present, which the key set check in `validate` makes sure of; the result of
// `find` is used without a test.
const Json& payloadAt(const Json& payload, std::string_view key) {
    return payload.find(key).value();
}

// Whether the page content codec accepts the text; the decoded document is discarded.
bool pageContentDecodes(const std::string& content) {
    // Only a `FormatError` counts as a refusal of the text. Other exceptions are not caught here
    // and do not turn into a contract failure.
    try {
        PageDocument document = PageContent::decode(textFromUtf8(content));
        document.close();
        return true;
    } catch (const FormatError&) {
        return false;
    }
}

// Fails on the first forbidden key in reading order. In {"a":{"range":1},"chunk":2} the member "a"
// is walked before "chunk", so "range" is reported. Since the pending values are kept in a vector,
// deep nesting costs heap memory rather than call stack.
void rejectForbidden(const Json& root, const std::vector<std::string_view>& forbidden) {
    // Depth first, in member and list order, on a stack of its own: each entry is a value to
    // walk and the key it stands under (none for a list element or the root).
    struct Pending {
        // Both pointers refer into the walked value, which therefore must stay unchanged until the
        // walk ends.
        const std::string* key;
        const Json* value;
    };
    std::vector<Pending> pending{{nullptr, &root}};
    while (!pending.empty()) {
        // Copied before the pop, because the pushes below may reuse or move the storage of the
        // vector.
        const Pending next = pending.back();
        pending.pop_back();
        // Keys are compared exactly, and values are not compared at all: a text "range" is fine as
        // a value.
        if (next.key &&
            std::find(forbidden.begin(), forbidden.end(), *next.key) != forbidden.end()) {
            Forms::fail("unexpected_field", *next.key);
        }
        const Json& value = *next.value;
        if (value.is_object()) {
            // Pushed last to first, so that the first member is walked first.
            for (auto it = value.crbegin(); it != value.crend(); ++it) {
                pending.push_back({&it.key(), &it.value()});
            }
        } else if (value.is_array()) {
            for (auto it = value.crbegin(); it != value.crend(); ++it) {
                pending.push_back({nullptr, &*it});
            }
        }
    }
}

}  // namespace

namespace sync_v5_payload_rules {

// The two document types use opposite members: a journal has a date and a null title, a page has a
// title and a null date.
void document(const Json& payload) {
    const Json& content = payloadAt(payload, "content");
    Forms::requireString(content, "content");
    const Json& type = payloadAt(payload, "document_type");
    if (Forms::isText(type, "journal")) {
        Forms::requireCalendarDate(payloadAt(payload, "journal_date"), "journal_date");
        if (!payloadAt(payload, "title").is_null()) Forms::fail("invalid_payload", "title");
    } else if (Forms::isText(type, "page")) {
        // The content is known to be a string from the check above. Only pages go through the page
        // codec; for a journal any string passes.
        if (!pageContentDecodes(content.get_ref<const std::string&>())) {
            Forms::fail("invalid_payload", "content");
        }
        if (!payloadAt(payload, "journal_date").is_null())
            Forms::fail("invalid_payload", "journal_date");
        Forms::requireNonBlankString(payloadAt(payload, "title"), "title");
    } else {
        Forms::fail("invalid_enum", "document_type");
    }
}

// Checks the links of the note first and then, by its kind, the fields that only a task may fill.
void note(const Json& payload) {
    Forms::requireUuid(payloadAt(payload, "document_id"), "document_id");
    Forms::requireString(payloadAt(payload, "raw_content"), "raw_content");
    Forms::requireNonNegativeInteger(payloadAt(payload, "position"), "position");
    Forms::requireBoolean(payloadAt(payload, "has_explicit_time"), "has_explicit_time");
    for (const std::string_view key :
         {"category_id", "person_id", "reminder_id", "important_date_id"}) {
        Forms::requireNullableUuid(payloadAt(payload, key), key);
    }
    // The links build on each other: a reminder needs a person, and an important date needs both.
    // A payload with a person and an important date but no reminder therefore fails.
    const bool hasPerson = !payloadAt(payload, "person_id").is_null();
    const bool hasReminder = !payloadAt(payload, "reminder_id").is_null();
    if (hasReminder && !hasPerson) Forms::fail("invalid_payload", "reminder_id");
    if (!payloadAt(payload, "important_date_id").is_null() && !(hasPerson && hasReminder)) {
        Forms::fail("invalid_payload", "important_date_id");
    }

    const Json& kind = payloadAt(payload, "kind");
    // The member has passed the boolean check above, so the conversion cannot throw.
    const bool explicitTime = payloadAt(payload, "has_explicit_time").get<bool>();
    if (Forms::isText(kind, "note")) {
        // The fields that must be null in a plain note. The category and the person are not among
        // them, so a note may still have those links.
        static constexpr std::string_view kTaskFields[] = {
            "task_status",          "scheduled_at",         "scheduled_on",
            "scheduled_local_date", "scheduled_local_time", "utc_offset",
            "recurrence_rule",      "reminder_id",          "important_date_id"};
        const bool anyTaskField =
            std::any_of(std::begin(kTaskFields), std::end(kTaskFields),
                        [&](std::string_view key) { return !payloadAt(payload, key).is_null(); });
        if (explicitTime || anyTaskField) Forms::fail("invalid_payload", "note_task_fields");
    } else if (Forms::isText(kind, "task")) {
        Forms::requireEnum(payloadAt(payload, "task_status"), "task_status",
                           {"active", "completed"});
        // Null means that the task does not repeat.
        const Json& recurrence = payloadAt(payload, "recurrence_rule");
        if (!recurrence.is_null()) {
            Forms::requireEnum(recurrence, "recurrence_rule",
                               {"daily", "weekly", "monthly", "yearly"});
        }
        // With an explicit time the four fields for instant, local date, local time and offset are
        // required, and `scheduled_on` must be null. Without one it is the reverse, so a task
        // cannot hold both forms of schedule.
        if (explicitTime) {
            Forms::requireInstant(payloadAt(payload, "scheduled_at"), "scheduled_at");
            Forms::requireCalendarDate(payloadAt(payload, "scheduled_local_date"),
                                       "scheduled_local_date");
            Forms::requireLocalTime(payloadAt(payload, "scheduled_local_time"),
                                    "scheduled_local_time");
            Forms::requireUtcOffset(payloadAt(payload, "utc_offset"));
            if (!payloadAt(payload, "scheduled_on").is_null())
                Forms::fail("invalid_payload", "scheduled_on");
        } else {
            for (const std::string_view key :
                 {"scheduled_at", "scheduled_local_date", "scheduled_local_time", "utc_offset"}) {
                if (!payloadAt(payload, key).is_null()) Forms::fail("invalid_payload", key);
            }
            // A null here is accepted, which leaves a task without any date.
            const Json& scheduledOn = payloadAt(payload, "scheduled_on");
            if (!scheduledOn.is_null()) Forms::requireCalendarDate(scheduledOn, "scheduled_on");
        }
    } else {
        Forms::fail("invalid_enum", "kind");
    }
}

// The name must hold more than blanks, while the two free texts have to be strings but may be
// empty.
void person(const Json& payload) {
    Forms::requireNonBlankString(payloadAt(payload, "display_name"), "display_name");
    Forms::requireString(payloadAt(payload, "how_we_met"), "how_we_met");
    Forms::requireString(payloadAt(payload, "important_now"), "important_now");
    Forms::requireEnum(payloadAt(payload, "circle"), "circle",
                       {"close", "friends", "acquaintances", "work"});
}

void personAlias(const Json& payload) {
    Forms::requireUuid(payloadAt(payload, "person_id"), "person_id");
    Forms::requireNonBlankString(payloadAt(payload, "alias"), "alias");
}

void personFact(const Json& payload) {
    Forms::requireUuid(payloadAt(payload, "person_id"), "person_id");
    Forms::requireNonBlankString(payloadAt(payload, "value"), "value");
}

// Checks that the day exists in the calendar, with or without a year.
void personImportantDate(const Json& payload) {
    Forms::requireUuid(payloadAt(payload, "person_id"), "person_id");
    Forms::requireNonBlankString(payloadAt(payload, "label"), "label");

    const Json& dayValue = payloadAt(payload, "day");
    const Json& monthValue = payloadAt(payload, "month");
    const Json& yearValue = payloadAt(payload, "year");
    // Tested before the ranges, so that a wrong type gives "invalid_type" and an impossible date
    // gives "invalid_format".
    if (!dayValue.is_number_integer() || !monthValue.is_number_integer() ||
        !(yearValue.is_null() || yearValue.is_number_integer())) {
        Forms::fail("invalid_type", "important_date");
    }

    // Integers beyond 64 bits or far outside the calendar simply fail the range checks.
    std::int64_t year = 2000;
    // Without a year the leap year 2000 stands in, so 29 February passes. With 2023 given, the
    // same day fails below. A year that does not fit 64 bits becomes 0 and is refused by the range
    // check.
    if (!yearValue.is_null() && !Forms::signedInteger(yearValue, year)) year = 0;
    if (year < 1 || year > 9999) Forms::fail("invalid_format", "year");

    std::int64_t month = 0;
    std::int64_t day = 0;
    // The ranges are tested before the conversions below, because the calendar types hold small
    // unsigned numbers and a value far outside could turn into a different month or day.
    const bool monthFits = Forms::signedInteger(monthValue, month) && month >= 1 && month <= 12;
    const bool dayFits = Forms::signedInteger(dayValue, day) && day >= 1 && day <= 31;
    // Catches days that pass the plain ranges but are missing from the month, such as 31 April.
    const bool exists =
        monthFits && dayFits &&
        std::chrono::year_month_day{std::chrono::year{static_cast<int>(year)},
                                    std::chrono::month{static_cast<unsigned>(month)},
                                    std::chrono::day{static_cast<unsigned>(day)}}
            .ok();
    if (!exists) Forms::fail("invalid_format", "important_date");
}

void personEvent(const Json& payload) {
    Forms::requireUuid(payloadAt(payload, "person_id"), "person_id");
    Forms::requireCalendarDate(payloadAt(payload, "occurred_on"), "occurred_on");
    Forms::requireNonBlankString(payloadAt(payload, "title"), "title");
    Forms::requireString(payloadAt(payload, "details"), "details");
}

void tag(const Json& payload) { Forms::requireNonBlankString(payloadAt(payload, "name"), "name"); }

void noteTag(const Json& payload) {
    Forms::requireUuid(payloadAt(payload, "note_id"), "note_id");
    Forms::requireUuid(payloadAt(payload, "tag_id"), "tag_id");
}

// The colour may be null or any string; its form is not checked here.
void category(const Json& payload) {
    Forms::requireNonBlankString(payloadAt(payload, "name"), "name");
    Forms::requireNullableString(payloadAt(payload, "color"), "color");
}

void attachment(const Json& payload) {
    Forms::requireContentHash(payloadAt(payload, "content_hash"), "content_hash");
    Forms::requireUuid(payloadAt(payload, "storage_key"), "storage_key");
    const auto size = Forms::requirePositiveInteger(payloadAt(payload, "size_bytes"), "size_bytes");
    // The limit itself is accepted; only a larger size fails.
    if (size > kMaxAttachmentBytes) Forms::fail("object_too_large", "size_bytes");
    Forms::requireEnum(payloadAt(payload, "kind"), "kind", {"image", "document", "video", "other"});
    Forms::requireNonBlankString(payloadAt(payload, "original_name"), "original_name");
    Forms::requireNonBlankString(payloadAt(payload, "mime_type"), "mime_type");
}

void attachmentLink(const Json& payload) {
    Forms::requireUuid(payloadAt(payload, "attachment_id"), "attachment_id");
    // Accepts "shared_page" as a parent in general. `checkPersonalReplacementEntity` refuses it
    // afterwards for its own message.
    Forms::requireEnum(payloadAt(payload, "parent_type"), "parent_type",
                       {"note", "page", "person_event", "shared_page"});
    Forms::requireUuid(payloadAt(payload, "parent_id"), "parent_id");
    Forms::requireNullableString(payloadAt(payload, "display_name"), "display_name");
    Forms::requireNullableString(payloadAt(payload, "display_mime_type"), "display_mime_type");
}

void accountSetting(const Json& payload) {
    Forms::requireUtcOffset(payloadAt(payload, "utc_offset"));
    Forms::requireLocalTime(payloadAt(payload, "morning_reminder_time"), "morning_reminder_time");
    Forms::requireLocalTime(payloadAt(payload, "evening_reminder_time"), "evening_reminder_time");
    Forms::requireNullableString(payloadAt(payload, "locale"), "locale");
}

}  // namespace sync_v5_payload_rules

const std::vector<std::string_view>& SyncV5EntityPayloads::forbiddenKeys() {
    static const std::vector<std::string_view> keys{
        "owner_id",          "local_revision",    "range",    "chunk",    "offset",
        "transferred_bytes", "upload_session_id", "finalize", "markdown", "legacy_marker"};
    return keys;
}

// Also used alone for the sides of a conflict, whose payloads do not go through the rules of their
// type.
void SyncV5EntityPayloads::rejectForbiddenKeys(const Json& value) {
    rejectForbidden(value, forbiddenKeys());
}

// Resolves the wire name and passes on to the overload below. The dereference relies on `fail`
// leaving by exception for an unknown name.
void SyncV5EntityPayloads::validate(std::string_view entityType, const Json& payload,
                                    SyncV5PayloadForm form) {
    const auto type = syncV5EntityTypeFromWireName(entityType);
    if (!type) Forms::fail("invalid_enum", "entity_type");
    validate(*type, payload, form);
}

// The steps build on each other: the object test comes before the walk and the key set, and the
// key set before the lookups.
void SyncV5EntityPayloads::validate(SyncV5EntityType entityType, const Json& payload,
                                    SyncV5PayloadForm form) {
    const SyncV5EntityTypeInfo& type = syncV5EntityTypeInfo(entityType);
    Forms::requireObject(payload, "payload");
    rejectForbiddenKeys(payload);

    // A copy, so that the two keys of the replica form can be added without touching the list of
    // the type.
    std::vector<std::string_view> keys(type.payloadKeys.begin(), type.payloadKeys.end());
    if (form == SyncV5PayloadForm::replica) {
        keys.push_back("created_at");
        keys.push_back("updated_at");
    }
    // For a push the timestamps are not in the list, so sending them fails here instead of being
    // ignored.
    Forms::requireKeys(payload, keys);
    if (form == SyncV5PayloadForm::replica) {
        Forms::requireInstant(payloadAt(payload, "created_at"), "created_at");
        Forms::requireInstant(payloadAt(payload, "updated_at"), "updated_at");
    }

    // From here on the members of the type are known to be present, but their values are still
    // unchecked.
    type.checkPayload(payload);
    // Among the rule functions above only that of notes looks at the position itself, so other
    // types with this flag rely on the check here.
    if (type.positioned)
        Forms::requireNonNegativeInteger(payloadAt(payload, "position"), "position");
}

}  // namespace vellumby

/*
 * Builds JSON messages out of smaller ones: payload builders feed changes, and changes feed
 * mutations, ledger entries and pages. The larger builders take their nested part as an optional
 * argument, where a null stands for the default, so a test can swap one layer and keep the rest
 * valid. Builders return a fresh value that a test may edit freely. contractFailure then runs a
 * message through SyncV5Contract::validate and turns the outcome into a short text, which can be
 * compared with the `expected` of a BrokenMessage.
 */
#pragma once

// Valid sync messages and payloads for the contract tests; each test breaks one rule.

#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "sync/contracts/sync_v5_contract.h"
#include "sync/contracts/sync_v5_contract_exception.h"

namespace vellumby::test {

using Json = nlohmann::ordered_json;

// The four ids differ so that fields in one message can be told apart. kUuidC is the entity_id of
// changes and entities, kUuidD the conflict_id; kUuidA and kUuidB fill several roles, so equal
// values in two fields do not mean that they are linked.
inline const std::string kUuidA = "0b7e6f2c-1d3a-4c5b-9e8f-0a1b2c3d4e5f";
inline const std::string kUuidB = "1c8f7a3d-2e4b-4d6c-8f9a-1b2c3d4e5f60";
inline const std::string kUuidC = "2d9a8b4e-3f5c-4e7d-9a0b-2c3d4e5f6071";
inline const std::string kUuidD = "3e0b9c5f-4a6d-4f8e-8b1c-3d4e5f607182";
// A leap day, in UTC with milliseconds; it is later than the created_at that replicaPayload sets.
inline const std::string kInstant = "2024-02-29T12:00:00.000Z";
// The parentheses matter: with braces the string would hold two characters, not 64.
inline const std::string kHash = std::string(64, 'a');
// In a raw string \n stays a backslash and an n, which the JSON text needs as an escape; a real
// line break inside a JSON string would not parse. The content travels as text, not as a nested
// object.
inline const std::string kPageContent =
    R"({"format":"vellumby-page","version":1,"ops":[{"insert":"Plan"},{"insert":"\n","attributes":{"heading":1}}]})";

// Push-form payload of every entity type, each valid.
inline Json pushPayload(const std::string& entityType) {
    // The type name is matched exactly, case included. Replica payloads start from these objects
    // too, so a field changed here also changes ledger, bootstrap and replacement messages.
    if (entityType == "document") {
        return Json{{"content", kPageContent},
                    {"document_type", "page"},
                    {"journal_date", nullptr},
                    {"title", "Plan"}};
    }
    // A task with a date only: scheduled_on is set, while the instant, local date, local time and
    // offset are null and has_explicit_time is false. Change these together when a test needs a
    // timed note.
    if (entityType == "note") {
        return Json{{"document_id", kUuidA},
                    {"raw_content", "Buy milk"},
                    {"kind", "task"},
                    {"task_status", "active"},
                    {"scheduled_at", nullptr},
                    {"scheduled_on", "2024-03-01"},
                    {"scheduled_local_date", nullptr},
                    {"scheduled_local_time", nullptr},
                    {"utc_offset", nullptr},
                    {"has_explicit_time", false},
                    {"recurrence_rule", nullptr},
                    {"category_id", nullptr},
                    {"person_id", nullptr},
                    {"reminder_id", nullptr},
                    {"important_date_id", nullptr},
                    {"position", 0}};
    }
    if (entityType == "person") {
        return Json{{"display_name", "Ada"},
                    {"how_we_met", ""},
                    {"important_now", "new job"},
                    {"circle", "friends"}};
    }
    if (entityType == "person_alias") {
        return Json{{"person_id", kUuidA}, {"alias", "Countess"}, {"position", 0}};
    }
    if (entityType == "person_fact") {
        return Json{{"person_id", kUuidA}, {"value", "likes tea"}, {"position", 1}};
    }
    if (entityType == "person_important_date") {
        return Json{{"person_id", kUuidA}, {"label", "tessmark:birthday"},
                    {"day", 10},           {"month", 12},
                    {"year", 1815},        {"position", 0}};
    }
    if (entityType == "person_event") {
        return Json{{"person_id", kUuidA},
                    {"occurred_on", "2024-01-15"},
                    {"title", "Lunch"},
                    {"details", ""},
                    {"position", 2}};
    }
    // One pair in double braces still becomes an object, {"name":"home"}, because the library
    // reads a list of two-element lists that start with a string as key and value.
    if (entityType == "tag") return Json{{"name", "home"}};
    if (entityType == "note_tag") return Json{{"note_id", kUuidA}, {"tag_id", kUuidB}};
    if (entityType == "category") return Json{{"name", "Work"}, {"color", "#FF0000"}};
    if (entityType == "attachment") {
        return Json{{"content_hash", kHash},    {"storage_key", kUuidB}, {"original_name", "a.png"},
                    {"mime_type", "image/png"}, {"kind", "image"},       {"size_bytes", 1024}};
    }
    if (entityType == "attachment_link") {
        return Json{{"attachment_id", kUuidA},      {"parent_type", "note"},
                    {"parent_id", kUuidB},          {"display_name", nullptr},
                    {"display_mime_type", nullptr}, {"position", 0}};
    }
    if (entityType == "account_setting") {
        return Json{{"utc_offset", "+05:30"},
                    {"morning_reminder_time", "08:00"},
                    {"evening_reminder_time", "21:30"},
                    {"locale", nullptr}};
    }
    // ADD_FAILURE marks the test failed but lets it run on, which a function with a return value
    // needs; FAIL would return without one. The caller gets an empty object.
    ADD_FAILURE() << "no fixture for " << entityType;
    return Json::object();
}

// The server's form of an entity is the push form plus two timestamps, with created_at before
// updated_at.
inline Json replicaPayload(const std::string& entityType) {
    Json payload = pushPayload(entityType);
    payload["created_at"] = "2024-01-01T00:00:00.000Z";
    payload["updated_at"] = kInstant;
    return payload;
}

// A null payload means the default for the type, so a change whose payload is really null has to
// be made by assigning to the result afterwards.
inline Json pushChange(const std::string& entityType = "tag", Json payload = nullptr) {
    return Json{{"entity_type", entityType},
                {"entity_id", kUuidC},
                {"operation", "upsert"},
                {"base_server_version", 0},
                {"client_modified_at", kInstant},
                {"payload", payload.is_null() ? pushPayload(entityType) : std::move(payload)}};
}

// Only null picks the default change: an empty array is kept, so mutation(Json::array()) has no
// changes at all.
inline Json mutation(Json changes = nullptr) {
    return Json{{"mutation_id", kUuidA},
                {"device_id", kUuidB},
                {"schema_version", 2},
                {"changes", changes.is_null() ? Json::array({pushChange()}) : std::move(changes)}};
}

// schema_version stands here and in each default mutation, so a test that edits one leaves the
// other at 2.
inline Json pushRequest(Json mutations = nullptr) {
    return Json{
        {"schema_version", 2},
        {"mutations", mutations.is_null() ? Json::array({mutation()}) : std::move(mutations)}};
}

inline Json conflictResolution() {
    return Json{
        {"conflict_id", kUuidD}, {"resolution", "use_local"}, {"current_server_version", 3}};
}

// The kind shapes the message: for edit_delete the server's side is a delete with a null payload,
// otherwise an upsert that renames the tag to "house". The local side stays an upsert of "home".
// The base version 1 lies behind the current 2.
inline Json conflict(const std::string& kind = "edit_edit") {
    Json local{{"operation", "upsert"}, {"payload", pushPayload("tag")}};
    Json server{{"operation", kind == "edit_delete" ? "delete" : "upsert"},
                {"payload", kind == "edit_delete" ? Json(nullptr) : Json{{"name", "house"}}}};
    Json value{{"conflict_id", kUuidD},        {"kind", kind},
               {"entity_type", "tag"},         {"entity_id", kUuidC},
               {"base_server_version", 1},     {"current_server_version", 2},
               {"local_change", local},        {"server_change", server},
               {"local_changed_at", kInstant}, {"server_changed_at", "2024-03-01T08:30:15.250Z"}};
    if (kind == "create_create_journal") value["journal_date"] = "2024-02-29";
    return value;
}

inline Json errorObject(const std::string& code = "validation_error", bool retryable = false) {
    return Json{{"code", code},
                {"message", "Bad change"},
                {"retryable", retryable},
                {"details", Json::object()}};
}

// Answers the default mutation(): same mutation id, same tag, and a server version of 1 after the
// change's base of 0.
inline Json appliedResult() {
    return Json{{"mutation_id", kUuidA},
                {"status", "applied"},
                {"sequence", 42},
                {"applied_changes",
                 Json::array({Json{
                     {"entity_type", "tag"}, {"entity_id", kUuidC}, {"server_version", 1}}})}};
}

// Each result kind carries its own member beside the status: applied_changes, conflict or error.
inline Json conflictResult() {
    return Json{{"mutation_id", kUuidA}, {"status", "conflict"}, {"conflict", conflict()}};
}

inline Json rejectedResult() {
    return Json{{"mutation_id", kUuidA}, {"status", "rejected"}, {"error", errorObject()}};
}

// ledgerDelete wraps this and repeats its type, id and version 4, so an edit to one copy leaves
// the other unchanged.
inline Json tombstone() {
    return Json{{"entity_type", "tag"},
                {"entity_id", kUuidC},
                {"server_version", 4},
                {"deleted_at", kInstant}};
}

inline Json ledgerUpsert(const std::string& entityType = "tag") {
    return Json{{"entity_type", entityType},
                {"entity_id", kUuidC},
                {"operation", "upsert"},
                {"server_version", 3},
                {"payload", replicaPayload(entityType)}};
}

inline Json ledgerDelete() {
    return Json{{"entity_type", "tag"},
                {"entity_id", kUuidC},
                {"operation", "delete"},
                {"server_version", 4},
                {"payload", tombstone()}};
}

// Only the sequence and the changes vary; entries built in a row share one mutation id and commit
// time.
inline Json ledgerEntry(std::uint64_t sequence, Json changes = nullptr) {
    return Json{
        {"sequence", sequence},
        {"mutation_id", kUuidA},
        {"committed_at", kInstant},
        {"changes", changes.is_null() ? Json::array({ledgerUpsert()}) : std::move(changes)}};
}

// The defaults fit together: after sequence 10 come entries 11 and 12, and the cursor 12 is the
// last of them. They upsert a tag at version 3, then delete it at version 4. Other entries leave
// after_sequence and cursor as they are, so the caller has to keep the numbers in step.
inline Json pullPage(Json entries = nullptr) {
    return Json{{"schema_version", 2},
                {"after_sequence", 10},
                {"cursor", 12},
                {"has_more", false},
                {"entries", entries.is_null()
                                ? Json::array({ledgerEntry(11),
                                               ledgerEntry(12, Json::array({ledgerDelete()}))})
                                : std::move(entries)}};
}

inline Json bootstrapEntity(const std::string& entityType = "tag") {
    return Json{{"entity_type", entityType},
                {"entity_id", kUuidC},
                {"server_version", 1},
                {"payload", replicaPayload(entityType)}};
}

// A page with more to come: has_more is true and page_cursor names the next one. A test for a last
// page must change both.
inline Json bootstrapPage(Json entities = nullptr) {
    return Json{
        {"schema_version", 2},
        {"bootstrap_id", kUuidA},
        {"snapshot_sequence", 0},
        {"page_cursor", "page-2"},
        {"has_more", true},
        {"entities", entities.is_null() ? Json::array({bootstrapEntity()}) : std::move(entities)}};
}

inline Json allocateRequest() {
    return Json{{"attachment_id", kUuidA}, {"size_bytes", 2048}, {"content_hash", kHash}};
}

// Matches allocateRequest() by attachment id, and the path repeats the storage key. The allocation
// value holds an escaped slash, %2F, so it covers percent-encoding in the query.
inline Json allocateResponse() {
    return Json{{"attachment_id", kUuidA},
                {"storage_key", kUuidB},
                {"put_path", "/api/v5/attachments/" + kUuidB + "?allocation=tok%2Fen"},
                {"expires_at", kInstant}};
}

// Unlike a bootstrap entity, this one has no server_version.
inline Json replacementEntity(const std::string& entityType = "tag") {
    return Json{{"entity_type", entityType},
                {"entity_id", kUuidC},
                {"payload", replicaPayload(entityType)}};
}

// The code and field of the failure of `check`, or "passed" when nothing was raised.
inline std::string failureOf(const std::function<void()>& check) {
    // Only contract exceptions become text; another exception passes through to the test. An error
    // with code "c" and field "f" gives "c/f".
    try {
        check();
    } catch (const SyncV5ContractException& error) {
        return (error.code() + QStringLiteral("/") + error.field()).toStdString();
    }
    return "passed";
}

// Capturing by reference is fine because failureOf runs the check before it returns.
inline std::string contractFailure(const char* kind, const Json& message) {
    return failureOf([&] { SyncV5Contract::validate(QString::fromLatin1(kind), message); });
}

// A case that breaks one rule of a valid message.
struct BrokenMessage {
    std::string name;
    // Edits a valid message in place before it is validated.
    std::function<void(Json&)> breakIt;
    std::string expected;  // "code/field", or "passed" for a variation that must pass
};

// GoogleTest finds this through the type's namespace and prints the case's name instead of its raw
// bytes, so it must stay in this namespace.
inline std::ostream& operator<<(std::ostream& out, const BrokenMessage& broken) {
    return out << broken.name;
}

// A text of `length` ASCII letters.
inline std::string filler(std::size_t length) { return std::string(length, 'x'); }

}  // namespace vellumby::test

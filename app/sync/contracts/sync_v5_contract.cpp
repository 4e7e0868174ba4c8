/*
 * Checks decoded JSON messages of the sync API against the rules of their kind, and writes
 * instants in text form. `validate` finds the row of the kind in `kKinds`, makes sure the message
 * is an object and calls the row's check function, which in turn calls the checks of the nested
 * values. A check settles the key set of its object first, because the lookups through `at` that
 * follow use the found member without testing for it. A broken rule leaves by exception, so later
 * steps build on the earlier ones. Entity payloads go to `Payloads::validate`, and size limits are
 * measured on the canonical JSON text.
 */
#include "sync/contracts/sync_v5_contract.h"

#include <algorithm>
#include <cstdio>

#include "sync/contracts/canonical_json.h"
#include "sync/contracts/sync_v5_entity_payloads.h"
#include "sync/contracts/sync_v5_entity_type.h"
#include "sync/contracts/sync_v5_value_forms.h"
#include "utils/errors.h"

namespace vellumby {

namespace {

using Json = nlohmann::ordered_json;
namespace Forms = SyncV5ValueForms;
namespace Payloads = SyncV5EntityPayloads;

// After the key set check every required key is present.
const Json& at(const Json& object, std::string_view key) { return object.find(key).value(); }

// Turns the wire name into the enum value that selects the payload rules. A value that is not a
// string gives the same "invalid_enum" as an unknown name, and testing for it first keeps
// `get_ref` from throwing the JSON library's own type error.
SyncV5EntityType requireEntityType(const Json& value) {
    const auto type = value.is_string()
                          ? syncV5EntityTypeFromWireName(value.get_ref<const std::string&>())
                          : std::nullopt;
    // The dereference below relies on `fail` leaving by exception.
    if (!type) Forms::fail("invalid_enum", "entity_type");
    return *type;
}

// The value must already be known to be a string, otherwise the JSON library throws its own
// exception instead of a contract failure. The reference points into the message and lives no
// longer than it.
const std::string& text(const Json& value) { return value.get_ref<const std::string&>(); }

// Counts the bytes of the canonical text, so white space in the text as received plays no part.
// The limit itself still passes: with 262'144 a value of 262'144 bytes is accepted and one of
// 262'145 fails.
void requireSizeAtMost(const Json& value, std::size_t limit, std::string_view code,
                       std::string_view field) {
    if (SyncV5Contract::canonicalSize(value) > limit) Forms::fail(code, field);
}

// An upsert payload that is checked against its entity type's rules.
// (The payload check starts with the object and forbidden-key rules.)
void checkEntityPayload(SyncV5EntityType entityType, const Json& payload, SyncV5PayloadForm form) {
    Payloads::validate(entityType, payload, form);
}

// ---- Outgoing pushes -------------------------------------------------------

void checkConflictResolution(const Json& resolution) {
    // Also run for the member of that name inside a mutation. The version must be at least 1 here,
    // unlike `base_server_version` of a pushed change, which may be 0.
    Forms::requireKeys(resolution, {"conflict_id", "resolution", "current_server_version"});
    Forms::requireUuid(at(resolution, "conflict_id"), "conflict_id");
    Forms::requireEnum(at(resolution, "resolution"), "resolution",
                       {"keep_server", "use_local", "merge_plaintext_notes"});
    Forms::requirePositiveInteger(at(resolution, "current_server_version"),
                                  "current_server_version");
}

// Expects an object, which `checkMutation` has made sure of. The entity type is resolved first
// because it decides which payload rules apply further down.
void checkPushChange(const Json& change) {
    Forms::requireKeys(change, {"entity_type", "entity_id", "operation", "base_server_version",
                                "client_modified_at", "payload"});
    const SyncV5EntityType entityType = requireEntityType(at(change, "entity_type"));
    Forms::requireUuid(at(change, "entity_id"), "entity_id");
    Forms::requireNonNegativeInteger(at(change, "base_server_version"), "base_server_version");
    Forms::requireInstant(at(change, "client_modified_at"), "client_modified_at");
    Forms::requireEnum(at(change, "operation"), "operation", {"upsert", "delete"});

    const Json& payload = at(change, "payload");
    // The operation is known to be one of two values by now, so whatever is not a delete is an
    // upsert. A pushed delete carries a null payload; in a pulled change the same member holds a
    // tombstone instead.
    if (Forms::isText(at(change, "operation"), "delete")) {
        if (!payload.is_null()) Forms::fail("invalid_payload", "delete_payload");
        return;
    }
    // The push form has no `created_at` and `updated_at`. The shape is checked before the size, so
    // a payload that breaks both rules is reported for its shape.
    checkEntityPayload(entityType, payload, SyncV5PayloadForm::push);
    requireSizeAtMost(payload, SyncV5Contract::maxPayloadBytes, "mutation_limit_exceeded",
                      "change_payload");
}

// Checks one mutation from its identifiers down to its changes. Its total size is left to
// `checkPushRequest`, which measures it after this returns.
void checkMutation(const Json& mutation) {
    Forms::requireKeys(mutation, {"mutation_id", "device_id", "schema_version", "changes"},
                       {"conflict_resolution", "personal_data_generation"});
    Forms::requireUuid(at(mutation, "mutation_id"), "mutation_id");
    Forms::requireUuid(at(mutation, "device_id"), "device_id");
    // Tested by presence, not by value: leaving the member out is fine, but an explicit null is
    // present and fails as a non-integer.
    if (mutation.contains("personal_data_generation")) {
        Forms::requireNonNegativeInteger(at(mutation, "personal_data_generation"),
                                         "personal_data_generation");
    }
    Forms::requireSchemaVersion(at(mutation, "schema_version"));

    const Json& changes = at(mutation, "changes");
    Forms::requireList(changes, "changes");
    // Between 1 and 100 changes are allowed. The count is tested before the loop, so an overlong
    // list is refused without walking its payloads.
    if (changes.empty() || changes.size() > SyncV5Contract::maxChangesPerMutation) {
        Forms::fail("invalid_count", "changes");
    }
    for (const Json& change : changes) {
        Forms::requireObject(change, "change");
        checkPushChange(change);
    }

    if (mutation.contains("conflict_resolution")) {
        const Json& resolution = at(mutation, "conflict_resolution");
        Forms::requireObject(resolution, "conflict_resolution");
        checkConflictResolution(resolution);
    }
}

void checkPushRequest(const Json& request) {
    Forms::requireKeys(request, {"schema_version", "mutations"});
    Forms::requireSchemaVersion(at(request, "schema_version"));
    const Json& mutations = at(request, "mutations");
    Forms::requireList(mutations, "mutations");
    // Between 1 and 50 mutations are allowed, again counted before the loop starts.
    if (mutations.empty() || mutations.size() > SyncV5Contract::maxMutationsPerPush) {
        Forms::fail("invalid_count", "mutations");
    }
    for (const Json& mutation : mutations) {
        Forms::requireObject(mutation, "mutation");
        checkMutation(mutation);
        // The limits of the inner levels do not imply those of the outer ones, so every level is
        // measured. Four payloads of 262'144 bytes already make 1'048'576, and with the members
        // around them the mutation is over its limit although each payload passes.
        requireSizeAtMost(mutation, SyncV5Contract::maxMutationBytes, "mutation_limit_exceeded",
                          "mutation");
    }
    // Fifty mutations close to their own limit would come to about 50 MiB, far above the 4'194'304
    // bytes allowed for the request. This failure has its own code, apart from that of a single
    // mutation or payload.
    requireSizeAtMost(request, SyncV5Contract::maxBatchBytes, "batch_limit_exceeded",
                      "push_request");
}

// ---- Push answers ----------------------------------------------------------

void checkErrorObject(const Json& error) {
    // Shared by rejected mutation results and error responses, so both accept the same codes and
    // the same retry flags.
    Forms::requireKeys(error, {"code", "message", "retryable", "details"});
    Forms::requireEnum(at(error, "code"), "code", SyncV5Contract::serverErrorCodes());
    const Json& message = at(error, "message");
    // The string test has to come first, since `text` may not be called on another type.
    if (!message.is_string() || text(message).empty()) Forms::fail("invalid_type", "message");
    Forms::requireBoolean(at(error, "retryable"), "retryable");
    Forms::requireObject(at(error, "details"), "details");
    const bool retryable = at(error, "retryable").get<bool>();
    // The flag must agree with `kServerErrorCodes`: "not_found" with true fails, and so does
    // "size_mismatch" with false. The code has passed the enum check above, so it is known to be
    // in the table.
    if (retryable != SyncV5Contract::isRetryableServerErrorCode(text(at(error, "code")))) {
        Forms::fail("invalid_payload", "retryable");
    }
}

// Checks one of the two competing changes of a conflict; `field` names the side when the value is
// not an object.
void checkConflictSide(const Json& side, std::string_view field) {
    Forms::requireObject(side, field);
    Forms::requireKeys(side, {"operation", "payload"});
    const Json& operation = at(side, "operation");
    const Json& payload = at(side, "payload");
    if (Forms::isText(operation, "delete")) {
        if (!payload.is_null()) Forms::fail("invalid_payload", "delete_payload");
    } else if (Forms::isText(operation, "upsert")) {
        // Here the payload only has to be an object without forbidden keys. The rules of its
        // entity type are not applied, so code that reads a conflict side cannot count on
        // particular members being present.
        Forms::requireObject(payload, "payload");
        Payloads::rejectForbiddenKeys(payload);
    } else {
        Forms::fail("invalid_enum", "operation");
    }
}

// Used both for a message of its own and for the conflict inside a mutation result. The entity
// type is checked for being known, but does not select any rules here.
void checkConflict(const Json& conflict) {
    Forms::requireKeys(conflict,
                       {"conflict_id", "kind", "entity_type", "entity_id", "base_server_version",
                        "current_server_version", "local_change", "server_change",
                        "local_changed_at", "server_changed_at"},
                       {"journal_date"});
    Forms::requireUuid(at(conflict, "conflict_id"), "conflict_id");
    const Json& kind = at(conflict, "kind");
    Forms::requireEnum(kind, "kind", {"edit_edit", "edit_delete", "create_create_journal"});
    requireEntityType(at(conflict, "entity_type"));
    Forms::requireUuid(at(conflict, "entity_id"), "entity_id");
    Forms::requireNonNegativeInteger(at(conflict, "base_server_version"), "base_server_version");
    Forms::requirePositiveInteger(at(conflict, "current_server_version"), "current_server_version");
    Forms::requireInstant(at(conflict, "local_changed_at"), "local_changed_at");
    Forms::requireInstant(at(conflict, "server_changed_at"), "server_changed_at");

    if (Forms::isText(kind, "create_create_journal")) {
        // The key set lists this member as optional, so it is looked up with `find` and compared
        // with the end; `at` may be used for required keys only. For this kind a missing date
        // fails like a malformed one.
        const auto journalDate = conflict.find("journal_date");
        if (journalDate == conflict.end()) Forms::fail("invalid_format", "journal_date");
        Forms::requireCalendarDate(*journalDate, "journal_date");
    }

    checkConflictSide(at(conflict, "local_change"), "local_change");
    checkConflictSide(at(conflict, "server_change"), "server_change");

    // Both sides have passed `checkConflictSide`, so an operation that is not "upsert" is a
    // delete.
    const bool localUpsert = Forms::isText(at(at(conflict, "local_change"), "operation"), "upsert");
    const bool serverUpsert =
        Forms::isText(at(at(conflict, "server_change"), "operation"), "upsert");
    // An "edit_delete" needs exactly one upsert: local upsert against server delete passes, while
    // two upserts or two deletes fail. The other two kinds need an upsert on both sides.
    const bool fits = Forms::isText(kind, "edit_delete") ? localUpsert != serverUpsert
                                                         : localUpsert && serverUpsert;
    if (!fits) Forms::fail("invalid_payload", "conflict_kind");
}

// Refuses members that the key set allows in general but that do not belong to the status at hand.
// Presence alone counts, so a member with a null value fails too.
void requireAbsent(const Json& result, std::initializer_list<std::string_view> keys) {
    for (const auto key : keys) {
        if (result.contains(key)) Forms::fail("invalid_payload", "mutation_result");
    }
}

// Names the entity and the version it has reached, which must be at least 1.
void checkAppliedChange(const Json& applied) {
    Forms::requireObject(applied, "applied_change");
    Forms::requireKeys(applied, {"entity_type", "entity_id", "server_version"});
    requireEntityType(at(applied, "entity_type"));
    Forms::requireUuid(at(applied, "entity_id"), "entity_id");
    Forms::requirePositiveInteger(at(applied, "server_version"), "server_version");
}

// Gives a shared null for a missing member, so the type check of the caller refuses it just as it
// would a member of the wrong type. The null is static, which keeps the returned reference valid
// after the call.
const Json& optionalMember(const Json& object, std::string_view key) {
    static const Json absent;
    const auto found = object.find(key);
    return found == object.end() ? absent : *found;
}

// The key set accepts the members of all three statuses together. The branch of the status then
// demands its own members and uses `requireAbsent` to refuse the rest, so a result cannot carry,
// say, both a sequence and an error.
void checkMutationResult(const Json& result) {
    Forms::requireKeys(result, {"mutation_id", "status"},
                       {"sequence", "applied_changes", "conflict", "error"});
    Forms::requireUuid(at(result, "mutation_id"), "mutation_id");
    const Json& status = at(result, "status");
    if (Forms::isText(status, "applied")) {
        Forms::requirePositiveInteger(optionalMember(result, "sequence"), "sequence");
        const Json& applied = optionalMember(result, "applied_changes");
        Forms::requireList(applied, "applied_changes");
        // An applied mutation has to report at least one change, in line with the rule that a
        // pushed mutation holds at least one.
        if (applied.empty()) Forms::fail("invalid_count", "applied_changes");
        for (const Json& change : applied) checkAppliedChange(change);
        requireAbsent(result, {"conflict", "error"});
    } else if (Forms::isText(status, "conflict")) {
        const Json& conflict = optionalMember(result, "conflict");
        Forms::requireObject(conflict, "conflict");
        checkConflict(conflict);
        requireAbsent(result, {"sequence", "applied_changes", "error"});
    } else if (Forms::isText(status, "rejected")) {
        const Json& error = optionalMember(result, "error");
        Forms::requireObject(error, "error");
        checkErrorObject(error);
        requireAbsent(result, {"sequence", "applied_changes", "conflict"});
    } else {
        Forms::fail("invalid_enum", "status");
    }
}

// ---- Pulls and bootstraps --------------------------------------------------

void checkTombstone(const Json& tombstone) {
    // Expects an object: `validate` makes sure of it for a message of its own, and
    // `checkLedgerChange` for the payload of a delete.
    Forms::requireKeys(tombstone, {"entity_type", "entity_id", "server_version", "deleted_at"});
    requireEntityType(at(tombstone, "entity_type"));
    Forms::requireUuid(at(tombstone, "entity_id"), "entity_id");
    Forms::requirePositiveInteger(at(tombstone, "server_version"), "server_version");
    Forms::requireInstant(at(tombstone, "deleted_at"), "deleted_at");
}

// Checks one change inside a pulled ledger entry. The operation decides whether the payload is an
// entity or a tombstone.
void checkLedgerChange(const Json& change) {
    Forms::requireKeys(change,
                       {"entity_type", "entity_id", "operation", "server_version", "payload"});
    const Json& entityType = at(change, "entity_type");
    const SyncV5EntityType type = requireEntityType(entityType);
    Forms::requireUuid(at(change, "entity_id"), "entity_id");
    Forms::requirePositiveInteger(at(change, "server_version"), "server_version");
    const Json& operation = at(change, "operation");
    const Json& payload = at(change, "payload");
    if (Forms::isText(operation, "upsert")) {
        // Pulled entities use the replica form, which also requires `created_at` and `updated_at`.
        checkEntityPayload(type, payload, SyncV5PayloadForm::replica);
    } else if (Forms::isText(operation, "delete")) {
        // `checkTombstone` has to run before the comparison below, which reads the tombstone's
        // members as strings and integers without testing their types.
        Forms::requireObject(payload, "tombstone");
        checkTombstone(payload);
        // The delete is applied to the change's entity at the change's version: a
        // tombstone that names another entity or version would delete the wrong row.
        if (text(at(payload, "entity_type")) != text(entityType) ||
            text(at(payload, "entity_id")) != text(at(change, "entity_id")) ||
            Forms::requirePositiveInteger(at(payload, "server_version"), "server_version") !=
                Forms::requirePositiveInteger(at(change, "server_version"), "server_version")) {
            Forms::fail("invalid_payload", "tombstone");
        }
    } else {
        Forms::fail("invalid_enum", "operation");
    }
}

// Checks the page header first, because the sequences of the entries are then tested against its
// two bounds.
void checkPullPage(const Json& page) {
    Forms::requireKeys(page, {"schema_version", "after_sequence", "cursor", "has_more", "entries"});
    Forms::requireSchemaVersion(at(page, "schema_version"));
    const auto afterSequence =
        Forms::requireNonNegativeInteger(at(page, "after_sequence"), "after_sequence");
    const auto cursor = Forms::requireNonNegativeInteger(at(page, "cursor"), "cursor");
    Forms::requireBoolean(at(page, "has_more"), "has_more");
    // An equal cursor is allowed and leaves room for no entry, since a sequence must be above
    // `after_sequence` and not above the cursor.
    if (cursor < afterSequence) Forms::fail("invalid_cursor", "cursor");

    const Json& entries = at(page, "entries");
    Forms::requireList(entries, "entries");
    std::uint64_t previous = afterSequence;
    for (const Json& entry : entries) {
        Forms::requireObject(entry, "ledger_entry");
        Forms::requireKeys(entry, {"sequence", "mutation_id", "committed_at", "changes"});
        const auto sequence = Forms::requirePositiveInteger(at(entry, "sequence"), "sequence");
        // Sequences must rise strictly within the page's bounds, but gaps are fine. After 10 with
        // cursor 15, the entries 11, 13, 15 pass; a 10, a second 13 or a 16 fails.
        if (sequence <= previous || sequence > cursor) Forms::fail("invalid_cursor", "sequence");
        previous = sequence;
        Forms::requireUuid(at(entry, "mutation_id"), "mutation_id");
        Forms::requireInstant(at(entry, "committed_at"), "committed_at");
        const Json& changes = at(entry, "changes");
        Forms::requireList(changes, "changes");
        // The list of entries may be empty, but an entry without changes is refused.
        if (changes.empty()) Forms::fail("invalid_count", "ledger_changes");
        for (const Json& change : changes) {
            Forms::requireObject(change, "ledger_change");
            checkLedgerChange(change);
        }
    }
    // The number of entries has no limit of its own here, so the size of the whole page is what
    // bounds it.
    requireSizeAtMost(page, SyncV5Contract::maxBatchBytes, "batch_limit_exceeded", "pull_page");
}

// Checks one page of a snapshot. The entities have no operation member, so their payloads are
// checked as upserts in the replica form and a delete cannot be expressed.
void checkBootstrapPage(const Json& page) {
    Forms::requireKeys(page, {"schema_version", "bootstrap_id", "snapshot_sequence", "page_cursor",
                              "has_more", "entities"});
    Forms::requireSchemaVersion(at(page, "schema_version"));
    Forms::requireUuid(at(page, "bootstrap_id"), "bootstrap_id");
    Forms::requireNonNegativeInteger(at(page, "snapshot_sequence"), "snapshot_sequence");
    // The key must be present even when there is no cursor; null is the way to say so.
    Forms::requireNullableString(at(page, "page_cursor"), "page_cursor");
    Forms::requireBoolean(at(page, "has_more"), "has_more");

    const Json& entities = at(page, "entities");
    Forms::requireList(entities, "entities");
    // An empty page passes, as do 500 entities; 501 fail.
    if (entities.size() > SyncV5Contract::maxBootstrapEntities)
        Forms::fail("invalid_count", "entities");
    for (const Json& entity : entities) {
        Forms::requireObject(entity, "bootstrap_entity");
        Forms::requireKeys(entity, {"entity_type", "entity_id", "server_version", "payload"});
        const SyncV5EntityType entityType = requireEntityType(at(entity, "entity_type"));
        Forms::requireUuid(at(entity, "entity_id"), "entity_id");
        Forms::requirePositiveInteger(at(entity, "server_version"), "server_version");
        checkEntityPayload(entityType, at(entity, "payload"), SyncV5PayloadForm::replica);
    }
}

// ---- Other calls -----------------------------------------------------------

void checkSyncState(const Json& state) {
    Forms::requireKeys(state, {"schema_version", "personal_data_generation"});
    Forms::requireSchemaVersion(at(state, "schema_version"));
    Forms::requireNonNegativeInteger(at(state, "personal_data_generation"),
                                     "personal_data_generation");
}

void checkErrorResponse(const Json& response) {
    // Wraps the same error object that a rejected mutation result carries.
    Forms::requireKeys(response, {"error"});
    const Json& error = at(response, "error");
    Forms::requireObject(error, "error");
    checkErrorObject(error);
}

void checkAllocateRequest(const Json& request) {
    Forms::requireKeys(request, {"attachment_id", "size_bytes", "content_hash"});
    Forms::requireUuid(at(request, "attachment_id"), "attachment_id");
    const auto size = Forms::requirePositiveInteger(at(request, "size_bytes"), "size_bytes");
    // Exactly 67'108'864 bytes are still accepted. Exceeding the limit has its own code, which
    // tells it apart from a size that is not a positive integer.
    if (size > SyncV5Contract::maxAttachmentBytes) Forms::fail("object_too_large", "size_bytes");
    Forms::requireContentHash(at(request, "content_hash"), "content_hash");
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Takes only characters that `isHexDigit` accepts; anything outside the first two ranges is
// treated as an upper-case letter. For example, 'b' gives 1 + 10 = 11.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// A query character of a URI reference: unreserved, sub-delims, ":", "@", "/", "?"
// (a "%" is checked with the two hexadecimal digits that must follow it).
bool isQueryCharacter(char c) {
    // Explicit ranges keep the answer independent of the locale and refuse bytes of non-ASCII
    // characters.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos;
}

// Decodes a query component ("+" is a space); false on a broken escape.
bool decodeQueryComponent(std::string_view encoded, std::string& out) {
    // On failure `out` holds whatever was decoded up to the broken place, so it may be used only
    // after a true result.
    out.clear();
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '%') {
            // Makes sure two characters follow before they are read. With "%4" at the start, 0 + 2
            // >= 2 fails; "%41" has three characters, passes, and becomes 4 * 16 + 1 = 65, the
            // letter A.
            if (i + 2 >= encoded.size() || !isHexDigit(encoded[i + 1]) ||
                !isHexDigit(encoded[i + 2])) {
                return false;
            }
            out.push_back(
                static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2])));
            // Steps over the two digits; the loop's own increment then moves past the last of
            // them.
            i += 2;
        } else if (c == '+') {
            out.push_back(' ');
        } else if (isQueryCharacter(c)) {
            out.push_back(c);
        } else {
            // Reached for instance by a space, a non-ASCII byte or a "#", which is how a fragment
            // after the query is refused.
            return false;
        }
    }
    return true;
}

// "/api/v5/attachments/<storage key>?allocation=<value>": a relative reference
// without scheme, authority or fragment, whose query is the one parameter
// "allocation" with a non-empty value.
bool isAllocationPutPath(std::string_view putPath, std::string_view storageKey) {
    // The first question mark ends the path. A later one belongs to the query, where it is an
    // ordinary character.
    const auto question = putPath.find('?');
    if (question == std::string_view::npos) return false;
    const std::string expectedPath = std::string("/api/v5/attachments/") + std::string(storageKey);
    // Compared as it stands, without decoding, so the storage key must appear in the path exactly
    // as in the response. A scheme or authority in front makes the comparison fail as well.
    if (putPath.substr(0, question) != expectedPath) return false;

    const std::string_view query = putPath.substr(question + 1);
    // A bare "&" would begin a second parameter. Its escaped form "%26" stays allowed, because it
    // is decoded into the value only after the split.
    if (query.find('&') != std::string_view::npos) return false;
    // The first "=" ends the name, so "allocation=a=b" has the value "a=b".
    const auto equals = query.find('=');
    if (equals == std::string_view::npos) return false;
    std::string name;
    std::string value;
    if (!decodeQueryComponent(query.substr(0, equals), name) ||
        !decodeQueryComponent(query.substr(equals + 1), value)) {
        return false;
    }
    // The name is compared after decoding, so "%61llocation=x" also counts as the parameter
    // "allocation".
    return name == "allocation" && !value.empty();
}

void checkAllocateResponse(const Json& response) {
    Forms::requireKeys(response, {"attachment_id", "storage_key", "put_path", "expires_at"});
    Forms::requireUuid(at(response, "attachment_id"), "attachment_id");
    const Json& storageKey = at(response, "storage_key");
    // Has to precede the path check, which reads the key as a string and builds the expected path
    // from it.
    Forms::requireUuid(storageKey, "storage_key");
    const Json& putPath = at(response, "put_path");
    if (!putPath.is_string() || !isAllocationPutPath(text(putPath), text(storageKey))) {
        Forms::fail("invalid_format", "put_path");
    }
    Forms::requireInstant(at(response, "expires_at"), "expires_at");
}

void checkPersonalReplacementEntity(const Json& entity) {
    Forms::requireKeys(entity, {"entity_type", "entity_id", "payload"});
    const SyncV5EntityType entityType = requireEntityType(at(entity, "entity_type"));
    // Account settings are a known entity type but are not accepted in this message.
    if (entityType == SyncV5EntityType::accountSetting) Forms::fail("invalid_enum", "entity_type");
    Forms::requireUuid(at(entity, "entity_id"), "entity_id");
    const Json& payload = at(entity, "payload");
    checkEntityPayload(entityType, payload, SyncV5PayloadForm::replica);
    // The payload check has already passed, so `parent_type` is present. The general rule for
    // attachment links accepts "shared_page"; this message narrows it to the other parents.
    if (entityType == SyncV5EntityType::attachmentLink &&
        Forms::isText(at(payload, "parent_type"), "shared_page")) {
        Forms::fail("invalid_enum", "parent_type");
    }
    // The same limit as for a pushed payload, though the two timestamps of the replica form count
    // towards it here.
    requireSizeAtMost(payload, SyncV5Contract::maxPayloadBytes, "mutation_limit_exceeded",
                      "change_payload");
}

// Ties the name of a message kind to its check, which may assume that the message is an object.
struct KindRules {
    std::string_view kind;
    void (*check)(const Json&);
};

// Serves both `validate` and `kinds`, so a row added here is known to both, and the order of the
// rows is the order of the list. Checks without a row, such as that of a single mutation, are
// reached only through the kinds that contain them.
const KindRules kKinds[] = {
    {"sync_state", checkSyncState},
    {"push_request", checkPushRequest},
    {"mutation_result", checkMutationResult},
    {"pull_page", checkPullPage},
    {"bootstrap_page", checkBootstrapPage},
    {"conflict", checkConflict},
    {"conflict_resolution", checkConflictResolution},
    {"tombstone", checkTombstone},
    {"error_response", checkErrorResponse},
    {"attachment_allocate_request", checkAllocateRequest},
    {"attachment_allocate_response", checkAllocateResponse},
    {"personal_replacement_entity", checkPersonalReplacementEntity},
};

// One server error code and the value its "retryable" member must have.
struct ServerErrorCode {
    std::string_view code;
    bool retryable;
};

// The order of the rows is the order that `serverErrorCodes` returns. Changing a flag changes
// which error objects pass, since `checkErrorObject` compares the received flag with it.
const ServerErrorCode kServerErrorCodes[] = {
    {"validation_error", false},
    {"unsupported_schema_version", false},
    {"batch_limit_exceeded", false},
    {"mutation_limit_exceeded", false},
    {"version_conflict", false},
    {"journal_create_conflict", false},
    {"unauthenticated", false},
    {"resource_forbidden", false},
    {"mutation_forbidden", false},
    {"stale_generation", false},
    {"not_found", false},
    {"minimum_client_version", false},
    {"migration_required", true},
    {"database_unavailable", true},
    {"schema_unavailable", false},
    {"quota_exceeded", false},
    {"object_too_large", false},
    {"size_mismatch", true},
    {"hash_mismatch", true},
    {"storage_key_conflict", false},
    {"blob_not_uploaded", true},
};

}  // namespace

const std::vector<std::string_view>& SyncV5Contract::kinds() {
    // Built on the first call and kept from then on. The views point to string literals, so they
    // stay valid for the whole run.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> list;
        for (const auto& rules : kKinds) list.push_back(rules.kind);
        return list;
    }();
    return names;
}

void SyncV5Contract::validate(const QString& kind, const Json& message) {
    const std::string kindName = kind.toStdString();
    const auto rules = std::find_if(std::begin(kKinds), std::end(kKinds),
                                    [&](const KindRules& entry) { return entry.kind == kindName; });
    // An unknown kind is reported before the message is looked at, whatever the message holds.
    if (rules == std::end(kKinds))
        throw SyncV5ContractException(QStringLiteral("unknown_fixture_kind"), kind);
    // The object test for the top level stands here because the check functions go straight to the
    // key set.
    Forms::requireObject(message, kindName);
    rules->check(message);
}

const std::vector<std::string_view>& SyncV5Contract::serverErrorCodes() {
    static const std::vector<std::string_view> codes = [] {
        std::vector<std::string_view> list;
        for (const auto& entry : kServerErrorCodes) list.push_back(entry.code);
        return list;
    }();
    return codes;
}

bool SyncV5Contract::isRetryableServerErrorCode(std::string_view code) {
    return std::any_of(
        std::begin(kServerErrorCodes), std::end(kServerErrorCodes),
        [&](const ServerErrorCode& entry) { return entry.code == code && entry.retryable; });
}

std::size_t SyncV5Contract::canonicalSize(const Json& value) { return canonicalJsonSize(value); }

QString SyncV5Contract::canonicalUtcInstant(const QDateTime& time) {
    // An invalid time has no instant; its millisecond count would mean nothing, yet would be
    // formatted like a real time.
    if (!time.isValid()) {
        throw ArgumentError(QStringLiteral("time"),
                            QStringLiteral("must be a valid date and time"));
    }
    return canonicalUtcInstantOfEpochMs(time.toMSecsSinceEpoch());
}

QString SyncV5Contract::canonicalUtcInstantOfEpochMs(std::int64_t epochMs) {
    // 0000-01-01T00:00:00.000Z to 9999-12-31T23:59:59.999Z: the instants the form can hold.
    constexpr std::int64_t kFirst = -62'167'219'200'000;
    constexpr std::int64_t kLast = 253'402'300'799'999;
    // Outside these bounds the year would not fit the four digits of the form, and the text would
    // no longer have its fixed length.
    if (epochMs < kFirst || epochMs > kLast) {
        throw ArgumentError(QStringLiteral("time"),
                            QStringLiteral("must lie between the years 0 and 9999"),
                            QString::number(epochMs));
    }
    using namespace std::chrono;
    const sys_time<milliseconds> instant{milliseconds{epochMs}};
    // Rounds towards the past, which matters before 1970. For -1 ms the day is 1969-12-31 and the
    // rest is 86'399'999 ms, that is 23:59:59.999; cutting towards zero would give 1970-01-01 and
    // a negative time of day.
    const sys_days day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> clock{instant - day};

    // The bounds above keep the text at 24 characters, so it fits together with its terminating
    // null.
    char buffer[32];
    const int length = std::snprintf(
        buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return QString::fromLatin1(buffer, length);
}

}  // namespace vellumby

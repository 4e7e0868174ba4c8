/*
 * Validates pushed mutations and applies each one to an account's entities and ledger as a whole.
 * A push goes through checkRequest first, which throws FakeServerError on a malformed shape or an
 * exceeded limit. process then reads the same JSON without checking its types again, so it must be
 * given mutations that passed. It returns refusals and conflicts as result objects and works on
 * copies of the touched entities, so the stored entities and the ledger stay as they were until
 * the last check has passed. Results and conflict ids are kept in the account, where later
 * mutations are compared with them.
 */
#include "support/fake_account_server/fake_push_processor.h"

#include <algorithm>
#include <set>

#include "support/fake_account_server/fake_entity_rules.h"
#include "support/fake_account_server/fake_server_error.h"

namespace vellumby::test {

namespace {

// These limits are inclusive: a value equal to one passes and the next is refused. Each binds on
// its own, since 100 changes of 256 KiB would make 25 MiB against 1 MiB for a mutation, and 50
// mutations of 1 MiB would make 50 MiB against 4 MiB for a request.
constexpr std::size_t maxMutations = 50;
constexpr std::size_t maxChanges = 100;
constexpr std::size_t pushMaxPayloadBytes = 262144;
constexpr std::size_t maxMutationBytes = 1048576;
constexpr std::size_t maxRequestBytes = 4194304;

// Ends a check by throwing, so callers need no return after it. An empty mutationId leaves
// mutation_id out of the details, as for errors of the envelope or of the id itself.
[[noreturn]] void refusePush(int status, const std::string& code, const std::string& field,
                             const std::string& message, const std::string& mutationId = {}) {
    FakeJson details = FakeJson::object();
    details["field"] = field;
    if (!mutationId.empty()) details["mutation_id"] = mutationId;
    throw FakeServerError(status, code, message, details);
}

// Once this returns, the required keys can be read with at(), while optional ones still need
// contains(). Missing keys are looked for before unexpected ones, and the first missing one in
// list order is reported.
void checkKeys(const FakeJson& object, const std::vector<std::string>& required,
               const std::vector<std::string>& optional, const std::string& what,
               const std::string& mutationId = {}) {
    if (!object.is_object())
        refusePush(400, "validation_error", what, what + " must be an object", mutationId);
    for (const auto& key : required) {
        if (!object.contains(key))
            refusePush(400, "validation_error", key, what + " lacks " + key, mutationId);
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        const bool known =
            std::find(required.begin(), required.end(), it.key()) != required.end() ||
            std::find(optional.begin(), optional.end(), it.key()) != optional.end();
        if (!known)
            refusePush(400, "validation_error", it.key(), what + " has an unexpected field",
                       mutationId);
    }
}

// Measures the canonical form, not the bytes as received, so whitespace in the request does not
// count towards a limit. A value that has no canonical form becomes a 400 naming the given field.
std::size_t canonicalSize(const FakeJson& value, const std::string& field) {
    try {
        return fakeCanonicalSize(value);
    } catch (const FakeCanonicalJsonError&) {
        refusePush(400, "validation_error", field,
                   "Fractional numbers are not part of the protocol");
    }
}

void checkChange(const FakeJson& change, const std::string& mutationId) {
    checkKeys(change,
              {"entity_type", "entity_id", "operation", "base_server_version", "client_modified_at",
               "payload"},
              {}, "change", mutationId);
    const auto& type = change.at("entity_type");
    // The string test has to come first, because get_ref throws a JSON type error on a value of
    // another type.
    if (!type.is_string() || !fakeIsEntityType(type.get_ref<const std::string&>())) {
        refusePush(400, "validation_error", "entity_type", "Unknown entity type", mutationId);
    }
    if (!fakeIsUuid(change.at("entity_id")))
        refusePush(400, "validation_error", "entity_id", "Invalid UUID", mutationId);
    if (!fakeIsNonNegativeInteger(change.at("base_server_version"))) {
        refusePush(400, "validation_error", "base_server_version", "Invalid base version",
                   mutationId);
    }
    if (!fakeIsInstant(change.at("client_modified_at"))) {
        refusePush(400, "validation_error", "client_modified_at", "Invalid instant", mutationId);
    }
    const auto& operation = change.at("operation");
    // The payload key is required for a delete too, but must hold null. The early return keeps
    // that null away from the payload rules and the size check below.
    if (operation == "delete") {
        if (!change.at("payload").is_null())
            refusePush(400, "validation_error", "delete_payload", "A delete has no payload",
                       mutationId);
        return;
    }
    if (operation != "upsert")
        refusePush(400, "validation_error", "operation", "Unknown operation", mutationId);
    // The payload rules know nothing of the mutation, so their error is thrown again with the same
    // status, code and message and with mutation_id added to its details.
    try {
        fakeCheckPayload(type.get_ref<const std::string&>(), change.at("payload"),
                         FakePayloadForm::push);
    } catch (const FakeServerError& error) {
        FakeJson details = error.details();
        details["mutation_id"] = mutationId;
        throw FakeServerError(error.status(), error.code(), error.message(), details);
    }
    if (canonicalSize(change.at("payload"), "payload") > pushMaxPayloadBytes) {
        refusePush(413, "mutation_limit_exceeded", "change_payload",
                   "Entity payload is larger than 256 KiB", mutationId);
    }
}

// Expects the key to be present and to hold a string, which the checks above establish for pushed
// mutations. The result refers into the JSON value and is valid only as long as that value lives
// and is unchanged.
const std::string& pushText(const FakeJson& value, const char* key) {
    return value.at(key).get_ref<const std::string&>();
}

}  // namespace

// The account is held by reference and must outlive the processor. The given instant is used as
// the commit time of ledger entries; the times of entities come from the client's changes.
FakePushProcessor::FakePushProcessor(FakeAccount& account, std::string nowInstant)
    : account_(account), now_(std::move(nowInstant)) {}

// The number of mutations is checked before any of them is looked into. The first fault throws, so
// one malformed mutation refuses the whole push before any is processed.
void FakePushProcessor::checkRequest(const FakeJson& request) {
    checkKeys(request, {"schema_version", "mutations"}, {}, "push_request");
    if (request.at("schema_version") != 2) {
        refusePush(400, "unsupported_schema_version", "schema_version",
                   "Schema version 2 is required");
    }
    const auto& mutations = request.at("mutations");
    if (!mutations.is_array())
        refusePush(400, "validation_error", "mutations", "mutations must be a list");
    if (mutations.empty())
        refusePush(400, "validation_error", "mutations", "A push carries at least one mutation");
    if (mutations.size() > maxMutations) {
        refusePush(413, "batch_limit_exceeded", "mutations", "A push carries at most 50 mutations");
    }
    for (const auto& mutation : mutations) {
        checkMutation(mutation);
        // Measured after checkMutation, so mutation_id is already known to be a string when the
        // error reads it.
        if (canonicalSize(mutation, "mutation") > maxMutationBytes) {
            refusePush(413, "mutation_limit_exceeded", "mutation", "Mutation is larger than 1 MiB",
                       pushText(mutation, "mutation_id"));
        }
    }
    if (canonicalSize(request, "push_request") > maxRequestBytes) {
        refusePush(413, "batch_limit_exceeded", "push_request",
                   "Push request is larger than 4 MiB");
    }
}

// The id is checked before the other values so that later errors can name the mutation; errors up
// to that point go without it.
void FakePushProcessor::checkMutation(const FakeJson& mutation) {
    checkKeys(mutation, {"mutation_id", "device_id", "schema_version", "changes"},
              {"conflict_resolution", "personal_data_generation"}, "mutation");
    if (!fakeIsUuid(mutation.at("mutation_id")))
        refusePush(400, "validation_error", "mutation_id", "Invalid UUID");
    const std::string& mutationId = pushText(mutation, "mutation_id");
    if (!fakeIsUuid(mutation.at("device_id")))
        refusePush(400, "validation_error", "device_id", "Invalid UUID", mutationId);
    // The generation is optional, and process falls back to the account's first one when it is
    // absent. Its integer check here is what lets process dereference the parsed value.
    if (mutation.contains("personal_data_generation") &&
        !fakeIsNonNegativeInteger(mutation.at("personal_data_generation"))) {
        refusePush(400, "validation_error", "personal_data_generation", "Invalid generation",
                   mutationId);
    }
    if (mutation.at("schema_version") != 2) {
        refusePush(400, "unsupported_schema_version", "schema_version",
                   "Schema version 2 is required", mutationId);
    }
    const auto& changes = mutation.at("changes");
    if (!changes.is_array() || changes.empty()) {
        refusePush(400, "validation_error", "changes", "A mutation carries at least one change",
                   mutationId);
    }
    if (changes.size() > maxChanges) {
        refusePush(413, "mutation_limit_exceeded", "changes",
                   "A mutation carries at most 100 changes", mutationId);
    }
    for (const auto& change : changes) checkChange(change, mutationId);
    if (mutation.contains("conflict_resolution")) {
        const auto& resolution = mutation.at("conflict_resolution");
        checkKeys(resolution, {"conflict_id", "resolution", "current_server_version"}, {},
                  "conflict_resolution", mutationId);
        if (!fakeIsUuid(resolution.at("conflict_id"))) {
            refusePush(400, "validation_error", "conflict_id", "Invalid UUID", mutationId);
        }
        const auto& kind = resolution.at("resolution");
        if (kind != "keep_server" && kind != "use_local" && kind != "merge_plaintext_notes") {
            refusePush(400, "validation_error", "resolution", "Unknown resolution", mutationId);
        }
        // Zero is refused because a conflict is raised only against a stored entity, and the
        // versions committed by process start at 1.
        if (!fakeIsPositiveInteger(resolution.at("current_server_version"))) {
            refusePush(400, "validation_error", "current_server_version", "Invalid version",
                       mutationId);
        }
    }
}

// Stores the result under the mutation id, so that sending the mutation again gives the same
// answer without applying it twice. Refusals and conflicts are stored as well: after one of those,
// a client needs a new mutation id to get a fresh decision.
FakeJson FakePushProcessor::remember(const std::string& mutationId, FakeJson result) {
    account_.mutationResults[mutationId] = result;
    return result;
}

// Only builds the result. The caller decides whether to pass it through remember, and a refusal
// that may pass later must not go there.
FakeJson FakePushProcessor::rejected(const std::string& mutationId, const std::string& code,
                                     const std::string& message, FakeJson details) const {
    FakeJson result = FakeJson::object();
    result["mutation_id"] = mutationId;
    result["status"] = "rejected";
    result["error"] = fakeErrorObject(code, message, std::move(details));
    return result;
}

// The entity id and current version in the body are those of the server's entity. For
// create_create_journal that is the other document holding the day, not the pushed one, while the
// base version and the local side still come from the pushed change.
FakeJson FakePushProcessor::conflict(const std::string& mutationId, const std::string& kind,
                                     const FakeJson& change, const FakeEntity& server,
                                     const std::optional<std::string>& journalDate) {
    FakeJson localSide = FakeJson::object();
    localSide["operation"] = change.at("operation");
    localSide["payload"] = change.at("payload");

    const std::string conflictId = fakeRandomUuid();
    // Recording the id is what makes a later conflict_resolution that names it acceptable to
    // process.
    account_.issuedConflicts.insert(conflictId);
    FakeJson body = FakeJson::object();
    body["conflict_id"] = conflictId;
    body["kind"] = kind;
    body["entity_type"] = server.type;
    body["entity_id"] = server.id;
    body["base_server_version"] = change.at("base_server_version");
    body["current_server_version"] = server.serverVersion;
    body["local_change"] = std::move(localSide);
    body["server_change"] = server.conflictSide();
    body["local_changed_at"] = change.at("client_modified_at");
    body["server_changed_at"] = server.deleted ? server.deletedAt : server.updatedAt;
    if (journalDate) body["journal_date"] = *journalDate;

    FakeJson result = FakeJson::object();
    result["mutation_id"] = mutationId;
    result["status"] = "conflict";
    result["conflict"] = std::move(body);
    return result;
}

// Gives null for an entity the account does not hold. Deleted entities stay in the map with their
// version, so callers must look at the deleted flag themselves.
const FakeEntity* FakePushProcessor::current(const FakeEntityKey& key) const {
    const auto it = account_.entities.find(key);
    return it == account_.entities.end() ? nullptr : &it->second;
}

// The order of the checks decides which answer a mutation with several problems gets. Each return
// before the commit leaves entities, ledger and sequence untouched.
FakeJson FakePushProcessor::process(const FakeJson& mutation) {
    const std::string mutationId = pushText(mutation, "mutation_id");
    if (const auto stored = account_.mutationResults.find(mutationId);
        stored != account_.mutationResults.end()) {
        return stored->second;
    }
    const FakeJson& changes = mutation.at("changes");
    // all_of is true for an empty list, but checkMutation has already refused a mutation without
    // changes.
    const bool settingsOnly = std::all_of(
        changes.begin(), changes.end(),
        [](const FakeJson& change) { return change.at("entity_type") == "account_setting"; });

    // A mutation that names no generation was written against the account's first one.
    if (!settingsOnly) {
        const std::int64_t generation = mutation.contains("personal_data_generation")
                                            ? *fakeInteger(mutation.at("personal_data_generation"))
                                            : account_.firstGeneration;
        if (generation != account_.generation) {
            FakeJson details = FakeJson::object();
            details["personal_data_generation"] = account_.generation;
            return remember(mutationId,
                            rejected(mutationId, "stale_generation",
                                     "The personal data generation has changed", details));
        }
    }
    // This covers settings in mixed mutations too, not just in those that skipped the generation
    // check.
    for (const auto& change : changes) {
        if (change.at("entity_type") == "account_setting" &&
            change.at("entity_id") != account_.id) {
            FakeJson details = FakeJson::object();
            details["entity_id"] = change.at("entity_id");
            return remember(mutationId,
                            rejected(mutationId, "mutation_forbidden",
                                     "Account settings belong to the account's own id", details));
        }
    }
    if (mutation.contains("conflict_resolution")) {
        const std::string& conflictId = pushText(mutation.at("conflict_resolution"), "conflict_id");
        if (account_.issuedConflicts.count(conflictId) == 0) {
            FakeJson details = FakeJson::object();
            details["field"] = "conflict_id";
            details["conflict_id"] = conflictId;
            return remember(
                mutationId,
                rejected(mutationId, "validation_error",
                         "The resolution names a conflict this server never issued", details));
        }
    }

    // Base versions, against the state before the mutation.
    for (const auto& change : changes) {
        const FakeEntityKey key{pushText(change, "entity_type"), pushText(change, "entity_id")};
        const FakeEntity* server = current(key);
        // An unknown entity counts as version 0, so a creation names base 0. With the server at
        // version 5, base 5 passes and base 4 is a conflict; with no such entity, base 3 is
        // rejected, as there is no server side to show in a conflict. Two changes of one entity in
        // a mutation both name the version from before it.
        const std::int64_t currentVersion = server ? server->serverVersion : 0;
        const std::int64_t base = *fakeInteger(change.at("base_server_version"));
        if (base == currentVersion) continue;
        if (server == nullptr) {
            FakeJson details = FakeJson::object();
            details["entity_type"] = key.type;
            details["entity_id"] = key.id;
            details["base_server_version"] = base;
            return remember(mutationId, rejected(mutationId, "version_conflict",
                                                 "The entity is unknown at that version", details));
        }
        const bool localDelete = change.at("operation") == "delete";
        // The delete is still applied further down: a tombstone at version 4 that meets a delete
        // with base 3 passes here and is committed as version 5.
        if (localDelete && server->deleted) continue;  // both sides deleted: nothing to decide
        const std::string kind = (localDelete || server->deleted) ? "edit_delete" : "edit_edit";
        // The first conflicting change answers for the whole mutation, so the changes after it are
        // not compared.
        return remember(mutationId, conflict(mutationId, kind, change, *server, std::nullopt));
    }

    // The changes applied in their order to copies of the entities they touch. Each entity also
    // keeps the places of its first and last change.
    struct Touched {
        FakeEntity entity;
        std::size_t first = 0;
        std::size_t last = 0;
    };
    // Later steps read the end state from here, so an entity that is upserted and then deleted in
    // one mutation is judged as deleted.
    std::map<FakeEntityKey, Touched> work;
    for (std::size_t index = 0; index < changes.size(); ++index) {
        const FakeJson& change = changes[index];
        const FakeEntityKey key{pushText(change, "entity_type"), pushText(change, "entity_id")};
        auto it = work.find(key);
        if (it == work.end()) {
            Touched touched;
            if (const FakeEntity* server = current(key)) {
                touched.entity = *server;
            } else {
                touched.entity.type = key.type;
                touched.entity.id = key.id;
            }
            // The first place is set once, when the copy is made, whereas the last place moves
            // with each further change of the entity.
            touched.first = index;
            it = work.emplace(key, std::move(touched)).first;
        }
        it->second.last = index;
        FakeEntity& entity = it->second.entity;
        const std::string& changedAt = pushText(change, "client_modified_at");
        // An entity that already exists keeps its creation time, even when an upsert brings it
        // back after a delete.
        if (entity.createdAt.empty()) entity.createdAt = changedAt;
        entity.updatedAt = changedAt;
        if (change.at("operation") == "upsert") {
            entity.deleted = false;
            entity.payload = change.at("payload");
            entity.deletedAt.clear();
        } else {
            entity.deleted = true;
            entity.payload = nullptr;
            entity.deletedAt = changedAt;
        }
    }
    for (auto& [key, touched] : work) {
        const FakeEntity* server = current(key);
        // The version rises by one per mutation, not per change: three changes of an entity at
        // version 5 give 6, and a new entity gets 1.
        touched.entity.serverVersion = (server ? server->serverVersion : 0) + 1;
    }

    // The ledger holds one change per entity, in an order that a replica can apply one change at
    // a time as the pushing device did: an entity that ends live where it was first changed (a
    // document before the notes created in it), one that ends deleted where it was last changed
    // (after the deletes of its notes).
    std::vector<FakeEntityKey> order;
    for (const auto& [key, touched] : work) order.push_back(key);
    const auto place = [&work](const FakeEntityKey& key) {
        const Touched& touched = work.at(key);
        return touched.entity.deleted ? touched.last : touched.first;
    };
    // Two entities cannot tie, since each place is the index of a change of that entity alone. If
    // change 0 edits a document, 1 deletes its note and 2 deletes the document, the note has place
    // 1 and the document place 2, so the note's delete comes first.
    std::sort(order.begin(), order.end(), [&place](const FakeEntityKey& a, const FakeEntityKey& b) {
        return place(a) < place(b);
    });

    // A journal day that another live journal document already holds; two of one day in one
    // mutation are refused, as no client can make them.
    std::map<std::string, std::string> pushedDays;
    for (const auto& change : changes) {
        if (change.at("entity_type") != "document" || change.at("operation") != "upsert") continue;
        const FakeEntity& pushed = work.at({"document", pushText(change, "entity_id")}).entity;
        if (pushed.deleted || pushed.payload.at("document_type") != "journal") continue;
        const std::string& date = pushText(pushed.payload, "journal_date");
        // The same document upserted twice for one day finds its own id here and passes; only a
        // different id is refused.
        if (const auto [day, added] = pushedDays.emplace(date, pushed.id);
            !added && day->second != pushed.id) {
            FakeJson details = FakeJson::object();
            details["field"] = "journal_date";
            details["entity_id"] = pushed.id;
            details["conflicting_entity_id"] = day->second;
            return remember(mutationId, rejected(mutationId, "validation_error",
                                                 "Two journal documents of one day", details));
        }
        // The empty id starts the scan at the first document. This relies on keys sorting by type
        // before id, so that the documents lie next to each other.
        for (auto it = account_.entities.lower_bound({"document", std::string()});
             it != account_.entities.end() && it->first.type == "document"; ++it) {
            const FakeEntity& other = it->second;
            // Entities touched by this mutation are skipped because their stored state is about to
            // be replaced. Deleting the journal of a day and creating another for that day can
            // therefore go in one mutation.
            if (other.deleted || work.count(it->first) != 0) continue;
            if (other.payload.at("document_type") == "journal" &&
                pushText(other.payload, "journal_date") == date) {
                return remember(mutationId,
                                conflict(mutationId, "create_create_journal", change, other, date));
            }
        }
    }

    // Names that keep nothing of themselves as comparison keys.
    for (const auto& key : order) {
        const FakeEntity& entity = work.at(key).entity;
        if (entity.deleted) continue;
        // The error is caught so that it becomes this mutation's result instead of leaving process
        // as an exception.
        try {
            fakeCheckTitleKeys(entity.type, entity.payload);
        } catch (const FakeServerError& error) {
            return remember(mutationId,
                            rejected(mutationId, error.code(), error.message(), error.details()));
        }
    }

    // Published attachments need their blobs. Retryable: not remembered, a later push may pass.
    for (const auto& key : order) {
        const FakeEntity& entity = work.at(key).entity;
        if (key.type != "attachment" || entity.deleted) continue;
        const std::string& storageKey = pushText(entity.payload, "storage_key");
        if (account_.blobs.count(storageKey) == 0) {
            FakeJson details = FakeJson::object();
            details["attachment_id"] = key.id;
            details["storage_key"] = storageKey;
            return rejected(mutationId, "blob_not_uploaded",
                            "The attachment's blob has not been uploaded", details);
        }
    }

    // Commit.
    FakeLedgerEntry entry;
    // The number is taken only now, when no further check can refuse the mutation, so refused
    // mutations use up no sequence.
    entry.sequence = ++account_.lastSequence;
    entry.mutationId = mutationId;
    entry.deviceId = pushText(mutation, "device_id");
    entry.committedAt = now_;
    entry.generation = account_.generation;
    for (const auto& key : order) entry.changes.push_back(work.at(key).entity.ledgerChange());
    // Measured last, because the size covers the wire form with all its fields and changes filled
    // in.
    entry.canonicalSize = fakeCanonicalSize(entry.toWire());

    FakeJson applied = FakeJson::array();
    // Unlike the ledger entry, this list follows the pushed changes one for one. An entity changed
    // twice appears twice, both times with its one new version.
    for (const auto& change : changes) {
        const FakeEntityKey key{pushText(change, "entity_type"), pushText(change, "entity_id")};
        FakeJson appliedChange = FakeJson::object();
        appliedChange["entity_type"] = key.type;
        appliedChange["entity_id"] = key.id;
        appliedChange["server_version"] = work.at(key).entity.serverVersion;
        applied.push_back(std::move(appliedChange));
    }
    // The snapshots being downloaded keep the entities as they were.
    account_.freezeSnapshots();
    // The move empties the working copies, so everything that reads them, such as the ledger
    // changes and the applied versions, has to come before this.
    for (auto& [key, touched] : work) account_.entities[key] = std::move(touched.entity);

    FakeJson result = FakeJson::object();
    result["mutation_id"] = mutationId;
    result["status"] = "applied";
    // Read before the entry is moved into the ledger below.
    result["sequence"] = entry.sequence;
    result["applied_changes"] = std::move(applied);
    account_.ledger.push_back(std::move(entry));
    return remember(mutationId, std::move(result));
}

}  // namespace vellumby::test

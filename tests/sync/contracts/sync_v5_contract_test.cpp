/*
 * Checks the rules for sync v5 messages by giving the validator a valid message, or one with a
 * deliberate change, and comparing the first failure it reports with the expected code and field.
 * Tables of cases, grouped by subject, supply builders that run inside one shared parameterised
 * test; a case with two broken values fixes the order of two checks. Size limits, lists of entity
 * types, kinds and error codes, the exception type and the canonical size and instant helpers have
 * tests of their own. Tables and their base messages are namespace-scope objects initialised from
 * top to bottom, so a base message must stand above the table that copies it.
 */
#include "sync/contracts/sync_v5_contract.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "support/contract_fixtures.h"
#include "sync/contracts/sync_v5_entity_payloads.h"
#include "sync/contracts/sync_v5_value_forms.h"
#include "utils/errors.h"
#include "utils/format_error.h"

namespace vellumby {
namespace {

using namespace test;

// The loops over this list expect each type to pass in a push, a pull page and a bootstrap page,
// while a personal replacement refuses account_setting. A type added to the contract is covered by
// those loops once it is listed here. The value shared_page, which several tables use as an entity
// type, is left out because those cases expect invalid_enum for it.
const std::vector<std::string> kAllTypes{
    "document",       "note", "person",   "person_alias", "person_fact", "person_important_date",
    "person_event",   "tag",  "note_tag", "category",     "attachment",  "attachment_link",
    "account_setting"};

// One message of a kind, made valid and then changed; `expected` is "code/field" or "passed".
struct MessageCase {
    // Selects the rule set, and is itself test data: the first table passes kinds the validator
    // must refuse, including the empty text.
    std::string kind;
    // Takes no part in the check. It reaches the test log through operator<<, which is what ties a
    // failure back to its row, since the generated test names carry just an index.
    std::string name;
    // Called inside the test body, so a change made through `with` runs at that point and not
    // while the tables are being initialised.
    std::function<Json()> make;
    // For a rule inside a nested object the field is the innermost name, not a path: a broken
    // device_id in the second mutation is expected as invalid_format/device_id.
    std::string expected;
};

// GoogleTest uses this operator to print the parameter of a failing case. It has to stay in the
// namespace of MessageCase to be found by argument-dependent lookup; without it the log would show
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const MessageCase& c) {
    return out << c.kind << ": " << c.name;
}

// Holds no state, so cases can't influence one another. Each table below joins this one suite
// through its own INSTANTIATE_TEST_SUITE_P, which lets them share a single test body.
class SyncV5ContractRulesTest : public ::testing::TestWithParam<MessageCase> {};

// The validator stops at the first broken rule, so one text is enough to describe the outcome.
// That also makes the order of checks part of what is tested: reordering two rules leaves the
// single-error cases green and breaks the ones that carry two errors.
TEST_P(SyncV5ContractRulesTest, FirstFailingRule) {
    const MessageCase& c = GetParam();
    EXPECT_EQ(contractFailure(c.kind.c_str(), c.make()), c.expected);
}

// Applies `change` to a copy of `message`.
std::function<Json()> with(Json message, std::function<void(Json&)> change) {
    // Message and change are moved into the closure, which therefore owns them and stays valid
    // after the temporaries in the table row are gone.
    return [message = std::move(message), change = std::move(change)] {
        // The closure isn't mutable, so its message is const and can't be edited in place. The
        // copy also makes repeated calls start from the same valid message instead of piling
        // changes up.
        Json copy = message;
        change(copy);
        return copy;
    };
}

// Wraps a message that needs no change, so that unchanged and changed messages fit the same `make`
// field of a row.
std::function<Json()> as(Json message) {
    return [message = std::move(message)] { return message; };
}

// The copies are identical, ids included. The tables expect 50 equal mutations, 100 equal changes
// and 500 equal entities to pass, so the contract sets no uniqueness rule for ids within a list. A
// count of 0 gives an empty list, not null.
Json repeated(const Json& element, std::size_t count) {
    Json list = Json::array();
    for (std::size_t i = 0; i < count; ++i) list.push_back(element);
    return list;
}

// Returns a reference into the request, so an assignment through it edits the message itself. The
// non-const operator[] creates a key that isn't there, which is how cases add optional or
// unexpected keys, but it also means a misspelt key adds a field instead of failing.
Json& firstMutation(Json& request) { return request["mutations"][0]; }
Json& firstChange(Json& request) { return request["mutations"][0]["changes"][0]; }

// Two refusals come before the rules of a kind. An unknown kind is reported with the given kind as
// the field, so the empty kind ends in a bare slash. A message that isn't an object is reported as
// invalid_type with the kind as the field, and a JSON null counts as such. A mutation, though a
// real part of push_request, can't be validated on its own.
const MessageCase kUnknownAndShapeCases[] = {
    {"push_response", "unknown kind", as(Json::object()), "unknown_fixture_kind/push_response"},
    {"mutation", "inner rules are not kinds", as(mutation()), "unknown_fixture_kind/mutation"},
    {"", "empty kind", as(Json::object()), "unknown_fixture_kind/"},
    {"sync_state", "not an object", as(Json::array()), "invalid_type/sync_state"},
    {"push_request", "null", as(Json(nullptr)), "invalid_type/push_request"},
};
// The first argument becomes the prefix of the test names and has to be unique within the suite.
// The rest of the name is the row index, so inserting a row shifts the names of the rows after it;
// a filter by number should be looked up again after an edit.
INSTANTIATE_TEST_SUITE_P(Kinds, SyncV5ContractRulesTest,
                         ::testing::ValuesIn(kUnknownAndShapeCases));

// The smallest accepted state: a generation of 0 is valid, a negative one isn't. The int literals
// are stored as signed numbers, while the rows using Json::parse produce unsigned ones for
// non-negative values, so the table covers both forms an integer can have.
const Json kSyncState{{"schema_version", 2}, {"personal_data_generation", 0}};

// Numbers are judged by type as well as value. The schema version 2.0 compares equal to 2 yet is
// refused, and 1.0 isn't a generation. The value 9007199254740993 is 2^53 + 1, which a double
// can't represent, so it would show a detour through floating point. The upper end is the signed
// 64-bit range: 2^63 - 1 passes, whereas 2^63 and 2^64 - 1 fit an unsigned number but are refused
// rather than wrapped to a negative one.
const MessageCase kSyncStateCases[] = {
    {"sync_state", "valid", as(kSyncState), "passed"},
    {"sync_state", "parsed",
     as(Json::parse(R"({"schema_version":2,"personal_data_generation":9007199254740993})")),
     "passed"},
    {"sync_state", "empty", as(Json::object()), "missing_field/schema_version"},
    {"sync_state", "no generation",
     with(kSyncState, [](Json& m) { m.erase("personal_data_generation"); }),
     "missing_field/personal_data_generation"},
    {"sync_state", "extra key", with(kSyncState, [](Json& m) { m["server_time"] = kInstant; }),
     "unexpected_field/server_time"},
    {"sync_state", "schema 3", with(kSyncState, [](Json& m) { m["schema_version"] = 3; }),
     "unsupported_schema_version/schema_version"},
    {"sync_state", "schema 2.0", with(kSyncState, [](Json& m) { m["schema_version"] = 2.0; }),
     "unsupported_schema_version/schema_version"},
    {"sync_state", "negative generation",
     with(kSyncState, [](Json& m) { m["personal_data_generation"] = -1; }),
     "invalid_type/personal_data_generation"},
    {"sync_state", "real generation",
     with(kSyncState, [](Json& m) { m["personal_data_generation"] = 1.0; }),
     "invalid_type/personal_data_generation"},
    {"sync_state", "generation 2^63 - 1",
     as(Json::parse(R"({"schema_version":2,"personal_data_generation":9223372036854775807})")),
     "passed"},
    {"sync_state", "generation 2^63",
     as(Json::parse(R"({"schema_version":2,"personal_data_generation":9223372036854775808})")),
     "invalid_type/personal_data_generation"},
    {"sync_state", "generation 2^64 - 1",
     as(Json::parse(R"({"schema_version":2,"personal_data_generation":18446744073709551615})")),
     "invalid_type/personal_data_generation"},
};
INSTANTIATE_TEST_SUITE_P(SyncState, SyncV5ContractRulesTest, ::testing::ValuesIn(kSyncStateCases));

// Follows the checks from the outside in: the keys of the request, its schema version, the number
// of mutations (1 to 50), then the mutations in list order with 1 to 100 changes each. The case
// with schema "2" and no mutations expects the schema error, so the version comes before the
// count. The last row has a name that is a text but not valid UTF-8; it fails under
// canonical_json, because such a text has no canonical form.
const MessageCase kPushRequestCases[] = {
    {"push_request", "valid", as(pushRequest()), "passed"},
    {"push_request", "50 mutations", as(pushRequest(repeated(mutation(), 50))), "passed"},
    {"push_request", "51 mutations", as(pushRequest(repeated(mutation(), 51))),
     "invalid_count/mutations"},
    {"push_request", "no mutations", as(pushRequest(Json::array())), "invalid_count/mutations"},
    {"push_request", "mutations not a list",
     with(pushRequest(), [](Json& m) { m["mutations"] = mutation(); }), "invalid_type/mutations"},
    {"push_request", "mutation not an object", as(pushRequest(Json::array({mutation(), "m"}))),
     "invalid_type/mutation"},
    {"push_request", "missing schema",
     with(pushRequest(), [](Json& m) { m.erase("schema_version"); }),
     "missing_field/schema_version"},
    {"push_request", "extra key", with(pushRequest(), [](Json& m) { m["device_id"] = kUuidB; }),
     "unexpected_field/device_id"},
    {"push_request", "schema before count",
     with(pushRequest(Json::array()), [](Json& m) { m["schema_version"] = "2"; }),
     "unsupported_schema_version/schema_version"},
    {"push_request", "a later mutation fails",
     as(pushRequest(
         Json::array({mutation(), with(mutation(), [](Json& m) { m["device_id"] = "d"; })()}))),
     "invalid_format/device_id"},

    // mutation
    {"push_request", "mutation with everything",
     with(pushRequest(),
          [](Json& m) {
              // Adds both extra keys a mutation may carry in one message, showing that they can
              // appear together. Null isn't a way of leaving them out: the rows that set either
              // one to null expect invalid_type.
              firstMutation(m)["conflict_resolution"] = conflictResolution();
              firstMutation(m)["personal_data_generation"] = 7;
          }),
     "passed"},
    {"push_request", "mutation generation 0",
     with(pushRequest(), [](Json& m) { firstMutation(m)["personal_data_generation"] = 0; }),
     "passed"},
    {"push_request", "mutation generation null",
     with(pushRequest(), [](Json& m) { firstMutation(m)["personal_data_generation"] = nullptr; }),
     "invalid_type/personal_data_generation"},
    {"push_request", "mutation without changes",
     with(pushRequest(), [](Json& m) { firstMutation(m).erase("changes"); }),
     "missing_field/changes"},
    {"push_request", "mutation extra key",
     with(pushRequest(), [](Json& m) { firstMutation(m)["sequence"] = 1; }),
     "unexpected_field/sequence"},
    {"push_request", "upper-case mutation id",
     with(
         pushRequest(),
         [](Json& m) { firstMutation(m)["mutation_id"] = "0B7E6F2C-1D3A-4C5B-9E8F-0A1B2C3D4E5F"; }),
     "invalid_format/mutation_id"},
    {"push_request", "broken device id",
     with(pushRequest(), [](Json& m) { firstMutation(m)["device_id"] = 1; }),
     "invalid_format/device_id"},
    {"push_request", "generation before schema",
     with(pushRequest(),
          [](Json& m) {
              // Both values are wrong, and both belong to the mutation, not to the request around
              // it. The generation is reported, so it is checked before the mutation's schema
              // version; with the checks swapped the result would be
              // unsupported_schema_version/schema_version.
              firstMutation(m)["personal_data_generation"] = -1;
              firstMutation(m)["schema_version"] = 1;
          }),
     "invalid_type/personal_data_generation"},
    {"push_request", "mutation schema 1",
     with(pushRequest(), [](Json& m) { firstMutation(m)["schema_version"] = 1; }),
     "unsupported_schema_version/schema_version"},
    {"push_request", "100 changes",
     as(pushRequest(Json::array({mutation(repeated(pushChange(), 100))}))), "passed"},
    {"push_request", "101 changes",
     as(pushRequest(Json::array({mutation(repeated(pushChange(), 101))}))),
     "invalid_count/changes"},
    {"push_request", "0 changes", as(pushRequest(Json::array({mutation(Json::array())}))),
     "invalid_count/changes"},
    {"push_request", "changes not a list",
     with(pushRequest(), [](Json& m) { firstMutation(m)["changes"] = "c"; }),
     "invalid_type/changes"},
    {"push_request", "change not an object",
     as(pushRequest(Json::array({mutation(Json::array({pushChange(), 1}))}))),
     "invalid_type/change"},
    {"push_request", "conflict resolution null",
     with(pushRequest(), [](Json& m) { firstMutation(m)["conflict_resolution"] = nullptr; }),
     "invalid_type/conflict_resolution"},
    {"push_request", "conflict resolution list",
     with(pushRequest(), [](Json& m) { firstMutation(m)["conflict_resolution"] = Json::array(); }),
     "invalid_type/conflict_resolution"},
    {"push_request", "changes before conflict resolution",
     with(pushRequest(),
          [](Json& m) {
              // On its own this null gives invalid_type/conflict_resolution, as an earlier row
              // shows. Together with a broken operation the operation is reported, so the whole
              // list of changes is checked before the resolution.
              firstMutation(m)["conflict_resolution"] = nullptr;
              firstChange(m)["operation"] = "merge";
          }),
     "invalid_enum/operation"},
    {"push_request", "conflict resolution of another kind",
     with(pushRequest(),
          [](Json& m) {
              // Starts from a valid resolution and breaks one value. The error is the one the
              // conflict_resolution kind gives for its own field, so the nested object follows the
              // same rules as a message of that kind.
              firstMutation(m)["conflict_resolution"] = conflictResolution();
              firstMutation(m)["conflict_resolution"]["resolution"] = "merge";
          }),
     "invalid_enum/resolution"},
    {"push_request", "conflict resolution without version",
     with(pushRequest(),
          [](Json& m) {
              // The resolution has to be put in place first, because the erase needs an object
              // that holds the key.
              firstMutation(m)["conflict_resolution"] = conflictResolution();
              firstMutation(m)["conflict_resolution"].erase("current_server_version");
          }),
     "missing_field/current_server_version"},

    // push change
    {"push_request", "delete change",
     with(pushRequest(),
          [](Json& m) {
              // A deletion carries the payload key with an explicit null. The next two rows close
              // the alternatives: an empty object gives invalid_payload/delete_payload, and
              // leaving the key out gives missing_field/payload.
              firstChange(m)["operation"] = "delete";
              firstChange(m)["payload"] = nullptr;
          }),
     "passed"},
    {"push_request", "delete with an empty payload",
     with(pushRequest(),
          [](Json& m) {
              // An empty object isn't read as "no payload". Its error names delete_payload instead
              // of payload, which keeps it apart from an upsert whose payload has the wrong type.
              firstChange(m)["operation"] = "delete";
              firstChange(m)["payload"] = Json::object();
          }),
     "invalid_payload/delete_payload"},
    {"push_request", "delete without payload key",
     with(pushRequest(),
          [](Json& m) {
              // The presence of keys is checked before the meaning of the operation, so a deletion
              // isn't excused from naming its payload.
              firstChange(m)["operation"] = "delete";
              firstChange(m).erase("payload");
          }),
     "missing_field/payload"},
    {"push_request", "change extra key",
     with(pushRequest(), [](Json& m) { firstChange(m)["server_version"] = 1; }),
     "unexpected_field/server_version"},
    {"push_request", "unknown entity type",
     with(pushRequest(), [](Json& m) { firstChange(m)["entity_type"] = "tags"; }),
     "invalid_enum/entity_type"},
    {"push_request", "broken entity id",
     with(pushRequest(), [](Json& m) { firstChange(m)["entity_id"] = "x"; }),
     "invalid_format/entity_id"},
    {"push_request", "negative base version",
     with(pushRequest(), [](Json& m) { firstChange(m)["base_server_version"] = -1; }),
     "invalid_type/base_server_version"},
    {"push_request", "real base version",
     with(pushRequest(), [](Json& m) { firstChange(m)["base_server_version"] = 3.0; }),
     "invalid_type/base_server_version"},
    {"push_request", "instant without milliseconds",
     with(pushRequest(),
          [](Json& m) { firstChange(m)["client_modified_at"] = "2024-01-01T12:00:00Z"; }),
     "invalid_format/client_modified_at"},
    {"push_request", "other operation",
     with(pushRequest(), [](Json& m) { firstChange(m)["operation"] = "patch"; }),
     "invalid_enum/operation"},
    {"push_request", "values before operation",
     with(pushRequest(),
          [](Json& m) {
              // Alone, the operation gives invalid_enum/operation. With a broken time next to it
              // the time is reported, so the plain values of a change are checked before its
              // operation is interpreted.
              firstChange(m)["operation"] = "patch";
              firstChange(m)["client_modified_at"] = "now";
          }),
     "invalid_format/client_modified_at"},
    {"push_request", "upsert without payload",
     with(pushRequest(), [](Json& m) { firstChange(m)["payload"] = nullptr; }),
     "invalid_type/payload"},
    {"push_request", "upsert with forbidden key",
     with(pushRequest(), [](Json& m) { firstChange(m)["payload"]["owner_id"] = kUuidA; }),
     "unexpected_field/owner_id"},
    {"push_request", "upsert in replica form",
     with(pushRequest(), [](Json& m) { firstChange(m)["payload"] = replicaPayload("tag"); }),
     "unexpected_field/created_at"},
    {"push_request", "upsert breaking the entity rules",
     with(pushRequest(), [](Json& m) { firstChange(m)["payload"]["name"] = " "; }),
     "invalid_type/name"},
    {"push_request", "text that is not UTF-8",
     with(pushRequest(), [](Json& m) { firstChange(m)["payload"]["name"] = "a\xff"; }),
     "invalid_type/canonical_json"},
};
INSTANTIATE_TEST_SUITE_P(PushRequest, SyncV5ContractRulesTest,
                         ::testing::ValuesIn(kPushRequestCases));

// Runs the push form of each listed type through a complete request, so a type that is accepted by
// name but lacks working payload rules would show up here.
TEST(SyncV5ContractTest, EveryEntityTypeCanBePushed) {
    for (const auto& type : kAllTypes) {
        // The type is streamed into the assertion because the loop reuses one test, and the code
        // and field alone wouldn't tell which type failed.
        EXPECT_EQ(
            contractFailure("push_request",
                            pushRequest(Json::array({mutation(Json::array({pushChange(type)}))}))),
            "passed")
            << type;
    }
}

// A tag whose payload's canonical text is exactly `bytes` long.
Json tagPayloadOfSize(std::size_t bytes) {
    // Measures the frame around an empty name, {"name":""}, which is 11 bytes, and fills up the
    // rest: for 262,144 bytes the name gets 262,133. This works as long as each filler character
    // takes one byte in the canonical text. `bytes` must not be below the frame size, since the
    // unsigned subtraction would wrap to a huge length.
    const std::size_t empty = SyncV5Contract::canonicalSize(Json{{"name", ""}});
    return Json{{"name", filler(bytes - empty)}};
}

// Lengthens the tag names of every change of every mutation so that `measure` of
// the message reaches exactly `target` bytes.
void growTagNames(Json& message, std::size_t target, const std::function<Json&(Json&)>& measured) {
    // Pointers into the message, gathered first so that the growth can be divided by their number.
    // They stay valid because the loop below replaces name texts and doesn't add or remove list
    // elements.
    std::vector<Json*> payloads;
    for (Json& m : message["mutations"]) {
        for (Json& change : m["changes"]) payloads.push_back(&change["payload"]);
    }
    // `measured` picks the part whose size counts: the whole request or a single mutation. The
    // growth is spread over the payloads of the whole message, so the part picked has to contain
    // all of them, or the target would be missed.
    const std::size_t now = SyncV5Contract::canonicalSize(measured(message));
    // Guards the subtraction below, which is unsigned and would wrap if the message were already
    // too long. A failed ASSERT leaves just this helper, which is why it returns void; the calling
    // test carries on.
    ASSERT_LE(now, target);
    const std::size_t missing = target - now;
    // Equal shares, with the remainder going to the last payload: 1,003 missing bytes over 5
    // payloads give 200 to the first four and 203 to the last. Spreading the text keeps single
    // payloads well below their own limit, so the larger limit is the one being tested.
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const std::size_t share =
            missing / payloads.size() + (i + 1 == payloads.size() ? missing % payloads.size() : 0);
        (*payloads[i])["name"] = (*payloads[i])["name"].get<std::string>() + filler(share);
    }
    // Confirms the premise of the arithmetic, that a filler character adds exactly one byte. The
    // tests that follow rely on standing precisely on the limit, where one more byte must tip the
    // result.
    ASSERT_EQ(SyncV5Contract::canonicalSize(measured(message)), target);
}

// Tests the limit from both sides, since being one byte off in either direction would go unnoticed
// with a clearly small and a clearly large payload.
TEST(SyncV5ContractTest, PayloadLimitIs256KiB) {
    Json request = pushRequest(
        Json::array({mutation(Json::array({pushChange("tag", tagPayloadOfSize(262'144))}))}));
    EXPECT_EQ(contractFailure("push_request", request), "passed");
    // One byte more than the accepted payload. The code is the one for mutation limits, while the
    // field change_payload tells it apart from a mutation that is too large as a whole.
    firstChange(request)["payload"] = tagPayloadOfSize(262'145);
    EXPECT_EQ(contractFailure("push_request", request), "mutation_limit_exceeded/change_payload");
    // Multi-byte characters count as their UTF-8 bytes.
    firstChange(request)["payload"] = tagPayloadOfSize(262'143);
    // Drops one filler character and appends a two-byte one: 262,143 - 1 + 2 = 262,144 bytes, with
    // the number of characters unchanged. A limit counted in characters would still see 262,143.
    firstChange(request)["payload"]["name"] =
        firstChange(request)["payload"]["name"].get<std::string>().substr(1) + "é";
    // Shows that the swap really lands on the limit; otherwise the pass below could come from a
    // payload that is merely smaller.
    EXPECT_EQ(SyncV5Contract::canonicalSize(firstChange(request)["payload"]), 262'144u);
    EXPECT_EQ(contractFailure("push_request", request), "passed");
}

// The limit applies to the canonical text of a single mutation, with the keys around its changes
// included, and not to the sum of its payloads.
TEST(SyncV5ContractTest, MutationLimitIs1MiB) {
    // With five changes a payload comes to about 209,700 bytes, below the 262,144 allowed for one.
    // A single payload of 1 MiB would fail its own limit first and this limit wouldn't be reached.
    Json request =
        pushRequest(Json::array({mutation(repeated(pushChange("tag", Json{{"name", "t"}}), 5))}));
    // The request is a little longer than the mutation inside it, so the mutation is measured, not
    // the message. Growing all payloads is fine here because the request holds this one mutation.
    growTagNames(request, 1'048'576, [](Json& m) -> Json& { return m["mutations"][0]; });
    EXPECT_EQ(contractFailure("push_request", request), "passed");
    // Brings the mutation to 1,048,577 bytes. The payload that grows is still far from its own
    // limit, so the result can come just from the mutation limit.
    firstChange(request)["payload"]["name"] =
        firstChange(request)["payload"]["name"].get<std::string>() + "x";
    EXPECT_EQ(contractFailure("push_request", request), "mutation_limit_exceeded/mutation");
}

TEST(SyncV5ContractTest, PushRequestLimitIs4MiB) {
    // Five mutations of four changes share 4 MiB: about 838,900 bytes per mutation and 209,700 per
    // payload, both below their own limits. The counts are also far below 50 mutations and 100
    // changes.
    Json request =
        pushRequest(repeated(mutation(repeated(pushChange("tag", Json{{"name", "t"}}), 4)), 5));
    // Hands back the message itself, because this limit covers the whole request, including its
    // schema version and brackets.
    growTagNames(request, 4'194'304, [](Json& m) -> Json& { return m; });
    EXPECT_EQ(contractFailure("push_request", request), "passed");
    // The code changes with the level: a request that is too long gives batch_limit_exceeded,
    // whereas payloads and mutations give mutation_limit_exceeded.
    firstChange(request)["payload"]["name"] =
        firstChange(request)["payload"]["name"].get<std::string>() + "x";
    EXPECT_EQ(contractFailure("push_request", request), "batch_limit_exceeded/push_request");
}

// The status decides which other keys belong to a result. Applied needs a sequence of at least 1
// and a non-empty list of applied changes; conflict needs a conflict object; rejected needs an
// error. A needed key that is absent gives invalid_type, not missing_field, because its necessity
// depends on the status. A key of another status is refused by its presence, so even a null error
// on an applied result gives invalid_payload/mutation_result.
const MessageCase kMutationResultCases[] = {
    {"mutation_result", "applied", as(appliedResult()), "passed"},
    {"mutation_result", "conflict", as(conflictResult()), "passed"},
    {"mutation_result", "rejected", as(rejectedResult()), "passed"},
    {"mutation_result", "missing status", with(appliedResult(), [](Json& m) { m.erase("status"); }),
     "missing_field/status"},
    {"mutation_result", "extra key", with(appliedResult(), [](Json& m) { m["server_time"] = 1; }),
     "unexpected_field/server_time"},
    {"mutation_result", "broken mutation id",
     with(appliedResult(), [](Json& m) { m["mutation_id"] = ""; }), "invalid_format/mutation_id"},
    {"mutation_result", "other status", with(appliedResult(), [](Json& m) { m["status"] = "ok"; }),
     "invalid_enum/status"},
    {"mutation_result", "status not a text",
     with(appliedResult(), [](Json& m) { m["status"] = 1; }), "invalid_enum/status"},
    {"mutation_result", "applied with null error",
     with(appliedResult(), [](Json& m) { m["error"] = nullptr; }),
     "invalid_payload/mutation_result"},
    {"mutation_result", "applied with conflict",
     with(appliedResult(), [](Json& m) { m["conflict"] = conflict(); }),
     "invalid_payload/mutation_result"},
    {"mutation_result", "applied without sequence",
     with(appliedResult(), [](Json& m) { m.erase("sequence"); }), "invalid_type/sequence"},
    {"mutation_result", "applied sequence 0",
     with(appliedResult(), [](Json& m) { m["sequence"] = 0; }), "invalid_type/sequence"},
    {"mutation_result", "rules before forbidden keys",
     with(appliedResult(),
          [](Json& m) {
              // The sequence breaks a rule of the applied status and the error key doesn't belong
              // to it. The sequence is reported, so the values a status needs are checked before
              // the keys it rules out.
              m["sequence"] = 0;
              m["error"] = errorObject();
          }),
     "invalid_type/sequence"},
    {"mutation_result", "applied without changes",
     with(appliedResult(), [](Json& m) { m.erase("applied_changes"); }),
     "invalid_type/applied_changes"},
    {"mutation_result", "applied with no changes",
     with(appliedResult(), [](Json& m) { m["applied_changes"] = Json::array(); }),
     "invalid_count/applied_changes"},
    {"mutation_result", "applied change not an object",
     with(appliedResult(), [](Json& m) { m["applied_changes"].push_back("x"); }),
     "invalid_type/applied_change"},
    {"mutation_result", "applied change extra key",
     with(appliedResult(), [](Json& m) { m["applied_changes"][0]["operation"] = "upsert"; }),
     "unexpected_field/operation"},
    {"mutation_result", "applied change without version",
     with(appliedResult(), [](Json& m) { m["applied_changes"][0].erase("server_version"); }),
     "missing_field/server_version"},
    {"mutation_result", "applied change of unknown type",
     with(appliedResult(), [](Json& m) { m["applied_changes"][0]["entity_type"] = "page"; }),
     "invalid_enum/entity_type"},
    {"mutation_result", "applied change broken id",
     with(appliedResult(), [](Json& m) { m["applied_changes"][0]["entity_id"] = kUuidA + "0"; }),
     "invalid_format/entity_id"},
    {"mutation_result", "applied change version 0",
     with(appliedResult(), [](Json& m) { m["applied_changes"][0]["server_version"] = 0; }),
     "invalid_type/server_version"},
    {"mutation_result", "conflict with sequence",
     with(conflictResult(), [](Json& m) { m["sequence"] = 3; }), "invalid_payload/mutation_result"},
    {"mutation_result", "conflict with applied changes",
     with(conflictResult(), [](Json& m) { m["applied_changes"] = nullptr; }),
     "invalid_payload/mutation_result"},
    {"mutation_result", "conflict without conflict",
     with(conflictResult(), [](Json& m) { m.erase("conflict"); }), "invalid_type/conflict"},
    {"mutation_result", "conflict breaking its rules",
     with(conflictResult(), [](Json& m) { m["conflict"]["kind"] = "edit"; }), "invalid_enum/kind"},
    {"mutation_result", "rejected with conflict",
     with(rejectedResult(), [](Json& m) { m["conflict"] = nullptr; }),
     "invalid_payload/mutation_result"},
    {"mutation_result", "rejected without error",
     with(rejectedResult(), [](Json& m) { m.erase("error"); }), "invalid_type/error"},
    {"mutation_result", "rejected with unknown code",
     with(rejectedResult(), [](Json& m) { m["error"]["code"] = "teapot"; }), "invalid_enum/code"},
};
INSTANTIATE_TEST_SUITE_P(MutationResult, SyncV5ContractRulesTest,
                         ::testing::ValuesIn(kMutationResultCases));

// Picks one of the two sides for editing. Both have the same shape and the same inner fields, so
// the reported field alone doesn't tell which side was refused.
Json& side(Json& conflict, const char* which) { return conflict[which]; }

// Besides conflicts this table holds their resolutions and tombstones. The kind limits the
// operations of the two sides: edit_edit takes two upserts, edit_delete exactly one delete on
// either side, and create_create_journal two upserts plus a real calendar date. For the other
// kinds the journal date isn't examined, so "x" passes. The base version may be 0 while the
// current version starts at 1. Dates are checked against the calendar: 2024-02-30 and 2023-02-29
// are refused although their digits have the right pattern.
const MessageCase kConflictCases[] = {
    {"conflict", "edit edit", as(conflict()), "passed"},
    {"conflict", "edit delete", as(conflict("edit_delete")), "passed"},
    {"conflict", "delete edit",
     with(conflict("edit_delete"),
          [](Json& m) { std::swap(m["local_change"], m["server_change"]); }),
     "passed"},
    {"conflict", "journal creation", as(conflict("create_create_journal")), "passed"},
    {"conflict", "sides are not entity-checked",
     with(conflict(),
          [](Json& m) {
              // Neither the key nor the value would do in a push: the key belongs to no tag, and a
              // fraction has no canonical text. A side of a conflict is therefore checked for its
              // shape and for forbidden keys, not against the rules of its entity type.
              side(m, "local_change")["payload"] = Json{{"anything", 1.5}};
          }),
     "passed"},
    {"conflict", "journal date on another kind",
     with(conflict(), [](Json& m) { m["journal_date"] = "x"; }), "passed"},
    {"conflict", "missing server time",
     with(conflict(), [](Json& m) { m.erase("server_changed_at"); }),
     "missing_field/server_changed_at"},
    {"conflict", "extra key", with(conflict(), [](Json& m) { m["note"] = ""; }),
     "unexpected_field/note"},
    {"conflict", "broken id", with(conflict(), [](Json& m) { m["conflict_id"] = nullptr; }),
     "invalid_format/conflict_id"},
    {"conflict", "other kind", with(conflict(), [](Json& m) { m["kind"] = "delete_delete"; }),
     "invalid_enum/kind"},
    {"conflict", "unknown entity type",
     with(conflict(), [](Json& m) { m["entity_type"] = "shared_page"; }),
     "invalid_enum/entity_type"},
    {"conflict", "broken entity id", with(conflict(), [](Json& m) { m["entity_id"] = 5; }),
     "invalid_format/entity_id"},
    {"conflict", "negative base version",
     with(conflict(), [](Json& m) { m["base_server_version"] = -2; }),
     "invalid_type/base_server_version"},
    {"conflict", "base version 0", with(conflict(), [](Json& m) { m["base_server_version"] = 0; }),
     "passed"},
    {"conflict", "current version 0",
     with(conflict(), [](Json& m) { m["current_server_version"] = 0; }),
     "invalid_type/current_server_version"},
    {"conflict", "local time broken",
     with(conflict(), [](Json& m) { m["local_changed_at"] = "2024-02-30T00:00:00.000Z"; }),
     "invalid_format/local_changed_at"},
    {"conflict", "server time broken",
     with(conflict(), [](Json& m) { m["server_changed_at"] = ""; }),
     "invalid_format/server_changed_at"},
    {"conflict", "journal creation without date",
     with(conflict("create_create_journal"), [](Json& m) { m.erase("journal_date"); }),
     "invalid_format/journal_date"},
    {"conflict", "journal creation on a broken date",
     with(conflict("create_create_journal"), [](Json& m) { m["journal_date"] = "2023-02-29"; }),
     "invalid_format/journal_date"},
    {"conflict", "journal date before sides",
     with(conflict("create_create_journal"),
          [](Json& m) {
              // Both the date and the local side are wrong here. The date is reported, so the
              // extra need of this kind is checked before either side is opened.
              m.erase("journal_date");
              m["local_change"] = nullptr;
          }),
     "invalid_format/journal_date"},
    {"conflict", "local side not an object",
     with(conflict(), [](Json& m) { m["local_change"] = "upsert"; }), "invalid_type/local_change"},
    {"conflict", "server side not an object",
     with(conflict(), [](Json& m) { m["server_change"] = nullptr; }), "invalid_type/server_change"},
    {"conflict", "local side before server side",
     with(conflict(),
          [](Json& m) {
              // The server side is broken in the coarser way, yet the operation of the local side
              // is reported. The local side is thus checked to the end before the server side is
              // looked at.
              m["server_change"] = nullptr;
              side(m, "local_change")["operation"] = "patch";
          }),
     "invalid_enum/operation"},
    {"conflict", "side extra key",
     with(conflict(), [](Json& m) { side(m, "server_change")["server_version"] = 2; }),
     "unexpected_field/server_version"},
    {"conflict", "side without payload",
     with(conflict(), [](Json& m) { side(m, "server_change").erase("payload"); }),
     "missing_field/payload"},
    {"conflict", "deleted side with payload",
     with(conflict("edit_delete"),
          [](Json& m) { side(m, "server_change")["payload"] = Json::object(); }),
     "invalid_payload/delete_payload"},
    {"conflict", "upserted side without payload",
     with(conflict(), [](Json& m) { side(m, "local_change")["payload"] = nullptr; }),
     "invalid_type/payload"},
    {"conflict", "upserted side with forbidden key",
     with(conflict(),
          [](Json& m) {
              // The forbidden key sits one level down, inside `meta`, and is still found and named
              // without its parent. The search for such keys covers nested objects, in contrast to
              // the entity rules, which aren't applied to a side.
              side(m, "server_change")["payload"]["meta"] = Json{{"offset", 0}};
          }),
     "unexpected_field/offset"},
    {"conflict", "side of another operation",
     with(conflict(), [](Json& m) { side(m, "server_change")["operation"] = "create"; }),
     "invalid_enum/operation"},
    {"conflict", "edit delete of two deletes",
     with(conflict("edit_delete"),
          [](Json& m) {
              // The server side is a deletion already, so this gives two of them. Both sides pass
              // on their own, and the refusal comes from the pairing, reported as conflict_kind
              // and not as a field of a side.
              m["local_change"] = Json{{"operation", "delete"}, {"payload", nullptr}};
          }),
     "invalid_payload/conflict_kind"},
    {"conflict", "edit delete of two upserts",
     with(conflict(), [](Json& m) { m["kind"] = "edit_delete"; }), "invalid_payload/conflict_kind"},
    {"conflict", "edit edit with a delete",
     with(conflict("edit_delete"), [](Json& m) { m["kind"] = "edit_edit"; }),
     "invalid_payload/conflict_kind"},
    {"conflict", "journal creation with a delete",
     with(conflict("edit_delete"),
          [](Json& m) {
              // The kind changes on a conflict whose server side is a deletion.
              m["kind"] = "create_create_journal";
              // A valid date is needed to get past the date check, which comes first; without it
              // the result would be invalid_format/journal_date and the pairing of the sides would
              // go untested. The 29th is real because 2024 is a leap year.
              m["journal_date"] = "2024-02-29";
          }),
     "invalid_payload/conflict_kind"},

    {"conflict_resolution", "use local", as(conflictResolution()), "passed"},
    {"conflict_resolution", "keep server",
     with(conflictResolution(), [](Json& m) { m["resolution"] = "keep_server"; }), "passed"},
    {"conflict_resolution", "merge notes",
     with(conflictResolution(), [](Json& m) { m["resolution"] = "merge_plaintext_notes"; }),
     "passed"},
    {"conflict_resolution", "broken id",
     with(conflictResolution(), [](Json& m) { m["conflict_id"] = "c"; }),
     "invalid_format/conflict_id"},
    {"conflict_resolution", "version 0",
     with(conflictResolution(), [](Json& m) { m["current_server_version"] = 0; }),
     "invalid_type/current_server_version"},
    {"conflict_resolution", "extra key",
     with(conflictResolution(), [](Json& m) { m["notes"] = Json::array(); }),
     "unexpected_field/notes"},

    {"tombstone", "valid", as(tombstone()), "passed"},
    {"tombstone", "missing time", with(tombstone(), [](Json& m) { m.erase("deleted_at"); }),
     "missing_field/deleted_at"},
    {"tombstone", "extra key", with(tombstone(), [](Json& m) { m["payload"] = nullptr; }),
     "unexpected_field/payload"},
    {"tombstone", "unknown type", with(tombstone(), [](Json& m) { m["entity_type"] = nullptr; }),
     "invalid_enum/entity_type"},
    {"tombstone", "broken id", with(tombstone(), [](Json& m) { m["entity_id"] = "-"; }),
     "invalid_format/entity_id"},
    {"tombstone", "version 0", with(tombstone(), [](Json& m) { m["server_version"] = 0; }),
     "invalid_type/server_version"},
    {"tombstone", "broken time",
     with(tombstone(), [](Json& m) { m["deleted_at"] = "2024-01-01T12:00:00.000+00:00"; }),
     "invalid_format/deleted_at"},
};
INSTANTIATE_TEST_SUITE_P(Conflict, SyncV5ContractRulesTest, ::testing::ValuesIn(kConflictCases));

// By default a pull page has two entries: the first change of entry 0 is an upsert and that of
// entry 1 a deletion with a tombstone. Upsert cases therefore edit index 0 and tombstone cases
// index 1.
Json& entry(Json& page, std::size_t index) { return page["entries"][index]; }
// Reaches the first change of an entry directly, as the cases alter a field of a change and not
// its place in the list.
Json& ledgerChange(Json& page, std::size_t index) { return page["entries"][index]["changes"][0]; }

// Builds a page from bare numbers so that a row reads as the rule it tests: after, cursor, then
// the sequences. They must rise strictly, start above `after` and not go past `cursor`, as in 0,
// 100, {3, 50, 99}, where the gaps are fine.
Json pageOfSequences(std::uint64_t after, std::uint64_t cursor,
                     std::initializer_list<std::uint64_t> sequences) {
    // The entries keep the order given. Nothing is sorted or made unique, as cases such as {7, 6}
    // and {5, 5} are there to be refused.
    Json entries = Json::array();
    for (const auto sequence : sequences) entries.push_back(ledgerEntry(sequence));
    Json page = pullPage(entries);
    // Replaces the default position of the page. Both ends have to fit the given sequences, or a
    // case meant to pass would fail on the cursor.
    page["after_sequence"] = after;
    page["cursor"] = cursor;
    return page;
}

// The unchanged page starts after sequence 10: with no entries a cursor of 10 passes and 9 is
// refused. Sequence 0 is an invalid type, not a cursor error, because the range of the number is
// checked before its place on the page. Payloads must have the stored form, so a push payload
// lacks created_at. A deletion has to bring a tombstone that repeats the type, id and version of
// its change; a valid tombstone of something else gives invalid_payload/tombstone. Versions stop
// at the signed 64-bit range, so 2^63 is refused.
const MessageCase kPullPageCases[] = {
    {"pull_page", "valid", as(pullPage()), "passed"},
    {"pull_page", "no entries", as(pullPage(Json::array())), "passed"},
    {"pull_page", "empty page at the cursor",
     with(pullPage(Json::array()), [](Json& m) { m["cursor"] = 10; }), "passed"},
    {"pull_page", "missing entries", with(pullPage(), [](Json& m) { m.erase("entries"); }),
     "missing_field/entries"},
    {"pull_page", "extra key", with(pullPage(), [](Json& m) { m["next"] = 13; }),
     "unexpected_field/next"},
    {"pull_page", "schema 1", with(pullPage(), [](Json& m) { m["schema_version"] = 1; }),
     "unsupported_schema_version/schema_version"},
    {"pull_page", "negative after", with(pullPage(), [](Json& m) { m["after_sequence"] = -1; }),
     "invalid_type/after_sequence"},
    {"pull_page", "real cursor", with(pullPage(), [](Json& m) { m["cursor"] = 12.0; }),
     "invalid_type/cursor"},
    {"pull_page", "has more as text", with(pullPage(), [](Json& m) { m["has_more"] = "no"; }),
     "invalid_type/has_more"},
    {"pull_page", "cursor below after",
     with(pullPage(Json::array()), [](Json& m) { m["cursor"] = 9; }), "invalid_cursor/cursor"},
    {"pull_page", "entries not a list",
     with(pullPage(), [](Json& m) { m["entries"] = Json::object(); }), "invalid_type/entries"},
    {"pull_page", "entry not an object", as(pullPage(Json::array({ledgerEntry(11), nullptr}))),
     "invalid_type/ledger_entry"},
    {"pull_page", "sequences 5, 5", as(pageOfSequences(4, 6, {5, 5})), "invalid_cursor/sequence"},
    {"pull_page", "sequences going back", as(pageOfSequences(4, 9, {7, 6})),
     "invalid_cursor/sequence"},
    {"pull_page", "sequence at after", as(pageOfSequences(4, 6, {4})), "invalid_cursor/sequence"},
    {"pull_page", "sequence at cursor", as(pageOfSequences(4, 6, {5, 6})), "passed"},
    {"pull_page", "gaps are allowed", as(pageOfSequences(0, 100, {3, 50, 99})), "passed"},
    {"pull_page", "sequence past cursor", as(pageOfSequences(4, 6, {7})),
     "invalid_cursor/sequence"},
    {"pull_page", "sequence 0", as(pageOfSequences(0, 6, {0})), "invalid_type/sequence"},
    {"pull_page", "largest sequences",
     with(pageOfSequences(0, 1, {1}),
          [](Json& m) {
              // Moves a valid page to the top of the range: after is 2^63 - 2, and the cursor and
              // the single sequence are 2^63 - 1. The order rules still hold there, and a check
              // that added 1 to the cursor or the sequence would overflow.
              m["after_sequence"] = std::numeric_limits<std::int64_t>::max() - 1;
              m["cursor"] = std::numeric_limits<std::int64_t>::max();
              entry(m, 0)["sequence"] = std::numeric_limits<std::int64_t>::max();
          }),
     "passed"},
    {"pull_page", "entry extra key",
     with(pullPage(), [](Json& m) { entry(m, 0)["device_id"] = kUuidB; }),
     "unexpected_field/device_id"},
    {"pull_page", "entry missing time",
     with(pullPage(), [](Json& m) { entry(m, 1).erase("committed_at"); }),
     "missing_field/committed_at"},
    {"pull_page", "entry broken mutation id",
     with(pullPage(), [](Json& m) { entry(m, 0)["mutation_id"] = "m"; }),
     "invalid_format/mutation_id"},
    {"pull_page", "entry broken time",
     with(pullPage(), [](Json& m) { entry(m, 0)["committed_at"] = kInstant + " "; }),
     "invalid_format/committed_at"},
    {"pull_page", "entry without changes",
     with(pullPage(), [](Json& m) { entry(m, 0)["changes"] = Json::array(); }),
     "invalid_count/ledger_changes"},
    {"pull_page", "entry changes not a list",
     with(pullPage(), [](Json& m) { entry(m, 0)["changes"] = nullptr; }), "invalid_type/changes"},
    {"pull_page", "ledger change not an object",
     with(pullPage(), [](Json& m) { entry(m, 0)["changes"].push_back(1); }),
     "invalid_type/ledger_change"},
    {"pull_page", "ledger change extra key",
     with(pullPage(), [](Json& m) { ledgerChange(m, 0)["base_server_version"] = 1; }),
     "unexpected_field/base_server_version"},
    {"pull_page", "ledger change unknown type",
     with(pullPage(), [](Json& m) { ledgerChange(m, 0)["entity_type"] = "shared_page"; }),
     "invalid_enum/entity_type"},
    {"pull_page", "ledger change version 0",
     with(pullPage(), [](Json& m) { ledgerChange(m, 0)["server_version"] = 0; }),
     "invalid_type/server_version"},
    {"pull_page", "ledger change version beyond the signed 64-bit range",
     with(pullPage(),
          [](Json& m) { ledgerChange(m, 0)["server_version"] = std::uint64_t(1) << 63; }),
     "invalid_type/server_version"},
    {"pull_page", "ledger change other operation",
     with(pullPage(), [](Json& m) { ledgerChange(m, 0)["operation"] = "restore"; }),
     "invalid_enum/operation"},
    {"pull_page", "ledger upsert in push form",
     with(pullPage(), [](Json& m) { ledgerChange(m, 0)["payload"] = pushPayload("tag"); }),
     "missing_field/created_at"},
    {"pull_page", "ledger upsert with forbidden key",
     with(pullPage(), [](Json& m) { ledgerChange(m, 0)["payload"]["local_revision"] = 3; }),
     "unexpected_field/local_revision"},
    {"pull_page", "ledger upsert breaking entity rules",
     with(pullPage(), [](Json& m) { ledgerChange(m, 0)["payload"]["name"] = ""; }),
     "invalid_type/name"},
    {"pull_page", "ledger delete without tombstone",
     with(pullPage(), [](Json& m) { ledgerChange(m, 1)["payload"] = nullptr; }),
     "invalid_type/tombstone"},
    {"pull_page", "tombstone of another entity",
     with(pullPage(), [](Json& m) { ledgerChange(m, 1)["payload"]["entity_id"] = kUuidD; }),
     "invalid_payload/tombstone"},
    {"pull_page", "tombstone of another type",
     with(pullPage(), [](Json& m) { ledgerChange(m, 1)["payload"]["entity_type"] = "category"; }),
     "invalid_payload/tombstone"},
    {"pull_page", "tombstone of another version",
     with(pullPage(), [](Json& m) { ledgerChange(m, 1)["payload"]["server_version"] = 5; }),
     "invalid_payload/tombstone"},
    {"pull_page", "ledger delete with broken tombstone",
     with(pullPage(), [](Json& m) { ledgerChange(m, 1)["payload"]["deleted_at"] = nullptr; }),
     "invalid_format/deleted_at"},
};
INSTANTIATE_TEST_SUITE_P(PullPage, SyncV5ContractRulesTest, ::testing::ValuesIn(kPullPageCases));

// Pull pages and bootstrap pages carry payloads in the same stored form, so one loop prepares both
// lists, and each is then validated as a single message.
TEST(SyncV5ContractTest, EveryEntityTypeCanBePulledAndBootstrapped) {
    Json changes = Json::array();
    Json entities = Json::array();
    for (const auto& type : kAllTypes) {
        changes.push_back(ledgerUpsert(type));
        entities.push_back(bootstrapEntity(type));
    }
    // The changes go into one ledger entry, which shows that an entry may mix entity types. As the
    // types are checked together, a failure gives the field but not the type it belongs to.
    EXPECT_EQ(contractFailure("pull_page", pullPage(Json::array({ledgerEntry(11, changes)}))),
              "passed");
    EXPECT_EQ(contractFailure("bootstrap_page", bootstrapPage(entities)), "passed");
}

// The same limit in bytes as for a push request, but reported with pull_page as the field.
TEST(SyncV5ContractTest, PullPageLimitIs4MiB) {
    Json entries = Json::array();
    // Sequences start at 11 because the default page begins after 10, and an entry at or before
    // that point would be refused for its sequence.
    for (std::uint64_t sequence = 11; sequence <= 15; ++sequence) {
        Json change = ledgerUpsert();
        entries.push_back(ledgerEntry(sequence, Json::array({change})));
    }
    Json page = pullPage(entries);
    // The last entry has sequence 15, and a sequence past the cursor is refused. The cursor is set
    // before measuring because its digits count towards the size too.
    page["cursor"] = 15;
    const std::size_t now = SyncV5Contract::canonicalSize(page);
    // The missing bytes are worked out here and not with growTagNames, which walks mutations and
    // their changes and would find none on a pull page.
    const std::size_t missing = 4'194'304 - now;
    for (std::size_t i = 0; i < 5; ++i) {
        // A reference into the page, so the longer name ends up in the message that is measured
        // next. The last of the five entries takes the remainder of the division.
        Json& payload = page["entries"][i]["changes"][0]["payload"];
        payload["name"] =
            payload["name"].get<std::string>() + filler(missing / 5 + (i == 4 ? missing % 5 : 0));
    }
    // The exact size matters more than the pass that follows: only at 4,194,304 bytes does adding
    // a single "x" prove where the limit lies.
    ASSERT_EQ(SyncV5Contract::canonicalSize(page), 4'194'304u);
    EXPECT_EQ(contractFailure("pull_page", page), "passed");
    page["entries"][0]["changes"][0]["payload"]["name"] =
        page["entries"][0]["changes"][0]["payload"]["name"].get<std::string>() + "x";
    EXPECT_EQ(contractFailure("pull_page", page), "batch_limit_exceeded/pull_page");
}

// Bootstrap pages are bounded by the number of entities. No lower bound goes with it, since the
// table further down expects an empty page to pass.
TEST(SyncV5ContractTest, BootstrapPagesHoldAtMost500EntitiesOfAnySize) {
    EXPECT_EQ(contractFailure("bootstrap_page", bootstrapPage(repeated(bootstrapEntity(), 500))),
              "passed");
    EXPECT_EQ(contractFailure("bootstrap_page", bootstrapPage(repeated(bootstrapEntity(), 501))),
              "invalid_count/entities");
    // No size limit: 20 entities of 250 kB each make a page of about 5 MB.
    Json big = bootstrapEntity();
    // Long enough that 20 entities pass 4 MiB, but still below the 262,144 bytes that a pushed or
    // replaced payload may have.
    big["payload"]["name"] = filler(250'000);
    const Json page = bootstrapPage(repeated(big, 20));
    // Makes sure the page is past the limit for pushes and pulls. Without this check a smaller
    // page would pass too and prove nothing about the missing limit.
    ASSERT_GT(SyncV5Contract::canonicalSize(page), 4'194'304u);
    EXPECT_EQ(contractFailure("bootstrap_page", page), "passed");
}

// The page cursor is either a text or null, but its key must be present. The text isn't examined,
// so an empty one passes, while a number is refused. Entities use the stored payload form, as
// ledger upserts do, and need a version of at least 1. Forbidden keys in the payload are refused
// here as well.
const MessageCase kBootstrapCases[] = {
    {"bootstrap_page", "valid", as(bootstrapPage()), "passed"},
    {"bootstrap_page", "empty last page",
     with(bootstrapPage(Json::array()),
          [](Json& m) {
              // A last page in its plainest form: no cursor to go on from, nothing more to fetch
              // and no entities.
              m["page_cursor"] = nullptr;
              m["has_more"] = false;
          }),
     "passed"},
    {"bootstrap_page", "missing cursor",
     with(bootstrapPage(), [](Json& m) { m.erase("page_cursor"); }), "missing_field/page_cursor"},
    {"bootstrap_page", "extra key", with(bootstrapPage(), [](Json& m) { m["cursor"] = 1; }),
     "unexpected_field/cursor"},
    {"bootstrap_page", "schema 3", with(bootstrapPage(), [](Json& m) { m["schema_version"] = 3; }),
     "unsupported_schema_version/schema_version"},
    {"bootstrap_page", "broken id", with(bootstrapPage(), [](Json& m) { m["bootstrap_id"] = "b"; }),
     "invalid_format/bootstrap_id"},
    {"bootstrap_page", "negative snapshot",
     with(bootstrapPage(), [](Json& m) { m["snapshot_sequence"] = -5; }),
     "invalid_type/snapshot_sequence"},
    {"bootstrap_page", "cursor number",
     with(bootstrapPage(), [](Json& m) { m["page_cursor"] = 2; }), "invalid_type/page_cursor"},
    {"bootstrap_page", "empty cursor text",
     with(bootstrapPage(), [](Json& m) { m["page_cursor"] = ""; }), "passed"},
    {"bootstrap_page", "has more null",
     with(bootstrapPage(), [](Json& m) { m["has_more"] = nullptr; }), "invalid_type/has_more"},
    {"bootstrap_page", "entities not a list",
     with(bootstrapPage(), [](Json& m) { m["entities"] = "all"; }), "invalid_type/entities"},
    {"bootstrap_page", "entity not an object",
     as(bootstrapPage(Json::array({bootstrapEntity(), Json::array()}))),
     "invalid_type/bootstrap_entity"},
    {"bootstrap_page", "entity extra key",
     with(bootstrapPage(), [](Json& m) { m["entities"][0]["operation"] = "upsert"; }),
     "unexpected_field/operation"},
    {"bootstrap_page", "entity unknown type",
     with(bootstrapPage(), [](Json& m) { m["entities"][0]["entity_type"] = "people"; }),
     "invalid_enum/entity_type"},
    {"bootstrap_page", "entity broken id",
     with(bootstrapPage(), [](Json& m) { m["entities"][0]["entity_id"] = ""; }),
     "invalid_format/entity_id"},
    {"bootstrap_page", "entity version 0",
     with(bootstrapPage(), [](Json& m) { m["entities"][0]["server_version"] = 0; }),
     "invalid_type/server_version"},
    {"bootstrap_page", "entity payload in push form",
     with(bootstrapPage(), [](Json& m) { m["entities"][0]["payload"] = pushPayload("tag"); }),
     "missing_field/created_at"},
    {"bootstrap_page", "entity payload not an object",
     with(bootstrapPage(), [](Json& m) { m["entities"][0]["payload"] = nullptr; }),
     "invalid_type/payload"},
    {"bootstrap_page", "entity payload with forbidden key",
     with(bootstrapPage(),
          [](Json& m) { m["entities"][0]["payload"]["upload_session_id"] = kUuidA; }),
     "unexpected_field/upload_session_id"},
};
INSTANTIATE_TEST_SUITE_P(BootstrapPage, SyncV5ContractRulesTest,
                         ::testing::ValuesIn(kBootstrapCases));

// The retryable flag isn't free for the sender to choose: it must match the value fixed for the
// code. Testing both flags for each code shows that the right one passes and the other is refused.
TEST(SyncV5ContractTest, EveryServerErrorCodeWithItsRetryableFlag) {
    // Compared position by position, so the order counts as well as the content. The codes marked
    // true are migration_required, database_unavailable, size_mismatch, hash_mismatch and
    // blob_not_uploaded. schema_unavailable isn't among them, in spite of its likeness to
    // database_unavailable.
    const std::vector<std::pair<std::string, bool>> expected{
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
    // Has to be fatal and come first, because the loop indexes the contract's list with positions
    // of the expected one and would read past its end if that list were shorter.
    ASSERT_EQ(SyncV5Contract::serverErrorCodes().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [code, retryable] = expected[i];
        EXPECT_EQ(SyncV5Contract::serverErrorCodes()[i], code);
        // Asks the lookup function directly; the two messages below then show that the validator
        // holds to the same table.
        EXPECT_EQ(SyncV5Contract::isRetryableServerErrorCode(code), retryable) << code;
        const Json response{{"error", errorObject(code, retryable)}};
        EXPECT_EQ(contractFailure("error_response", response), "passed") << code;
        // Everything but the flag is valid, so the error can just come from the mismatch between
        // flag and code.
        const Json wrongFlag{{"error", errorObject(code, !retryable)}};
        EXPECT_EQ(contractFailure("error_response", wrongFlag), "invalid_payload/retryable")
            << code;
    }
}

// The base for the table below, which copies it during static initialisation, so it must be
// defined above that table.
const Json kErrorResponse{{"error", errorObject()}};

// A message has to be a non-empty text, but spaces are enough, unlike the name of a tag, where a
// single space is refused. Codes come from the fixed list, so invalid_response is refused. The
// last row breaks both the details and the flag and expects the details, which places the
// comparison of code and flag after the checks of the single fields.
const MessageCase kErrorCases[] = {
    {"error_response", "valid", as(kErrorResponse), "passed"},
    {"error_response", "details kept as they are",
     with(kErrorResponse,
          [](Json& m) {
              // The details must be an object, but their content is left alone. A fraction would
              // have no canonical text and owner_id is a forbidden key in a payload, yet both pass
              // here.
              m["error"]["details"] = Json{{"ratio", 0.5}, {"owner_id", 1}};
          }),
     "passed"},
    {"error_response", "message of spaces",
     with(kErrorResponse, [](Json& m) { m["error"]["message"] = "  "; }), "passed"},
    {"error_response", "missing error", as(Json::object()), "missing_field/error"},
    {"error_response", "extra key", with(kErrorResponse, [](Json& m) { m["status"] = 400; }),
     "unexpected_field/status"},
    {"error_response", "error not an object",
     with(kErrorResponse, [](Json& m) { m["error"] = "validation_error"; }), "invalid_type/error"},
    {"error_response", "error without details",
     with(kErrorResponse, [](Json& m) { m["error"].erase("details"); }), "missing_field/details"},
    {"error_response", "error extra key",
     with(kErrorResponse, [](Json& m) { m["error"]["field"] = "x"; }), "unexpected_field/field"},
    {"error_response", "unknown code",
     with(kErrorResponse, [](Json& m) { m["error"]["code"] = "invalid_response"; }),
     "invalid_enum/code"},
    {"error_response", "empty message",
     with(kErrorResponse, [](Json& m) { m["error"]["message"] = ""; }), "invalid_type/message"},
    {"error_response", "message null",
     with(kErrorResponse, [](Json& m) { m["error"]["message"] = nullptr; }),
     "invalid_type/message"},
    {"error_response", "retryable as text",
     with(kErrorResponse, [](Json& m) { m["error"]["retryable"] = "false"; }),
     "invalid_type/retryable"},
    {"error_response", "details null",
     with(kErrorResponse, [](Json& m) { m["error"]["details"] = nullptr; }),
     "invalid_type/details"},
    {"error_response", "unavailable database not retryable",
     as(Json{{"error", errorObject("database_unavailable", false)}}), "invalid_payload/retryable"},
    {"error_response", "flag checked last",
     with(Json{{"error", errorObject("database_unavailable", false)}},
          [](Json& m) { m["error"]["details"] = Json::array(); }),
     "invalid_type/details"},
};
INSTANTIATE_TEST_SUITE_P(ErrorResponse, SyncV5ContractRulesTest, ::testing::ValuesIn(kErrorCases));

// Gives the upload path that belongs to the storage key of the valid response, with `rest`
// appended as it stands. Nothing is escaped, so a case can write a broken escape, a space or a
// fragment exactly as the validator will see it.
std::string putPath(const std::string& rest) { return "/api/v5/attachments/" + kUuidB + rest; }

// A size of 67,108,864 bytes, 64 times 1,048,576, is the largest accepted. One byte more has a
// code of its own, object_too_large, while 0 or a text is an invalid type. The put path must be a
// path without a host, end in the response's own storage key and carry exactly one parameter,
// allocation, with a value. The parameter name is compared after decoding, so %61llocation passes,
// since %61 is the letter a. A fragment is refused even when nothing follows the #.
const MessageCase kAttachmentCases[] = {
    {"attachment_allocate_request", "valid", as(allocateRequest()), "passed"},
    {"attachment_allocate_request", "64 MiB",
     with(allocateRequest(), [](Json& m) { m["size_bytes"] = 67108864; }), "passed"},
    {"attachment_allocate_request", "64 MiB and a byte",
     with(allocateRequest(), [](Json& m) { m["size_bytes"] = 67108865; }),
     "object_too_large/size_bytes"},
    {"attachment_allocate_request", "empty file",
     with(allocateRequest(), [](Json& m) { m["size_bytes"] = 0; }), "invalid_type/size_bytes"},
    {"attachment_allocate_request", "size as text",
     with(allocateRequest(), [](Json& m) { m["size_bytes"] = "2048"; }), "invalid_type/size_bytes"},
    {"attachment_allocate_request", "broken id",
     with(allocateRequest(), [](Json& m) { m["attachment_id"] = kUuidA.substr(0, 35); }),
     "invalid_format/attachment_id"},
    {"attachment_allocate_request", "short hash",
     with(allocateRequest(), [](Json& m) { m["content_hash"] = std::string(63, 'a'); }),
     "invalid_format/content_hash"},
    {"attachment_allocate_request", "size before hash",
     with(allocateRequest(),
          [](Json& m) {
              // Both values are wrong. The size is reported, so it is checked before the hash.
              m["content_hash"] = "";
              m["size_bytes"] = 67108865;
          }),
     "object_too_large/size_bytes"},
    {"attachment_allocate_request", "extra key",
     with(allocateRequest(), [](Json& m) { m["mime_type"] = "image/png"; }),
     "unexpected_field/mime_type"},

    {"attachment_allocate_response", "valid", as(allocateResponse()), "passed"},
    {"attachment_allocate_response", "missing expiry",
     with(allocateResponse(), [](Json& m) { m.erase("expires_at"); }), "missing_field/expires_at"},
    {"attachment_allocate_response", "broken attachment id",
     with(allocateResponse(), [](Json& m) { m["attachment_id"] = "a"; }),
     "invalid_format/attachment_id"},
    {"attachment_allocate_response", "broken storage key",
     with(allocateResponse(), [](Json& m) { m["storage_key"] = "k"; }),
     "invalid_format/storage_key"},
    {"attachment_allocate_response", "plain allocation value",
     with(allocateResponse(), [](Json& m) { m["put_path"] = putPath("?allocation=abc123"); }),
     "passed"},
    {"attachment_allocate_response", "escaped parameter name",
     with(allocateResponse(), [](Json& m) { m["put_path"] = putPath("?%61llocation=abc"); }),
     "passed"},
    {"attachment_allocate_response", "absolute address",
     with(allocateResponse(),
          [](Json& m) { m["put_path"] = "https://files.example.com" + putPath("?allocation=a"); }),
     "invalid_format/put_path"},
    {"attachment_allocate_response", "network-path reference",
     with(allocateResponse(),
          [](Json& m) { m["put_path"] = "//files.example.com" + putPath("?allocation=a"); }),
     "invalid_format/put_path"},
    {"attachment_allocate_response", "fragment",
     with(allocateResponse(), [](Json& m) { m["put_path"] = putPath("?allocation=a#top"); }),
     "invalid_format/put_path"},
    {"attachment_allocate_response", "empty fragment",
     with(allocateResponse(), [](Json& m) { m["put_path"] = putPath("?allocation=a#"); }),
     "invalid_format/put_path"},
    {"attachment_allocate_response", "no query",
     with(allocateResponse(), [](Json& m) { m["put_path"] = putPath(""); }),
     "invalid_format/put_path"},
    {"attachment_allocate_response", "empty query",
     with(allocateResponse(), [](Json& m) { m["put_path"] = putPath("?"); }),
     "invalid_format/put_path"},
    {"attachment_allocate_response", "second parameter",
     with(allocateResponse(), [](Json& m) { m["put_path"] = putPath("?allocation=a&x=1"); }),
     "invalid_format/put_path"},
    {"attachment_allocate_response", "parameter given twice",
     with(allocateResponse(),
          [](Json& m) { m["put_path"] = putPath("?allocation=a&allocation=b"); }),
     "invalid_format/put_path"},
    {"attachment_allocate_response", "empty value",
     with(allocateResponse(), [](Json& m) { m["put_path"] = putPath("?allocation="); }),
     "invalid_format/put_path"},
    {"attachment_allocate_response", "no value",
     with(allocateResponse(), [](Json& m) { m["put_path"] = putPath("?allocation"); }),
     "invalid_format/put_path"},
    {"attachment_allocate_response", "other parameter",
     with(allocateResponse(), [](Json& m) { m["put_path"] = putPath("?token=a"); }),
     "invalid_format/put_path"},
    {"attachment_allocate_response", "broken escape",
     with(allocateResponse(), [](Json& m) { m["put_path"] = putPath("?allocation=%zz"); }),
     "invalid_format/put_path"},
    {"attachment_allocate_response", "space in value",
     with(allocateResponse(), [](Json& m) { m["put_path"] = putPath("?allocation=a b"); }),
     "invalid_format/put_path"},
    {"attachment_allocate_response", "another storage key",
     with(allocateResponse(),
          [](Json& m) { m["put_path"] = "/api/v5/attachments/" + kUuidC + "?allocation=a"; }),
     "invalid_format/put_path"},
    {"attachment_allocate_response", "other folder",
     with(allocateResponse(),
          [](Json& m) { m["put_path"] = "/api/v5/blobs/" + kUuidB + "?allocation=a"; }),
     "invalid_format/put_path"},
    {"attachment_allocate_response", "trailing slash",
     with(allocateResponse(), [](Json& m) { m["put_path"] = putPath("/?allocation=a"); }),
     "invalid_format/put_path"},
    {"attachment_allocate_response", "escaped path",
     with(allocateResponse(),
          [](Json& m) {
              // Puts a percent escape, %31 for the digit 1, in place of the first character of the
              // storage key. The path has to match as written, in contrast to the parameter name,
              // which may be escaped.
              m["put_path"] = "/api/v5/attachments/%31" + kUuidB.substr(1) + "?allocation=a";
          }),
     "invalid_format/put_path"},
    {"attachment_allocate_response", "path not a text",
     with(allocateResponse(), [](Json& m) { m["put_path"] = nullptr; }), "invalid_format/put_path"},
    {"attachment_allocate_response", "broken expiry",
     with(allocateResponse(), [](Json& m) { m["expires_at"] = "2024-02-29T12:00:00.000"; }),
     "invalid_format/expires_at"},
};
INSTANTIATE_TEST_SUITE_P(Attachments, SyncV5ContractRulesTest,
                         ::testing::ValuesIn(kAttachmentCases));

// Replacing personal data works with the same entity types as the other messages except
// account_setting, which is refused by its type, as if the name were unknown.
TEST(SyncV5ContractTest, EveryEntityTypeButAccountSettingsCanReplacePersonalData) {
    for (const auto& type : kAllTypes) {
        EXPECT_EQ(contractFailure("personal_replacement_entity", replacementEntity(type)),
                  type == "account_setting" ? "invalid_enum/entity_type" : "passed")
            << type;
    }
}

// A single entity meets the same limit as the payload of a pushed change and gives the same code
// and field, even though no mutation is involved.
TEST(SyncV5ContractTest, ReplacementPayloadLimitIs256KiB) {
    Json entity = replacementEntity();
    // The frame has three keys here, because a replacement uses the stored form with both times.
    // It must mirror the keys and times of the payload being filled, or the sizes below would be
    // off.
    const std::size_t empty = SyncV5Contract::canonicalSize(
        Json{{"name", ""}, {"created_at", kInstant}, {"updated_at", kInstant}});
    entity["payload"]["name"] = filler(262'144 - empty);
    // Checks that the frame measured above matches the real payload, times included. If the
    // payload gained a field, this line would fail before the limit is judged.
    ASSERT_EQ(SyncV5Contract::canonicalSize(entity["payload"]), 262'144u);
    EXPECT_EQ(contractFailure("personal_replacement_entity", entity), "passed");
    // Sets the whole name again instead of adding to it, so its length follows directly from the
    // target: one byte more than before.
    entity["payload"]["name"] = filler(262'145 - empty);
    EXPECT_EQ(contractFailure("personal_replacement_entity", entity),
              "mutation_limit_exceeded/change_payload");
}

// The type is checked before the id, as the row with an account setting and an empty id shows.
// Payloads follow the stored form. On top of that, a link to a shared page is refused here, while
// a link to a page passes; shared_page is also refused as the type of the entity itself.
const MessageCase kReplacementCases[] = {
    {"personal_replacement_entity", "missing payload",
     with(replacementEntity(), [](Json& m) { m.erase("payload"); }), "missing_field/payload"},
    {"personal_replacement_entity", "extra key",
     with(replacementEntity(), [](Json& m) { m["server_version"] = 1; }),
     "unexpected_field/server_version"},
    {"personal_replacement_entity", "unknown type",
     with(replacementEntity(), [](Json& m) { m["entity_type"] = "shared_page"; }),
     "invalid_enum/entity_type"},
    {"personal_replacement_entity", "settings before id",
     with(replacementEntity("account_setting"), [](Json& m) { m["entity_id"] = ""; }),
     "invalid_enum/entity_type"},
    {"personal_replacement_entity", "broken id",
     with(replacementEntity(), [](Json& m) { m["entity_id"] = "e"; }), "invalid_format/entity_id"},
    {"personal_replacement_entity", "push-form payload",
     with(replacementEntity(), [](Json& m) { m["payload"] = pushPayload("tag"); }),
     "missing_field/created_at"},
    {"personal_replacement_entity", "payload not an object",
     with(replacementEntity(), [](Json& m) { m["payload"] = "tag"; }), "invalid_type/payload"},
    {"personal_replacement_entity", "forbidden key",
     with(replacementEntity(), [](Json& m) { m["payload"]["finalize"] = true; }),
     "unexpected_field/finalize"},
    {"personal_replacement_entity", "link to a shared page",
     with(replacementEntity("attachment_link"),
          [](Json& m) { m["payload"]["parent_type"] = "shared_page"; }),
     "invalid_enum/parent_type"},
    {"personal_replacement_entity", "link to a page",
     with(replacementEntity("attachment_link"),
          [](Json& m) { m["payload"]["parent_type"] = "page"; }),
     "passed"},
    {"personal_replacement_entity", "payload rules before the shared page rule",
     with(replacementEntity("attachment_link"),
          [](Json& m) {
              // The parent is one that replacement refuses, and the position is negative. The
              // position is reported, so the general rules of the payload run before the check
              // that belongs to replacement alone.
              m["payload"]["parent_type"] = "shared_page";
              m["payload"]["position"] = -1;
          }),
     "invalid_type/position"},
};
INSTANTIATE_TEST_SUITE_P(Replacement, SyncV5ContractRulesTest,
                         ::testing::ValuesIn(kReplacementCases));

TEST(SyncV5ContractTest, KnowsItsKinds) {
    // The comparison covers order as well as content. Each name here has cases in the tables
    // above, and a new kind would need its own. The parts push_response and mutation don't appear,
    // in line with the first table, where they are unknown kinds.
    const std::vector<std::string_view> expected{"sync_state",
                                                 "push_request",
                                                 "mutation_result",
                                                 "pull_page",
                                                 "bootstrap_page",
                                                 "conflict",
                                                 "conflict_resolution",
                                                 "tombstone",
                                                 "error_response",
                                                 "attachment_allocate_request",
                                                 "attachment_allocate_response",
                                                 "personal_replacement_entity"};
    EXPECT_EQ(SyncV5Contract::kinds(), expected);
}

// Looks at the exception itself, where the tables compare a text made of code and field. Callers
// that know just the general format error can catch it, and those that need the details can reach
// them.
TEST(SyncV5ContractTest, TheExceptionIsAFormatErrorWithCodeAndField) {
    try {
        // An empty list of mutations breaks a single rule, so both the code and the field are
        // known in advance.
        SyncV5Contract::validate(QStringLiteral("push_request"), pushRequest(Json::array()));
        // Without this line a validator that throws nothing would let the test pass, since the
        // checks all sit in the handler.
        FAIL() << "no exception";
    } catch (const FormatError& error) {
        // The text holds the class name, the code and the field, so it changes along with any of
        // them.
        EXPECT_STREQ(error.what(), "SyncV5ContractException(invalid_count, mutations)");
        // The handler catches by the base class, which shows the inheritance; the cast then
        // recovers the derived type. The null check after it must be fatal, because the pointer is
        // used right away.
        const auto* contract = dynamic_cast<const SyncV5ContractException*>(&error);
        ASSERT_NE(contract, nullptr);
        EXPECT_EQ(contract->code(), QStringLiteral("invalid_count"));
        EXPECT_EQ(contract->field(), QStringLiteral("mutations"));
    }
}

TEST(SyncV5ContractTest, ValidatingChangesNothing) {
    const Json original = pullPage();
    // Not const, so that a validator taking its argument by plain reference and editing it would
    // be able to, and be noticed.
    Json message = original;
    SyncV5Contract::validate(QStringLiteral("pull_page"), message);
    // Compares the texts and not the values. Two numbers such as 1 and 1.0 are equal as Json
    // values but print differently, so a change of number type would be seen as well.
    EXPECT_EQ(message.dump(), original.dump());
}

TEST(SyncV5ContractTest, CanonicalSizeCountsTheBytesOfTheCanonicalText) {
    // Brings together what affects the length: spelling of true and null, a two-byte character, a
    // slash, an empty text, a nested object and a negative integer beyond the 2^53 range of exact
    // doubles.
    const Json value =
        Json::parse(R"({"b":1,"a":[true,null,"é/"],"B":{"d":-9007199254740993,"c":""}})");
    // The expected text has no spaces, an unescaped slash, the accented letter as raw UTF-8 and
    // the integer with its full digits, 64 bytes in all. Just the lengths are compared, so the
    // sorted order of the keys isn't proved by this line.
    EXPECT_EQ(
        SyncV5Contract::canonicalSize(value),
        std::string(R"({"B":{"c":"","d":-9007199254740993},"a":[true,null,"é/"],"b":1})").size());
    EXPECT_EQ(SyncV5Contract::canonicalSize(Json("é")), 4u);
    // Fractions have no canonical form. This throws where a size is asked for, which matters
    // because size limits are measured on the canonical text.
    EXPECT_EQ(failureOf([] {
                  SyncV5Contract::canonicalSize(Json{{"a", 1.5}});
              }),
              "invalid_type/canonical_json");
}

// The result is a fixed form in UTC with three digits of milliseconds. Both Qt times and
// std::chrono times of finer precision are accepted, and what lies below a millisecond is cut off
// by rounding down.
TEST(SyncV5ContractTest, CanonicalUtcInstant) {
    using namespace std::chrono;
    EXPECT_EQ(SyncV5Contract::canonicalUtcInstant(
                  QDateTime(QDate(2024, 2, 29), QTime(12, 0, 0, 123), QTimeZone::utc())),
              QStringLiteral("2024-02-29T12:00:00.123Z"));
    // The zone offset is 19,800 seconds, or +05:30. Taking it from 01:30 on 1 March leads back to
    // 20:00 on the day before, which is 29 February in a leap year, so date and time both have to
    // be converted.
    EXPECT_EQ(SyncV5Contract::canonicalUtcInstant(
                  QDateTime(QDate(2024, 3, 1), QTime(1, 30, 0, 5), QTimeZone(5 * 3600 + 1800))),
              QStringLiteral("2024-02-29T20:00:00.005Z"));
    // 1,999 microseconds are 1.999 ms and become 1 ms. Rounding to the nearest would give 2.
    EXPECT_EQ(SyncV5Contract::canonicalUtcInstant(sys_time<microseconds>{microseconds{1999}}),
              QStringLiteral("1970-01-01T00:00:00.001Z"));
    // Before the epoch the time rounds down, not towards zero.
    EXPECT_EQ(SyncV5Contract::canonicalUtcInstant(sys_time<microseconds>{microseconds{-1}}),
              QStringLiteral("1969-12-31T23:59:59.999Z"));
    // -1,000,001 nanoseconds are just past -1 ms, so rounding down gives -2 ms and thus .998.
    // Cutting towards zero would give -1 ms and .999.
    EXPECT_EQ(SyncV5Contract::canonicalUtcInstant(sys_time<nanoseconds>{nanoseconds{-1'000'001}}),
              QStringLiteral("1969-12-31T23:59:59.998Z"));
    // The last microsecond of a year. Rounding up would carry through seconds, minutes and hours
    // into 1 January 2025.
    EXPECT_EQ(
        SyncV5Contract::canonicalUtcInstant(sys_days{year{2024} / 12 / 31} + hours{23} +
                                            minutes{59} + seconds{59} + microseconds{999'999}),
        QStringLiteral("2024-12-31T23:59:59.999Z"));
    // A time of zero is a valid instant, not a missing one, and its milliseconds are still written
    // with three digits.
    EXPECT_EQ(SyncV5Contract::canonicalUtcInstantOfEpochMs(0),
              QStringLiteral("1970-01-01T00:00:00.000Z"));
    // This value and the next are the first and last millisecond that a four-digit year can
    // express. Year 0 is allowed here and padded to four digits.
    EXPECT_EQ(SyncV5Contract::canonicalUtcInstantOfEpochMs(-62'167'219'200'000),
              QStringLiteral("0000-01-01T00:00:00.000Z"));
    EXPECT_EQ(SyncV5Contract::canonicalUtcInstantOfEpochMs(253'402'300'799'999),
              QStringLiteral("9999-12-31T23:59:59.999Z"));
    // The year 2000 is divisible by 100 and by 400, so it does have a 29 February; a leap year
    // rule without the 400-year exception would print 1 March.
    EXPECT_EQ(SyncV5Contract::canonicalUtcInstantOfEpochMs(951'782'400'000),
              QStringLiteral("2000-02-29T00:00:00.000Z"));
}

TEST(SyncV5ContractTest, CanonicalUtcInstantRefusesTimesTheFormCannotHold) {
    // A default-constructed QDateTime is invalid and has no instant to print. The error is an
    // ArgumentError, not the format error used for messages, because the bad value comes from the
    // calling code.
    EXPECT_THROW(SyncV5Contract::canonicalUtcInstant(QDateTime()), ArgumentError);
    // One millisecond past the last accepted value; the next line does the same before the first.
    // Together with the exact limits in the test above they fix the range from both sides.
    EXPECT_THROW(SyncV5Contract::canonicalUtcInstantOfEpochMs(253'402'300'800'000), ArgumentError);
    EXPECT_THROW(SyncV5Contract::canonicalUtcInstantOfEpochMs(-62'167'219'200'001), ArgumentError);
    // The most negative value there is. It has to be refused by the range check, not brought into
    // range by an overflow on the way.
    EXPECT_THROW(
        SyncV5Contract::canonicalUtcInstantOfEpochMs(std::numeric_limits<std::int64_t>::min()),
        ArgumentError);
    // Year 10000 arrives through the Qt overload here, showing that the range holds for that way
    // in too and not just for epoch values.
    EXPECT_THROW(SyncV5Contract::canonicalUtcInstant(
                     QDateTime(QDate(10000, 1, 1), QTime(0, 0), QTimeZone::utc())),
                 ArgumentError);
}

// Links the two halves of the contract: what the formatter writes must be accepted by the check
// that validates instants in messages. The step of about 251 years gives 40 samples between the
// years 1 and 9999, and as it isn't a whole number of days or seconds, the time of day and the
// milliseconds vary too.
TEST(SyncV5ContractTest, CanonicalInstantsAreInstants) {
    // From the year 1 on: the date type of the check has no year 0.
    for (std::int64_t ms = -62'135'596'800'000; ms < 253'402'300'799'999; ms += 7'919'993'012'345) {
        const QString text = SyncV5Contract::canonicalUtcInstantOfEpochMs(ms);
        // The text is streamed out because the loop variable alone would be hard to read as a date
        // in a failure.
        EXPECT_TRUE(SyncV5ValueForms::isInstant(text.toStdString())) << text.toStdString();
        // Reads the text back with Qt as an independent parser. Getting the same millisecond count
        // shows that the text isn't just well formed but names the right moment.
        EXPECT_EQ(QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch(), ms)
            << text.toStdString();
    }
}

}  // namespace
}  // namespace vellumby

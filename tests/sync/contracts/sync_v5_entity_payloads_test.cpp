/*
 * Pins, for the thirteen entity types of the sync contract, which payloads are accepted and which
 * failure a refused one yields. A failure is compared as the text "code/field", with "passed" for
 * acceptance; pushFailure and replicaFailure run the validator in its two forms and give that
 * text. The first tests cover the type table, the closed key sets, the timestamps and the
 * forbidden keys. The parameterised suite then takes a valid push payload, lets one table row edit
 * it, and checks it in both forms. Rows that break two rules at once fix the order of the checks,
 * so reordering checks in the validator can fail tests here.
 */
#include "sync/contracts/sync_v5_entity_payloads.h"

#include <gtest/gtest.h>

#include "support/contract_fixtures.h"

namespace vellumby {
namespace {

using test::failureOf;
using test::Json;
using test::kInstant;
using test::kUuidA;
using test::kUuidB;
using test::kUuidC;
using test::pushPayload;
using test::replicaPayload;

// The order counts: the first test compares this list with syncV5EntityTypes() index by index, so
// a new type has to go in at the same position in both. The loops over types below also read it,
// and they need a push fixture for each name.
const std::vector<std::string> kPayloadTypes{
    "document",       "note", "person",   "person_alias", "person_fact", "person_important_date",
    "person_event",   "tag",  "note_tag", "category",     "attachment",  "attachment_link",
    "account_setting"};

std::string pushFailure(const std::string& type, const Json& payload) {
    return failureOf(
        [&] { SyncV5EntityPayloads::validate(type, payload, SyncV5PayloadForm::push); });
}

std::string replicaFailure(const std::string& type, const Json& payload) {
    return failureOf(
        [&] { SyncV5EntityPayloads::validate(type, payload, SyncV5PayloadForm::replica); });
}

// Ties the wire name, the enum value and the table entry together in both directions: name to
// type, and type back to its entry.
TEST(SyncV5EntityPayloadsTest, TheThirteenEntityTypesWithTheirTablesAndKeys) {
    const auto types = syncV5EntityTypes();
    ASSERT_EQ(types.size(), kPayloadTypes.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(types[i].wireName, kPayloadTypes[i]);
        EXPECT_EQ(syncV5EntityTypeFromWireName(kPayloadTypes[i]), types[i].type);
        // Compares addresses, not contents. The lookup has to return the very element that the
        // list exposes, so types must be a view onto one shared table; a list returned by value
        // would hold other addresses and fail here.
        EXPECT_EQ(&syncV5EntityTypeInfo(types[i].type), &types[i]);
        // The entry that has a single row is keyed by singleton_id, the others by id. Both the
        // flag and the column name therefore have to change together.
        EXPECT_EQ(types[i].keyColumn, types[i].singleRow ? "singleton_id" : "id");
    }
    const auto& person = syncV5EntityTypeInfo(SyncV5EntityType::person);
    EXPECT_EQ(person.table, "people");
    const auto& settings = syncV5EntityTypeInfo(SyncV5EntityType::accountSetting);
    EXPECT_EQ(settings.table, "account_settings_cache");
    EXPECT_TRUE(settings.singleRow);
    // A change to the number of note keys has to be made here too. The replica timestamps are
    // handled apart from the entity keys, as PushAndReplicaForms shows.
    EXPECT_EQ(syncV5EntityTypeInfo(SyncV5EntityType::note).payloadKeys.size(), 16u);
    EXPECT_EQ(syncV5EntityTypeWireName(SyncV5EntityType::personImportantDate),
              QStringLiteral("person_important_date"));
    // Names match exactly: the plural and the capitalised spelling both give no type, so there is
    // no case folding or fallback to a near name.
    EXPECT_EQ(syncV5EntityTypeFromWireName("notes"), std::nullopt);
    EXPECT_EQ(syncV5EntityTypeFromWireName("Note"), std::nullopt);
}

TEST(SyncV5EntityPayloadsTest, EveryEntityTypeIsAcceptedInBothForms) {
    for (const auto& type : kPayloadTypes) {
        EXPECT_EQ(pushFailure(type, pushPayload(type)), "passed") << type;
        EXPECT_EQ(replicaFailure(type, replicaPayload(type)), "passed") << type;
    }
}

TEST(SyncV5EntityPayloadsTest, EveryKeyOfEveryTypeIsRequiredAndNoOtherIsAllowed) {
    for (const auto& type : kPayloadTypes) {
        for (const auto key :
             syncV5EntityTypeInfo(*syncV5EntityTypeFromWireName(type)).payloadKeys) {
            // Starts from a fresh valid payload for each key, so the erased key is the sole fault
            // and the reported field has to be that key. Erasing from one shared copy would leave
            // earlier gaps that are reported first.
            Json payload = pushPayload(type);
            payload.erase(std::string(key));
            EXPECT_EQ(pushFailure(type, payload), "missing_field/" + std::string(key)) << type;
        }
        Json extra = pushPayload(type);
        // A null value does not make an unknown key acceptable. The key set is judged by presence,
        // not by content.
        extra["notes"] = nullptr;
        EXPECT_EQ(pushFailure(type, extra), "unexpected_field/notes") << type;
    }
}

TEST(SyncV5EntityPayloadsTest, PushAndReplicaForms) {
    // The replica fixture carries both timestamps, which the push form does not know. The first of
    // them is reported, so one failure stands for the whole payload.
    EXPECT_EQ(pushFailure("tag", replicaPayload("tag")), "unexpected_field/created_at");
    Json noCreated = replicaPayload("tag");
    noCreated.erase("created_at");
    EXPECT_EQ(replicaFailure("tag", noCreated), "missing_field/created_at");
    Json noUpdated = replicaPayload("tag");
    noUpdated.erase("updated_at");
    EXPECT_EQ(replicaFailure("tag", noUpdated), "missing_field/updated_at");
    // The entity keys are looked for before the replica timestamps.
    EXPECT_EQ(replicaFailure("tag", Json::object()), "missing_field/name");

    Json badCreated = replicaPayload("tag");
    // This is a real moment, yet it lacks the three millisecond digits that the contract's
    // instants carry.
    badCreated["created_at"] = "2024-01-01T00:00:00Z";
    EXPECT_EQ(replicaFailure("tag", badCreated), "invalid_format/created_at");
    Json badUpdated = replicaPayload("tag");
    // The key is present but null, so it passes the key check and fails as a format. Leaving the
    // key out gives missing_field instead, as shown above.
    badUpdated["updated_at"] = nullptr;
    EXPECT_EQ(replicaFailure("tag", badUpdated), "invalid_format/updated_at");
    // Timestamps come before the entity rules.
    Json both = replicaPayload("tag");
    both["name"] = "";
    both["created_at"] = "yesterday";
    EXPECT_EQ(replicaFailure("tag", both), "invalid_format/created_at");
}

TEST(SyncV5EntityPayloadsTest, UnknownEntityTypeAndNonObjectPayload) {
    // The payload is a valid note, so the unknown type name is the one thing wrong. In the next
    // check the empty object would lack keys, but the type is looked up first and is what gets
    // reported.
    EXPECT_EQ(pushFailure("notes", pushPayload("note")), "invalid_enum/entity_type");
    EXPECT_EQ(pushFailure("", Json::object()), "invalid_enum/entity_type");
    // A payload that is no object is reported under the name "payload", since there is no member
    // to blame yet.
    EXPECT_EQ(pushFailure("tag", Json::array()), "invalid_type/payload");
    EXPECT_EQ(pushFailure("tag", Json(nullptr)), "invalid_type/payload");
}

// Forbidden keys and unknown keys share the code unexpected_field, so the nested cases below are
// what tell the two checks apart: there, the name reported shows which check spoke first.
TEST(SyncV5EntityPayloadsTest, ForbiddenKeysAreRefusedAtAnyDepthBeforeTheKeySet) {
    for (const auto key : SyncV5EntityPayloads::forbiddenKeys()) {
        Json payload = pushPayload("tag");
        payload[std::string(key)] = nullptr;
        EXPECT_EQ(pushFailure("tag", payload), "unexpected_field/" + std::string(key));
    }
    EXPECT_EQ(SyncV5EntityPayloads::forbiddenKeys().size(), 10u);

    Json nested = pushPayload("document");
    // "extra" is itself an unknown key of a document and would give unexpected_field/extra if the
    // key set were checked first. Getting "markdown", two objects further down, shows that the
    // scan comes before that check and looks inside unknown members.
    nested["extra"] = Json{{"level", Json{{"markdown", "# Plan"}}}};
    EXPECT_EQ(pushFailure("document", nested), "unexpected_field/markdown");

    // The path runs list, object, list, object. The payload also has none of the keys of a tag, so
    // without the earlier scan the answer would be missing_field/name.
    Json inList = Json{
        {"list", Json::array({1, Json{{"inner", Json::array({Json{{"legacy_marker", true}}})}}})}};
    EXPECT_EQ(pushFailure("tag", inList), "unexpected_field/legacy_marker");

    // The first one met, member by member and depth first.
    EXPECT_EQ(failureOf([] {
                  SyncV5EntityPayloads::rejectForbiddenKeys(
                      Json::parse(R"({"a":{"range":1},"chunk":1})"));
              }),
              "unexpected_field/range");
    // The same two members as above in the other order, and the answer changes with them. This
    // holds only while Json keeps members in the order of the text; sorted members would put "a"
    // first both times and report "range".
    EXPECT_EQ(failureOf([] {
                  SyncV5EntityPayloads::rejectForbiddenKeys(
                      Json::parse(R"({"chunk":1,"a":{"range":1}})"));
              }),
              "unexpected_field/chunk");
    // Any depth is walked, without recursion: a forbidden key under 100,000 levels of lists
    // and objects is found.
    Json deep = Json{{"legacy_marker", true}};
    // Wraps the marker from the inside out: level 0 gives a list, level 1 an object with the key
    // "k", and so on up to level 99,999, which is odd, so the outermost layer is an object. Moving
    // the value keeps the tree from being copied in each round.
    for (int level = 0; level < 100'000; ++level) {
        Json outer = level % 2 == 0 ? Json::array() : Json::object();
        if (outer.is_array()) {
            outer.push_back(std::move(deep));
        } else {
            outer["k"] = std::move(deep);
        }
        deep = std::move(outer);
    }
    EXPECT_EQ(failureOf([&] { SyncV5EntityPayloads::rejectForbiddenKeys(deep); }),
              "unexpected_field/legacy_marker");
    Json deepPayload = pushPayload("tag");
    // Runs after the direct check above because the move takes the tree out of deep. It goes under
    // a key that tags do have, with a value of the wrong type; the forbidden key inside still wins
    // over invalid_type/name.
    deepPayload["name"] = std::move(deep);
    EXPECT_EQ(pushFailure("tag", deepPayload), "unexpected_field/legacy_marker");

    // A forbidden word as a value is only a value.
    Json asValue = pushPayload("tag");
    asValue["name"] = "markdown";
    EXPECT_EQ(pushFailure("tag", asValue), "passed");
}

// One row of the rule table: change edits a valid push payload of the given type in place, and
// expected is the text that both forms must then give, "passed" or "code/field". The edit may also
// replace the whole object or run the validator itself, as the journal and the "every circle" rows
// do.
struct PayloadCase {
    std::string type;
    std::string name;
    std::function<void(Json&)> change;
    std::string expected;
};

// GoogleTest finds this operator when it prints a parameter, so a failing row shows as, say,
// "note: timed task" rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const PayloadCase& c) {
    return out << c.type << ": " << c.name;
}

// Empty on purpose of binding: it gives TEST_P its parameter type, while the payload is built
// afresh inside the test, so rows cannot affect one another.
class SyncV5EntityRulesTest : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(SyncV5EntityRulesTest, FirstFailingRule) {
    const PayloadCase& c = GetParam();
    Json payload = pushPayload(c.type);
    c.change(payload);
    EXPECT_EQ(pushFailure(c.type, payload), c.expected);
    // The replica form applies the same rules.
    payload["created_at"] = kInstant;
    payload["updated_at"] = kInstant;
    EXPECT_EQ(replicaFailure(c.type, payload), c.expected);
}

// The smallest valid journal: plain text, a date and a null title. 2024 is a leap year, so 29
// February exists. Rows assign it over the page fixture and then break one thing.
Json journalDocument() {
    return Json{{"content", "Dear diary"},
                {"document_type", "journal"},
                {"journal_date", "2024-02-29"},
                {"title", nullptr}};
}

// Turns the note fixture, which is a task on a day, into a valid plain note by clearing the status
// and the day. It returns the same payload by reference so that a row can add one more edit in the
// same expression, as in plainNote(p)["task_status"] = "active".
Json& plainNote(Json& payload) {
    payload["kind"] = "note";
    payload["task_status"] = nullptr;
    payload["scheduled_on"] = nullptr;
    return payload;
}

// Turns the note fixture into a valid task with a time. The values agree with one another: 07:30
// UTC plus 05:30 is 13:00 on the same day, 1 March. The plain day must be null, since a timed task
// keeps its day in scheduled_local_date.
void timedTask(Json& payload) {
    payload["has_explicit_time"] = true;
    payload["scheduled_on"] = nullptr;
    payload["scheduled_at"] = "2024-03-01T07:30:00.000Z";
    payload["scheduled_local_date"] = "2024-03-01";
    payload["scheduled_local_time"] = "13:00";
    payload["utc_offset"] = "+05:30";
}

// Each row needs a payload that is valid apart from its own edit, or an earlier rule would answer
// instead. Where a row breaks two rules on purpose, expected names the one checked first, and its
// name usually says so.
const PayloadCase kPayloadCases[] = {
    // document
    {"document", "journal", [](Json& p) { p = journalDocument(); }, "passed"},
    {"document", "journal with title",
     [](Json& p) {
         p = journalDocument();
         p["title"] = "Day";
     },
     "invalid_payload/title"},
    {"document", "journal with empty title",
     [](Json& p) {
         // An empty title is not the same as no title: a journal needs null here, and the text ""
         // is refused with the same failure as "Day".
         p = journalDocument();
         p["title"] = "";
     },
     "invalid_payload/title"},
    {"document", "journal without date",
     [](Json& p) {
         // A null date is refused by the date format check, so a missing date and a malformed one
         // give the same failure.
         p = journalDocument();
         p["journal_date"] = nullptr;
     },
     "invalid_format/journal_date"},
    {"document", "journal on 30 February",
     [](Json& p) {
         // The digits have the right shape, but February 2024 ends on the 29th, so the calendar
         // check has to refuse it.
         p = journalDocument();
         p["journal_date"] = "2024-02-30";
     },
     "invalid_format/journal_date"},
    {"document", "journal content is any text",
     [](Json& p) {
         // The same kind of text is refused for a page. Content is read as a page format for pages
         // and taken as it is for journals.
         p = journalDocument();
         p["content"] = "not a page {";
     },
     "passed"},
    {"document", "content not a string", [](Json& p) { p["content"] = Json::object(); },
     "invalid_type/content"},
    {"document", "content checked before type",
     [](Json& p) {
         // Both values are wrong. Were the type looked at first, the failure would be
         // invalid_enum/document_type.
         p["content"] = 1;
         p["document_type"] = "memo";
     },
     "invalid_type/content"},
    {"document", "page with empty content", [](Json& p) { p["content"] = ""; }, "passed"},
    {"document", "page content not JSON", [](Json& p) { p["content"] = "# Plan"; },
     "invalid_payload/content"},
    {"document", "page content of another format",
     [](Json& p) {
         // Only the version differs from the accepted pages, 2 instead of 1. In the raw string the
         // backslash and the n stay two characters; the JSON parser turns them into the line
         // break.
         p["content"] = R"({"format":"vellumby-page","version":2,"ops":[{"insert":"a\n"}]})";
     },
     "invalid_payload/content"},
    {"document", "page content with a retain",
     [](Json& p) {
         // Format and version are right, so the operation is what fails: a page is a document made
         // of inserts, and a retain has no text of its own to add.
         p["content"] = R"({"format":"vellumby-page","version":1,"ops":[{"retain":1}]})";
     },
     "invalid_payload/content"},
    {"document", "page content without final newline",
     [](Json& p) {
         // The text is "a" where "a" plus a line break would do. The closing newline is a rule of
         // the page content.
         p["content"] = R"({"format":"vellumby-page","version":1,"ops":[{"insert":"a"}]})";
     },
     "invalid_payload/content"},
    {"document", "page content refused by the document model",
     [](Json& p) {
         // Text and newline are fine here; the attributes are a list, and that alone has to lead
         // to the refusal.
         p["content"] =
             R"({"format":"vellumby-page","version":1,"ops":[{"insert":"a\n","attributes":[1]}]})";
     },
     "invalid_payload/content"},
    {"document", "page content that is JSON but no object", [](Json& p) { p["content"] = "[]"; },
     "invalid_payload/content"},
    {"document", "page with an image",
     [](Json& p) {
         // The first insert is an object, not text, and the newline comes in an insert of its own.
         // That is enough to meet the rule on the final newline.
         p["content"] =
             R"({"format":"vellumby-page","version":1,"ops":[{"insert":{"source":"attachment:x","_type":"image","_inline":false}},{"insert":"\n"}]})";
     },
     "passed"},
    {"document", "page with journal date", [](Json& p) { p["journal_date"] = "2024-02-29"; },
     "invalid_payload/journal_date"},
    {"document", "page with blank title", [](Json& p) { p["title"] = " \t "; },
     "invalid_type/title"},
    {"document", "page without title", [](Json& p) { p["title"] = nullptr; }, "invalid_type/title"},
    {"document", "other type", [](Json& p) { p["document_type"] = "Page"; },
     "invalid_enum/document_type"},
    {"document", "type not a text", [](Json& p) { p["document_type"] = 1; },
     "invalid_enum/document_type"},

    // note
    {"note", "plain note", [](Json& p) { plainNote(p); }, "passed"},
    {"note", "plain note with explicit time",
     [](Json& p) { plainNote(p)["has_explicit_time"] = true; }, "invalid_payload/note_task_fields"},
    {"note", "plain note with status", [](Json& p) { plainNote(p)["task_status"] = "active"; },
     "invalid_payload/note_task_fields"},
    {"note", "plain note with a day", [](Json& p) { plainNote(p)["scheduled_on"] = "2024-03-01"; },
     "invalid_payload/note_task_fields"},
    {"note", "plain note with recurrence",
     [](Json& p) { plainNote(p)["recurrence_rule"] = "daily"; },
     "invalid_payload/note_task_fields"},
    {"note", "plain note with a person", [](Json& p) { plainNote(p)["person_id"] = kUuidB; },
     "passed"},
    {"note", "plain note with a reminder",
     [](Json& p) {
         // The person is set so that the link rule holds. Without it the failure would be
         // invalid_payload/reminder_id, and the row would not reach the rule that plain notes
         // carry no reminder.
         plainNote(p)["person_id"] = kUuidB;
         p["reminder_id"] = kUuidC;
     },
     "invalid_payload/note_task_fields"},
    {"note", "undated task", [](Json& p) { p["scheduled_on"] = nullptr; }, "passed"},
    {"note", "task on a day", [](Json&) {}, "passed"},
    {"note", "task on a day with an instant", [](Json& p) { p["scheduled_at"] = kInstant; },
     "invalid_payload/scheduled_at"},
    {"note", "untimed task: first offending key",
     [](Json& p) {
         // Two keys offend and are set in the reverse of the order expected, so the answer follows
         // the validator's own sequence: the local date is looked at before the offset.
         p["utc_offset"] = "+00:00";
         p["scheduled_local_date"] = "2024-03-01";
     },
     "invalid_payload/scheduled_local_date"},
    {"note", "untimed task with a local time", [](Json& p) { p["scheduled_local_time"] = "10:00"; },
     "invalid_payload/scheduled_local_time"},
    {"note", "untimed task with an offset", [](Json& p) { p["utc_offset"] = "+01:00"; },
     "invalid_payload/utc_offset"},
    {"note", "task on a broken day", [](Json& p) { p["scheduled_on"] = "2024-02-30"; },
     "invalid_format/scheduled_on"},
    {"note", "timed task", [](Json& p) { timedTask(p); }, "passed"},
    {"note", "timed task with a day too",
     [](Json& p) {
         // The day agrees with the local date and is refused all the same. A task has either a
         // plain day or a time, not both.
         timedTask(p);
         p["scheduled_on"] = "2024-03-01";
     },
     "invalid_payload/scheduled_on"},
    {"note", "timed task without instant",
     [](Json& p) {
         // With has_explicit_time true, null is no longer allowed in the time fields, and it is
         // reported as a format failure of the field itself.
         timedTask(p);
         p["scheduled_at"] = nullptr;
     },
     "invalid_format/scheduled_at"},
    {"note", "timed task without local date",
     [](Json& p) {
         timedTask(p);
         p["scheduled_local_date"] = nullptr;
     },
     "invalid_format/scheduled_local_date"},
    {"note", "timed task at 24:00",
     [](Json& p) {
         timedTask(p);
         p["scheduled_local_time"] = "24:00";
     },
     "invalid_format/scheduled_local_time"},
    {"note", "timed task with an unknown offset",
     [](Json& p) {
         // The text has the shape of an offset, but offsets come from a fixed list in which +05:45
         // does not occur.
         timedTask(p);
         p["utc_offset"] = "+05:45";
     },
     "invalid_format/utc_offset"},
    {"note", "timed task without offset",
     [](Json& p) {
         timedTask(p);
         p["utc_offset"] = nullptr;
     },
     "invalid_format/utc_offset"},
    {"note", "completed recurring task",
     [](Json& p) {
         // Completion and recurrence do not exclude each other, so a finished task may keep its
         // rule.
         p["task_status"] = "completed";
         p["recurrence_rule"] = "yearly";
     },
     "passed"},
    {"note", "retired status", [](Json& p) { p["task_status"] = "cancelled"; },
     "invalid_enum/task_status"},
    {"note", "task without status", [](Json& p) { p["task_status"] = nullptr; },
     "invalid_enum/task_status"},
    {"note", "hourly recurrence", [](Json& p) { p["recurrence_rule"] = "hourly"; },
     "invalid_enum/recurrence_rule"},
    {"note", "other kind", [](Json& p) { p["kind"] = "event"; }, "invalid_enum/kind"},
    {"note", "kind not a text", [](Json& p) { p["kind"] = nullptr; }, "invalid_enum/kind"},
    {"note", "person reminder of an important date",
     [](Json& p) {
         // The full chain of links: an important date needs a reminder, and a reminder needs a
         // person. The neighbouring rows take out one link or more and name the field whose
         // support is gone.
         p["person_id"] = kUuidA;
         p["reminder_id"] = kUuidB;
         p["important_date_id"] = kUuidC;
     },
     "passed"},
    {"note", "reminder without person", [](Json& p) { p["reminder_id"] = kUuidB; },
     "invalid_payload/reminder_id"},
    {"note", "important date without reminder",
     [](Json& p) {
         p["person_id"] = kUuidA;
         p["important_date_id"] = kUuidC;
     },
     "invalid_payload/important_date_id"},
    {"note", "important date without person or reminder",
     [](Json& p) { p["important_date_id"] = kUuidC; }, "invalid_payload/important_date_id"},
    {"note", "links come before the kind rules",
     [](Json& p) {
         // The kind alone would give invalid_enum/kind. Links are judged before the kind, so the
         // reminder without a person is reported.
         p["reminder_id"] = kUuidB;
         p["kind"] = "event";
     },
     "invalid_payload/reminder_id"},
    {"note", "broken category id", [](Json& p) { p["category_id"] = "work"; },
     "invalid_format/category_id"},
    {"note", "upper-case person id",
     [](Json& p) { p["person_id"] = "0B7E6F2C-1D3A-4C5B-9E8F-0A1B2C3D4E5F"; },
     "invalid_format/person_id"},
    {"note", "broken document id", [](Json& p) { p["document_id"] = nullptr; },
     "invalid_format/document_id"},
    {"note", "raw content not a text", [](Json& p) { p["raw_content"] = 3; },
     "invalid_type/raw_content"},
    {"note", "empty raw content", [](Json& p) { p["raw_content"] = ""; }, "passed"},
    {"note", "negative position", [](Json& p) { p["position"] = -1; }, "invalid_type/position"},
    {"note", "real position", [](Json& p) { p["position"] = Json::parse("1.0"); },
     "invalid_type/position"},
    {"note", "explicit time as a number", [](Json& p) { p["has_explicit_time"] = 0; },
     "invalid_type/has_explicit_time"},
    {"note", "basic fields before links",
     [](Json& p) {
         // Together with the row on links and kind this fixes the sequence for notes: plain types
         // first, then ids and links, then the rules of the kind.
         p["has_explicit_time"] = nullptr;
         p["category_id"] = "x";
     },
     "invalid_type/has_explicit_time"},

    // person
    {"person", "empty texts allowed",
     [](Json& p) {
         p["how_we_met"] = "";
         p["important_now"] = "";
     },
     "passed"},
    {"person", "blank display name", [](Json& p) { p["display_name"] = "   "; },
     "invalid_type/display_name"},
    {"person", "how we met null", [](Json& p) { p["how_we_met"] = nullptr; },
     "invalid_type/how_we_met"},
    {"person", "important now not a text", [](Json& p) { p["important_now"] = false; },
     "invalid_type/important_now"},
    {"person", "other circle", [](Json& p) { p["circle"] = "family"; }, "invalid_enum/circle"},
    {"person", "every circle",
     [](Json& p) {
         // Tries the four values inside the edit itself, outside failureOf, so a refusal thrown
         // here escapes and fails the row. The last value, "work", stays in the payload and is
         // validated again by the test in both forms.
         for (const char* circle : {"close", "friends", "acquaintances", "work"}) {
             p["circle"] = circle;
             SyncV5EntityPayloads::validate("person", p, SyncV5PayloadForm::push);
         }
     },
     "passed"},

    // person_alias, person_fact
    {"person_alias", "empty alias", [](Json& p) { p["alias"] = ""; }, "invalid_type/alias"},
    {"person_alias", "broken person id", [](Json& p) { p["person_id"] = "x"; },
     "invalid_format/person_id"},
    {"person_alias", "negative position", [](Json& p) { p["position"] = -3; },
     "invalid_type/position"},
    {"person_alias", "position is checked last",
     [](Json& p) {
         p["position"] = -3;
         p["alias"] = " ";
     },
     "invalid_type/alias"},
    {"person_fact", "blank value", [](Json& p) { p["value"] = "\n"; }, "invalid_type/value"},
    {"person_fact", "position null", [](Json& p) { p["position"] = nullptr; },
     "invalid_type/position"},

    // person_important_date
    {"person_important_date", "29 February without a year",
     [](Json& p) {
         // Without a year, 29 February is accepted, since it exists in some years. The next two
         // rows add a year: 2024 is a leap year and passes, 2023 is not and fails.
         p["day"] = 29;
         p["month"] = 2;
         p["year"] = nullptr;
     },
     "passed"},
    {"person_important_date", "29 February 2024",
     [](Json& p) {
         p["day"] = 29;
         p["month"] = 2;
         p["year"] = 2024;
     },
     "passed"},
    {"person_important_date", "29 February 2023",
     [](Json& p) {
         // Day, month and year are each in range; the combination is what fails, so the failure
         // names important_date and not one of the three.
         p["day"] = 29;
         p["month"] = 2;
         p["year"] = 2023;
     },
     "invalid_format/important_date"},
    {"person_important_date", "year 0", [](Json& p) { p["year"] = 0; }, "invalid_format/year"},
    {"person_important_date", "year 10000", [](Json& p) { p["year"] = 10000; },
     "invalid_format/year"},
    {"person_important_date", "year 9999", [](Json& p) { p["year"] = 9999; }, "passed"},
    {"person_important_date", "huge year",
     [](Json& p) { p["year"] = Json::parse("18446744073709551615"); }, "invalid_format/year"},
    {"person_important_date", "day 3.0", [](Json& p) { p["day"] = Json::parse("3.0"); },
     "invalid_type/important_date"},
    {"person_important_date", "month as text", [](Json& p) { p["month"] = "12"; },
     "invalid_type/important_date"},
    {"person_important_date", "real year", [](Json& p) { p["year"] = 1815.0; },
     "invalid_type/important_date"},
    {"person_important_date", "types before the year",
     [](Json& p) {
         // Year 0 alone gives invalid_format/year. The types of the date parts are checked before
         // the range of the year, so 3.0, which is not a JSON integer, decides.
         p["year"] = 0;
         p["day"] = Json::parse("3.0");
     },
     "invalid_type/important_date"},
    {"person_important_date", "31 April",
     [](Json& p) {
         p["day"] = 31;
         p["month"] = 4;
     },
     "invalid_format/important_date"},
    {"person_important_date", "month 13", [](Json& p) { p["month"] = 13; },
     "invalid_format/important_date"},
    {"person_important_date", "month 0", [](Json& p) { p["month"] = 0; },
     "invalid_format/important_date"},
    {"person_important_date", "day 0", [](Json& p) { p["day"] = 0; },
     "invalid_format/important_date"},
    {"person_important_date", "day -1", [](Json& p) { p["day"] = -1; },
     "invalid_format/important_date"},
    {"person_important_date", "huge day", [](Json& p) { p["day"] = Json::parse("4294967306"); },
     "invalid_format/important_date"},
    {"person_important_date", "blank label", [](Json& p) { p["label"] = ""; },
     "invalid_type/label"},
    {"person_important_date", "position last",
     [](Json& p) {
         // Both values are wrong, and the date is reported, because the position is checked after
         // it.
         p["position"] = 0.5;
         p["month"] = 13;
     },
     "invalid_format/important_date"},
    {"person_important_date", "real position", [](Json& p) { p["position"] = 0.5; },
     "invalid_type/position"},

    // person_event
    {"person_event", "broken day", [](Json& p) { p["occurred_on"] = "2024-1-15"; },
     "invalid_format/occurred_on"},
    {"person_event", "blank title", [](Json& p) { p["title"] = ""; }, "invalid_type/title"},
    {"person_event", "details null", [](Json& p) { p["details"] = nullptr; },
     "invalid_type/details"},
    {"person_event", "position text", [](Json& p) { p["position"] = "2"; },
     "invalid_type/position"},

    // tag, note_tag, category
    {"tag", "blank name", [](Json& p) { p["name"] = "\u00a0\u3000"; }, "invalid_type/name"},
    {"tag", "name not a text", [](Json& p) { p["name"] = Json::array({"a"}); },
     "invalid_type/name"},
    {"note_tag", "broken note id", [](Json& p) { p["note_id"] = 7; }, "invalid_format/note_id"},
    {"note_tag", "broken tag id", [](Json& p) { p["tag_id"] = kUuidA.substr(1); },
     "invalid_format/tag_id"},
    {"category", "no colour", [](Json& p) { p["color"] = nullptr; }, "passed"},
    {"category", "colour not a text", [](Json& p) { p["color"] = 0xFF0000; }, "invalid_type/color"},
    {"category", "blank name", [](Json& p) { p["name"] = ""; }, "invalid_type/name"},

    // attachment
    {"attachment", "64 MiB", [](Json& p) { p["size_bytes"] = 67108864; }, "passed"},
    {"attachment", "64 MiB and a byte", [](Json& p) { p["size_bytes"] = 67108865; },
     "object_too_large/size_bytes"},
    {"attachment", "empty file", [](Json& p) { p["size_bytes"] = 0; }, "invalid_type/size_bytes"},
    {"attachment", "real size", [](Json& p) { p["size_bytes"] = 1024.0; },
     "invalid_type/size_bytes"},
    {"attachment", "no storage key", [](Json& p) { p["storage_key"] = nullptr; },
     "invalid_format/storage_key"},
    {"attachment", "upper-case hash", [](Json& p) { p["content_hash"] = std::string(64, 'A'); },
     "invalid_format/content_hash"},
    {"attachment", "other kind", [](Json& p) { p["kind"] = "audio"; }, "invalid_enum/kind"},
    {"attachment", "every kind",
     [](Json& p) {
         // Like the circles above: the first three kinds are tested only by this call, and the
         // last one is also seen by the test body.
         for (const char* kind : {"image", "document", "video", "other"}) {
             p["kind"] = kind;
             SyncV5EntityPayloads::validate("attachment", p, SyncV5PayloadForm::push);
         }
     },
     "passed"},
    {"attachment", "blank name", [](Json& p) { p["original_name"] = " "; },
     "invalid_type/original_name"},
    {"attachment", "no mime type", [](Json& p) { p["mime_type"] = nullptr; },
     "invalid_type/mime_type"},
    {"attachment", "hash checked first",
     [](Json& p) {
         p["kind"] = "audio";
         p["content_hash"] = "";
     },
     "invalid_format/content_hash"},
    {"attachment", "size before kind",
     [](Json& p) {
         // One byte above 64 * 1024 * 1024 = 67108864. With the row above this gives the order for
         // attachments: hash, size, kind.
         p["kind"] = "audio";
         p["size_bytes"] = 67108865;
     },
     "object_too_large/size_bytes"},

    // attachment_link
    {"attachment_link", "on a shared page", [](Json& p) { p["parent_type"] = "shared_page"; },
     "passed"},
    {"attachment_link", "on a person event with display fields",
     [](Json& p) {
         // An empty display type is accepted, unlike a blank original_name on an attachment; these
         // two fields only have to be text when set.
         p["parent_type"] = "person_event";
         p["display_name"] = "a.png";
         p["display_mime_type"] = "";
     },
     "passed"},
    {"attachment_link", "other parent", [](Json& p) { p["parent_type"] = "journal"; },
     "invalid_enum/parent_type"},
    {"attachment_link", "broken parent id", [](Json& p) { p["parent_id"] = ""; },
     "invalid_format/parent_id"},
    {"attachment_link", "display name not a text", [](Json& p) { p["display_name"] = 1; },
     "invalid_type/display_name"},
    {"attachment_link", "display mime type not a text",
     [](Json& p) { p["display_mime_type"] = true; }, "invalid_type/display_mime_type"},
    {"attachment_link", "negative position", [](Json& p) { p["position"] = -1; },
     "invalid_type/position"},

    // account_setting
    {"account_setting", "locale set", [](Json& p) { p["locale"] = "en_GB"; }, "passed"},
    {"account_setting", "unknown offset", [](Json& p) { p["utc_offset"] = "+05:45"; },
     "invalid_format/utc_offset"},
    {"account_setting", "morning without leading zero",
     [](Json& p) { p["morning_reminder_time"] = "8:00"; }, "invalid_format/morning_reminder_time"},
    {"account_setting", "evening missing", [](Json& p) { p["evening_reminder_time"] = nullptr; },
     "invalid_format/evening_reminder_time"},
    {"account_setting", "locale not a text", [](Json& p) { p["locale"] = 1; },
     "invalid_type/locale"},
};

// Without this line the rules test would have no parameters to run on. ValuesIn makes one test per
// row, numbered by position, so inserting a row shifts the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Payloads, SyncV5EntityRulesTest, ::testing::ValuesIn(kPayloadCases));

}  // namespace
}  // namespace vellumby

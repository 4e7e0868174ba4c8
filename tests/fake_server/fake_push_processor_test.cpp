/*
 * Checks how the fake sync server handles pushed mutations. A test builds changes, wraps them in
 * mutations and pushes them; it then compares the per-mutation result with the stored entities and
 * the account's ledger. A mutation is applied, in conflict or rejected, and an applied one adds
 * one ledger entry, while the entities in it get versions of their own. Steps inside a test build
 * on each other: a change's base version must match what the earlier pushes left, and a new
 * mutation needs a new id, since a used one may return its stored result. Parameterized suites
 * cover collisions, ledger order and malformed bodies.
 */
#include <gmock/gmock.h>

#include "support/fake_server_fixture.h"
#include "sync/contracts/canonical_json.h"

namespace vellumby::test::fake_server {
namespace {

using ::testing::ElementsAre;

// Adds nothing to the shared fixture but gives these tests their suite name, and is the base of
// the parameterized suites below, so they use the same server and helpers.
class PushTest : public FakeServerTest {};

// Sequences count mutations and versions count changes to one entity. Both numbers start at 1
// here, so the two new rows share sequence 1 while each has version 1.
TEST_F(PushTest, AppliedMutationGetsASequenceVersionsAndOneLedgerEntry) {
    const FakeJson result =
        pushOne(mutation(uuid(1, 'f'), {upsert("tag", uuid(1), tagPayload("Work")),
                                        upsert("category", uuid(2), categoryPayload("Home"))}));
    EXPECT_EQ(result["mutation_id"], uuid(1, 'f'));
    EXPECT_EQ(result["status"], "applied");
    EXPECT_EQ(result["sequence"], 1);
    ASSERT_EQ(result["applied_changes"].size(), 2u);
    EXPECT_EQ(result["applied_changes"][0],
              object({{"entity_type", "tag"}, {"entity_id", uuid(1)}, {"server_version", 1}}));
    EXPECT_EQ(result["applied_changes"][1],
              object({{"entity_type", "category"}, {"entity_id", uuid(2)}, {"server_version", 1}}));
    // The outcomes exclude each other: an applied result has no `conflict` or `error` member at
    // all, not even a null one.
    EXPECT_FALSE(result.contains("conflict"));
    EXPECT_FALSE(result.contains("error"));

    const auto ledger = server.ledger(kAccount);
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0].sequence, 1);
    EXPECT_EQ(ledger[0].deviceId, kDeviceId);
    EXPECT_EQ(ledger[0].committedAt, "2024-05-01T09:00:00.000Z");
    ASSERT_EQ(ledger[0].changes.size(), 2u);
    // The ledger holds the payload in the replica form that clients pull, with the server's own
    // fields added. The entity store, checked below, keeps the payload as it was pushed.
    EXPECT_EQ(ledger[0].changes[0]["payload"], replica(tagPayload("Work")));

    const auto tag = server.entity(kAccount, "tag", uuid(1));
    ASSERT_TRUE(tag.has_value());
    EXPECT_EQ(tag->serverVersion, 1);
    EXPECT_EQ(tag->payload, tagPayload("Work"));

    // A later edit at the current version moves the version on by one.
    const FakeJson edit =
        pushOne(mutation(uuid(2, 'f'), {upsert("tag", uuid(1), tagPayload("Office"), 1, kLater)}));
    // The base of 1 equals the stored version, so the edit passes and the tag goes to version 2.
    // The creation time stays that of the first push, and only the update time follows the edit.
    EXPECT_EQ(edit["status"], "applied");
    EXPECT_EQ(edit["sequence"], 2);
    EXPECT_EQ(edit["applied_changes"][0]["server_version"], 2);
    EXPECT_EQ(server.entity(kAccount, "tag", uuid(1))->createdAt, kAt);
    EXPECT_EQ(server.entity(kAccount, "tag", uuid(1))->updatedAt, kLater);
}

// The batch is worked through one mutation at a time. The first makes version 1, the second has
// base 1 and makes version 2, and the third also has base 1, which is stale by then, so it
// conflicts against version 2.
TEST_F(PushTest, AnswerHasOneResultPerMutationInOrderAndLaterMutationsSeeEarlierOnes) {
    const HttpResult result =
        push({mutation(uuid(1, 'f'), {upsert("tag", uuid(1), tagPayload("A"))}),
              mutation(uuid(2, 'f'), {upsert("tag", uuid(1), tagPayload("B"), 1)}),
              mutation(uuid(3, 'f'), {upsert("tag", uuid(1), tagPayload("C"), 1)})});
    // A conflict is a result of its mutation and not a failure of the request, so the answer is
    // still 200.
    ASSERT_EQ(result.status, 200);
    const FakeJson body = result.json();
    // The body has these two members and no others: the schema version and the results.
    ASSERT_EQ(body.size(), 2u);
    EXPECT_EQ(body["schema_version"], 2);
    ASSERT_EQ(body["results"].size(), 3u);
    EXPECT_EQ(body["results"][0]["status"], "applied");
    EXPECT_EQ(body["results"][1]["status"], "applied");
    EXPECT_EQ(body["results"][2]["status"], "conflict");
    EXPECT_EQ(body["results"][2]["mutation_id"], uuid(3, 'f'));
    EXPECT_EQ(body["results"][2]["conflict"]["current_server_version"], 2);
}

TEST_F(PushTest, ResentMutationIdsGiveTheStoredResultsAndApplyNothingTwice) {
    const FakeJson first = mutation(uuid(1, 'f'), {upsert("tag", uuid(1), tagPayload("Work"))});
    // This one has base 0 although the mutation before it has just brought the tag to version 1,
    // so the batch yields one applied and one conflicting result to store.
    const FakeJson conflicting =
        mutation(uuid(2, 'f'), {upsert("tag", uuid(1), tagPayload("Other"), 0)});
    const HttpResult initial = push({first, conflicting});
    ASSERT_EQ(initial.status, 200);

    // The same request again, as after a lost answer.
    const HttpResult again = push({first, conflicting});
    ASSERT_EQ(again.status, 200);
    // The whole bodies are compared, so the conflict comes back with the id it had the first time.
    // A resend must not issue a second conflict for the same mutation.
    EXPECT_EQ(again.json(), initial.json());
    EXPECT_EQ(server.ledger(kAccount).size(), 1u);
    EXPECT_EQ(server.entity(kAccount, "tag", uuid(1))->serverVersion, 1);

    // Even with other content under the same id, the stored result stands.
    const FakeJson reused = mutation(uuid(1, 'f'), {upsert("tag", uuid(9), tagPayload("Else"))});
    // The lookup goes by mutation id before the content counts. Tag 9 is therefore never created,
    // and the caller gets the answer that belonged to tag 1.
    EXPECT_EQ(pushOne(reused), initial.json()["results"][0]);
    EXPECT_FALSE(server.entity(kAccount, "tag", uuid(9)).has_value());
}

// The server's tag goes to version 2 in two pushes, and the local edit still has base 1. Both
// sides changed the tag since version 1, which is what makes this an edit against an edit.
TEST_F(PushTest, EditEditConflictEchoesTheLocalChangeAndGivesTheServerSide) {
    ASSERT_EQ(
        pushOne(mutation(uuid(1, 'f'), {upsert("tag", uuid(1), tagPayload("Server"))}))["status"],
        "applied");
    ASSERT_EQ(pushOne(mutation(uuid(2, 'f'), {upsert("tag", uuid(1), tagPayload("Server 2"), 1,
                                                     kLater)}))["status"],
              "applied");

    const FakeJson local =
        upsert("tag", uuid(1), tagPayload("Mine"), 1, "2024-05-01T09:10:00.000Z");
    const FakeJson result = pushOne(mutation(uuid(3, 'f'), {local}));
    ASSERT_EQ(result["status"], "conflict");
    // A conflict writes no ledger entry, so it has no sequence to report.
    EXPECT_FALSE(result.contains("sequence"));
    const FakeJson& conflict = result["conflict"];
    EXPECT_TRUE(fakeIsUuid(conflict["conflict_id"]));
    EXPECT_EQ(conflict["kind"], "edit_edit");
    EXPECT_EQ(conflict["entity_type"], "tag");
    EXPECT_EQ(conflict["entity_id"], uuid(1));
    EXPECT_EQ(conflict["base_server_version"], 1);
    EXPECT_EQ(conflict["current_server_version"], 2);
    // The local side is echoed exactly as it was pushed, without the replica fields that the
    // server side carries.
    EXPECT_EQ(conflict["local_change"],
              object({{"operation", "upsert"}, {"payload", tagPayload("Mine")}}));
    // Builds the expected server side by hand. The tag was created at `kAt` and edited at
    // `kLater`, so the creation time comes from the helper and the update time and version 2 are
    // set on top.
    FakeJson serverPayload = replica(tagPayload("Server 2"), kAt);
    serverPayload["updated_at"] = kLater;
    serverPayload["server_version"] = 2;
    serverPayload["entity_id"] = uuid(1);
    EXPECT_EQ(conflict["server_change"],
              object({{"operation", "upsert"}, {"payload", serverPayload}}));
    // Each side is dated by its own change: the local time comes from the refused push, the server
    // time from the edit that made version 2.
    EXPECT_EQ(conflict["local_changed_at"], "2024-05-01T09:10:00.000Z");
    EXPECT_EQ(conflict["server_changed_at"], kLater);
    // This member belongs to journal conflicts, where it names the day in dispute.
    EXPECT_FALSE(conflict.contains("journal_date"));

    // The refused edit leaves the server's payload as it was, and the ledger keeps just the two
    // applied entries.
    EXPECT_EQ(server.entity(kAccount, "tag", uuid(1))->payload, tagPayload("Server 2"));
    EXPECT_EQ(server.ledger(kAccount).size(), 2u);
}

// One side of a conflict where a deletion meets an edit. Exactly one flag is set in each case
// below; two deletions don't conflict and have a test of their own.
struct EditDeleteCase {
    const char* name;
    bool serverDeletes;
    bool localDeletes;
};

class EditDeleteTest : public PushTest, public ::testing::WithParamInterface<EditDeleteCase> {};

// The person is created at version 1, then the server's change makes version 2. The local change
// still has base 1, so it is stale in both cases, and the flags decide which of the two changes is
// the deletion.
TEST_P(EditDeleteTest, OneSideDeletingGivesEditDelete) {
    const auto& param = GetParam();
    ASSERT_EQ(pushOne(mutation(uuid(1, 'f'),
                               {upsert("person", uuid(1), personPayload("Ada"))}))["status"],
              "applied");
    const FakeJson serverEdit = param.serverDeletes
                                    ? remove("person", uuid(1), 1, kLater)
                                    : upsert("person", uuid(1), personPayload("Ada L."), 1, kLater);
    ASSERT_EQ(pushOne(mutation(uuid(2, 'f'), {serverEdit}))["status"], "applied");

    const FakeJson local = param.localDeletes
                               ? remove("person", uuid(1), 1)
                               : upsert("person", uuid(1), personPayload("Ada B."), 1);
    const FakeJson result = pushOne(mutation(uuid(3, 'f'), {local}));
    ASSERT_EQ(result["status"], "conflict");
    const FakeJson& conflict = result["conflict"];
    // The kind is the same whichever side deleted. A client has to read the two `operation`
    // members to learn which one it was.
    EXPECT_EQ(conflict["kind"], "edit_delete");
    EXPECT_EQ(conflict["current_server_version"], 2);
    EXPECT_EQ(conflict["local_change"]["operation"], param.localDeletes ? "delete" : "upsert");
    // A local deletion is echoed with an explicit null payload, so the member is there to be read.
    if (param.localDeletes) {
        EXPECT_TRUE(conflict["local_change"]["payload"].is_null());
    }
    // A deleted server side has no content to show, so its payload is null. An edited one shows
    // the server's current name, not the name that both sides started from.
    if (param.serverDeletes) {
        EXPECT_EQ(conflict["server_change"],
                  object({{"operation", "delete"}, {"payload", nullptr}}));
    } else {
        EXPECT_EQ(conflict["server_change"]["operation"], "upsert");
        EXPECT_EQ(conflict["server_change"]["payload"]["display_name"], "Ada L.");
    }
    EXPECT_EQ(conflict["server_changed_at"], kLater);
}

// The case name becomes the last part of the test's name. GoogleTest allows letters, digits and
// underscores there, and the names must differ within the suite.
INSTANTIATE_TEST_SUITE_P(Sides, EditDeleteTest,
                         ::testing::Values(EditDeleteCase{"ServerDeleted", true, false},
                                           EditDeleteCase{"LocalDeletes", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The last deletion has base 1 while the server stands at version 2, which would be a conflict for
// an edit. Both sides want the same end state here, so it is applied.
TEST_F(PushTest, DeletingWhatTheServerAlreadyDeletedIsApplied) {
    ASSERT_EQ(
        pushOne(mutation(uuid(1, 'f'), {upsert("tag", uuid(1), tagPayload("Old"))}))["status"],
        "applied");
    ASSERT_EQ(pushOne(mutation(uuid(2, 'f'), {remove("tag", uuid(1), 1)}))["status"], "applied");
    const FakeJson result = pushOne(mutation(uuid(3, 'f'), {remove("tag", uuid(1), 1, kLater)}));
    EXPECT_EQ(result["status"], "applied");
    // The repeated deletion counts as a change: version 1 was the creation, 2 the first deletion,
    // and this one makes 3.
    EXPECT_EQ(result["applied_changes"][0]["server_version"], 3);
    const auto tag = server.entity(kAccount, "tag", uuid(1));
    EXPECT_TRUE(tag->deleted);
    // A deletion travels in the ledger as these four members, without the tag's old content. The
    // deletion time is that of the later push.
    EXPECT_EQ(server.ledger(kAccount).back().changes[0]["payload"],
              object({{"entity_type", "tag"},
                      {"entity_id", uuid(1)},
                      {"server_version", 3},
                      {"deleted_at", kLater}}));
}

// Base 4 claims that the server once held this tag, but there is no stored row to show as the
// other side. The answer is therefore a rejection with an error, not a conflict with two changes.
TEST_F(PushTest, ABaseVersionForAnEntityTheServerNeverSawIsAVersionConflict) {
    const FakeJson result =
        pushOne(mutation(uuid(1, 'f'), {upsert("tag", uuid(1), tagPayload("Ghost"), 4)}));
    ASSERT_EQ(result["status"], "rejected");
    EXPECT_EQ(result["error"]["code"], "version_conflict");
    EXPECT_EQ(result["error"]["retryable"], false);
    EXPECT_FALSE(result.contains("sequence"));
}

// A journal day can be held by one live document of the account. The local document is new and has
// another id, so the server can't match the two by entity id and has to look for the day.
TEST_F(PushTest, AJournalDayThatAnotherDocumentHoldsIsACreateCreateJournalConflict) {
    const std::string serverDay = uuid(1);
    ASSERT_EQ(pushOne(mutation(uuid(1, 'f'),
                               {upsert("document", serverDay, journalPayload("2024-05-01")),
                                upsert("note", uuid(2),
                                       notePayload(serverDay, 1024, "server note"))}))["status"],
              "applied");

    const std::string localDay = uuid(3);
    const FakeJson localDocument =
        upsert("document", localDay, journalPayload("2024-05-01"), 0, kLater);
    const FakeJson result = pushOne(mutation(
        uuid(2, 'f'),
        {localDocument, upsert("note", uuid(4), notePayload(localDay, 1024, "mine"), 0, kLater)}));
    ASSERT_EQ(result["status"], "conflict");
    const FakeJson& conflict = result["conflict"];
    EXPECT_EQ(conflict["kind"], "create_create_journal");
    EXPECT_EQ(conflict["entity_type"], "document");
    // The conflict names the server's document and not the pushed one. The pushed id shows up
    // nowhere as the disputed entity, so a client has to match its own row by the journal date.
    EXPECT_EQ(conflict["entity_id"], serverDay);
    EXPECT_EQ(conflict["journal_date"], "2024-05-01");
    // Base 0 says that the local document is new. The current version is that of the server's
    // document, which was pushed once.
    EXPECT_EQ(conflict["base_server_version"], 0);
    EXPECT_EQ(conflict["current_server_version"], 1);
    EXPECT_EQ(conflict["local_change"]["payload"], journalPayload("2024-05-01"));
    EXPECT_EQ(conflict["local_changed_at"], kLater);
    EXPECT_EQ(conflict["server_change"]["payload"]["entity_id"], serverDay);

    // Nothing of the refused mutation was applied.
    EXPECT_FALSE(server.entity(kAccount, "document", localDay).has_value());
    EXPECT_FALSE(server.entity(kAccount, "note", uuid(4)).has_value());
    EXPECT_EQ(server.ledger(kAccount).size(), 1u);

    // Another day, or the same day once the server's document is deleted, is accepted.
    EXPECT_EQ(pushOne(mutation(uuid(3, 'f'), {upsert("document", localDay,
                                                     journalPayload("2024-05-02"))}))["status"],
              "applied");
    // The changes are checked in order, each against the state left by those before it. The
    // server's document is gone by the third change, so the day is free within the same mutation.
    // With the new document first, the day would still be taken.
    EXPECT_EQ(
        pushOne(mutation(uuid(4, 'f'),
                         {remove("note", uuid(2), 1), remove("document", serverDay, 1),
                          upsert("document", uuid(5), journalPayload("2024-05-01"))}))["status"],
        "applied");
}

// Naming a conflict gives a mutation no pass: its base version is compared with the stored one as
// usual. The tag stands at version 1 after A, 2 after B and 3 after D.
TEST_F(PushTest, AConflictResolutionIsCheckedLikeAnyMutation) {
    ASSERT_EQ(pushOne(mutation(uuid(1, 'f'), {upsert("tag", uuid(1), tagPayload("A"))}))["status"],
              "applied");
    ASSERT_EQ(
        pushOne(mutation(uuid(2, 'f'), {upsert("tag", uuid(1), tagPayload("B"), 1)}))["status"],
        "applied");
    const FakeJson refused =
        pushOne(mutation(uuid(3, 'f'), {upsert("tag", uuid(1), tagPayload("C"), 1)}));
    ASSERT_EQ(refused["status"], "conflict");

    FakeJson stale = mutation(uuid(4, 'f'), {upsert("tag", uuid(1), tagPayload("C"), 1)});
    // The conflict id is one the server really issued and version 2 was current when this was
    // built, so what fails below is the version check and not the id.
    stale["conflict_resolution"] = object({{"conflict_id", refused["conflict"]["conflict_id"]},
                                           {"resolution", "use_local"},
                                           {"current_server_version", 2}});
    // This edit gets in before the resolution is sent and moves the tag to version 3, which makes
    // the prepared resolution stale.
    ASSERT_EQ(
        pushOne(mutation(uuid(5, 'f'), {upsert("tag", uuid(1), tagPayload("D"), 2)}))["status"],
        "applied");
    const FakeJson again = pushOne(stale);
    EXPECT_EQ(again["status"], "conflict");
    // The second refusal is a new conflict against version 3 with an id of its own. The client has
    // to answer that one and not the first.
    EXPECT_NE(again["conflict"]["conflict_id"], refused["conflict"]["conflict_id"]);

    // Base 3 matches the current version at last. The mutation also needs a fresh id, because the
    // result stored under the earlier id would be returned without looking at the new base.
    FakeJson resolution = mutation(uuid(6, 'f'), {upsert("tag", uuid(1), tagPayload("C"), 3)});
    resolution["conflict_resolution"] = object({{"conflict_id", again["conflict"]["conflict_id"]},
                                                {"resolution", "use_local"},
                                                {"current_server_version", 3}});
    EXPECT_EQ(pushOne(resolution)["status"], "applied");
    EXPECT_EQ(server.entity(kAccount, "tag", uuid(1))->payload, tagPayload("C"));
}

// The last argument is the personal data generation. The account is in generation 1, so 0 is an
// older one, and the tag is refused although its base version is in order.
TEST_F(PushTest, StaleGenerationRefusesPersonalDataButNotAccountSettings) {
    const FakeJson stale =
        pushOne(mutation(uuid(1, 'f'), {upsert("tag", uuid(1), tagPayload("Old"))}, 0));
    ASSERT_EQ(stale["status"], "rejected");
    EXPECT_EQ(stale["error"]["code"], "stale_generation");
    EXPECT_EQ(stale["error"]["retryable"], false);
    EXPECT_FALSE(server.entity(kAccount, "tag", uuid(1)).has_value());

    // A mixed mutation is refused as a whole.
    const FakeJson mixed = pushOne(mutation(uuid(2, 'f'),
                                            {upsert("account_setting", kAccount, settingPayload()),
                                             upsert("tag", uuid(2), tagPayload("T"))},
                                            7));
    EXPECT_EQ(mixed["error"]["code"], "stale_generation");

    // The settings flush before a replica reset sends settings under the old generation.
    const FakeJson settings =
        pushOne(mutation(uuid(3, 'f'), {upsert("account_setting", kAccount, settingPayload())}, 0));
    EXPECT_EQ(settings["status"], "applied");
    EXPECT_EQ(server.entity(kAccount, "account_setting", kAccount)->payload, settingPayload());
}

// An account has its settings under its own account id. Any other id, such as `uuid(7)` here, is
// forbidden, and a resend can't help, so the error isn't retryable.
TEST_F(PushTest, AccountSettingsBelongToTheAccountId) {
    const FakeJson result =
        pushOne(mutation(uuid(1, 'f'), {upsert("account_setting", uuid(7), settingPayload())}));
    ASSERT_EQ(result["status"], "rejected");
    EXPECT_EQ(result["error"]["code"], "mutation_forbidden");
    EXPECT_EQ(result["error"]["retryable"], false);
}

// The failing change stands last on purpose. The category and the person before it would pass on
// their own, so the test sees whether they are held back until the whole mutation is accepted.
TEST_F(PushTest, AMutationAppliesWholeOrNotAtAll) {
    ASSERT_EQ(
        pushOne(mutation(uuid(1, 'f'), {upsert("tag", uuid(1), tagPayload("Existing"))}))["status"],
        "applied");
    const FakeJson result =
        pushOne(mutation(uuid(2, 'f'), {upsert("category", uuid(2), categoryPayload("New")),
                                        upsert("person", uuid(3), personPayload("Bo")),
                                        upsert("tag", uuid(1), tagPayload("Stale base"), 0)}));
    ASSERT_EQ(result["status"], "conflict");
    EXPECT_FALSE(server.entity(kAccount, "category", uuid(2)).has_value());
    EXPECT_FALSE(server.entity(kAccount, "person", uuid(3)).has_value());
    EXPECT_EQ(server.entity(kAccount, "tag", uuid(1))->serverVersion, 1);
    EXPECT_EQ(server.ledger(kAccount).size(), 1u);
}

TEST_F(PushTest, AnEntityChangedTwiceInOneMutationMovesOneVersionAndEndsInItsLastState) {
    // Both tag changes have base 0. The base is compared with the version before the mutation, so
    // the second change isn't stale against the first.
    const FakeJson result =
        pushOne(mutation(uuid(1, 'f'), {upsert("tag", uuid(1), tagPayload("First")),
                                        upsert("category", uuid(2), categoryPayload("C")),
                                        upsert("tag", uuid(1), tagPayload("Second"), 0, kLater)}));
    ASSERT_EQ(result["status"], "applied");
    ASSERT_EQ(result["applied_changes"].size(), 3u);
    // The answer has one item for each pushed change, and both items for the tag name the version
    // the mutation ends with: 1, not 1 and 2.
    EXPECT_EQ(result["applied_changes"][0]["server_version"], 1);
    EXPECT_EQ(result["applied_changes"][2]["server_version"], 1);
    const auto ledger = server.ledger(kAccount);
    ASSERT_EQ(ledger[0].changes.size(), 2u);  // one change per entity, in first-change order
    EXPECT_EQ(ledger[0].changes[0]["entity_id"], uuid(1));
    EXPECT_EQ(ledger[0].changes[0]["payload"]["name"], "Second");
    // The stored row, like the ledger, has the last state. The first name is not kept in either.
    EXPECT_EQ(server.entity(kAccount, "tag", uuid(1))->payload, tagPayload("Second"));
}

// Two devices may create rows that the clients' unique indexes would not hold together (a name,
// a title key, a position). The server has no such rule: it stores both, and each client
// resolves the collision when it applies the pulled change. A refusal would make the pushing
// client undo, and so lose, the user's new row.
struct CollisionCase {
    const char* name;
    std::vector<FakeJson> existing;  // applied first, one mutation
    // Sent as a second mutation after `existing`. Each row here has an id of its own and shares a
    // key or position with an existing one.
    std::vector<FakeJson> pushed;
};

class CollisionTest : public PushTest, public ::testing::WithParamInterface<CollisionCase> {};

// The two pushes use different mutation ids. With the same id the second would get the stored
// result of the first, and the new rows would never be looked at.
TEST_P(CollisionTest, IsStoredAsSent) {
    const auto& param = GetParam();
    if (!param.existing.empty()) {
        ASSERT_EQ(pushOne(mutation(uuid(1, 'f'), param.existing))["status"], "applied");
    }
    const auto ledgerBefore = server.ledger(kAccount).size();
    const FakeJson result = pushOne(mutation(uuid(2, 'f'), param.pushed));
    ASSERT_EQ(result["status"], "applied") << result.dump();
    EXPECT_EQ(server.ledger(kAccount).size(), ledgerBefore + 1);
    for (const auto& change : param.pushed) {
        const auto stored = server.entity(kAccount, change["entity_type"].get<std::string>(),
                                          change["entity_id"].get<std::string>());
        ASSERT_TRUE(stored.has_value());
        EXPECT_FALSE(stored->deleted);
        // The payload must be kept as sent, without tidying. A tag pushed as "  WORK " keeps its
        // capitals and its spaces.
        EXPECT_EQ(stored->payload, change["payload"]);
    }
}

const std::string kPerson = uuid(50);
const std::string kDay = uuid(51);
// No case pushes a note with this id, nor the tag or attachments that the link rows name. The
// server takes `note_tag` and `attachment_link` rows without checking that their ends exist.
const std::string kNote = uuid(52);

// The names in a pair are written differently but come to one key: case and outer spaces don't
// count, "ß" folds to "ss", and a zero-width joiner is left out. The position and link cases
// repeat a number or a pair of ids under one parent instead.
INSTANTIATE_TEST_SUITE_P(
    Rules, CollisionTest,
    ::testing::Values(
        CollisionCase{"TagNamesByKey",
                      {upsert("tag", uuid(1), tagPayload("Work"))},
                      {upsert("tag", uuid(2), tagPayload("  WORK "))}},
        CollisionCase{"TagNamesWithoutIgnorables",
                      {upsert("tag", uuid(1), tagPayload("Work"))},
                      {upsert("tag", uuid(2), tagPayload("Wo\u200drk"))}},
        CollisionCase{"CategoryNamesByKey",
                      {upsert("category", uuid(1), categoryPayload("Straße"))},
                      {upsert("category", uuid(2), categoryPayload("STRASSE"))}},
        CollisionCase{"PageTitlesByKey",
                      {upsert("document", uuid(1), pagePayload("Plans"))},
                      {upsert("document", uuid(2), pagePayload("plans"))}},
        CollisionCase{"NotePositionsPerDocument",
                      {upsert("document", kDay, journalPayload("2024-01-02")),
                       upsert("note", uuid(1), notePayload(kDay, 1024))},
                      {upsert("note", uuid(2), notePayload(kDay, 1024))}},
        CollisionCase{"AliasKeysPerPerson",
                      {upsert("person", kPerson, personPayload("Ada")),
                       upsert("person_alias", uuid(1), aliasPayload(kPerson, "Addy", 0))},
                      {upsert("person_alias", uuid(2), aliasPayload(kPerson, "ADDY", 1))}},
        CollisionCase{"AliasPositionsPerPerson",
                      {upsert("person", kPerson, personPayload("Ada")),
                       upsert("person_alias", uuid(1), aliasPayload(kPerson, "Addy", 0))},
                      {upsert("person_alias", uuid(2), aliasPayload(kPerson, "Countess", 0))}},
        CollisionCase{"FactPositionsPerPerson",
                      {upsert("person", kPerson, personPayload("Ada")),
                       upsert("person_fact", uuid(1), factPayload(kPerson, "a", 0))},
                      {upsert("person_fact", uuid(2), factPayload(kPerson, "b", 0))}},
        CollisionCase{"ImportantDatePositionsPerPerson",
                      {upsert("person", kPerson, personPayload("Ada")),
                       upsert("person_important_date", uuid(1), importantDatePayload(kPerson, 0))},
                      {upsert("person_important_date", uuid(2), importantDatePayload(kPerson, 0))}},
        CollisionCase{"EventPositionsPerPerson",
                      {upsert("person", kPerson, personPayload("Ada")),
                       upsert("person_event", uuid(1), eventPayload(kPerson, 0))},
                      {upsert("person_event", uuid(2), eventPayload(kPerson, 0))}},
        CollisionCase{"NoteTagPairs",
                      {upsert("note_tag", uuid(1), noteTagPayload(kNote, uuid(60)))},
                      {upsert("note_tag", uuid(2), noteTagPayload(kNote, uuid(60)))}},
        CollisionCase{"AttachmentLinkPerParent",
                      {upsert("attachment_link", uuid(1), linkPayload(uuid(61), kNote, 0))},
                      {upsert("attachment_link", uuid(2), linkPayload(uuid(61), kNote, 1))}},
        CollisionCase{"AttachmentLinkPositionsPerParent",
                      {upsert("attachment_link", uuid(1), linkPayload(uuid(61), kNote, 0))},
                      {upsert("attachment_link", uuid(2), linkPayload(uuid(62), kNote, 0))}}),
    [](const auto& info) { return std::string(info.param.name); });

// Between two mutations a shared day is a conflict with the server's document. Within one mutation
// there is no server side to offer, so the sender's own data is at fault and the whole mutation is
// rejected.
TEST_F(PushTest, TwoJournalDocumentsOfOneDayInOneMutationAreRejected) {
    FakeJson result = pushOne(
        mutation(uuid(1, 'f'), {upsert("document", uuid(1), journalPayload("2024-01-01")),
                                upsert("document", uuid(2), journalPayload("2024-01-01"))}));
    ASSERT_EQ(result["status"], "rejected");
    EXPECT_EQ(result["error"]["code"], "validation_error");
    EXPECT_EQ(result["error"]["details"]["field"], "journal_date");
    EXPECT_TRUE(server.ledger(kAccount).empty());
}

// The field is erased, not set to null, as from a client that doesn't send it. The server reads
// that as generation 1, so the same kind of push passes before the bump and fails after it.
TEST_F(PushTest, AMutationWithoutAGenerationBelongsToTheAccountsFirstGeneration) {
    FakeJson first = mutation(uuid(1, 'f'), {upsert("tag", uuid(1), tagPayload("One"))});
    first.erase("personal_data_generation");
    ASSERT_EQ(pushOne(first)["status"], "applied");

    // Moves the account to generation 2, so a mutation without the field now counts as one
    // generation behind.
    server.bumpGeneration(kAccount);
    FakeJson late = mutation(uuid(2, 'f'), {upsert("tag", uuid(2), tagPayload("Two"))});
    late.erase("personal_data_generation");
    FakeJson refused = pushOne(late);
    ASSERT_EQ(refused["status"], "rejected") << refused.dump();
    EXPECT_EQ(refused["error"]["code"], "stale_generation");
    EXPECT_EQ(refused["error"]["retryable"], false);
    // The error tells the client the generation the account is in now.
    EXPECT_EQ(refused["error"]["details"]["personal_data_generation"], 2);
    EXPECT_FALSE(server.entity(kAccount, "tag", uuid(2)).has_value());

    // Settings pass under any generation, named or not.
    FakeJson settings =
        mutation(uuid(3, 'f'), {upsert("account_setting", kAccount, settingPayload())});
    settings.erase("personal_data_generation");
    EXPECT_EQ(pushOne(settings)["status"], "applied");
}

// A resolution must name a conflict that the server issued to the same account. The other
// account's tag has the same entity id, but its versions and conflicts are kept apart from this
// one's.
TEST_F(PushTest, AResolutionOfAConflictTheServerNeverIssuedIsRejected) {
    ASSERT_EQ(pushOne(mutation(uuid(1, 'f'), {upsert("tag", uuid(1), tagPayload("A"))}))["status"],
              "applied");
    // A conflict issued to another account does not count for this one.
    server.addAccount(kOtherAccount, kOtherToken);
    ASSERT_EQ(server.submitMutation(
                  kOtherAccount,
                  mutation(uuid(2, 'f'), {upsert("tag", uuid(1), tagPayload("X"))}))["status"],
              "applied");
    // Base 0 against the other account's version 1 produces a real conflict, whose id is then
    // tried from the wrong account.
    const FakeJson elsewhere = server.submitMutation(
        kOtherAccount, mutation(uuid(3, 'f'), {upsert("tag", uuid(1), tagPayload("Y"), 0)}));
    ASSERT_EQ(elsewhere["status"], "conflict");

    // The first id was never issued to anyone, the second was issued to the other account. Both
    // must end in the same rejection.
    for (const std::string& conflictId :
         {uuid(99, 'c'), elsewhere["conflict"]["conflict_id"].get<std::string>()}) {
        SCOPED_TRACE(conflictId);
        // Each round needs its own mutation id, or the second would just get the stored result of
        // the first.
        const std::string mutationId = conflictId == uuid(99, 'c') ? uuid(4, 'f') : uuid(5, 'f');
        // Base 1 is the current version of this account's tag, so the edit would be applied if it
        // named no conflict. That leaves the conflict id as the cause of the rejection.
        FakeJson resolution = mutation(mutationId, {upsert("tag", uuid(1), tagPayload("Mine"), 1)});
        resolution["conflict_resolution"] = object({{"conflict_id", conflictId},
                                                    {"resolution", "use_local"},
                                                    {"current_server_version", 1}});
        FakeJson result = pushOne(resolution);
        ASSERT_EQ(result["status"], "rejected") << result.dump();
        EXPECT_EQ(result["error"]["code"], "validation_error");
        EXPECT_EQ(result["error"]["retryable"], false);
        EXPECT_EQ(result["error"]["details"]["field"], "conflict_id");
        // This rejection is final, so it is stored under the mutation id and a resend gets it
        // again. A retryable one, such as a missing blob, is not stored.
        EXPECT_EQ(server.mutationResult(kAccount, mutationId), result);
    }
    EXPECT_EQ(server.entity(kAccount, "tag", uuid(1))->payload, tagPayload("A"));
    EXPECT_EQ(server.ledger(kAccount).size(), 1u);
}

// A replica applies a ledger entry change by change under its triggers: a note is written only
// while its document is live (so notes are deleted before their document), a person's children
// only while the person is live.
struct OrderCase {
    const char* name;
    std::vector<FakeJson> existing;  // applied first, one mutation
    std::vector<FakeJson> pushed;
    // Has each entity once, so it can be shorter than `pushed`: four changes to a document and its
    // note give two ids.
    std::vector<std::string> ledgerOrder;  // entity ids of the new entry
};

class ChangeOrderTest : public PushTest, public ::testing::WithParamInterface<OrderCase> {};

// Compares two orders for one mutation: the answer keeps the pushed order with its repeats, while
// the ledger entry has one change for each entity, placed where a replica can apply it.
TEST_P(ChangeOrderTest, TheLedgerKeepsAnOrderTheReplicaCanApply) {
    const auto& param = GetParam();
    if (!param.existing.empty()) {
        ASSERT_EQ(pushOne(mutation(uuid(1, 'f'), param.existing))["status"], "applied");
    }
    const FakeJson result = pushOne(mutation(uuid(2, 'f'), param.pushed));
    ASSERT_EQ(result["status"], "applied") << result.dump();
    // Applied changes answer the pushed changes one for one, in their order.
    ASSERT_EQ(result["applied_changes"].size(), param.pushed.size());
    for (std::size_t i = 0; i < param.pushed.size(); ++i)
        EXPECT_EQ(result["applied_changes"][i]["entity_id"], param.pushed[i]["entity_id"]);

    // Reads the entry by a pull, so the order is the one a client receives. The pull starts after
    // the given sequence: for a result with sequence 2 it asks from 1 and gets one entry.
    const FakeJson page = pull(result["sequence"].get<std::int64_t>() - 1).json();
    ASSERT_EQ(page["entries"].size(), 1u) << page.dump();
    std::vector<std::string> order;
    for (const auto& change : page["entries"][0]["changes"])
        order.push_back(change["entity_id"].get<std::string>());
    EXPECT_EQ(order, param.ledgerOrder);
}

const std::string kDocument = uuid(70);
const std::string kFirstNote = uuid(71);
const std::string kSecondNote = uuid(72);
const std::string kAlias = uuid(73);

// The expected orders follow one pattern: an entity that ends up live stands where it was first
// changed, and one that ends up deleted stands where it was last changed. Pushing document, note,
// note deleted, document deleted gives note, document; pushing document, note, document edited
// gives document, note. A base version within a mutation is the version before it, so rows created
// and deleted in one go are deleted with base 0.
INSTANTIATE_TEST_SUITE_P(
    Mutations, ChangeOrderTest,
    ::testing::Values(OrderCase{"ADocumentBeforeItsNewNotes",
                                {},
                                {upsert("document", kDocument, journalPayload("2024-02-01")),
                                 upsert("note", kFirstNote, notePayload(kDocument, 0)),
                                 upsert("note", kSecondNote, notePayload(kDocument, 1))},
                                {kDocument, kFirstNote, kSecondNote}},
                      OrderCase{"NotesDeletedBeforeTheirDocument",
                                {upsert("document", kDocument, journalPayload("2024-02-01")),
                                 upsert("note", kFirstNote, notePayload(kDocument, 0)),
                                 upsert("note", kSecondNote, notePayload(kDocument, 1))},
                                {remove("note", kSecondNote, 1), remove("note", kFirstNote, 1),
                                 remove("document", kDocument, 1)},
                                {kSecondNote, kFirstNote, kDocument}},
                      OrderCase{"ADocumentCreatedAndDeletedInOneMutationAfterItsNote",
                                {},
                                {upsert("document", kDocument, journalPayload("2024-02-01")),
                                 upsert("note", kFirstNote, notePayload(kDocument, 0)),
                                 remove("note", kFirstNote, 0), remove("document", kDocument, 0)},
                                {kFirstNote, kDocument}},
                      OrderCase{"ADocumentEditedAfterItsNewNoteStaysFirst",
                                {},
                                {upsert("document", kDocument, journalPayload("2024-02-01")),
                                 upsert("note", kFirstNote, notePayload(kDocument, 0)),
                                 upsert("document", kDocument, journalPayload("2024-02-02"))},
                                {kDocument, kFirstNote}},
                      OrderCase{
                          "APersonsChildDeletedBeforeThePerson",
                          {upsert("person", kPersonId, personPayload("Ada")),
                           upsert("person_alias", kAlias, aliasPayload(kPersonId, "Addy", 0))},
                          {upsert("person_alias", kAlias, aliasPayload(kPersonId, "Ad", 0), 1),
                           remove("person_alias", kAlias, 1), remove("person", kPersonId, 1)},
                          {kAlias, kPersonId}}),
    [](const auto& info) { return std::string(info.param.name); });

// The name is not an empty string: it has a soft hyphen and a zero-width space. Neither leaves
// anything in the key, so the check has to look at the key and not at the length of the name.
TEST_F(PushTest, ANameWhoseTitleKeyIsEmptyIsRejected) {
    const FakeJson result =
        pushOne(mutation(uuid(1, 'f'), {upsert("tag", uuid(1), tagPayload("\u00ad\u200b"))}));
    ASSERT_EQ(result["status"], "rejected");
    EXPECT_EQ(result["error"]["code"], "validation_error");
    EXPECT_EQ(result["error"]["details"]["field"], "name");
    EXPECT_FALSE(server.entity(kAccount, "tag", uuid(1)).has_value());
}

// The hash and the size are those of the real bytes, but no blob has been stored yet. The metadata
// alone is not enough to accept the attachment.
TEST_F(PushTest, AnAttachmentWithoutItsBlobIsRefusedRetryablyUntilTheBlobArrives) {
    const QByteArray bytes = "picture bytes";
    const std::string hash = fakeSha256Hex(bytes);
    const std::string storageKey = uuid(9, 'b');
    const FakeJson item = mutation(
        uuid(1, 'f'),
        {upsert("attachment", uuid(1), attachmentPayload(storageKey, hash, bytes.size()))});
    const FakeJson refused = pushOne(item);
    ASSERT_EQ(refused["status"], "rejected");
    EXPECT_EQ(refused["error"]["code"], "blob_not_uploaded");
    // Retryable, because the same mutation can succeed once the upload is done. The other
    // rejections in these tests answer false here.
    EXPECT_EQ(refused["error"]["retryable"], true);
    // Nothing is stored under the id, which is what makes the retry possible. A stored rejection
    // would come back for good, even after the upload.
    EXPECT_FALSE(server.mutationResult(kAccount, uuid(1, 'f')).has_value());

    // Storing the blob yields its storage key. The retry has to carry this key in place of the
    // made-up one, and it keeps the mutation id of the refused push.
    const std::string key = server.putBlob(kAccount, uuid(1), bytes);
    FakeJson retried = mutation(
        uuid(1, 'f'), {upsert("attachment", uuid(1), attachmentPayload(key, hash, bytes.size()))});
    EXPECT_EQ(pushOne(retried)["status"], "applied");
}

// Tests use `submitMutation` to make changes on the server's side. It shares versions with the
// pushes: the tag it creates makes a pushed base of 0 stale, and its own base of 0 is refused in
// the same way.
TEST_F(PushTest, ControlMutationsRunTheSameChecksAsPushes) {
    EXPECT_EQ(
        server.submitMutation(
            kAccount, mutation(uuid(1, 'f'), {upsert("tag", uuid(1), tagPayload("T"))}))["status"],
        "applied");
    EXPECT_EQ(
        pushOne(mutation(uuid(2, 'f'), {upsert("tag", uuid(1), tagPayload("t"), 0)}))["status"],
        "conflict");
    EXPECT_EQ(server.submitMutation(
                  kAccount,
                  mutation(uuid(3, 'f'), {upsert("tag", uuid(1), tagPayload("t"), 0)}))["status"],
              "conflict");
    // A malformed item gets no result with a status. Here that shows as an exception, where a push
    // over HTTP answers with an error body.
    EXPECT_THROW(server.submitMutation(kAccount, object({{"mutation_id", "nope"}})),
                 FakeServerError);
}

// A request body that is refused before any mutation in it gets a result, with the HTTP status and
// error code expected for the whole request.
struct MalformedCase {
    const char* name;
    FakeJson body;
    int status;
    const char* code;
};

class MalformedPushTest : public PushTest, public ::testing::WithParamInterface<MalformedCase> {};

// The body is posted as it is, without the fixture's push helpers, because some cases break the
// envelope itself. The empty ledger shows that no part of a bad batch got through.
TEST_P(MalformedPushTest, IsRefusedAsAWholeWithNothingApplied) {
    const auto& param = GetParam();
    const HttpResult result = client->post(QStringLiteral("/api/v5/sync/push"), param.body);
    expectErrorBody(result, param.status, param.code, false);
    EXPECT_TRUE(server.ledger(kAccount).empty());
}

// Each mutation is valid and has its own id and tag: a count of 51 gives ids 1 to 51 and names t0
// to t50. With nothing else wrong, the count alone must cause the refusal.
FakeJson manyMutations(int count) {
    std::vector<FakeJson> items;
    for (int i = 0; i < count; ++i)
        items.push_back(mutation(
            uuid(i + 1, 'f'),
            {upsert("tag", uuid(i + 1), tagPayload(std::string("t").append(std::to_string(i))))}));
    return pushBody(items);
}

// Puts one change into an otherwise valid body, so that the change is the one thing a case gets
// wrong.
FakeJson withChange(FakeJson item) { return pushBody({mutation(uuid(1, 'f'), {std::move(item)})}); }

// The size is that of the filler text alone. The payload's canonical text is longer, by the keys,
// the name and the punctuation around it.
FakeJson bigPerson(std::size_t size) { return personPayload("Big", std::string(size, 'x')); }

// Bodies over a limit answer 413, and those with a wrong form or value answer 400. The oversized
// person has 262144 filler characters, which fill 256 KiB by themselves, so the rest of the
// payload takes it over the limit.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MalformedPushTest,
    ::testing::Values(
        MalformedCase{"NoMutations", pushBody({}), 400, "validation_error"},
        MalformedCase{"FiftyOneMutations", manyMutations(51), 413, "batch_limit_exceeded"},
        MalformedCase{"SchemaVersion3",
                      object({{"schema_version", 3}, {"mutations", manyMutations(1)["mutations"]}}),
                      400, "unsupported_schema_version"},
        MalformedCase{"UnknownEntityType", withChange(upsert("gadget", uuid(1), object({}))), 400,
                      "validation_error"},
        MalformedCase{
            "ForbiddenKeyDeepInside",
            withChange(upsert("category", uuid(1),
                              object({{"name", "x"}, {"color", nullptr}, {"markdown", 1}}))),
            400, "validation_error"},
        MalformedCase{"ReplicaKeysInAPush",
                      withChange(upsert("tag", uuid(1), replica(tagPayload("x")))), 400,
                      "validation_error"},
        MalformedCase{"DeleteWithPayload", withChange([] {
                          // Even an empty object counts as a payload, and a deletion may not have
                          // one.
                          FakeJson item = remove("tag", uuid(1), 1);
                          item["payload"] = FakeJson::object();
                          return item;
                      }()),
                      400, "validation_error"},
        MalformedCase{
            "UpperCaseUuid",
            withChange(upsert("tag", "E0000000-0000-4000-8000-000000000001", tagPayload("x"))), 400,
            "validation_error"},
        MalformedCase{
            "InstantWithoutMilliseconds",
            withChange(upsert("tag", uuid(1), tagPayload("x"), 0, "2024-05-01T09:00:00Z")), 400,
            "validation_error"},
        MalformedCase{"PayloadOver256KiB", withChange(upsert("person", uuid(1), bigPerson(262144))),
                      413, "mutation_limit_exceeded"},
        MalformedCase{"FractionalNumber",
                      withChange(upsert("note", uuid(1),
                                        [] {
                                            // Starts from a valid note and changes one member, so
                                            // the fraction is the sole fault. Positions are whole
                                            // numbers.
                                            FakeJson payload = notePayload(uuid(2), 0);
                                            payload["position"] = 1.5;
                                            return payload;
                                        }())),
                      400, "validation_error"}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit is inclusive, and it applies to the canonical text of the payload, not to the filler
// alone.
TEST_F(PushTest, APayloadOfExactly256KiBPasses) {
    FakeJson payload = bigPerson(0);
    // Measures the payload around an empty filler. Each "x" adds one byte and needs no escape, so
    // a frame of 100 bytes, say, would leave room for 262044 of them.
    const std::size_t empty = fakeCanonicalSize(payload);
    payload = bigPerson(262144 - empty);
    // Makes sure that the payload sits right on the limit. If it came out smaller, the push would
    // pass without testing the boundary.
    ASSERT_EQ(fakeCanonicalSize(payload), 262144u);
    EXPECT_EQ(pushOne(mutation(uuid(1, 'f'), {upsert("person", uuid(1), payload)}))["status"],
              "applied");
}

// The server measures a payload by its canonical text, which the clients write alike: members
// in the order of their keys' UTF-16 code units (a key beyond U+FFFF before one of U+E000 and
// after, unlike their UTF-8 bytes), and escapes only where JSON needs them.
TEST(FakeCanonicalJson, IsTheClientsCanonicalText) {
    // The first value has nested objects and capitals, which sort before small letters. The second
    // has keys whose order differs between UTF-16 and UTF-8, and the third mixes characters that
    // need an escape with some that don't.
    const std::vector<FakeJson> values = {
        FakeJson::parse(R"({"b":1,"a":[true,null,"x"],"B":{"z":"","y":-2}})"),
        FakeJson::parse(R"({"\ue000":1,"\ud83d\ude00":2,"\u00e9":3,"e":4})"),
        FakeJson::parse(R"({"text":"q\"b\\s/\b\f\n\r\t\u0001\u001f\u007f é 😀 end"})"),
    };
    for (const FakeJson& value : values) {
        // The fake has its own writer, so it is held against the one the clients use. If the two
        // differed by a single byte, a payload near the limit could pass on one side and fail on
        // the other.
        EXPECT_EQ(fakeCanonicalJson(value), writeCanonicalJson(value)) << value.dump();
        EXPECT_EQ(fakeCanonicalSize(value), writeCanonicalJson(value).size()) << value.dump();
    }
    // A fixed text also catches a mistake that both writers might share. U+1F600 is the pair D83D
    // DE00 in UTF-16, and D83D is below E000, so it comes first; in UTF-8 it starts with F0, after
    // the EE of U+E000.
    EXPECT_EQ(fakeCanonicalJson(values[1]), "{\"e\":4,\"\u00e9\":3,\"\U0001F600\":2,\"\ue000\":1}");
}

TEST_F(PushTest, ANonJsonBodyIsAValidationError) {
    // The content type promises JSON, so it is the text itself that fails. It goes through `send`,
    // which takes raw bytes, and gets an ordinary 400 error body.
    const HttpResult result = client->send("POST", QStringLiteral("/api/v5/sync/push"), "not json",
                                           {{"Content-Type", "application/json"}});
    expectErrorBody(result, 400, "validation_error", false);
}

}  // namespace
}  // namespace vellumby::test::fake_server

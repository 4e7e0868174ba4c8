/*
 * Checks the sync protocol of the fake server: paging through the ledger with pull, frozen
 * bootstrap snapshots, replacing the personal data, and allocating, uploading and downloading
 * attachments. State is set up by pushes or through the server's control methods, then read back
 * over HTTP or from the server itself. Ledger sequence, generation and entity versions build on
 * what the fixture's SetUp already did, so expected numbers change when a mutation is added there.
 * Mutation ids use the letter 'f' and operation ids 'c', so a number may be reused between the
 * kinds.
 */
#include <functional>
#include <map>
#include <set>

#include "support/fake_server_fixture.h"

namespace vellumby::test::fake_server {
namespace {

// ---------------------------------------------------------------------------------------------
// Pull

class PullTest : public FakeServerTest {
protected:
    // Mutation i creates tag i with the name "t" and i, so on a fresh ledger it gets sequence i.
    // Call it once per test: a second call would start again at the same mutation ids.
    void applyTags(int count) {
        for (int i = 1; i <= count; ++i) {
            // A failed ASSERT in a helper leaves the helper and not the test, so the test would go
            // on with fewer tags.
            ASSERT_EQ(
                server.submitMutation(
                    kAccount, mutation(uuid(i, 'f'), {upsert("tag", uuid(i),
                                                             tagPayload(std::string("t").append(
                                                                 std::to_string(i))))}))["status"],
                "applied");
        }
    }
};

TEST_F(PullTest, PagesFollowTheCursorWithStrictlyIncreasingSequences) {
    applyTags(5);
    // The arguments are the sequence to start after, the generation and the page limit.
    const HttpResult first = pull(0, 1, 2);
    ASSERT_EQ(first.status, 200) << first.body.toStdString();
    const FakeJson page = first.json();
    EXPECT_EQ(page["schema_version"], 2);
    EXPECT_EQ(page["after_sequence"], 0);
    // The cursor is the sequence of the last entry on the page, and the value to pass as the next
    // starting point.
    EXPECT_EQ(page["cursor"], 2);
    EXPECT_EQ(page["has_more"], true);
    ASSERT_EQ(page["entries"].size(), 2u);
    const FakeJson& entry = page["entries"][0];
    EXPECT_EQ(entry.size(), 4u);
    EXPECT_EQ(entry["sequence"], 1);
    EXPECT_EQ(entry["mutation_id"], uuid(1, 'f'));
    EXPECT_EQ(entry["committed_at"], "2024-05-01T09:00:00.000Z");
    // The change is compared as a whole object, so an additional key would fail the test as much
    // as a wrong value.
    EXPECT_EQ(entry["changes"][0], object({{"entity_type", "tag"},
                                           {"entity_id", uuid(1)},
                                           {"operation", "upsert"},
                                           {"server_version", 1},
                                           {"payload", replica(tagPayload("t1"))}}));

    std::int64_t cursor = 0;
    std::vector<std::int64_t> sequences;
    // Five entries at two per page take three rounds: 2, 2 and 1. The bound of ten ends the loop
    // if has_more never turned false.
    for (int round = 0; round < 10; ++round) {
        const FakeJson next = pull(cursor, 1, 2).json();
        for (const auto& item : next["entries"])
            sequences.push_back(item["sequence"].get<std::int64_t>());
        // The start for the next round comes from the answer alone. A cursor that lagged behind
        // would show up as a repeated sequence, one that ran ahead as a missing one.
        cursor = next["cursor"].get<std::int64_t>();
        if (!next["has_more"].get<bool>()) break;
    }
    EXPECT_EQ(sequences, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(cursor, 5);
}

// Asking from the very end is the normal state of a client that is up to date. The cursor repeats
// the 2 it was given, so storing it does not send the client back to the start.
TEST_F(PullTest, AnEmptyPageKeepsTheCursorAtAfterSequence) {
    applyTags(2);
    const FakeJson page = pull(2).json();
    EXPECT_EQ(page["cursor"], 2);
    EXPECT_EQ(page["has_more"], false);
    EXPECT_TRUE(page["entries"].empty());
}

TEST_F(PullTest, DeletesArriveAsTombstones) {
    applyTags(1);
    // Moves the clock half an hour on, so the commit time below must come from the server's clock.
    // The deletion time kLater comes from the mutation.
    server.setTime(1714555800000);
    ASSERT_EQ(pushOne(mutation(uuid(2, 'f'), {remove("tag", uuid(1), 1, kLater)}))["status"],
              "applied");
    const FakeJson page = pull(1).json();
    ASSERT_EQ(page["entries"].size(), 1u);
    EXPECT_EQ(page["entries"][0]["committed_at"], "2024-05-01T09:30:00.000Z");
    // A tombstone carries no content, only type, id, version and deletion time. Deleting counts as
    // a change, so version 1 becomes 2.
    EXPECT_EQ(page["entries"][0]["changes"][0],
              object({{"entity_type", "tag"},
                      {"entity_id", uuid(1)},
                      {"operation", "delete"},
                      {"server_version", 2},
                      {"payload", object({{"entity_type", "tag"},
                                          {"entity_id", uuid(1)},
                                          {"server_version", 2},
                                          {"deleted_at", kLater}})}}));
}

TEST_F(PullTest, PagesStayWithinFourMebibytes) {
    // Five mutations of about 1 MB each: a page of 100 entries cannot hold them all.
    for (int i = 0; i < 5; ++i) {
        // Four people with a note of 250000 characters each make one mutation of a little over
        // 1000000 bytes. Four such entries fit under the limit of 4194304 bytes and a fifth would
        // pass it, so the first page ends after four.
        std::vector<FakeJson> changes;
        for (int j = 0; j < 4; ++j) {
            // The ids step by ten per mutation, so the four people of one never collide with those
            // of another and each upsert creates a new entity.
            changes.push_back(upsert("person", uuid(i * 10 + j),
                                     personPayload("P", std::string(250000, 'a' + j))));
        }
        ASSERT_EQ(server.submitMutation(kAccount, mutation(uuid(i + 1, 'f'), changes))["status"],
                  "applied");
    }
    const HttpResult first = pull(0);
    ASSERT_EQ(first.status, 200);
    const FakeJson page = first.json();
    // The limit holds for the whole page, with the fields around the entries, and not just for the
    // entries.
    EXPECT_LE(fakeCanonicalSize(page), 4194304u);
    EXPECT_EQ(page["entries"].size(), 4u);
    EXPECT_EQ(page["has_more"], true);
    EXPECT_EQ(page["cursor"], 4);
    // The entry that did not fit is the first of the next page, so cutting by size loses nothing.
    const FakeJson rest = pull(4).json();
    EXPECT_EQ(rest["entries"].size(), 1u);
    EXPECT_EQ(rest["has_more"], false);
}

TEST_F(PullTest, ACursorBeyondTheEndOfTheLedgerIsRefused) {
    applyTags(2);
    // One past the end is already refused, while the end itself, 2, is accepted below. A client
    // holding such a cursor knows of entries this ledger does not have.
    expectErrorBody(pull(3), 422, "validation_error", false);
    expectErrorBody(pull(1000), 422, "validation_error", false);
    EXPECT_EQ(pull(2).status, 200);

    // The ledger's end stays where it was when a replacement moves the generation on.
    server.bumpGeneration(kAccount);
    const FakeJson page = pull(2, 2).json();
    EXPECT_EQ(page["cursor"], 2);
    // The bump adds no ledger entry. A client of the new generation therefore finds nothing to
    // pull and has to bootstrap to get the data.
    EXPECT_TRUE(page["entries"].empty());
    expectErrorBody(pull(3, 2), 422, "validation_error", false);
}

TEST_F(PullTest, RefusesAnotherGenerationAndBadParameters) {
    expectErrorBody(pull(0, 2), 409, "stale_generation", false);
    // 0 and 101 lie just outside the accepted limits.
    expectErrorBody(pull(0, 1, 0), 400, "validation_error", false);
    expectErrorBody(pull(0, 1, 101), 400, "validation_error", false);
    // Here after_sequence is missing; it has no default. Unusable query parameters give 400,
    // whereas a well-formed cursor past the end of the ledger gives 422.
    expectErrorBody(
        client->get(QStringLiteral("/api/v5/sync/pull?personal_data_generation=1&limit=100")), 400,
        "validation_error", false);
    expectErrorBody(client->get(QStringLiteral(
                        "/api/v5/sync/pull?after_sequence=-1&personal_data_generation=1")),
                    400, "validation_error", false);
}

// ---------------------------------------------------------------------------------------------
// Bootstrap

class BootstrapTest : public FakeServerTest {
protected:
    // Leaves the ledger at sequence 3 with five live entities at version 1: the setting, tags 1
    // and 2, the person and the category. Tag 3 is created and deleted again, so a tombstone
    // exists that a bootstrap must leave out.
    void SetUp() override {
        FakeServerTest::SetUp();
        ASSERT_EQ(pushOne(mutation(uuid(1, 'f'), {upsert("account_setting", kAccount,
                                                         settingPayload())}))["status"],
                  "applied");
        ASSERT_EQ(pushOne(mutation(uuid(2, 'f'),
                                   {upsert("tag", uuid(1), tagPayload("a")),
                                    upsert("tag", uuid(2), tagPayload("b")),
                                    upsert("tag", uuid(3), tagPayload("c")),
                                    upsert("person", uuid(4), personPayload("P")),
                                    upsert("category", uuid(5), categoryPayload("k"))}))["status"],
                  "applied");
        ASSERT_EQ(pushOne(mutation(uuid(3, 'f'), {remove("tag", uuid(3), 1)}))["status"],
                  "applied");
    }

    // Every page of a bootstrap, following the cursors.
    std::vector<FakeJson> allPages(int limit) {
        std::vector<FakeJson> pages;
        // An empty cursor asks for the first page, which is also what creates the snapshot.
        std::string cursor;
        for (int round = 0; round < 20; ++round) {
            const HttpResult result = bootstrap(limit, 1, cursor);
            EXPECT_EQ(result.status, 200) << result.body.toStdString();
            pages.push_back(result.json());
            // The loop stops before it reads the cursor, because the last page has null there and
            // reading that as a string would throw.
            if (!pages.back()["has_more"].get<bool>()) break;
            cursor = pages.back()["page_cursor"].get<std::string>();
        }
        return pages;
    }
};

TEST_F(BootstrapTest, PagesShareOneFrozenSnapshotOfAllLiveEntities) {
    const std::vector<FakeJson> pages = allPages(2);
    ASSERT_EQ(pages.size(), 3u);  // five live entities: the setting, two tags, a person, a category
    std::set<std::pair<std::string, std::string>> seen;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const FakeJson& page = pages[i];
        EXPECT_EQ(page.size(), 6u);
        EXPECT_EQ(page["schema_version"], 2);
        // The same id on all pages shows that they belong to one snapshot and were not computed
        // anew for each request.
        EXPECT_EQ(page["bootstrap_id"], pages[0]["bootstrap_id"]);
        EXPECT_EQ(page["snapshot_sequence"], 3);
        // With three pages has_more is true, true, false, and the cursor is null exactly where
        // has_more is false.
        EXPECT_EQ(page["has_more"], i + 1 < pages.size());
        EXPECT_EQ(page["page_cursor"].is_null(), i + 1 == pages.size());
        for (const auto& entity : page["entities"]) {
            EXPECT_EQ(entity.size(), 4u);
            seen.insert(
                {entity["entity_type"].get<std::string>(), entity["entity_id"].get<std::string>()});
            EXPECT_TRUE(entity["payload"].contains("created_at"));
            EXPECT_TRUE(entity["payload"].contains("updated_at"));
        }
    }
    // The pages hold 2, 2 and 1 entities, and the set counts five different ones, so none was
    // repeated in place of another.
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen.count({"account_setting", kAccount}), 1u);
    EXPECT_EQ(seen.count({"tag", uuid(3)}), 0u);  // deleted
}

TEST_F(BootstrapTest, ChangesAfterTheFirstPageDoNotReachTheSnapshot) {
    const FakeJson first = bootstrap(2).json();
    // One mutation makes three kinds of change after the snapshot was taken: a new tag, a renamed
    // tag and a deleted person. None of them may show on the later pages.
    ASSERT_EQ(pushOne(mutation(uuid(4, 'f'), {upsert("tag", uuid(9), tagPayload("late")),
                                              upsert("tag", uuid(1), tagPayload("renamed"), 1),
                                              remove("person", uuid(4), 1)}))["status"],
              "applied");
    // The later pages give each entity as it was when the first page was asked for.
    std::map<std::string, FakeJson> payloads;
    std::string cursor = first["page_cursor"].get<std::string>();
    for (int round = 0; round < 10 && !cursor.empty(); ++round) {
        const FakeJson page = bootstrap(2, 1, cursor).json();
        EXPECT_EQ(page["snapshot_sequence"], 3);
        for (const auto& entity : page["entities"]) {
            // Tag 1 stands at version 2 on the server by now, so a page that read live data would
            // fail here if the tag was on it.
            EXPECT_EQ(entity["server_version"], 1);
            payloads[entity["entity_id"].get<std::string>()] = entity["payload"];
        }
        cursor =
            page["page_cursor"].is_null() ? std::string() : page["page_cursor"].get<std::string>();
    }
    // The first page is merged in as well, because the test does not assume on which page an
    // entity lies. The checks that follow then hold for any order.
    for (const auto& entity : first["entities"])
        payloads[entity["entity_id"].get<std::string>()] = entity["payload"];
    EXPECT_EQ(payloads.count(uuid(9)), 0u);
    ASSERT_EQ(payloads.count(uuid(4)), 1u);
    EXPECT_EQ(payloads[uuid(4)]["display_name"], "P");
    ASSERT_EQ(payloads.count(uuid(1)), 1u);
    EXPECT_EQ(payloads[uuid(1)]["name"], "a");
    // A new bootstrap sees the new state at the new ledger head.
    const std::vector<FakeJson> fresh = allPages(100);
    ASSERT_EQ(fresh.size(), 1u);
    // The mutation with three changes is a single ledger entry, so the head moves from 3 to 4.
    EXPECT_EQ(fresh[0]["snapshot_sequence"], 4);
    EXPECT_NE(fresh[0]["bootstrap_id"], first["bootstrap_id"]);
}

// Reading a page does not use up its cursor, so a client whose answer was lost can ask for the
// same page again.
TEST_F(BootstrapTest, ACursorMayBeRequestedAgainAndGivesTheSamePage) {
    const FakeJson first = bootstrap(2).json();
    const std::string cursor = first["page_cursor"].get<std::string>();
    const FakeJson once = bootstrap(2, 1, cursor).json();
    const FakeJson twice = bootstrap(2, 1, cursor).json();
    EXPECT_EQ(once, twice);
}

TEST_F(BootstrapTest, AnUnknownOrExpiredCursorIsAValidationError422) {
    expectErrorBody(bootstrap(2, 1, "bc_unknown"), 422, "validation_error", false);

    const std::string cursor = bootstrap(2).json()["page_cursor"].get<std::string>();
    // The lifetime applies to snapshots made from now on. The cursor taken one line earlier keeps
    // the default lifetime, so the order of these lines is what sets the two apart.
    server.setSnapshotLifetime(60000);
    const std::string shortLived = bootstrap(2).json()["page_cursor"].get<std::string>();
    // The clock moves by exactly the lifetime, which already counts as expired.
    server.advanceTime(60000);
    expectErrorBody(bootstrap(2, 1, shortLived), 422, "validation_error", false);
    // The first snapshot lives for the default lifetime.
    EXPECT_EQ(bootstrap(2, 1, cursor).status, 200);
    server.expireBootstrapSnapshots(kAccount);
    expectErrorBody(bootstrap(2, 1, cursor), 422, "validation_error", false);
    // Expiring drops the snapshots themselves, not just their cursors.
    EXPECT_EQ(server.snapshotCount(kAccount), 0u);
    // Starting over works.
    EXPECT_EQ(bootstrap(2).status, 200);
}

TEST_F(BootstrapTest, RefusesAnotherGenerationAndBadLimits) {
    // The arguments are the limit and the generation. A wrong generation is a conflict with the
    // state and gives 409, while limits outside 1 to 500 are plain bad parameters and give 400.
    expectErrorBody(bootstrap(2, 5), 409, "stale_generation", false);
    expectErrorBody(bootstrap(0), 400, "validation_error", false);
    expectErrorBody(bootstrap(501), 400, "validation_error", false);
    expectErrorBody(client->get(QStringLiteral("/api/v5/sync/bootstrap?limit=10")), 400,
                    "validation_error", false);
    EXPECT_EQ(bootstrap(500).status, 200);
}

// ---------------------------------------------------------------------------------------------
// Replace personal data

QByteArray replaceBody(const std::string& op, std::int64_t expected, std::vector<FakeJson> entities,
                       const std::string& account = kAccount) {
    // Builds the request without checking anything, so the refusal cases can pass wrong
    // generations, other accounts and entities that the server must reject.
    FakeJson request = FakeJson::object();
    request["schema_version"] = 2;
    request["confirmed_account_id"] = account;
    request["operation_id"] = op;
    request["expected_generation"] = expected;
    request["entities"] = FakeJson::array();
    for (auto& entity : entities) request["entities"].push_back(std::move(entity));
    return fakeJsonBytes(request);
}

class ReplaceTest : public FakeServerTest {
protected:
    // Leaves a setting, a live tag 1 and a tombstone for tag 2, with the ledger at sequence 2 and
    // the generation at 1. Replacements in the tests therefore expect generation 1.
    void SetUp() override {
        FakeServerTest::SetUp();
        ASSERT_EQ(pushOne(mutation(uuid(1, 'f'),
                                   {upsert("account_setting", kAccount, settingPayload("+02:00")),
                                    upsert("tag", uuid(1), tagPayload("old")),
                                    upsert("tag", uuid(2), tagPayload("gone"))}))["status"],
                  "applied");
        ASSERT_EQ(pushOne(mutation(uuid(2, 'f'), {remove("tag", uuid(2), 1)}))["status"],
                  "applied");
    }

    // The request body in its own key order, as the client stores it.
    static QByteArray body(const std::string& operationId, std::int64_t expected,
                           std::vector<FakeJson> entities) {
        return replaceBody(operationId, expected, std::move(entities));
    }

    HttpResult replace(const QByteArray& requestBody) {
        // The bytes are sent as they are, not built again from JSON, because the server tells a
        // repeated operation from a changed one by the exact body.
        return client->send("POST", QStringLiteral("/api/v5/sync/replace-personal"), requestBody,
                            {{"Content-Type", "application/json"}});
    }

    // Ids 20 and 21 are not used by SetUp, so old and new rows can be told apart by id alone. Each
    // call builds the same entities, which lets a test repeat a request.
    std::vector<FakeJson> newData() {
        return {replacementEntity("person", uuid(20), personPayload("New")),
                replacementEntity("tag", uuid(21), tagPayload("new"))};
    }
};

TEST_F(ReplaceTest, ReplacesPersonalDataKeepsSettingsAndMovesTheGenerationOn) {
    // The receipt's commit time comes from the server clock, so the clock is set to a known hour
    // first.
    server.setTime(1714557600000);
    const QByteArray request = body(uuid(1, 'c'), 1, newData());
    const HttpResult result = replace(request);
    ASSERT_EQ(result.status, 200) << result.body.toStdString();
    const FakeJson receipt = result.json();
    ASSERT_EQ(receipt.size(), 4u);
    EXPECT_EQ(receipt["schema_version"], 2);
    EXPECT_EQ(receipt["operation_id"], uuid(1, 'c'));
    EXPECT_EQ(receipt["personal_data_generation"], 2);
    EXPECT_EQ(receipt["committed_at"], "2024-05-01T10:00:00.000Z");
    EXPECT_EQ(server.generation(kAccount), 2);

    const auto entities = server.entities(kAccount);
    // The setting and the two new rows remain. The old tag is gone, and the tombstone of tag 2 is
    // not listed.
    ASSERT_EQ(entities.size(), 3u);
    for (const auto& entity : entities) {
        if (entity.type == "account_setting") {
            // The setting was not in the request, so its value and version can only come from
            // before the replacement.
            EXPECT_EQ(entity.payload, settingPayload("+02:00"));
            EXPECT_EQ(entity.serverVersion, 1);
        } else {
            EXPECT_EQ(entity.serverVersion, 1);
            EXPECT_TRUE(entity.id == uuid(20) || entity.id == uuid(21));
            EXPECT_EQ(entity.createdAt, kAt);
        }
    }
    EXPECT_EQ(server.entity(kAccount, "person", uuid(20))->payload, personPayload("New"));

    // The old generation is refused everywhere; the new one bootstraps the new data.
    EXPECT_EQ(pushOne(mutation(uuid(3, 'f'), {upsert("tag", uuid(5), tagPayload("x"))},
                               1))["error"]["code"],
              "stale_generation");
    // Sequence 2 is still a valid position in the ledger, so the old generation is the reason for
    // this refusal.
    expectErrorBody(pull(2, 1), 409, "stale_generation", false);
    const FakeJson page = bootstrap(100, 2).json();
    EXPECT_EQ(page["entities"].size(), 3u);
    // The replacement writes no ledger entry, so the head stays at 2 although the data changed.
    // The generation is what tells clients to start over.
    EXPECT_EQ(page["snapshot_sequence"], 2);
}

TEST_F(ReplaceTest, TheSameOperationAgainGivesTheStoredReceipt) {
    const QByteArray request = body(uuid(1, 'c'), 1, newData());
    const HttpResult first = replace(request);
    ASSERT_EQ(first.status, 200);
    // The clock has moved on, so a receipt made anew would carry another commit time and differ
    // from the first.
    server.setTime(1714560000000);
    // The repeated body still expects generation 1 while the account is at 2. The stored receipt
    // must be found before the generation is compared, or a client that lost the answer would get
    // a conflict.
    const HttpResult again = replace(request);
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.json(), first.json());
    EXPECT_EQ(server.generation(kAccount), 2);
    EXPECT_EQ(server.replacementReceipt(kAccount, uuid(1, 'c')), first.json());
}

TEST_F(ReplaceTest, AReusedOperationIdWithAnotherBodyIsRefused) {
    ASSERT_EQ(replace(body(uuid(1, 'c'), 1, newData())).status, 200);
    // The second body expects generation 2, which is the current one, so the reused id is what
    // gets it refused.
    expectErrorBody(replace(body(uuid(1, 'c'), 2, {})), 409, "operation_reused", false);
    // Other spacing is another body.
    QByteArray spaced = body(uuid(1, 'c'), 1, newData());
    // The JSON means the same with the added blanks, but the bytes differ, and that is enough to
    // make it another body.
    spaced.replace(",", ", ");
    expectErrorBody(replace(spaced), 409, "operation_reused", false);
    EXPECT_EQ(server.generation(kAccount), 2);
}

struct ReplaceRefusalCase {
    const char* name;
    // A function instead of finished bytes, so a body is built when its case runs. The case over
    // 32 MiB then takes no memory while the tests are being registered.
    std::function<QByteArray()> body;
    int status;
    const char* code;
    bool retryable;
};

class ReplaceRefusalTest : public ReplaceTest,
                           public ::testing::WithParamInterface<ReplaceRefusalCase> {};

TEST_P(ReplaceRefusalTest, ChangesNothing) {
    const auto& param = GetParam();
    const HttpResult result = replace(param.body());
    expectErrorBody(result, param.status, param.code, param.retryable);
    // The generation and the old tag are checked after each refusal, because a replacement that
    // failed halfway would show in one of them.
    EXPECT_EQ(server.generation(kAccount), 1);
    EXPECT_TRUE(server.entity(kAccount, "tag", uuid(1)).has_value());
}

// The account stands at generation 1, so the first case is refused for expecting 0. The size case
// sends 33554433 blanks, one more than 32 MiB; they are not JSON either, so 413 shows that the
// size is checked before parsing.
INSTANTIATE_TEST_SUITE_P(
    Requests, ReplaceRefusalTest,
    ::testing::Values(
        ReplaceRefusalCase{"WrongExpectedGeneration",
                           [] { return replaceBody(uuid(1, 'c'), 0, {}); }, 409,
                           "invalid_generation", false},
        ReplaceRefusalCase{"AnotherAccount",
                           [] { return replaceBody(uuid(1, 'c'), 1, {}, kOtherAccount); }, 403,
                           "account_confirmation_mismatch", false},
        ReplaceRefusalCase{"MissingBlob",
                           [] {
                               // The payload has the right form, but nothing was ever uploaded
                               // under the storage key uuid(31).
                               return replaceBody(
                                   uuid(1, 'c'), 1,
                                   {replacementEntity(
                                       "attachment", uuid(30),
                                       attachmentPayload(uuid(31), std::string(64, 'a'), 10))});
                           },
                           409, "blob_not_uploaded", false},
        ReplaceRefusalCase{"AccountSettingEntity",
                           [] {
                               // Settings survive a replacement, so a request may not bring its
                               // own.
                               return replaceBody(uuid(1, 'c'), 1,
                                                  {replacementEntity("account_setting", kAccount,
                                                                     settingPayload())});
                           },
                           400, "validation_error", false},
        ReplaceRefusalCase{"SharedPageLink",
                           [] {
                               // Links to shared pages are not personal data, so a replacement may
                               // not contain them. The payload is a normal link with just the
                               // parent type changed.
                               FakeJson link = linkPayload(uuid(30), uuid(31), 0);
                               link["parent_type"] = "shared_page";
                               return replaceBody(
                                   uuid(1, 'c'), 1,
                                   {replacementEntity("attachment_link", uuid(32), link)});
                           },
                           400, "validation_error", false},
        ReplaceRefusalCase{"PushFormPayload",
                           [] {
                               FakeJson entity =
                                   replacementEntity("tag", uuid(30), tagPayload("x"));
                               // Puts the payload as a push would send it in place of the one
                               // replacementEntity built. The two forms differ, and the push form
                               // is not accepted here.
                               entity["payload"] = tagPayload("x");
                               return replaceBody(uuid(1, 'c'), 1, {entity});
                           },
                           400, "validation_error", false},
        ReplaceRefusalCase{"MissingKey",
                           [] { return QByteArray(R"({"schema_version":2,"entities":[]})"); }, 400,
                           "validation_error", false},
        ReplaceRefusalCase{"OverThirtyTwoMebibytes", [] { return QByteArray(33554433, ' '); }, 413,
                           "request_too_large", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReplaceTest, UploadedBlobsLetAttachmentsIn) {
    const QByteArray bytes = "image";
    // putBlob stores the bytes without the allocate and upload requests and returns the storage
    // key. The payload then has to name this key with the hash and size of the same bytes.
    const std::string key = server.putBlob(kAccount, uuid(30), bytes);
    const QByteArray request =
        body(uuid(1, 'c'), 1,
             {replacementEntity("attachment", uuid(30),
                                attachmentPayload(key, fakeSha256Hex(bytes), bytes.size()))});
    EXPECT_EQ(replace(request).status, 200);
    EXPECT_TRUE(server.entity(kAccount, "attachment", uuid(30)).has_value());
}

TEST_F(ReplaceTest, ControlReplacementsAndGenerationBumpsActLikeAnotherDevice) {
    // A bump keeps the live data and only moves the generation on, as if a device had sent back
    // what the account already held.
    server.bumpGeneration(kAccount);
    EXPECT_EQ(server.generation(kAccount), 2);
    const auto tag = server.entity(kAccount, "tag", uuid(1));
    ASSERT_TRUE(tag.has_value());
    EXPECT_EQ(tag->serverVersion, 1);
    EXPECT_FALSE(
        server.entity(kAccount, "tag", uuid(2)).has_value());  // tombstones are not carried over

    // Unlike the bump, this puts other data in place: the old tag goes, the new person comes, and
    // the setting stays in both cases.
    server.replacePersonalData(kAccount, newData());
    EXPECT_EQ(server.generation(kAccount), 3);
    EXPECT_FALSE(server.entity(kAccount, "tag", uuid(1)).has_value());
    EXPECT_TRUE(server.entity(kAccount, "person", uuid(20)).has_value());
    EXPECT_TRUE(server.entity(kAccount, "account_setting", kAccount).has_value());
}

// One installation's data holds no live row under a parent that is not live, so a bump leaves
// out what another device added under a parent deleted meanwhile, and what hangs under it.
TEST_F(ReplaceTest, AGenerationBumpLeavesOutLiveRowsUnderAParentThatIsGone) {
    const std::string page = uuid(30);
    const std::string note = uuid(31);
    const std::string person = uuid(33);
    // Sets up two pages, a note under the one that stays, and a person. The first page and the
    // person are deleted next, while the kept page and its note serve as the comparison.
    ASSERT_EQ(
        pushOne(mutation(uuid(3, 'f'), {upsert("document", page, pagePayload("Plans")),
                                        upsert("document", uuid(36), pagePayload("Kept")),
                                        upsert("note", uuid(37), notePayload(uuid(36), 0)),
                                        upsert("person", person, personPayload("Ann"))}))["status"],
        "applied");
    ASSERT_EQ(pushOne(mutation(uuid(4, 'f'), {remove("document", page, 1),
                                              remove("person", person, 1)}))["status"],
              "applied");
    // A push still accepts children of a deleted parent, which is how such rows come about. The
    // note_tag hangs under the note and not under the page itself, so leaving it out takes a
    // second step down the tree.
    ASSERT_EQ(
        pushOne(mutation(uuid(5, 'f'),
                         {upsert("note", note, notePayload(page, 0)),
                          upsert("note_tag", uuid(32), noteTagPayload(note, uuid(1))),
                          upsert("person_event", uuid(34), eventPayload(person, 0))}))["status"],
        "applied");

    server.bumpGeneration(kAccount);
    for (const auto& [type, id] : std::vector<std::pair<std::string, std::string>>{
             {"note", note}, {"note_tag", uuid(32)}, {"person_event", uuid(34)}})
        EXPECT_FALSE(server.entity(kAccount, type, id).has_value()) << type;
    // The note under the kept page must survive, which shows that rows are dropped for their
    // missing parent and not for their type.
    for (const auto& [type, id] : std::vector<std::pair<std::string, std::string>>{
             {"document", uuid(36)}, {"note", uuid(37)}, {"tag", uuid(1)}})
        EXPECT_TRUE(server.entity(kAccount, type, id).has_value()) << type;
}

// One device put a task under a category while the other deleted it, and neither brought it back
// yet: the installation whose data hold the task holds the category too, so a bump keeps it live
// with its name (a replica's install refused the task that named a category it lacked, for good).
TEST_F(ReplaceTest, AGenerationBumpKeepsTheDeletedCategoryALiveTaskNames) {
    const std::string category = uuid(40);
    // Deleted like the other category but named by no task, so the two differ in this one respect.
    const std::string unnamed = uuid(43);
    const std::string page = uuid(41);
    ASSERT_EQ(
        pushOne(mutation(uuid(6, 'f'), {upsert("category", category, categoryPayload("Work")),
                                        upsert("category", unnamed, categoryPayload("Home")),
                                        upsert("document", page, pagePayload("Plans"))}))["status"],
        "applied");
    ASSERT_EQ(pushOne(mutation(uuid(7, 'f'), {remove("category", category, 1),
                                              remove("category", unnamed, 1)}))["status"],
              "applied");
    FakeJson task = notePayload(page, 0);
    // Turns the plain note into an active task that names the category. By now the category is a
    // tombstone, and the push is applied all the same.
    task["kind"] = "task";
    task["task_status"] = "active";
    task["category_id"] = category;
    ASSERT_EQ(pushOne(mutation(uuid(8, 'f'), {upsert("note", uuid(42), task)}))["status"],
              "applied");

    server.bumpGeneration(kAccount);
    const auto kept = server.entity(kAccount, "category", category);
    ASSERT_TRUE(kept.has_value());
    // Presence alone would not do here, since a tombstone is also an entry; the flag shows that
    // the category is live again. Its name must come back too, although a tombstone's payload
    // holds none.
    EXPECT_FALSE(kept->deleted);
    EXPECT_EQ(kept->payload.at("name"), "Work");
    EXPECT_TRUE(server.entity(kAccount, "note", uuid(42)).has_value());
    // No live row names this category, so its tombstone goes the usual way and is not carried
    // over.
    EXPECT_FALSE(server.entity(kAccount, "category", unnamed).has_value());
}

// The two names differ only in case. A replacement neither refuses nor merges such rows, so both
// ids are found afterwards.
TEST_F(ReplaceTest, NamesThatCollideAreReplacedAsSent) {
    const QByteArray request = body(uuid(1, 'c'), 1,
                                    {replacementEntity("tag", uuid(30), tagPayload("Same")),
                                     replacementEntity("tag", uuid(31), tagPayload("same"))});
    ASSERT_EQ(replace(request).status, 200);
    EXPECT_TRUE(server.entity(kAccount, "tag", uuid(30)).has_value());
    EXPECT_TRUE(server.entity(kAccount, "tag", uuid(31)).has_value());
}

// Account settings and shared-page data (links to shared pages and the attachments they show)
// are not personal data: a replacement leaves them as they are.
class SharedDataReplaceTest : public ReplaceTest {
protected:
    // Builds two matching sets: an attachment linked to a shared page, which has to stay, and one
    // linked to a page of the account, which has to go. The base setup already used mutation ids 1
    // and 2, so this one continues with 3.
    void SetUp() override {
        ReplaceTest::SetUp();
        const QByteArray shown = "shown on a shared page";
        const QByteArray own = "personal";
        // The blobs are stored first because the attachment payloads need the storage keys that
        // putBlob returns.
        const std::string shownKey = server.putBlob(kAccount, kShown, shown);
        const std::string ownKey = server.putBlob(kAccount, kOwn, own);
        ASSERT_EQ(pushOne(mutation(
                      uuid(3, 'f'),
                      {upsert("attachment", kShown,
                              attachmentPayload(shownKey, fakeSha256Hex(shown), shown.size())),
                       upsert("attachment_link", kSharedLink,
                              linkPayload(kShown, uuid(42), 0, "shared_page")),
                       upsert("attachment", kOwn,
                              attachmentPayload(ownKey, fakeSha256Hex(own), own.size())),
                       upsert("document", uuid(43), pagePayload("Page")),
                       upsert("attachment_link", kOwnLink,
                              linkPayload(kOwn, uuid(43), 0, "page"))}))["status"],
                  "applied");
        // The shared link has moved on to version 2; versions stay as they are.
        ASSERT_EQ(
            pushOne(mutation(uuid(4, 'f'), {upsert("attachment_link", kSharedLink,
                                                   linkPayload(kShown, uuid(42), 1, "shared_page"),
                                                   1)}))["status"],
            "applied");
    }

    // Call it after any operation that must leave the shared data alone. It compares versions as
    // well as payloads, so a row that was deleted and written again would be noticed.
    void expectKept() {
        const auto setting = server.entity(kAccount, "account_setting", kAccount);
        ASSERT_TRUE(setting.has_value());
        EXPECT_EQ(setting->payload, settingPayload("+02:00"));
        const auto shown = server.entity(kAccount, "attachment", kShown);
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(shown->serverVersion, 1);
        const auto link = server.entity(kAccount, "attachment_link", kSharedLink);
        ASSERT_TRUE(link.has_value());
        // Rows written by a replacement start at version 1, so a 2 here shows that the link was
        // left in place and not created anew.
        EXPECT_EQ(link->serverVersion, 2);
        EXPECT_EQ(link->payload, linkPayload(kShown, uuid(42), 1, "shared_page"));
    }

    // These members are initialised when the fixture is constructed, before SetUp uses them. Their
    // numbers stay clear of the ids 1 and 2 from the base setup and 20 and 21 from newData.
    const std::string kShown = uuid(40);
    const std::string kOwn = uuid(41);
    const std::string kSharedLink = uuid(44);
    const std::string kOwnLink = uuid(45);
};

TEST_F(SharedDataReplaceTest, AReplacementKeepsThemAndReplacesTheRest) {
    const HttpResult result = replace(body(uuid(1, 'c'), 1, newData()));
    ASSERT_EQ(result.status, 200) << result.body.toStdString();
    expectKept();
    // Covers the personal attachment, its link, the page and the old tag. The live entities are
    // searched by id alone, so none of them may remain under any type.
    for (const std::string& gone : {kOwn, kOwnLink, uuid(43), uuid(1)}) {
        for (const auto& entity : server.entities(kAccount)) EXPECT_NE(entity.id, gone);
    }
    EXPECT_TRUE(server.entity(kAccount, "person", uuid(20)).has_value());

    // A new replica gets them with the new data.
    const FakeJson page = bootstrap(100, 2).json();
    std::set<std::string> ids;
    for (const auto& entity : page["entities"]) ids.insert(entity["entity_id"].get<std::string>());
    // The comparison is exact: the setting, whose id is the account id, the shared attachment with
    // its link, and the two new rows. Anything left over from the old personal data would make the
    // set larger.
    EXPECT_EQ(ids, (std::set<std::string>{kAccount, kShown, kSharedLink, uuid(20), uuid(21)}));
}

TEST_F(SharedDataReplaceTest, AGenerationBumpKeepsThemAndCarriesCollidingRowsOver) {
    server.bumpGeneration(kAccount);
    EXPECT_EQ(server.generation(kAccount), 2);
    expectKept();
    // The personal link is carried over by a bump, whereas the replacement in the previous test
    // removed it.
    EXPECT_EQ(server.entity(kAccount, "attachment_link", kOwnLink)->serverVersion, 1);

    // Two devices gave two tags one name; both are carried over.
    ASSERT_EQ(
        pushOne(mutation(uuid(5, 'f'), {upsert("tag", uuid(3), tagPayload("OLD"))}, 2))["status"],
        "applied");
    // The account now holds "old" and "OLD", names that differ only in case. A bump that enforced
    // unique names would lose one of them.
    server.bumpGeneration(kAccount);
    EXPECT_EQ(server.generation(kAccount), 3);
    // Both ids are looked up after the second bump, and both are back at version 1 as rows of a
    // new generation.
    for (const std::string& id : {uuid(1), uuid(3)}) {
        const auto tag = server.entity(kAccount, "tag", id);
        ASSERT_TRUE(tag.has_value()) << id;
        EXPECT_EQ(tag->serverVersion, 1);
    }
    expectKept();
}

TEST_F(SharedDataReplaceTest, AReplacementThatNamesAKeptEntityIsRefused) {
    const QByteArray bytes = "other";
    // The blob exists, and its hash and size match the payload. The refusal is therefore not the
    // 409 for a missing blob but comes from the id, which belongs to an attachment that is kept.
    const std::string key = server.putBlob(kAccount, uuid(50), bytes);
    const HttpResult result = replace(
        body(uuid(1, 'c'), 1,
             {replacementEntity("attachment", kShown,
                                attachmentPayload(key, fakeSha256Hex(bytes), bytes.size()))}));
    expectErrorBody(result, 422, "validation_error", false);
    // The request is refused as a whole: the generation stays, and the old tag is still there
    // beside the shared data.
    EXPECT_EQ(server.generation(kAccount), 1);
    EXPECT_TRUE(server.entity(kAccount, "tag", uuid(1)).has_value());
    expectKept();
}

// ---------------------------------------------------------------------------------------------
// Attachments

class AttachmentTest : public FakeServerTest {
protected:
    // Takes size and hash from the same bytes, so a later upload of these bytes fits the
    // allocation. A test that wants a mismatch passes other bytes or another hash to upload.
    FakeJson allocate(const std::string& attachmentId, const QByteArray& bytes) {
        const HttpResult result = client->post(QStringLiteral("/api/v5/attachments/allocate"),
                                               object({{"attachment_id", attachmentId},
                                                       {"size_bytes", bytes.size()},
                                                       {"content_hash", fakeSha256Hex(bytes)}}));
        EXPECT_EQ(result.status, 200) << result.body.toStdString();
        return result.json();
    }

    // The hash is a separate argument, so the Digest header can disagree with the bytes. Headers
    // in `extra` replace the default of the same name.
    HttpResult upload(const FakeJson& allocation, const QByteArray& bytes, const std::string& hash,
                      RawHeaders extra = {}) {
        RawHeaders headers = {
            {"X-Attachment-Id",
             QByteArray::fromStdString(allocation["attachment_id"].get<std::string>())},
            {"Digest", fakeDigestHeader(fakeHashBytes(hash))},
            {"Content-Type", "image/jpeg"}};
        for (auto& header : extra) {
            // The default is removed first, so the header is not sent twice with two values. Names
            // are compared exactly, so `extra` must spell them as the list above does.
            std::erase_if(headers, [&](const auto& pair) { return pair.first == header.first; });
            headers.push_back(header);
        }
        // The path is used as the server gave it, with the allocation in its query; without that
        // the upload would not be recognised.
        return client->send("PUT",
                            QString::fromStdString(allocation["put_path"].get<std::string>()),
                            bytes, headers);
    }

    // Publishes the uploaded blob `storageKey` as the attachment uuid(1) and downloads it
    // through its id.
    HttpResult publishAndDownload(const std::string& storageKey, const std::string& hash,
                                  const QByteArray& bytes) {
        // Uses mutation id 1 and creates the attachment anew, so it works once per test and after
        // the upload has put the blob in place.
        EXPECT_EQ(pushOne(mutation(
                      uuid(1, 'f'),
                      {upsert("attachment", uuid(1),
                              attachmentPayload(storageKey, hash, bytes.size()))}))["status"],
                  "applied");
        return client->get(
            QStringLiteral("/api/v5/attachments/%1/content").arg(QString::fromStdString(uuid(1))));
    }
};

TEST_F(AttachmentTest, AllocateUploadAndDownloadRoundTripWithDigest) {
    QByteArray bytes;
    // The pattern repeats every 251 bytes. A block of 4096 bytes is no multiple of that, so a lost
    // or misplaced block changes the content instead of going unnoticed.
    for (int i = 0; i < 300000; ++i) bytes.append(static_cast<char>(i * 31 % 251));
    const std::string hash = fakeSha256Hex(bytes);
    const FakeJson allocation = allocate(uuid(1), bytes);
    ASSERT_EQ(allocation.size(), 4u);
    EXPECT_EQ(allocation["attachment_id"], uuid(1));
    ASSERT_TRUE(fakeIsUuid(allocation["storage_key"]));
    const std::string storageKey = allocation["storage_key"].get<std::string>();
    const std::string putPath = allocation["put_path"].get<std::string>();
    // rfind with position 0 finds the prefix at the very start or not at all, so this checks that
    // the path begins with it. The value of the allocation itself is left open.
    EXPECT_EQ(putPath.rfind("/api/v5/attachments/" + storageKey + "?allocation=", 0), 0u)
        << putPath;
    EXPECT_TRUE(fakeIsInstant(allocation["expires_at"]));

    const HttpResult uploaded = upload(allocation, bytes, hash);
    ASSERT_EQ(uploaded.status, 200) << uploaded.body.toStdString();
    // The server's answer repeats what it stored, so a client can compare it with what it sent.
    const FakeJson echo = uploaded.json();
    EXPECT_EQ(echo["attachment_id"], uuid(1));
    EXPECT_EQ(echo["storage_key"], storageKey);
    EXPECT_EQ(echo["size_bytes"], bytes.size());
    EXPECT_EQ(echo["content_hash"], hash);

    const auto blobs = server.blobs(kAccount);
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(blobs[0].bytes, bytes);
    EXPECT_EQ(blobs[0].storageKey, storageKey);
    const auto log = server.requestLog();
    EXPECT_EQ(log.back().header("Content-Type"), "image/jpeg");
    EXPECT_EQ(log.back().route, FakeServerRoute::upload);

    // Published, the attachment is downloaded through its id.
    const HttpResult download = publishAndDownload(storageKey, hash, bytes);
    ASSERT_EQ(download.status, 200);
    EXPECT_EQ(download.body, bytes);
    EXPECT_EQ(download.header("Content-Length"), QByteArray::number(bytes.size()));
    EXPECT_EQ(download.header("Digest"), fakeDigestHeader(fakeSha256(bytes)));
    // The whole content is sent, not a part of it, so there is no range header.
    EXPECT_FALSE(download.hasHeader("Content-Range"));

    // Sending the same upload again (a lost answer) is accepted.
    EXPECT_EQ(upload(allocation, bytes, hash).status, 200);
    // Still one blob: the second upload did not add a copy under the same storage key.
    EXPECT_EQ(server.blobs(kAccount).size(), 1u);
}

TEST_F(AttachmentTest, UploadChecksSizeDigestAndAllocation) {
    const QByteArray bytes = "0123456789";
    const std::string hash = fakeSha256Hex(bytes);
    const FakeJson allocation = allocate(uuid(1), bytes);

    // Five bytes arrive where ten were allocated. The retryable flag is true here and for the
    // wrong hash, because sending the right bytes to the same allocation can still succeed.
    expectErrorBody(upload(allocation, "01234", hash), 400, "size_mismatch", true);
    // The two ways a hash can be wrong: first the right bytes with a foreign digest, then the
    // allocated digest with ten other bytes. The length is right both times, so neither ends as a
    // size mismatch.
    expectErrorBody(upload(allocation, bytes, fakeSha256Hex("other")), 400, "hash_mismatch", true);
    expectErrorBody(upload(allocation, "abcdefghij", hash), 400, "hash_mismatch", true);
    expectErrorBody(
        upload(allocation, bytes, hash, {{"X-Attachment-Id", QByteArray::fromStdString(uuid(2))}}),
        400, "validation_error", false);
    // The storage key is right but the allocation value is one the server never gave out. The
    // answer is the same 404 as for something that does not exist.
    FakeJson forged = allocation;
    forged["put_path"] = "/api/v5/attachments/" + allocation["storage_key"].get<std::string>() +
                         "?allocation=forged";
    expectErrorBody(upload(forged, bytes, hash), 404, "not_found", false);
    // None of the refused uploads may leave anything stored.
    EXPECT_TRUE(server.blobs(kAccount).empty());

    // At exactly the default lifetime the allocation has run out, so bytes and headers that fit it
    // are refused as not found.
    server.advanceTime(FakeAccountService::defaultAllocationLifetimeMs);
    expectErrorBody(upload(allocation, bytes, hash), 404, "not_found", false);
}

// A body of several MiB, which reaches the server in many reads, is kept only when its length
// and digest are the allocated ones, and it is sent back whole.
TEST_F(AttachmentTest, ALargeBodyIsKeptOnlyWhenItsLengthAndDigestAreTheAllocatedOnes) {
    // 5242883 bytes, three more than 5 MiB. The array starts uninitialised, so the loop has to
    // fill it completely before the hash is taken.
    QByteArray bytes(5 * 1024 * 1024 + 3, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    const std::string hash = fakeSha256Hex(bytes);
    const FakeJson allocation = allocate(uuid(1), bytes);
    QByteArray lastByteChanged = bytes;
    // Flipping the lowest bit is sure to change the byte and keeps the length. The server
    // therefore has to read to the last byte to notice it, and reports the hash instead of the
    // size.
    lastByteChanged[lastByteChanged.size() - 1] = char(lastByteChanged.back() ^ 0x01);
    struct Refused {
        const char* name;
        QByteArray body;
        const char* code;
    };
    for (const Refused& c :
         {Refused{"last byte changed", lastByteChanged, "hash_mismatch"},
          Refused{"one byte short", bytes.left(bytes.size() - 1), "size_mismatch"}}) {
        SCOPED_TRACE(c.name);
        expectErrorBody(upload(allocation, c.body, hash), 400, c.code, true);
        EXPECT_TRUE(server.blobs(kAccount).empty());
    }

    // The same allocation is used after both refusals, so a failed upload does not consume it.
    const HttpResult uploaded = upload(allocation, bytes, hash);
    ASSERT_EQ(uploaded.status, 200) << uploaded.body.toStdString();
    const auto blobs = server.blobs(kAccount);
    ASSERT_EQ(blobs.size(), 1u);
    // Compared inside EXPECT_TRUE so that a failure does not print several MiB of bytes, as
    // EXPECT_EQ would.
    EXPECT_TRUE(blobs[0].bytes == bytes);
    const std::string storageKey = allocation["storage_key"].get<std::string>();
    const HttpResult download = publishAndDownload(storageKey, hash, bytes);
    ASSERT_EQ(download.status, 200);
    EXPECT_EQ(download.header("Content-Length"), QByteArray::number(bytes.size()));
    EXPECT_TRUE(download.body == bytes);
}

TEST_F(AttachmentTest, AllocationRequestsAreChecked) {
    // The hash is well formed but belongs to no real content. Allocating checks only its form,
    // since the bytes come later with the upload.
    const std::string hash(64, 'a');
    expectErrorBody(
        client->post(
            QStringLiteral("/api/v5/attachments/allocate"),
            object({{"attachment_id", uuid(1)}, {"size_bytes", 67108865}, {"content_hash", hash}})),
        413, "object_too_large", false);
    // 67108864 bytes, which is 64 MiB, is the largest size accepted; the request before it asked
    // for one more and got 413.
    EXPECT_EQ(client
                  ->post(QStringLiteral("/api/v5/attachments/allocate"),
                         object({{"attachment_id", uuid(1)},
                                 {"size_bytes", 67108864},
                                 {"content_hash", hash}}))
                  .status,
              200);
    // An empty attachment is refused as invalid, with 400 and not with a size error.
    expectErrorBody(
        client->post(
            QStringLiteral("/api/v5/attachments/allocate"),
            object({{"attachment_id", uuid(1)}, {"size_bytes", 0}, {"content_hash", hash}})),
        400, "validation_error", false);
    // The hash has to be given in full, and three characters are not enough.
    expectErrorBody(
        client->post(
            QStringLiteral("/api/v5/attachments/allocate"),
            object({{"attachment_id", uuid(1)}, {"size_bytes", 5}, {"content_hash", "ABC"}})),
        400, "validation_error", false);
}

TEST_F(AttachmentTest, DownloadOfUnknownOrDeletedAttachmentIsNotFound) {
    const QString path =
        QStringLiteral("/api/v5/attachments/%1/content").arg(QString::fromStdString(uuid(1)));
    expectErrorBody(client->get(path), 404, "not_found", false);

    const QByteArray bytes = "abc";
    // Stores the blob under the attachment id without publishing an attachment, so the next
    // download meets the state between upload and push.
    const std::string key = server.putBlob(kAccount, uuid(1), bytes);
    // Uploaded but not yet published: the blob of the attachment id is served.
    EXPECT_EQ(client->get(path).body, bytes);
    ASSERT_EQ(server.submitMutation(
                  kAccount,
                  mutation(uuid(1, 'f'),
                           {upsert("attachment", uuid(1),
                                   attachmentPayload(key, fakeSha256Hex(bytes), 3))}))["status"],
              "applied");
    // The blob was stored earlier and is not removed by the test. The download must still end in
    // 404, so a deleted attachment does not fall back to its blob as an unpublished one does.
    ASSERT_EQ(server.submitMutation(
                  kAccount, mutation(uuid(2, 'f'), {remove("attachment", uuid(1), 1)}))["status"],
              "applied");
    expectErrorBody(client->get(path), 404, "not_found", false);
}

}  // namespace
}  // namespace vellumby::test::fake_server

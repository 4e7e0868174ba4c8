/*
 * Runs the calls of the sync transport against a fake server and checks both sides: the requests
 * the server logged and the values or exceptions the caller gets. A typical test makes a call,
 * then reads the request log to compare method, target, headers and body bytes. Answers that the
 * server would not give by itself are queued as faults for a route before the call. Input that
 * breaks a rule must fail with the request count still at 0. Bad requests surface as contract or
 * argument exceptions, while a bad replacement or allocation answer surfaces as a transport
 * failure.
 */
#include <gtest/gtest.h>

#include "support/transport_fixture.h"
#include "sync/contracts/canonical_json.h"
#include "sync/contracts/sync_v5_contract.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;
using Json = nlohmann::ordered_json;

namespace {

// The complete header value, scheme included, so the comparison also catches a missing prefix or a
// second one.
QByteArray bearer() { return QByteArray("Bearer ") + QByteArray::fromStdString(kToken); }

// Requests without a body must carry no Content-Type at all, so the false branch checks for an
// empty value and prints whatever was found.
void expectStandardHeaders(const FakeRequestRecord& record, bool jsonBody) {
    EXPECT_EQ(record.header("Authorization"), bearer());
    EXPECT_EQ(record.header("X-Client-Version"), QByteArray("5"));
    if (jsonBody) {
        EXPECT_EQ(record.header("Content-Type"), QByteArray("application/json"));
    } else {
        EXPECT_TRUE(record.header("Content-Type").isEmpty())
            << record.header("Content-Type").toStdString();
    }
}

// An encoded replacement body as a prepared request stores it.
std::string replacementBody(const std::string& accountId, const std::string& operationId,
                            std::int64_t expected) {
    // The ordered JSON type keeps insertion order, so the text starts with schema_version. The
    // replacement test compares these bytes with the received ones, and a transport that sorted
    // the members again would fail there.
    Json body = {{"schema_version", 2},
                 {"confirmed_account_id", accountId},
                 {"operation_id", operationId},
                 {"expected_generation", expected},
                 {"entities", Json::array()}};
    return body.dump();
}

// Builds the four members of a receipt. For a request that expects generation 3 the matching value
// is 4, so tests start from receipt(4) and spoil one thing.
Json receipt(std::int64_t generation, const std::string& operationId = kOperationId) {
    return Json{{"schema_version", 2},
                {"operation_id", operationId},
                {"personal_data_generation", generation},
                {"committed_at", "2024-05-01T10:00:00.000Z"}};
}

}  // namespace

TEST_F(TransportTest, StateCallGivesTheGenerationWithTheStandardHeaders) {
    // The account starts at generation 3, which is why the other tests pass 3 as the current
    // generation.
    EXPECT_EQ(runTask(transport_->readPersonalDataGeneration()), 3);
    const auto log = server_.requestLog();
    // ASSERT stops the test here, because log[0] must not be read from an empty log.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, QByteArray("GET"));
    EXPECT_EQ(log[0].target, QByteArray("/api/v5/sync/state"));
    expectStandardHeaders(log[0], false);
}

TEST_F(TransportTest, AStateAnswerThatBreaksTheContractRaisesTheContractFailureItself) {
    // The answer is a 200 with readable JSON, so only the contract check can object, here to
    // version 3. The exception must arrive as the contract's own type and not wrapped in a
    // transport failure; any other type would escape the catch and fail the test.
    server_.queueFault(FakeServerRoute::state,
                       FakeServerFault::jsonStatus(
                           200, Json{{"schema_version", 3}, {"personal_data_generation", 1}}));
    try {
        runTask(transport_->readPersonalDataGeneration());
        // Reached only when nothing was thrown. Without it a call that wrongly succeeds would pass
        // unnoticed.
        ADD_FAILURE() << "accepted";
    } catch (const SyncV5ContractException& error) {
        EXPECT_EQ(error.code(), QStringLiteral("unsupported_schema_version"));
    }
}

TEST_F(TransportTest, PushSendsTheCanonicalTextAndGivesTheAnswerUnchecked) {
    const Json request = personPush("Ada");
    const Json answer = runTask(transport_->push(request));
    EXPECT_EQ(answer["schema_version"], 2);
    ASSERT_EQ(answer["results"].size(), 1u);
    EXPECT_EQ(answer["results"][0]["status"], "applied");

    const auto log = server_.requestLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, QByteArray("POST"));
    EXPECT_EQ(log[0].target, QByteArray("/api/v5/sync/push"));
    expectStandardHeaders(log[0], true);
    // The expected bytes come from the canonical writer, so the body must match it exactly, and
    // not just parse to an equal value.
    EXPECT_EQ(log[0].body, QByteArray::fromStdString(writeCanonicalJson(request)));
    EXPECT_NE(log[0].body, QByteArray::fromStdString(request.dump()));  // members were re-ordered
    // Looks at the server's own data: the push was stored, and not only answered with "applied".
    ASSERT_TRUE(server_.entity(kAccount, "person", kPersonId).has_value());

    // An answer that the contract would refuse still reaches the caller unchanged.
    const Json odd = {{"schema_version", 2}, {"results", "later"}};
    // Here results is a string where the normal answer has a list. The call must neither throw nor
    // repair it, so checking the content of a push answer is left to the caller.
    server_.queueFault(FakeServerRoute::push, FakeServerFault::jsonStatus(200, odd));
    EXPECT_EQ(
        runTask(transport_->push(personPush("Ada", 1, "7f809102-b3c4-4d5e-8f60-718293a4b5c6"))),
        odd);
}

TEST_F(TransportTest, AnInvalidPushRequestIsRefusedBeforeAnythingIsSent) {
    Json request = personPush("Ada");
    // An empty list is the only change to an otherwise accepted request, so the error must name
    // the mutations field.
    request["mutations"] = Json::array();
    try {
        runTask(transport_->push(request));
        ADD_FAILURE() << "sent";
    } catch (const SyncV5ContractException& error) {
        EXPECT_EQ(error.code(), QStringLiteral("invalid_count"));
        EXPECT_EQ(error.field(), QStringLiteral("mutations"));
    }
    // A count of 0 shows that the request is checked before the network is used, not refused by
    // the server.
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(TransportTest, PullAndBootstrapSendTheirQueryInOrder) {
    // Stores one entity, so that pull has one entry and bootstrap one entity to return. The log is
    // then cleared, which makes indexes 0 to 2 below the three GET requests.
    runTask(transport_->push(personPush("Ada")));
    server_.clearRequestLog();

    const Json page = runTask(transport_->pull(0, 3));
    EXPECT_EQ(page["entries"].size(), 1u);
    // With no cursor the page_cursor parameter is left out altogether, as the second target below
    // shows.
    const Json snapshot = runTask(transport_->bootstrap(std::nullopt, 3));
    EXPECT_EQ(snapshot["entities"].size(), 1u);
    // The cursor holds characters with a meaning of their own in a query. Left as it is, the &
    // would end the value after "d" and begin another parameter; encoded, it travels as
    // a%2Fb%2Bc%3Dd%26e.
    const auto failure = transportFailure(transport_->bootstrap(QStringLiteral("a/b+c=d&e"), 3));
    EXPECT_EQ(failure.code(), QStringLiteral("validation_error"));  // an unknown cursor
    EXPECT_EQ(failure.httpStatus(), 422);

    const auto log = server_.requestLog();
    ASSERT_EQ(log.size(), 3u);
    // The whole target is compared as text, which fixes the parameter order and the limit of 100
    // that the caller did not pass. An after_sequence of 0 is still written out.
    EXPECT_EQ(
        log[0].target,
        QByteArray("/api/v5/sync/pull?after_sequence=0&personal_data_generation=3&limit=100"));
    EXPECT_EQ(log[1].target,
              QByteArray("/api/v5/sync/bootstrap?limit=100&personal_data_generation=3"));
    EXPECT_EQ(
        log[2].target,
        QByteArray("/api/v5/sync/"
                   "bootstrap?limit=100&personal_data_generation=3&page_cursor=a%2Fb%2Bc%3Dd%26e"));
    // The refused third request is checked too: it went out with the same method and headers as
    // the others.
    for (const auto& record : log) {
        EXPECT_EQ(record.method, QByteArray("GET"));
        expectStandardHeaders(record, false);
    }
}

TEST_F(TransportTest, ANegativeGenerationIsAnArgumentErrorBeforeAnyRequest) {
    // The first pass tries pull and the second bootstrap, since both take a generation and must
    // refuse -1 in the same way.
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0) runTask(transport_->pull(5, -1));
            if (call == 1) runTask(transport_->bootstrap(std::nullopt, -1));
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentError& error) {
            // The exception carries the argument's name and the value as text, so a caller can
            // tell which argument was refused.
            EXPECT_EQ(error.name(), QStringLiteral("personalDataGeneration"));
            EXPECT_EQ(error.invalidValue(), QStringLiteral("-1"));
        }
    }
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(TransportTest, ReplacementPostsTheStoredBodyAndGivesTheVerifiedReceipt) {
    // The body holds the operation id as it stands, while the call below passes it in upper case.
    // The two must still be recognised as the same operation, and the receipt gives the id in the
    // body's spelling.
    const std::string body = replacementBody(kAccount, kOperationId, 3);
    const auto result = runTask(transport_->replacePersonal(
        QString::fromStdString(kAccount), QString::fromStdString(kOperationId).toUpper(), 3,
        std::make_shared<const std::string>(body)));
    EXPECT_EQ(result.operationId, QString::fromStdString(kOperationId));
    // The receipt must show the expected generation plus one, here 3 + 1 = 4, and the server's own
    // counter agrees on the next line.
    EXPECT_EQ(result.personalDataGeneration, 4);
    EXPECT_EQ(server_.generation(kAccount), 4);
    const auto log = server_.requestLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, QByteArray("/api/v5/sync/replace-personal"));
    // The stored text is sent byte for byte. Encoding it again could change the member order.
    EXPECT_EQ(log[0].body, QByteArray::fromStdString(body));
    expectStandardHeaders(log[0], true);
}

TEST_F(TransportTest, ReplacementForAnotherAccountThanTheSessionsIsNotSent) {
    // This id is used both as the argument and inside the body, so those two agree and only the
    // session's account differs.
    const std::string other = "0b7e6f2c-1d3a-4c5b-9e8f-0a1b2c3d4e5f";
    const auto failure = transportFailure(transport_->replacePersonal(
        QString::fromStdString(other), QString::fromStdString(kOperationId), 3,
        std::make_shared<const std::string>(replacementBody(other, kOperationId, 3))));
    EXPECT_EQ(failure.code(), QStringLiteral("account_confirmation_mismatch"));
    EXPECT_FALSE(failure.retryable());
    // There is no HTTP status, because the refusal is made locally and no answer exists.
    EXPECT_EQ(failure.httpStatus(), std::nullopt);
    EXPECT_EQ(server_.requestCount(), 0u);
    // This refusal is not an authentication failure, so the session must survive it.
    expectSignedIn();
}

TEST_F(TransportTest, ReplacementErrorsAcceptTheirOwnCodesWithTheRightFlag) {
    // The fault is what the server sends; code and retryable are what the caller must see, and
    // they may differ from it.
    struct Case {
        const char* name;
        FakeServerFault fault;
        QString code;
        bool retryable;
    };
    // A code counts only together with its own retryable flag. A 409 blob_not_uploaded marked
    // retryable falls back to http_409, not retryable; a 503 replacement_unavailable marked final
    // falls back to http_503, retryable. In the fallback the flag follows the status and not the
    // body.
    const std::vector<Case> cases = {
        {"invalid_generation from the server",
         FakeServerFault::error(409, "invalid_generation", "x", false),
         QStringLiteral("invalid_generation"), false},
        {"blob_not_uploaded, not retryable",
         FakeServerFault::error(409, "blob_not_uploaded", "x", false),
         QStringLiteral("blob_not_uploaded"), false},
        {"blob_not_uploaded flagged retryable",
         FakeServerFault::error(409, "blob_not_uploaded", "x", true), QStringLiteral("http_409"),
         false},
        {"replacement_unavailable, retryable",
         FakeServerFault::error(503, "replacement_unavailable", "x", true),
         QStringLiteral("replacement_unavailable"), true},
        {"replacement_unavailable flagged final",
         FakeServerFault::error(503, "replacement_unavailable", "x", false),
         QStringLiteral("http_503"), true},
        {"a standard code", FakeServerFault::error(500, "database_unavailable", "x"),
         QStringLiteral("database_unavailable"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.queueFault(FakeServerRoute::replacePersonal, c.fault);
        const auto failure = transportFailure(transport_->replacePersonal(
            QString::fromStdString(kAccount), QString::fromStdString(kOperationId), 3,
            std::make_shared<const std::string>(replacementBody(kAccount, kOperationId, 3))));
        EXPECT_EQ(failure.code(), c.code);
        EXPECT_EQ(failure.retryable(), c.retryable);
        // The status is kept even where the code was replaced by the fallback.
        EXPECT_EQ(failure.httpStatus(), c.fault.status);
    }
    // Outside the replacement call the additional codes are not codes of the protocol.
    server_.queueFault(FakeServerRoute::state,
                       FakeServerFault::error(409, "blob_not_uploaded", "x", false));
    // The same 409 body gave blob_not_uploaded in the replacement call above, so the set of
    // accepted codes depends on the call being made.
    EXPECT_EQ(transportFailure(transport_->readPersonalDataGeneration()).code(),
              QStringLiteral("http_409"));
}

TEST_F(TransportTest, AReceiptThatIsMalformedOrDoesNotMatchIsAnInvalidResponse) {
    // The calls below expect generation 3 and kOperationId, and these answers all come with status
    // 200. Each one departs from a matching receipt in a single point: receipt(5), for instance,
    // is well formed but skips generation 4.
    std::vector<std::pair<const char*, Json>> answers = {
        {"generation not advanced by one", receipt(5)},
        {"another operation", receipt(4, "0b7e6f2c-1d3a-4c5b-9e8f-0a1b2c3d4e5f")},
        {"a fifth member",
         [] {
             Json r = receipt(4);
             // An unknown member is refused and not ignored: a receipt has exactly its four
             // members.
             r["extra"] = 1;
             return r;
         }()},
        {"generation 0", receipt(0)},
        {"schema version 1",
         [] {
             Json r = receipt(4);
             r["schema_version"] = 1;
             return r;
         }()},
        {"commit time without milliseconds",
         [] {
             Json r = receipt(4);
             r["committed_at"] = "2024-05-01T10:00:00Z";
             return r;
         }()},
        {"commit time on 30 February",
         [] {
             Json r = receipt(4);
             // The text has the right shape, but February 2024 has 29 days. A check of the pattern
             // alone would accept it, so the date itself must be tested.
             r["committed_at"] = "2024-02-30T10:00:00.000Z";
             return r;
         }()},
        {"operation id not a UUID", receipt(4, "not-a-uuid")},
    };
    for (const auto& [name, answer] : answers) {
        SCOPED_TRACE(name);
        server_.queueFault(FakeServerRoute::replacePersonal,
                           FakeServerFault::jsonStatus(200, answer));
        const auto failure = transportFailure(transport_->replacePersonal(
            QString::fromStdString(kAccount), QString::fromStdString(kOperationId), 3,
            std::make_shared<const std::string>(replacementBody(kAccount, kOperationId, 3))));
        // Malformed and mismatching receipts share one code, so callers cannot tell them apart by
        // it. The failure is retryable although the status was 200.
        EXPECT_EQ(failure.code(), QStringLiteral("invalid_response"));
        EXPECT_TRUE(failure.retryable());
    }
}

TEST_F(TransportTest, AllocationSendsTheCanonicalRequestAndKeepsThePutPathAsGiven) {
    // A hash of 64 lower-case hexadecimal digits passes the format check; the upper-case form is
    // refused in the next test.
    const QString hash(64, QLatin1Char('a'));
    const auto allocation =
        runTask(transport_->allocateAttachment(QString::fromStdString(kAttachmentId), hash, 1024));
    EXPECT_EQ(allocation.attachmentId, QString::fromStdString(kAttachmentId));
    // The path must stay relative to the server and keep its allocation query, because it is
    // handed back later for the upload.
    EXPECT_TRUE(allocation.putPath.startsWith(QStringLiteral("/api/v5/attachments/") +
                                              allocation.storageKey +
                                              QStringLiteral("?allocation=")));
    const auto log = server_.requestLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].target, QByteArray("/api/v5/attachments/allocate"));
    // Spelled out by hand and not produced by the canonical writer, so a mistake in that writer
    // would show here: members in alphabetical order, no spaces, the size as a number.
    EXPECT_EQ(log[0].body, QByteArray("{\"attachment_id\":\"") +
                               QByteArray::fromStdString(kAttachmentId) +
                               QByteArray("\",\"content_hash\":\"") + hash.toLatin1() +
                               QByteArray("\",\"size_bytes\":1024}"));
    expectStandardHeaders(log[0], true);
}

TEST_F(TransportTest, AnInvalidAllocationRequestIsRefusedBeforeAnythingIsSent) {
    const QString hash(64, QLatin1Char('a'));
    // Each row is id, hash, size and expected code. The size 67108865 is one byte more than 64 MiB
    // (67108864). Upper case is refused for both id and hash, unlike the operation id of a
    // replacement, which may come in either case.
    const std::vector<std::tuple<QString, QString, qint64, QString>> cases = {
        {QString::fromStdString(kAttachmentId), hash, 0, QStringLiteral("invalid_type")},
        {QString::fromStdString(kAttachmentId), hash, 67108865, QStringLiteral("object_too_large")},
        {QString::fromStdString(kAttachmentId).toUpper(), hash, 10,
         QStringLiteral("invalid_format")},
        {QString::fromStdString(kAttachmentId), hash.toUpper(), 10,
         QStringLiteral("invalid_format")},
    };
    for (const auto& [id, contentHash, size, code] : cases) {
        try {
            runTask(transport_->allocateAttachment(id, contentHash, size));
            ADD_FAILURE() << "sent";
        } catch (const SyncV5ContractException& error) {
            EXPECT_EQ(error.code(), code);
        }
    }
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(TransportTest, AnAllocationAnswerMustTargetTheServerItselfAndTheRequestedAttachment) {
    const std::string key = "4a5b6c7d-8e9f-4a0b-9c1d-2e3f4a5b6c7d";
    // Builds a complete answer in which storage_key stays the same, so a case can make put_path or
    // the attachment id disagree with the rest.
    const auto answer = [&](const std::string& putPath,
                            const std::string& attachmentId = kAttachmentId) {
        return Json{{"attachment_id", attachmentId},
                    {"storage_key", key},
                    {"put_path", putPath},
                    {"expires_at", "2030-01-01T00:00:00.000Z"}};
    };
    // The accepted form, which the fragment and second parameter cases extend. It is sent
    // unchanged at the end of the test.
    const std::string good = "/api/v5/attachments/" + key + "?allocation=t0k";
    // The second case begins with a slash yet names another host: resolved against the server's
    // address, "//host/path" keeps only the scheme. Testing for a leading slash would therefore
    // not be enough.
    const std::vector<std::pair<const char*, Json>> cases = {
        {"another host",
         answer("https://elsewhere.example/api/v5/attachments/" + key + "?allocation=t")},
        {"another host without scheme",
         answer("//elsewhere.example/api/v5/attachments/" + key + "?allocation=t")},
        {"another storage key",
         answer("/api/v5/attachments/0b7e6f2c-1d3a-4c5b-9e8f-0a1b2c3d4e5f?allocation=t")},
        {"a fragment", answer(good + "#x")},
        {"a second parameter", answer(good + "&other=1")},
        {"an empty allocation", answer("/api/v5/attachments/" + key + "?allocation=")},
        {"another attachment", answer(good, "0b7e6f2c-1d3a-4c5b-9e8f-0a1b2c3d4e5f")},
        {"no expiry",
         Json{{"attachment_id", kAttachmentId}, {"storage_key", key}, {"put_path", good}}},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        server_.queueFault(FakeServerRoute::allocate, FakeServerFault::jsonStatus(200, body));
        const auto failure = transportFailure(transport_->allocateAttachment(
            QString::fromStdString(kAttachmentId), QString(64, QLatin1Char('b')), 7));
        EXPECT_EQ(failure.code(), QStringLiteral("invalid_response"));
        // A refused allocation answer is retryable, since a new request may bring a usable one.
        EXPECT_TRUE(failure.retryable());
    }
    // The counterpart to the cases above: the unspoiled answer is accepted, so those were refused
    // for what was changed in them and not for the shared parts.
    server_.queueFault(FakeServerRoute::allocate, FakeServerFault::jsonStatus(200, answer(good)));
    const auto allocation = runTask(transport_->allocateAttachment(
        QString::fromStdString(kAttachmentId), QString(64, QLatin1Char('b')), 7));
    EXPECT_EQ(allocation.putPath, QString::fromStdString(good));
    EXPECT_EQ(allocation.storageKey, QString::fromStdString(key));
}

/*
 * Sends real HTTP requests to the fake server while faults are queued on its routes, and checks
 * both what the client receives and what the server has stored. A test queues a fault, sends a
 * request through the fixture's client, then compares the result with the ledger, the entities or
 * the request log. What matters for a push is whether the fault strikes before or after the
 * commit: before it the ledger stays empty, after it a re-sent mutation gets its stored result.
 * Matching requests use a fault up, so its count has to fit the number of HTTP attempts, including
 * the one Qt makes by itself.
 */
#include "support/fake_server_fixture.h"

namespace vellumby::test::fake_server {
namespace {

class FaultTest : public FakeServerTest {
protected:
    HttpResult state() { return client->get(QStringLiteral("/api/v5/sync/state")); }

    // The same n gives the same mutation id, tag id and payload, so a second call stands for the
    // client re-sending one mutation. For n = 1 these are uuid(1, 'f'), uuid(1) and the text "t1".
    FakeJson tagMutation(int n) {
        return mutation(
            uuid(n, 'f'),
            {upsert("tag", uuid(n), tagPayload(std::string("t").append(std::to_string(n))))});
    }

    // An uploaded and published attachment; gives its content.
    QByteArray publishedAttachment() {
        QByteArray bytes;
        for (int i = 0; i < 5000; ++i) bytes.append(static_cast<char>('a' + i % 26));
        // The blob is stored first because the attachment's payload has to name the key that
        // putBlob returns, along with the hash and size of the same bytes.
        const std::string key = server.putBlob(kAccount, uuid(1), bytes);
        // EXPECT instead of ASSERT: a failing gtest ASSERT returns without a value, which does not
        // compile in a function that returns the bytes.
        EXPECT_EQ(server.submitMutation(
                      kAccount,
                      mutation(uuid(90, 'f'), {upsert("attachment", uuid(1),
                                                      attachmentPayload(key, fakeSha256Hex(bytes),
                                                                        bytes.size()))}))["status"],
                  "applied");
        return bytes;
    }
    // Asks for the fixed id uuid(1), the one publishedAttachment() publishes, so that has to run
    // first.
    HttpResult download() {
        return client->get(
            QStringLiteral("/api/v5/attachments/%1/content").arg(QString::fromStdString(uuid(1))));
    }
};

TEST_F(FaultTest, AnInjectedErrorAnswersInsteadOfTheServerOnce) {
    server.queueFault(FakeServerRoute::push, FakeServerFault::error(503, "database_unavailable"));
    const HttpResult refused = push({tagMutation(1)});
    expectErrorBody(refused, 503, "database_unavailable", true);
    // An empty ledger shows that the fault took the place of the push handler instead of only
    // changing its answer.
    EXPECT_TRUE(server.ledger(kAccount).empty());
    EXPECT_EQ(server.pendingFaultCount(), 0u);
    const auto log = server.requestLog();
    // One entry also shows that Qt does not repeat a request that got a complete answer, even a
    // 503. The check is an ASSERT because log[0] is read next.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].faulted);
    EXPECT_EQ(log[0].status, 503);

    // The refused push left nothing behind, so the same mutation is applied here as if it were
    // sent for the first time.
    EXPECT_EQ(push({tagMutation(1)}).status, 200);
    EXPECT_EQ(server.ledger(kAccount).size(), 1u);
}

TEST_F(FaultTest, AnInjectedErrorMayContradictTheTable) {
    // The last argument sets the retryable flag by hand. Without it, the same error code is
    // reported as retryable in the test above.
    server.queueFault(FakeServerRoute::state,
                      FakeServerFault::error(400, "database_unavailable", "flag flipped", false));
    const HttpResult result = state();
    EXPECT_EQ(result.status, 400);
    EXPECT_EQ(result.json()["error"]["retryable"], false);
    EXPECT_EQ(result.json()["error"]["message"], "flag flipped");
}

TEST_F(FaultTest, AnInjectedNonJsonAnswerKeepsItsContentType) {
    server.queueFault(FakeServerRoute::state,
                      FakeServerFault::rawStatus(502, "<html>bad gateway</html>", "text/html"));
    const HttpResult result = state();
    EXPECT_EQ(result.status, 502);
    EXPECT_EQ(result.body, "<html>bad gateway</html>");
    EXPECT_EQ(result.header("Content-Type"), "text/html");
    EXPECT_EQ(state().status, 200);
}

TEST_F(FaultTest, ADelayPastTheClientsLimitTimesOutAfterTheServerCommitted) {
    // The server waits 5000 ms while the request below gives up after 300 ms, so the client is
    // gone long before an answer could come.
    server.queueFault(FakeServerRoute::push, FakeServerFault::delay(5000));
    const HttpResult result = client->send("POST", QStringLiteral("/api/v5/sync/push"),
                                           fakeJsonBytes(pushBody({tagMutation(1)})), {}, 300);
    EXPECT_NE(result.error, QNetworkReply::NoError);
    // Status 0 means that no HTTP status arrived at all, which sets a timeout apart from an error
    // answer.
    EXPECT_EQ(result.status, 0);
    // Runs the event loop until the tag shows up instead of looking once, so the test does not
    // depend on the moment of the commit relative to the client's timeout.
    EXPECT_TRUE(
        processEventsUntil([&] { return server.entity(kAccount, "tag", uuid(1)).has_value(); }));
    // The answer, had it arrived, is the stored result of the re-sent mutation.
    EXPECT_EQ(pushOne(tagMutation(1))["status"], "applied");
    EXPECT_EQ(server.ledger(kAccount).size(), 1u);
}

TEST_F(FaultTest, AShortDelayStillAnswers) {
    server.queueFault(FakeServerRoute::state, FakeServerFault::delay(100));
    const HttpResult result = state();
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.json()["personal_data_generation"], 1);
}

TEST_F(FaultTest, ClosingBeforeAnsweringCommitsNothing) {
    // Two closes are needed for one push. With a single one, Qt's second attempt would reach the
    // handler and commit the mutation.
    server.queueFault(FakeServerRoute::push, FakeServerFault::closeBeforeAnswer().times(2));
    const HttpResult result = push({tagMutation(1)});
    EXPECT_EQ(result.error, QNetworkReply::RemoteHostClosedError);
    EXPECT_TRUE(server.ledger(kAccount).empty());
    const auto log = server.requestLog();
    ASSERT_EQ(log.size(), 2u);  // Qt's own second attempt
    // The log keeps a request that was never answered, with status 0.
    EXPECT_EQ(log[0].status, 0);
    EXPECT_EQ(log[1].status, 0);
    EXPECT_EQ(push({tagMutation(1)}).status, 200);
}

TEST_F(FaultTest, QtResendsARequestOnceAfterAnEarlyCloseSoTheFaultMustRepeat) {
    // The single fault hits the first attempt and Qt's repeat gets the real answer, so the caller
    // sees a plain 200 and only the request count betrays the close.
    server.queueFault(FakeServerRoute::state, FakeServerFault::closeBeforeAnswer());
    const HttpResult retried = state();
    EXPECT_EQ(retried.status, 200);
    EXPECT_EQ(server.requestCount(), 2u);

    // Without clearing, the count below would be 4, since the first half already logged two
    // requests.
    server.clearRequestLog();
    server.queueFault(FakeServerRoute::state, FakeServerFault::closeBeforeAnswer().times(2));
    const HttpResult closed = state();
    EXPECT_EQ(closed.error, QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.pendingFaultCount(), 0u);
}

TEST_F(FaultTest, ClosingAfterCommitLosesTheAcknowledgementOnly) {
    // The first attempt commits and closes; the second finds both mutations stored and has to be
    // closed too, or its answer would reach the client and nothing would be lost.
    server.queueFault(FakeServerRoute::push, FakeServerFault::closeAfterCommit().times(2));
    const HttpResult lost = push({tagMutation(1), tagMutation(2)});
    EXPECT_EQ(lost.error, QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(server.ledger(kAccount).size(), 2u);  // Qt's second attempt got the stored results

    // The client sends the same batch again and learns what happened.
    const HttpResult again = push({tagMutation(1), tagMutation(2)});
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["results"][0], *server.mutationResult(kAccount, uuid(1, 'f')));
    // The second mutation keeps the sequence it got in the first push. A second application would
    // have given it a higher one and made the ledger longer than 2.
    EXPECT_EQ(again.json()["results"][1]["sequence"], 2);
    EXPECT_EQ(server.ledger(kAccount).size(), 2u);
}

// The server commits, then its answer is lost in another way than a closed connection.
struct AfterCommitCase {
    // Becomes part of the generated test name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    FakeServerFault fault;
    int status;
    // The exact bytes expected on the wire, compared without parsing because some cases are not
    // valid JSON.
    QByteArray body;
};

// The parameter interface is kept out of FaultTest, whose own TEST_F tests run without a
// parameter.
class AfterCommitFaultTest : public FaultTest,
                             public ::testing::WithParamInterface<AfterCommitCase> {};

TEST_P(AfterCommitFaultTest, TheMutationIsAppliedButTheAnswerIsNotItsResult) {
    const auto& param = GetParam();
    server.queueFault(FakeServerRoute::push, param.fault);
    const HttpResult answer = push({tagMutation(1)});
    EXPECT_EQ(answer.status, param.status);
    EXPECT_EQ(answer.body, param.body);
    // Even the broken bodies are labelled as JSON, so a client cannot detect them from the header
    // and has to check the content.
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    ASSERT_EQ(server.ledger(kAccount).size(), 1u);
    EXPECT_TRUE(server.entity(kAccount, "tag", uuid(1)).has_value());
    const auto log = server.requestLog();
    // A complete answer arrives, so Qt makes no second attempt and one fault is enough, unlike
    // with a closed connection.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].faulted);
    EXPECT_EQ(log[0].status, param.status);

    // Sent again, the mutation gets its stored result and is not applied twice.
    const FakeJson again = pushOne(tagMutation(1));
    EXPECT_EQ(again, *server.mutationResult(kAccount, uuid(1, 'f')));
    EXPECT_EQ(again["sequence"], 1);
    EXPECT_EQ(server.ledger(kAccount).size(), 1u);
}

// The first case spells out the default code and message of errorAfterCommit. The other two fail
// in different ways: the default invalid body is JSON cut off after a comma, while "[]" parses but
// is not the object a push answers with.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AfterCommitFaultTest,
    ::testing::Values(AfterCommitCase{"ErrorStatus", FakeServerFault::errorAfterCommit(503), 503,
                                      fakeJsonBytes(fakeErrorBody("database_unavailable",
                                                                  "Injected failure"))},
                      AfterCommitCase{"InvalidBody", FakeServerFault::invalidBodyAfterCommit(), 200,
                                      R"({"schema_version":2,)"},
                      AfterCommitCase{"OtherInvalidBody",
                                      FakeServerFault::invalidBodyAfterCommit("[]"), 200, "[]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultTest, AnErrorAfterCommitCarriesTheTablesRetryableFlag) {
    // The flag follows the error code, not the HTTP status: database_unavailable with 500 is
    // retryable, not_found with 502 is not.
    server.queueFault(FakeServerRoute::pull, FakeServerFault::errorAfterCommit());
    expectErrorBody(pull(0), 500, "database_unavailable", true);
    server.queueFault(FakeServerRoute::pull, FakeServerFault::errorAfterCommit(502, "not_found"));
    expectErrorBody(pull(0), 502, "not_found", false);
}

TEST_F(FaultTest, ATruncatedBodyEndsTheConnectionEarly) {
    server.queueFault(FakeServerRoute::push, FakeServerFault::truncatedBody());
    const HttpResult result = push({tagMutation(1)});
    // The HTTP client reports the early end as an error or, when the end of the connection and
    // the last bytes arrive together, hands over fewer bytes than announced.
    EXPECT_TRUE(result.error != QNetworkReply::NoError ||
                result.body.size() < result.header("Content-Length").toLongLong())
        << result.error << " " << result.body.size() << " of "
        << result.header("Content-Length").toStdString();
    // Whichever way the early end is reported, the part that arrived must not parse as a complete
    // answer.
    EXPECT_FALSE(result.json().is_object());
    EXPECT_EQ(server.ledger(kAccount).size(), 1u);  // processed before the answer broke
}

TEST_F(FaultTest, AWrongDigestDoesNotMatchTheBody) {
    const QByteArray bytes = publishedAttachment();
    server.queueFault(FakeServerRoute::download, FakeServerFault::wrongDigest());
    const HttpResult tampered = download();
    ASSERT_EQ(tampered.status, 200);
    EXPECT_EQ(tampered.body, bytes);
    const QByteArray digest = tampered.header("Digest");
    ASSERT_TRUE(digest.startsWith("sha-256="));
    // mid(8) skips the 8 characters of "sha-256=". The rest decodes to 32 bytes, the length of a
    // real SHA-256, so only comparing it with the body's hash reveals that it is wrong.
    EXPECT_EQ(QByteArray::fromBase64(digest.mid(8)).size(), 32);
    EXPECT_NE(digest, fakeDigestHeader(fakeSha256(bytes)));

    // With true the digest is also malformed: it decodes to 31 bytes, so its length alone rules it
    // out.
    server.queueFault(FakeServerRoute::download, FakeServerFault::wrongDigest(true));
    const HttpResult malformed = download();
    EXPECT_EQ(QByteArray::fromBase64(malformed.header("Digest").mid(8)).size(), 31);

    EXPECT_EQ(download().header("Digest"), fakeDigestHeader(fakeSha256(bytes)));
}

TEST_F(FaultTest, AWrongLengthAnnouncesAnotherSize) {
    const QByteArray bytes = publishedAttachment();
    // Of the 5000 bytes, 4999 are announced and received. The shortened answer looks complete in
    // itself; only the digest, still that of the whole blob, gives it away.
    server.queueFault(FakeServerRoute::download, FakeServerFault::wrongLength(-1));
    const HttpResult shorter = download();
    ASSERT_EQ(shorter.status, 200);
    EXPECT_EQ(shorter.header("Content-Length"), QByteArray::number(bytes.size() - 1));
    EXPECT_EQ(shorter.body, bytes.left(bytes.size() - 1));
    EXPECT_EQ(shorter.header("Digest"), fakeDigestHeader(fakeSha256(bytes)));

    // More announced than sent: the connection ends before the body does. The HTTP client
    // reports that as an error, or, when the end of the connection and the last bytes arrive
    // together, hands over fewer bytes than announced; either way no more than the blob came.
    server.queueFault(FakeServerRoute::download, FakeServerFault::wrongLength(10));
    // The header announces 5010 bytes, but the blob has only 5000 to send.
    const HttpResult longer = download();
    EXPECT_TRUE(longer.error != QNetworkReply::NoError ||
                (longer.header("Content-Length") == QByteArray::number(bytes.size() + 10) &&
                 longer.body == bytes))
        << longer.error << " " << longer.header("Content-Length").toStdString();
}

TEST_F(FaultTest, APartialAnswerCarriesContentRange) {
    const QByteArray bytes = publishedAttachment();
    server.queueFault(FakeServerRoute::download, FakeServerFault::partialContent());
    const HttpResult partial = download();
    EXPECT_EQ(partial.status, 206);
    // The last position in Content-Range is inclusive, so the full blob of 5000 bytes reads "bytes
    // 0-4999/5000".
    EXPECT_EQ(partial.header("Content-Range"), "bytes 0-" + QByteArray::number(bytes.size() - 1) +
                                                   "/" + QByteArray::number(bytes.size()));

    // With false the status stays 200 but the Content-Range header is still sent, so a client that
    // looks at the status alone would miss it.
    server.queueFault(FakeServerRoute::download, FakeServerFault::partialContent(false));
    const HttpResult ranged = download();
    EXPECT_EQ(ranged.status, 200);
    EXPECT_TRUE(ranged.hasHeader("content-range"));
}

TEST_F(FaultTest, AnExpiredBootstrapCursorWaitsForARequestWithACursor) {
    // Several entries are needed so that the first page leaves a rest and hands out a cursor.
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(pushOne(tagMutation(i))["status"], "applied");
    server.queueFault(FakeServerRoute::bootstrap, FakeServerFault::expiredBootstrapCursor());
    const FakeJson first = bootstrap(1).json();  // no cursor: the fault waits
    ASSERT_EQ(first["has_more"], true);
    EXPECT_EQ(server.pendingFaultCount(), 1u);

    const std::string cursor = first["page_cursor"].get<std::string>();
    expectErrorBody(bootstrap(1, 1, cursor), 422, "validation_error", false);
    // The snapshot is gone for good; a new bootstrap starts over.
    expectErrorBody(bootstrap(1, 1, cursor), 422, "validation_error", false);
    // The new bootstrap has its own id and a working cursor, so the expiry hit one snapshot and
    // not the route.
    const FakeJson fresh = bootstrap(1).json();
    EXPECT_NE(fresh["bootstrap_id"], first["bootstrap_id"]);
    EXPECT_EQ(bootstrap(1, 1, fresh["page_cursor"].get<std::string>()).status, 200);
}

TEST_F(FaultTest, FaultsAreMatchedByRouteAndCountedDown) {
    server.queueFault(FakeServerRoute::pull,
                      FakeServerFault::error(500, "database_unavailable").times(2));
    // A request on another route passes and does not use up either of the two pull faults.
    EXPECT_EQ(state().status, 200);
    EXPECT_EQ(pull(0).status, 500);
    EXPECT_EQ(pull(0).status, 500);
    EXPECT_EQ(pull(0).status, 200);

    server.queueFault(FakeServerRoute::any, FakeServerFault::rawStatus(503, "down").persistent());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(state().status, 503);
    EXPECT_EQ(pull(0).status, 503);
    // A persistent fault still counts as one pending after four answers, so it has to be removed
    // with clearFaults().
    EXPECT_EQ(server.pendingFaultCount(), 1u);
    server.clearFaults();
    EXPECT_EQ(state().status, 200);
}

TEST_F(FaultTest, FaultsApplyInTheOrderTheyWereQueued) {
    server.queueFault(FakeServerRoute::state, FakeServerFault::rawStatus(500, "first"));
    server.queueFault(FakeServerRoute::state, FakeServerFault::rawStatus(501, "second"));
    EXPECT_EQ(state().body, "first");
    EXPECT_EQ(state().body, "second");
    EXPECT_EQ(state().status, 200);
}

}  // namespace
}  // namespace vellumby::test::fake_server

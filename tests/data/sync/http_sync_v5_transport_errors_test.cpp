/*
 * Checks how the transport turns error statuses, malformed answers, session trouble and broken
 * connections into one exception type with a code, a retryable flag and, where there is one, an
 * HTTP status. Most tests queue a fault or prepare a session, make a call, and then look at the
 * failure, the session and the server's request count. Tests about calls in flight delay the
 * answer, wait until the server has counted the request, and only then change the session, close
 * the transport or destroy it. The session is shared state: an authentication failure reported by
 * the server clears it, other failures leave it alone.
 */
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/transport_fixture.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

TEST_F(TransportTest, ErrorAnswersMapToCodesAndOnlyAuthFailuresClearTheSession) {
    // The fault is the server's answer, and the remaining fields are what the caller must observe.
    struct Case {
        const char* name;
        FakeServerFault fault;
        QString code;
        bool retryable;
        // Empty for the invalid_response cases: a 200 or 204 that cannot be used is not reported
        // as an HTTP error status.
        std::optional<int> status;
        // Present only when the error body was accepted as a whole. A fallback code such as
        // http_400 comes without the server's text.
        std::optional<QString> message;
        // True for a 401 with or without a body, and for a 403 only when its code is
        // unauthenticated. A 403 resource_forbidden concerns one resource and keeps the user
        // signed in.
        bool clearsSession;
    };
    // An error body is used only if its shape, code and flag all fit. A 400 validation_error
    // marked retryable contradicts itself and becomes http_400, and an extra "trace" member turns
    // a valid 422 into http_422. In the fallback the status decides the flag: 502 and 503 are
    // retryable, while 400, 404 and 422 are not.
    const std::vector<Case> cases = {
        {"502 with an HTML body",
         FakeServerFault::rawStatus(502, "<html><body>Bad gateway</body></html>", "text/html"),
         "http_502", true, 502, std::nullopt, false},
        {"404 with plain text", FakeServerFault::rawStatus(404, "not here"), "http_404", false, 404,
         std::nullopt, false},
        {"401 with an error body",
         FakeServerFault::error(401, "unauthenticated", "Session expired"), "unauthenticated",
         false, 401, QStringLiteral("Session expired"), true},
        {"401 without a body", FakeServerFault::rawStatus(401, ""), "http_401", false, 401,
         std::nullopt, true},
        {"403 unauthenticated", FakeServerFault::error(403, "unauthenticated", "Token revoked"),
         "unauthenticated", false, 403, QStringLiteral("Token revoked"), true},
        {"403 forbidden", FakeServerFault::error(403, "resource_forbidden", "No"),
         "resource_forbidden", false, 403, QStringLiteral("No"), false},
        {"400 with a contradictory retryable flag",
         FakeServerFault::error(400, "validation_error", "Bad", true), "http_400", false, 400,
         std::nullopt, false},
        {"503 with an unknown code", FakeServerFault::error(503, "maintenance", "Later"),
         "http_503", true, 503, std::nullopt, false},
        {"500 database unavailable",
         FakeServerFault::error(500, "database_unavailable", "Try later"), "database_unavailable",
         true, 500, QStringLiteral("Try later"), false},
        {"426 minimum client version",
         FakeServerFault::error(426, "minimum_client_version", "Update"), "minimum_client_version",
         false, 426, QStringLiteral("Update"), false},
        {"an error body with an extra member",
         FakeServerFault::jsonStatus(422, Json{{"error",
                                                {{"code", "validation_error"},
                                                 {"message", "m"},
                                                 {"retryable", false},
                                                 {"details", Json::object()}}},
                                               {"trace", 1}}),
         "http_422", false, 422, std::nullopt, false},
        {"204 where a body is needed", FakeServerFault::rawStatus(204, ""), "invalid_response",
         true, std::nullopt, std::nullopt, false},
        {"200 with a list", FakeServerFault::jsonStatus(200, Json::array({1})), "invalid_response",
         true, std::nullopt, std::nullopt, false},
        {"200 with malformed JSON",
         FakeServerFault::rawStatus(200, "{\"schema_version\":", "application/json"),
         "invalid_response", true, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Signs in again on every pass, because an earlier case may have cleared the session.
        // Without a token the call would send nothing and the queued fault would stay unused.
        runTask(session_->save(QString::fromStdString(kAccount), QString::fromStdString(kToken)));
        server_.queueFault(FakeServerRoute::state, c.fault);
        const auto failure = transportFailure(transport_->readPersonalDataGeneration());
        EXPECT_EQ(failure.code(), c.code);
        EXPECT_EQ(failure.retryable(), c.retryable);
        EXPECT_EQ(failure.httpStatus(), c.status);
        EXPECT_EQ(failure.message(), c.message);
        if (c.clearsSession) {
            // The flag on the exception and the cleared session must go together. Both token and
            // account are gone afterwards, not just the token.
            EXPECT_TRUE(failure.isAuthFailure());
            EXPECT_EQ(session_->token(), std::nullopt);
            EXPECT_EQ(session_->accountUuid(), std::nullopt);
        } else {
            EXPECT_FALSE(failure.isAuthFailure());
            expectSignedIn();
        }
    }
}

TEST_F(TransportTest, TheExceptionTextNamesCodeAndStatus) {
    // Built directly, without a call, since only the text matters here. A missing status is
    // printed as null.
    EXPECT_EQ(SyncV5TransportException(QStringLiteral("http_502"), true, 502).toString(),
              QStringLiteral("SyncV5TransportException(http_502, 502)"));
    const SyncV5TransportException timeout(QStringLiteral("timeout"), true);
    EXPECT_EQ(timeout.toString(), QStringLiteral("SyncV5TransportException(timeout, null)"));
    // The standard what() must give the same text as toString(), so that generic handlers see the
    // code too.
    EXPECT_STREQ(timeout.what(), "SyncV5TransportException(timeout, null)");
}

TEST_F(TransportTest, ATokenRefusedByTheServerClearsTheSession) {
    // The server itself refuses the token here, with no queued fault, so this follows the normal
    // path to a 401.
    server_.revokeToken(kToken);
    const auto failure = transportFailure(transport_->pull(0, 3));
    EXPECT_EQ(failure.code(), QStringLiteral("unauthenticated"));
    EXPECT_EQ(failure.httpStatus(), 401);
    EXPECT_EQ(session_->token(), std::nullopt);
    // Without a token nothing more is sent.
    server_.clearRequestLog();
    // The transport reports this 401 itself: the request count below stays 0, so no server
    // answered.
    EXPECT_EQ(transportFailure(transport_->pull(0, 3)).httpStatus(), 401);
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(TransportTest, WithoutATokenOfItsAccountEveryCallFailsUnauthenticatedAndSendsNothing) {
    // This session has the right account but an empty token, so comparing accounts alone would let
    // it through.
    auto empty = std::make_shared<MemorySyncV5Session>();
    runTask(empty->save(QString::fromStdString(kAccount), QString()));
    auto other = std::make_shared<MemorySyncV5Session>();
    // The other account is known to the server, so its token would be accepted there. Only the
    // transport's own comparison of accounts can stop the call.
    server_.addAccount(kOtherAccount, kOtherToken);
    runTask(
        other->save(QString::fromStdString(kOtherAccount), QString::fromStdString(kOtherToken)));
    const std::vector<std::pair<std::shared_ptr<SyncV5Session>, const char*>> sessions = {
        {std::make_shared<MemorySyncV5Session>(), "no session"},
        {empty, "an empty token"},
        {other, "another account's session"},
    };
    for (const auto& [session, name] : sessions) {
        SCOPED_TRACE(name);
        auto transport = makeTransport(15s, session);
        const QString hash(64, QLatin1Char('a'));
        // The path is a placeholder that is never requested, because the session is checked first.
        const AttachmentAllocation allocation{QString::fromStdString(kAttachmentId),
                                              QString::fromStdString(kAttachmentId),
                                              QStringLiteral("/api/v5/attachments/x?allocation=y")};
        // Covers the eight calls that need a token. The bare {} body and the nonexistent file
        // cause no other failure, which shows that the missing sign-in is reported ahead of them.
        std::vector<SyncV5TransportException> failures = {
            transportFailure(transport->readPersonalDataGeneration()),
            transportFailure(transport->push(personPush("Ada"))),
            transportFailure(transport->pull(0, 3)),
            transportFailure(transport->bootstrap(std::nullopt, 3)),
            transportFailure(transport->replacePersonal(QString::fromStdString(kAccount),
                                                        QString::fromStdString(kOperationId), 3,
                                                        std::make_shared<const std::string>("{}"))),
            transportFailure(
                transport->allocateAttachment(QString::fromStdString(kAttachmentId), hash, 5)),
            transportFailure(transport->uploadAttachment(
                allocation, hash, QStringLiteral("text/plain"), QStringLiteral("/nonexistent"), 5)),
            transportFailure(transport->downloadAttachment(QString::fromStdString(kAttachmentId))),
        };
        for (const auto& failure : failures) {
            EXPECT_EQ(failure.code(), QStringLiteral("unauthenticated"));
            EXPECT_FALSE(failure.retryable());
            // The status is 401 as if the server had refused, so callers can treat local and
            // remote refusals alike.
            EXPECT_EQ(failure.httpStatus(), 401);
        }
        EXPECT_EQ(server_.requestCount(), 0u);
    }
    // The sessions are left as they are.
    EXPECT_EQ(empty->accountUuid(), QString::fromStdString(kAccount));
    // A local refusal does not clear anything. Clearing here would sign out an account that this
    // transport does not serve.
    EXPECT_EQ(other->accountUuid(), QString::fromStdString(kOtherAccount));
    EXPECT_EQ(other->token(), QString::fromStdString(kOtherToken));
}

TEST_F(TransportTest, ASessionThatChangesAccountBeforeSendingSendsNothing) {
    // Another account signs in while the base address is awaited: the call of this account
    // must not go out with that account's token.
    server_.addAccount(kOtherAccount, kOtherToken);
    // A local copy lets the function below capture the shared pointer itself and not the test
    // object.
    auto session = session_;
    const QUrl base = server_.baseUrl();
    HttpSyncV5Transport transport(
        [session, base]() -> QCoro::Task<QUrl> {
            // At the moment push is called the session still belongs to the right account; it
            // changes only while the address is being fetched. A check made just before that wait
            // would miss it, so the account must be compared again before sending.
            co_await session->save(QString::fromStdString(kOtherAccount),
                                   QString::fromStdString(kOtherToken));
            co_return base;
        },
        session_, QString::fromStdString(kAccount));
    const auto failure = transportFailure(transport.push(personPush("Ada")));
    EXPECT_EQ(failure.code(), QStringLiteral("unauthenticated"));
    EXPECT_EQ(server_.requestCount(), 0u);
    // Makes sure that nothing was written under the account that signed in meanwhile.
    EXPECT_TRUE(server_.entities(kOtherAccount).empty());
    // The new sign-in must survive the failure of the old account's call.
    EXPECT_EQ(session_->accountUuid(), QString::fromStdString(kOtherAccount));
    EXPECT_EQ(session_->token(), QString::fromStdString(kOtherToken));
}

TEST_F(TransportTest, ALateRefusalLeavesASessionSavedSinceTheRequestWasSent) {
    const std::string fresh = "token-fresh";
    server_.revokeToken(kToken);
    // Holds the answer back for a second, which leaves time to sign in again before the 401
    // arrives.
    server_.queueFault(FakeServerRoute::state, FakeServerFault::delay(1000));
    auto running = transport_->readPersonalDataGeneration();
    // The request must have left with the old token before the new one is saved. Without this wait
    // it might be sent with the new token and never be refused.
    ASSERT_TRUE(processEventsUntil([&] { return server_.requestCount() == 1; }));
    // Signed in again while the old request waits for its 401.
    server_.addToken(kAccount, fresh);
    runTask(session_->save(QString::fromStdString(kAccount), QString::fromStdString(fresh)));
    const auto failure = transportFailure(std::move(running));
    EXPECT_EQ(failure.httpStatus(), 401);
    // The 401 belongs to the old token. Clearing is right only while the session still holds the
    // token that was sent, otherwise a late answer would sign out a user who has just signed in.
    EXPECT_EQ(session_->token(), QString::fromStdString(fresh));
    EXPECT_EQ(session_->accountUuid(), QString::fromStdString(kAccount));
    // Shows that the kept session is usable, and not merely present.
    EXPECT_EQ(runTask(transport_->readPersonalDataGeneration()), 3);
}

TEST_F(TransportTest, TheAccountIsACanonicalUuidInAnyLetterCase) {
    const QUrl base = server_.baseUrl();
    // The session stores the account as kAccount while the transport gets it in upper case, so the
    // comparison must not depend on letter case.
    HttpSyncV5Transport upper([base]() -> QCoro::Task<QUrl> { co_return base; }, session_,
                              QString::fromStdString(kAccount).toUpper());
    EXPECT_EQ(runTask(upper.readPersonalDataGeneration()), 3);
    // Text that is not a UUID is refused in the constructor, before any call can be made.
    EXPECT_THROW(HttpSyncV5Transport(nullptr, session_, QStringLiteral("not-an-account")),
                 ArgumentError);
}

TEST_F(TransportTest, ATokenThatCannotTravelInAHeaderIsNeverSent) {
    auto session = std::make_shared<MemorySyncV5Session>();
    // The line break would end the Authorization header and turn the rest of the token into a
    // header of its own. Such a token is treated like a missing one.
    runTask(
        session->save(QString::fromStdString(kAccount), QStringLiteral("abc\r\nX-Injected: 1")));
    auto transport = makeTransport(15s, session);
    EXPECT_EQ(transportFailure(transport->readPersonalDataGeneration()).code(),
              QStringLiteral("unauthenticated"));
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(TransportTest, AnAnswerSlowerThanTheLimitIsATimeout) {
    // The limit is a tenth of the server's delay of 3000 ms, so the limit is certain to end the
    // call first.
    auto transport = makeTransport(300ms);
    server_.queueFault(FakeServerRoute::state, FakeServerFault::delay(3000));
    const auto failure = transportFailure(transport->readPersonalDataGeneration());
    EXPECT_EQ(failure.code(), QStringLiteral("timeout"));
    EXPECT_TRUE(failure.retryable());
    // No answer arrived in time, so there is no status to report, and a timeout says nothing about
    // the token: the session stays.
    EXPECT_EQ(failure.httpStatus(), std::nullopt);
    expectSignedIn();
}

TEST_F(TransportTest, AClosedPortIsOffline) {
    QTcpServer probe;
    // Port 0 lets the system choose a free port. Closing the probe leaves a port number on which
    // nothing listens, so the connection is refused.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    auto transport = makeTransport(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    const auto failure = transportFailure(transport->readPersonalDataGeneration());
    // A connection that was never made is "offline"; one that broke after it was made is
    // "connection_lost" in the next test.
    EXPECT_EQ(failure.code(), QStringLiteral("offline"));
    EXPECT_TRUE(failure.retryable());
    EXPECT_EQ(failure.httpStatus(), std::nullopt);
}

TEST_F(TransportTest, AConnectionThatBreaksIsConnectionLost) {
    // The body stops half way.
    server_.queueFault(FakeServerRoute::pull, FakeServerFault::truncatedBody().times(3));
    auto failure = transportFailure(transport_->pull(0, 3));
    EXPECT_EQ(failure.code(), QStringLiteral("connection_lost"));
    EXPECT_TRUE(failure.retryable());
    // How many of the three faults were used depends on how often Qt repeated the request.
    // Leftovers must go, or they would affect a later stage.
    server_.clearFaults();
    // The connection closes before any answer (three times: Qt sends a request again, up to
    // twice, when a kept-alive connection closes before answering).
    server_.queueFault(FakeServerRoute::push, FakeServerFault::closeBeforeAnswer().times(3));
    failure = transportFailure(transport_->push(personPush("Ada")));
    EXPECT_EQ(failure.code(), QStringLiteral("connection_lost"));
    // Nothing was stored by these attempts. This also makes the check after the next stage
    // meaningful, since that stage pushes the same mutation.
    EXPECT_FALSE(server_.mutationResult(kAccount, kMutationId).has_value());
    server_.clearFaults();
    // The server committed, then the connection closed.
    server_.queueFault(FakeServerRoute::push, FakeServerFault::closeAfterCommit().times(3));
    failure = transportFailure(transport_->push(personPush("Ada")));
    EXPECT_EQ(failure.code(), QStringLiteral("connection_lost"));
    // The caller sees the same code as in the stage before, yet this time the mutation was stored.
    // So connection_lost never tells whether a push took effect.
    EXPECT_TRUE(server_.mutationResult(kAccount, kMutationId).has_value());
    expectSignedIn();
}

TEST_F(TransportTest, ARedirectIsNeverFollowedAndTheTokenGoesNowhereElse) {
    // A second listener that the redirects point to. Its connection count reveals whether a
    // redirect was followed.
    ScriptedHttpPeer elsewhere(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 52\r\n\r\n"
        "{\"schema_version\":2,\"personal_data_generation\":99}");
    const QByteArray redirect = "HTTP/1.1 302 Found\r\nLocation: " +
                                elsewhere.url(QStringLiteral("/api/v5/sync/state")).toEncoded() +
                                "\r\nContent-Length: 0\r\n\r\n";
    // Covers 302 as well as 307 and 308, which ask a client to repeat the same method at the new
    // address.
    for (const QByteArray& status : {QByteArray("302 Found"), QByteArray("307 Temporary Redirect"),
                                     QByteArray("308 Permanent Redirect")}) {
        SCOPED_TRACE(status.toStdString());
        QByteArray response = redirect;
        // Only the status text changes; the Location header stays the same in each pass.
        response.replace("302 Found", status);
        ScriptedHttpPeer redirecting(response);
        auto transport = makeTransport(redirecting.url());
        const auto failure = transportFailure(transport->readPersonalDataGeneration());
        // The first three characters are the number, so "307 Temporary Redirect" must give
        // http_307. The redirect is reported as an error status that is not worth retrying.
        EXPECT_EQ(failure.code(), QStringLiteral("http_") + QString::fromLatin1(status.left(3)));
        EXPECT_FALSE(failure.retryable());
        EXPECT_EQ(redirecting.connections(), 1);
        // The token did go to the address that was called, so its absence at the other listener
        // below means something.
        EXPECT_TRUE(redirecting.received().contains("Bearer " + QByteArray::fromStdString(kToken)));
    }
    // A followed redirect might connect only after the call has ended, so the count is read after
    // a short pause.
    settle(100);
    EXPECT_EQ(elsewhere.connections(), 0);
    EXPECT_FALSE(elsewhere.received().contains(QByteArray::fromStdString(kToken)));
}

TEST_F(TransportTest, ClosingFailsCallsInFlightAndRefusesLaterOnes) {
    server_.queueFault(FakeServerRoute::state, FakeServerFault::delay(2000));
    auto running = transport_->readPersonalDataGeneration();
    // Closing must meet a request that is really under way, so the test waits until the server has
    // counted it.
    ASSERT_TRUE(processEventsUntil([&] { return server_.requestCount() == 1; }));
    runTask(transport_->close());
    // The pending call has to end with a failure and not stay suspended for ever.
    EXPECT_EQ(transportFailure(std::move(running)).code(), QStringLiteral("connection_lost"));
    // Calling a closed transport is a mistake in the caller's order of steps, so it raises a
    // StateError and not a retryable transport failure.
    EXPECT_THROW(runTask(transport_->readPersonalDataGeneration()), StateError);
}

TEST_F(TransportTest, DestroyingTheTransportDuringACallIsSafe) {
    server_.queueFault(FakeServerRoute::state, FakeServerFault::delay(2000));
    auto running = transport_->readPersonalDataGeneration();
    ASSERT_TRUE(processEventsUntil([&] { return server_.requestCount() == 1; }));
    // The task outlives the transport that started it. When it resumes it must not touch the
    // destroyed object, and it must still finish with a failure its owner can handle.
    transport_.reset();
    EXPECT_EQ(transportFailure(std::move(running)).code(), QStringLiteral("connection_lost"));
}

namespace {
// A session whose clearing fails (its credential storage is gone).
class UnclearableSession : public MemorySyncV5Session {
public:
    // The co_return is never reached, but it makes this function a coroutine. The exception is
    // therefore kept in the task and thrown where the task is awaited, as with real storage that
    // fails while working.
    QCoro::Task<void> clear() override {
        // Counted before the throw, so that failed attempts are included.
        ++clears;
        throw std::runtime_error("credential storage unreachable");
        co_return;
    }
    int clears = 0;
};
}  // namespace

TEST_F(TransportTest, AFailedClearingDoesNotHideTheAuthFailure) {
    auto session = std::make_shared<UnclearableSession>();
    // Only clear() is overridden, so saving works as usual and the call goes out with a valid
    // token.
    runTask(session->save(QString::fromStdString(kAccount), QString::fromStdString(kToken)));
    auto transport = makeTransport(15s, session);
    // Set up before the call, so that a message logged while the failure is handled is caught.
    LogCapture log(QStringLiteral("vellumby.sync.transport"));
    server_.queueFault(FakeServerRoute::state,
                       FakeServerFault::error(401, "unauthenticated", "gone"));
    const auto failure = transportFailure(transport->readPersonalDataGeneration());
    // The caller must get the server's reason. If the storage error escaped instead, the user
    // would not be asked to sign in again.
    EXPECT_EQ(failure.code(), QStringLiteral("unauthenticated"));
    // One attempt is enough: a clearing that fails is not repeated.
    EXPECT_EQ(session->clears, 1);
    // The failed clearing leaves exactly one line in the log. ASSERT is needed because that line
    // is read next.
    ASSERT_EQ(log.lines().size(), 1);
    // The log may tell that clearing failed, but the token must not appear in it.
    EXPECT_FALSE(log.lines()[0].contains(QString::fromStdString(kToken)));
}

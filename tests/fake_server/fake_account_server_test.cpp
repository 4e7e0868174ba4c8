/*
 * Checks the HTTP side of the fake account server: authentication, routing, content types, the
 * request log, raw connection handling, and starting and stopping. Most tests talk to the
 * fixture's server through a test client and then look at the server's own state to see that a
 * refusal changed nothing. RawSocketTest writes the bytes itself, to control pipelining, chunking
 * and connection headers. The lifecycle tests build their own servers, because they start, stop
 * and misconfigure them.
 */
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <algorithm>

#include "support/fake_server_fixture.h"
#include "utils/errors.h"

namespace vellumby::test::fake_server {
namespace {

class ServerTest : public FakeServerTest {};

TEST_F(ServerTest, StateGivesTheGenerationAsJson) {
    const HttpResult result = client->get(QStringLiteral("/api/v5/sync/state"));
    ASSERT_EQ(result.status, 200);
    EXPECT_EQ(result.header("Content-Type"), "application/json");
    // The length is compared with the body that arrived, and the exact text below also fixes the
    // key order, which a comparison of parsed JSON would not do.
    EXPECT_EQ(result.header("Content-Length"), QByteArray::number(result.body.size()));
    EXPECT_EQ(result.body, R"({"schema_version":2,"personal_data_generation":1})");
}

// A case names only the header it changes. The version cases give no Authorization and still
// expect 426 instead of 401, so the client's own token goes out with them.
struct HeaderCase {
    // Becomes part of the test's name, so it must be unique in the list and hold only letters,
    // digits or underscores, as GoogleTest requires.
    const char* name;
    RawHeaders headers;
    int status;
    const char* code;
};

class RequiredHeaderTest : public ServerTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(RequiredHeaderTest, IsRefusedWithTheProtocolsError) {
    const auto& param = GetParam();
    const HttpResult result =
        client->send("GET", QStringLiteral("/api/v5/sync/state"), {}, param.headers);
    // The last argument is the expected retryable flag: sending the same headers again would not
    // help.
    expectErrorBody(result, param.status, param.code, false);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, RequiredHeaderTest,
    ::testing::Values(
        HeaderCase{"NoAuthorization", {{"Authorization", ""}}, 401, "unauthenticated"},
        HeaderCase{
            "OtherScheme", {{"Authorization", "Basic dG9rZW4tb25l"}}, 401, "unauthenticated"},
        HeaderCase{"UnknownToken", {{"Authorization", "Bearer nobody"}}, 401, "unauthenticated"},
        HeaderCase{"EmptyToken", {{"Authorization", "Bearer "}}, 401, "unauthenticated"},
        HeaderCase{"NoClientVersion", {{"X-Client-Version", ""}}, 426, "minimum_client_version"},
        HeaderCase{"OldClientVersion", {{"X-Client-Version", "4"}}, 426, "minimum_client_version"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerTest, EveryEndpointAsksForTheTokenFirst) {
    // Several of these requests are wrong in other ways too, such as the "{}" body or the
    // allocation "x". Getting 401 for all of them shows that the token is checked before the
    // parameters and the body.
    const std::vector<std::pair<QByteArray, QString>> endpoints = {
        {"GET", QStringLiteral("/api/v5/sync/state")},
        {"POST", QStringLiteral("/api/v5/sync/push")},
        {"GET", QStringLiteral("/api/v5/sync/pull?after_sequence=0&personal_data_generation=1")},
        {"GET", QStringLiteral("/api/v5/sync/bootstrap?limit=1&personal_data_generation=1")},
        {"POST", QStringLiteral("/api/v5/sync/replace-personal")},
        {"POST", QStringLiteral("/api/v5/attachments/allocate")},
        {"PUT", QStringLiteral("/api/v5/attachments/%1?allocation=x")
                    .arg(QString::fromStdString(uuid(1)))},
        {"GET",
         QStringLiteral("/api/v5/attachments/%1/content").arg(QString::fromStdString(uuid(1)))},
    };
    TestHttpClient stranger(server.baseUrl(), "unknown");
    for (const auto& [method, path] : endpoints) {
        SCOPED_TRACE(path.toStdString());
        expectErrorBody(stranger.send(method, path, "{}"), 401, "unauthenticated", false);
    }
}

// An unknown path, or a known one under another API version, gives 404. A path that exists but is
// asked for with the wrong method gives 405.
TEST_F(ServerTest, UnknownPathsAndMethodsAreRefused) {
    expectErrorBody(client->get(QStringLiteral("/api/v5/sync/nothing")), 404, "not_found", false);
    expectErrorBody(client->get(QStringLiteral("/api/v4/sync/state")), 404, "not_found", false);
    expectErrorBody(client->send("DELETE", QStringLiteral("/api/v5/sync/state")), 405,
                    "validation_error", false);
    expectErrorBody(client->get(QStringLiteral("/api/v5/sync/push")), 405, "validation_error",
                    false);
}

struct JsonRouteCase {
    const char* name;
    const char* path;
    // Must be a body the route accepts at generation 1, because the test ends by sending it with a
    // proper content type and expecting 200.
    FakeJson body;
};

class JsonContentTypeTest : public ServerTest,
                            public ::testing::WithParamInterface<JsonRouteCase> {};

TEST_P(JsonContentTypeTest, OnlyApplicationJsonIsRead) {
    const auto& param = GetParam();
    const QString path = QString::fromLatin1(param.path);
    const QByteArray body = fakeJsonBytes(param.body);
    // "application/jsonl" is in the list because a comparison by prefix would let it through.
    for (const QByteArray& type : {QByteArray(), QByteArray("text/plain"),
                                   QByteArray("application/jsonl"), QByteArray("json")}) {
        SCOPED_TRACE(type.toStdString());
        expectErrorBody(client->send("POST", path, body, {{"Content-Type", type}}), 422,
                        "validation_error", false);
    }
    // The empty ledger and the unchanged generation show that none of the refused requests was
    // carried out, though their bodies were valid.
    EXPECT_TRUE(server.ledger(kAccount).empty());
    EXPECT_EQ(server.generation(kAccount), 1);
    // The same body now passes, so the content type alone caused the refusals. Case does not
    // matter in the media type, and the charset parameter after it is ignored.
    const HttpResult accepted =
        client->send("POST", path, body, {{"Content-Type", "Application/JSON; charset=utf-8"}});
    EXPECT_EQ(accepted.status, 200) << accepted.body.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Routes, JsonContentTypeTest,
    ::testing::Values(JsonRouteCase{"Push", "/api/v5/sync/push",
                                    pushBody({mutation(uuid(1, 'f'), {upsert("tag", uuid(1),
                                                                             tagPayload("x"))})})},
                      JsonRouteCase{"Allocate", "/api/v5/attachments/allocate",
                                    object({{"attachment_id", uuid(1)},
                                            {"size_bytes", 5},
                                            {"content_hash", std::string(64, 'a')}})},
                      JsonRouteCase{"ReplacePersonal", "/api/v5/sync/replace-personal",
                                    object({{"schema_version", 2},
                                            {"confirmed_account_id", kAccount},
                                            {"operation_id", uuid(1, 'c')},
                                            {"expected_generation", 1},
                                            {"entities", FakeJson::array()}})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerTest, TokensSelectTheirAccounts) {
    // The other account starts at generation 7, so the two state answers cannot be mistaken for
    // each other. Its mutation below has to carry 7 as well.
    server.addAccount(kOtherAccount, kOtherToken, 7);
    TestHttpClient other(server.baseUrl(), kOtherToken);
    EXPECT_EQ(other.get(QStringLiteral("/api/v5/sync/state")).json()["personal_data_generation"],
              7);
    EXPECT_EQ(client->get(QStringLiteral("/api/v5/sync/state")).json()["personal_data_generation"],
              1);

    // Both accounts get the same mutation id and the same tag id. The second push must be applied
    // as new and not be taken for a repeat, so ids count per account.
    ASSERT_EQ(
        pushOne(mutation(uuid(1, 'f'), {upsert("tag", uuid(1), tagPayload("mine"))}))["status"],
        "applied");
    EXPECT_FALSE(server.entity(kOtherAccount, "tag", uuid(1)).has_value());
    EXPECT_EQ(other
                  .post(QStringLiteral("/api/v5/sync/push"),
                        pushBody({mutation(uuid(1, 'f'),
                                           {upsert("tag", uuid(1), tagPayload("theirs"))}, 7)}))
                  .json()["results"][0]["status"],
              "applied");
    EXPECT_EQ(server.entity(kOtherAccount, "tag", uuid(1))->payload, tagPayload("theirs"));
    EXPECT_EQ(server.entity(kAccount, "tag", uuid(1))->payload, tagPayload("mine"));

    server.addToken(kAccount, "second-device");
    TestHttpClient second(server.baseUrl(), "second-device");
    EXPECT_EQ(second.get(QStringLiteral("/api/v5/sync/state")).status, 200);
    // Revoking takes effect on the next request, even for a client that was answered with this
    // token a moment ago.
    server.revokeToken("second-device");
    expectErrorBody(second.get(QStringLiteral("/api/v5/sync/state")), 401, "unauthenticated",
                    false);
}

TEST_F(ServerTest, TheRequestLogKeepsRequestsWithTheirHeaders) {
    ASSERT_EQ(pushOne(mutation(uuid(1, 'f'), {upsert("tag", uuid(1), tagPayload("x"))}))["status"],
              "applied");
    TestHttpClient stranger(server.baseUrl(), "unknown");
    stranger.get(QStringLiteral("/api/v5/sync/state"));

    const auto log = server.requestLog();
    // The refused request of the stranger is logged too, so the log has two entries.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path(), QStringLiteral("/api/v5/sync/push"));
    EXPECT_EQ(log[0].route, FakeServerRoute::push);
    // Header lookup in the log ignores case: the lower-case name finds the Authorization header.
    EXPECT_EQ(log[0].header("authorization"), "Bearer token-one");
    EXPECT_EQ(log[0].header("X-Client-Version"), "5");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    EXPECT_EQ(fakeParseJson(log[0].body)->at("mutations")[0]["mutation_id"], uuid(1, 'f'));
    EXPECT_EQ(log[0].accountId, kAccount);
    EXPECT_EQ(log[0].status, 200);
    EXPECT_FALSE(log[0].faulted);
    // With an unknown token there is no account to record, so the field stays empty.
    EXPECT_TRUE(log[1].accountId.empty());
    EXPECT_EQ(log[1].status, 401);

    server.clearRequestLog();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ServerTest, ManyRequestsInFlightAreAllAnswered) {
    std::vector<QNetworkReply*> replies;
    for (int i = 0; i < 24; ++i) {
        // The requests are built by hand on the network manager, whose get returns at once. All 24
        // are therefore started before the event loop runs and the first answer can be handled.
        QNetworkRequest request(
            server.baseUrl().resolved(QUrl(QStringLiteral("/api/v5/sync/state"))));
        // With manual redirects a redirect would show up as its own status instead of being
        // followed, and the check for 200 would catch it.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader("Authorization", "Bearer token-one");
        request.setRawHeader("X-Client-Version", "5");
        replies.push_back(client->manager().get(request));
    }
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return std::all_of(replies.begin(), replies.end(),
                               [](QNetworkReply* reply) { return reply->isFinished(); });
        },
        20000));
    for (QNetworkReply* reply : replies) {
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        // Replies belong to the caller of get, so the test deletes them after reading the status.
        delete reply;
    }
    EXPECT_EQ(server.requestCount(), 24u);
}

// Raw HTTP on a socket of the test's own: the server runs on its thread, so blocking waits are
// fine.
class RawSocketTest : public ServerTest {
protected:
    void SetUp() override {
        // The base setup has to come first, because the socket needs the port of a server that is
        // already listening.
        ServerTest::SetUp();
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test writes to an
        // unconnected socket.
        ASSERT_TRUE(socket.waitForConnected(5000));
    }

    // Reads until `count` complete answers (by Content-Length) arrived or the socket closed.
    std::vector<std::pair<QByteArray, QByteArray>> readAnswers(int count) {
        std::vector<std::pair<QByteArray, QByteArray>> answers;
        // The buffer lives for one call, so bytes read past the last answer asked for are lost
        // with it. Answers that may arrive together, as with pipelining, must be requested in one
        // call.
        QByteArray buffer;
        QDeadlineTimer deadline(10000);
        while (static_cast<int>(answers.size()) < count && !deadline.hasExpired()) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                const QByteArray head = buffer.left(end);
                qsizetype length = 0;
                for (const QByteArray& line : head.split('\n')) {
                    // The header name with its colon is 15 characters long, hence mid(15).
                    // Splitting at the line feed leaves a carriage return at the end, which
                    // trimmed removes before the number is parsed.
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                }
                // An interim 100 answer has no body. It counts as an answer of its own, so a test
                // can wait for it before it sends the upload.
                if (head.startsWith("HTTP/1.1 100")) {
                    answers.emplace_back(head, QByteArray());
                    buffer.remove(0, end + 4);
                    continue;
                }
                // An answer is complete once the head, the four bytes of the blank line and the
                // body are there. With the head ending at 100 and a length of 49, that takes 153
                // bytes; until then the loop goes on reading.
                if (buffer.size() >= end + 4 + length) {
                    answers.emplace_back(head, buffer.mid(end + 4, length));
                    buffer.remove(0, end + 4 + length);
                    continue;
                }
            }
            // Checked only after the buffer was searched, so an answer that arrived just before
            // the server closed is still returned. The caller then sees fewer answers than it
            // asked for.
            if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
                break;
            if (socket.bytesAvailable() == 0) socket.waitForReadyRead(200);
            buffer += socket.readAll();
        }
        return answers;
    }

    static QByteArray request(const QByteArray& method, const QByteArray& target,
                              const QByteArray& extra = {}, const QByteArray& body = {}) {
        QByteArray text = method + ' ' + target +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer token-one\r\n"
                          "X-Client-Version: 5\r\n" +
                          extra;
        // A POST without a body announces length 0, and a chunked one gives no length. A PUT with
        // an empty body gets no Content-Length either, which the upload test below relies on.
        if (!body.isEmpty() || (method == "POST" && !extra.contains("Transfer-Encoding")))
            text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        return text + "\r\n" + body;
    }

    QTcpSocket socket;
};

TEST_F(RawSocketTest, KeepAliveAnswersPipelinedRequestsInOrder) {
    // All three requests go out in one write, before any answer is read. The 404 in the middle
    // must neither close the connection nor change the order.
    socket.write(request("GET", "/api/v5/sync/state") + request("GET", "/api/v5/sync/nothing") +
                 request("GET", "/api/v5/sync/state"));
    const auto answers = readAnswers(3);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(answers[0].first.startsWith("HTTP/1.1 200 OK"));
    EXPECT_TRUE(answers[0].first.contains("Connection: keep-alive"));
    EXPECT_TRUE(answers[1].first.startsWith("HTTP/1.1 404"));
    EXPECT_TRUE(answers[2].first.startsWith("HTTP/1.1 200 OK"));
    EXPECT_EQ(answers[2].second, R"({"schema_version":2,"personal_data_generation":1})");
}

TEST_F(RawSocketTest, ConnectionCloseIsHonoured) {
    socket.write(request("GET", "/api/v5/sync/state", "Connection: close\r\n"));
    const auto answers = readAnswers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].first.contains("Connection: close"));
    // The state is tested first because waitForDisconnected returns false on a socket that is
    // already unconnected, which would look like a failure.
    EXPECT_TRUE(socket.state() == QAbstractSocket::UnconnectedState ||
                socket.waitForDisconnected(5000));
}

TEST_F(RawSocketTest, ChunkedBodiesAreRead) {
    const QByteArray body = fakeJsonBytes(
        pushBody({mutation(uuid(1, 'f'), {upsert("tag", uuid(1), tagPayload("chunked"))})}));
    const qsizetype half = body.size() / 2;
    // Chunk sizes are written in hexadecimal. The first chunk carries an extension after its size
    // and the zero chunk is followed by a trailer; the server has to skip both and join the two
    // halves into valid JSON.
    socket.write(request("POST", "/api/v5/sync/push",
                         "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n") +
                 QByteArray::number(half, 16) + ";ext=1\r\n" + body.left(half) + "\r\n" +
                 QByteArray::number(body.size() - half, 16) + "\r\n" + body.mid(half) +
                 "\r\n0\r\nTrailer: x\r\n\r\n");
    const auto answers = readAnswers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].first.startsWith("HTTP/1.1 200")) << answers[0].second.toStdString();
    ASSERT_TRUE(server.entity(kAccount, "tag", uuid(1)).has_value());
    EXPECT_EQ(server.entity(kAccount, "tag", uuid(1))->payload, tagPayload("chunked"));
}

TEST_F(RawSocketTest, AnUploadWithoutContentLengthIsRefused) {
    const QByteArray bytes = "chunked upload body";
    const std::string hash = fakeSha256Hex(bytes);
    // The allocation is real and matches the bytes in size and hash, so the missing Content-Length
    // is the one thing left to refuse.
    const FakeJson allocation = client
                                    ->post(QStringLiteral("/api/v5/attachments/allocate"),
                                           object({{"attachment_id", uuid(1)},
                                                   {"size_bytes", bytes.size()},
                                                   {"content_hash", hash}}))
                                    .json();
    const QByteArray extra =
        "X-Attachment-Id: " + QByteArray::fromStdString(uuid(1)) +
        "\r\nDigest: " + fakeDigestHeader(fakeHashBytes(hash)) +
        "\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n";
    socket.write(request(
        "PUT", QByteArray::fromStdString(allocation["put_path"].get<std::string>()), extra));
    // Because of the Expect header the body waits until the server has answered 100. The refusal
    // comes only after the body was sent.
    const auto interim = readAnswers(1);
    ASSERT_EQ(interim.size(), 1u);
    EXPECT_TRUE(interim[0].first.startsWith("HTTP/1.1 100 Continue"));
    // Chunks of 7, 1 and 11 bytes (b in hexadecimal) make up the 19 bytes of "chunked upload
    // body".
    socket.write("7\r\nchunked\r\n1\r\n \r\nb\r\nupload body\r\n0\r\n\r\n");
    const auto answers = readAnswers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].first.startsWith("HTTP/1.1 422")) << answers[0].first.toStdString();
    const auto error = fakeParseJson(answers[0].second);
    ASSERT_TRUE(error.has_value() && error->contains("error")) << answers[0].second.toStdString();
    EXPECT_EQ((*error)["error"]["code"], "validation_error");
    EXPECT_EQ((*error)["error"]["details"]["field"], "Content-Length");
    EXPECT_TRUE(server.blobs(kAccount).empty());
}

TEST_F(RawSocketTest, AMalformedRequestIsAnsweredWithAValidationErrorAndClosed) {
    socket.write("GARBAGE\r\n\r\n");
    const auto answers = readAnswers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].first.startsWith("HTTP/1.1 400"));
    EXPECT_EQ(fakeParseJson(answers[0].second)->at("error")["code"], "validation_error");
    EXPECT_TRUE(socket.state() == QAbstractSocket::UnconnectedState ||
                socket.waitForDisconnected(5000));
    // Even a request that could not be parsed leaves a log entry with its status.
    EXPECT_EQ(server.requestLog().back().status, 400);
}

TEST_F(RawSocketTest, ABodyOverTheRouteLimitIsDroppedAndRefused) {
    // One byte over 1 MiB, 1048577 in all. The request names no content type, and the answer is
    // still 413, so the size is judged before the type.
    const QByteArray body(1024 * 1024 + 1, 'x');
    socket.write(request("POST", "/api/v5/attachments/allocate", {}, body));
    const auto answers = readAnswers(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].first.startsWith("HTTP/1.1 413"));
    // The log keeps the request but not the bytes that were dropped.
    EXPECT_TRUE(server.requestLog().back().body.isEmpty());
    // The connection stays usable.
    socket.write(request("GET", "/api/v5/sync/state"));
    // The next request being answered shows that the oversized body was read off the connection to
    // its end. Bytes left over would have been taken for the start of this request.
    const auto next = readAnswers(1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_TRUE(next[0].first.startsWith("HTTP/1.1 200"));
}

TEST(FakeAccountServerLifecycle, StopKeepsTheStateAndStartListensAgain) {
    FakeAccountServer server;
    server.addAccount(kAccount, kToken, 0);
    EXPECT_FALSE(server.isRunning());
    server.start();
    ASSERT_TRUE(server.isRunning());
    EXPECT_NE(server.port(), 0);
    EXPECT_EQ(server.baseUrl().toString(),
              QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    // Starting a running server is an error, while stopping a stopped one further down is not.
    EXPECT_THROW(server.start(), StateError);

    FakeAccountServer rival;
    // The port is already taken, so start throws and leaves the rival stopped.
    EXPECT_THROW(rival.start(server.port()), StateError);
    EXPECT_FALSE(rival.isRunning());

    {
        TestHttpClient client(server.baseUrl(), kToken);
        EXPECT_EQ(
            client.get(QStringLiteral("/api/v5/sync/state")).json()["personal_data_generation"], 0);
    }
    server.stop();
    EXPECT_FALSE(server.isRunning());
    server.stop();
    EXPECT_EQ(server.generation(kAccount), 0);
    // The request log survives the stop along with the accounts: the one request made before it is
    // still counted.
    EXPECT_EQ(server.requestCount(), 1u);

    server.start();
    // The base URL is read again after the restart, so the test does not depend on getting the
    // same port.
    TestHttpClient client(server.baseUrl(), kToken);
    EXPECT_EQ(client.get(QStringLiteral("/api/v5/sync/state")).status, 200);
}

TEST(FakeAccountServerLifecycle, StoppingWhileAnAnswerIsHeldBackIsClean) {
    FakeAccountServer server;
    server.addAccount(kAccount, kToken);
    server.start();
    server.queueFault(FakeServerRoute::state, FakeServerFault::delay(60000));
    TestHttpClient client(server.baseUrl(), kToken);
    QNetworkRequest request(server.baseUrl().resolved(QUrl(QStringLiteral("/api/v5/sync/state"))));
    request.setRawHeader("Authorization", "Bearer token-one");
    request.setRawHeader("X-Client-Version", "5");
    QNetworkReply* reply = client.manager().get(request);
    // The request is counted as soon as it is received, while its answer is still held back.
    // Waiting for this makes sure that stop really meets a pending answer.
    ASSERT_TRUE(processEventsUntil([&] { return server.requestCount() == 1; }));
    server.stop();
    EXPECT_TRUE(processEventsUntil([&] { return reply->isFinished(); }));
    // The client must learn of the stop as a network error, long before the delay has run out.
    EXPECT_NE(reply->error(), QNetworkReply::NoError);
    delete reply;
}

TEST(FakeAccountServerLifecycle, AccountsAreCheckedWhenAdded) {
    FakeAccountServer server;
    server.addAccount(kAccount, kToken);
    // The token is new here, so the repeated account id is what gets refused.
    EXPECT_THROW(server.addAccount(kAccount, "again"), std::invalid_argument);
    // An id with a capital letter is refused, although the account is otherwise new.
    EXPECT_THROW(server.addAccount("A0000000-0000-4000-8000-000000000009", "t"),
                 std::invalid_argument);
    EXPECT_THROW(server.addAccount(kOtherAccount, "t", -1), std::invalid_argument);
    // The failed call above left nothing behind: the other account is still unknown, both for
    // adding a token and for asking its generation.
    EXPECT_THROW(server.addToken(kOtherAccount, "t"), std::invalid_argument);
    EXPECT_THROW(server.generation(kOtherAccount), std::invalid_argument);
}

}  // namespace
}  // namespace vellumby::test::fake_server

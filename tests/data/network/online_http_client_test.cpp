#include "data/network/online_http_client.h"

#include <gtest/gtest.h>

#include "config/server_config.h"
#include "data/network/online_answers.h"
#include "data/network/online_service_errors.h"
#include "support/online_fixture.h"
#include "support/transport_fixture.h"
#include "utils/format_error.h"

using namespace vellumby;
using namespace vellumby::test;
using namespace std::chrono_literals;

namespace {

using Kind = OnlineHttpClientError::Kind;

OnlineHttpRequest get(const QString& path, std::chrono::milliseconds timeout = 5s) {
    OnlineHttpRequest request;
    request.method = "GET";
    request.path = path;
    request.timeout = timeout;
    return request;
}

class OnlineHttpClientTest : public OnlineServerTest {
protected:
    OnlineHttpResponse send(OnlineHttpRequest request) {
        return runTask(client_->send(std::move(request)));
    }
    OnlineHttpClientError clientFailure(OnlineHttpRequest request) {
        return failureOf<OnlineHttpClientError>(client_->send(std::move(request)),
                                                Kind::unexpectedStatus, QString());
    }

    void SetUp() override {
        OnlineServerTest::SetUp();
        client_ = std::make_unique<OnlineHttpClient>(serverBase());
    }
    void TearDown() override {
        client_.reset();
        OnlineServerTest::TearDown();
    }

    std::unique_ptr<OnlineHttpClient> client_;
};

}  // namespace

TEST(OnlineTimeoutsTest, EachKindOfCallHasItsOwnLimit) {
    const OnlineTimeouts timeouts;
    EXPECT_EQ(timeouts.signIn, 10s);
    EXPECT_EQ(timeouts.session, 8s);
    EXPECT_EQ(timeouts.account, 10s);
    EXPECT_EQ(timeouts.assistant, 120s);
    EXPECT_EQ(timeouts.interpretation, 15s);
    EXPECT_EQ(timeouts.appVersion, 5s);
    EXPECT_EQ(timeouts.sharedPages, 15s);
}

TEST(OnlineHeadersTest, TheHeaderSetsHoldTheirFixedValues) {
    const struct {
        OnlineHeader header;
        QByteArray name;
        QByteArray value;
    } cases[] = {
        {online_headers::bearer(QStringLiteral("abc.DEF-123")), "Authorization",
         "Bearer abc.DEF-123"},
        {online_headers::json(), "Content-Type", "application/json"},
        {online_headers::jsonUtf8(), "Content-Type", "application/json; charset=UTF-8"},
        {online_headers::clientVersion(), "X-Client-Version", "5"},
        {online_headers::acceptJson(), "Accept", "application/json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.header.name, c.name);
        EXPECT_EQ(c.header.value, c.value);
    }
}

TEST(OnlineHeadersTest, ATokenThatCannotTravelInAHeaderIsRefused) {
    for (const QString& token :
         {QString(), QStringLiteral("a\r\nX-Evil: 1"), QStringLiteral("two words"),
          QStringLiteral("tök"), QStringLiteral("tab\there")}) {
        SCOPED_TRACE(token.toStdString());
        EXPECT_FALSE(online_headers::isSendableToken(token));
        EXPECT_THROW(online_headers::bearer(token), ArgumentError);
    }
    EXPECT_TRUE(online_headers::isSendableToken(QStringLiteral("eyJhbGciOi.J9-_~+/=")));
}

TEST(OnlinePathSegmentTest, AValueIsOneEncodedSegment) {
    const struct {
        QString value;
        QString segment;
    } cases[] = {
        {QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"),
         QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")},
        {QStringLiteral("ABC123"), QStringLiteral("ABC123")},
        {QStringLiteral("a/b?c=d#e"), QStringLiteral("a%2Fb%3Fc%3Dd%23e")},
        {QStringLiteral("../x"), QStringLiteral("..%2Fx")},
        {QStringLiteral("100%"), QStringLiteral("100%25")},
        {QStringLiteral("код 1"), QStringLiteral("%D0%BA%D0%BE%D0%B4%201")},
        {QStringLiteral("..."), QStringLiteral("...")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(onlinePathSegment(c.value, QStringLiteral("code")), c.segment);
    }
    for (const QString& refused : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
        try {
            onlinePathSegment(refused, QStringLiteral("code"));
            ADD_FAILURE() << "accepted " << refused.toStdString();
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.name(), QStringLiteral("code"));
        }
    }
}

TEST(ServerBaseUriTest, TheBuildsAddressIsAnHttpsOrigin) {
    const QUrl base = server_config::serverBaseUri();
    EXPECT_EQ(base.scheme(), QStringLiteral("https"));
    EXPECT_FALSE(base.host().isEmpty());
    EXPECT_EQ(checkedServerBaseUri(base).host(), base.host());
    EXPECT_EQ(runTask(serverBaseUriProvider()()), base);
}

TEST(ServerBaseUriTest, OnlyHttpsOriginsAndLoopbackHttpAreUsed) {
    const struct {
        const char* base;
        const char* checked;  // nullptr: refused
    } cases[] = {
        {"https://api.example.org", "https://api.example.org"},
        {"https://api.example.org:8443/some/path", "https://api.example.org:8443"},
        {"HTTPS://API.example.org", "https://api.example.org"},
        {"http://127.0.0.1:8765", "http://127.0.0.1:8765"},
        {"http://127.3.4.5", "http://127.3.4.5"},
        {"http://localhost:99", "http://localhost:99"},
        {"http://[::1]:80", "http://[::1]:80"},
        {"http://api.example.org", nullptr},
        {"http://10.0.0.1", nullptr},
        {"ftp://api.example.org", nullptr},
        {"https://user:secret@api.example.org", nullptr},
        {"https://api.example.org/?next=1", nullptr},
        {"https://api.example.org/#x", nullptr},
        {"https:///nohost", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        if (c.checked) {
            EXPECT_EQ(checkedServerBaseUri(QUrl(QString::fromLatin1(c.base))),
                      QUrl(QString::fromLatin1(c.checked)));
        } else {
            EXPECT_THROW(checkedServerBaseUri(QUrl(QString::fromLatin1(c.base))), StateError);
        }
    }
}

TEST_F(OnlineHttpClientTest, SendsTheMethodPathHeadersAndBodyAsGiven) {
    OnlineHttpRequest request;
    request.method = "POST";
    request.path = QStringLiteral("/auth/link/") + onlinePathSegment(QStringLiteral("a/b?c"), {});
    request.headers = {online_headers::bearer(QString::fromStdString(kToken)),
                       online_headers::jsonUtf8(), online_headers::clientVersion()};
    request.body = QByteArray(R"({"z":1,"a":"ж"})");
    const OnlineHttpResponse response = send(request);
    EXPECT_EQ(response.status, 404);  // the fake server has no such route

    const FakeRequestRecord sent = onlyRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/auth/link/a%2Fb%3Fc");
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + QByteArray::fromStdString(kToken));
    EXPECT_EQ(sent.header("Content-Type"), "application/json; charset=UTF-8");
    EXPECT_EQ(sent.header("X-Client-Version"), "5");
    EXPECT_EQ(sent.body, QByteArray(R"({"z":1,"a":"ж"})"));
}

TEST_F(OnlineHttpClientTest, ThePathReplacesThePathOfTheBaseAddress) {
    QUrl base = server_.baseUrl();
    base.setPath(QStringLiteral("/prefix/ignored"));
    OnlineHttpClient client(fixedBaseUri(base));
    runTask(client.send(get(QStringLiteral("/auth/verify"))));
    EXPECT_EQ(onlyRequest().target, "/auth/verify");
}

TEST_F(OnlineHttpClientTest, APathThatCouldLeaveTheServerOrAddAQueryIsRefusedUnsent) {
    for (const char* path :
         {"auth/verify", "//evil.example/steal", "/a/../b", "/a/./b", "/a/%2e%2E/b", "/a//b",
          "/a?x=1", "/a#f", "/a b", "/a/%zz", "/a/%2", "/кот", "/", ""}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(send(get(QString::fromUtf8(path))), ArgumentError);
    }
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(OnlineHttpClientTest, AnUnsafeBaseAddressSendsNothing) {
    QUrl base = server_.baseUrl();
    base.setHost(QStringLiteral("example.org"));  // plain http off the loopback
    OnlineHttpClient client(fixedBaseUri(base));
    EXPECT_THROW(runTask(client.send(get(QStringLiteral("/auth/verify")))), StateError);
    EXPECT_THROW(runTask(client.baseUri()), StateError);
}

TEST_F(OnlineHttpClientTest, EveryStatusIsAnAnswerWithItsHeadersAndBody) {
    for (const int status : {200, 204, 400, 401, 410, 429, 500, 503}) {
        SCOPED_TRACE(status);
        server_.queueFault(
            FakeServerRoute::any,
            FakeServerFault::rawStatus(status, status == 204 ? "" : "<html>x</html>", "text/html"));
        const OnlineHttpResponse response = send(get(QStringLiteral("/api/storage")));
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, status == 204 ? QByteArray() : QByteArray("<html>x</html>"));
        if (status != 204) {
            EXPECT_EQ(response.header("content-type"), QByteArray("text/html"));
        }
        EXPECT_EQ(response.header("X-Absent"), std::nullopt);
    }
}

TEST_F(OnlineHttpClientTest, ARedirectIsNeverFollowedAndTheTokenGoesNowhereElse) {
    ScriptedHttpPeer elsewhere("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    for (const QByteArray& status :
         {QByteArray("301 Moved Permanently"), QByteArray("302 Found"),
          QByteArray("307 Temporary Redirect"), QByteArray("308 Permanent Redirect")}) {
        SCOPED_TRACE(status.toStdString());
        ScriptedHttpPeer redirecting("HTTP/1.1 " + status + "\r\nLocation: " +
                                     elsewhere.url(QStringLiteral("/auth/verify")).toEncoded() +
                                     "\r\nContent-Length: 0\r\n\r\n");
        OnlineHttpClient client(fixedBaseUri(redirecting.url()));
        OnlineHttpRequest request = get(QStringLiteral("/auth/verify"));
        request.headers = {online_headers::bearer(QString::fromStdString(kToken))};
        const OnlineHttpResponse response = runTask(client.send(request));
        EXPECT_EQ(response.status, status.left(3).toInt());
        EXPECT_EQ(redirecting.connections(), 1);
    }
    settle(100);
    EXPECT_EQ(elsewhere.connections(), 0);
    EXPECT_FALSE(elsewhere.received().contains(QByteArray::fromStdString(kToken)));
}

TEST_F(OnlineHttpClientTest, AnAnswerSlowerThanTheTimeOutIsATimeout) {
    for (const OnlineWaitScope scope :
         {OnlineWaitScope::wholeAnswer, OnlineWaitScope::answerStart}) {
        server_.queueFault(FakeServerRoute::any, FakeServerFault::delay(2000));
        OnlineHttpRequest request = get(QStringLiteral("/api/storage"), 200ms);
        request.waitFor = scope;
        const OnlineHttpClientError failure = clientFailure(request);
        EXPECT_EQ(failure.kind(), Kind::timeout);
        EXPECT_TRUE(failure.isTimeout());
        EXPECT_EQ(failure.statusCode(), std::nullopt);
    }
}

TEST_F(OnlineHttpClientTest, ABodyThatStallsAfterTheHeadersIsATimeoutInBothScopes) {
    // Headers announce 100 bytes, ten arrive, the connection stays open.
    ScriptedHttpPeer stalling("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", false);
    OnlineHttpClient client(fixedBaseUri(stalling.url()));
    for (const OnlineWaitScope scope :
         {OnlineWaitScope::wholeAnswer, OnlineWaitScope::answerStart}) {
        OnlineHttpRequest request = get(QStringLiteral("/api/storage"), 200ms);
        request.waitFor = scope;
        const auto failure = failureOf<OnlineHttpClientError>(client.send(request),
                                                              Kind::unexpectedStatus, QString());
        EXPECT_EQ(failure.kind(), Kind::timeout);
    }
}

TEST_F(OnlineHttpClientTest, NoListeningServerIsOffline) {
    OnlineHttpClient client(fixedBaseUri(closedLoopbackPort()));
    const auto failure = failureOf<OnlineHttpClientError>(
        client.send(get(QStringLiteral("/auth/verify"))), Kind::unexpectedStatus, QString());
    EXPECT_EQ(failure.kind(), Kind::offline);
    EXPECT_FALSE(failure.message().isEmpty());
}

TEST_F(OnlineHttpClientTest, AConnectionThatBreaksIsConnectionLost) {
    // Closed before any answer (twice: Qt sends a request again once in that case), then a
    // body cut half way.
    const FakeServerFault faults[] = {FakeServerFault::closeBeforeAnswer().times(3),
                                      FakeServerFault::truncatedBody().times(3)};
    for (const FakeServerFault& fault : faults) {
        server_.clearFaults();
        server_.queueFault(FakeServerRoute::any, fault);
        EXPECT_EQ(clientFailure(get(QStringLiteral("/auth/verify"))).kind(), Kind::connectionLost);
    }
}

TEST_F(OnlineHttpClientTest, ABodyPastTheLimitIsCutAndFailsToParse) {
    const QByteArray big = "[\"" + QByteArray(2000, 'x') + "\"]";
    server_.queueFault(FakeServerRoute::any,
                       FakeServerFault::rawStatus(200, big, "application/json").times(2));
    OnlineHttpRequest request = get(QStringLiteral("/api/storage"));
    request.maxBodyBytes = 1000;
    const OnlineHttpResponse cut = send(request);
    EXPECT_EQ(cut.status, 200);
    EXPECT_EQ(cut.body.size(), 1001);
    EXPECT_THROW(onlineJsonBody(cut), FormatError);
    // The same answer within the limit parses.
    request.maxBodyBytes = big.size();
    const OnlineHttpResponse whole = send(request);
    EXPECT_EQ(whole.body, big);
    EXPECT_TRUE(onlineJsonBody(whole).is_array());
}

TEST_F(OnlineHttpClientTest, ClosingFailsRequestsInFlightAndRefusesLaterOnes) {
    server_.queueFault(FakeServerRoute::any, FakeServerFault::delay(3000));
    auto running = client_->send(get(QStringLiteral("/auth/verify")));
    ASSERT_TRUE(processEventsUntil([&] { return server_.requestCount() == 1; }));
    client_->close();
    EXPECT_TRUE(client_->isClosed());
    EXPECT_EQ(
        failureOf<OnlineHttpClientError>(std::move(running), Kind::unexpectedStatus, QString())
            .kind(),
        Kind::connectionLost);
    EXPECT_THROW(send(get(QStringLiteral("/auth/verify"))), StateError);
    EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(OnlineHttpClientTest, DestroyingTheClientDuringARequestIsSafe) {
    server_.queueFault(FakeServerRoute::any, FakeServerFault::delay(3000));
    auto running = client_->send(get(QStringLiteral("/auth/verify")));
    ASSERT_TRUE(processEventsUntil([&] { return server_.requestCount() == 1; }));
    client_.reset();
    EXPECT_EQ(
        failureOf<OnlineHttpClientError>(std::move(running), Kind::unexpectedStatus, QString())
            .kind(),
        Kind::connectionLost);
}

TEST_F(OnlineHttpClientTest, TheProviderIsAskedForEveryRequest) {
    int asked = 0;
    const QUrl base = server_.baseUrl();
    OnlineHttpClient client([&asked, base]() -> QCoro::Task<QUrl> {
        ++asked;
        co_return base;
    });
    runTask(client.send(get(QStringLiteral("/auth/verify"))));
    runTask(client.send(get(QStringLiteral("/auth/verify"))));
    EXPECT_EQ(asked, 2);
}

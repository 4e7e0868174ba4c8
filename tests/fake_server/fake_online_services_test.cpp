// The fake account server's routes besides sync, as the online services' tests rely on them.

#include <gtest/gtest.h>

#include "support/fake_server_fixture.h"

using namespace vellumby::test;
using namespace vellumby::test::fake_server;

namespace {

// Lets a test play both sides of a Telegram sign-in or link: the app through the fixture's
// `client`, the bot through `confirm`.
class FakeOnlineServicesTest : public FakeServerTest {
protected:
    // Sends the bot's confirmation through a client of its own instead of the fixture's. The whole
    // result is returned because the tests here look for a refusal: 404 once a code has expired,
    // or if it was never made.
    HttpResult confirm(const std::string& code, const std::string& telegramId = "tg") {
        TestHttpClient bot(server.baseUrl(), "");
        return bot.post(QStringLiteral("/_control/telegram/confirm"),
                        FakeJson{{"code", code}, {"telegram_id", telegramId}});
    }
};

}  // namespace

// One table drives the checks, so a route's method, path, enum value and printed name are held
// together in one row. The rows ending in `/AB` stand for paths that carry a code as their last
// part.
TEST_F(FakeOnlineServicesTest, EveryRouteHasItsNameAndAnswersOnlyItsMethod) {
    const struct {
        QByteArray method;
        QString path;
        FakeServerRoute route;
        const char* name;
    } routes[] = {
        {"POST", QStringLiteral("/auth/email/send_otp"), FakeServerRoute::emailSendCode,
         "email-send-code"},
        {"POST", QStringLiteral("/auth/email/verify_otp"), FakeServerRoute::emailVerifyCode,
         "email-verify-code"},
        {"GET", QStringLiteral("/auth/telegram/generate_code"),
         FakeServerRoute::telegramGenerateCode, "telegram-generate-code"},
        {"GET", QStringLiteral("/auth/telegram/verify_code/AB"), FakeServerRoute::telegramCheckCode,
         "telegram-check-code"},
        {"POST", QStringLiteral("/_control/telegram/confirm"), FakeServerRoute::telegramConfirm,
         "telegram-confirm"},
        {"GET", QStringLiteral("/auth/verify"), FakeServerRoute::sessionCheck, "session-check"},
        {"POST", QStringLiteral("/auth/logout"), FakeServerRoute::logout, "logout"},
        {"GET", QStringLiteral("/auth/providers"), FakeServerRoute::providers, "providers"},
        {"POST", QStringLiteral("/auth/link/telegram"), FakeServerRoute::telegramLink,
         "telegram-link"},
        {"GET", QStringLiteral("/auth/link/telegram/AB"), FakeServerRoute::telegramLinkCheck,
         "telegram-link-check"},
        {"POST", QStringLiteral("/api/ai/chat"), FakeServerRoute::aiChat, "ai-chat"},
        {"POST", QStringLiteral("/api/ai/search"), FakeServerRoute::aiSearch, "ai-search"},
        {"POST", QStringLiteral("/api/ai/parse-task"), FakeServerRoute::aiParseTask,
         "ai-parse-task"},
        {"GET", QStringLiteral("/api/storage"), FakeServerRoute::storage, "storage"},
        {"GET", QStringLiteral("/api/ai/usage"), FakeServerRoute::aiUsage, "ai-usage"},
        {"GET", QStringLiteral("/api/app/version"), FakeServerRoute::appVersion, "app-version"},
    };
    for (const auto& r : routes) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(FakeAccountService::routeOf(r.path), r.route);
        EXPECT_STREQ(fakeServerRouteName(r.route), r.name);
        // Picks a method the route doesn't serve: a GET route gets DELETE, a POST route gets GET.
        // The path itself is known, so the answer has to be 405.
        const QByteArray other = r.method == "GET" ? "DELETE" : "GET";
        expectErrorBody(client->send(other, r.path), 405, "validation_error", false);
        // A refused method still logs the request under its route, not as unknown.
        EXPECT_EQ(server.requestLog().back().route, r.route);
    }
    EXPECT_STREQ(fakeServerRouteName(FakeServerRoute::push), "push");
    // With nothing after the last slash there is no code to check, so the path matches no route.
    EXPECT_EQ(FakeAccountService::routeOf(QStringLiteral("/auth/telegram/verify_code/")),
              FakeServerRoute::unknown);
}

TEST_F(FakeOnlineServicesTest, AccountRoutesNeedAKnownTokenAndSignInRoutesNone) {
    // This token is sent but belongs to no account. The two 200 answers below use the same client,
    // so those routes ignore an unknown token instead of refusing it.
    TestHttpClient stranger(server.baseUrl(), "unknown-token");
    for (const char* path : {"/auth/verify", "/auth/providers", "/api/storage", "/api/ai/usage",
                             "/auth/link/telegram/AB"}) {
        SCOPED_TRACE(path);
        expectErrorBody(stranger.get(QString::fromLatin1(path)), 401, "unauthenticated", false);
    }
    EXPECT_EQ(stranger.get(QStringLiteral("/auth/telegram/generate_code")).status, 200);
    EXPECT_EQ(stranger.get(QStringLiteral("/api/app/version")).status, 200);
}

TEST_F(FakeOnlineServicesTest, ASignInCodeWorksOnceAndWithinItsLifetime) {
    client->post(QStringLiteral("/auth/email/send_otp"), FakeJson{{"email", "a@b.org"}});
    const auto code = server.online().mailedCode("a@b.org");
    ASSERT_TRUE(code.has_value());
    // A wrong guess is refused without using up the mailed code: the same code still signs in on
    // the next request.
    const auto wrong = client->post(QStringLiteral("/auth/email/verify_otp"),
                                    FakeJson{{"email", "a@b.org"}, {"code", "x"}});
    EXPECT_EQ(wrong.status, 401);
    const auto first = client->post(QStringLiteral("/auth/email/verify_otp"),
                                    FakeJson{{"email", "a@b.org"}, {"code", *code}});
    EXPECT_EQ(first.status, 200);
    EXPECT_TRUE(fakeIsUuid(first.json()["user_id"]));
    const auto again = client->post(QStringLiteral("/auth/email/verify_otp"),
                                    FakeJson{{"email", "a@b.org"}, {"code", *code}});
    EXPECT_EQ(again.status, 401);

    // A Telegram code expires after ten minutes: then neither the bot nor the app can use it.
    const std::string telegram = client->get(QStringLiteral("/auth/telegram/generate_code"))
                                     .json()["code"]
                                     .get<std::string>();
    // Moves the server's clock by exactly one lifetime, which shows that the end is exclusive: at
    // that very millisecond the code is already gone.
    server.advanceTime(FakeOnlineServices::signInCodeLifetimeMs);
    EXPECT_EQ(confirm(telegram).status, 404);
    EXPECT_EQ(
        client
            ->get(QStringLiteral("/auth/telegram/verify_code/") + QString::fromStdString(telegram))
            .status,
        404);
}

TEST_F(FakeOnlineServicesTest, ALinkCodeBelongsToItsAccountAndExpires) {
    const auto link = client->send("POST", QStringLiteral("/auth/link/telegram"));
    ASSERT_EQ(link.status, 200);
    const QString code = QString::fromStdString(link.json()["code"].get<std::string>());
    // The fake clock stands at 09:00:00.000, so a link code made now lives five minutes.
    EXPECT_EQ(link.json()["expires_at"], "2024-05-01T09:05:00.000Z");
    TestHttpClient other(server.baseUrl(), kOtherToken);
    server.addAccount(kOtherAccount, kOtherToken);
    // The second account is known by now, so this is 404 for a code it doesn't own, not 401 for a
    // stranger.
    EXPECT_EQ(other.get(QStringLiteral("/auth/link/telegram/") + code).status, 404);
    EXPECT_EQ(client->get(QStringLiteral("/auth/link/telegram/") + code).json()["status"],
              "pending");
    server.advanceTime(FakeOnlineServices::linkCodeLifetimeMs);
    // Unlike an expired Telegram sign-in code, which answers 404, an expired link code still gives
    // its owner a status.
    EXPECT_EQ(client->get(QStringLiteral("/auth/link/telegram/") + code).json()["status"],
              "expired");
    EXPECT_EQ(confirm(code.toStdString()).status, 404);
    EXPECT_EQ(confirm("never-made").status, 404);
    EXPECT_TRUE(server.online().providers(kAccount).empty());
}

TEST_F(FakeOnlineServicesTest, RouteFaultsTakeTheOnlineRoutesLikeTheSyncOnes) {
    // A queued fault is spent by one request to its route: the first GET gets the 503, the second
    // gets the normal answer.
    server.queueFault(FakeServerRoute::storage, FakeServerFault::error(503, "storage_unavailable"));
    const auto faulted = client->get(QStringLiteral("/api/storage"));
    EXPECT_EQ(faulted.status, 503);
    EXPECT_EQ(faulted.errorCode(), "storage_unavailable");
    EXPECT_TRUE(server.requestLog().back().faulted);
    EXPECT_EQ(client->get(QStringLiteral("/api/storage")).status, 200);
}

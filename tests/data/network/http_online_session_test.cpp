// Session check, authenticated services, logout, providers and Telegram linking of
// HttpOnlineAppServices.

#include <gtest/gtest.h>

#include <QTimeZone>

#include "config/server_config.h"
#include "data/network/http_online_app_services.h"
#include "data/network/online_service_errors.h"
#include "support/fake_server_fixture.h"
#include "support/online_fixture.h"

using namespace vellumby;
using namespace vellumby::test;
using namespace std::chrono_literals;

namespace {

using Result = OnlineSessionResult;

// Lets a failed comparison print a name instead of a number. The table is indexed by the enum's
// value without a range check, so its order and length must follow OnlineSessionResult; a value
// added there needs its name here at the same position.
const char* resultName(Result result) {
    static const char* const names[] = {
        "authenticated",     "authRequired",        "unavailable",      "updateRequired",
        "migrationRequired", "databaseUnavailable", "schemaUnavailable"};
    return names[int(result)];
}

// Fits tasks that return the provider list. The linking tests call failureOf directly, because
// their tasks have other result types.
OnlineAiChatException chatFailure(QCoro::Task<QList<OnlineProviderIdentity>> task) {
    return failureOf<OnlineAiChatException>(std::move(task), QString());
}

}  // namespace

// Unlike the provider and linking requests below, which send X-Client-Version "5", the session
// check sends no version header. It is a plain GET with no body and no content type.
TEST_F(AppServicesTest, TheSessionCheckSendsOnlyTheBearerToken) {
    EXPECT_EQ(runTask(services_->checkSession(scope_)), Result::authenticated);
    const FakeRequestRecord sent = onlyRequest();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/auth/verify");
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + QByteArray::fromStdString(kToken));
    EXPECT_TRUE(sent.header("X-Client-Version").isEmpty());
    EXPECT_TRUE(sent.header("Content-Type").isEmpty());
    EXPECT_TRUE(sent.body.isEmpty());
    expectSignedIn();
}

// The session is cleared when the server refuses it: by a 401, or by a 200 whose JSON object lacks
// "success" or does not name this account. Answers that cannot be understood, and server trouble,
// keep it, so an outage does not sign the user out.
TEST_F(AppServicesTest, TheSessionCheckGivesItsResultByTheAnswer) {
    // The account id in capitals must still count as the same account, so ids are compared without
    // regard to case.
    const std::string upper = QString::fromStdString(kAccount).toUpper().toStdString();
    const struct {
        const char* name;
        int status;  // 0: the server's own answer
        QByteArray body;
        // For 426, 500 and 503 the text in error.code decides, not the status alone. A 426 with a
        // plain text body is just unavailable, and so is {"error":"schema_unavailable"}, where the
        // code is not nested in an object.
        Result result;
        // True in exactly the authRequired rows. Note the pair near the middle: account_id 7 is
        // not text and clears the session, while "user-7" is text but no UUID and gives
        // unavailable with the session kept.
        bool cleared;
    } cases[] = {
        {"confirmed", 0, {}, Result::authenticated, false},
        {"confirmed in upper case", 200,
         QByteArray(R"({"status":"success","account_id":")") + upper.c_str() + "\"}",
         Result::authenticated, false},
        {"401", 401, R"({"error":{"code":"unauthenticated"}})", Result::authRequired, true},
        {"another account", 200,
         QByteArray(R"({"status":"success","account_id":")") + kOtherAccount.c_str() + "\"}",
         Result::authRequired, true},
        {"not a success", 200,
         QByteArray(R"({"status":"expired","account_id":")") + kAccount.c_str() + "\"}",
         Result::authRequired, true},
        {"no status", 200, QByteArray(R"({"account_id":")") + kAccount.c_str() + "\"}",
         Result::authRequired, true},
        {"account id not text", 200, R"({"status":"success","account_id":7})", Result::authRequired,
         true},
        {"account id not a UUID", 200, R"({"status":"success","account_id":"user-7"})",
         Result::unavailable, false},
        {"a list", 200, R"([{"status":"success"}])", Result::unavailable, false},
        {"not JSON", 200, "<html>ok</html>", Result::unavailable, false},
        {"426 minimum version", 426, R"({"error":{"code":"minimum_client_version"}})",
         Result::updateRequired, false},
        {"426 without JSON", 426, "Upgrade Required", Result::unavailable, false},
        {"503 migration", 503, R"({"error":{"code":"migration_required"}})",
         Result::migrationRequired, false},
        {"503 database", 503, R"({"error":{"code":"database_unavailable"}})",
         Result::databaseUnavailable, false},
        {"500 schema", 500, R"({"error":{"code":"schema_unavailable"}})", Result::schemaUnavailable,
         false},
        {"500 other code", 500, R"({"error":{"code":"internal"}})", Result::unavailable, false},
        {"500 code not text", 500, R"({"error":{"code":5}})", Result::unavailable, false},
        {"500 code as plain text", 500, R"({"error":"schema_unavailable"})", Result::unavailable,
         false},
        {"403", 403, "", Result::unavailable, false},
        {"302", 302, "", Result::unavailable, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Signs in again for each row, since the rows before may have cleared the session.
        runTask(session_->save(QString::fromStdString(kAccount), QString::fromStdString(kToken)));
        if (c.status != 0) answer(FakeServerRoute::sessionCheck, c.status, c.body);
        EXPECT_EQ(resultName(runTask(services_->checkSession(scope_))), resultName(c.result));
        if (c.cleared) {
            // Token and account have to go together; a leftover account id would be a half-cleared
            // session.
            EXPECT_EQ(session_->token(), std::nullopt);
            EXPECT_EQ(session_->accountUuid(), std::nullopt);
        } else {
            expectSignedIn();
        }
    }
}

// Covers two states that need no question to the server: a session of another account, and none at
// all.
TEST_F(AppServicesTest, NoTokenOfTheScopesAccountNeedsSignInWithoutARequest) {
    signInAsOtherAccount();
    EXPECT_EQ(runTask(services_->checkSession(scope_)), Result::authRequired);
    // The other account's session is not this scope's to clear, so it must survive the
    // authRequired result.
    EXPECT_EQ(session_->accountUuid(), QString::fromStdString(kOtherAccount));
    EXPECT_EQ(session_->token(), QString::fromStdString(kOtherToken));
    runTask(session_->clear());
    EXPECT_EQ(runTask(services_->checkSession(scope_)), Result::authRequired);
    // Counts both checks above; neither may send the other account's token or a request without
    // one.
    EXPECT_EQ(server_.requestCount(), 0u);
}

// A timeout, a dropped connection and an unreachable server all become the result unavailable;
// checkSession does not pass the client's exception on.
TEST_F(AppServicesTest, ASessionCheckWithoutAnAnswerIsUnavailableAndKeepsTheSession) {
    // These timeouts must be shorter than the 2000 ms delay, or the server's own answer would
    // arrive and the check would succeed.
    auto quick = makeServices(quickTimeouts());
    server_.queueFault(FakeServerRoute::sessionCheck, FakeServerFault::delay(2000));
    EXPECT_EQ(runTask(quick->checkSession(scope_)), Result::unavailable);
    server_.queueFault(FakeServerRoute::sessionCheck,
                       FakeServerFault::closeBeforeAnswer().times(3));
    EXPECT_EQ(runTask(quick->checkSession(scope_)), Result::unavailable);
    // With nullptr the services work on the fixture's session_, so the final check covers this
    // client as well.
    auto offline = makeServices({}, nullptr, fixedBaseUri(closedLoopbackPort()));
    EXPECT_EQ(runTask(offline->checkSession(scope_)), Result::unavailable);
    expectSignedIn();
}

// A 401 normally gives authRequired. If the stored session cannot be removed, reporting that would
// claim a sign-out that did not happen, so the result is unavailable.
TEST_F(AppServicesTest, AFailedClearingMakesTheCheckUnavailable) {
    auto session = std::make_shared<UnclearableSession>();
    runTask(session->save(QString::fromStdString(kAccount), QString::fromStdString(kToken)));
    auto services = makeServices({}, session);
    answer(FakeServerRoute::sessionCheck, 401, "");
    EXPECT_EQ(runTask(services->checkSession(scope_)), Result::unavailable);
    // Clearing was tried once and not repeated after it failed.
    EXPECT_EQ(session->clears, 1);
}

// Starting is idempotent for a signed-in account, also when a second start overlaps the first.
// Logging out resets this, so the next start initialises analytics again.
TEST_F(AppServicesTest, AuthenticatedServicesStartOnceUntilLogout) {
    // Keeps the first start busy long enough for the second to begin while it is running. Without
    // the delay the two might simply follow one another.
    analytics_->initDelayMs = 50;
    // A QCoro task begins to run when the function is called, so both starts are under way before
    // runTask waits for either.
    auto first = services_->startAuthenticatedServices(scope_);
    auto overlapping = services_->startAuthenticatedServices(scope_);
    runTask(std::move(first));
    runTask(std::move(overlapping));
    // The third start comes after the first two have finished and must find the work done.
    runTask(services_->startAuthenticatedServices(scope_));
    // Three calls so far, but one initialisation, one user id and one app-opened event.
    EXPECT_EQ(analytics_->inits, 1);
    EXPECT_EQ(analytics_->userIds, QStringList{QString::fromStdString(kAccount)});
    EXPECT_EQ(analytics_->appOpened, QStringList{server_config::getAppVersion()});

    runTask(services_->logout());
    // Logout emptied the session, so the same account signs in again; the second start is then new
    // because of the logout and not because of a different account.
    runTask(session_->save(QString::fromStdString(kAccount), QString::fromStdString(kToken)));
    runTask(services_->startAuthenticatedServices(scope_));
    EXPECT_EQ(analytics_->inits, 2);
    EXPECT_EQ(analytics_->appOpened.size(), 2);
}

// Logout has two halves: a POST that ends the token at the server, and the removal of token and
// account from the session.
TEST_F(AppServicesTest, LogoutEndsTheSessionAtTheServerAndOnTheDevice) {
    runTask(services_->startAuthenticatedServices(scope_));
    runTask(services_->logout());
    // The log holds the logout alone, which also shows that starting the services sent nothing to
    // this server.
    const FakeRequestRecord sent = onlyRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/auth/logout");
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + QByteArray::fromStdString(kToken));
    EXPECT_TRUE(sent.header("X-Client-Version").isEmpty());
    EXPECT_TRUE(sent.header("Content-Type").isEmpty());
    EXPECT_TRUE(sent.body.isEmpty());
    EXPECT_EQ(session_->token(), std::nullopt);
    EXPECT_EQ(session_->accountUuid(), std::nullopt);
    // The server no longer knows the token.
    fake_server::TestHttpClient old(server_.baseUrl(), kToken);
    // Asked through a separate client with the old token, because the services no longer have one
    // to send.
    EXPECT_EQ(old.get(QStringLiteral("/auth/verify")).status, 401);
}

TEST_F(AppServicesTest, LogoutClearsTheDeviceWhateverTheServerDid) {
    // No answer: the session is cleared, then the failure passes on.
    auto offline = makeServices({}, nullptr, fixedBaseUri(closedLoopbackPort()));
    // Started first, so that the later count can show whether a failed logout still resets the
    // started mark.
    runTask(offline->startAuthenticatedServices(scope_));
    // The exception reaches the caller, but only after the local clean-up, as the empty token
    // below shows.
    EXPECT_EQ(failureOf<OnlineHttpClientError>(
                  offline->logout(), OnlineHttpClientError::Kind::unexpectedStatus, QString())
                  .kind(),
              OnlineHttpClientError::Kind::offline);
    EXPECT_EQ(session_->token(), std::nullopt);
    // The started mark is cleared too.
    runTask(offline->startAuthenticatedServices(scope_));
    // One initialisation from before the failed logout and one from after it; 1 here would mean
    // that the mark had survived.
    EXPECT_EQ(analytics_->inits, 2);

    // An error answer is not read.
    runTask(session_->save(QString::fromStdString(kAccount), QString::fromStdString(kToken)));
    // During a session check this body would mean databaseUnavailable. Logout finishes without an
    // exception and still clears the session.
    answer(FakeServerRoute::logout, 500, R"({"error":{"code":"database_unavailable"}})");
    runTask(services_->logout());
    EXPECT_EQ(session_->token(), std::nullopt);

    // Without a token nothing is sent.
    server_.clearRequestLog();
    // The logout before it has removed the token, so this one has nothing to end at the server and
    // returns quietly.
    runTask(services_->logout());
    EXPECT_EQ(server_.requestCount(), 0u);
}

// Besides the order, this fixes how an entry is read: the provider name is kept as spelled, and
// the subject falls back to the id.
TEST_F(AppServicesTest, LinkedProvidersComeInTheServersOrder) {
    server_.online().confirmTelegramCode("none", "x");  // unknown codes change nothing
    EXPECT_TRUE(runTask(services_->getLinkedProviders(scope_)).isEmpty());
    const FakeRequestRecord sent = onlyRequest();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/auth/providers");
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + QByteArray::fromStdString(kToken));
    // Sent here though not by the session check, so the header depends on the kind of request and
    // not on the client.
    EXPECT_EQ(sent.header("X-Client-Version"), "5");
    EXPECT_TRUE(sent.header("Content-Type").isEmpty());

    answer(FakeServerRoute::providers, 200,
           R"({"providers":[{"provider":"email","subject":"a@b.org","id":"x"},)"
           R"({"provider":"Telegram","id":"4242"},{"provider":"apple","subject":null,"id":"z"}]})");
    const auto providers = runTask(services_->getLinkedProviders(scope_));
    const QList<OnlineProviderIdentity> expected = {
        {QStringLiteral("email"), QStringLiteral("a@b.org")},
        {QStringLiteral("Telegram"), QStringLiteral("4242")},
        {QStringLiteral("apple"), QStringLiteral("z")}};
    EXPECT_EQ(providers, expected);
    EXPECT_FALSE(providers[0].isTelegram());
    // The name arrives as "Telegram" with a capital letter and is still recognised.
    EXPECT_TRUE(providers[1].isTelegram());
}

// One bad entry spoils the whole list: in the last malformed row the first provider is complete,
// but the second has neither subject nor id, and nothing is returned. A 401 is a plain failure
// here and leaves the session to the session check.
TEST_F(AppServicesTest, ProvidersFailOnAnyOtherAnswerWithoutClearingTheSession) {
    const QString malformed = QStringLiteral("Сервер вернул некорректный список аккаунтов.");
    const struct {
        int status;
        QByteArray body;
        QString message;
        // Empty when the status was 200 and the content was at fault; otherwise the status the
        // server sent.
        std::optional<int> statusCode;
    } cases[] = {
        {200, R"({})", malformed, std::nullopt},
        {200, R"({"providers":{}})", malformed, std::nullopt},
        {200, R"({"providers":["email"]})", malformed, std::nullopt},
        {200, R"({"providers":[{"provider":5,"subject":"a"}]})", malformed, std::nullopt},
        {200, R"({"providers":[{"provider":"email","subject":5}]})", malformed, std::nullopt},
        {200, R"({"providers":[{"provider":"email"}]})", malformed, std::nullopt},
        {200, R"({"providers":[{"provider":"email","id":"1"},{"provider":"x"}]})", malformed,
         std::nullopt},
        {500, "", QStringLiteral("Не удалось загрузить привязанные аккаунты (500)."), 500},
        {401, "", QStringLiteral("Не удалось загрузить привязанные аккаунты (401)."), 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        answer(FakeServerRoute::providers, c.status, c.body);
        const auto failure = chatFailure(services_->getLinkedProviders(scope_));
        EXPECT_EQ(failure.message(), c.message);
        EXPECT_EQ(failure.statusCode(), c.statusCode);
    }
    answer(FakeServerRoute::providers, 200, "[]");
    // A body that is not an object is refused before the list is looked at, with the exception
    // type of the sign-in calls instead of OnlineAiChatException.
    EXPECT_THROW(runTask(services_->getLinkedProviders(scope_)), OnlineAuthenticationException);
    expectSignedIn();
}

// The services compare the session's account with the scope before sending. On a mismatch the
// caller gets status 401 as if from a server, although no request was made.
TEST_F(AppServicesTest, TheTokenGateRefusesAnotherAccountsSessionWithoutARequest) {
    signInAsOtherAccount();
    const auto failure = chatFailure(services_->getLinkedProviders(scope_));
    EXPECT_EQ(failure.message(), QStringLiteral("Требуется повторный вход."));
    EXPECT_EQ(failure.statusCode(), 401);
    const auto link =
        failureOf<OnlineAiChatException>(services_->generateTelegramLinkCode(scope_), QString());
    EXPECT_EQ(link.statusCode(), 401);
    const auto check = failureOf<OnlineAiChatException>(
        services_->checkTelegramLinkCode(scope_, QStringLiteral("AB")), QString());
    EXPECT_EQ(check.statusCode(), 401);
    // Covers all three calls above: none of them sent the other account's token.
    EXPECT_EQ(server_.requestCount(), 0u);
    EXPECT_EQ(session_->accountUuid(), QString::fromStdString(kOtherAccount));
}

// Runs a link from its request to the finished provider entry, checking each request on the way.
TEST_F(AppServicesTest, TelegramIsLinkedByACodeThatTheBotConfirms) {
    const TelegramLinkChallenge challenge = runTask(services_->generateTelegramLinkCode(scope_));
    EXPECT_FALSE(challenge.code.isEmpty());
    // A fixed moment, so the fake server's expiry does not depend on when the test runs.
    EXPECT_EQ(challenge.expiresAt,
              QDateTime::fromString(QStringLiteral("2024-05-01T09:05:00Z"), Qt::ISODate));
    // Checked separately because QDateTime compares moments: an equal time kept in a local zone
    // would pass the line above.
    EXPECT_EQ(challenge.expiresAt.timeSpec(), Qt::UTC);
    const FakeRequestRecord sent = onlyRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/auth/link/telegram");
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + QByteArray::fromStdString(kToken));
    // Set although the POST has no body; the GET that checks the code goes without it.
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("X-Client-Version"), "5");
    EXPECT_TRUE(sent.body.isEmpty());

    TelegramLinkStatus status = runTask(services_->checkTelegramLinkCode(scope_, challenge.code));
    EXPECT_EQ(status.state, TelegramLinkState::pending);
    EXPECT_EQ(status.message, std::nullopt);
    EXPECT_EQ(server_.requestLog().back().target,
              "/auth/link/telegram/" + challenge.code.toLatin1());
    EXPECT_EQ(server_.requestLog().back().header("X-Client-Version"), "5");
    EXPECT_TRUE(server_.requestLog().back().header("Content-Type").isEmpty());

    // Stops the test if the server does not accept the code, since the status would then stay
    // pending and the checks below would mislead.
    ASSERT_TRUE(server_.online().confirmTelegramCode(challenge.code.toStdString(), "tg-77"));
    status = runTask(services_->checkTelegramLinkCode(scope_, challenge.code));
    EXPECT_EQ(status.state, TelegramLinkState::linked);
    EXPECT_EQ(status.message, QStringLiteral("Telegram linked"));
    // Reads the result back from the server, so linking is proven by the account's provider list
    // as well as by the status text.
    const auto providers = runTask(services_->getLinkedProviders(scope_));
    ASSERT_EQ(providers.size(), 1);
    EXPECT_TRUE(providers[0].isTelegram());
    EXPECT_EQ(providers[0].subject, QStringLiteral("tg-77"));
}

// The code must be non-empty text and the expiry a readable ISO date, or the whole answer is
// refused.
TEST_F(AppServicesTest, ALinkCodeIsReadWithItsExpiryOrRefused) {
    const struct {
        QByteArray body;
        // Expiries are compared as moments in UTC: 13:00:00.500 at +03:00 is 10:00:00.500 UTC. A
        // time without an offset is taken as local time and a bare date as local midnight, so
        // those rows build the expected value from the system zone and hold on any machine.
        std::optional<QDateTime> expiresAt;  // none: refused
    } cases[] = {
        {R"({"code":"C1","expires_at":"2024-05-01T10:00:00Z"})",
         QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC)},
        {R"({"code":"C1","expires_at":"2024-05-01T13:00:00.500+03:00"})",
         QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0, 500), Qt::UTC)},
        {R"({"code":"C1","expires_at":"2024-05-01T10:00:00"})",
         QDateTime(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::systemTimeZone()).toUTC()},
        {R"({"code":"C1","expires_at":"2024-05-01"})",
         QDateTime(QDate(2024, 5, 1), QTime(0, 0), QTimeZone::systemTimeZone()).toUTC()},
        {R"({"code":"C1","expires_at":"tomorrow"})", std::nullopt},
        {R"({"code":"C1","expires_at":1714554000})", std::nullopt},
        {R"({"code":"C1","expires_at":null})", std::nullopt},
        {R"({"code":"C1"})", std::nullopt},
        {R"({"code":"","expires_at":"2024-05-01T10:00:00Z"})", std::nullopt},
        {R"({"code":7,"expires_at":"2024-05-01T10:00:00Z"})", std::nullopt},
        {R"({"expires_at":"2024-05-01T10:00:00Z"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        answer(FakeServerRoute::telegramLink, 200, c.body);
        if (c.expiresAt) {
            const auto challenge = runTask(services_->generateTelegramLinkCode(scope_));
            EXPECT_EQ(challenge.code, QStringLiteral("C1"));
            EXPECT_EQ(challenge.expiresAt, *c.expiresAt);
        } else {
            const auto failure = failureOf<OnlineAiChatException>(
                services_->generateTelegramLinkCode(scope_), QString());
            EXPECT_EQ(failure.message(),
                      QStringLiteral("Сервер вернул некорректный Telegram-код."));
            // The answer came with status 200, so there is no failing status to report.
            EXPECT_EQ(failure.statusCode(), std::nullopt);
        }
    }
    // No status is special when asking for a link code: 429 gives no waiting time and 401 does not
    // clear the session.
    for (const int status : {500, 401, 429}) {
        answer(FakeServerRoute::telegramLink, status, "");
        const auto failure = failureOf<OnlineAiChatException>(
            services_->generateTelegramLinkCode(scope_), QString());
        EXPECT_EQ(failure.message(),
                  QStringLiteral("Не удалось получить Telegram-код (%1).").arg(status));
        EXPECT_EQ(failure.statusCode(), status);
    }
    answer(FakeServerRoute::telegramLink, 200, "[]");
    EXPECT_THROW(runTask(services_->generateTelegramLinkCode(scope_)),
                 OnlineAuthenticationException);
    expectSignedIn();
}

// State names must match exactly, so "Linked" and any unknown text become failed, as does a
// missing status. A message is passed on when it is text; the number 5 is dropped without spoiling
// the state.
TEST_F(AppServicesTest, ALinkCheckGivesTheStateOfTheAnswer) {
    const struct {
        int status;
        QByteArray body;
        TelegramLinkState state;
        // Empty for the 404 row even though its body says "gone": for 404 and 410 the status alone
        // gives expired.
        std::optional<QString> message;
    } cases[] = {
        {200, R"({"status":"pending"})", TelegramLinkState::pending, std::nullopt},
        {200, R"({"status":"linked","message":"ok"})", TelegramLinkState::linked,
         QStringLiteral("ok")},
        {200, R"({"status":"expired","message":5})", TelegramLinkState::expired, std::nullopt},
        {200, R"({"status":"Linked"})", TelegramLinkState::failed, std::nullopt},
        {200, R"({"status":"blocked","message":"by the bot"})", TelegramLinkState::failed,
         QStringLiteral("by the bot")},
        {200, R"({})", TelegramLinkState::failed, std::nullopt},
        {404, R"({"message":"gone"})", TelegramLinkState::expired, std::nullopt},
        {410, "", TelegramLinkState::expired, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        answer(FakeServerRoute::telegramLinkCheck, c.status, c.body);
        const auto status = runTask(services_->checkTelegramLinkCode(scope_, QStringLiteral("C")));
        EXPECT_EQ(int(status.state), int(c.state));
        EXPECT_EQ(status.message, c.message);
    }
    // Other statuses are exceptions and not states, so a caller can tell a server failure from a
    // link that failed.
    for (const int status : {500, 401}) {
        answer(FakeServerRoute::telegramLinkCheck, status, "");
        const auto failure = failureOf<OnlineAiChatException>(
            services_->checkTelegramLinkCode(scope_, QStringLiteral("C")), QString());
        EXPECT_EQ(failure.message(),
                  QStringLiteral("Не удалось проверить Telegram-код (%1).").arg(status));
        EXPECT_EQ(failure.statusCode(), status);
    }
    expectSignedIn();
}

TEST_F(AppServicesTest, TheLinkCodeIsOneEncodedPathSegment) {
    // The server never issued this code, yet the call returns a status and does not throw, unlike
    // the sign-in check of an unknown code.
    runTask(services_->checkTelegramLinkCode(scope_, QStringLiteral("../../logout?x=1")));
    EXPECT_EQ(onlyRequest().target, "/auth/link/telegram/..%2F..%2Flogout%3Fx%3D1");
    for (const QString& code : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
        EXPECT_THROW(runTask(services_->checkTelegramLinkCode(scope_, code)), ArgumentError);
    }
    // Still the single request from the first call, so the empty code and the two dot forms were
    // refused before sending.
    EXPECT_EQ(server_.requestCount(), 1u);
}

// Closing while a check is running must end that check with a result, refuse later calls and leave
// the stored session as it was.
TEST_F(AppServicesTest, NotificationTargetsNeverDeliverAndCloseEndsTheClient) {
    int delivered = 0;
    // Kept in a variable until the end of the test, so the listener stays registered and any
    // delivery would be counted.
    Subscription listening = services_->notificationTargets().listen(
        [&](const OnlineNotificationTarget&) { ++delivered; });
    EXPECT_TRUE(services_->isAvailable());
    // Holds the answer back long enough for close() to come first.
    server_.queueFault(FakeServerRoute::sessionCheck, FakeServerFault::delay(3000));
    auto running = services_->checkSession(scope_);
    ASSERT_TRUE(processEventsUntil([&] { return server_.requestCount() == 1; }));
    runTask(services_->close());
    // A check cut off by the close reports unavailable, as with any lost connection, while a call
    // begun afterwards throws StateError.
    EXPECT_EQ(runTask(std::move(running)), Result::unavailable);
    EXPECT_THROW(runTask(services_->getLinkedProviders(scope_)), StateError);
    // Gives late events a moment to arrive before the count is read.
    settle(50);
    EXPECT_EQ(delivered, 0);
    expectSignedIn();
}

/*
 * Runs the e-mail code and Telegram code sign-ins against a fake HTTP server and checks both ends:
 * the request as the server logged it, and the result, exception and stored session the caller is
 * left with. The fixture saves an earlier account's session first, so a sign-in that replaced it
 * can be told from a failure that left it alone. Answers the server would not give by itself are
 * queued for a route before the call that is to receive them. The calls are coroutines; runTask
 * and failureOf drive them to their end, except in the closing test, which keeps one in flight.
 */
#include "data/network/http_online_authenticator.h"

#include <gtest/gtest.h>

#include "data/network/online_service_errors.h"
#include "data/preferences/memory_sync_v5_session.h"
#include "support/fake_server_fixture.h"
#include "support/online_fixture.h"
#include "utils/format_error.h"

using namespace vellumby;
using namespace vellumby::test;
using namespace std::chrono_literals;

namespace {

using Code = OnlineAuthenticationErrorCode;
using Kind = OnlineHttpClientError::Kind;

// Differs from the account ids in the queued answers, so finding it in the session shows that no
// sign-in was saved over it.
const QString kPreviousAccount = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// The test and the authenticator share one session object, so whatever a call stored can be read
// straight from session_ without going through the authenticator.
class HttpOnlineAuthenticatorTest : public OnlineServerTest {
protected:
    // The base set-up has to run before serverBase() is asked for the server's address. The old
    // session is saved before any call, so each test starts signed in as the previous account.
    void SetUp() override {
        OnlineServerTest::SetUp();
        session_ = std::make_shared<MemorySyncV5Session>();
        runTask(session_->save(kPreviousAccount, QStringLiteral("previous-token")));
        authenticator_ = std::make_unique<HttpOnlineAuthenticator>(session_, serverBase());
    }

    // A template because the e-mail and Telegram calls return tasks of different result types,
    // while their failures are all read the same way: message, code, retryable flag and waiting
    // time.
    template <typename T>
    OnlineAuthenticationException signInFailure(QCoro::Task<T> task) {
        return failureOf<OnlineAuthenticationException>(std::move(task), QString(), Code::unknown,
                                                        false);
    }
    // Checks account and token together, so a sign-in that wrote one of the two before failing
    // would show up as well.
    void expectPreviousSession() const {
        EXPECT_EQ(session_->accountUuid(), kPreviousAccount);
        EXPECT_EQ(session_->token(), QStringLiteral("previous-token"));
    }
    // Queues one JSON answer for the next request to the route. It is used up by that request, so
    // the loops below queue a fresh one for each row. It sets no extra headers, which is why a
    // Retry-After value has to come from rateLimitNextEmailCode instead.
    void answer(FakeServerRoute route, int status, const QByteArray& body) {
        server_.queueFault(route, FakeServerFault::rawStatus(status, body, "application/json"));
    }
    // Confirms a code over HTTP, as the bot does.
    void confirmAsTheBot(const QString& code, const std::string& telegramId) {
        // This request enters the server's log like those of the authenticator. A test that
        // indexes the log must allow for it: in the Telegram sign-in below it is entry 2.
        fake_server::TestHttpClient bot(server_.baseUrl(), "");
        const auto result =
            bot.post(QStringLiteral("/_control/telegram/confirm"),
                     FakeJson{{"code", code.toStdString()}, {"telegram_id", telegramId}});
        // A failed ASSERT leaves this helper but not the calling test, which would go on and then
        // fail at its next check of the code.
        ASSERT_EQ(result.status, 200) << result.body.toStdString();
    }

    // Shared ownership, because some tests build further authenticators on the same session and
    // then check that none of them changed it.
    std::shared_ptr<MemorySyncV5Session> session_;
    // Created in SetUp rather than as a plain member, since its constructor needs the session and
    // the server's address.
    std::unique_ptr<HttpOnlineAuthenticator> authenticator_;
};

}  // namespace

TEST_F(HttpOnlineAuthenticatorTest, EMailCallsSendTheTrimmedLowerCaseAddressAndNoToken) {
    runTask(authenticator_->sendEmailCode(QStringLiteral("  Ada.Lovelace@Example.ORG \t")));
    // Looked up under the cleaned address, so a code is found here only if the first request
    // already carried that form.
    const auto code = server_.online().mailedCode("ada.lovelace@example.org");
    ASSERT_TRUE(code.has_value());
    // The code is padded too, with two spaces before it and a line break after it; the body
    // expected below holds the bare code.
    const auto result = runTask(authenticator_->verifyEmailCode(
        QStringLiteral(" ADA.lovelace@example.org "),
        QStringLiteral("  ") + QString::fromStdString(*code) + QStringLiteral("\n")));

    const auto log = server_.requestLog();
    // Must stop the test on a mismatch: the loop runs over the log but indexes expected, which has
    // two entries, so a third request would read past its end.
    ASSERT_EQ(log.size(), 2u);
    const struct {
        QByteArray target;
        QByteArray body;
    } expected[] = {
        {"/auth/email/send_otp", R"({"email":"ada.lovelace@example.org"})"},
        {"/auth/email/verify_otp", QByteArray(R"({"email":"ada.lovelace@example.org","code":")") +
                                       QByteArray::fromStdString(*code) + "\"}"},
    };
    for (std::size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].method, "POST");
        EXPECT_EQ(log[i].target, expected[i].target);
        // Compared byte for byte, so key order and the absence of spaces in the JSON count as
        // well.
        EXPECT_EQ(log[i].body, expected[i].body);
        EXPECT_EQ(log[i].header("Content-Type"), "application/json");
        // The session still holds "previous-token" while both requests go out, so an empty header
        // proves that a stored token is not attached to sign-in calls.
        EXPECT_TRUE(log[i].header("Authorization").isEmpty());
        EXPECT_TRUE(log[i].header("X-Client-Version").isEmpty());
        EXPECT_EQ(log[i].status, 200);
    }
    // The session is the new account's.
    EXPECT_EQ(session_->accountUuid(), result.accountId);
    // Needed beside the comparison above, which would also hold if both sides were still the old
    // account.
    EXPECT_NE(result.accountId, kPreviousAccount);
    // An empty optional also compares unequal to "previous-token", so the next check would pass
    // with no token at all if this one did not come first.
    ASSERT_TRUE(session_->token().has_value());
    EXPECT_NE(session_->token(), QStringLiteral("previous-token"));
}

// Maps the status to a code: 429 is rateLimited, 422 invalidEmail, 503 serviceUnavailable and the
// others unknown. 204 fails although HTTP counts it as a success, and 302 is reported as a failure
// instead of being followed.
TEST_F(HttpOnlineAuthenticatorTest, ARequestForAnEMailCodeFailsByItsStatus) {
    const struct {
        int status;
        // Without a value the server sends its 429 with no Retry-After header.
        std::optional<std::string> retryAfter;  // 429 only
        QString message;
        Code code;
        // The header "30" gives 30. A missing header, the word "soon" and an HTTP date all give
        // 60, so the caller of a rate-limited request has a number of seconds to wait in each
        // case.
        std::optional<int> retryAfterSeconds;
    } cases[] = {
        {429, "30", QStringLiteral("Слишком много попыток. Повторите позже."), Code::rateLimited,
         30},
        {429, std::nullopt, QStringLiteral("Слишком много попыток. Повторите позже."),
         Code::rateLimited, 60},
        {429, "soon", QStringLiteral("Слишком много попыток. Повторите позже."), Code::rateLimited,
         60},
        {429, "Wed, 21 Oct 2015 07:28:00 GMT",
         QStringLiteral("Слишком много попыток. Повторите позже."), Code::rateLimited, 60},
        {422, {}, QStringLiteral("Не удалось отправить код (422)."), Code::invalidEmail, {}},
        {503, {}, QStringLiteral("Не удалось отправить код (503)."), Code::serviceUnavailable, {}},
        {204, {}, QStringLiteral("Не удалось отправить код (204)."), Code::unknown, {}},
        {500, {}, QStringLiteral("Не удалось отправить код (500)."), Code::unknown, {}},
        {302, {}, QStringLiteral("Не удалось отправить код (302)."), Code::unknown, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString() + " " + c.retryAfter.value_or("-"));
        // The 429 rows go through the server's own rate limit because they need control of the
        // Retry-After header, which answer() does not offer.
        if (c.status == 429) {
            server_.online().rateLimitNextEmailCode(c.retryAfter);
        } else if (c.status != 422) {
            answer(FakeServerRoute::emailSendCode, c.status, "");
        }
        // 422 is the server's own answer to an address without "@".
        const auto failure = signInFailure(authenticator_->sendEmailCode(
            c.status == 422 ? QStringLiteral("not-an-address") : QStringLiteral("a@b.org")));
        EXPECT_EQ(failure.message(), c.message);
        EXPECT_EQ(failure.code(), c.code);
        // Holds for each row, 422 included: asking for a code again is allowed even after the
        // address was refused.
        EXPECT_TRUE(failure.retryable());
        EXPECT_EQ(failure.retryAfter(), c.retryAfterSeconds);
        // Confirms that the failure came from the answer meant for this row and not from a
        // leftover or missing one.
        EXPECT_EQ(server_.requestLog().back().status, c.status);
    }
    expectPreviousSession();
}

// The answer carries the user id in capitals, "C0FFEE00-...", and both the result and the session
// must hold it as "c0ffee00-...". The token is kept exactly as it came.
TEST_F(HttpOnlineAuthenticatorTest, AnEMailCodeSignInSavesTheAccountInLowerCase) {
    server_.online().setEmailAccount("ada@example.org", "c0ffee00-0000-4abc-8def-00000000beef");
    answer(FakeServerRoute::emailVerifyCode, 200,
           R"({"user_id":"C0FFEE00-0000-4ABC-8DEF-00000000BEEF","auth_token":"tok-1"})");
    const auto result = runTask(
        authenticator_->verifyEmailCode(QStringLiteral("ada@example.org"), QStringLiteral("1")));
    EXPECT_EQ(result.accountId, QStringLiteral("c0ffee00-0000-4abc-8def-00000000beef"));
    EXPECT_EQ(session_->accountUuid(), result.accountId);
    EXPECT_EQ(session_->token(), QStringLiteral("tok-1"));
}

// Whatever goes wrong while confirming a code, the earlier account must stay signed in. A refused
// code, an unexpected status and an incomplete session are told apart by code and by the retryable
// flag.
TEST_F(HttpOnlineAuthenticatorTest, AFailedEMailCodeSignInLeavesThePreviousSession) {
    const struct {
        const char* name;
        // 0 queues nothing, so the server judges the code itself. No code was requested for this
        // address, so "000000" is wrong.
        int status;
        // In the raw string of the line-break row, \r\n stays a pair of JSON escapes and becomes a
        // real line break when parsed. Such a token could not go into an Authorization header as
        // one line, so the answer is treated like one with no token.
        QByteArray body;
        QString message;  // empty: not an OnlineAuthenticationException
        Code code;
        // False when the code was refused or a field of the session is unusable; true for
        // unexpected statuses and for JSON that is not an object.
        bool retryable;
    } cases[] = {
        {"wrong code (the server's own answer)",
         0,
         {},
         QStringLiteral("Неверный или истёкший код."),
         Code::invalidCode,
         false},
        {"401", 401, R"({"detail":"invalid"})", QStringLiteral("Неверный или истёкший код."),
         Code::invalidCode, false},
        {"500", 500, "", QStringLiteral("Не удалось подтвердить код (500)."), Code::unknown, true},
        {"429", 429, "", QStringLiteral("Не удалось подтвердить код (429)."), Code::unknown, true},
        {"empty token", 200,
         R"({"user_id":"a0000000-0000-4000-8000-000000000001","auth_token":""})",
         QStringLiteral("Сервер вернул неполную v5-сессию."), Code::malformedResponse, false},
        {"no token", 200, R"({"user_id":"a0000000-0000-4000-8000-000000000001"})",
         QStringLiteral("Сервер вернул неполную v5-сессию."), Code::malformedResponse, false},
        {"numeric user", 200, R"({"user_id":7,"auth_token":"t"})",
         QStringLiteral("Сервер вернул неполную v5-сессию."), Code::malformedResponse, false},
        {"token with a line break", 200,
         R"({"user_id":"a0000000-0000-4000-8000-000000000001","auth_token":"t\r\nX-A: 1"})",
         QStringLiteral("Сервер вернул неполную v5-сессию."), Code::malformedResponse, false},
        {"a list", 200, R"([{"user_id":"a0000000-0000-4000-8000-000000000001"}])",
         QStringLiteral("Сервер вернул некорректный ответ."), Code::unknown, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.status != 0) answer(FakeServerRoute::emailVerifyCode, c.status, c.body);
        const auto failure = signInFailure(authenticator_->verifyEmailCode(
            QStringLiteral("ada@example.org"), QStringLiteral("000000")));
        EXPECT_EQ(failure.message(), c.message);
        EXPECT_EQ(failure.code(), c.code);
        EXPECT_EQ(failure.retryable(), c.retryable);
        // Holds for the 429 row too. Rate limiting with its default of 60 seconds belongs to
        // requesting a code; here 429 is just another unexpected status.
        EXPECT_EQ(failure.retryAfter(), std::nullopt);
        // Checked inside the loop, so that SCOPED_TRACE names the row which damaged the session.
        expectPreviousSession();
    }
    // A user id that is not a UUID is the scope's argument error; a body that is not JSON
    // the reader's format error.
    answer(FakeServerRoute::emailVerifyCode, 200, R"({"user_id":"user-7","auth_token":"t"})");
    // "user-7" is non-empty text, so it passes the check for a complete session and fails later as
    // a UUID. The number 7 in the table above does not get that far and gives malformedResponse.
    const auto notUuid = failureOf<ArgumentError>(
        authenticator_->verifyEmailCode(QStringLiteral("a@b.org"), QStringLiteral("1")), QString(),
        QString());
    // Matches a part of the message, leaving the rest of its wording open.
    EXPECT_TRUE(notUuid.message().contains(QStringLiteral("must be a canonical UUID")));
    answer(FakeServerRoute::emailVerifyCode, 200, "<html>ok</html>");
    // The status is 200, so the body is parsed. HTML fails in the parser, whereas the list in the
    // table is valid JSON of the wrong shape and gives an OnlineAuthenticationException.
    EXPECT_THROW(
        runTask(authenticator_->verifyEmailCode(QStringLiteral("a@b.org"), QStringLiteral("1"))),
        FormatError);
    expectPreviousSession();
}

// Follows one code through its life: generated, checked while nobody has confirmed it, confirmed
// by the bot, then checked again with success. The same code is polled both times.
TEST_F(HttpOnlineAuthenticatorTest, ATelegramCodeIsGeneratedAndConfirmedByTheBot) {
    const QString code = runTask(authenticator_->generateTelegramCode());
    EXPECT_FALSE(code.isEmpty());
    // An unconfirmed code is a normal answer without a value, not an exception, so a caller can
    // poll in a loop.
    EXPECT_EQ(runTask(authenticator_->checkTelegramCode(code)), std::nullopt);
    expectPreviousSession();
    confirmAsTheBot(code, "tg-4242");
    const auto result = runTask(authenticator_->checkTelegramCode(code));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(session_->accountUuid(), result->accountId);
    // The new account must be tied to the Telegram id which the bot reported, not merely to the
    // code.
    EXPECT_EQ(server_.online().providers(result->accountId.toStdString()),
              FakeJson::array({FakeJson{{"provider", "telegram"}, {"subject", "tg-4242"}}}));

    const auto log = server_.requestLog();
    // Generate, first check, the bot's confirmation, second check. Stops the test on another
    // count, as entry 3 is read below.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].target, "/auth/telegram/generate_code");
    EXPECT_EQ(log[1].target, "/auth/telegram/verify_code/" + code.toLatin1());
    EXPECT_EQ(log[3].target, "/auth/telegram/verify_code/" + code.toLatin1());
    // Entry 2 is left out because the bot sent it through its own client, with a body of its own.
    for (const std::size_t i : {0u, 1u, 3u}) {
        EXPECT_TRUE(log[i].header("Authorization").isEmpty());
        EXPECT_TRUE(log[i].header("X-Client-Version").isEmpty());
        EXPECT_TRUE(log[i].header("Content-Type").isEmpty());
        EXPECT_TRUE(log[i].body.isEmpty());
    }
}

// An object without a usable text code is a malformedResponse; a list, 500 and 404 give unknown. A
// 404 means nothing special here, unlike in the check of a code, where it stands for an expired
// one.
TEST_F(HttpOnlineAuthenticatorTest, GeneratingATelegramCodeFailsOnAnyOtherAnswer) {
    const struct {
        int status;
        QByteArray body;
        QString message;
        Code code;
    } cases[] = {
        {200, R"({"code":""})", QStringLiteral("Сервер вернул некорректный Telegram-код."),
         Code::malformedResponse},
        {200, R"({"code":12345})", QStringLiteral("Сервер вернул некорректный Telegram-код."),
         Code::malformedResponse},
        {200, R"({})", QStringLiteral("Сервер вернул некорректный Telegram-код."),
         Code::malformedResponse},
        {200, R"(["ABC"])", QStringLiteral("Сервер вернул некорректный ответ."), Code::unknown},
        {500, "", QStringLiteral("Не удалось получить Telegram-код (500)."), Code::unknown},
        {404, "", QStringLiteral("Не удалось получить Telegram-код (404)."), Code::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        answer(FakeServerRoute::telegramGenerateCode, c.status, c.body);
        const auto failure = signInFailure(authenticator_->generateTelegramCode());
        EXPECT_EQ(failure.message(), c.message);
        EXPECT_EQ(failure.code(), c.code);
        // True even for malformedResponse, which is final when confirming a sign-in: here nothing
        // has been used up and a new code can be requested.
        EXPECT_TRUE(failure.retryable());
    }
}

// A status other than exactly "success", or a user id or token that is missing or null, counts as
// still waiting rather than as an error. "SUCCESS" in capitals therefore waits even with both
// fields present.
TEST_F(HttpOnlineAuthenticatorTest, ATelegramCheckWaitsUntilASuccessCarriesTheWholeSession) {
    const struct {
        const char* body;
        // The one row that signs in has to stay last: it overwrites the previous session, which
        // the rows before it expect to find untouched.
        bool signedIn;
    } cases[] = {
        {R"({"status":"pending"})", false},
        {R"({"status":"SUCCESS","user_id":"a0000000-0000-4000-8000-000000000001","auth_token":"t"})",
         false},
        {R"({"status":"success","user_id":"a0000000-0000-4000-8000-000000000001"})", false},
        {R"({"status":"success","user_id":"a0000000-0000-4000-8000-000000000001","auth_token":null})",
         false},
        {R"({"status":"success","user_id":null,"auth_token":"t"})", false},
        {R"({"user_id":"a0000000-0000-4000-8000-000000000001","auth_token":"t"})", false},
        {R"({"status":"success","user_id":"a0000000-0000-4000-8000-000000000001","auth_token":"t"})",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        answer(FakeServerRoute::telegramCheckCode, 200, c.body);
        const auto result = runTask(authenticator_->checkTelegramCode(QStringLiteral("ABCD")));
        EXPECT_EQ(result.has_value(), c.signedIn);
        if (c.signedIn) {
            // The id written in the last row's body must remain the same as the fixture's
            // kAccount.
            EXPECT_EQ(result->accountId, QString::fromStdString(kAccount));
            EXPECT_EQ(session_->accountUuid(), QString::fromStdString(kAccount));
        } else {
            expectPreviousSession();
        }
    }
}

// 404 means that the code has expired and polling should end, while 410 is an unexpected status
// that may be retried. The linking check in the other test file treats both as expired.
TEST_F(HttpOnlineAuthenticatorTest, ATelegramCheckFailsByItsStatus) {
    const struct {
        int status;
        // An empty token is a broken session and ends the check, whereas a null one keeps it
        // waiting. The user id "x" in that row is no UUID either, yet the result is
        // malformedResponse, so completeness is judged before the id's form.
        QByteArray body;
        QString message;
        Code code;
        bool retryable;
    } cases[] = {
        {0, {}, QStringLiteral("Telegram-код истёк."), Code::invalidCode, false},  // unknown code
        {404, "", QStringLiteral("Telegram-код истёк."), Code::invalidCode, false},
        {410, "", QStringLiteral("Не удалось проверить Telegram-код (410)."), Code::unknown, true},
        {500, "", QStringLiteral("Не удалось проверить Telegram-код (500)."), Code::unknown, true},
        {200, R"({"status":"success","user_id":"x","auth_token":""})",
         QStringLiteral("Сервер вернул неполную v5-сессию."), Code::malformedResponse, false},
        {200, "[]", QStringLiteral("Сервер вернул некорректный ответ."), Code::unknown, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // With 0 the server answers for itself; it never issued "XY", and the outcome must equal
        // that of the queued 404.
        if (c.status != 0) answer(FakeServerRoute::telegramCheckCode, c.status, c.body);
        const auto failure = signInFailure(authenticator_->checkTelegramCode(QStringLiteral("XY")));
        EXPECT_EQ(failure.message(), c.message);
        EXPECT_EQ(failure.code(), c.code);
        EXPECT_EQ(failure.retryable(), c.retryable);
    }
    expectPreviousSession();
}

// Reserved characters in a code must not change which endpoint is called: "/" becomes %2F, "?"
// %3F, "=" %3D, "#" %23, a space %20 and "%" itself %25. Unescaped, "../../auth/logout" could
// resolve to another path and "?" would begin a query.
TEST_F(HttpOnlineAuthenticatorTest, TheTelegramCodeIsOnePathSegmentWhateverItHolds) {
    const struct {
        QString code;
        QByteArray target;
    } cases[] = {
        {QStringLiteral("AB12"), "/auth/telegram/verify_code/AB12"},
        {QStringLiteral("../../auth/logout"), "/auth/telegram/verify_code/..%2F..%2Fauth%2Flogout"},
        {QStringLiteral("x?admin=1#f"), "/auth/telegram/verify_code/x%3Fadmin%3D1%23f"},
        {QStringLiteral("a b%"), "/auth/telegram/verify_code/a%20b%25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        // Emptied for each row, because onlyRequest() expects a single entry in the log.
        server_.clearRequestLog();
        // The call fails in each row; what matters is the target the server saw, so the exception
        // is dropped.
        signInFailure(authenticator_->checkTelegramCode(c.code));  // unknown to the server
        EXPECT_EQ(onlyRequest().target, c.target);
    }
    server_.clearRequestLog();
    // Escaping cannot help with these: dots are unreserved characters, so "." and ".." would
    // remain path steps, and an empty code leaves no segment at all. They are refused before
    // anything is sent.
    for (const QString& code : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
        EXPECT_THROW(runTask(authenticator_->checkTelegramCode(code)), ArgumentError);
    }
    EXPECT_EQ(server_.requestCount(), 0u);
}

// Transport failures are not turned into sign-in exceptions: the caller gets the HTTP client's own
// error and can tell a timeout, an unreachable server and a dropped connection apart by its kind.
TEST_F(HttpOnlineAuthenticatorTest, AMissingOrBrokenConnectionReachesTheCallerAsItIs) {
    OnlineTimeouts quick;
    // Must stay well below the 2000 ms delay queued next, or the calls would receive answers
    // instead of timing out.
    quick.signIn = 200ms;
    HttpOnlineAuthenticator slow(session_, serverBase(), quick);
    // One delayed answer for each of the four calls of the slow authenticator. The offline one
    // never reaches this server and uses none.
    server_.queueFault(FakeServerRoute::any, FakeServerFault::delay(2000).times(4));
    using Call = std::function<QCoro::Task<void>(HttpOnlineAuthenticator&)>;
    // Wraps the four calls as Task<void>, dropping their results, so one loop can run them. The
    // lambdas capture nothing, so the coroutines do not depend on the lambda objects; the
    // authenticator passed in must outlive the task.
    const Call calls[] = {
        [](HttpOnlineAuthenticator& a) -> QCoro::Task<void> {
            co_await a.sendEmailCode(QStringLiteral("a@b.org"));
        },
        [](HttpOnlineAuthenticator& a) -> QCoro::Task<void> {
            co_await a.verifyEmailCode(QStringLiteral("a@b.org"), QStringLiteral("1"));
        },
        [](HttpOnlineAuthenticator& a) -> QCoro::Task<void> { co_await a.generateTelegramCode(); },
        [](HttpOnlineAuthenticator& a) -> QCoro::Task<void> {
            co_await a.checkTelegramCode(QStringLiteral("AB"));
        },
    };
    // Nothing listens on this port, so the connection itself fails and no timeout is involved.
    HttpOnlineAuthenticator offline(session_, fixedBaseUri(closedLoopbackPort()));
    for (const Call& call : calls) {
        EXPECT_EQ(
            failureOf<OnlineHttpClientError>(call(slow), Kind::unexpectedStatus, QString()).kind(),
            Kind::timeout);
        EXPECT_EQ(failureOf<OnlineHttpClientError>(call(offline), Kind::unexpectedStatus, QString())
                      .kind(),
                  Kind::offline);
    }
    // Removes delays that may be left over, so the next request meets the closed connection and
    // nothing else.
    server_.clearFaults();
    // Covers three requests, so a repeated attempt after the first close gets no answer either.
    server_.queueFault(FakeServerRoute::any, FakeServerFault::closeBeforeAnswer().times(3));
    EXPECT_EQ(failureOf<OnlineHttpClientError>(calls[1](*authenticator_), Kind::unexpectedStatus,
                                               QString())
                  .kind(),
              Kind::connectionLost);
    expectPreviousSession();
}

// Closing must end a running sign-in promptly, keep its late result out of the session and turn
// away new calls before they reach the network.
TEST_F(HttpOnlineAuthenticatorTest, ClosingStopsASignInOnItsWayAndRefusesLaterCalls) {
    server_.online().setEmailAccount("ada@example.org", "c0ffee00-0000-4abc-8def-00000000beef");
    // The server signs in but keeps its answer back: the sign-in is still on its way.
    server_.queueFault(FakeServerRoute::emailVerifyCode, FakeServerFault::delay(60000));
    std::optional<OnlineHttpClientError> failure;
    bool finished = false;
    // The locals are passed as parameters and not captured: the lambda is a temporary that is gone
    // after this statement, while the coroutine runs on. References to parameters' targets stay
    // valid because the test waits for the end below.
    [](HttpOnlineAuthenticator& authenticator, std::optional<OnlineHttpClientError>& failure,
       bool& finished) -> QCoro::Task<void> {
        try {
            co_await authenticator.verifyEmailCode(QStringLiteral("ada@example.org"),
                                                   QStringLiteral("1"));
        } catch (const OnlineHttpClientError& error) {
            failure = error;
        }
        // Reached after success or the caught error. Any other exception leaves it false, and the
        // wait below then fails.
        finished = true;
    }(*authenticator_, failure, finished);
    // Waits until the request has arrived, so that close() really meets a sign-in in progress and
    // not one that has yet to start.
    ASSERT_TRUE(processEventsUntil([&] { return server_.requestCount() == 1; }));

    authenticator_->close();
    ASSERT_TRUE(processEventsUntil([&] { return finished; }));
    ASSERT_TRUE(failure.has_value());
    // The caller sees a close in the same way as a connection dropped by the server.
    EXPECT_EQ(failure->kind(), Kind::connectionLost);
    expectPreviousSession();
    EXPECT_THROW(runTask(authenticator_->sendEmailCode(QStringLiteral("ada@example.org"))),
                 StateError);
    // Still the one request from before: the refused call sent nothing.
    EXPECT_EQ(server_.requestCount(), 1u);
}

#include "data/network/online_answers.h"

#include <gtest/gtest.h>

#include "data/network/online_service_errors.h"
#include "data/preferences/memory_sync_v5_session.h"
#include "support/run_task.h"
#include "support/test_constants.h"
#include "utils/format_error.h"
#include "utils/type_error.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

OnlineHttpResponse answer(const QByteArray& body, qsizetype limit = kOnlineMaxAnswerBytes) {
    OnlineHttpResponse response;
    response.status = 200;
    response.body = body;
    response.maxBodyBytes = limit;
    return response;
}

}  // namespace

TEST(OnlineAnswersTest, AJsonObjectIsReadAndAnyOtherValueIsAMalformedAnswer) {
    EXPECT_EQ(onlineJsonObject(answer(R"({"b":1,"a":2})")).dump(), R"({"b":1,"a":2})");
    for (const char* body : {"[]", "[{}]", "\"text\"", "12", "null", "true"}) {
        SCOPED_TRACE(body);
        try {
            onlineJsonObject(answer(body));
            ADD_FAILURE() << "accepted";
        } catch (const OnlineAuthenticationException& failure) {
            EXPECT_EQ(failure.message(), QStringLiteral("Сервер вернул некорректный ответ."));
            EXPECT_TRUE(failure.retryable());
            EXPECT_EQ(failure.code(), OnlineAuthenticationErrorCode::unknown);
            EXPECT_EQ(failure.retryAfter(), std::nullopt);
        }
    }
}

TEST(OnlineAnswersTest, TextThatIsNotJsonOrTooLargeOrTooDeepIsAFormatError) {
    const QByteArray deep = QByteArray(200, '[') + QByteArray(200, ']');
    const struct {
        QByteArray body;
        qsizetype limit;
    } cases[] = {
        {"", kOnlineMaxAnswerBytes},         {"<html>502</html>", kOnlineMaxAnswerBytes},
        {R"({"a":)", kOnlineMaxAnswerBytes}, {"{\"a\":\"\xff\"}", kOnlineMaxAnswerBytes},
        {R"({"a":"0123456789"})", 10},       {deep, kOnlineMaxAnswerBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.left(40).toStdString());
        EXPECT_THROW(onlineJsonObject(answer(c.body, c.limit)), FormatError);
        EXPECT_THROW(onlineJsonBody(answer(c.body, c.limit)), FormatError);
    }
}

TEST(OnlineAnswersTest, TheErrorCodeIsReadOnlyFromAnErrorObject) {
    const struct {
        QByteArray body;
        std::optional<QString> code;
    } cases[] = {
        {R"({"error":{"code":"minimum_client_version","message":"x"}})",
         QStringLiteral("minimum_client_version")},
        {R"({"error":{"code":""}})", QString()},
        {R"({"error":{"message":"x"}})", std::nullopt},
        {R"({"error":{"code":null}})", std::nullopt},
        {R"({"error":"schema_unavailable"})", std::nullopt},
        {R"({"detail":{"code":"x"}})", std::nullopt},
        {R"([{"error":{"code":"x"}}])", std::nullopt},
        {"<html>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        EXPECT_EQ(onlineErrorCode(answer(c.body)), c.code);
    }
    // Past the limit the body is not read at all.
    EXPECT_EQ(onlineErrorCode(answer(R"({"error":{"code":"x"}})", 5)), std::nullopt);
    EXPECT_THROW(onlineErrorCode(answer(R"({"error":{"code":5}})")), TypeError);
    EXPECT_THROW(onlineErrorCode(answer(R"({"error":{"code":["x"]}})")), TypeError);
}

TEST(OnlineTokenGateTest, OnlyASendableTokenOfTheScopesAccountPasses) {
    const QString account = QString::fromStdString(kAccount);
    const QString other = QString::fromStdString(kOtherAccount);
    const struct {
        const char* name;
        std::optional<QString> sessionAccount;
        QString token;
        RepositoryScope scope;
        bool passes;
    } cases[] = {
        {"own account", account, QStringLiteral("tok"), RepositoryScope::onlineAccount(account),
         true},
        {"upper-case scope", account, QStringLiteral("tok"),
         RepositoryScope::onlineAccount(account.toUpper()), true},
        {"another account", other, QStringLiteral("tok"), RepositoryScope::onlineAccount(account),
         false},
        {"no session", std::nullopt, {}, RepositoryScope::onlineAccount(account), false},
        {"a local profile", account, QStringLiteral("tok"), RepositoryScope::localProfile(account),
         false},
        {"a token with a line break", account, QStringLiteral("tok\r\nX: 1"),
         RepositoryScope::onlineAccount(account), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySyncV5Session session;
        if (c.sessionAccount) runTask(session.save(*c.sessionAccount, c.token));
        try {
            EXPECT_EQ(requireAccountToken(session, c.scope), c.token);
            EXPECT_TRUE(c.passes);
        } catch (const OnlineAiChatException& refused) {
            EXPECT_FALSE(c.passes);
            EXPECT_EQ(refused.message(), QStringLiteral("Требуется повторный вход."));
            EXPECT_EQ(refused.statusCode(), 401);
        }
        // The gate never changes the session.
        EXPECT_EQ(session.accountUuid(), c.sessionAccount);
    }
}

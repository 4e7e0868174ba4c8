// Storage and assistant usage and the latest app version of HttpOnlineAppServices.

#include <gtest/gtest.h>

#include "data/network/http_online_app_services.h"
#include "data/network/online_service_errors.h"
#include "support/online_fixture.h"
#include "utils/format_error.h"

using namespace vellumby;
using namespace vellumby::test;
using namespace std::chrono_literals;

namespace {

using Failure = OnlineUsageFailureCode;

// Names a failure for EXPECT_STREQ, so a mismatch prints a word instead of a number. The code's
// integer value is the array index, so the strings have to stay in the order of the enumerators
// and cover all of them. A new or moved enumerator needs the same change here.
const char* failureName(Failure code) {
    static const char* const names[] = {"authRequired", "quotaExceeded", "storageUnavailable",
                                        "usageUnavailable", "invalidResponse"};
    return names[int(code)];
}

// Pairs a canned server answer with the service call that reads it. The body builders supply valid
// counts by default, so a test can spell out just the members it is about, or replace the counts
// to test those.
class UsageTest : public AppServicesTest {
protected:
    // Runs a call that should fail and hands back its exception for the test to inspect.
    template <typename T>
    static OnlineUsageException usageFailure(QCoro::Task<T> task) {
        // The code and the empty message are not expectations: callers find other codes and texts
        // in the returned exception. A test that expects invalidResponse should therefore check
        // the message too, since the code alone equals the one passed here. The task is moved
        // because a QCoro task cannot be copied.
        return failureOf<OnlineUsageException>(std::move(task), Failure::invalidResponse,
                                               QString());
    }
    OnlineStorageStatus storage(const QByteArray& body) {
        // The answer has to be in place before the call starts, because the call fetches it from
        // the fake server.
        answer(FakeServerRoute::storage, 200, body);
        return runTask(services_->getStorageStatus(scope_));
    }
    // A storage body with the members given after the account and the three counts.
    static QByteArray storageBody(const char* members, const char* counts = nullptr) {
        // Joins account, counts and members into one JSON object. The comma before the members is
        // written only if there are some, so an empty string still gives valid JSON. Null is
        // allowed for the counts, which then default to 10 of 100 used, but not for the members,
        // which are dereferenced.
        return QByteArray(R"({"account_id":")") + kAccount.c_str() + "\"," +
               (counts ? counts : R"("used_bytes":10,"limit_bytes":100,"available_bytes":90)") +
               (*members ? "," : "") + members + "}";
    }
    // Same scheme as storageBody, but with token counts and without an account id.
    static QByteArray usageBody(const char* members, const char* counts = nullptr) {
        return QByteArray("{") +
               (counts ? counts : R"("used_tokens":10,"limit_tokens":100,"available_tokens":90)") +
               (*members ? "," : "") + members + "}";
    }
    // Serves the given body as the latest version and compares it with the running one; an empty
    // optional means that there is nothing newer.
    std::optional<QString> newer(const QString& current, const QByteArray& latestBody) {
        answer(FakeServerRoute::appVersion, 200, latestBody);
        return runTask(services_->newerAppVersion(current));
    }
};

}  // namespace

TEST_F(UsageTest, StorageAndTokenUsageAreReadFromTheServer) {
    // Seeds the fake server with used and limit values. The expected remainders follow from them:
    // 1000 - 700 = 300 bytes and 100 - 95 = 5 tokens.
    server_.online().setStorage(kAccount, 700, 1000);
    server_.online().setAiTokens(kAccount, 95, 100);
    const OnlineStorageStatus storage = runTask(services_->getStorageStatus(scope_));
    EXPECT_EQ(storage.tariffCode, QStringLiteral("free"));
    EXPECT_EQ(storage.usedBytes, 700);
    EXPECT_EQ(storage.limitBytes, 1000);
    EXPECT_EQ(storage.availableBytes, 300);
    EXPECT_EQ(storage.quotaState, OnlineQuotaState::available);
    // 700 of 1000 is exactly 0.7, which already counts as near the limit but is not yet critical.
    EXPECT_TRUE(storage.isNearLimit());
    EXPECT_FALSE(storage.isCritical());
    const OnlineAiUsage usage = runTask(services_->getAiUsage(scope_));
    EXPECT_EQ(usage.usedTokens, 95);
    EXPECT_EQ(usage.limitTokens, 100);
    EXPECT_EQ(usage.availableTokens, 5);
    EXPECT_EQ(usage.periodKind, QStringLiteral("month"));
    EXPECT_EQ(usage.resetsAt, QDateTime(QDate(2024, 5, 31), QTime(0, 0), Qt::UTC));
    // QDateTime equality compares instants, so a local time for the same moment would pass the
    // check above. The time spec is checked separately to make sure that the value is held in UTC.
    EXPECT_EQ(usage.resetsAt->timeSpec(), Qt::UTC);

    const auto log = server_.requestLog();
    // An ASSERT, because the loop below indexes both entries and must not run on a shorter log.
    ASSERT_EQ(log.size(), 2u);
    const QByteArray targets[] = {"/api/storage", "/api/ai/usage"};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(log[i].method, "GET");
        EXPECT_EQ(log[i].target, targets[i]);
        EXPECT_EQ(log[i].header("Authorization"), "Bearer " + QByteArray::fromStdString(kToken));
        EXPECT_EQ(log[i].header("X-Client-Version"), "5");
        // These are GET requests without a body, so no content type is expected.
        EXPECT_TRUE(log[i].header("Content-Type").isEmpty());
    }
}

TEST(OnlineUsageValuesTest, TheUsageFractionIsHeldBetweenZeroAndOne) {
    // The rows sit on the edges. A limit of 0 gives fraction 0 instead of a division by zero, and
    // 150 of 100 is held at 1 instead of 1.5. 0.7 is near the limit while 0.69 is not, and 0.9 is
    // both near and critical.
    const struct {
        qint64 used;
        qint64 limit;
        double fraction;
        bool near;
        bool critical;
    } cases[] = {
        {5, 0, 0, false, false},       {150, 100, 1, true, true},  {70, 100, 0.7, true, false},
        {69, 100, 0.69, false, false}, {90, 100, 0.9, true, true}, {0, 100, 0, false, false},
    };
    for (const auto& c : cases) {
        // Only the two counts are set, so the fraction and both flags are judged from them and not
        // from a quota state sent by the server.
        OnlineStorageStatus storage;
        storage.usedBytes = c.used;
        storage.limitBytes = c.limit;
        EXPECT_DOUBLE_EQ(storage.usageFraction(), c.fraction);
        EXPECT_EQ(storage.isNearLimit(), c.near);
        EXPECT_EQ(storage.isCritical(), c.critical);
        // Token usage has to follow the same clamping, so it is fed the same counts; only its
        // fraction is compared.
        OnlineAiUsage usage;
        usage.usedTokens = c.used;
        usage.limitTokens = c.limit;
        EXPECT_DOUBLE_EQ(usage.usageFraction(), c.fraction);
    }
}

TEST_F(UsageTest, AStorageAnswerIsReadByItsTariffAndStatus) {
    // The tariff may be an object with a code or a plain string. Fractions are cut towards zero:
    // 10.7 used bytes read as 10, and -0.5 available bytes are accepted, whereas a used count of
    // -1 is refused in the next test. An expiry may be null or carry an offset such as +03:00.
    // Rows with null counts use the default body, hence their 10 used bytes.
    const struct {
        const char* members;
        const char* counts;
        QString tariff;
        qint64 used;
        OnlineQuotaState state;
    } cases[] = {
        {R"("tariff":{"code":"pro","valid_until":"2025-01-01T00:00:00Z","status":"active"},)"
         R"("status":"available")",
         nullptr, QStringLiteral("pro"), 10, OnlineQuotaState::available},
        {R"("tariff":"basic","status":"quota_exceeded","valid_until":null,)"
         R"("subscription_status":"trial")",
         nullptr, QStringLiteral("basic"), 10, OnlineQuotaState::exceeded},
        {R"("tariff":"basic","status":"available","valid_until":"2025-01-01T03:00:00+03:00")",
         R"("used_bytes":10.7,"limit_bytes":100,"available_bytes":-0.5)", QStringLiteral("basic"),
         10, OnlineQuotaState::available},
        // The tariff object's own expiry and state are the ones checked.
        {R"("tariff":{"code":"pro","valid_until":null,"status":null},"status":"available",)"
         R"("valid_until":"never","subscription_status":5)",
         nullptr, QStringLiteral("pro"), 10, OnlineQuotaState::available},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        const auto status = storage(storageBody(c.members, c.counts));
        EXPECT_EQ(status.tariffCode, c.tariff);
        EXPECT_EQ(status.usedBytes, c.used);
        EXPECT_EQ(int(status.quotaState), int(c.state));
    }
}

TEST_F(UsageTest, AStorageAnswerOfTheWrongShapeIsAnInvalidResponse) {
    // A well-formed answer for a different account must be refused, so one account's figures are
    // not shown for another.
    const QByteArray other =
        QByteArray(R"({"account_id":")") + kOtherAccount.c_str() +
        R"(","used_bytes":1,"limit_bytes":1,"available_bytes":0,"tariff":"t","status":"available"})";
    // The same account id in upper case is refused as well, so ids are compared case-sensitively.
    // The check depends on kAccount containing lower-case letters.
    const QByteArray upper =
        QByteArray(R"({"account_id":")") + QByteArray(kAccount.c_str()).toUpper() +
        R"(","used_bytes":1,"limit_bytes":1,"available_bytes":0,"tariff":"t","status":"available"})";
    // Covers a tariff without a usable code, a missing or unknown status, and an expiry that is a
    // number, a bare date or a time without an offset. Counts are refused when negative, missing
    // or sent as a string, and so is 1e30, which does not fit in a qint64 (about 9.2e18 at most).
    // "[]" is valid JSON but not an object.
    const QByteArray bodies[] = {
        other,
        upper,
        storageBody(R"("tariff":{"status":"active"},"status":"available")"),
        storageBody(R"("tariff":{"code":null},"status":"available")"),
        storageBody(R"("tariff":5,"status":"available")"),
        storageBody(R"("status":"available")"),
        storageBody(R"("tariff":"t","status":"unknown")"),
        storageBody(R"("tariff":"t")"),
        storageBody(R"("tariff":"t","status":"available","valid_until":"2025-01-01T00:00:00")"),
        storageBody(R"("tariff":{"code":"t","valid_until":"2025-01-01"},"status":"available")"),
        storageBody(R"("tariff":"t","status":"available","valid_until":20250101)"),
        storageBody(R"("tariff":{"code":"t","status":1},"status":"available")"),
        storageBody(R"("tariff":"t","status":"available","subscription_status":true)"),
        storageBody(R"("tariff":"t","status":"available")",
                    R"("used_bytes":-1,"limit_bytes":100,"available_bytes":90)"),
        storageBody(R"("tariff":"t","status":"available")",
                    R"("used_bytes":"1","limit_bytes":100,"available_bytes":90)"),
        storageBody(R"("tariff":"t","status":"available")",
                    R"("limit_bytes":100,"available_bytes":90)"),
        storageBody(R"("tariff":"t","status":"available")",
                    R"("used_bytes":1e30,"limit_bytes":100,"available_bytes":90)"),
        "[]",
        "not json",
    };
    for (const QByteArray& body : bodies) {
        SCOPED_TRACE(body.toStdString());
        answer(FakeServerRoute::storage, 200, body);
        const auto failure = usageFailure(services_->getStorageStatus(scope_));
        EXPECT_STREQ(failureName(failure.code()), "invalidResponse");
        // The text tells a real refusal from the empty message that usageFailure passes along.
        EXPECT_EQ(failure.message(),
                  QStringLiteral("Сервер вернул некорректное состояние хранилища."));
        // The server answered 200 here; what failed is the body, so the exception carries no HTTP
        // status.
        EXPECT_EQ(failure.statusCode(), std::nullopt);
    }
}

TEST_F(UsageTest, AnAiUsageAnswerIsReadOrRefused) {
    // 100.9 used tokens are cut to 100. The exceeded state comes with the status member, and a
    // null reset time is read as no reset time.
    answer(FakeServerRoute::aiUsage, 200,
           usageBody(R"("status":"quota_exceeded","period":{"kind":"day","resets_at":null})",
                     R"("used_tokens":100.9,"limit_tokens":100,"available_tokens":0)"));
    const OnlineAiUsage usage = runTask(services_->getAiUsage(scope_));
    EXPECT_EQ(usage.usedTokens, 100);
    EXPECT_EQ(usage.quotaState, OnlineQuotaState::exceeded);
    EXPECT_EQ(usage.periodKind, QStringLiteral("day"));
    EXPECT_EQ(usage.resetsAt, std::nullopt);
    answer(
        FakeServerRoute::aiUsage, 200,
        usageBody(
            R"("status":"available","period":{"kind":"m","resets_at":"2024-06-01T03:00:00+03:00"})"));
    // 03:00 at +03:00 is midnight UTC, so the offset has to be applied and not dropped.
    EXPECT_EQ(runTask(services_->getAiUsage(scope_)).resetsAt,
              QDateTime(QDate(2024, 6, 1), QTime(0, 0), Qt::UTC));

    // The period has to be an object whose kind is a string, so a plain "month" or a kind of 5 is
    // refused. A reset time needs an offset, a limit of -2 is out of range, and a missing
    // available count is not worked out from the other two.
    const QByteArray bodies[] = {
        usageBody(R"("status":"available")"),
        usageBody(R"("status":"available","period":"month")"),
        usageBody(R"("status":"available","period":{"kind":5})"),
        usageBody(R"("status":"available","period":{}})"),
        usageBody(R"("status":"over","period":{"kind":"m"})"),
        usageBody(
            R"("status":"available","period":{"kind":"m","resets_at":"2024-06-01T00:00:00"})"),
        usageBody(R"("status":"available","period":{"kind":"m","resets_at":"soon"})"),
        usageBody(R"("status":"available","period":{"kind":"m"})",
                  R"("used_tokens":10,"limit_tokens":-2,"available_tokens":90)"),
        usageBody(R"("status":"available","period":{"kind":"m"})",
                  R"("used_tokens":10,"limit_tokens":100)"),
        "[]",
        "<html>",
    };
    for (const QByteArray& body : bodies) {
        SCOPED_TRACE(body.toStdString());
        answer(FakeServerRoute::aiUsage, 200, body);
        const auto failure = usageFailure(services_->getAiUsage(scope_));
        EXPECT_STREQ(failureName(failure.code()), "invalidResponse");
        EXPECT_EQ(failure.message(),
                  QStringLiteral("Сервер вернул некорректные данные использования AI."));
        EXPECT_EQ(failure.statusCode(), std::nullopt);
    }
}

TEST_F(UsageTest, AnErrorAnswerIsNamedByItsCodeOrStatus) {
    // The error code may be a string under "error", or sit inside an "error" or "detail" object
    // under "code", "error" or "detail"; a null is passed over for the next candidate. An empty or
    // non-string code gives the message "HTTP 500". Known codes lead to the same failure for both
    // calls, while an unknown one such as "internal" falls back to each call's own unavailable
    // code. Status 401 outranks the code: with "quota_exceeded" it is still authRequired, and only
    // the message keeps the code.
    const struct {
        int status;
        QByteArray body;
        Failure storage;
        Failure usage;
        QString message;
    } cases[] = {
        {402, R"({"detail":{"code":"quota_exceeded"}})", Failure::quotaExceeded,
         Failure::quotaExceeded, QStringLiteral("quota_exceeded")},
        {429, R"({"error":"token_limit_exceeded"})", Failure::quotaExceeded, Failure::quotaExceeded,
         QStringLiteral("token_limit_exceeded")},
        {503, R"({"error":{"code":"object_storage_unavailable"}})", Failure::storageUnavailable,
         Failure::storageUnavailable, QStringLiteral("object_storage_unavailable")},
        {503, R"({"error":{"code":null,"error":"storage_unavailable"}})",
         Failure::storageUnavailable, Failure::storageUnavailable,
         QStringLiteral("storage_unavailable")},
        {503, R"({"error":null,"detail":{"detail":"usage_unavailable"}})",
         Failure::usageUnavailable, Failure::usageUnavailable, QStringLiteral("usage_unavailable")},
        {500, "", Failure::storageUnavailable, Failure::usageUnavailable,
         QStringLiteral("HTTP 500")},
        {500, R"({"error":{"code":""}})", Failure::storageUnavailable, Failure::usageUnavailable,
         QStringLiteral("HTTP 500")},
        {500, R"({"error":{"code":7}})", Failure::storageUnavailable, Failure::usageUnavailable,
         QStringLiteral("HTTP 500")},
        {500, R"({"error":"internal"})", Failure::storageUnavailable, Failure::usageUnavailable,
         QStringLiteral("internal")},
        {401, R"({"error":"quota_exceeded"})", Failure::authRequired, Failure::authRequired,
         QStringLiteral("quota_exceeded")},
        {401, "", Failure::authRequired, Failure::authRequired, QStringLiteral("HTTP 401")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body.toStdString());
        // The same answer is served on both routes in turn, so the two expected columns differ
        // only by which call reads it.
        answer(FakeServerRoute::storage, c.status, c.body);
        const auto storage = usageFailure(services_->getStorageStatus(scope_));
        EXPECT_STREQ(failureName(storage.code()), failureName(c.storage));
        EXPECT_EQ(storage.message(), c.message);
        // Unlike a malformed 200 answer, an error answer passes its HTTP status on to the caller.
        EXPECT_EQ(storage.statusCode(), c.status);

        answer(FakeServerRoute::aiUsage, c.status, c.body);
        const auto usage = usageFailure(services_->getAiUsage(scope_));
        EXPECT_STREQ(failureName(usage.code()), failureName(c.usage));
        EXPECT_EQ(usage.message(), c.message);
        EXPECT_EQ(usage.statusCode(), c.status);
    }
    // A 401 of the usage calls leaves the session alone.
    expectSignedIn();
}

TEST_F(UsageTest, TheGateAndAFailedRequestAreUsageFailures) {
    // A separate instance with short timeouts gives up before the 2000 ms delay ends, which keeps
    // the test from waiting for the default ones.
    auto quick = makeServices(quickTimeouts());
    server_.queueFault(FakeServerRoute::storage, FakeServerFault::delay(2000));
    const auto slow = usageFailure(quick->getStorageStatus(scope_));
    EXPECT_STREQ(failureName(slow.code()), "storageUnavailable");
    // Only the prefix is compared, because the text after the colon depends on the underlying
    // network error.
    EXPECT_TRUE(
        slow.message().startsWith(QStringLiteral("Не удалось загрузить состояние хранилища: ")));
    EXPECT_EQ(slow.statusCode(), std::nullopt);
    // Nothing listens on this port, so the connection itself fails and there is no HTTP status to
    // report.
    auto offline = makeServices({}, nullptr, fixedBaseUri(closedLoopbackPort()));
    const auto unreachable = usageFailure(offline->getAiUsage(scope_));
    EXPECT_STREQ(failureName(unreachable.code()), "usageUnavailable");
    EXPECT_TRUE(unreachable.message().startsWith(
        QStringLiteral("Не удалось загрузить использование AI: ")));
    EXPECT_EQ(unreachable.statusCode(), std::nullopt);

    // Empties the log so that the final count covers only what happens after the account change.
    server_.clearRequestLog();
    // scope_ still belongs to the first account, so from here on both calls are made with a scope
    // that no longer matches the session.
    signInAsOtherAccount();
    const auto storage = usageFailure(services_->getStorageStatus(scope_));
    const auto usage = usageFailure(services_->getAiUsage(scope_));
    for (const auto& refused : {storage, usage}) {
        EXPECT_STREQ(failureName(refused.code()), "authRequired");
        EXPECT_EQ(refused.message(), QStringLiteral("Требуется повторный вход."));
        // This 401 is set by the client itself, since the count below shows that no request
        // reached the server.
        EXPECT_EQ(refused.statusCode(), 401);
    }
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(UsageTest, ANewerReleaseIsFoundByItsNumbers) {
    // Parts are compared as numbers from left to right: 0.10.0 is newer than 0.3.1 because 10 > 3,
    // though as text "10" sorts before "3". What follows the "+" does not make a release newer,
    // but it is kept in the returned string, as in "0.3.2+5". The 20- and 21-digit parts exceed 64
    // bits, so converting them to a built-in integer would overflow.
    const struct {
        const char* current;
        const char* latest;
        std::optional<QString> newer;
    } cases[] = {
        {"0.3.1", "0.3.2+5", QStringLiteral("0.3.2+5")},
        {"0.3.1", "0.3.1+40", std::nullopt},
        {"0.3.1", "0.10.0", QStringLiteral("0.10.0")},
        {"0.3.1", "0.3.0", std::nullopt},
        {"0.3.1", "1.0.0", QStringLiteral("1.0.0")},
        {"1.0.0", "0.99.99", std::nullopt},
        {"0.3.1+7", "0.3.1", std::nullopt},
        {"99999999999999999999.0.0", "100000000000000000000.0.0",
         QStringLiteral("100000000000000000000.0.0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " -> " + c.latest);
        EXPECT_EQ(newer(QString::fromLatin1(c.current),
                        QByteArray(R"({"latest_version":")") + c.latest + "\"}"),
                  c.newer);
    }
    // The table above has already sent one request per row; without this, onlyRequest would find
    // more than one.
    server_.clearRequestLog();
    // The result is dropped, because only the request that was sent matters here.
    runTask(services_->newerAppVersion(QStringLiteral("0.0.1")));
    const FakeRequestRecord sent = onlyRequest();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/api/app/version");
    EXPECT_EQ(sent.header("Accept"), "application/json");
    EXPECT_EQ(sent.header("X-Client-Version"), "5");
    // The version check goes out without the bearer token that the storage and usage calls send.
    EXPECT_TRUE(sent.header("Authorization").isEmpty());
}

TEST_F(UsageTest, TheVersionCheckFailsWithPlainErrors) {
    // An invalid running version fails before any request.
    for (const QString& current :
         {QStringLiteral("0.03.1"), QStringLiteral("1.2"), QStringLiteral("v1.2.3"),
          QStringLiteral("1.2.3-beta"), QStringLiteral("1.2.3\n"),
          QStringLiteral("1.2.") + QString(61, QLatin1Char('1'))}) {
        // The rows cover a leading zero, a missing part, a prefix, a pre-release suffix and a
        // trailing newline, which a loosely anchored pattern could let through. The last one has a
        // valid form but is 4 + 61 = 65 characters long, so it is its length that gets it refused.
        SCOPED_TRACE(current.toStdString());
        const auto failure = failureOf<FormatError>(services_->newerAppVersion(current), QString());
        EXPECT_EQ(failure.message(), QStringLiteral("Invalid release version"));
    }
    EXPECT_EQ(server_.requestCount(), 0u);

    // The running version is valid in these calls, so the error must come from the answer. A
    // malformed version string gives the same message as a bad running version, while a number or
    // an absent member counts as missing.
    const struct {
        QByteArray body;
        QString message;
    } answers[] = {
        {R"({"latest_version":"0.03.1"})", QStringLiteral("Invalid release version")},
        {R"({"latest_version":7})", QStringLiteral("Missing app version")},
        {R"({})", QStringLiteral("Missing app version")},
    };
    for (const auto& c : answers) {
        answer(FakeServerRoute::appVersion, 200, c.body);
        EXPECT_EQ(
            failureOf<FormatError>(services_->newerAppVersion(QStringLiteral("0.3.1")), QString())
                .message(),
            c.message);
    }
    answer(FakeServerRoute::appVersion, 503, "");
    // Kind::timeout is only an argument that failureOf needs, not the expected kind; the message
    // and the status 503 below identify the real error.
    const auto unavailable =
        failureOf<OnlineHttpClientError>(services_->newerAppVersion(QStringLiteral("0.3.1")),
                                         OnlineHttpClientError::Kind::timeout, QString());
    EXPECT_EQ(unavailable.message(), QStringLiteral("App version unavailable (503)"));
    EXPECT_EQ(unavailable.statusCode(), 503);
    auto quick = makeServices(quickTimeouts());
    server_.queueFault(FakeServerRoute::appVersion, FakeServerFault::delay(2000));
    // The kind passed in is deliberately not a timeout, so isTimeout can hold only if the call
    // itself reported one.
    EXPECT_TRUE(failureOf<OnlineHttpClientError>(quick->newerAppVersion(QStringLiteral("0.3.1")),
                                                 OnlineHttpClientError::Kind::unexpectedStatus,
                                                 QString())
                    .isTimeout());
}

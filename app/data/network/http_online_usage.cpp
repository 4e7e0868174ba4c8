// Storage and assistant usage and the latest app version of HttpOnlineAppServices.

#include <QRegularExpression>

#include "data/network/http_online_app_services_state.h"
#include "utils/format_error.h"

namespace vellumby {

namespace {

using State = HttpOnlineAppServices::State;
using Failure = OnlineUsageFailureCode;
using namespace online_reading;

// The server's error codes with a usage failure of their own.
const std::map<QString, Failure>& usageFailuresByCode() {
    // Built on the first call and shared afterwards. Two codes may lead to one failure, as both
    // quota codes do; a code not listed leaves the caller's fallback in place.
    static const std::map<QString, Failure> failures = {
        {QStringLiteral("quota_exceeded"), Failure::quotaExceeded},
        {QStringLiteral("token_limit_exceeded"), Failure::quotaExceeded},
        {QStringLiteral("storage_unavailable"), Failure::storageUnavailable},
        {QStringLiteral("object_storage_unavailable"), Failure::storageUnavailable},
        {QStringLiteral("usage_unavailable"), Failure::usageUnavailable},
    };
    return failures;
}

// A member that is neither absent nor null.
const Json* presentMember(const Json& object, const char* key) {
    // The pointer refers into `object`, so it may be used only while that object lives.
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// The error code of an error answer: "error" (or "detail"), itself when text, else its
// "code", "error" or "detail"; none unless that is non-empty text.
std::optional<QString> responseErrorCode(const OnlineHttpResponse& response) {
    // The body may be anything, for instance a proxy's HTML page, so parsing must not throw: a
    // text that is not a JSON object just has no code.
    const Json body =
        json_text::tryParse(std::string_view(response.body.constData(), response.body.size()),
                            static_cast<std::size_t>(response.maxBodyBytes));
    if (body.is_discarded() || !body.is_object()) return std::nullopt;
    // A null "error" falls through to "detail", but one of a wrong type does not: {"error": 5,
    // "detail": "x"} gives no code.
    const Json* error = presentMember(body, "error");
    if (!error) error = presentMember(body, "detail");
    // Only one level is opened: {"error": {"code": "quota_exceeded"}} gives "quota_exceeded". If
    // none of the three members is present, `error` becomes null and the next test catches it.
    if (error && error->is_object()) {
        const Json* inner = presentMember(*error, "code");
        if (!inner) inner = presentMember(*error, "error");
        if (!inner) inner = presentMember(*error, "detail");
        error = inner;
    }
    if (!error || !error->is_string() || error->get_ref<const std::string&>().empty())
        return std::nullopt;
    return jsonText(*error);
}

// The fallback says what the failure means for this call when the server names no known code. The
// message is the server's code even if it is not in the map, else the status, as in "HTTP 502".
OnlineUsageException usageFailure(const OnlineHttpResponse& response, Failure fallback) {
    const std::optional<QString> code = responseErrorCode(response);
    Failure failure = fallback;
    // Status 401 outranks the code in the body: whatever the server names, the user has to sign in
    // again.
    if (response.status == 401) {
        failure = Failure::authRequired;
    } else if (code) {
        const auto known = usageFailuresByCode().find(*code);
        if (known != usageFailuresByCode().end()) failure = known->second;
    }
    return OnlineUsageException(
        failure, code.value_or(QStringLiteral("HTTP ") + QString::number(response.status)),
        response.status);
}

// The token gate and the request of a usage call, with its failures as usage failures.
QCoro::Task<OnlineHttpResponse> usageGet(std::shared_ptr<State> state, RepositoryScope scope,
                                         QString path, Failure unavailable,
                                         const char* connectionPrefix) {
    // Filled inside the try block and read after it. Past the connectionFailure test it always
    // holds a value, because any other exception has left the coroutine by then.
    std::optional<OnlineHttpResponse> response;
    std::optional<QString> connectionFailure;
    try {
        response = co_await state->authorizedGet(scope, path);
    } catch (const OnlineAiChatException& refused) {
        // The refusal of authorizedGet has the exception type of the chat; it is translated so
        // that usage callers need to catch only usage failures.
        throw OnlineUsageException(Failure::authRequired, refused.message(), refused.statusCode());
    } catch (const OnlineHttpClientError& failure) {
        connectionFailure = failure.message();
    } catch (const StateError& failure) {  // a closed client or an unusable server address
        connectionFailure = failure.message();
    }
    // Both kinds of connection trouble meet here and get the caller's `unavailable` code, without
    // an HTTP status.
    if (connectionFailure) {
        throw OnlineUsageException(unavailable,
                                   QString::fromUtf8(connectionPrefix) + *connectionFailure);
    }
    if (response->status != 200) throw usageFailure(*response, unavailable);
    co_return std::move(*response);
}

// A count: a number not negative once cut toward zero.
qint64 count(const Json& object, const char* key) {
    // A missing count is an error, not zero: zero would read as a real quota figure. A value of
    // -0.5 is cut to 0 and passes, while -1.5 becomes -1 and is refused.
    const auto it = object.find(key);
    if (it == object.end()) throw FormatError(QStringLiteral("A count is missing"));
    const qint64 value = truncated(*it);
    if (value < 0) throw FormatError(QStringLiteral("A count is negative"));
    return value;
}

OnlineQuotaState quotaState(const Json& object) {
    // A missing "status" is read as null, matches neither text and ends in the exception, so an
    // unknown state is never taken for an available quota.
    const Json status = object.value("status", Json());
    if (status == "available") return OnlineQuotaState::available;
    if (status == "quota_exceeded") return OnlineQuotaState::exceeded;
    throw FormatError(QStringLiteral("Unknown quota status"));
}

// Absent, null, or an instant with its zone.
std::optional<QDateTime> optionalUtcInstant(const Json* value) {
    if (!value || value->is_null()) return std::nullopt;
    const auto instant = value->is_string() ? zonedInstant(jsonText(*value)) : std::nullopt;
    if (!instant) throw FormatError(QStringLiteral("Not an instant with a zone"));
    return instant;
}

// The answer must name the account that was asked about; otherwise one user's figures could be
// shown under another's scope.
OnlineStorageStatus readStorage(const Json& body, const RepositoryScope& scope) {
    const auto account = body.find("account_id");
    if (account == body.end() || !account->is_string() || jsonText(*account) != scope.uuid())
        throw FormatError(QStringLiteral("Another account's storage"));
    OnlineStorageStatus status;
    status.usedBytes = count(body, "used_bytes");
    status.limitBytes = count(body, "limit_bytes");
    status.availableBytes = count(body, "available_bytes");
    const Json tariff = body.value("tariff", Json());
    const bool tariffObject = tariff.is_object();
    // The tariff is either a plain text or an object with a "code". An object without a usable
    // code is passed on as it is and fails the text test below.
    const Json code = tariffObject && presentMember(tariff, "code") ? tariff["code"] : tariff;
    if (!code.is_string()) throw FormatError(QStringLiteral("No tariff code"));
    status.tariffCode = jsonText(code);
    status.quotaState = quotaState(body);
    // Presence decides, not content: a null "valid_until" inside the tariff still hides the one at
    // the top level.
    const Json& validIn = tariffObject && tariff.contains("valid_until") ? tariff : body;
    // Called for its check alone. A malformed instant rejects the answer, but the value is not
    // kept.
    optionalUtcInstant(validIn.contains("valid_until") ? &validIn["valid_until"] : nullptr);
    // Chosen like "valid_until": the tariff's own "status" comes first, then "subscription_status"
    // of the body. It too is only checked, and null is accepted.
    const Json* subscription =
        tariffObject && tariff.contains("status")
            ? &tariff["status"]
            : (body.contains("subscription_status") ? &body["subscription_status"] : nullptr);
    if (subscription && !subscription->is_null() && !subscription->is_string())
        throw FormatError(QStringLiteral("Subscription state is not text"));
    return status;
}

OnlineAiUsage readAiUsage(const Json& body) {
    OnlineAiUsage usage;
    usage.usedTokens = count(body, "used_tokens");
    usage.limitTokens = count(body, "limit_tokens");
    usage.availableTokens = count(body, "available_tokens");
    const Json period = body.value("period", Json());
    // Must come before period["kind"]: reading an absent key of a const JSON object with [] is
    // undefined behaviour. The contains() test for "resets_at" below is there for the same reason.
    if (!period.is_object() || !isTextMember(period, "kind"))
        throw FormatError(QStringLiteral("No usage period"));
    usage.periodKind = jsonText(period["kind"]);
    usage.quotaState = quotaState(body);
    usage.resetsAt =
        optionalUtcInstant(period.contains("resets_at") ? &period["resets_at"] : nullptr);
    return usage;
}

// The three numbers of a release version ("1.2.3" or "1.2.3+45"), as decimal texts without
// leading zeros (so that they compare as integers of any size).
std::array<QString, 3> releaseVersionParts(const QString& version) {
    // The pattern ends in \z instead of $, which would let a trailing line break through. The
    // build number after "+" is matched but not returned, so "1.2.3+45" and "1.2.3+46" count as
    // the same release.
    static const QRegularExpression form(
        QStringLiteral("^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(\\+[0-9]+)?\\z"));
    // A longer text is not matched at all; the empty match object reports no match and leads to
    // the same exception.
    const auto match = version.size() <= 64 ? form.match(version) : QRegularExpressionMatch();
    if (!match.hasMatch()) throw FormatError(QStringLiteral("Invalid release version"));
    return {match.captured(1), match.captured(2), match.captured(3)};
}

// Compares two decimal texts without leading zeros as integers.
int compareNumbers(const QString& a, const QString& b) {
    // With no leading zeros the longer number is the larger, so "10" beats "9", which a plain text
    // comparison would get wrong. At equal length the order of the digits is the order of the
    // numbers.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

}  // namespace

QCoro::Task<OnlineStorageStatus> HttpOnlineAppServices::getStorageStatus(RepositoryScope scope) {
    auto state = state_;
    const OnlineHttpResponse response =
        co_await usageGet(state, scope, QStringLiteral("/api/storage"), Failure::storageUnavailable,
                          "Не удалось загрузить состояние хранилища: ");
    // Errors from parsing and reading alike become invalidResponse. The request stays outside this
    // block, so the failures of usageGet keep their own codes.
    try {
        co_return readStorage(onlineJsonObject(response), scope);
    } catch (const Error&) {
        throw OnlineUsageException(
            Failure::invalidResponse,
            QStringLiteral("Сервер вернул некорректное состояние хранилища."));
    }
}

QCoro::Task<OnlineAiUsage> HttpOnlineAppServices::getAiUsage(RepositoryScope scope) {
    auto state = state_;
    const OnlineHttpResponse response =
        co_await usageGet(state, scope, QStringLiteral("/api/ai/usage"), Failure::usageUnavailable,
                          "Не удалось загрузить использование AI: ");
    try {
        co_return readAiUsage(onlineJsonObject(response));
    } catch (const Error&) {
        throw OnlineUsageException(
            Failure::invalidResponse,
            QStringLiteral("Сервер вернул некорректные данные использования AI."));
    }
}

QCoro::Task<std::optional<QString>> HttpOnlineAppServices::newerAppVersion(QString currentVersion) {
    auto state = state_;
    // Parsed before the request, so an invalid current version raises FormatError without asking
    // the server.
    const std::array<QString, 3> current = releaseVersionParts(currentVersion);
    OnlineHttpRequest request;
    request.method = "GET";
    request.path = QStringLiteral("/api/app/version");
    request.headers = {online_headers::acceptJson(), online_headers::clientVersion()};
    request.timeout = state->timeouts.appVersion;
    // Sent straight through the client, not through authorizedGet: this call takes no account
    // scope and adds no token.
    const OnlineHttpResponse response = co_await state->client.send(std::move(request));
    if (response.status != 200) {
        throw OnlineHttpClientError(
            OnlineHttpClientError::Kind::unexpectedStatus,
            QStringLiteral("App version unavailable (%1)").arg(response.status), response.status);
    }
    const Json body = onlineJsonObject(response);
    if (!isTextMember(body, "latest_version"))
        throw FormatError(QStringLiteral("Missing app version"));
    const QString latestText = jsonText(body["latest_version"]);
    const std::array<QString, 3> latest = releaseVersionParts(latestText);
    for (std::size_t i = 0; i < 3; ++i) {
        // The first differing part decides. From 1.9.4 to 1.10.0 the first parts are equal, then
        // "10" beats "9" and the latest text is returned whole, with any build suffix. An older or
        // equal release gives nullopt.
        const int order = compareNumbers(latest[i], current[i]);
        if (order > 0) co_return latestText;
        if (order < 0) co_return std::nullopt;
    }
    co_return std::nullopt;
}

}  // namespace vellumby

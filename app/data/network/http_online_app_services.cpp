/*
 * Runs the session check, service start, logout and account linking over HTTP, on a State held by
 * shared pointer. The service coroutines copy that pointer before they first suspend, so a running
 * call does not depend on the object that began it. Account requests go through two State helpers
 * that take the token first and return an answer of any status; the caller then judges the status
 * and reads the JSON. Starting sets the `started` mark and logout clears it, so that the next
 * login can start the services again.
 */
#include "data/network/http_online_app_services.h"

#include <QLoggingCategory>
#include <cmath>
#include <limits>

#include "config/server_config.h"
#include "data/network/http_online_app_services_state.h"
#include "utils/date_time_utils.h"
#include "utils/format_error.h"
#include "utils/type_error.h"

Q_LOGGING_CATEGORY(lcOnlineServices, "vellumby.online.services")

namespace vellumby {

namespace {

using State = HttpOnlineAppServices::State;
using online_reading::isTextMember;

// The server's error codes that the session check reports as their own results.
const std::map<QString, OnlineSessionResult>& sessionResultsByCode() {
    // Built on the first call and then shared. A code that is not listed here ends as
    // `unavailable` in verifySession.
    static const std::map<QString, OnlineSessionResult> results = {
        {QStringLiteral("minimum_client_version"), OnlineSessionResult::updateRequired},
        {QStringLiteral("migration_required"), OnlineSessionResult::migrationRequired},
        {QStringLiteral("database_unavailable"), OnlineSessionResult::databaseUnavailable},
        {QStringLiteral("schema_unavailable"), OnlineSessionResult::schemaUnavailable},
    };
    return results;
}

// The prefix has to end with an opening bracket, since the closing one is added here: status 500
// appends "500)." to it.
QString withStatus(const char* prefix, int status) {
    return QString::fromUtf8(prefix) + QString::number(status) + QStringLiteral(").");
}

// Everything of the session check past the gate; failures are the caller's to absorb.
QCoro::Task<OnlineSessionResult> verifySession(std::shared_ptr<State> state, RepositoryScope scope,
                                               QString token) {
    OnlineHttpRequest request;
    request.method = "GET";
    request.path = QStringLiteral("/auth/verify");
    request.headers = {online_headers::bearer(token)};
    request.timeout = state->timeouts.session;
    const OnlineHttpResponse response = co_await state->client.send(std::move(request));
    if (response.status == 401) {
        co_await state->session->clear();
        co_return OnlineSessionResult::authRequired;
    }
    if (response.status == 200) {
        // An exception while the body is read leaves before either clear() is reached, so
        // checkSession answers `unavailable` and the stored session stays.
        const Json body = onlineJsonObject(response);
        // The Json() default makes an absent status compare as null, which is unequal to
        // "success", instead of throwing.
        if (body.value("status", Json()) == "success" && isTextMember(body, "account_id")) {
            const RepositoryScope confirmed =
                RepositoryScope::onlineAccount(jsonText(body["account_id"]));
            // A valid token of a different account does not match the scope and falls through to
            // the clearing below, like a body without a usable account id.
            if (confirmed == scope) co_return OnlineSessionResult::authenticated;
        }
        co_await state->session->clear();
        co_return OnlineSessionResult::authRequired;
    }
    // Statuses other than 200 and 401 get here. They say nothing certain about the token, so the
    // session is left alone.
    const std::optional<QString> code = onlineErrorCode(response);
    if (code) {
        const auto known = sessionResultsByCode().find(*code);
        if (known != sessionResultsByCode().end()) co_return known->second;
    }
    co_return OnlineSessionResult::unavailable;
}

OnlineAiChatException malformedProviders() {
    return OnlineAiChatException(QStringLiteral("Сервер вернул некорректный список аккаунтов."));
}

std::optional<OnlineProviderIdentity> providerOf(const Json& entry) {
    if (!entry.is_object() || !isTextMember(entry, "provider")) return std::nullopt;
    // `subject` wins unless it is absent or null, and only then is `id` read. With subject null
    // and id "42" the result is "42"; with subject 7 and id "42" the entry is refused, because a
    // subject of the wrong kind does not fall back.
    const auto subject = entry.find("subject");
    const Json& chosen =
        subject != entry.end() && !subject->is_null() ? *subject : entry.value("id", Json());
    if (!chosen.is_string()) return std::nullopt;
    return OnlineProviderIdentity{jsonText(entry["provider"]), jsonText(chosen)};
}

}  // namespace

namespace online_reading {

qint64 truncated(const Json& value) {
    if (value.is_number_integer()) {
        // Values above the signed maximum have to be caught before the conversion, which would
        // wrap them: 18446744073709551615 would come out as -1.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())) {
            throw FormatError(QStringLiteral("A number is out of range"));
        }
        return value.get<qint64>();
    }
    if (!value.is_number()) throw TypeError(QStringLiteral("A number was expected"));
    const double cut = std::trunc(value.get<double>());
    // The bound lies just under 2^63 (about 9.223e18), which keeps the cast defined. Writing the
    // test as a negated "less than" also refuses NaN, for which every comparison is false. A value
    // of -2.7 passes as -2.
    if (!(std::fabs(cut) < 9.2e18)) throw FormatError(QStringLiteral("A number is out of range"));
    return static_cast<qint64>(cut);
}

qint64 rounded(const Json& value) {
    if (value.is_number_float()) {
        // 2.5 becomes 3 and -2.5 becomes -3. Integers and values that are not numbers skip this
        // branch, and `truncated` converts or refuses them.
        const double nearest = std::round(value.get<double>());
        if (!(std::fabs(nearest) < 9.2e18))
            throw FormatError(QStringLiteral("A number is out of range"));
        return static_cast<qint64>(nearest);
    }
    return truncated(value);
}

qint64 truncatedOrZero(const Json& object, const char* key) {
    const auto it = object.find(key);
    // Only an absent or null member counts as 0. A member of another kind, such as the text "5",
    // still fails in `truncated`.
    if (it == object.end() || it->is_null()) return 0;
    return truncated(*it);
}

bool isTextMember(const Json& object, const char* key) {
    // find() gives the end for a JSON value that is not an object, so the answer is then false and
    // callers need no check of their own.
    const auto it = object.find(key);
    return it != object.end() && it->is_string();
}

QString textForm(const Json& value) {
    if (value.is_string()) return jsonText(value);
    // The number 7 becomes "7" and null becomes "null", so callers that want null as empty must
    // test for it first.
    return QString::fromStdString(value.dump());
}

// Two readings of a text with different local zones agree only when the text names its own
// zone ("Z" or an offset).
std::optional<QDateTime> zonedInstant(const QString& text) {
    // "2024-05-01T10:00:00" is 09:00 UTC when read at +01:00 but 08:00 UTC at +02:00, so the
    // readings differ and the text is refused. With a "Z" both give 10:00 UTC.
    const auto east = parseIsoDateTime(text, QTimeZone(3600));
    const auto farther = parseIsoDateTime(text, QTimeZone(7200));
    if (!east || !farther || *east != *farther) return std::nullopt;
    return east->toUTC();
}

}  // namespace online_reading

QCoro::Task<OnlineHttpResponse> State::authorizedGet(RepositoryScope scope, QString path) {
    // The token is taken before the request is built, so nothing is sent if the gate throws. This
    // coroutine uses State members across its await, so the caller must hold the State until it
    // finishes.
    const QString token = requireAccountToken(*session, scope);
    OnlineHttpRequest request;
    request.method = "GET";
    request.path = std::move(path);
    request.headers = {online_headers::bearer(token), online_headers::clientVersion()};
    request.timeout = timeouts.account;
    co_return co_await client.send(std::move(request));
}

QCoro::Task<OnlineHttpResponse> State::authorizedLinkPost(RepositoryScope scope) {
    const QString token = requireAccountToken(*session, scope);
    OnlineHttpRequest request;
    request.method = "POST";
    request.path = QStringLiteral("/auth/link/telegram");
    request.headers = {online_headers::bearer(token), online_headers::json(),
                       online_headers::clientVersion()};
    request.timeout = timeouts.account;
    co_return co_await client.send(std::move(request));
}

HttpOnlineAppServices::HttpOnlineAppServices(std::shared_ptr<SyncV5Session> session,
                                             std::shared_ptr<AnalyticsService> analytics,
                                             BaseUriProvider baseUriProvider,
                                             OnlineTimeouts timeouts) {
    // Both checks come before State exists, because its users dereference these pointers untested.
    // A throwing constructor also means the destructor, which dereferences state_, does not run.
    if (!session)
        throw ArgumentError(QStringLiteral("session"), QStringLiteral("must not be null"));
    if (!analytics)
        throw ArgumentError(QStringLiteral("analytics"), QStringLiteral("must not be null"));
    state_ = std::make_shared<State>(std::move(session), std::move(analytics),
                                     std::move(baseUriProvider), timeouts);
}

// Closing the client ends calls in flight instead of leaving them to their timeouts. After close()
// this is a second close of the same client, so the client has to accept that.
HttpOnlineAppServices::~HttpOnlineAppServices() { state_->client.close(); }

QCoro::Task<OnlineSessionResult> HttpOnlineAppServices::checkSession(RepositoryScope scope) {
    auto state = state_;
    const std::optional<QString> token = state->session->token();
    // These cases leave the stored session untouched: it may belong to another account than the
    // one asked about.
    if (!token || state->session->accountUuid() != scope.uuid() ||
        !online_headers::isSendableToken(*token)) {
        co_return OnlineSessionResult::authRequired;
    }
    try {
        // The await has to stay inside the try. Exceptions of verifySession surface at the
        // co_await, where the handler below can turn them into `unavailable`.
        co_return co_await verifySession(state, scope, *token);
    } catch (const std::exception& failure) {
        qCInfo(lcOnlineServices) << "Session check gave no answer:" << failure.what();
    }
    co_return OnlineSessionResult::unavailable;
}

QCoro::Task<void> HttpOnlineAppServices::startAuthenticatedServices(RepositoryScope scope) {
    auto state = state_;
    // An overlapping second call returns at once, perhaps while the first still awaits init(), so
    // its return does not prove that analytics is ready.
    if (state->started) co_return;
    state->started = true;
    co_await state->analytics->init();
    state->analytics->setUserId(scope.uuid());
    state->analytics->trackAppOpened(server_config::getAppVersion());
    co_await state->notifications.start();
}

QCoro::Task<void> HttpOnlineAppServices::logout() {
    auto state = state_;
    // The failure is kept and rethrown at the end because the local cleanup must run first, and
    // co_await is not allowed inside a catch handler.
    std::exception_ptr failure;
    const std::optional<QString> token = state->session->token();
    if (token && online_headers::isSendableToken(*token)) {
        try {
            OnlineHttpRequest request;
            request.method = "POST";
            request.path = QStringLiteral("/auth/logout");
            request.headers = {online_headers::bearer(*token)};
            request.timeout = state->timeouts.session;
            // The answer is dropped, so a 500 counts as done; only an exception from the call is
            // reported to the caller.
            co_await state->client.send(std::move(request));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    co_await state->notifications.stop();
    state->started = false;
    co_await state->session->clear();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<QList<OnlineProviderIdentity>> HttpOnlineAppServices::getLinkedProviders(
    RepositoryScope scope) {
    auto state = state_;
    const OnlineHttpResponse response =
        co_await state->authorizedGet(scope, QStringLiteral("/auth/providers"));
    if (response.status != 200) {
        throw OnlineAiChatException(
            withStatus("Не удалось загрузить привязанные аккаунты (", response.status),
            response.status);
    }
    const Json body = onlineJsonObject(response);
    const auto providers = body.find("providers");
    if (providers == body.end() || !providers->is_array()) throw malformedProviders();
    QList<OnlineProviderIdentity> result;
    for (const Json& entry : *providers) {
        const auto identity = providerOf(entry);
        // One malformed entry fails the whole list, so a caller does not take a shortened list for
        // the full one. An empty array is valid and gives an empty list.
        if (!identity) throw malformedProviders();
        result.push_back(*identity);
    }
    co_return result;
}

QCoro::Task<TelegramLinkChallenge> HttpOnlineAppServices::generateTelegramLinkCode(
    RepositoryScope scope) {
    auto state = state_;
    const OnlineHttpResponse response = co_await state->authorizedLinkPost(scope);
    if (response.status != 200) {
        throw OnlineAiChatException(
            withStatus("Не удалось получить Telegram-код (", response.status), response.status);
    }
    const Json body = onlineJsonObject(response);
    const auto code = body.find("code");
    const auto expires = body.find("expires_at");
    // A time without its own zone is read in the system's zone and converted to UTC on return: at
    // +03:00, 12:00 becomes 09:00 UTC. An absent member gives no time and is refused below
    // together with a bad code.
    const std::optional<QDateTime> expiresAt =
        expires == body.end()
            ? std::nullopt
            : parseIsoDateTime(online_reading::textForm(*expires), QTimeZone::systemTimeZone());
    if (code == body.end() || !code->is_string() || code->get_ref<const std::string&>().empty() ||
        !expiresAt) {
        throw OnlineAiChatException(QStringLiteral("Сервер вернул некорректный Telegram-код."));
    }
    co_return TelegramLinkChallenge{jsonText(*code), expiresAt->toUTC()};
}

QCoro::Task<TelegramLinkStatus> HttpOnlineAppServices::checkTelegramLinkCode(RepositoryScope scope,
                                                                             QString code) {
    auto state = state_;
    const QString path =
        QStringLiteral("/auth/link/telegram/") + onlinePathSegment(code, QStringLiteral("code"));
    const OnlineHttpResponse response = co_await state->authorizedGet(scope, path);
    // These statuses are answers about the code and not failures, so a caller that polls sees
    // `expired` instead of an exception.
    if (response.status == 404 || response.status == 410)
        co_return TelegramLinkStatus{TelegramLinkState::expired, std::nullopt};
    if (response.status != 200) {
        throw OnlineAiChatException(
            withStatus("Не удалось проверить Telegram-код (", response.status), response.status);
    }
    const Json body = onlineJsonObject(response);
    const Json status = body.value("status", Json());
    // A status that is absent, not text or unknown ends as `failed`, so a new server word is not
    // mistaken for a link that succeeded.
    const TelegramLinkState linkState = status == "pending"   ? TelegramLinkState::pending
                                        : status == "linked"  ? TelegramLinkState::linked
                                        : status == "expired" ? TelegramLinkState::expired
                                                              : TelegramLinkState::failed;
    std::optional<QString> message;
    if (isTextMember(body, "message")) message = jsonText(body["message"]);
    co_return TelegramLinkStatus{linkState, message};
}

Stream<OnlineNotificationTarget> HttpOnlineAppServices::notificationTargets() const {
    return noNotificationTargets();
}

QCoro::Task<void> HttpOnlineAppServices::close() {
    auto state = state_;
    // The client is closed before the await, so requests already fail while notifications are
    // stopping. Unlike logout, this keeps the stored session and the `started` mark.
    state->client.close();
    co_await state->notifications.stop();
}

}  // namespace vellumby

/*
 * Signs a user in with a code requested by email or fetched for Telegram, and stores the session
 * that results. Each way takes two calls: the first obtains a code, the second exchanges it. Both
 * exchanges end in saveBody, which checks the user id and token of the answer and writes them to
 * the shared session before the caller gets a result. An unexpected HTTP status becomes an
 * OnlineAuthenticationException, with a code to branch on and the status in its text.
 */
#include "data/network/http_online_authenticator.h"

#include "data/network/online_answers.h"
#include "data/network/online_service_errors.h"
#include "domain/repositories/repository_scope.h"

namespace vellumby {

// Held by shared_ptr, and copied into a local by each coroutine: a suspended call keeps the
// session and the client alive even if the authenticator is destroyed meanwhile.
struct HttpOnlineAuthenticator::State {
    std::shared_ptr<SyncV5Session> session;
    OnlineHttpClient client;
    OnlineTimeouts timeouts;

    State(std::shared_ptr<SyncV5Session> s, BaseUriProvider provider, OnlineTimeouts t)
        : session(std::move(s)), client(std::move(provider)), timeouts(t) {}
};

namespace {

using AuthState = HttpOnlineAuthenticator::State;
using Code = OnlineAuthenticationErrorCode;

// Also stands in for the date form of "retry-after", which HTTP allows but which is not read here.
constexpr int kDefaultRetryAfterSeconds = 60;

// The prefix must end with an open bracket, since the closing one is added here: "... (" with 503
// ends as "... (503).".
QString authStatusText(const char* prefix, int status) {
    return QString::fromUtf8(prefix) + QString::number(status) + QStringLiteral(").");
}

// The parameters are taken by value because a coroutine may outlive the caller's temporaries; a
// reference could dangle after the first suspension.
QCoro::Task<OnlineHttpResponse> postJson(std::shared_ptr<AuthState> state, QString path,
                                         Json body) {
    OnlineHttpRequest request;
    request.method = "POST";
    request.path = std::move(path);
    request.headers = {online_headers::json()};
    request.body = QByteArray::fromStdString(body.dump());
    request.timeout = state->timeouts.signIn;
    co_return co_await state->client.send(std::move(request));
}

QCoro::Task<OnlineHttpResponse> get(std::shared_ptr<AuthState> state, QString path) {
    OnlineHttpRequest request;
    request.method = "GET";
    request.path = std::move(path);
    request.timeout = state->timeouts.signIn;
    co_return co_await state->client.send(std::move(request));
}

// The "retry-after" header as whole seconds, or the default when it is missing or not a
// decimal integer.
int retryAfterSeconds(const OnlineHttpResponse& response) {
    const auto header = response.header("retry-after");
    if (!header) return kDefaultRetryAfterSeconds;
    const QByteArray text = header->trimmed();
    bool ok = false;
    const int seconds = text.toInt(&ok, 10);
    // toInt alone would accept a sign, so the digits are checked too: "120" gives 120, while "-5"
    // and "+30" give the default of 60. A number too large for int leaves ok false and gives 60 as
    // well.
    const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
    return ok && digits ? seconds : kDefaultRetryAfterSeconds;
}

OnlineAuthenticationException incompleteSession() {
    return OnlineAuthenticationException(QStringLiteral("Сервер вернул неполную v5-сессию."),
                                         Code::malformedResponse, false);
}

// Saves the session that a successful sign-in answered with; gives its account.
QCoro::Task<OnlineAuthenticationResult> saveBody(std::shared_ptr<AuthState> state, Json body) {
    const auto userId = body.find("user_id");
    const auto token = body.find("auth_token");
    // The type tests come before get_ref, which throws an exception of the JSON library when the
    // value is not a string.
    if (userId == body.end() || !userId->is_string() || token == body.end() ||
        !token->is_string() || token->get_ref<const std::string&>().empty()) {
        throw incompleteSession();
    }
    // A token that cannot travel in a header would never authenticate a request.
    if (!online_headers::isSendableToken(jsonText(*token))) throw incompleteSession();
    // The uuid of the scope, not the raw "user_id", is both saved and returned, so the stored
    // session and the result name the same account.
    const RepositoryScope scope = RepositoryScope::onlineAccount(jsonText(*userId));
    // A sign-in whose answer came in as the client closed is not kept.
    if (state->client.isClosed()) throw StateError(QStringLiteral("Online HTTP client is closed"));
    // Awaited before the result is built: if saving fails, the exception leaves here and no caller
    // is told of a sign-in that was not stored.
    co_await state->session->save(scope.uuid(), jsonText(*token));
    co_return OnlineAuthenticationResult{scope.uuid()};
}

bool presentAndNotNull(const Json& body, const char* key) {
    const auto it = body.find(key);
    return it != body.end() && !it->is_null();
}

}  // namespace

HttpOnlineAuthenticator::HttpOnlineAuthenticator(std::shared_ptr<SyncV5Session> session,
                                                 BaseUriProvider baseUriProvider,
                                                 OnlineTimeouts timeouts) {
    // Checked before the State is built, because saveBody uses the session without a null test.
    if (!session)
        throw ArgumentError(QStringLiteral("session"), QStringLiteral("must not be null"));
    state_ = std::make_shared<AuthState>(std::move(session), std::move(baseUriProvider), timeouts);
}

HttpOnlineAuthenticator::~HttpOnlineAuthenticator() = default;

QCoro::Task<void> HttpOnlineAuthenticator::sendEmailCode(QString email) {
    auto state = state_;
    // verifyEmailCode normalises the address in the same way; the two must stay alike, or the code
    // would be checked against another spelling than it was sent to.
    const Json body = {{"email", email.trimmed().toLower().toStdString()}};
    const OnlineHttpResponse response =
        co_await postJson(state, QStringLiteral("/auth/email/send_otp"), body);
    if (response.status == 200) co_return;
    // Handled apart from the other statuses because it alone passes on a waiting time.
    if (response.status == 429) {
        throw OnlineAuthenticationException(
            QStringLiteral("Слишком много попыток. Повторите позже."), Code::rateLimited, true,
            retryAfterSeconds(response));
    }
    // Any other status, such as 500, becomes unknown, and only the number in the message tells it
    // apart.
    const Code code = response.status == 422   ? Code::invalidEmail
                      : response.status == 503 ? Code::serviceUnavailable
                                               : Code::unknown;
    throw OnlineAuthenticationException(
        authStatusText("Не удалось отправить код (", response.status), code, true);
}

QCoro::Task<OnlineAuthenticationResult> HttpOnlineAuthenticator::verifyEmailCode(QString email,
                                                                                 QString code) {
    auto state = state_;
    const Json body = {{"email", email.trimmed().toLower().toStdString()},
                       {"code", code.trimmed().toStdString()}};
    const OnlineHttpResponse response =
        co_await postJson(state, QStringLiteral("/auth/email/verify_otp"), body);
    if (response.status == 200) co_return co_await saveBody(state, onlineJsonObject(response));
    // The server's answer to a wrong code is kept apart from other failures, so that the caller
    // can ask for a new code instead of reporting a fault.
    if (response.status == 401) {
        throw OnlineAuthenticationException(QStringLiteral("Неверный или истёкший код."),
                                            Code::invalidCode, false);
    }
    throw OnlineAuthenticationException(
        authStatusText("Не удалось подтвердить код (", response.status), Code::unknown, true);
}

QCoro::Task<QString> HttpOnlineAuthenticator::generateTelegramCode() {
    auto state = state_;
    const OnlineHttpResponse response =
        co_await get(state, QStringLiteral("/auth/telegram/generate_code"));
    if (response.status != 200) {
        throw OnlineAuthenticationException(
            authStatusText("Не удалось получить Telegram-код (", response.status), Code::unknown,
            true);
    }
    const Json body = onlineJsonObject(response);
    const auto code = body.find("code");
    // An empty code is refused here because checkTelegramCode has to place it in a path, where an
    // empty segment is an error.
    if (code == body.end() || !code->is_string() || code->get_ref<const std::string&>().empty()) {
        throw OnlineAuthenticationException(
            QStringLiteral("Сервер вернул некорректный Telegram-код."), Code::malformedResponse,
            true);
    }
    co_return jsonText(*code);
}

QCoro::Task<std::optional<OnlineAuthenticationResult>> HttpOnlineAuthenticator::checkTelegramCode(
    QString code) {
    auto state = state_;
    // Built before the request, so a code that cannot form a path segment fails without any
    // traffic.
    const QString path = QStringLiteral("/auth/telegram/verify_code/") +
                         onlinePathSegment(code, QStringLiteral("code"));
    const OnlineHttpResponse response = co_await get(state, path);
    if (response.status == 404) {
        throw OnlineAuthenticationException(QStringLiteral("Telegram-код истёк."),
                                            Code::invalidCode, false);
    }
    if (response.status != 200) {
        throw OnlineAuthenticationException(
            authStatusText("Не удалось проверить Telegram-код (", response.status), Code::unknown,
            true);
    }
    const Json body = onlineJsonObject(response);
    const auto status = body.find("status");
    // An incomplete answer means "not confirmed yet" and gives nullopt, not an error. A "status"
    // that is not text simply compares unequal. Members that are present but unusable, such as a
    // numeric "user_id", pass this test and make saveBody throw.
    if (status == body.end() || *status != "success" || !presentAndNotNull(body, "user_id") ||
        !presentAndNotNull(body, "auth_token")) {
        co_return std::nullopt;
    }
    co_return co_await saveBody(state, body);
}

void HttpOnlineAuthenticator::close() { state_->client.close(); }

}  // namespace vellumby

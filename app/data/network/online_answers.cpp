/*
 * Reads online answers as JSON and releases the session's token only to the account it belongs to.
 * The body readers throw on text that does not parse, while the error code reader takes such a
 * body, an HTML page for example, as having no code. Both parse within the size limit that the
 * response carries.
 */
#include "data/network/online_answers.h"

#include "data/network/online_service_errors.h"
#include "utils/type_error.h"
#include "utils/utf8_text.h"

namespace vellumby {

Json onlineJsonBody(const OnlineHttpResponse& response) {
    return json_text::parse(response.body, static_cast<std::size_t>(response.maxBodyBytes));
}

Json onlineJsonObject(const OnlineHttpResponse& response) {
    Json body = onlineJsonBody(response);
    if (!body.is_object()) {
        throw OnlineAuthenticationException(QStringLiteral("Сервер вернул некорректный ответ."),
                                            OnlineAuthenticationErrorCode::unknown, true);
    }
    return body;
}

std::optional<QString> onlineErrorCode(const OnlineHttpResponse& response) {
    const Json body =
        json_text::tryParse(std::string_view(response.body.constData(), response.body.size()),
                            static_cast<std::size_t>(response.maxBodyBytes));
    if (body.is_discarded() || !body.is_object()) return std::nullopt;
    const auto error = body.find("error");
    if (error == body.end() || !error->is_object()) return std::nullopt;
    const auto code = error->find("code");
    if (code == error->end() || code->is_null()) return std::nullopt;
    if (!code->is_string()) throw TypeError(QStringLiteral("The error code is not text"));
    return jsonText(*code);
}

QString requireAccountToken(const SyncV5Session& session, const RepositoryScope& scope) {
    const std::optional<QString> token = session.token();
    // The null check comes first because the last test dereferences the token. Comparing the
    // accounts keeps one account's token out of another scope's requests.
    if (!token || !scope.isOnlineAccount() || session.accountUuid() != scope.uuid() ||
        !online_headers::isSendableToken(*token)) {
        throw OnlineAiChatException(QStringLiteral("Требуется повторный вход."), 401);
    }
    return *token;
}

// The value must already be known to be a string: get_ref throws for any other kind.
QString jsonText(const Json& value) { return textFromUtf8(value.get_ref<const std::string&>()); }

}  // namespace vellumby

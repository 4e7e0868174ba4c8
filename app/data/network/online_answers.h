#pragma once

#include <QString>
#include <optional>

#include "data/network/online_http_client.h"
#include "data/preferences/sync_v5_session.h"
#include "domain/repositories/repository_scope.h"
#include "utils/json_text.h"

namespace vellumby {

// Reading the answers of the online services. Every body is parsed through `json_text::parse`
// with the request's size limit.

// The body as JSON; text that is not JSON, or longer than the limit, fails with FormatError.
Json onlineJsonBody(const OnlineHttpResponse& response);

// The body when it is a JSON object. Any other JSON value fails with the
// OnlineAuthenticationException "Сервер вернул некорректный ответ." (retryable, code unknown),
// whichever service reads it; text that is not JSON fails with FormatError.
Json onlineJsonObject(const OnlineHttpResponse& response);

// The code of an error body {"error": {"code": ...}}: the text of "code", or none when the
// body is not a JSON object, its "error" is not an object, or "code" is absent or null. A
// "code" of another kind fails with TypeError.
std::optional<QString> onlineErrorCode(const OnlineHttpResponse& response);

// The token gate of the account's services: the session's token when one is stored for the
// scope's account (and it can travel in a header); otherwise the OnlineAiChatException
// "Требуется повторный вход." with status 401.
QString requireAccountToken(const SyncV5Session& session, const RepositoryScope& scope);

// Text of a JSON string value.
QString jsonText(const Json& value);

}  // namespace vellumby

#pragma once

#include <QString>
#include <optional>

#include "utils/errors.h"
#include "utils/json_text.h"

namespace vellumby {

// The failure of a shared-pages operation: a snake-case machine code (a server code such as
// "version_conflict", "http_" and the status when the server named none, or one of
// "unauthenticated", "invalid_response", "timeout", "offline", "connection_lost"), the HTTP
// status when an answer was read, whether trying again may help, and the decoded error body
// (an empty object when there was none).
class SharedPagesException : public Error {
public:
    SharedPagesException(QString code, std::optional<int> httpStatus, bool retryable,
                         Json details = Json::object());

    const QString& code() const { return code_; }
    const std::optional<int>& httpStatus() const { return httpStatus_; }
    bool retryable() const { return retryable_; }
    // True for an answer with a status of 500 or more.
    bool isServerError() const { return httpStatus_ && *httpStatus_ >= 500; }
    const Json& details() const { return details_; }

private:
    QString code_;
    std::optional<int> httpStatus_;
    bool retryable_;
    Json details_;
};

}  // namespace vellumby

#pragma once

#include <QString>
#include <optional>

#include "utils/errors.h"

namespace vellumby {

// Every failure of a call to the account server's sync API that the coordinator acts on: a
// machine code (a server error code, an additional replacement code, or one of the client
// codes "timeout", "offline", "connection_lost", "invalid_response", "unauthenticated",
// "invalid_hash", "account_confirmation_mismatch", "http_<status>") and whether a retry may
// succeed. Its text (`toString()`) is "SyncV5TransportException(<code>, <status or null>)".
class SyncV5TransportException : public Error {
public:
    SyncV5TransportException(QString code, bool retryable,
                             std::optional<int> httpStatus = std::nullopt,
                             std::optional<QString> message = std::nullopt);

    const QString& code() const { return code_; }
    bool retryable() const { return retryable_; }
    // The HTTP status of the answer; none when there was no answer.
    std::optional<int> httpStatus() const { return httpStatus_; }
    // The server's message; none unless the server sent a valid error body.
    const std::optional<QString>& message() const { return message_; }
    // Status 401 or code "unauthenticated".
    bool isAuthFailure() const;

private:
    QString code_;
    bool retryable_;
    std::optional<int> httpStatus_;
    std::optional<QString> message_;
};

}  // namespace vellumby

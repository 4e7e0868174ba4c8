#pragma once

#include <QString>
#include <optional>

#include "utils/errors.h"

namespace vellumby {

// Why a sign-in call failed; callers compare these (nothing stores or sends them).
enum class OnlineAuthenticationErrorCode {
    invalidEmail,
    invalidCode,
    rateLimited,
    serviceUnavailable,
    malformedResponse,
    unknown,
};

// The failure of every sign-in call: a fixed Russian text for the user, whether asking again
// may help, the reason, and for a rate limit the seconds to wait.
class OnlineAuthenticationException : public Error {
public:
    OnlineAuthenticationException(QString message, OnlineAuthenticationErrorCode code,
                                  bool retryable, std::optional<int> retryAfter = std::nullopt)
        : Error(std::move(message)), code_(code), retryable_(retryable), retryAfter_(retryAfter) {}

    OnlineAuthenticationErrorCode code() const { return code_; }
    bool retryable() const { return retryable_; }
    // Whole seconds; set only for a rate limit.
    std::optional<int> retryAfter() const { return retryAfter_; }

private:
    OnlineAuthenticationErrorCode code_;
    bool retryable_;
    std::optional<int> retryAfter_;
};

// The failure of the account's linking, provider and assistant calls: a fixed Russian text
// (or a fixed prefix followed by the underlying error's text) and the HTTP status when an
// answer gave it.
class OnlineAiChatException : public Error {
public:
    explicit OnlineAiChatException(QString message, std::optional<int> statusCode = std::nullopt)
        : Error(std::move(message)), statusCode_(statusCode) {}

    // The request never reached the server (no connection, no answer in time).
    static OnlineAiChatException unreachable(QString message) {
        OnlineAiChatException failure(std::move(message));
        failure.unreachable_ = true;
        return failure;
    }

    std::optional<int> statusCode() const { return statusCode_; }
    bool serverUnreachable() const { return unreachable_; }

private:
    std::optional<int> statusCode_;
    bool unreachable_ = false;
};

// Why a usage call failed.
enum class OnlineUsageFailureCode {
    authRequired,
    quotaExceeded,
    storageUnavailable,
    usageUnavailable,
    invalidResponse,
};

// The failure of the storage and assistant usage calls. The message is a server error code,
// "HTTP " and the status, or a fixed Russian text.
class OnlineUsageException : public Error {
public:
    OnlineUsageException(OnlineUsageFailureCode code, QString message,
                         std::optional<int> statusCode = std::nullopt)
        : Error(std::move(message)), code_(code), statusCode_(statusCode) {}

    OnlineUsageFailureCode code() const { return code_; }
    std::optional<int> statusCode() const { return statusCode_; }

private:
    OnlineUsageFailureCode code_;
    std::optional<int> statusCode_;
};

// A request to the account server that brought no usable answer (no connection, the time-out,
// a connection lost mid-answer), or an answer that its caller cannot use at all (an
// unexpected status where the call has no failure of its own for it). The text is the HTTP
// client's, or says what the time-out was.
class OnlineHttpClientError : public Error {
public:
    enum class Kind {
        timeout,           // no complete answer within the call's time-out
        offline,           // no connection could be made
        connectionLost,    // the connection broke, or the client was closed meanwhile
        unexpectedStatus,  // an answer whose status the call cannot use
    };

    OnlineHttpClientError(Kind kind, QString message, std::optional<int> statusCode = std::nullopt)
        : Error(std::move(message)), kind_(kind), statusCode_(statusCode) {}

    Kind kind() const { return kind_; }
    bool isTimeout() const { return kind_ == Kind::timeout; }
    std::optional<int> statusCode() const { return statusCode_; }

private:
    Kind kind_;
    std::optional<int> statusCode_;
};

}  // namespace vellumby

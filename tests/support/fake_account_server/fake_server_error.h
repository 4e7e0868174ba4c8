#pragma once

#include "support/fake_account_server/fake_server_json.h"

#include <stdexcept>
#include <string>

namespace vellumby::test {

// A refusal of the fake account server: the HTTP status and the error object that goes
// into {"error": {code, message, retryable, details}}.
class FakeServerError : public std::runtime_error {
public:
    FakeServerError(int status, std::string code, std::string message, FakeJson details = FakeJson::object());

    int status() const { return status_; }
    const std::string& code() const { return code_; }
    const std::string& message() const { return message_; }
    const FakeJson& details() const { return details_; }

    // The error object, its retryable flag taken from the protocol's table. Inside the
    // replace-personal call that call's own codes carry their own flags.
    FakeJson errorObject(bool replacementCall = false) const;
    FakeJson body(bool replacementCall = false) const;

private:
    int status_;
    std::string code_;
    std::string message_;
    FakeJson details_;
};

// The retryable flag that the server sends for a code.
bool fakeErrorRetryable(const std::string& code, bool replacementCall = false);

// {"code", "message", "retryable", "details"} with the flag of the table.
FakeJson fakeErrorObject(const std::string& code, const std::string& message,
                         FakeJson details = FakeJson::object(), bool replacementCall = false);

// {"error": {...}}
FakeJson fakeErrorBody(const std::string& code, const std::string& message,
                       FakeJson details = FakeJson::object(), bool replacementCall = false);

}  // namespace vellumby::test

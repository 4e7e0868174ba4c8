/*
 * Carries a refusal as an exception and renders it as the JSON error answer. The class methods
 * hand their stored parts to the free functions, so a body built without an exception gets the
 * same shape. The retryable flag is not stored but worked out from the code at each rendering,
 * which is why the caller says only then whether the request was a replacement call.
 */
#include "support/fake_account_server/fake_server_error.h"

#include <set>

namespace vellumby::test {

// The base class is initialised first, so what() is joined from code and message before the moves
// below empty them.
FakeServerError::FakeServerError(int status, std::string code, std::string message, FakeJson details)
    : std::runtime_error(code + ": " + message),
      status_(status),
      code_(std::move(code)),
      message_(std::move(message)),
      details_(std::move(details)) {}

FakeJson FakeServerError::errorObject(bool replacementCall) const {
    return fakeErrorObject(code_, message_, details_, replacementCall);
}

FakeJson FakeServerError::body(bool replacementCall) const {
    return fakeErrorBody(code_, message_, details_, replacementCall);
}

bool fakeErrorRetryable(const std::string& code, bool replacementCall) {
    if (replacementCall) {
        static const std::set<std::string> replacementCodes = {
            "account_confirmation_mismatch", "account_not_found", "operation_reused", "blob_not_uploaded",
            "request_too_large", "invalid_generation", "replacement_unavailable"};
        // In a replacement call this set decides first: "blob_not_uploaded" gives false here but
        // true in the general table. A code outside the set, such as "database_unavailable", falls
        // through to that table.
        if (replacementCodes.count(code) != 0) return code == "replacement_unavailable";
    }
    static const std::set<std::string> retryableCodes = {
        "migration_required", "database_unavailable", "size_mismatch", "hash_mismatch", "blob_not_uploaded",
        "replacement_unavailable"};
    return retryableCodes.count(code) != 0;
}

FakeJson fakeErrorObject(const std::string& code, const std::string& message, FakeJson details,
                         bool replacementCall) {
    FakeJson error = FakeJson::object();
    error["code"] = code;
    error["message"] = message.empty() ? code : message;
    error["retryable"] = fakeErrorRetryable(code, replacementCall);
    // A null, an array or any other non-object is replaced by {}, so readers can rely on an
    // object.
    error["details"] = details.is_object() ? std::move(details) : FakeJson::object();
    return error;
}

FakeJson fakeErrorBody(const std::string& code, const std::string& message, FakeJson details,
                       bool replacementCall) {
    FakeJson body = FakeJson::object();
    body["error"] = fakeErrorObject(code, message, std::move(details), replacementCall);
    return body;
}

}  // namespace vellumby::test

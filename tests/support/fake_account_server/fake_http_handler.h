#pragma once

#include <QString>
#include <cstdint>

#include "support/fake_account_server/fake_http_message.h"

namespace vellumby::test {

// What a fake HTTP server answers with. The connections call it from the server's thread;
// implementations lock what tests read from theirs.
class FakeHttpHandler {
public:
    virtual ~FakeHttpHandler() = default;

    // The longest body a request of that head may carry; a longer one is read, dropped and
    // handled with `bodyOverLimit`.
    virtual std::int64_t bodyLimit(const FakeHttpRequest& head) const = 0;
    // Answers one complete request (its body dropped when `bodyOverLimit`).
    virtual FakeHttpOutcome handle(const FakeHttpRequest& request, bool bodyOverLimit) = 0;
    // Logs a request that could not be read and gives the answer to it.
    virtual FakeHttpOutcome malformed(const FakeHttpRequest& partial, const QString& reason) = 0;
};

}  // namespace vellumby::test

#pragma once

#include <mutex>
#include <vector>

#include "support/fake_account_server/fake_http_handler.h"
#include "support/fake_account_server/fake_http_server.h"
#include "support/fake_account_server/fake_server_fault.h"

namespace vellumby::test {

// A small fake of an outside HTTP service on 127.0.0.1: records every request it receives and
// answers through `answer`, unless a queued fault takes the request (status, delay,
// closeBeforeAnswer; a delay holds the service's own answer back). Tests read what it
// received from their own thread at any time.
class FakeRecordingService : public FakeHttpHandler {
public:
    FakeRecordingService() : http_(this) {}
    ~FakeRecordingService() override;

    void start() { http_.start(); }
    void stop() { http_.stop(); }
    QUrl baseUrl() const { return http_.baseUrl(); }

    std::vector<FakeHttpRequest> received() const;
    std::size_t receivedCount() const;
    void queueFault(const FakeServerFault& fault);

    std::int64_t bodyLimit(const FakeHttpRequest& head) const override;
    FakeHttpOutcome handle(const FakeHttpRequest& request, bool bodyOverLimit) override;
    FakeHttpOutcome malformed(const FakeHttpRequest& partial, const QString& reason) override;

protected:
    // The service's answer to a request (called under the lock).
    virtual FakeHttpResponse answer(const FakeHttpRequest& request) = 0;

    static FakeHttpResponse jsonAnswer(int status, const FakeJson& body);

    mutable std::mutex mutex_;

private:
    std::vector<FakeHttpRequest> received_;
    std::vector<FakeServerFault> faults_;
    FakeHttpServer http_;
};

}  // namespace vellumby::test

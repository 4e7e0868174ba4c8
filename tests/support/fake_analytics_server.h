#pragma once

#include "support/fake_recording_service.h"

namespace vellumby::test {

// A fake of the product-analytics batch API: POST "/2/httpapi" with a JSON batch
// {"api_key", "events": [...]} is answered 200 {"code": 200, "events_ingested": n}; a batch
// without events or with another API key 400; anything else 404.
class FakeAnalyticsServer : public FakeRecordingService {
public:
    explicit FakeAnalyticsServer(std::string apiKey) : apiKey_(std::move(apiKey)) { start(); }

    // "http://127.0.0.1:<port>/2/httpapi"
    QUrl endpoint() const;
    // The events of every accepted batch, in the order received.
    std::vector<FakeJson> events() const;

    // Stops serving before the members that the answers use go.
    ~FakeAnalyticsServer() override { stop(); }

protected:
    FakeHttpResponse answer(const FakeHttpRequest& request) override;

private:
    std::string apiKey_;
    std::vector<FakeJson> events_;
};

}  // namespace vellumby::test

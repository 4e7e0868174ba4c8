#pragma once

#include "support/fake_recording_service.h"

namespace vellumby::test {

// A fake of the document store's REST API for one project: POST
// "/v1/projects/<project>/databases/(default)/documents/<collection>?key=<API key>" with
// {"fields": {...}} creates a document and is answered 200 with it; a wrong key 403; a body
// without "fields" 400; anything else 404.
class FakeDocumentStore : public FakeRecordingService {
public:
    FakeDocumentStore(std::string projectId, std::string apiKey)
        : projectId_(std::move(projectId)), apiKey_(std::move(apiKey)) {
        start();
    }

    // The "fields" of every created document of `collection`, in the order received.
    std::vector<FakeJson> documents(const std::string& collection) const;

    // Stops serving before the members that the answers use go.
    ~FakeDocumentStore() override { stop(); }

protected:
    FakeHttpResponse answer(const FakeHttpRequest& request) override;

private:
    std::string projectId_;
    std::string apiKey_;
    std::vector<std::pair<std::string, FakeJson>> documents_;
};

}  // namespace vellumby::test

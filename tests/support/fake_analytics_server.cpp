/*
 * Accepts event batches posted to a single path and keeps their events for a test to read back.
 * The path is checked before the method, so a GET gets 405 on the right path and 404 elsewhere.
 */
#include "support/fake_analytics_server.h"

namespace vellumby::test {

QUrl FakeAnalyticsServer::endpoint() const {
    QUrl url = baseUrl();
    url.setPath(QStringLiteral("/2/httpapi"));
    return url;
}

std::vector<FakeJson> FakeAnalyticsServer::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

FakeHttpResponse FakeAnalyticsServer::answer(const FakeHttpRequest& request) {
    if (request.path() != QLatin1String("/2/httpapi"))
        return jsonAnswer(404, FakeJson{{"error", "not found"}});
    if (request.method != "POST") return jsonAnswer(405, FakeJson{{"error", "method not allowed"}});
    const auto batch = fakeParseJson(request.body);
    // The object check must come first, since the lookups after it need an object.
    if (!batch || !batch->is_object() || batch->value("api_key", FakeJson()) != apiKey_ ||
        !batch->contains("events") || !(*batch)["events"].is_array() ||
        (*batch)["events"].empty()) {
        return jsonAnswer(400, FakeJson{{"code", 400}, {"error", "invalid batch"}});
    }
    // Reached only when the whole batch has passed, so a refused one adds nothing.
    for (const FakeJson& event : (*batch)["events"]) events_.push_back(event);
    return jsonAnswer(200, FakeJson{{"code", 200}, {"events_ingested", (*batch)["events"].size()}});
}

}  // namespace vellumby::test

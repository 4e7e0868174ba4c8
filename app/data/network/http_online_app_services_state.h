#pragma once

// What the parts of HttpOnlineAppServices share (session, linking, assistant, usage).

#include "application/online_notification_lifecycle.h"
#include "data/network/http_online_app_services.h"
#include "data/network/online_answers.h"
#include "data/network/online_service_errors.h"

namespace vellumby {

struct HttpOnlineAppServices::State {
    std::shared_ptr<SyncV5Session> session;
    std::shared_ptr<AnalyticsService> analytics;
    OnlineHttpClient client;
    OnlineTimeouts timeouts;
    NoopOnlineNotificationLifecycle notifications;
    bool started = false;

    State(std::shared_ptr<SyncV5Session> s, std::shared_ptr<AnalyticsService> a,
          BaseUriProvider provider, OnlineTimeouts t)
        : session(std::move(s)),
          analytics(std::move(a)),
          client(std::move(provider)),
          timeouts(t) {}

    // The token gate, then GET of `path` with bearer and version (10 s); any status.
    QCoro::Task<OnlineHttpResponse> authorizedGet(RepositoryScope scope, QString path);
    // The token gate, then POST of "/auth/link/telegram" without a body, with bearer, JSON and
    // version (10 s); any status.
    QCoro::Task<OnlineHttpResponse> authorizedLinkPost(RepositoryScope scope);
};

namespace online_reading {

// A JSON number cut to an integer toward zero. Another kind of value fails with TypeError;
// a number beyond the 64-bit range with FormatError.
qint64 truncated(const Json& value);
// The integer nearest to a JSON number, halves away from zero; failures as for `truncated`.
qint64 rounded(const Json& value);
// `truncated` of the member, or 0 when it is absent or null.
qint64 truncatedOrZero(const Json& object, const char* key);
// Whether the object's member is text.
bool isTextMember(const Json& object, const char* key);
// The text form of a JSON value: a text as it is, any other value as JSON text.
QString textForm(const Json& value);
// An ISO-8601 date and time that carries "Z" or an offset, as a UTC instant; none for any
// other text.
std::optional<QDateTime> zonedInstant(const QString& text);

}  // namespace online_reading

}  // namespace vellumby

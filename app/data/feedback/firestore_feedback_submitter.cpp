/*
 * Turns one piece of feedback into a JSON document and posts it to the document store's REST
 * interface. submit checks the settings first, then builds the fields and the address, sends,
 * waits, and judges the outcome: time-out and connection trouble before the HTTP status. The
 * failures it raises itself are all built by one helper, so they share the same leading words and
 * differ only in a short reason.
 */
#include "data/feedback/firestore_feedback_submitter.h"

#include <QIODevice>

#include "config/server_config.h"
#include "data/network/network_module.h"
#include "data/network/online_http_client.h"
#include "data/sync/http_sync_v5_reply.h"
#include "utils/errors.h"
#include "utils/json_text.h"

// A build without a document store of its own sends nothing.
#ifndef VELLUMBY_FEEDBACK_PROJECT_ID
#define VELLUMBY_FEEDBACK_PROJECT_ID ""
#endif
#ifndef VELLUMBY_FEEDBACK_API_KEY
#define VELLUMBY_FEEDBACK_API_KEY ""
#endif
#ifndef VELLUMBY_FEEDBACK_ORIGIN
#define VELLUMBY_FEEDBACK_ORIGIN ""
#endif

namespace vellumby {

namespace {

// The store wraps each value in an object whose key names its type: the text "hi" becomes
// {"stringValue": "hi"}.
Json typed(const char* type, const QString& value) {
    Json field = Json::object();
    field[type] = value.toStdString();
    return field;
}

// The time with milliseconds, and microseconds when there are any (the clock gives none).
QString createdAt(const QDateTime& now) {
    // The Z is plain text, so the conversion to UTC must come first: 14:05:09.007 at UTC+2 becomes
    // 12:05:09.007Z.
    return now.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

StateError failed(const QString& reason) {
    return StateError(QStringLiteral("Feedback request failed: ") + reason);
}

}  // namespace

FirestoreFeedbackSettings FirestoreFeedbackSettings::fromBuild() {
    return FirestoreFeedbackSettings{QStringLiteral(VELLUMBY_FEEDBACK_PROJECT_ID),
                                     QStringLiteral(VELLUMBY_FEEDBACK_API_KEY),
                                     QUrl(QStringLiteral(VELLUMBY_FEEDBACK_ORIGIN))};
}

bool FirestoreFeedbackSettings::isConfigured() const {
    return !projectId.isEmpty() && !apiKey.isEmpty() && !origin.isEmpty();
}

// A null clock and an empty function are replaced here, so submit can call both without checking.
FirestoreFeedbackSubmitter::FirestoreFeedbackSubmitter(FirestoreFeedbackSettings settings,
                                                       std::shared_ptr<const Clock> clock,
                                                       AppVersion appVersion)
    : settings_(std::move(settings)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      appVersion_(appVersion ? std::move(appVersion) : AppVersion(server_config::getAppVersion)) {}

QCoro::Task<void> FirestoreFeedbackSubmitter::submit(QString contact, QString message,
                                                     QString platform, int rating) {
    // The copy lives in the coroutine's own frame, so nothing after the wait reads through this
    // object.
    const FirestoreFeedbackSettings settings = settings_;
    if (!settings.isConfigured()) throw failed(QStringLiteral("not_configured"));
    Json fields = Json::object();
    fields["message"] = typed("stringValue", message);
    fields["contact"] = typed("stringValue", contact);
    // The store's JSON form carries integers as strings: a rating of 4 is sent as "4".
    fields["rating"] = typed("integerValue", QString::number(rating));
    fields["platform"] = typed("stringValue", platform);
    fields["app_version"] = typed("stringValue", appVersion_());
    fields["created_at"] = typed("timestampValue", createdAt(clock_->now()));
    Json document = Json::object();
    document["fields"] = std::move(fields);

    // The origin is checked like the account server's: https, or http to a loopback host.
    QUrl url = checkedServerBaseUri(settings.origin);
    // StrictMode takes the text as already encoded and does not repair it, so the project id is
    // encoded as one path segment beforehand.
    url.setPath(QStringLiteral("/v1/projects/") +
                    onlinePathSegment(settings.projectId, QStringLiteral("projectId")) +
                    QStringLiteral("/databases/(default)/documents/feedback"),
                QUrl::StrictMode);
    // Encoding keeps a reserved character inside the value: a key "a&b" is sent as a%26b and does
    // not start a second parameter.
    url.setQuery(
        QStringLiteral("key=") + QString::fromLatin1(QUrl::toPercentEncoding(settings.apiKey)),
        QUrl::StrictMode);

    NetworkRequest request;
    request.url = url;
    request.method = NetworkMethod::post;
    request.setHeader("Content-Type", "application/json");

    // A one-off client for this request alone.
    NetworkModule& network = networkModule();
    // Declared before the reply, so that it is destroyed after it.
    const std::unique_ptr<QObject> access(network.makeAccess(nullptr));
    const NetworkReplyPtr reply(
        network.send(access.get(), request, QByteArray::fromStdString(document.dump()), nullptr));
    // The answer is not read: whatever arrives is dropped as it comes.
    QIODevice* raw = reply.get();
    QObject::connect(raw, &QIODevice::readyRead, raw, [raw] { raw->skip(raw->bytesAvailable()); });

    const bool timedOut = co_await waitForReply(raw, settings.timeout, ReplyWaitEnd::finished);
    const std::optional<int> status = network.status(raw);
    const NetworkFailure failure = network.failure(raw);
    // Texts of the HTTP client name the address, key included: only the kind of failure is
    // passed on.
    if (timedOut || isConnectionFailure(failure) || !status) {
        throw failed(connectionFailure(
                         isConnectionFailure(failure) ? failure : NetworkFailure::broken, timedOut)
                         .code());
    }
    // Only 200 itself passes: a 204 would fail with "204" as its reason.
    if (*status != 200) throw failed(QString::number(*status));
}

}  // namespace vellumby

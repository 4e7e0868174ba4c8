#pragma once

#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>

#include "data/feedback/feedback_submitter.h"
#include "utils/clock.h"

namespace vellumby {

// Where feedback goes: the document store's REST origin, project and API key.
struct FirestoreFeedbackSettings {
    QString projectId;
    QString apiKey;  // sent in the query; never written to an error text or a log line
    QUrl origin;     // an https origin (http only to a loopback host)
    // How long one submission may take.
    std::chrono::milliseconds timeout = std::chrono::seconds(10);

    // The settings of the build: empty unless the build names a store, a project and a key.
    static FirestoreFeedbackSettings fromBuild();
    // Whether there is a store, a project and a key; without them nothing is sent.
    bool isConfigured() const;
};

// Creates one document per submission in the document store's "feedback" collection: the
// message, the contact, the rating, the platform label, the app version and the time. A
// status other than 200 fails with StateError "Feedback request failed: " and the status; no
// answer within the time-out, no connection or a broken one fail with StateError "Feedback
// request failed: " and "timeout", "offline" or "connection_lost". Redirects are not
// followed. Without settings (a build that names no store) every submission fails at once
// with "Feedback request failed: not_configured" and nothing is sent. Holds no state between
// submissions.
class FirestoreFeedbackSubmitter final : public FeedbackSubmitter {
public:
    using AppVersion = std::function<QString()>;

    // `clock` null: the system clock; `appVersion` empty: the running program's version.
    explicit FirestoreFeedbackSubmitter(
        FirestoreFeedbackSettings settings = FirestoreFeedbackSettings::fromBuild(),
        std::shared_ptr<const Clock> clock = nullptr, AppVersion appVersion = {});

    QCoro::Task<void> submit(QString contact, QString message, QString platform,
                             int rating) override;

private:
    FirestoreFeedbackSettings settings_;
    std::shared_ptr<const Clock> clock_;
    AppVersion appVersion_;
};

}  // namespace vellumby

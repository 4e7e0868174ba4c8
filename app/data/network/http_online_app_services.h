#pragma once

#include <memory>

#include "application/analytics_service.h"
#include "application/online_app_services.h"
#include "data/network/online_http_client.h"
#include "data/preferences/sync_v5_session.h"

namespace vellumby {

// The online services of an opened account, over the account server's JSON API. Requests
// that belong to the account pass the token gate first (a token stored for the scope's
// account); only the session check and logout ever clear the stored session.
//
// Runs on the thread that made it; calls may overlap. A call keeps what it needs alive, so
// the services may be closed or destroyed while one runs.
class HttpOnlineAppServices : public OnlineAppServices, public OptionalAppUpdateSource {
public:
    // `session` is the app's session store; `analytics` is started by
    // startAuthenticatedServices.
    HttpOnlineAppServices(std::shared_ptr<SyncV5Session> session,
                          std::shared_ptr<AnalyticsService> analytics,
                          BaseUriProvider baseUriProvider = {}, OnlineTimeouts timeouts = {});
    ~HttpOnlineAppServices() override;

    bool isAvailable() const override { return true; }

    // GET "/auth/verify" with the bearer token only (8 s). No token of the scope's account
    // gives authRequired without a request; 401, or a 200 that does not confirm the scope's
    // account, clears the session and gives authRequired; the server's error codes give the
    // update, migration, database and schema results; everything else gives unavailable and
    // keeps the session.
    QCoro::Task<OnlineSessionResult> checkSession(RepositoryScope scope) override;
    // Starts analytics for the account once: init, user id, the app-opened event; then the
    // notification lifecycle. The started mark is set before anything is awaited.
    QCoro::Task<void> startAuthenticatedServices(RepositoryScope scope) override;
    // POST "/auth/logout" with the stored token (8 s), then, whatever it did: stop
    // notifications, clear the started mark and the session. A failed request is passed on
    // afterwards.
    QCoro::Task<void> logout() override;

    // POST "/auth/link/telegram" without a body.
    QCoro::Task<TelegramLinkChallenge> generateTelegramLinkCode(RepositoryScope scope) override;
    // GET "/auth/link/telegram/" and the code as one encoded path segment.
    QCoro::Task<TelegramLinkStatus> checkTelegramLinkCode(RepositoryScope scope,
                                                          QString code) override;
    // GET "/auth/providers".
    QCoro::Task<QList<OnlineProviderIdentity>> getLinkedProviders(RepositoryScope scope) override;

    // POST "/api/ai/chat" (120 s).
    QCoro::Task<OnlineAiChatResponse> sendAiChatMessage(RepositoryScope scope,
                                                        QList<OnlineAiChatHistoryEntry> history,
                                                        QString message) override;
    // POST "/api/ai/search" (120 s).
    QCoro::Task<OnlineAiSearchResponse> searchNotesWithAi(RepositoryScope scope,
                                                          QString query) override;
    // POST "/api/ai/parse-task" (15 s).
    QCoro::Task<OnlineTaskInterpretation> interpretTask(
        RepositoryScope scope, QList<OnlineTaskCategoryCandidate> categories, QString locale,
        QDateTime now, QString text) override;

    // GET "/api/storage".
    QCoro::Task<OnlineStorageStatus> getStorageStatus(RepositoryScope scope) override;
    // GET "/api/ai/usage".
    QCoro::Task<OnlineAiUsage> getAiUsage(RepositoryScope scope) override;

    // GET "/api/app/version" without a token (5 s).
    QCoro::Task<std::optional<QString>> newerAppVersion(QString currentVersion) override;

    Stream<OnlineNotificationTarget> notificationTargets() const override;
    // Stops notifications and closes the HTTP client (calls in flight fail as a lost
    // connection, later ones with StateError).
    QCoro::Task<void> close() override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vellumby

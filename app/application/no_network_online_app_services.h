#pragma once

#include "application/online_app_services.h"

namespace vellumby {

// An online operation asked of a scope that has no server behind it (a local profile).
class OnlineServiceUnavailableForScope : public UnavailableForScope {
public:
    explicit OnlineServiceUnavailableForScope(RepositoryScope scope)
        : UnavailableForScope(QStringLiteral("Online application services are unavailable for ") +
                              scope.toString()),
          scope_(std::move(scope)) {}

    const RepositoryScope& scope() const { return scope_; }

private:
    RepositoryScope scope_;
};

// The online services of a local profile: every operation gives a result that has failed with
// OnlineServiceUnavailableForScope for the profile (nothing is raised at the call); the
// notification targets are an empty stream and closing does nothing.
class NoNetworkOnlineAppServices : public OnlineAppServices {
public:
    explicit NoNetworkOnlineAppServices(RepositoryScope scope) : scope_(std::move(scope)) {}

    const RepositoryScope& scope() const { return scope_; }

    bool isAvailable() const override { return false; }
    QCoro::Task<OnlineSessionResult> checkSession(RepositoryScope scope) override;
    QCoro::Task<void> startAuthenticatedServices(RepositoryScope scope) override;
    QCoro::Task<void> logout() override;
    QCoro::Task<TelegramLinkChallenge> generateTelegramLinkCode(RepositoryScope scope) override;
    QCoro::Task<TelegramLinkStatus> checkTelegramLinkCode(RepositoryScope scope,
                                                          QString code) override;
    QCoro::Task<QList<OnlineProviderIdentity>> getLinkedProviders(RepositoryScope scope) override;
    QCoro::Task<OnlineAiChatResponse> sendAiChatMessage(RepositoryScope scope,
                                                        QList<OnlineAiChatHistoryEntry> history,
                                                        QString message) override;
    QCoro::Task<OnlineAiSearchResponse> searchNotesWithAi(RepositoryScope scope,
                                                          QString query) override;
    QCoro::Task<OnlineTaskInterpretation> interpretTask(
        RepositoryScope scope, QList<OnlineTaskCategoryCandidate> categories, QString locale,
        QDateTime now, QString text) override;
    QCoro::Task<OnlineStorageStatus> getStorageStatus(RepositoryScope scope) override;
    QCoro::Task<OnlineAiUsage> getAiUsage(RepositoryScope scope) override;
    Stream<OnlineNotificationTarget> notificationTargets() const override;
    QCoro::Task<void> close() override { co_return; }

private:
    RepositoryScope scope_;
};

}  // namespace vellumby

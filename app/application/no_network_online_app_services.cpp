/*
 * Stands in for the online services where a scope has no server. Each request throws inside its
 * coroutine body, so the task stores the exception and hands it over when the caller awaits it.
 * The notification stream is not a coroutine and simply stays silent.
 * AppDependencyContainer::localProfile builds this object with the profile's own scope, and the
 * error reports that scope rather than the one passed in.
 */
#include "application/no_network_online_app_services.h"

#include "application/online_notification_lifecycle.h"

namespace vellumby {

// Each operation is a coroutine that fails at once: the caller gets a failed result, never an
// exception at the call. The refusal names the services' own scope (the profile).

QCoro::Task<OnlineSessionResult> NoNetworkOnlineAppServices::checkSession(RepositoryScope) {
    throw OnlineServiceUnavailableForScope(scope_);
    // Not reached, but its co_return makes the function a coroutine. Without it the throw would
    // leave the call itself instead of ending up in the task. The same holds for the other methods
    // here.
    co_return OnlineSessionResult::unavailable;
}

QCoro::Task<void> NoNetworkOnlineAppServices::startAuthenticatedServices(RepositoryScope) {
    throw OnlineServiceUnavailableForScope(scope_);
    co_return;
}

// Fails like the rest, which is why AppModeCoordinator::logout calls it for online accounts only.
QCoro::Task<void> NoNetworkOnlineAppServices::logout() {
    throw OnlineServiceUnavailableForScope(scope_);
    co_return;
}

QCoro::Task<TelegramLinkChallenge> NoNetworkOnlineAppServices::generateTelegramLinkCode(
    RepositoryScope) {
    throw OnlineServiceUnavailableForScope(scope_);
    co_return TelegramLinkChallenge{};
}

QCoro::Task<TelegramLinkStatus> NoNetworkOnlineAppServices::checkTelegramLinkCode(RepositoryScope,
                                                                                  QString) {
    throw OnlineServiceUnavailableForScope(scope_);
    co_return TelegramLinkStatus{};
}

QCoro::Task<QList<OnlineProviderIdentity>> NoNetworkOnlineAppServices::getLinkedProviders(
    RepositoryScope) {
    throw OnlineServiceUnavailableForScope(scope_);
    co_return QList<OnlineProviderIdentity>{};
}

QCoro::Task<OnlineAiChatResponse> NoNetworkOnlineAppServices::sendAiChatMessage(
    RepositoryScope, QList<OnlineAiChatHistoryEntry>, QString) {
    throw OnlineServiceUnavailableForScope(scope_);
    co_return OnlineAiChatResponse{};
}

QCoro::Task<OnlineAiSearchResponse> NoNetworkOnlineAppServices::searchNotesWithAi(RepositoryScope,
                                                                                  QString) {
    throw OnlineServiceUnavailableForScope(scope_);
    co_return OnlineAiSearchResponse{};
}

QCoro::Task<OnlineTaskInterpretation> NoNetworkOnlineAppServices::interpretTask(
    RepositoryScope, QList<OnlineTaskCategoryCandidate>, QString, QDateTime, QString) {
    throw OnlineServiceUnavailableForScope(scope_);
    co_return OnlineTaskInterpretation{};
}

QCoro::Task<OnlineStorageStatus> NoNetworkOnlineAppServices::getStorageStatus(RepositoryScope) {
    throw OnlineServiceUnavailableForScope(scope_);
    co_return OnlineStorageStatus{};
}

QCoro::Task<OnlineAiUsage> NoNetworkOnlineAppServices::getAiUsage(RepositoryScope) {
    throw OnlineServiceUnavailableForScope(scope_);
    co_return OnlineAiUsage{};
}

// Listeners can subscribe as they would for an account; they get no event and no error.
Stream<OnlineNotificationTarget> NoNetworkOnlineAppServices::notificationTargets() const {
    return noNotificationTargets();
}

}  // namespace vellumby

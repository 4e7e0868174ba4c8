#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "application/online_account_values.h"
#include "application/online_assistant_values.h"
#include "application/online_usage_values.h"
#include "domain/repositories/repository_scope.h"
#include "utils/stream.h"

namespace vellumby {

// Where the app shell asks for a newer release of the app.
class OptionalAppUpdateSource {
public:
    virtual ~OptionalAppUpdateSource() = default;
    // The latest release's version when it is newer than `currentVersion`, else none.
    virtual QCoro::Task<std::optional<QString>> newerAppVersion(QString currentVersion) = 0;
};

// The online services of one open scope: the account's session, its sign-in providers and
// Telegram linking, the assistant and the usage figures. An account gets the server-backed
// services; a local profile gets a variant that refuses every operation.
class OnlineAppServices {
public:
    virtual ~OnlineAppServices() = default;

    // Whether the assistant chat, the assistant search and the interpretation of quick tasks
    // may be offered.
    virtual bool isAvailable() const = 0;

    // Checks the stored session against the server; never fails.
    virtual QCoro::Task<OnlineSessionResult> checkSession(RepositoryScope scope) = 0;
    // Starts the account's analytics once (after a confirmed session).
    virtual QCoro::Task<void> startAuthenticatedServices(RepositoryScope scope) = 0;
    // Ends the session at the server and on the device.
    virtual QCoro::Task<void> logout() = 0;

    virtual QCoro::Task<TelegramLinkChallenge> generateTelegramLinkCode(RepositoryScope scope) = 0;
    virtual QCoro::Task<TelegramLinkStatus> checkTelegramLinkCode(RepositoryScope scope,
                                                                  QString code) = 0;
    virtual QCoro::Task<QList<OnlineProviderIdentity>> getLinkedProviders(
        RepositoryScope scope) = 0;

    virtual QCoro::Task<OnlineAiChatResponse> sendAiChatMessage(
        RepositoryScope scope, QList<OnlineAiChatHistoryEntry> history, QString message) = 0;
    virtual QCoro::Task<OnlineAiSearchResponse> searchNotesWithAi(RepositoryScope scope,
                                                                  QString query) = 0;
    // `now` is the current local date and time; its zone is the device's.
    virtual QCoro::Task<OnlineTaskInterpretation> interpretTask(
        RepositoryScope scope, QList<OnlineTaskCategoryCandidate> categories, QString locale,
        QDateTime now, QString text) = 0;

    virtual QCoro::Task<OnlineStorageStatus> getStorageStatus(RepositoryScope scope) = 0;
    virtual QCoro::Task<OnlineAiUsage> getAiUsage(RepositoryScope scope) = 0;

    // Places that push notifications open; nothing on this platform delivers any.
    virtual Stream<OnlineNotificationTarget> notificationTargets() const = 0;
    // Releases the services.
    virtual QCoro::Task<void> close() = 0;
};

}  // namespace vellumby

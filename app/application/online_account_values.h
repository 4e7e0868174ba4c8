#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace vellumby {

// The outcome of a session check, in this order (the app mode coordinator maps results by it).
enum class OnlineSessionResult {
    authenticated,
    authRequired,
    unavailable,
    updateRequired,
    migrationRequired,
    databaseUnavailable,
    schemaUnavailable,
};

// One way of signing in to the account: the provider's name as the server spells it and the
// account's id there.
struct OnlineProviderIdentity {
    QString provider;
    QString subject;

    bool isTelegram() const { return provider.toLower() == QLatin1String("telegram"); }
    bool operator==(const OnlineProviderIdentity&) const = default;
};

// A code that links a Telegram account once the user confirms it in the bot.
struct TelegramLinkChallenge {
    QString code;
    QDateTime expiresAt;  // UTC
};

enum class TelegramLinkState { pending, linked, expired, failed };

struct TelegramLinkStatus {
    TelegramLinkState state = TelegramLinkState::pending;
    std::optional<QString> message;  // the server's text
};

// A place in the app that a push notification would open. No platform of this app produces
// one, so it carries nothing.
struct OnlineNotificationTarget {};

}  // namespace vellumby

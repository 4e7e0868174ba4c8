#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vellumby {

// A completed sign-in: the account's UUID as lower-case canonical text.
struct OnlineAuthenticationResult {
    QString accountId;
};

// Sign-in to an online account, by a one-time e-mail code or by a code that the user confirms
// through the Telegram bot. A successful sign-in saves the session into the authenticator's
// session. Every failure of a call is an OnlineAuthenticationException, except a missing or
// broken connection (OnlineHttpClientError) and an answer that is not JSON (FormatError).
class OnlineAuthenticator {
public:
    virtual ~OnlineAuthenticator() = default;

    // Asks the server to mail a one-time code to `email`.
    virtual QCoro::Task<void> sendEmailCode(QString email) = 0;
    // Signs in with the mailed code.
    virtual QCoro::Task<OnlineAuthenticationResult> verifyEmailCode(QString email,
                                                                    QString code) = 0;
    // The code that the user sends to the Telegram bot.
    virtual QCoro::Task<QString> generateTelegramCode() = 0;
    // The sign-in once the bot has confirmed `code`; none while that is still outstanding.
    virtual QCoro::Task<std::optional<OnlineAuthenticationResult>> checkTelegramCode(
        QString code) = 0;
};

}  // namespace vellumby

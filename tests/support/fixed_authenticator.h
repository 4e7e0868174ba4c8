#pragma once

#include "application/online_authenticator.h"

namespace vellumby::test {

// A sign-in that answers at once without a server: every e-mail code is accepted, the
// Telegram code is `telegramCode` and stays unconfirmed.
class FixedAuthenticator : public OnlineAuthenticator {
public:
    QCoro::Task<void> sendEmailCode(QString) override { co_return; }
    QCoro::Task<OnlineAuthenticationResult> verifyEmailCode(QString, QString) override {
        co_return OnlineAuthenticationResult{accountId};
    }
    QCoro::Task<QString> generateTelegramCode() override { co_return telegramCode; }
    QCoro::Task<std::optional<OnlineAuthenticationResult>> checkTelegramCode(QString) override {
        co_return std::nullopt;
    }

    QString accountId = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    QString telegramCode = QStringLiteral("K7Q2M9XD");
};

}  // namespace vellumby::test

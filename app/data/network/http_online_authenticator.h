#pragma once

#include <memory>

#include "application/online_authenticator.h"
#include "data/network/online_http_client.h"
#include "data/preferences/sync_v5_session.h"

namespace vellumby {

// The sign-in client of the account server. It sends no token and no client version, waits
// at most the sign-in time-out (10 s) for each answer, and saves the session of a successful
// sign-in into `session` (the persistent session store, or a memory session for a transfer).
// It keeps no other state between calls; calls may overlap.
class HttpOnlineAuthenticator : public OnlineAuthenticator {
public:
    explicit HttpOnlineAuthenticator(std::shared_ptr<SyncV5Session> session,
                                     BaseUriProvider baseUriProvider = {},
                                     OnlineTimeouts timeouts = {});
    ~HttpOnlineAuthenticator() override;

    // POST "/auth/email/send_otp" {"email"}: the address trimmed and lower-cased.
    QCoro::Task<void> sendEmailCode(QString email) override;
    // POST "/auth/email/verify_otp" {"email", "code"}: the code trimmed.
    QCoro::Task<OnlineAuthenticationResult> verifyEmailCode(QString email, QString code) override;
    // GET "/auth/telegram/generate_code".
    QCoro::Task<QString> generateTelegramCode() override;
    // GET "/auth/telegram/verify_code/" and the code as one encoded path segment (an empty
    // code, "." or ".." fails with ArgumentError and nothing is sent).
    QCoro::Task<std::optional<OnlineAuthenticationResult>> checkTelegramCode(QString code) override;

    // Closes the HTTP client: calls in flight fail with connectionLost (so a late answer
    // saves no session) and later calls fail with StateError.
    void close();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vellumby

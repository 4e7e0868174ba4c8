#pragma once

#include <QtGlobal>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_account_server/fake_http_message.h"
#include "support/fake_account_server/fake_server_fault.h"
#include "support/fake_account_server/fake_server_json.h"

namespace vellumby::test {

// The account server's services besides sync: sign-in by e-mail code and by Telegram code,
// the session check and logout, linked providers and Telegram linking, the assistant (canned
// answers), usage figures and the latest app version. Plus one control route,
// POST "/_control/telegram/confirm" {"code", "telegram_id"}, that confirms a sign-in or link
// code as the Telegram bot would (`confirmTelegramCode` does the same from a test).
//
// Answers that a test wants in another form come from the route's faults
// (FakeServerFault::jsonStatus with status 200 and the body).
class FakeOnlineServices {
public:
    // What the routes need of the accounts and tokens (called with the account service
    // locked).
    struct Accounts {
        // The account of the request's bearer token, or empty.
        std::function<std::string(const FakeHttpRequest&)> accountOfToken;
        // A new token of the account (made when it does not exist yet).
        std::function<std::string(const std::string& accountId)> issueToken;
        std::function<void(const std::string& token)> revokeToken;
        std::function<qint64()> nowMs;
    };

    static constexpr qint64 signInCodeLifetimeMs = 10 * 60 * 1000;
    static constexpr qint64 linkCodeLifetimeMs = 5 * 60 * 1000;

    // The route of an online path; FakeServerRoute::unknown for any other.
    static FakeServerRoute routeOf(const QString& path);
    // The route's name in fakeServerRouteName, or nullptr for a route of another service.
    static const char* routeName(FakeServerRoute route);

    FakeHttpResponse process(const FakeHttpRequest& request, FakeServerRoute route,
                             const Accounts& accounts, std::string& accountId);

    // The last code mailed to `email` (lower case), or none.
    std::optional<std::string> mailedCode(const std::string& email) const;
    // The next request for an e-mail code is refused with 429, with a "Retry-After" header of
    // that text when one is given.
    void rateLimitNextEmailCode(std::optional<std::string> retryAfter);
    // The account that `email` signs in to (a new account is made on its first sign-in
    // otherwise).
    void setEmailAccount(const std::string& email, const std::string& accountId);
    // The account that a Telegram user signs in to (made on the first confirmed code otherwise).
    void setTelegramAccount(const std::string& telegramId, const std::string& accountId);
    // Confirms a sign-in code or a link code as the bot does for `telegramId`; false for an
    // unknown code. (The control route also refuses an expired one.)
    bool confirmTelegramCode(const std::string& code, const std::string& telegramId);
    // The account's linked providers, [{"provider", "subject"}], in the order they were linked.
    FakeJson providers(const std::string& accountId) const;

    void setStorage(const std::string& accountId, std::int64_t usedBytes, std::int64_t limitBytes);
    void setAiTokens(const std::string& accountId, std::int64_t usedTokens,
                     std::int64_t limitTokens);
    void setLatestAppVersion(const std::string& version);

private:
    struct SignInCode {
        qint64 expiresAtMs = 0;
        std::optional<std::string> accountId;  // set once the bot confirmed it
        std::optional<std::string> token;      // issued at the first poll after confirmation
    };
    struct LinkCode {
        std::string accountId;
        qint64 expiresAtMs = 0;
        bool linked = false;
    };
    struct Usage {
        std::int64_t usedBytes = 0;
        std::int64_t limitBytes = 1073741824;
        std::int64_t usedTokens = 0;
        std::int64_t limitTokens = 100000;
    };

    FakeHttpResponse sendEmailCode(const FakeJson& body);
    FakeHttpResponse verifyEmailCode(const FakeJson& body, const Accounts& accounts);
    FakeHttpResponse generateTelegramCode(const Accounts& accounts);
    FakeHttpResponse checkTelegramCode(const FakeHttpRequest& request, const Accounts& accounts);
    FakeHttpResponse confirm(const FakeJson& body, const Accounts& accounts);
    FakeHttpResponse linkCode(const std::string& accountId, const Accounts& accounts);
    FakeHttpResponse linkStatus(const FakeHttpRequest& request, const std::string& accountId,
                                const Accounts& accounts);
    FakeHttpResponse chat(const FakeJson& body, const std::string& accountId);
    FakeHttpResponse search(const FakeJson& body, const std::string& accountId);
    FakeHttpResponse interpret(const FakeJson& body, const std::string& accountId);
    FakeHttpResponse storage(const std::string& accountId) const;
    FakeHttpResponse aiUsage(const std::string& accountId, const Accounts& accounts) const;
    bool confirmLocked(const std::string& code, const std::string& telegramId,
                       std::optional<qint64> nowMs);
    void addProvider(const std::string& accountId, const std::string& provider,
                     const std::string& subject);

    mutable std::mutex mutex_;
    std::optional<std::optional<std::string>> emailRateLimit_;
    std::map<std::string, std::string> mailedCodes_;
    std::map<std::string, std::string> emailAccounts_;
    std::map<std::string, std::string> telegramAccounts_;
    std::map<std::string, SignInCode> signInCodes_;
    std::map<std::string, LinkCode> linkCodes_;
    std::map<std::string, FakeJson> providers_;
    std::map<std::string, Usage> usage_;
    std::string latestAppVersion_ = "0.1.0";
};

}  // namespace vellumby::test

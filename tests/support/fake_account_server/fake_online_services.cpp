/*
 * Answers sign-in, Telegram linking, AI and storage requests from maps held in memory. routeOf
 * picks a row of the route table by path; process then resolves the token, checks the method,
 * calls one handler and turns a thrown FakeServerError into a JSON answer. Codes are made by one
 * request, confirmed or read by another and spent by a third, so the handlers share state under
 * mutex_. process and the test-facing methods that touch the maps take that lock; the handlers and
 * confirmLocked rely on the caller holding it.
 */
#include "support/fake_account_server/fake_online_services.h"

#include <QRandomGenerator>
#include <array>

#include "support/fake_account_server/fake_server_error.h"

namespace vellumby::test {

namespace {

// One row of the route table. The texts are string literals, so pointers to them stay valid for
// the whole run.
struct OnlineRoute {
    FakeServerRoute route;
    const char* method;
    const char* path;  // exact path, or the prefix of a path that ends in one value
    bool prefix;
    bool bearer;  // answers only a known bearer token
    const char* name;
};

// Every online route: method, path and whether it needs the bearer token.
constexpr std::array<OnlineRoute, 16> kRoutes = {{
    {FakeServerRoute::emailSendCode, "POST", "/auth/email/send_otp", false, false,
     "email-send-code"},
    {FakeServerRoute::emailVerifyCode, "POST", "/auth/email/verify_otp", false, false,
     "email-verify-code"},
    {FakeServerRoute::telegramGenerateCode, "GET", "/auth/telegram/generate_code", false, false,
     "telegram-generate-code"},
    {FakeServerRoute::telegramCheckCode, "GET", "/auth/telegram/verify_code/", true, false,
     "telegram-check-code"},
    {FakeServerRoute::telegramConfirm, "POST", "/_control/telegram/confirm", false, false,
     "telegram-confirm"},
    {FakeServerRoute::sessionCheck, "GET", "/auth/verify", false, true, "session-check"},
    {FakeServerRoute::logout, "POST", "/auth/logout", false, true, "logout"},
    {FakeServerRoute::providers, "GET", "/auth/providers", false, true, "providers"},
    {FakeServerRoute::telegramLink, "POST", "/auth/link/telegram", false, true, "telegram-link"},
    {FakeServerRoute::telegramLinkCheck, "GET", "/auth/link/telegram/", true, true,
     "telegram-link-check"},
    {FakeServerRoute::aiChat, "POST", "/api/ai/chat", false, true, "ai-chat"},
    {FakeServerRoute::aiSearch, "POST", "/api/ai/search", false, true, "ai-search"},
    {FakeServerRoute::aiParseTask, "POST", "/api/ai/parse-task", false, true, "ai-parse-task"},
    {FakeServerRoute::storage, "GET", "/api/storage", false, true, "storage"},
    {FakeServerRoute::aiUsage, "GET", "/api/ai/usage", false, true, "ai-usage"},
    {FakeServerRoute::appVersion, "GET", "/api/app/version", false, false, "app-version"},
}};

// Gives nullptr for a route without a row, such as FakeServerRoute::unknown.
const OnlineRoute* findRoute(FakeServerRoute route) {
    for (const OnlineRoute& entry : kRoutes) {
        if (entry.route == route) return &entry;
    }
    return nullptr;
}

// Handlers may still add headers to the result, as sendEmailCode does with Retry-After.
FakeHttpResponse json(int status, const FakeJson& body) {
    FakeHttpResponse response;
    response.status = status;
    response.setHeader("Content-Type", "application/json");
    response.body = fakeJsonBytes(body);
    return response;
}

// The exception is caught in process, so this may be called only beneath it. Being noreturn, it
// lets callers use an iterator or value straight after the check that guards it.
[[noreturn]] void refuseService(int status, const std::string& code, const std::string& message) {
    throw FakeServerError(status, code, message);
}

// Malformed JSON and JSON of another kind, such as a list, get the same 400. A wrong member inside
// a good object is left to textMember, which answers 422.
FakeJson objectBody(const FakeHttpRequest& request) {
    auto parsed = fakeParseJson(request.body);
    if (!parsed || !parsed->is_object())
        refuseService(400, "validation_error", "The body is not a JSON object");
    return std::move(*parsed);
}

// A missing member and one of another type are refused alike; an empty text passes.
std::string textMember(const FakeJson& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        refuseService(422, "validation_error", std::string(key) + " must be text");
    return it->get<std::string>();
}

// The value that ends the request's path after `prefix`, decoded; a value that spans more than
// one segment (or none) names no code.
std::optional<std::string> lastSegment(const FakeHttpRequest& request, const char* prefix) {
    // Works on the raw target, not on a decoded path. With the prefix "/auth/link/telegram/", the
    // target "/auth/link/telegram/AB%43?x=1" loses its query, leaves "AB%43" and gives "ABC".
    QByteArray target = request.target;
    const qsizetype question = target.indexOf('?');
    if (question >= 0) target = target.left(question);
    const QByteArray encoded = target.mid(qsizetype(std::strlen(prefix)));
    // The slash test comes before decoding, so "a/b" is refused while "a%2Fb" counts as one
    // segment and becomes "a/b".
    if (encoded.isEmpty() || encoded.contains('/')) return std::nullopt;
    return QUrl::fromPercentEncoding(encoded).toStdString();
}

// bounded gives 0 to size - 1, so the index stays inside the alphabet, which must not be empty.
std::string randomCode(int length, const char* alphabet) {
    const auto size = static_cast<quint32>(std::strlen(alphabet));
    std::string code;
    for (int i = 0; i < length; ++i) code += alphabet[QRandomGenerator::global()->bounded(size)];
    return code;
}

// A rough check: some text is needed on both sides of the first '@', so "a@b" passes while "@b"
// and "a@" fail. Spaces and the capitals A to Z are refused too; clients have to send the address
// in lower case, which also keeps one map key per address.
bool isEmailAddress(const std::string& email) {
    const auto at = email.find('@');
    if (at == std::string::npos || at == 0 || at + 1 >= email.size()) return false;
    for (const char c : email) {
        if (c == ' ' || (c >= 'A' && c <= 'Z')) return false;
    }
    return true;
}

}  // namespace

// Looks at the path alone; a wrong method is found later, in process, and answered with 405. A
// prefix row needs at least one more character: "/auth/link/telegram" is telegramLink,
// "/auth/link/telegram/AB" is telegramLinkCheck, and "/auth/link/telegram/" is unknown. No path
// fits two rows at present; if a new row overlaps another, the earlier one wins.
FakeServerRoute FakeOnlineServices::routeOf(const QString& path) {
    for (const OnlineRoute& entry : kRoutes) {
        const QString routePath = QString::fromLatin1(entry.path);
        if (entry.prefix ? path.startsWith(routePath) && path.size() > routePath.size()
                         : path == routePath) {
            return entry.route;
        }
    }
    return FakeServerRoute::unknown;
}

// nullptr means that the route has no row in the table.
const char* FakeOnlineServices::routeName(FakeServerRoute route) {
    const OnlineRoute* entry = findRoute(route);
    return entry ? entry->name : nullptr;
}

FakeHttpResponse FakeOnlineServices::process(const FakeHttpRequest& request, FakeServerRoute route,
                                             const Accounts& accounts, std::string& accountId) {
    // Held for the whole request, calls into accounts included, so two requests cannot both spend
    // the same mailed code.
    std::lock_guard lock(mutex_);
    // The route must have a row in kRoutes, as every result of routeOf except unknown does.
    const OnlineRoute& entry = *findRoute(route);
    try {
        // Filled in for open routes too and before any refusal below, so the caller learns the
        // account even when the answer is an error. Empty means that no known token came with the
        // request.
        accountId = accounts.accountOfToken(request);
        // The token is checked before the method: a GET of /auth/logout without a token gets 401,
        // and with a valid one 405.
        if (entry.bearer && accountId.empty())
            refuseService(401, "unauthenticated", "A valid bearer token is required");
        if (request.method != entry.method)
            refuseService(405, "validation_error", "Method not allowed");
        // objectBody is called only in the cases that need a body, so a body sent to the other
        // routes is ignored.
        switch (route) {
            case FakeServerRoute::emailSendCode:
                return sendEmailCode(objectBody(request));
            case FakeServerRoute::emailVerifyCode:
                return verifyEmailCode(objectBody(request), accounts);
            case FakeServerRoute::telegramGenerateCode:
                return generateTelegramCode(accounts);
            case FakeServerRoute::telegramCheckCode:
                return checkTelegramCode(request, accounts);
            case FakeServerRoute::telegramConfirm:
                return confirm(objectBody(request), accounts);
            case FakeServerRoute::sessionCheck:
                return json(200, FakeJson{{"status", "success"}, {"account_id", accountId}});
            case FakeServerRoute::logout:
                // Skips the seven characters of "Bearer " to get the bare token. The row requires
                // a bearer, so the header has already been matched to an account.
                accounts.revokeToken(request.header("Authorization").mid(7).toStdString());
                return json(200, FakeJson{{"status", "success"}});
            case FakeServerRoute::providers:
                // count and at leave the map unchanged, where operator[] would add an empty entry
                // for an account that has no provider yet.
                return json(200, FakeJson{{"providers", providers_.count(accountId)
                                                            ? providers_.at(accountId)
                                                            : FakeJson::array()}});
            case FakeServerRoute::telegramLink:
                return linkCode(accountId, accounts);
            case FakeServerRoute::telegramLinkCheck:
                return linkStatus(request, accountId, accounts);
            case FakeServerRoute::aiChat:
                return chat(objectBody(request), accountId);
            case FakeServerRoute::aiSearch:
                return search(objectBody(request), accountId);
            case FakeServerRoute::aiParseTask:
                return interpret(objectBody(request), accountId);
            case FakeServerRoute::storage:
                return storage(accountId);
            case FakeServerRoute::aiUsage:
                return aiUsage(accountId, accounts);
            case FakeServerRoute::appVersion:
                return json(200, FakeJson{{"latest_version", latestAppVersion_}});
            default:
                break;
        }
        refuseService(404, "not_found", "No such endpoint");
    } catch (const FakeServerError& error) {
        return json(error.status(), error.body());
    }
}

FakeHttpResponse FakeOnlineServices::sendEmailCode(const FakeJson& body) {
    // Two layers of optional: the outer one says whether the next request is refused, the inner
    // one whether the refusal carries Retry-After. The refusal is spent once given. It comes
    // before the e-mail is looked at, so a JSON object without an address uses it up, while a body
    // that is no object fails earlier and does not.
    if (emailRateLimit_) {
        FakeHttpResponse response = json(429, fakeErrorBody("rate_limited", "Too many codes"));
        if (*emailRateLimit_)
            response.setHeader("Retry-After", QByteArray::fromStdString(**emailRateLimit_));
        emailRateLimit_.reset();
        return response;
    }
    const std::string email = textMember(body, "email");
    if (!isEmailAddress(email)) refuseService(422, "invalid_email", "Not an e-mail address");
    // Replaces any code mailed to this address before, so only the latest one works.
    mailedCodes_[email] = randomCode(6, "0123456789");
    return json(200, FakeJson{{"status", "sent"}});
}

FakeHttpResponse FakeOnlineServices::verifyEmailCode(const FakeJson& body,
                                                     const Accounts& accounts) {
    const std::string email = textMember(body, "email");
    const std::string code = textMember(body, "code");
    const auto mailed = mailedCodes_.find(email);
    // A wrong code leaves the stored one in place, so the client can try again.
    if (mailed == mailedCodes_.end() || mailed->second != code)
        refuseService(401, "invalid_code", "Invalid or expired code");
    // A code works once: a second attempt with it gets 401.
    mailedCodes_.erase(mailed);
    auto account = emailAccounts_.find(email);
    // The first sign-in of an address creates its account; later ones find it again. An account
    // chosen with setEmailAccount is used instead of a new one.
    if (account == emailAccounts_.end())
        account = emailAccounts_.emplace(email, fakeRandomUuid()).first;
    addProvider(account->second, "email", email);
    const std::string token = accounts.issueToken(account->second);
    return json(200,
                FakeJson{{"user_id", account->second}, {"auth_token", token}, {"email", email}});
}

// Starts a Telegram sign-in. The alphabet leaves out I, O, 0 and 1, which are easily mistaken for
// each other.
FakeHttpResponse FakeOnlineServices::generateTelegramCode(const Accounts& accounts) {
    const std::string code = randomCode(8, "ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    // The account and the token start empty: confirmLocked fills in the first, checkTelegramCode
    // the second.
    signInCodes_[code] = SignInCode{accounts.nowMs() + signInCodeLifetimeMs, {}, {}};
    return json(200, FakeJson{{"code", code}, {"expires_in", signInCodeLifetimeMs / 1000}});
}

// Polled by the client until the code is confirmed. The entry is not erased on success, so
// repeated polls keep succeeding until the code expires.
FakeHttpResponse FakeOnlineServices::checkTelegramCode(const FakeHttpRequest& request,
                                                       const Accounts& accounts) {
    const auto code = lastSegment(request, "/auth/telegram/verify_code/");
    const auto it = code ? signInCodes_.find(*code) : signInCodes_.end();
    // The moment of expiry itself counts as expired, and this holds for confirmed codes too.
    if (it == signInCodes_.end() || it->second.expiresAtMs <= accounts.nowMs())
        refuseService(404, "not_found", "Unknown or expired code");
    SignInCode& entry = it->second;
    if (!entry.accountId) return json(200, FakeJson{{"status", "pending"}});
    // Issued once and kept in the entry, so each later poll returns the same token and no further
    // session is created.
    if (!entry.token) entry.token = accounts.issueToken(*entry.accountId);
    return json(200, FakeJson{{"status", "success"},
                              {"user_id", *entry.accountId},
                              {"auth_token", *entry.token}});
}

// The HTTP way to confirm a code. It calls confirmLocked directly because process already holds
// the lock that confirmTelegramCode would take.
FakeHttpResponse FakeOnlineServices::confirm(const FakeJson& body, const Accounts& accounts) {
    const std::string code = textMember(body, "code");
    const std::string telegramId = textMember(body, "telegram_id");
    if (!confirmLocked(code, telegramId, accounts.nowMs()))
        refuseService(404, "not_found", "Unknown or expired code");
    return json(200, FakeJson{{"status", "confirmed"}});
}

// Confirms a sign-in or a link code; the caller must hold mutex_. Without nowMs the expiry is not
// checked. Sign-in codes are looked up first, and a false result means that nothing was changed.
bool FakeOnlineServices::confirmLocked(const std::string& code, const std::string& telegramId,
                                       std::optional<qint64> nowMs) {
    if (const auto signIn = signInCodes_.find(code); signIn != signInCodes_.end()) {
        if (nowMs && signIn->second.expiresAtMs <= *nowMs) return false;
        // A Telegram user seen for the first time gets a new account, like a new address in
        // verifyEmailCode.
        auto account = telegramAccounts_.find(telegramId);
        if (account == telegramAccounts_.end())
            account = telegramAccounts_.emplace(telegramId, fakeRandomUuid()).first;
        addProvider(account->second, "telegram", telegramId);
        signIn->second.accountId = account->second;
        return true;
    }
    if (const auto link = linkCodes_.find(code); link != linkCodes_.end()) {
        if (nowMs && link->second.expiresAtMs <= *nowMs) return false;
        link->second.linked = true;
        // Overwrites an earlier mapping, so from now on this Telegram user signs in to the account
        // that asked for the link.
        telegramAccounts_[telegramId] = link->second.accountId;
        addProvider(link->second.accountId, "telegram", telegramId);
        return true;
    }
    return false;
}

// Called on every sign-in, so an entry with the same provider and subject is not added twice.
void FakeOnlineServices::addProvider(const std::string& accountId, const std::string& provider,
                                     const std::string& subject) {
    FakeJson& list = providers_[accountId];
    // operator[] creates a null value for a new account, which has to become a list before it is
    // searched and extended.
    if (!list.is_array()) list = FakeJson::array();
    const FakeJson entry{{"provider", provider}, {"subject", subject}};
    for (const auto& existing : list) {
        if (existing == entry) return;
    }
    list.push_back(entry);
}

// The code is tied to the account that asked for it. Its expiry is sent as a point in time, unlike
// the sign-in code's, which is sent as a number of seconds.
FakeHttpResponse FakeOnlineServices::linkCode(const std::string& accountId,
                                              const Accounts& accounts) {
    const std::string code = randomCode(8, "ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    const qint64 expiresAt = accounts.nowMs() + linkCodeLifetimeMs;
    linkCodes_[code] = LinkCode{accountId, expiresAt, false};
    return json(200, FakeJson{{"code", code}, {"expires_at", fakeFormatInstant(expiresAt)}});
}

FakeHttpResponse FakeOnlineServices::linkStatus(const FakeHttpRequest& request,
                                                const std::string& accountId,
                                                const Accounts& accounts) {
    const auto code = lastSegment(request, "/auth/link/telegram/");
    const auto it = code ? linkCodes_.find(*code) : linkCodes_.end();
    // A code of another account gets the same answer as an unknown one.
    if (it == linkCodes_.end() || it->second.accountId != accountId)
        refuseService(404, "not_found", "Unknown code");
    // Tested before the expiry, so a finished link still reads "linked" after the code's lifetime
    // has passed.
    if (it->second.linked)
        return json(200, FakeJson{{"status", "linked"}, {"message", "Telegram linked"}});
    // Here an expired code is a normal 200 answer with its own status, whereas checkTelegramCode
    // answers 404.
    if (it->second.expiresAtMs <= accounts.nowMs())
        return json(200, FakeJson{{"status", "expired"}, {"message", "The code has expired"}});
    return json(200, FakeJson{{"status", "pending"}, {"message", nullptr}});
}

// Echoes the message. The history must be present and a list, but its content is not used.
FakeHttpResponse FakeOnlineServices::chat(const FakeJson& body, const std::string& accountId) {
    const std::string message = textMember(body, "message");
    const auto history = body.find("conversation_history");
    if (history == body.end() || !history->is_array())
        refuseService(400, "validation_error", "conversation_history must be a list");
    // Reached only after both members are checked, so a refused request costs no tokens. After
    // setAiTokens with 100 used of 1000, one chat leaves 112 used and reports 888 remaining.
    Usage& usage = usage_[accountId];
    usage.usedTokens += 12;
    return json(200, FakeJson{{"reply", "Echo: " + message},
                              {"actions_performed", FakeJson::array()},
                              {"tokens_used", 12},
                              {"tokens_remaining", usage.limitTokens - usage.usedTokens}});
}

// Returns one fixed hit whatever is asked, with the query repeated in the preview and the
// highlights so that a test can recognise it. Costs 5 tokens from the same count as chat.
FakeHttpResponse FakeOnlineServices::search(const FakeJson& body, const std::string& accountId) {
    const std::string query = textMember(body, "query");
    Usage& usage = usage_[accountId];
    usage.usedTokens += 5;
    const FakeJson hit{{"file_path", "journal/2024-05-01.md"},
                       {"score", 0.92},
                       {"date", "2024-05-01"},
                       {"text_preview", "Notes about " + query},
                       {"hl", FakeJson::array({query})},
                       {"type", "note"}};
    return json(200, FakeJson{{"results", FakeJson::array({hit})},
                              {"tokens_used", 5},
                              {"tokens_remaining", usage.limitTokens - usage.usedTokens},
                              {"total_files_scanned", 1},
                              {"index_stats",
                               {{"indexed_notes", 1},
                                {"total_notes", 1},
                                {"indexed_images", 0},
                                {"total_images", 0}}}});
}

// Gives the whole text back as the title, with no date or time read from it. utc_offset is
// optional: it is returned as sent, of whatever type, or as null.
FakeHttpResponse FakeOnlineServices::interpret(const FakeJson& body, const std::string& accountId) {
    const std::string text = textMember(body, "text");
    const auto offset = body.find("utc_offset");
    // The answer does not mention these tokens; they show up in aiUsage and in the next remainder
    // that chat or search reports.
    usage_[accountId].usedTokens += 3;
    return json(200, FakeJson{{"title", text},
                              {"confidence", 0.8},
                              {"scheduled_date", nullptr},
                              {"scheduled_time", nullptr},
                              {"recurrence", nullptr},
                              {"category_id", nullptr},
                              {"utc_offset", offset != body.end() ? *offset : FakeJson(nullptr)},
                              {"evidence", "the whole text"}});
}

FakeHttpResponse FakeOnlineServices::storage(const std::string& accountId) const {
    // Uses find because the method is const: an account without an entry is shown with the
    // defaults of Usage, and none is created.
    const auto found = usage_.find(accountId);
    const Usage usage = found == usage_.end() ? Usage() : found->second;
    // Never below zero: 120 bytes used of 100 gives 0 available. Exactly 100 of 100 gives 0 as
    // well, and both read "quota_exceeded".
    const std::int64_t available = std::max<std::int64_t>(0, usage.limitBytes - usage.usedBytes);
    return json(200, FakeJson{{"account_id", accountId},
                              {"tariff", {{"code", "free"}, {"status", "active"}}},
                              {"used_bytes", usage.usedBytes},
                              {"limit_bytes", usage.limitBytes},
                              {"available_bytes", available},
                              {"status", available == 0 ? "quota_exceeded" : "available"}});
}

// Reports the count that chat, search and interpret add to, clamped in the same way as in storage.
FakeHttpResponse FakeOnlineServices::aiUsage(const std::string& accountId,
                                             const Accounts& accounts) const {
    const auto found = usage_.find(accountId);
    const Usage usage = found == usage_.end() ? Usage() : found->second;
    const std::int64_t available = std::max<std::int64_t>(0, usage.limitTokens - usage.usedTokens);
    const qint64 day = 24 * 60 * 60 * 1000;
    // The integer division drops the time of day, so resets_at stays the same throughout a day. At
    // 216000000 ms, two and a half days, the quotient is 2 and the result is the start of day 32.
    return json(
        200, FakeJson{{"used_tokens", usage.usedTokens},
                      {"limit_tokens", usage.limitTokens},
                      {"available_tokens", available},
                      {"status", available == 0 ? "quota_exceeded" : "available"},
                      {"period",
                       {{"kind", "month"},
                        {"resets_at", fakeFormatInstant((accounts.nowMs() / day + 30) * day)}}}});
}

// Lets a test read the code that a user would find in the mail. Gives nothing once verifyEmailCode
// has spent the code.
std::optional<std::string> FakeOnlineServices::mailedCode(const std::string& email) const {
    std::lock_guard lock(mutex_);
    const auto it = mailedCodes_.find(email);
    if (it == mailedCodes_.end()) return std::nullopt;
    return it->second;
}

void FakeOnlineServices::rateLimitNextEmailCode(std::optional<std::string> retryAfter) {
    std::lock_guard lock(mutex_);
    // Sets the outer optional even when retryAfter is empty; the next refusal then simply has no
    // Retry-After header.
    emailRateLimit_ = std::move(retryAfter);
}

// Call it before the first sign-in of the address to decide which account that opens. The provider
// list is not touched until the sign-in happens.
void FakeOnlineServices::setEmailAccount(const std::string& email, const std::string& accountId) {
    std::lock_guard lock(mutex_);
    emailAccounts_[email] = accountId;
}

// The same for a Telegram user; a link confirmed later with this id replaces the mapping.
void FakeOnlineServices::setTelegramAccount(const std::string& telegramId,
                                            const std::string& accountId) {
    std::lock_guard lock(mutex_);
    telegramAccounts_[telegramId] = accountId;
}

// Confirms without an HTTP request and without looking at the expiry, so even a code past its
// lifetime is accepted. False means that the code is unknown.
bool FakeOnlineServices::confirmTelegramCode(const std::string& code,
                                             const std::string& telegramId) {
    std::lock_guard lock(mutex_);
    return confirmLocked(code, telegramId, std::nullopt);
}

// Returns a copy made under the lock, so the caller can read it while requests go on.
FakeJson FakeOnlineServices::providers(const std::string& accountId) const {
    std::lock_guard lock(mutex_);
    const auto it = providers_.find(accountId);
    return it == providers_.end() ? FakeJson::array() : it->second;
}

// Changes only the byte counts; the account's token counts stay as they are.
void FakeOnlineServices::setStorage(const std::string& accountId, std::int64_t usedBytes,
                                    std::int64_t limitBytes) {
    std::lock_guard lock(mutex_);
    usage_[accountId].usedBytes = usedBytes;
    usage_[accountId].limitBytes = limitBytes;
}

// Replaces the count gathered so far; later AI requests add to the new value.
void FakeOnlineServices::setAiTokens(const std::string& accountId, std::int64_t usedTokens,
                                     std::int64_t limitTokens) {
    std::lock_guard lock(mutex_);
    usage_[accountId].usedTokens = usedTokens;
    usage_[accountId].limitTokens = limitTokens;
}

// The text is returned by the app-version route as given, without a check of its form.
void FakeOnlineServices::setLatestAppVersion(const std::string& version) {
    std::lock_guard lock(mutex_);
    latestAppVersion_ = version;
}

}  // namespace vellumby::test

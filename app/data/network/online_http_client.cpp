/*
 * Sends the account server's HTTP requests as coroutines and turns each transfer into a response
 * or an exception. A request passes the path and limit checks, then gets its base address from the
 * provider, which is reduced to a bare origin, and is then sent through the network module while a
 * collector drains the body. The client and its running requests share one State, which holds the
 * provider, the closed flag and the network object. Closing sets the flag and aborts through that
 * object, so a request looks at the flag again after waiting for its address.
 */
#include "data/network/online_http_client.h"

#include <QIODevice>

#include "config/server_config.h"
#include "data/network/network_module.h"
#include "data/network/online_service_errors.h"
#include "data/sync/http_sync_v5_reply.h"
#include "utils/errors.h"

namespace vellumby {

// Held by shared_ptr, by the client and by each running coroutine, so it can outlive the client.
// The closed flag is what tells such a coroutine that the client has gone.
struct OnlineHttpClient::State {
    BaseUriProvider baseUri;
    bool closed = false;

    // Made for the first request: the sign-in client is built on the way to the first frame,
    // a local profile's too, and the network (its module loaded then) can wait for a call to
    // the server.
    QObject* network() {
        if (!network_) network_.reset(networkModule().makeAccess(nullptr));
        return network_.get();
    }

    // Closing a client that never sent anything finds no network object and so does not create
    // one.
    void abortAll() {
        if (network_) networkModule().abortAll(network_.get());
    }

private:
    std::unique_ptr<QObject> network_;
};

namespace {

// Called at the start of an operation, and by send() again after its first suspension.
void requireOpen(const OnlineHttpClient::State& state) {
    if (state.closed) throw StateError(QStringLiteral("Online HTTP client is closed"));
}

// The name is compared first, so "localhost" needs no address parsing. Any other host counts only
// if it parses as an address marked loopback; a host that does not parse is not loopback.
bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const std::optional<IpAddress> address = networkModule().parseAddress(host);
    return address && address->loopback;
}

int defaultPort(const QUrl& url) {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

bool isHexDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// The characters that an encoded path may hold besides "%" escapes (RFC 3986 "pchar" and "/").
bool isPathCharacter(QChar c) {
    // Must come before isLetterOrNumber(), which also accepts letters and digits outside ASCII.
    if (c.unicode() > 0x7e) return false;
    if (c.isLetterOrNumber()) return true;
    return QStringLiteral("-._~!$&'()*+,;=:@/").contains(c);
}

// Refuses anything but an absolute path of percent-encoded, non-empty segments that are not
// dot segments (encoded or not).
void requireAbsolutePath(const QString& path) {
    // Throws on every call, so the code after a check runs only when that check has passed.
    const auto refuse = [&path](const QString& why) {
        throw ArgumentError(QStringLiteral("path"), why, path);
    };
    if (!path.startsWith(QLatin1Char('/')) || path.size() < 2)
        refuse(QStringLiteral("must be an absolute path"));
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar c = path[i];
        if (c == QLatin1Char('%')) {
            // Both hex digits must exist: in "/a%2" the "%" is at index 2 of 4 characters, and 2 +
            // 2 >= 4 refuses it before path[i + 2] is read.
            if (i + 2 >= path.size() || !isHexDigit(path[i + 1]) || !isHexDigit(path[i + 2]))
                refuse(QStringLiteral("has an invalid percent escape"));
            // Skips the two digits; the loop's own step then moves to the character after the
            // escape.
            i += 2;
        } else if (!isPathCharacter(c)) {
            refuse(QStringLiteral("must be percent-encoded"));
        }
    }
    // The leading "/" is taken off first, as it would otherwise yield an empty first segment. A
    // trailing one still does: "/a/" splits into "a" and "" and is refused.
    const QStringList segments = path.mid(1).split(QLatin1Char('/'));
    for (const QString& segment : segments) {
        // Decoded only for the comparison, so that "%2e%2E" is recognised as "..".
        const QString decoded = QUrl::fromPercentEncoding(segment.toLatin1());
        if (segment.isEmpty() || decoded == QLatin1String(".") || decoded == QLatin1String(".."))
            refuse(QStringLiteral("must not hold empty or dot segments"));
    }
}

NetworkRequest makeRequest(const QUrl& url, const QByteArray& method,
                           const std::vector<OnlineHeader>& headers) {
    NetworkRequest request;
    request.url = url;
    request.method = NetworkMethod::custom;
    request.customVerb = method;
    for (const OnlineHeader& header : headers) request.setHeader(header.name, header.value);
    return request;
}

QString describeTimeout(std::chrono::milliseconds limit) {
    return QStringLiteral("The account server did not answer within %1 ms").arg(limit.count());
}

// The body as it arrives, kept up to one byte past the limit; past that the transfer stops.
struct BodyCollector {
    QByteArray bytes;
    qsizetype limit = 0;
    bool cut = false;

    // While nothing is cut, at most `limit` bytes are held, so there is room for at least one
    // more. With a limit of 10 and 8 bytes held, room is 3: a chunk of 2 makes 10 and the transfer
    // goes on, a chunk of 3 or more makes 11 and cuts it. The extra byte is what shows a reader of
    // the body that it was too long.
    void take(QIODevice* reply) {
        if (cut) return;
        const QByteArray chunk = reply->readAll();
        const qsizetype room = limit + 1 - bytes.size();
        bytes += chunk.left(room);
        if (chunk.size() > room || bytes.size() > limit) {
            // Set before the abort, so that a call arriving during it returns at the first line.
            cut = true;
            networkModule().abort(reply);
        }
    }
};

}  // namespace

QUrl accountServerBaseUri() {
    // An unset variable and an empty one both read as empty and lead to the build's address.
    const QByteArray override = qgetenv(kAccountServerOverrideVariable);
    if (override.isEmpty()) return server_config::serverBaseUri();
    // Bounded: an environment value is outside input.
    if (override.size() > 2048)
        throw StateError(QStringLiteral("The account server address is too long"));
    // Strict parsing makes a malformed address an invalid URL instead of repairing it, and the
    // check then refuses it.
    return checkedServerBaseUri(QUrl(QString::fromUtf8(override), QUrl::StrictMode));
}

BaseUriProvider serverBaseUriProvider() {
    // The lambda captures nothing, so its coroutine does not depend on the function object staying
    // alive. A StateError from the address check reaches the caller at its co_await.
    return []() -> QCoro::Task<QUrl> { co_return accountServerBaseUri(); };
}

QUrl checkedServerBaseUri(const QUrl& base) {
    const QString scheme = base.scheme().toLower();
    const bool secure = scheme == QLatin1String("https");
    const bool loopback = scheme == QLatin1String("http") && isLoopbackHost(base.host());
    if (!base.isValid() || base.host().isEmpty() || (!secure && !loopback) ||
        !base.userInfo().isEmpty() || base.hasQuery() || base.hasFragment()) {
        // User information, query and fragment are stripped from the text, so a password in the
        // address does not end up in the error message.
        throw StateError(
            QStringLiteral("The account server address must be an https origin: ") +
            base.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
    }
    // Built anew from the three parts that are kept, which is how the path gets dropped. port()
    // gives -1 when the address has none, and setPort(-1) leaves it unset again.
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(base.host());
    origin.setPort(base.port());
    return origin;
}

namespace online_headers {

bool isSendableToken(const QString& token) {
    if (token.isEmpty()) return false;
    // The range runs from "!" (0x21) to "~" (0x7e), which shuts out the space, control characters
    // such as CR and LF, and DEL.
    for (const QChar c : token) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e) return false;
    }
    return true;
}

OnlineHeader bearer(const QString& token) {
    // The error is given no value, so the token does not travel in it. Past this check toLatin1()
    // loses nothing.
    if (!isSendableToken(token)) {
        throw ArgumentError(QStringLiteral("token"),
                            QStringLiteral("must be printable ASCII without spaces"));
    }
    return {"Authorization", "Bearer " + token.toLatin1()};
}

OnlineHeader json() { return {"Content-Type", "application/json"}; }

OnlineHeader jsonUtf8() { return {"Content-Type", "application/json; charset=UTF-8"}; }

OnlineHeader clientVersion() { return {"X-Client-Version", "5"}; }

OnlineHeader acceptJson() { return {"Accept", "application/json"}; }

}  // namespace online_headers

QString onlinePathSegment(const QString& value, const QString& argument) {
    // Dots are unreserved and would pass through the encoding unchanged, so these values have to
    // be refused here. Others are encoded whole: "a/b" becomes "a%2Fb".
    if (value.isEmpty() || value == QLatin1String(".") || value == QLatin1String("..")) {
        throw ArgumentError(argument, QStringLiteral("cannot be a path segment"), value);
    }
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

std::optional<QByteArray> OnlineHttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return std::nullopt;
}

OnlineHttpClient::OnlineHttpClient(BaseUriProvider baseUriProvider)
    : state_(std::make_shared<State>()) {
    state_->baseUri = baseUriProvider ? std::move(baseUriProvider) : serverBaseUriProvider();
}

OnlineHttpClient::~OnlineHttpClient() { close(); }

void OnlineHttpClient::close() {
    // The flag goes first, so that whatever the abort wakes already finds the client closed.
    state_->closed = true;
    state_->abortAll();
}

bool OnlineHttpClient::isClosed() const { return state_->closed; }

QCoro::Task<QUrl> OnlineHttpClient::baseUri() {
    // A local copy, because the client may be destroyed during the wait; after it only `state` is
    // used, not the members.
    auto state = state_;
    requireOpen(*state);
    const QUrl base = co_await state->baseUri();
    co_return checkedServerBaseUri(base);
}

QCoro::Task<OnlineHttpResponse> OnlineHttpClient::send(OnlineHttpRequest request) {
    auto state = state_;
    requireOpen(*state);
    // The arguments are checked before the first suspension, so a bad request fails without asking
    // the provider.
    requireAbsolutePath(request.path);
    if (request.timeout.count() <= 0)
        throw ArgumentError(QStringLiteral("timeout"), QStringLiteral("must be positive"));
    if (request.maxBodyBytes < 0)
        throw ArgumentError(QStringLiteral("maxBodyBytes"), QStringLiteral("must not be negative"));
    const QUrl base = checkedServerBaseUri(co_await state->baseUri());
    // The client may have been closed during the wait. Its abort has then already run, and a
    // request started now would escape it.
    requireOpen(*state);

    QUrl url = base;
    // The path is already percent-encoded. The default decoded mode would take "%" literally and
    // turn "%2F" into "%252F".
    url.setPath(request.path, QUrl::TolerantMode);
    if (!url.isValid() || !sameOrigin(url, base) || url.hasQuery() || url.hasFragment()) {
        throw ArgumentError(QStringLiteral("path"), QStringLiteral("must stay on the server"),
                            request.path);
    }
    NetworkModule& network = networkModule();
    // Owns the reply until the coroutine ends; `raw` below only borrows it.
    const NetworkReplyPtr reply(network.send(state->network(),
                                             makeRequest(url, request.method, request.headers),
                                             request.body, nullptr));

    auto body = std::make_shared<BodyCollector>();
    body->limit = request.maxBodyBytes;
    QIODevice* raw = reply.get();
    // Reading while the data arrives lets the limit stop a long transfer early. The reply is also
    // the connection's context, so the handler goes away with it.
    QObject::connect(raw, &QIODevice::readyRead, raw, [body, raw] { body->take(raw); });

    bool timedOut = false;
    // With a time-out of 10 s, answerStart allows 10 s for the headers and then 10 s more for the
    // rest; wholeAnswer skips this wait and has 10 s in all. If the headers time out, the second
    // wait is skipped.
    if (request.waitFor == OnlineWaitScope::answerStart) {
        timedOut = co_await waitForReply(raw, request.timeout, ReplyWaitEnd::headers);
    }
    if (!timedOut) {
        timedOut = co_await waitForReply(raw, request.timeout, ReplyWaitEnd::finished);
    }
    const std::optional<int> status = network.status(raw);
    // A cut body means that the collector aborted the transfer itself, so the resulting failure is
    // not an error and the shortened answer is returned.
    if (!body->cut) {
        if (timedOut) {
            throw OnlineHttpClientError(OnlineHttpClientError::Kind::timeout,
                                        describeTimeout(request.timeout));
        }
        const NetworkFailure failure = network.failure(raw);
        // A failure that is not a connection failure, but comes with a status, is an ordinary
        // answer. Without a status there is no answer, and a failure of another kind is then
        // classified as a broken connection.
        if (isConnectionFailure(failure) || !status) {
            const bool offline =
                connectionFailure(isConnectionFailure(failure) ? failure : NetworkFailure::broken,
                                  false)
                    .code() == QLatin1String("offline");
            throw OnlineHttpClientError(offline ? OnlineHttpClientError::Kind::offline
                                                : OnlineHttpClientError::Kind::connectionLost,
                                        raw->errorString());
        }
        // Picks up bytes that no readyRead has delivered yet. It must run before the body is moved
        // out below, and may itself cut it.
        body->take(raw);
    }

    OnlineHttpResponse response;
    // Only a cut answer can lack a status here; the other path has thrown without one.
    response.status = status.value_or(0);
    response.headers = network.rawHeaders(raw);
    response.body = std::move(body->bytes);
    response.maxBodyBytes = request.maxBodyBytes;
    co_return response;
}

}  // namespace vellumby

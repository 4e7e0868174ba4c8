#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vellumby {

// Gives the account server's base address; asked anew for every request.
using BaseUriProvider = std::function<QCoro::Task<QUrl>()>;

// The environment variable that points the program at another account server, for tests: an
// https origin, or an http origin on a loopback host (the fake account server). Read at start-up
// and by every request of the default provider.
inline constexpr char kAccountServerOverrideVariable[] = "VELLUMBY_ACCOUNT_SERVER";

// The account server's address: the override of kAccountServerOverrideVariable when it is set
// and not empty (checked as `checkedServerBaseUri` checks, StateError otherwise), else the
// build's (`server_config::serverBaseUri`).
QUrl accountServerBaseUri();

// The provider of `accountServerBaseUri`.
BaseUriProvider serverBaseUriProvider();

// The base address as requests may use it: an https origin (scheme, host, optional port), or
// plain http to a loopback host (the fake server of the tests). Its path is dropped (request
// paths are absolute). Anything else, user information, a query or a fragment included, fails
// with StateError and nothing is sent.
QUrl checkedServerBaseUri(const QUrl& base);

// How long each kind of call of the online services waits for its answer.
struct OnlineTimeouts {
    std::chrono::milliseconds signIn = std::chrono::seconds(10);
    std::chrono::milliseconds session = std::chrono::seconds(8);  // session check and logout
    // Telegram linking, linked providers, storage and assistant usage.
    std::chrono::milliseconds account = std::chrono::seconds(10);
    std::chrono::milliseconds assistant = std::chrono::seconds(120);  // chat and search
    std::chrono::milliseconds interpretation = std::chrono::seconds(15);
    std::chrono::milliseconds appVersion = std::chrono::seconds(5);
    std::chrono::milliseconds sharedPages = std::chrono::seconds(15);
};

struct OnlineHeader {
    QByteArray name;
    QByteArray value;
};

// The header fields that the online services send.
namespace online_headers {

// "Authorization": "Bearer " and the token. The token must be printable ASCII (see
// `isSendableToken`); anything else fails with ArgumentError before a request exists.
OnlineHeader bearer(const QString& token);
// "Content-Type": "application/json".
OnlineHeader json();
// "Content-Type": "application/json; charset=UTF-8".
OnlineHeader jsonUtf8();
// "X-Client-Version": "5".
OnlineHeader clientVersion();
// "Accept": "application/json".
OnlineHeader acceptJson();

// Whether a token can travel in a header field as it is: not empty, printable ASCII only (no
// line breaks that would add header fields).
bool isSendableToken(const QString& token);

}  // namespace online_headers

// `value` as one percent-encoded path segment: every character but the unreserved ones
// (letters, digits, "-", ".", "_", "~") is encoded, so the value can neither add a segment nor
// a query (a UUID encodes to itself). An empty value, "." and ".." fail with ArgumentError
// naming `argument`.
QString onlinePathSegment(const QString& value, const QString& argument);

// What a request's time-out covers.
enum class OnlineWaitScope {
    wholeAnswer,  // the time-out bounds the whole exchange, body included
    answerStart,  // the time-out bounds the wait for the answer's status and headers; the rest
                  // of the body then gets the same time again
};

inline constexpr qsizetype kOnlineMaxAnswerBytes = 4 * 1024 * 1024;

struct OnlineHttpRequest {
    QByteArray method;
    // An absolute path ("/auth/verify"), percent-encoded; values go in through
    // `onlinePathSegment`. It replaces any path of the base address.
    QString path;
    std::vector<OnlineHeader> headers;
    std::optional<QByteArray> body;  // sent as it is; none sends no body
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
    OnlineWaitScope waitFor = OnlineWaitScope::wholeAnswer;
    // The longest answer body that is kept; a longer one is cut at one byte past it (so that
    // reading it through `json_text::parse` with this limit fails) and its transfer stopped.
    qsizetype maxBodyBytes = kOnlineMaxAnswerBytes;
};

struct OnlineHttpResponse {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    // At most `maxBodyBytes` + 1 bytes (see OnlineHttpRequest).
    QByteArray body;
    qsizetype maxBodyBytes = kOnlineMaxAnswerBytes;

    // The first header of that name (compared without regard to letter case), or none.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

// The one HTTP client of an online service object. Every request goes to the base address
// that the provider gives at that moment; redirect answers are never followed (a 3xx answer
// is given to the caller like any other status), no cookie or cache is used, and the answer is
// bounded in time and size. Any answer with a status is a response, whatever the status; no
// usable answer fails with OnlineHttpClientError (timeout, offline, connectionLost).
//
// Runs on the thread that made it; several requests may be in flight. A request keeps what it
// needs alive, so the client may be closed or destroyed while one runs: the request then fails
// with connectionLost.
class OnlineHttpClient {
public:
    // `baseUriProvider` empty: the build's server address.
    explicit OnlineHttpClient(BaseUriProvider baseUriProvider = {});
    ~OnlineHttpClient();
    OnlineHttpClient(const OnlineHttpClient&) = delete;
    OnlineHttpClient& operator=(const OnlineHttpClient&) = delete;

    // The checked base address (`checkedServerBaseUri` of the provider's answer).
    QCoro::Task<QUrl> baseUri();

    // Resolves the base address, sends the request and gives the answer. A path that is not an
    // absolute, percent-encoded path of the base address's origin fails with ArgumentError;
    // a closed client fails with StateError("Online HTTP client is closed").
    QCoro::Task<OnlineHttpResponse> send(OnlineHttpRequest request);

    // Stops every request in flight (they fail with connectionLost); later requests fail with
    // StateError.
    void close();
    bool isClosed() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vellumby

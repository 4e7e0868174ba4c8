#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QIODevice;
class QObject;

namespace vellumby {

// Qt Network and the libraries it brings (Kerberos, the proxy resolver and others) live in a
// module of their own, loaded the first time the app talks to the network rather than with the
// app library: their loading alone took about a sixth of the way to a local profile's first
// frame, which never needs them. The app sees the network through this interface only; the
// module (network/qt_network_module.cpp) includes no header of the app but this one.
//
// A reply is the module's QIODevice: its body is read, its readyRead and destroyed signals
// followed, it is parented and deleted as any QObject; the rest of it goes through the module.

// How an exchange went, as the app tells its failures apart.
enum class NetworkFailure {
    none,
    // An error that the answer's HTTP status explains (400, 401, 403, 404, 409, 500 and the
    // like): the status decides.
    answered,
    // Qt's own time-out of the exchange.
    timeout,
    // Failures at the socket's level: refused, no such host, TLS handshake, proxy.
    offline,
    // A connection that broke or was aborted otherwise.
    broken,
};

enum class NetworkMethod { get, post, put, custom };

enum class NetworkRedirects {
    manual,      // a redirect is an answer like any other
    noLessSafe,  // followed, but never from https to http
};

// A request as the app sends it. Every request keeps no cookies and goes past any cache.
struct NetworkRequest {
    QUrl url;
    NetworkMethod method = NetworkMethod::get;
    QByteArray customVerb;  // the method's name when `method` is custom
    // Raw headers, set in this order (a name set again replaces the earlier value).
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    std::optional<qint64> contentLength;
    NetworkRedirects redirects = NetworkRedirects::manual;
    bool http2Allowed = true;
    // The upload is read from its device as it is sent, not buffered first.
    bool streamsUpload = false;
    // For https, the name that the server's certificate must carry (empty: the url's host).
    QString peerVerifyName;
    // A transfer without progress for this long is ended (zero: Qt's default).
    std::chrono::milliseconds transferTimeout{0};

    void setHeader(const QByteArray& name, const QByteArray& value) {
        headers.emplace_back(name, value);
    }
};

// An address of the internet protocol as the module reads it.
struct IpAddress {
    enum class Protocol { ipv4, ipv6 };
    Protocol protocol = Protocol::ipv4;
    quint32 ipv4 = 0;
    std::array<quint8, 16> ipv6{};
    bool loopback = false;
    QString text;  // as written to a URL's host (without brackets)
};

class NetworkModule {
public:
    // The access of one group of requests (a thread of its own in Qt: a group's replies live on
    // the thread that made it), a child of `parent` when given. Redirects are the caller's
    // unless a request says otherwise.
    virtual QObject* makeAccess(QObject* parent) = 0;
    // Aborts every unfinished reply of `access`.
    virtual void abortAll(QObject* access) = 0;
    // Sends `request` on `access`, its body from `bytes` or from `device` (at most one; the
    // device must stay open until the reply ends).
    virtual QIODevice* send(QObject* access, const NetworkRequest& request,
                            const std::optional<QByteArray>& bytes, QIODevice* device) = 0;

    virtual bool isFinished(const QIODevice* reply) const = 0;
    virtual void abort(QIODevice* reply) = 0;
    virtual NetworkFailure failure(const QIODevice* reply) const = 0;
    // The answer's HTTP status, once its headers have come.
    virtual std::optional<int> status(const QIODevice* reply) const = 0;
    // The length the answer's Content-Length header announces.
    virtual std::optional<qint64> contentLength(const QIODevice* reply) const = 0;
    virtual bool hasRawHeader(const QIODevice* reply, const QByteArray& name) const = 0;
    virtual QByteArray rawHeader(const QIODevice* reply, const QByteArray& name) const = 0;
    virtual QList<QPair<QByteArray, QByteArray>> rawHeaders(const QIODevice* reply) const = 0;
    // How far Qt may read ahead of what was taken of the body (zero: without bound).
    virtual void setReadBufferSize(QIODevice* reply, qint64 size) = 0;

    // The reply's signals, each received in `context` (the connection ends with it).
    virtual QMetaObject::Connection onFinished(QIODevice* reply, QObject* context,
                                               std::function<void()> slot) = 0;
    virtual QMetaObject::Connection onMetaDataChanged(QIODevice* reply, QObject* context,
                                                      std::function<void()> slot) = 0;
    virtual QMetaObject::Connection onUploadProgress(
        QIODevice* reply, QObject* context,
        std::function<void(qint64 sent, qint64 total)> slot) = 0;
    virtual QMetaObject::Connection onDownloadProgress(
        QIODevice* reply, QObject* context,
        std::function<void(qint64 received, qint64 total)> slot) = 0;

    // `text` as a literal address, when it is one.
    virtual std::optional<IpAddress> parseAddress(const QString& text) const = 0;
    // Looks the name `host` up with the system; `done` gets its addresses in the order to try
    // them (none when it does not resolve), in `context`.
    virtual void lookUpHost(const QString& host, QObject* context,
                            std::function<void(QList<IpAddress>)> done) = 0;

protected:
    ~NetworkModule() = default;
};

// A reply that is aborted when still unfinished and deleted once its thread's event loop runs
// again.
struct NetworkReplyDeleter {
    void operator()(QIODevice* reply) const;
};
using NetworkReplyPtr = std::unique_ptr<QIODevice, NetworkReplyDeleter>;

// The network module, loaded on the first call (from any thread; a failure to load it is a
// SystemError).
NetworkModule& networkModule();

// Starts loading the network module on a thread of its own, so that the first request does
// not wait for it on the UI thread.
void preloadNetworkModule();

}  // namespace vellumby

// The module's one entry point.
extern "C" vellumby::NetworkModule* vellumby_network_module();

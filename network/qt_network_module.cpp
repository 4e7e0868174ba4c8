// The network module: the app's network interface (app/data/network/network_module.h) on
// Qt Network. Loaded by the app on first use; it knows nothing of the app but that interface.
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "data/network/network_module.h"

namespace vellumby {

namespace {

// The interface passes replies as QIODevice. The cast is unchecked, so only pointers that came
// from send() may be given to the methods below.
QNetworkReply* asReply(QIODevice* reply) { return static_cast<QNetworkReply*>(reply); }
const QNetworkReply* asReply(const QIODevice* reply) {
    return static_cast<const QNetworkReply*>(reply);
}

// Sorts Qt's errors by what the caller can conclude: the server answered, time ran out, the server
// was not reached, or the exchange broke.
NetworkFailure failureOf(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::NoError:
            return NetworkFailure::none;
        // Qt reports these for answers with an HTTP status (400, 401, 403, 404, 405, 407,
        // 409, 410, 418, 500, 501, 503, other 4xx and 5xx).
        case QNetworkReply::ProtocolInvalidOperationError:
        case QNetworkReply::AuthenticationRequiredError:
        case QNetworkReply::ContentAccessDenied:
        case QNetworkReply::ContentNotFoundError:
        case QNetworkReply::ContentOperationNotPermittedError:
        case QNetworkReply::ProxyAuthenticationRequiredError:
        case QNetworkReply::ContentConflictError:
        case QNetworkReply::ContentGoneError:
        case QNetworkReply::UnknownContentError:
        case QNetworkReply::InternalServerError:
        case QNetworkReply::OperationNotImplementedError:
        case QNetworkReply::ServiceUnavailableError:
        case QNetworkReply::UnknownServerError:
            // An HTTP error status is still an answer: its status, headers and body can be read
            // from the reply.
            return NetworkFailure::answered;
        case QNetworkReply::TimeoutError:
            return NetworkFailure::timeout;
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::BackgroundRequestNotAllowedError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::SslHandshakeFailedError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ProxyTimeoutError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::UnknownProxyError:
            // Failed TLS handshakes and proxy errors are counted here too, so offline does not
            // prove that the machine has no network.
            return NetworkFailure::offline;
        default:
            // Takes in, among others, RemoteHostClosedError and the OperationCanceledError that
            // abort() leaves behind.
            return NetworkFailure::broken;
    }
}

IpAddress ipAddressOf(const QHostAddress& address) {
    IpAddress ip;
    ip.text = address.toString();
    ip.loopback = address.isLoopback();
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        ip.protocol = IpAddress::Protocol::ipv4;
        ip.ipv4 = address.toIPv4Address();
    } else {
        ip.protocol = IpAddress::Protocol::ipv6;
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        // The bytes are in network order, so ::1 gives fifteen zeros and then a 1.
        for (int i = 0; i < 16; ++i) ip.ipv6[std::size_t(i)] = bytes[i];
    }
    return ip;
}

// Translates a request and switches off what Qt would otherwise do by itself with cookies and the
// cache.
QNetworkRequest qtRequest(const NetworkRequest& request) {
    QNetworkRequest qt(request.url);
    // setRawHeader replaces an earlier value, so of two headers with the same name the last one is
    // sent.
    for (const auto& [name, value] : request.headers) qt.setRawHeader(name, value);
    // Tests whether a length was given, not its value: a length of 0 is still set. Coming after
    // the loop, it overrides a Content-Length from the headers.
    if (request.contentLength)
        qt.setHeader(QNetworkRequest::ContentLengthHeader, *request.contentLength);
    // This attribute takes precedence over the manager's policy set in makeAccess. The second
    // policy follows redirects except from https to http.
    qt.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                    request.redirects == NetworkRedirects::manual
                        ? QNetworkRequest::ManualRedirectPolicy
                        : QNetworkRequest::NoLessSafeRedirectPolicy);
    // Keeps Qt's cookie jar out of both directions: no stored cookies are added and none from the
    // reply are saved. Cookie headers are left to the caller.
    qt.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    qt.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    qt.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    qt.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Qt 6 allows HTTP/2 by default, so only a refusal has to be set.
    if (!request.http2Allowed) qt.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Keeps Qt from holding the whole upload in memory. For a sequential device Qt then needs the
    // content length to be set.
    if (request.streamsUpload)
        qt.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    // The certificate is checked against this name instead of the URL's host, which matters when
    // the URL holds a bare IP address.
    if (!request.peerVerifyName.isEmpty()) qt.setPeerVerifyName(request.peerVerifyName);
    // Zero or less leaves the timeout unset. Qt counts milliseconds without any transfer, not the
    // length of the whole exchange.
    if (request.transferTimeout.count() > 0)
        qt.setTransferTimeout(int(request.transferTimeout.count()));
    return qt;
}

// Holds no state of its own: everything lives in the access object from makeAccess and the replies
// from send, which callers hand back to the other methods. One shared instance is therefore
// enough.
class QtNetworkModule final : public NetworkModule {
public:
    QObject* makeAccess(QObject* parent) override {
        auto* access = new QNetworkAccessManager(parent);
        access->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        return access;
    }

    void abortAll(QObject* access) override {
        // Replies are found as children of the manager, so one given another parent is not
        // reached. abort() emits finished, so slots from onFinished can run inside this loop.
        for (QNetworkReply* reply : access->findChildren<QNetworkReply*>()) {
            if (!reply->isFinished()) reply->abort();
        }
    }

    // Returns at once with a running reply, which the caller should release with deleteLater. A
    // device takes precedence over `bytes` and must stay open and alive until the reply has
    // finished.
    QIODevice* send(QObject* access, const NetworkRequest& request,
                    const std::optional<QByteArray>& bytes, QIODevice* device) override {
        auto* manager = static_cast<QNetworkAccessManager*>(access);
        const QNetworkRequest qt = qtRequest(request);
        switch (request.method) {
            case NetworkMethod::get:
                return manager->get(qt);
            case NetworkMethod::post:
                // Without a device or bytes, an empty body is posted.
                return device ? manager->post(qt, device)
                              : manager->post(qt, bytes.value_or(QByteArray()));
            case NetworkMethod::put:
                return device ? manager->put(qt, device)
                              : manager->put(qt, bytes.value_or(QByteArray()));
            case NetworkMethod::custom:
                if (device) return manager->sendCustomRequest(qt, request.customVerb, device);
                // Here missing bytes and empty bytes differ: the first sends the verb with no body
                // at all.
                return bytes ? manager->sendCustomRequest(qt, request.customVerb, *bytes)
                             : manager->sendCustomRequest(qt, request.customVerb);
        }
        return nullptr;
    }

    bool isFinished(const QIODevice* reply) const override { return asReply(reply)->isFinished(); }
    void abort(QIODevice* reply) override { asReply(reply)->abort(); }
    NetworkFailure failure(const QIODevice* reply) const override {
        return failureOf(asReply(reply)->error());
    }
    std::optional<int> status(const QIODevice* reply) const override {
        const QVariant status = asReply(reply)->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // There is no status before the headers arrive or when the connection failed; toInt()
        // would turn that into 0.
        if (!status.isValid()) return std::nullopt;
        return status.toInt();
    }
    std::optional<qint64> contentLength(const QIODevice* reply) const override {
        const QVariant length = asReply(reply)->header(QNetworkRequest::ContentLengthHeader);
        // Keeps an unstated length, as in a chunked answer, apart from a stated length of 0.
        if (!length.isValid()) return std::nullopt;
        return length.toLongLong();
    }
    bool hasRawHeader(const QIODevice* reply, const QByteArray& name) const override {
        return asReply(reply)->hasRawHeader(name);
    }
    QByteArray rawHeader(const QIODevice* reply, const QByteArray& name) const override {
        return asReply(reply)->rawHeader(name);
    }
    QList<QPair<QByteArray, QByteArray>> rawHeaders(const QIODevice* reply) const override {
        return asReply(reply)->rawHeaderPairs();
    }
    // Once the buffer is full Qt stops taking data from the network until the caller reads, which
    // bounds memory for large downloads. Zero means no limit.
    void setReadBufferSize(QIODevice* reply, qint64 size) override {
        asReply(reply)->setReadBufferSize(size);
    }

    // The slot is dropped when `context` is destroyed, or earlier through the returned connection.
    // A reply that has already finished does not signal again, so check isFinished() first.
    QMetaObject::Connection onFinished(QIODevice* reply, QObject* context,
                                       std::function<void()> slot) override {
        return QObject::connect(asReply(reply), &QNetworkReply::finished, context, std::move(slot));
    }
    QMetaObject::Connection onMetaDataChanged(QIODevice* reply, QObject* context,
                                              std::function<void()> slot) override {
        return QObject::connect(asReply(reply), &QNetworkReply::metaDataChanged, context,
                                std::move(slot));
    }
    QMetaObject::Connection onUploadProgress(QIODevice* reply, QObject* context,
                                             std::function<void(qint64, qint64)> slot) override {
        return QObject::connect(asReply(reply), &QNetworkReply::uploadProgress, context,
                                std::move(slot));
    }
    // The slot gets the bytes so far and the total, which is -1 while Qt does not know it.
    QMetaObject::Connection onDownloadProgress(QIODevice* reply, QObject* context,
                                               std::function<void(qint64, qint64)> slot) override {
        return QObject::connect(asReply(reply), &QNetworkReply::downloadProgress, context,
                                std::move(slot));
    }

    // Accepts literal addresses only and asks no name server: "::1" gives an address,
    // "example.org" gives nothing.
    std::optional<IpAddress> parseAddress(const QString& text) const override {
        QHostAddress address;
        if (!address.setAddress(text)) return std::nullopt;
        return ipAddressOf(address);
    }

    // `done` also runs after a failed lookup, with an empty list and no reason. It does not run if
    // `context` is destroyed first.
    void lookUpHost(const QString& host, QObject* context,
                    std::function<void(QList<IpAddress>)> done) override {
        QHostInfo::lookupHost(host, context, [done = std::move(done)](const QHostInfo& info) {
            QList<IpAddress> addresses;
            if (info.error() == QHostInfo::NoError)
                for (const QHostAddress& address : info.addresses())
                    addresses.append(ipAddressOf(address));
            done(std::move(addresses));
        });
    }
};

}  // namespace

}  // namespace vellumby

extern "C" __attribute__((visibility("default"))) vellumby::NetworkModule*
vellumby_network_module() {
    static vellumby::QtNetworkModule module;
    return &module;
}

#include "data/sync/http_sync_v5_reply.h"

#include <QTimer>

#include "utils/async_event.h"

namespace vellumby {

QCoro::Task<bool> waitForReply(QNetworkReply* reply, std::chrono::milliseconds limit, ReplyWaitEnd end,
                               bool restartOnUploadProgress) {
    const auto reached = [reply, end] {
        if (reply->isFinished()) return true;
        return end == ReplyWaitEnd::headers &&
               reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    };
    if (reached()) co_return false;

    AsyncEvent done;
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &timer, [done]() mutable { done.set(); });
    QObject::connect(reply, &QObject::destroyed, &timer, [done]() mutable { done.set(); });
    if (end == ReplyWaitEnd::headers) {
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &timer, [done, reached]() mutable {
            if (reached()) done.set();
        });
    }
    if (restartOnUploadProgress) {
        QObject::connect(reply, &QNetworkReply::uploadProgress, &timer, [&timer](qint64 sent, qint64) {
            if (sent > 0 && timer.isActive()) timer.start();
        });
    }
    QObject::connect(&timer, &QTimer::timeout, reply, [reply, &timedOut, done]() mutable {
        if (done.isSet()) return;
        timedOut = true;
        reply->abort();
        done.set();
    });
    timer.start(limit);
    co_await done;
    timer.stop();
    co_return timedOut;
}

bool isConnectionFailure(QNetworkReply::NetworkError error) {
    const int code = int(error);
    if (code == 0) return false;
    // 1-199: connection, TLS and proxy failures; 205: the request could not be sent again;
    // 301-399: protocol failures. The others stand for an HTTP status of a real answer.
    return code < 200 || error == QNetworkReply::ContentReSendError || (code >= 300 && code < 400);
}

SyncV5TransportException connectionFailure(QNetworkReply::NetworkError error, bool timedOut) {
    if (timedOut || error == QNetworkReply::TimeoutError) {
        return SyncV5TransportException(QStringLiteral("timeout"), true);
    }
    switch (error) {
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
        case QNetworkReply::ProxyAuthenticationRequiredError:
        case QNetworkReply::UnknownProxyError:
            return SyncV5TransportException(QStringLiteral("offline"), true);
        default:
            return SyncV5TransportException(QStringLiteral("connection_lost"), true);
    }
}

}  // namespace vellumby

#include "data/sync/http_sync_v5_reply.h"

#include <QTimer>

#include "utils/async_event.h"

namespace vellumby {

QCoro::Task<bool> waitForReply(QNetworkReply* reply, std::chrono::milliseconds limit,
                               ReplyWaitEnd end, bool restartOnUploadProgress) {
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
        QObject::connect(reply, &QNetworkReply::uploadProgress, &timer,
                         [&timer](qint64 sent, qint64) {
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
    switch (error) {
        case QNetworkReply::NoError:
        // Qt reports these for answers with an HTTP status (400, 401, 403, 404, 405, 407,
        // 409, 410, 418, 500, 501, 503, other 4xx and 5xx); the status decides.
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
            return false;
        default:
            return true;
    }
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

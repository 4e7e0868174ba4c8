#include "data/sync/http_sync_v5_reply.h"

#include <QPointer>
#include <QTimer>

#include "utils/async_event.h"

namespace vellumby {

namespace {

bool hasStatus(QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// The body length that the answer announced, when its bytes are the body's own (not encoded
// for transfer, which Qt undoes).
std::optional<qint64> announcedLength(QNetworkReply* reply) {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid()) return std::nullopt;
    const QByteArray encoding = reply->rawHeader("content-encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") return std::nullopt;
    return length.toLongLong();
}

}  // namespace

QCoro::Task<bool> waitForReply(QNetworkReply* reply, std::chrono::milliseconds limit,
                               ReplyWaitEnd end, bool restartOnUploadProgress) {
    const auto reached = [reply, end] {
        return reply->isFinished() || (end == ReplyWaitEnd::headers && hasStatus(reply));
    };
    if (reached()) co_return false;

    AsyncEvent done;
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    const auto stop = [done]() mutable { done.set(); };
    QObject::connect(reply, &QNetworkReply::finished, &timer, stop);
    QObject::connect(reply, &QObject::destroyed, &timer, stop);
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

QCoro::Task<int> waitForAnswerStart(QNetworkReply* reply, std::chrono::milliseconds limit) {
    QPointer<QNetworkReply> guard(reply);
    const bool timedOut = co_await waitForReply(reply, limit, ReplyWaitEnd::headers);
    if (!guard) throw connectionLost();
    if (timedOut) throw connectionFailure(reply->error(), true);
    if (!hasStatus(reply)) {
        throw connectionFailure(isConnectionFailure(reply->error())
                                    ? reply->error()
                                    : QNetworkReply::RemoteHostClosedError,
                                false);
    }
    co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QCoro::Task<WholeAnswer> readWholeAnswer(QNetworkReply* reply, std::chrono::milliseconds limit,
                                         qint64 maxBytes, bool restartOnUploadProgress) {
    QPointer<QNetworkReply> guard(reply);
    WholeAnswer answer;
    bool tooLarge = false;
    bool timedOut = false;
    // Takes the body bytes that have arrived; an answer over the limit is aborted instead
    // (which ends it at once).
    const auto take = [&] {
        if (tooLarge || !guard) return;
        const auto announced = announcedLength(reply);
        if ((announced && *announced > maxBytes) ||
            reply->bytesAvailable() > maxBytes - answer.body.size()) {
            tooLarge = true;
            reply->abort();
            return;
        }
        answer.body += reply->readAll();
    };

    if (!reply->isFinished()) {
        AsyncEvent done;
        QTimer timer;
        timer.setSingleShot(true);
        const auto end = [done]() mutable { done.set(); };
        QObject::connect(reply, &QNetworkReply::finished, &timer, end);
        QObject::connect(reply, &QObject::destroyed, &timer, end);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &timer, take);
        QObject::connect(reply, &QIODevice::readyRead, &timer, take);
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
        take();
        co_await done;
    }
    if (!guard) throw connectionLost();
    if (timedOut) throw connectionFailure(reply->error(), true);
    take();
    if (tooLarge) throw invalidResponse();
    if (isConnectionFailure(reply->error()) || !hasStatus(reply)) {
        throw connectionFailure(isConnectionFailure(reply->error())
                                    ? reply->error()
                                    : QNetworkReply::RemoteHostClosedError,
                                false);
    }
    const auto announced = announcedLength(reply);
    if (announced && answer.body.size() < *announced) throw connectionLost();
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    co_return answer;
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
            return connectionLost();
    }
}

SyncV5TransportException connectionLost() {
    return SyncV5TransportException(QStringLiteral("connection_lost"), true);
}

SyncV5TransportException invalidResponse() {
    return SyncV5TransportException(QStringLiteral("invalid_response"), true);
}

}  // namespace vellumby

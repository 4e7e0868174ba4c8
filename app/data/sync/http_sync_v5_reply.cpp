/*
 * Waits for network replies under a time limit and turns their outcome into a status, a whole body
 * or a transport exception. waitForAnswerStart builds on waitForReply, while readWholeAnswer runs
 * a similar wait of its own because it also has to drain the body as it arrives. In both waits the
 * end of the reply, its destruction or the timer sets one event. The reply may vanish during an
 * await, so the callers hold a QPointer and check it before touching the reply again.
 */
#include "data/sync/http_sync_v5_reply.h"

#include <QPointer>
#include <QTimer>

#include "utils/async_event.h"

namespace vellumby {

namespace {

bool hasStatus(QIODevice* reply) { return networkModule().status(reply).has_value(); }

// The body length that the answer announced, when its bytes are the body's own (not encoded
// for transfer, which Qt undoes).
std::optional<qint64> announcedLength(QIODevice* reply) {
    const std::optional<qint64> length = networkModule().contentLength(reply);
    if (!length) return std::nullopt;
    const QByteArray encoding =
        networkModule().rawHeader(reply, "content-encoding").trimmed().toLower();
    // A gzip answer may announce 300 bytes and unpack to 1000, so its length says nothing about
    // the bytes read here.
    if (!encoding.isEmpty() && encoding != "identity") return std::nullopt;
    return length;
}

}  // namespace

QCoro::Task<bool> waitForReply(QIODevice* reply, std::chrono::milliseconds limit, ReplyWaitEnd end,
                               bool restartOnUploadProgress) {
    NetworkModule& network = networkModule();
    const auto reached = [reply, end, &network] {
        return network.isFinished(reply) || (end == ReplyWaitEnd::headers && hasStatus(reply));
    };
    // A reply that has already got this far may not signal again, and the wait would then run to
    // its limit.
    if (reached()) co_return false;

    AsyncEvent done;
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    const auto stop = [done]() mutable { done.set(); };
    network.onFinished(reply, &timer, stop);
    // The timer is the receiver, so the connection goes with it when the wait returns. A destroyed
    // reply gives false, like a finished one; the caller has to tell them apart.
    QObject::connect(reply, &QObject::destroyed, &timer, stop);
    if (end == ReplyWaitEnd::headers) {
        network.onMetaDataChanged(reply, &timer, [done, reached]() mutable {
            if (reached()) done.set();
        });
    }
    if (restartOnUploadProgress) {
        network.onUploadProgress(reply, &timer, [&timer](qint64 sent, qint64) {
            // With a limit of 30 s, a chunk sent at 20 s moves the end to 50 s. A report of zero
            // bytes extends nothing, and a stopped timer is not started again.
            if (sent > 0 && timer.isActive()) timer.start();
        });
    }
    QObject::connect(&timer, &QTimer::timeout, reply, [reply, &timedOut, done, &network]() mutable {
        // The timer can still fire between the event being set and the coroutine resuming; a reply
        // that made it in time is then not aborted.
        if (done.isSet()) return;
        // Set before the abort, which may itself finish the reply and end the wait through the
        // other handler.
        timedOut = true;
        network.abort(reply);
        done.set();
    });
    timer.start(limit);
    co_await done;
    timer.stop();
    co_return timedOut;
}

QCoro::Task<int> waitForAnswerStart(QIODevice* reply, std::chrono::milliseconds limit) {
    QPointer<QIODevice> guard(reply);
    const bool timedOut = co_await waitForReply(reply, limit, ReplyWaitEnd::headers);
    if (!guard) throw connectionLost();
    NetworkModule& network = networkModule();
    if (timedOut) throw connectionFailure(network.failure(reply), true);
    const std::optional<int> status = network.status(reply);
    if (!status) {
        // Without a status even a failure of none or answered is no success, so it is replaced by
        // broken and raises "connection_lost".
        const NetworkFailure failure = network.failure(reply);
        throw connectionFailure(isConnectionFailure(failure) ? failure : NetworkFailure::broken,
                                false);
    }
    co_return *status;
}

QCoro::Task<WholeAnswer> readWholeAnswer(QIODevice* reply, std::chrono::milliseconds limit,
                                         qint64 maxBytes, bool restartOnUploadProgress) {
    QPointer<QIODevice> guard(reply);
    NetworkModule& network = networkModule();
    WholeAnswer answer;
    bool tooLarge = false;
    bool timedOut = false;
    // Takes the body bytes that have arrived; an answer over the limit is aborted instead
    // (which ends it at once).
    const auto take = [&] {
        if (tooLarge || !guard) return;
        const auto announced = announcedLength(reply);
        // Compared before reading, so the body never grows past maxBytes: with a limit of 1000 and
        // 900 taken, 200 waiting bytes exceed the 100 left and the reply is aborted unread.
        if ((announced && *announced > maxBytes) ||
            reply->bytesAvailable() > maxBytes - answer.body.size()) {
            // Set first, because the abort may signal at once and enter take again, which then
            // returns.
            tooLarge = true;
            network.abort(reply);
            return;
        }
        answer.body += reply->readAll();
    };

    if (!network.isFinished(reply)) {
        AsyncEvent done;
        QTimer timer;
        timer.setSingleShot(true);
        const auto end = [done]() mutable { done.set(); };
        network.onFinished(reply, &timer, end);
        QObject::connect(reply, &QObject::destroyed, &timer, end);
        network.onMetaDataChanged(reply, &timer, take);
        QObject::connect(reply, &QIODevice::readyRead, &timer, take);
        if (restartOnUploadProgress) {
            network.onUploadProgress(reply, &timer, [&timer](qint64 sent, qint64) {
                if (sent > 0 && timer.isActive()) timer.start();
            });
        }
        QObject::connect(&timer, &QTimer::timeout, reply,
                         [reply, &timedOut, done, &network]() mutable {
                             if (done.isSet()) return;
                             timedOut = true;
                             network.abort(reply);
                             done.set();
                         });
        timer.start(limit);
        // Bytes that arrived before the connections were made have already been signalled, so they
        // are taken here.
        take();
        co_await done;
    }
    if (!guard) throw connectionLost();
    if (timedOut) throw connectionFailure(network.failure(reply), true);
    // Picks up what came after the last signal, and is the only read for a reply that had finished
    // before the call.
    take();
    // Tested before the network failure, since our own abort would otherwise be reported as a lost
    // connection.
    if (tooLarge) throw invalidResponse();
    const NetworkFailure failure = network.failure(reply);
    const std::optional<int> status = network.status(reply);
    if (isConnectionFailure(failure) || !status)
        throw connectionFailure(isConnectionFailure(failure) ? failure : NetworkFailure::broken,
                                false);
    const auto announced = announcedLength(reply);
    // An answer that announces 500 bytes and ends after 320 is raised as lost, not returned as a
    // shorter body.
    if (announced && answer.body.size() < *announced) throw connectionLost();
    answer.status = *status;
    co_return answer;
}

bool isConnectionFailure(NetworkFailure failure) {
    return failure != NetworkFailure::none && failure != NetworkFailure::answered;
}

SyncV5TransportException connectionFailure(NetworkFailure failure, bool timedOut) {
    // The network's own timeout counts like ours. What is neither a timeout nor offline falls
    // through to "connection_lost".
    if (timedOut || failure == NetworkFailure::timeout)
        return SyncV5TransportException(QStringLiteral("timeout"), true);
    if (failure == NetworkFailure::offline)
        return SyncV5TransportException(QStringLiteral("offline"), true);
    return connectionLost();
}

SyncV5TransportException connectionLost() {
    return SyncV5TransportException(QStringLiteral("connection_lost"), true);
}

SyncV5TransportException invalidResponse() {
    return SyncV5TransportException(QStringLiteral("invalid_response"), true);
}

}  // namespace vellumby

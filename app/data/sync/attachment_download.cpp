#include "data/sync/attachment_download.h"

#include <QIODevice>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "data/attachments/attachment_stream_thread.h"
#include "data/sync/http_sync_v5_reply.h"
#include "data/sync/streaming_sha256.h"
#include "utils/async_event.h"
#include "utils/errors.h"

namespace vellumby {

namespace {
// As much as the reply buffers ahead (the transport's read-ahead bound).
constexpr qint64 kChunkBytes = 1024 * 1024;
}  // namespace

AttachmentDownload::AttachmentDownload(QIODevice* reply, qint64 expectedLength,
                                       QString expectedSha256, std::chrono::milliseconds stallLimit,
                                       std::shared_ptr<const void> client)
    : reply_(reply),
      client_(std::move(client)),
      expectedLength_(expectedLength),
      expectedSha256_(std::move(expectedSha256)),
      stallLimit_(stallLimit) {}

namespace {

// Runs `fn` on the stream thread (at once when the caller runs there); `client` is released
// after it.
void onStream(std::shared_ptr<const void> client, std::function<void()> fn) {
    if (attachment_stream::isCurrent()) {
        fn();
        return;
    }
    postToContext(attachment_stream::context(),
                  [fn = std::move(fn), client = std::move(client)] { fn(); });
}

}  // namespace

AttachmentDownload::~AttachmentDownload() {
    QIODevice* reply = reply_;
    onStream(client_, [reply] {
        networkModule().abort(reply);
        reply->deleteLater();
    });
}

void AttachmentDownload::abort() {
    QIODevice* reply = reply_;
    onStream(client_, [reply] { networkModule().abort(reply); });
}

QCoro::Task<QByteArray> AttachmentDownload::read() {
    std::function<QCoro::Task<QByteArray>()> reading = [this] { return readHere(); };
    co_return co_await attachment_stream::run(std::move(reading));
}

QCoro::Task<QByteArray> AttachmentDownload::readHere() {
    NetworkModule& network = networkModule();
    while (true) {
        QIODevice* reply = reply_;
        if (reply->bytesAvailable() > 0) {
            // Never more than the announced length: the rest would be another body.
            if (delivered_ + reply->bytesAvailable() > expectedLength_) {
                network.abort(reply);
                throw invalidResponse();
            }
            QByteArray& chunk = spareBuffer();
            chunk.resize(std::min(reply->bytesAvailable(), kChunkBytes));
            const qint64 got = reply->read(chunk.data(), chunk.size());
            if (got <= 0) {
                network.abort(reply);
                throw connectionLost();
            }
            chunk.resize(got);
            delivered_ += got;
            co_return chunk;
        }
        if (network.isFinished(reply)) {
            const NetworkFailure failure = network.failure(reply);
            if (failure != NetworkFailure::none) throw connectionFailure(failure, stalled_);
            // A connection that closes before the announced length has arrived is a broken
            // exchange, however Qt ends the reply.
            if (delivered_ < expectedLength_) throw connectionLost();
            co_return QByteArray();
        }
        // Nothing buffered yet: wait for more bytes, the end, or the stall limit.
        AsyncEvent progressed;
        QTimer stall;
        stall.setSingleShot(true);
        QObject::connect(reply, &QIODevice::readyRead, &stall,
                         [progressed]() mutable { progressed.set(); });
        network.onFinished(reply, &stall, [progressed]() mutable { progressed.set(); });
        QObject::connect(reply, &QObject::destroyed, &stall,
                         [progressed]() mutable { progressed.set(); });
        QObject::connect(&stall, &QTimer::timeout, reply,
                         [this, reply, progressed, &network]() mutable {
                             if (progressed.isSet()) return;
                             stalled_ = true;
                             network.abort(reply);
                             progressed.set();
                         });
        stall.start(stallLimit_);
        co_await progressed;
    }
}

QByteArray& AttachmentDownload::spareBuffer() {
    // The reserved room stays when a chunk is shorter: resizing within it allocates nothing.
    for (QByteArray& buffer : buffers_)
        if (!buffer.isNull() && buffer.isDetached()) return buffer;
    QByteArray* fresh = &buffers_.front();
    for (QByteArray& buffer : buffers_)
        if (buffer.isNull()) fresh = &buffer;
    // All held by the reader: one is left to its holders and replaced.
    *fresh = QByteArray();
    fresh->reserve(kChunkBytes);
    return *fresh;
}

QCoro::Task<void> AttachmentDownload::readVerifiedInto(QIODevice* sink) {
    StreamingSha256 digest;
    qint64 received = 0;
    while (true) {
        const QByteArray chunk = co_await read();
        if (chunk.isEmpty()) break;
        received += chunk.size();
        digest.addData(chunk);
        if (sink->write(chunk) != chunk.size()) {
            throw SystemError(QStringLiteral("Downloaded attachment bytes cannot be written: ") +
                              sink->errorString());
        }
    }
    if (received != expectedLength_) throw invalidResponse();
    if (QString::fromLatin1(digest.result().toHex()) != expectedSha256_) throw invalidResponse();
}

}  // namespace vellumby

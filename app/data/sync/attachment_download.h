#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <array>
#include <chrono>
#include <memory>

class QIODevice;

namespace vellumby {

// The body of an attachment download that has not been read yet, with the length and the
// SHA-256 digest that the server announced for it. Reading is the caller's business, and so
// is checking the two (`readVerifiedInto` does both).
//
// The reply lives on the attachment stream thread, where the reads run (a read from another
// thread goes there and back); the download may be aborted or dropped from any thread.
class AttachmentDownload {
public:
    // Made on the stream thread; takes over `reply` (a 2xx answer whose headers have arrived),
    // which `client` (its network manager's holder) keeps alive.
    AttachmentDownload(QIODevice* reply, qint64 expectedLength, QString expectedSha256,
                       std::chrono::milliseconds stallLimit, std::shared_ptr<const void> client);
    ~AttachmentDownload();
    AttachmentDownload(const AttachmentDownload&) = delete;
    AttachmentDownload& operator=(const AttachmentDownload&) = delete;

    // The length announced by the answer, above 0.
    qint64 expectedLength() const { return expectedLength_; }
    // The digest announced by the answer: 64 lower-case hexadecimal digits.
    const QString& expectedSha256() const { return expectedSha256_; }

    // The next bytes of the body, or an empty array at its end. Never gives more than the
    // announced length. The array's memory serves a later read again once every copy of it
    // has gone, so a reader that lets go of each chunk causes no new allocation per chunk. Fails
    // with SyncV5TransportException: "timeout" when no byte arrives for the stall limit,
    // "connection_lost" or "offline" when the connection breaks or the body ends short of its
    // announced length, "invalid_response" when more than that length arrives.
    QCoro::Task<QByteArray> read();

    // Reads the rest of the body into `sink` and checks it against the announced length and
    // digest; a difference fails with "invalid_response" (retryable).
    QCoro::Task<void> readVerifiedInto(QIODevice* sink);

    // Stops the transfer; later reads fail with "connection_lost".
    void abort();

private:
    // `read` on the stream thread.
    QCoro::Task<QByteArray> readHere();
    // An array of the chunk size that nobody else holds (stream thread).
    QByteArray& spareBuffer();

    // Used on the stream thread only. Nothing but this download deletes the reply while
    // `client_` lives.
    QIODevice* reply_;
    std::shared_ptr<const void> client_;
    qint64 expectedLength_;
    QString expectedSha256_;
    std::chrono::milliseconds stallLimit_;
    bool stalled_ = false;
    qint64 delivered_ = 0;
    // The memory of the chunks given: the reader hashes and writes one while the next arrives.
    std::array<QByteArray, 3> buffers_;
};

}  // namespace vellumby

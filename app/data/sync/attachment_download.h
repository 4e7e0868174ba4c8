#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <chrono>

class QIODevice;
class QNetworkReply;

namespace vellumby {

// The body of an attachment download that has not been read yet, with the length and the
// SHA-256 digest that the server announced for it. Reading is the caller's business, and so
// is checking the two (`readVerifiedInto` does both).
class AttachmentDownload {
public:
    // Takes over `reply` (a 2xx answer whose headers have arrived).
    AttachmentDownload(QNetworkReply* reply, qint64 expectedLength, QString expectedSha256,
                       std::chrono::milliseconds stallLimit);
    ~AttachmentDownload();
    AttachmentDownload(const AttachmentDownload&) = delete;
    AttachmentDownload& operator=(const AttachmentDownload&) = delete;

    // The length announced by the answer, above 0.
    qint64 expectedLength() const { return expectedLength_; }
    // The digest announced by the answer: 64 lower-case hexadecimal digits.
    const QString& expectedSha256() const { return expectedSha256_; }

    // The next bytes of the body, or an empty array at its end. Never gives more than the
    // announced length. Fails with SyncV5TransportException: "timeout" when no byte arrives
    // for the stall limit, "connection_lost" or "offline" when the connection breaks or the
    // body ends short of its announced length, "invalid_response" when more than that length
    // arrives.
    QCoro::Task<QByteArray> read();

    // Reads the rest of the body into `sink` and checks it against the announced length and
    // digest; a difference fails with "invalid_response" (retryable).
    QCoro::Task<void> readVerifiedInto(QIODevice* sink);

    // Stops the transfer; later reads fail with "connection_lost".
    void abort();

private:
    QPointer<QNetworkReply> reply_;
    qint64 expectedLength_;
    QString expectedSha256_;
    std::chrono::milliseconds stallLimit_;
    bool stalled_ = false;
    qint64 delivered_ = 0;
};

}  // namespace vellumby

#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

#include "data/sync/streaming_sha256.h"

namespace vellumby {

// An attachment file as a streamed request body: read from the file in blocks of 1 MiB,
// each hashed as it is read, and handed to Qt in the small pieces it asks for. When the last
// block has been read and the digest is not the expected one, that block is withheld (the
// read fails), so the server never receives the complete body. A failed read makes Qt end the
// request at once; `failure` then tells why.
class HashingFileBody : public QIODevice {
public:
    enum class Failure { none, unreadable, changedSize, digestMismatch };

    // `size` is the length the file must have; `expectedDigest` its 32-byte SHA-256.
    HashingFileBody(const QString& path, qint64 size, QByteArray expectedDigest);

    // Opens the file and the body; false (see `fileError`) when the file cannot be opened.
    bool openBody();
    Failure failure() const { return failure_; }
    QString fileError() const { return file_.errorString(); }

    bool isSequential() const override { return false; }
    qint64 size() const override { return size_; }
    // Only the current position or the start (Qt rewinds a body to send it again).
    bool seek(qint64 position) override;
    bool reset() override { return seek(0); }
    bool atEnd() const override { return handed_ >= size_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 fail(Failure failure);
    // Reads and hashes the next block; false (with the failure set) when it cannot.
    bool readBlock();

    QFile file_;
    qint64 size_;
    QByteArray expectedDigest_;
    StreamingSha256 digest_;
    // The bytes read from the file so far (all hashed), and those handed to Qt.
    qint64 hashed_ = 0;
    qint64 handed_ = 0;
    // The block read last; its bytes from `blockAt_` on are still to be handed out.
    QByteArray block_;
    qint64 blockAt_ = 0;
    Failure failure_ = Failure::none;
};

}  // namespace vellumby

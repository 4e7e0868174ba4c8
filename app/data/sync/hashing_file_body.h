#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "data/sync/streaming_sha256.h"

namespace vellumby {

// An attachment file as a streamed request body: read from the file in blocks of 1 MiB,
// each hashed as it is read, and handed to Qt in the small pieces it asks for. A thread of the
// body's own reads and hashes the next block while Qt takes the current one, so the exchange
// with Qt's HTTP thread never waits for the disk or the hash. When the last block has been
// read and the digest is not the expected one, that block is withheld (the read fails), so
// the server never receives the complete body. A failed read makes Qt end the request at once;
// `failure` then tells why.
class HashingFileBody : public QIODevice {
public:
    enum class Failure { none, unreadable, changedSize, digestMismatch };

    // `size` is the length the file must have; `expectedDigest` its 32-byte SHA-256.
    HashingFileBody(const QString& path, qint64 size, QByteArray expectedDigest);
    ~HashingFileBody() override;

    // Opens the file and the body, and starts reading ahead; false (see `fileError`) when the
    // file cannot be opened.
    bool openBody();
    Failure failure() const { return failure_; }
    QString fileError() const { return fileError_; }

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
    struct Block {
        QByteArray bytes;
        Failure failure = Failure::none;
        QString error;      // the file's error, for an unreadable one
        bool last = false;  // the file's last block
    };

    qint64 fail(Failure failure);
    // On the reader thread: reads and hashes the next block into `buffer`.
    Block readBlock(QByteArray buffer);
    void readAhead();
    // Asks the reader for the next block, read into `buffer` (its room reused).
    void ask(QByteArray buffer);
    // Waits for the block asked for.
    Block take();

    // Used by the reader alone while a block is asked for, else by the body's thread alone.
    QFile file_;
    StreamingSha256 digest_;
    qint64 hashed_ = 0;  // the bytes read from the file so far (all hashed)

    qint64 size_;
    QByteArray expectedDigest_;
    // The bytes handed to Qt; the block being handed out, its bytes from `blockAt_` on still to
    // be handed; whether a block has been asked for and not taken, and whether that is the last.
    qint64 handed_ = 0;
    QByteArray block_;
    qint64 blockAt_ = 0;
    bool asked_ = false;
    bool lastTaken_ = false;
    Failure failure_ = Failure::none;
    QString fileError_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<QByteArray> request_;  // room for the block asked for
    std::optional<Block> answer_;        // the block read
    bool stopping_ = false;
    std::thread reader_;
};

}  // namespace vellumby

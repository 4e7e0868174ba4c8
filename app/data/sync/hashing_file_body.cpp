/*
 * Streams a file of known size and digest as a request body while a second thread reads and hashes
 * one block ahead. The two threads meet in two one-place slots: ask fills request_, readAhead
 * turns it into answer_, and take empties that. At most one block is outstanding, so file_,
 * digest_ and hashed_ change hands with the request and need no lock of their own. openBody has to
 * succeed before the first read, and a seek to 0 starts the cycle again.
 */
#include "data/sync/hashing_file_body.h"

#include <algorithm>
#include <cstring>

namespace vellumby {

namespace {
// A read per block rather than per piece that Qt asks for (16 KiB).
constexpr qint64 kBlockBytes = 1024 * 1024;
}  // namespace

HashingFileBody::HashingFileBody(const QString& path, qint64 size, QByteArray expectedDigest)
    : file_(path), size_(size), expectedDigest_(std::move(expectedDigest)) {}

// A reader in the middle of a block finishes it before it sees stopping_. The join has to come
// before the members go, because the thread uses them. Without a started thread there is nothing
// to stop.
HashingFileBody::~HashingFileBody() {
    if (!reader_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    reader_.join();
}

bool HashingFileBody::openBody() {
    if (!file_.open(QIODevice::ReadOnly)) {
        fileError_ = file_.errorString();
        return false;
    }
    // Unbuffered keeps QIODevice from reading ahead by itself, so its position and handed_ advance
    // together, which seek relies on.
    if (!QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
    reader_ = std::thread([this] { readAhead(); });
    ask({});
    return true;
}

void HashingFileBody::readAhead() {
    for (;;) {
        QByteArray buffer;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || request_.has_value(); });
            if (stopping_) return;
            buffer = std::move(*request_);
            request_.reset();
        }
        // Read outside the lock, so the body's thread can set stopping_ without waiting for the
        // disk.
        Block block = readBlock(std::move(buffer));
        {
            std::lock_guard lock(mutex_);
            answer_ = std::move(block);
        }
        changed_.notify_all();
    }
}

void HashingFileBody::ask(QByteArray buffer) {
    {
        std::lock_guard lock(mutex_);
        request_ = std::move(buffer);
    }
    asked_ = true;
    changed_.notify_all();
}

HashingFileBody::Block HashingFileBody::take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return answer_.has_value(); });
    Block block = std::move(*answer_);
    answer_.reset();
    asked_ = false;
    return block;
}

bool HashingFileBody::seek(qint64 position) {
    if (position == handed_) return QIODevice::seek(position);
    if (position != 0) return false;
    // The block being read ahead is dropped; the file, the hash and the body start again.
    if (asked_) take();
    // No block is outstanding here, so this thread may touch the file and the hash until the next
    // ask.
    if (!file_.seek(0)) return false;
    digest_.reset();
    hashed_ = 0;
    handed_ = 0;
    blockAt_ = 0;
    lastTaken_ = false;
    ask(std::move(block_));
    block_.clear();
    return QIODevice::seek(0);
}

HashingFileBody::Block HashingFileBody::readBlock(QByteArray buffer) {
    Block block;
    // A file of 2.5 MiB gives blocks of 1 MiB, 1 MiB and 512 KiB; the third brings hashed_ to
    // size_ and is the last.
    const qint64 wanted = std::min(kBlockBytes, size_ - hashed_);
    buffer.resize(wanted);
    qint64 filled = 0;
    while (filled < wanted) {
        const qint64 got = file_.read(buffer.data() + filled, wanted - filled);
        if (got < 0) {
            block.failure = Failure::unreadable;
            block.error = file_.errorString();
            return block;
        }
        if (got == 0) {
            block.failure = Failure::changedSize;
            return block;
        }
        filled += got;
    }
    digest_.addData(buffer.constData(), filled);
    hashed_ += filled;
    block.bytes = std::move(buffer);
    block.last = hashed_ == size_;
    if (block.last) {
        char extra = 0;
        // One byte more is tried, because a file that has grown would otherwise pass as its first
        // size_ bytes. A read error here counts as a changed size too.
        if (file_.read(&extra, 1) != 0) {
            block.failure = Failure::changedSize;
        } else if (digest_.result() != expectedDigest_) {
            block.failure = Failure::digestMismatch;
        }
    }
    return block;
}

qint64 HashingFileBody::readData(char* data, qint64 maxSize) {
    // A failure is final: seek does not clear failure_, so reads after a rewind fail as well.
    if (failure_ != Failure::none) return -1;
    if (handed_ >= size_) return 0;
    if (blockAt_ >= block_.size()) {
        if (lastTaken_ || !asked_) return fail(Failure::changedSize);
        Block next = take();
        if (next.failure != Failure::none) {
            fileError_ = next.error;
            return fail(next.failure);
        }
        std::swap(block_, next.bytes);
        blockAt_ = 0;
        lastTaken_ = next.last;
        // The next block is read while this one is handed out, into the room of the last one.
        if (!next.last) ask(std::move(next.bytes));
    }
    const qint64 count = std::min(maxSize, qint64(block_.size()) - blockAt_);
    std::memcpy(data, block_.constData() + blockAt_, size_t(count));
    blockAt_ += count;
    handed_ += count;
    return count;
}

qint64 HashingFileBody::fail(Failure failure) {
    failure_ = failure;
    return -1;
}

}  // namespace vellumby

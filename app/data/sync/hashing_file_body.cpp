#include "data/sync/hashing_file_body.h"

#include <algorithm>
#include <cstring>

namespace vellumby {

HashingFileBody::HashingFileBody(const QString& path, qint64 size, QByteArray expectedDigest)
    : file_(path), size_(size), expectedDigest_(std::move(expectedDigest)) {}

bool HashingFileBody::openBody() {
    if (!file_.open(QIODevice::ReadOnly)) return false;
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

namespace {
// A read per block rather than per piece that Qt asks for (16 KiB).
constexpr qint64 kBlockBytes = 1024 * 1024;
}  // namespace

bool HashingFileBody::seek(qint64 position) {
    if (position == handed_) return QIODevice::seek(position);
    if (position != 0 || !file_.seek(0)) return false;
    digest_.reset();
    hashed_ = 0;
    handed_ = 0;
    block_.clear();
    blockAt_ = 0;
    return QIODevice::seek(0);
}

bool HashingFileBody::readBlock() {
    const qint64 wanted = std::min(kBlockBytes, size_ - hashed_);
    block_.resize(wanted);
    blockAt_ = 0;
    qint64 filled = 0;
    while (filled < wanted) {
        const qint64 got = file_.read(block_.data() + filled, wanted - filled);
        if (got < 0) {
            fail(Failure::unreadable);
            return false;
        }
        if (got == 0) {
            fail(Failure::changedSize);
            return false;
        }
        filled += got;
    }
    digest_.addData(block_.constData(), filled);
    hashed_ += filled;
    if (hashed_ == size_) {
        char extra = 0;
        if (file_.read(&extra, 1) != 0) {
            fail(Failure::changedSize);
            return false;
        }
        if (digest_.result() != expectedDigest_) {
            fail(Failure::digestMismatch);
            return false;
        }
    }
    return true;
}

qint64 HashingFileBody::readData(char* data, qint64 maxSize) {
    if (failure_ != Failure::none) return -1;
    if (handed_ >= size_) return 0;
    if (blockAt_ >= block_.size() && !readBlock()) return -1;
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

#include "data/sync/hashing_file_body.h"

#include <algorithm>

namespace vellumby {

HashingFileBody::HashingFileBody(const QString& path, qint64 size, QByteArray expectedDigest)
    : file_(path), size_(size), expectedDigest_(std::move(expectedDigest)) {}

bool HashingFileBody::openBody() {
    if (!file_.open(QIODevice::ReadOnly)) return false;
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool HashingFileBody::seek(qint64 position) {
    if (position == hashed_) return QIODevice::seek(position);
    if (position != 0 || !file_.seek(0)) return false;
    digest_.reset();
    hashed_ = 0;
    return QIODevice::seek(0);
}

qint64 HashingFileBody::readData(char* data, qint64 maxSize) {
    if (failure_ != Failure::none) return -1;
    const qint64 wanted = std::min(maxSize, size_ - hashed_);
    if (wanted <= 0) return 0;
    const qint64 got = file_.read(data, wanted);
    if (got < 0) return fail(Failure::unreadable);
    if (got == 0) return fail(Failure::changedSize);
    digest_.addData(data, got);
    hashed_ += got;
    if (hashed_ == size_) {
        char extra = 0;
        if (file_.read(&extra, 1) != 0) return fail(Failure::changedSize);
        if (digest_.result() != expectedDigest_) return fail(Failure::digestMismatch);
    }
    return got;
}

qint64 HashingFileBody::fail(Failure failure) {
    failure_ = failure;
    return -1;
}

}  // namespace vellumby

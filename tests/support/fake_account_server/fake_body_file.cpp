/*
 * Keeps a sequence of bytes in an anonymous memfd. Appends go to the end through positioned writes
 * and reads name their own offset, so the descriptor's file position plays no part. size_ counts
 * what has been written, decides where the next write lands and bounds the reads.
 */
#include "support/fake_account_server/fake_body_file.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

namespace vellumby::test {

FakeBodyFile::FakeBodyFile() : fd_(::memfd_create("fake-body", MFD_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("no in-memory file for a body");
}

FakeBodyFile::~FakeBodyFile() { ::close(fd_); }

std::shared_ptr<FakeBodyFile> FakeBodyFile::of(const QByteArray& bytes) {
    auto file = std::make_shared<FakeBodyFile>();
    file->append(bytes.constData(), bytes.size());
    return file;
}

void FakeBodyFile::append(const char* data, std::int64_t size) {
    while (size > 0) {
        // pwrite may store only part of the bytes, so size_ moves with each piece. If a later
        // piece throws, the earlier ones stay in the file and stay counted.
        const ssize_t written = ::pwrite(fd_, data, size_t(size), off_t(size_));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw std::runtime_error("a body cannot be kept");
        data += written;
        size -= written;
        size_ += written;
    }
}

std::int64_t FakeBodyFile::readAt(std::int64_t offset, char* data, std::int64_t size) const {
    std::int64_t done = 0;
    while (done < size && offset + done < size_) {
        const ssize_t got = ::pread(fd_, data + done, size_t(size - done), off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw std::runtime_error("a kept body cannot be read");
        done += got;
    }
    return done;
}

QByteArray FakeBodyFile::readAll() const {
    QByteArray bytes(qsizetype(size_), Qt::Uninitialized);
    bytes.resize(qsizetype(readAt(0, bytes.data(), size_)));
    return bytes;
}

}  // namespace vellumby::test

#pragma once

#include <QByteArray>
#include <cstdint>
#include <memory>

namespace vellumby::test {

// A body kept in an anonymous file in memory rather than in one array: an uploaded blob is
// written into it piece by piece as it arrives and read back in pieces as it is served, so
// the server never holds a whole large body in memory of its own (fresh memory costs a page
// fault per page, far more than the bytes' copy into the system's file pages).
class FakeBodyFile {
public:
    // An empty file; throws std::runtime_error when the system gives none.
    FakeBodyFile();
    ~FakeBodyFile();
    FakeBodyFile(const FakeBodyFile&) = delete;
    FakeBodyFile& operator=(const FakeBodyFile&) = delete;

    static std::shared_ptr<FakeBodyFile> of(const QByteArray& bytes);

    // Adds bytes at the end; throws std::runtime_error when they cannot be written.
    void append(const char* data, std::int64_t size);
    std::int64_t size() const { return size_; }
    // Up to `size` bytes from `offset`, fewer only at the end.
    std::int64_t readAt(std::int64_t offset, char* data, std::int64_t size) const;
    QByteArray readAll() const;

private:
    int fd_ = -1;
    std::int64_t size_ = 0;
};

}  // namespace vellumby::test

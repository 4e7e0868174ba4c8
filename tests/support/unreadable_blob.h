#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QString>

namespace vellumby::test {

// Why a file cannot be read completely for a while.
enum class BlobReadFailure {
    // It cannot be opened or read: its permissions are taken away, or, for a user whom
    // permissions do not stop (root), it is moved aside and a pipe takes its name, which the
    // blob store refuses to read as well.
    unreadable,
    // It is larger than any blob may be: moved aside and a sparse file of 64 MiB and one byte
    // takes its name.
    overLimit,
};

inline const char* nameOf(BlobReadFailure failure) {
    return failure == BlobReadFailure::unreadable ? "unreadable" : "over the limit";
}

// Makes a file fail to be read completely until `restore` (or the end of the scope), which
// brings its bytes back under its name. `present` tells whether something still has the name
// meanwhile (what a deletion would have taken away).
class UnreadableBlob {
public:
    UnreadableBlob(QString path, BlobReadFailure failure)
        : path_(std::move(path)),
          aside_(path_ + QStringLiteral(".aside")),
          byPermissions_(failure == BlobReadFailure::unreadable && ::geteuid() != 0) {
        if (byPermissions_) {
            EXPECT_EQ(::chmod(native(path_).constData(), 0), 0);
            return;
        }
        EXPECT_EQ(::rename(native(path_).constData(), native(aside_).constData()), 0);
        if (failure == BlobReadFailure::unreadable) {
            EXPECT_EQ(::mkfifo(native(path_).constData(), 0600), 0);
        } else {
            const int fd = ::open(native(path_).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            EXPECT_GE(fd, 0);
            EXPECT_EQ(::ftruncate(fd, 64 * 1024 * 1024 + 1), 0);
            ::close(fd);
        }
    }
    ~UnreadableBlob() { restore(); }
    UnreadableBlob(const UnreadableBlob&) = delete;
    UnreadableBlob& operator=(const UnreadableBlob&) = delete;

    bool present() const {
        struct stat info {};
        return ::lstat(native(path_).constData(), &info) == 0;
    }

    void restore() {
        if (restored_) return;
        restored_ = true;
        if (byPermissions_) {
            ::chmod(native(path_).constData(), 0600);
            return;
        }
        ::unlink(native(path_).constData());
        ::rename(native(aside_).constData(), native(path_).constData());
    }

private:
    static QByteArray native(const QString& path) { return QFile::encodeName(path); }

    QString path_;
    QString aside_;
    bool byPermissions_;
    bool restored_ = false;
};

}  // namespace vellumby::test

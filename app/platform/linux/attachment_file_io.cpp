/*
 * Wraps the Linux file calls with one way of owning and one way of failing. Openers hand out a
 * FileHandle that owns its descriptor until it is closed or destroyed, and digestOf and syncFolder
 * work through such a handle. Failures go through fail(), which throws SystemError with the path
 * and the system's reason, while functions returning a bool or an optional report the outcomes a
 * caller may expect as a value.
 */
#include "data/attachments/attachment_file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRunnable>
#include <QThreadPool>

#include "data/sync/streaming_sha256.h"
#include "utils/errors.h"

namespace vellumby::attachment_io {

namespace {

// The returned bytes live until the end of the full expression, so constData() may be passed
// straight into a system call but not kept.
QByteArray native(const QString& path) { return QFile::encodeName(path); }

[[noreturn]] void fail(const char* what, const QString& path, int error) {
    throw SystemError(QLatin1String(what) + QLatin1Char(' ') + path + QStringLiteral(": ") +
                      QString::fromLocal8Bit(strerror(error)));
}

}  // namespace

void startOnPool(QThreadPool& pool, std::function<void()> job) { pool.start(std::move(job)); }

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Without this check a self-assignment would close the descriptor and lose the file.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

FileHandle::~FileHandle() { close(); }

void FileHandle::close() {
    // The member is -1 before the descriptor is closed, so closing twice, or destroying after an
    // explicit close, does nothing more.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void FileHandle::writeAll(const char* data, qint64 size) {
    while (size > 0) {
        // The system may take fewer bytes than offered: of 10 bytes with 4 written, the next round
        // offers the remaining 6.
        const ssize_t written = ::write(fd_, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("Cannot write", path_, errno);
        }
        data += written;
        size -= written;
    }
}

// May return fewer bytes than asked for; only 0 means the end of the file, which digestOf relies
// on.
qint64 FileHandle::read(char* data, qint64 size) {
    while (true) {
        const ssize_t count = ::read(fd_, data, size_t(size));
        if (count >= 0) return count;
        if (errno != EINTR) fail("Cannot read", path_, errno);
    }
}

void FileHandle::sync() {
    if (::fsync(fd_) != 0) fail("Cannot sync", path_, errno);
}

// Only starts the writing and reports no failure; durability still needs sync().
void FileHandle::startWriteBack() {
    // The whole file; the pages already under write-back or clean are skipped.
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// An existing name, even a dangling link, makes this fail. Mode 0400 limits later openings only:
// the returned handle can still write.
FileHandle createExclusive(const QString& path, bool ownerMayWrite) {
    const int fd =
        ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               ownerMayWrite ? 0600 : 0400);
    if (fd < 0) fail("Cannot create", path, errno);
    return FileHandle(fd, path);
}

FileHandle openRegularForReading(const QString& path, bool followLinks) {
    // Non-blocking, so that a pipe's name does not wait for a writer; a regular file reads
    // as usual.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    // Refuses a link only as the last part of the path; links among its folders are still
    // followed.
    if (!followLinks) flags |= O_NOFOLLOW;
    const int fd = ::open(native(path).constData(), flags);
    if (fd < 0) fail("Cannot open", path, errno);
    // Owns the descriptor before the checks, so a throw below closes it.
    FileHandle handle(fd, path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) fail("Cannot inspect", path, errno);
    // Checked on the open descriptor, not the path, so a name exchanged meanwhile cannot change
    // the answer. Folders and pipes end here.
    if (!S_ISREG(info.st_mode)) fail("Cannot read", path, EINVAL);
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return handle;
}

std::optional<qint64> regularFileSize(const QString& path) {
    struct stat info {};
    if (::stat(native(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return qint64(info.st_size);
}

// Reads from the handle's current position, one chunk in memory at a time. chunkBytes must be
// above zero, as an empty buffer would look like the end of the file.
std::optional<AttachmentFileDigest> digestOf(FileHandle& handle, qint64 chunkBytes,
                                             qint64 maxBytes) {
    StreamingSha256 sha256;
    QByteArray buffer(int(chunkBytes), Qt::Uninitialized);
    qint64 total = 0;
    while (true) {
        const qint64 count = handle.read(buffer.data(), buffer.size());
        if (count == 0) break;
        total += count;
        // Exactly maxBytes is still accepted: with a limit of 10 and chunks of 4, a 10-byte file
        // passes, and a longer one stops at the third read.
        if (total > maxBytes) return std::nullopt;
        sha256.addData(buffer.constData(), count);
    }
    return AttachmentFileDigest{total, QString::fromLatin1(sha256.result().toHex())};
}

// Syncing a file does not cover its name; the folder's own sync makes a creation or rename in it
// last.
void syncFolder(const QString& path) {
    const int fd = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("Cannot open folder", path, errno);
    FileHandle handle(fd, path);
    handle.sync();
}

bool renameWithoutReplacing(const QString& from, const QString& to) {
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(),
                    RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EEXIST) return false;
    // These two errors mean the kernel or file system lacks the flag; others are real failures.
    if (errno != EINVAL && errno != ENOSYS) fail("Cannot rename", from, errno);
    // A file system without the flag: a hard link also refuses an existing name.
    if (::link(native(from).constData(), native(to).constData()) != 0) {
        if (errno == EEXIST) return false;
        fail("Cannot rename", from, errno);
    }
    ::unlink(native(from).constData());
    return true;
}

void renameReplacing(const QString& from, const QString& to) {
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        fail("Cannot rename", from, errno);
}

// Looks at the entry itself, so a link whose target is gone still counts.
bool entryExists(const QString& path) {
    struct stat info {};
    return ::lstat(native(path).constData(), &info) == 0;
}

bool isSymbolicLink(const QString& path) {
    struct stat info {};
    return ::lstat(native(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// False means the name is taken, not necessarily by a folder.
bool makeFolder(const QString& path) {
    if (::mkdir(native(path).constData(), 0700) == 0) return true;
    if (errno == EEXIST) return false;
    fail("Cannot create folder", path, errno);
}

void makePrivateFolders(const QString& path) {
    const QString folder = QDir::cleanPath(path);
    if (::mkdir(native(folder).constData(), 0700) == 0) return;
    int error = errno;
    if (error == ENOENT) {
        const QString parent = QFileInfo(folder).absolutePath();
        // The root is its own parent, which ends the recursion. For a/b/c with only a present, b
        // is made first and then c.
        if (parent != folder) {
            makePrivateFolders(parent);
            if (::mkdir(native(folder).constData(), 0700) == 0) return;
            error = errno;
        }
    }
    struct stat info {};
    // Another process may have made the folder meanwhile, and a link to a folder also counts; an
    // existing folder keeps its permissions.
    if (error == EEXIST && ::stat(native(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return;
    fail("Cannot create folder", folder, error == EEXIST ? ENOTDIR : error);
}

// Unlike createExclusive, gives false for every failure, a taken name included.
bool createPrivateFile(const QString& path) {
    const int fd = ::open(native(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool keepPrivate(QFileDevice& file) {
    return file.handle() >= 0 && ::fchmod(file.handle(), 0600) == 0;
}

// The result is ignored, so a missing file is fine; a link is removed, not its target.
void removeQuietly(const QString& path) { ::unlink(native(path).constData()); }

}  // namespace vellumby::attachment_io

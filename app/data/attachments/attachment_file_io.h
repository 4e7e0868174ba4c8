#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "utils/async_event.h"

class QThreadPool;
class QFileDevice;
#include "utils/thread_context.h"

// Files of the attachment store, the replacement journal and the app's other data files at the
// level of the operating system. Everything the app keeps in its own data folders is the user's
// alone: folders it creates there are open to their owner only (0700), files readable and
// writable by their owner only (0600). Platform file: app/platform/linux/attachment_file_io.cpp;
// a port gives its own.
namespace vellumby {

// The size and SHA-256 of what a file or stream held.
struct AttachmentFileDigest {
    qint64 sizeBytes = 0;
    QString sha256{};  // 64 lower-case hexadecimal digits

    friend bool operator==(const AttachmentFileDigest&, const AttachmentFileDigest&) = default;
};

namespace attachment_io {

// Runs `work` on a thread of `pool` and resumes the awaiting coroutine on its own
// thread with the result, or the exception that `work` threw. Blob files are read, written,
// hashed and synced there, so the UI thread never waits for a disk.
template <typename R>
QCoro::Task<R> offThread(QThreadPool& pool, std::function<R()> work) {
    struct Outcome {
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    AsyncEvent done;
    startOnPool(
        pool, [work = std::move(work), outcome, done, context = currentThreadContext()]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                } else {
                    outcome->value.emplace(work());
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
            // Completed on the waiting thread, which alone touches the event's waiters.
            postToContext(context, [done]() mutable { done.set(); });
        });
    co_await done;
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

void startOnPool(QThreadPool& pool, std::function<void()> job);

// An open file descriptor, closed when the handle goes.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd, QString path) : fd_(fd), path_(std::move(path)) {}
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    int fd() const { return fd_; }
    const QString& path() const { return path_; }
    bool isOpen() const { return fd_ >= 0; }
    void close();

    // Writes every byte (SystemError on failure).
    void writeAll(const char* data, qint64 size);
    // Up to `size` bytes; 0 at the end (SystemError on failure).
    qint64 read(char* data, qint64 size);
    // Forces the written bytes to the disk.
    void sync();
    // Starts writing the bytes written so far to the disk without waiting for them, so that
    // a later `sync` has little left to wait for. Only a hint: failures are ignored (`sync`
    // reports them), and a platform without such a call does nothing.
    void startWriteBack();

private:
    int fd_ = -1;
    QString path_;
};

// The calls below are blocking: run them through offThread.

// A new file that must not exist yet (never through a symbolic link), for writing only, open
// to its owner only; with `ownerMayWrite` false the file, once closed, can only be read.
FileHandle createExclusive(const QString& path, bool ownerMayWrite = true);
// A regular file for reading. With `followLinks` false a symbolic link as the last component
// is refused. A name that is not a regular file (a folder, a pipe, a device) is refused
// without blocking.
FileHandle openRegularForReading(const QString& path, bool followLinks);
// The size of the regular file that `path` names (links followed); nothing when there is no
// such regular file.
std::optional<qint64> regularFileSize(const QString& path);
// The size and SHA-256 of what `handle` reads to its end, read in pieces of `chunkBytes`;
// nothing as soon as more than `maxBytes` were read (the rest is left unread). SystemError
// when a read fails.
std::optional<AttachmentFileDigest> digestOf(FileHandle& handle, qint64 chunkBytes,
                                             qint64 maxBytes);
// Forces a folder's entries to the disk, so that a rename or creation in it survives a power
// cut.
void syncFolder(const QString& path);
// Renames `from` to `to` unless `to` exists (atomically); false when it exists.
bool renameWithoutReplacing(const QString& from, const QString& to);
// Renames `from` to `to`, replacing `to` atomically.
void renameReplacing(const QString& from, const QString& to);
// Whether anything (a link included) has that name.
bool entryExists(const QString& path);
// Whether the name is a symbolic link.
bool isSymbolicLink(const QString& path);
// Creates a folder whose parent exists, open to its owner only; false when it existed already.
bool makeFolder(const QString& path);
// Creates a folder and every missing folder above it, each open to its owner only; folders
// that exist are left as they are. SystemError when one cannot be created.
void makePrivateFolders(const QString& path);
// Creates an empty file open to its owner only, so that what is written into it later (by
// SQLite, for one) keeps it private; false when nothing was created (the name is taken, or
// the folder is missing).
bool createPrivateFile(const QString& path);
// Makes an open file (a QSaveFile's work file before it is committed) readable and writable by
// its owner only; false when the rights cannot be set.
bool keepPrivate(QFileDevice& file);
// Removes a file or link (never what a link names); errors are ignored.
void removeQuietly(const QString& path);

}  // namespace attachment_io

}  // namespace vellumby

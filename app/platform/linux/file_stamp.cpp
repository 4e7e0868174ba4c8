/*
 * Builds the stamp from one fstat of the open descriptor, so its fields belong to the same file
 * even if the path is renamed or replaced meanwhile.
 */
#include "platform/file_stamp.h"

#include <sys/stat.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "utils/errors.h"

namespace vellumby {

FileStamp fileStampOf(const attachment_io::FileHandle& file) {
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0)
        throw SystemError(QStringLiteral("Cannot inspect %1: %2")
                              .arg(file.path(), QString::fromLocal8Bit(std::strerror(errno))));
    // 2 seconds and 5 nanoseconds become 2,000,000,005.
    const auto nanoseconds = [](const timespec& time) {
        return qint64(time.tv_sec) * 1'000'000'000 + qint64(time.tv_nsec);
    };
    return {quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
            nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

}  // namespace vellumby

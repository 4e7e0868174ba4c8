#pragma once

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QString>

namespace vellumby::test {

// While it lives, permission bits stop the reads and listings of the calling thread even when
// the tests run as root: root's rights to read and search past them (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH) are taken out of this thread's effective set, and given back by the
// destructor (they stay permitted). Other threads keep their rights. Not root: nothing to do.
class ScopedPermissionChecks {
public:
    ScopedPermissionChecks() {
        if (geteuid() != 0) {
            active_ = true;
            return;
        }
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;  // this thread
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = syscall(SYS_capset, &header_, reduced) == 0;
        active_ = dropped_;
    }
    ~ScopedPermissionChecks() {
        if (dropped_) syscall(SYS_capset, &header_, saved_);
    }
    ScopedPermissionChecks(const ScopedPermissionChecks&) = delete;
    ScopedPermissionChecks& operator=(const ScopedPermissionChecks&) = delete;

    // Whether permission bits now stop this thread.
    bool active() const { return active_; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
    bool active_ = false;
};

// While it lives, the process's file-creation mask is `mask` (a usual desktop's 022 by
// default, which leaves new files readable by other users unless the app says otherwise).
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask = 022) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t saved_;
};

// The permission bits of what `path` names (a link itself, not what it names); -1 when
// nothing has that name.
inline int permissionBitsOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return int(info.st_mode & 07777);
}

// Sets the permission bits of `path` (0 takes every right away).
inline bool setPermissionBits(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

}  // namespace vellumby::test

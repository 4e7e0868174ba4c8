#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <csignal>

#include "support/database_fixture.h"

namespace vellumby::test {

// While it lives, no file of this process grows: every write at or past `bytes` from a
// file's start fails with EFBIG, as writes on a full disk fail (for root too). The size
// limit is the whole process's and SIGXFSZ is ignored meanwhile; both come back as they were.
class ScopedFullDisk {
public:
    explicit ScopedFullDisk(rlim_t bytes = 0) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &previous_), 0);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
        EXPECT_TRUE(active_) << "the file size limit could not be set";
    }
    ~ScopedFullDisk() { release(); }
    ScopedFullDisk(const ScopedFullDisk&) = delete;
    ScopedFullDisk& operator=(const ScopedFullDisk&) = delete;

    // Space is back.
    void release() {
        if (active_) setrlimit(RLIMIT_FSIZE, &previous_);
        if (active_ || previousHandler_ != SIG_ERR) std::signal(SIGXFSZ, previousHandler_);
        active_ = false;
        previousHandler_ = SIG_ERR;
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_ERR;
    bool active_ = false;
};

// Another process's hold of a database file, as a second SQLite connection: while it lives,
// its open write transaction keeps every other writer of the file waiting and, past their busy
// time-out, failing with SQLITE_BUSY. Readers go on reading (the file is in WAL mode).
class HeldDatabaseLock {
public:
    explicit HeldDatabaseLock(const QString& file) {
        const QByteArray path = QFile::encodeName(file);
        if (sqlite3_open_v2(path.constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path.constData();
            return;
        }
        held_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
        EXPECT_TRUE(held_) << sqlite3_errmsg(db_);
    }
    ~HeldDatabaseLock() { release(); }
    HeldDatabaseLock(const HeldDatabaseLock&) = delete;
    HeldDatabaseLock& operator=(const HeldDatabaseLock&) = delete;

    // The other process lets go.
    void release() {
        if (!db_) return;
        if (held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        held_ = false;
    }

private:
    sqlite3* db_ = nullptr;
    bool held_ = false;
};

// While it lives, a file or folder cannot be changed, also by root and through descriptors
// opened before (the file system's immutable flag). `active()` is false where the file system
// has no such flag or the process may not set it.
class ScopedImmutable {
public:
    explicit ScopedImmutable(const QString& path) {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        if (fd_ < 0) return;
        if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) != 0) return;
        int immutable = flags_ | FS_IMMUTABLE_FL;
        active_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &immutable) == 0;
    }
    ~ScopedImmutable() { release(); }
    ScopedImmutable(const ScopedImmutable&) = delete;
    ScopedImmutable& operator=(const ScopedImmutable&) = delete;

    bool active() const { return active_; }
    // The file can be changed again.
    void release() {
        if (active_) ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
        active_ = false;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    int flags_ = 0;
    bool active_ = false;
};

// SQLite's own check of the whole file: "ok" when nothing is damaged.
inline QString integrityOf(SyncV5Database& database) {
    return onWorker(database, [](SqliteConnection& c) {
        return c.selectOne(QStringLiteral("PRAGMA integrity_check"))->at(0).toText();
    });
}

}  // namespace vellumby::test

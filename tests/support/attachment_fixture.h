#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "data/attachments/local_attachment_store.h"
#include "domain/attachments/attachment_errors.h"
#include "support/run_task.h"
#include "support/test_constants.h"

namespace vellumby::test {

// A canonical attachment id that differs by `n` (its first two digits are "0f").
inline QString attachmentId(int n) {
    return QStringLiteral("0f1e%1-0000-4000-8000-000000000000").arg(n, 4, 10, QLatin1Char('0'));
}

inline QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// `size` bytes of a pattern that depends on `seed`.
inline QByteArray patternBytes(qint64 size, char seed = 'a') {
    QByteArray bytes(int(size), Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) bytes[int(i)] = char(seed + (i * 7 + i / 251) % 23);
    return bytes;
}

// A stream of `total` bytes of one repeated chunk, counting the chunks it gave.
struct CountingSource {
    std::shared_ptr<int> reads = std::make_shared<int>(0);
    ByteChunkSource source(QByteArray chunk, qint64 total) const {
        auto given = std::make_shared<qint64>(0);
        auto counter = reads;
        return [chunk, total, given, counter]() -> QCoro::Task<QByteArray> {
            ++*counter;
            const qint64 left = total - *given;
            if (left <= 0) co_return QByteArray();
            const QByteArray next = left >= chunk.size() ? chunk : chunk.left(int(left));
            *given += next.size();
            co_return next;
        };
    }
};

// Gives the code of the AttachmentFileException that `task` ended with (a test failure when
// it ended otherwise).
template <typename T>
QString fileErrorCode(QCoro::Task<T> task) {
    try {
        runTask(std::move(task), 60000);
    } catch (const AttachmentFileException& error) {
        return error.code();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "failed otherwise: " << other.what();
        return QStringLiteral("(other)");
    }
    ADD_FAILURE() << "succeeded";
    return QStringLiteral("(none)");
}

// Every file and link below `folder`, relative to it, sorted.
inline QStringList entriesBelow(const QString& folder) {
    QStringList entries;
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) entries << QDir(folder).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A scope folder in a temporary directory (its name has capitals) with its blob store.
class BlobStoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        scopeFolder_ = dir_.filePath(QStringLiteral("Scopes/Account-ABC"));
        ASSERT_TRUE(QDir().mkpath(scopeFolder_));
        store_ = makeStore();
        runTask(store_->initialize());
    }

    std::unique_ptr<LocalAttachmentStore> makeStore(LocalAttachmentStore::Options options = {}) {
        return std::make_unique<LocalAttachmentStore>(RepositoryScope::onlineAccount(kAccountUuid),
                                                      LocalAttachmentPaths(scopeFolder_),
                                                      std::move(options));
    }
    const LocalAttachmentPaths& paths() const { return store_->paths(); }
    QString root() const { return paths().root(); }

    QTemporaryDir dir_;
    QString scopeFolder_;
    std::unique_ptr<LocalAttachmentStore> store_;
};

}  // namespace vellumby::test

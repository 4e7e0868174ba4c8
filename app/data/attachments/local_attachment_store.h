#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

#include "data/attachments/attachment_file_io.h"
#include "data/attachments/local_attachment_paths.h"
#include "domain/attachments/attachment_transfer_transport.h"
#include "domain/repositories/repository_scope.h"

namespace vellumby {

// What the blobs folder held when the store was initialized.
struct LocalBlobFolderContents {
    // The names of the blob files (".blob" files), without the extension.
    QSet<QString> blobIds;
    // Whether it held anything else: another file, a link, an empty folder.
    bool strays = false;

    // Whether a clean-up of the cache keeping `retainedIds` would delete nothing.
    bool keptWhole(const QSet<QString>& retainedIds) const;
};

// A published blob.
struct LocalAttachmentBlob {
    QString file{};
    qint64 sizeBytes = 0;
    QString sha256{};
};

struct LocalAttachmentStoreOptions {
    // Called on a pool thread at each durability step of a publication ("work_file_synced",
    // "renamed", "folder_synced") with the path concerned.
    std::function<void(const QString& step, const QString& path)> onStep;
    qint64 readChunkBytes = 1024 * 1024;
};

// The blob files of one scope. A blob is immutable: it comes into being only by the rename of
// a complete, hashed work file whose bytes were forced to the disk first, and a second write
// under its id must bring the same bytes. Blobs stream chunk by chunk (never held whole), are
// hashed as they stream and are refused past 64 MiB. Every read, write, hash and sync runs on
// a thread of the store's own; the coroutines resume on the caller's thread. Failures are
// AttachmentFileException with the codes below, or SystemError where a clean-up fails.
class LocalAttachmentStore {
public:
    static constexpr qint64 kMaxBlobBytes = 64 * 1024 * 1024;

    using Options = LocalAttachmentStoreOptions;

    LocalAttachmentStore(RepositoryScope scope, LocalAttachmentPaths paths, Options options = {});
    // Waits for the file work under way.
    ~LocalAttachmentStore();
    LocalAttachmentStore(const LocalAttachmentStore&) = delete;
    LocalAttachmentStore& operator=(const LocalAttachmentStore&) = delete;

    const RepositoryScope& scope() const { return scope_; }
    const LocalAttachmentPaths& paths() const { return paths_; }

    // Creates the blobs and temp folders, empties the temp folder and removes the copies handed
    // to the desktop; gives what the blobs folder holds.
    QCoro::Task<LocalBlobFolderContents> initialize();
    // New bytes of an attachment ("empty_object", "object_too_large",
    // "immutable_blob_collision"; other failures "local_import_failed").
    QCoro::Task<LocalAttachmentBlob> importBytes(QString attachmentId, ByteChunkSource chunks);
    // A copy of an existing file (a link is followed).
    QCoro::Task<LocalAttachmentBlob> importPlaintext(QString attachmentId, QString file);
    // A downloaded blob, which must have the expected size and SHA-256 ("invalid_size",
    // "invalid_hash" first; "integrity_mismatch"; other failures "download_interrupted"). An
    // intact present blob is given without reading the stream; a present blob with other
    // bytes, or more than the largest blob, is damaged and replaced by the verified download;
    // one that cannot be read fails the download as the read failed, and stays. The chunks
    // are taken on the attachment stream thread (attachment_stream_thread.h).
    QCoro::Task<LocalAttachmentBlob> storeDownloaded(QString attachmentId, ByteChunkSource chunks,
                                                     QString expectedSha256, qint64 expectedSize);
    // The size and SHA-256 of a file ("object_too_large", "file_read_failed"). A file inside
    // the attachments folder is never read through a link ("path_outside_scope").
    QCoro::Task<AttachmentFileDigest> calculateDigest(QString file);
    // The size of a file, its bytes unread ("file_read_failed" when it is not a regular file).
    // A file inside the attachments folder is never measured through a link
    // ("path_outside_scope").
    QCoro::Task<qint64> sizeOf(QString file);
    // Whether anything (a link included) has that name.
    QCoro::Task<bool> exists(QString file);
    // A read-only copy of the blob of the id named `fileName` (opened_file_name.h), for the
    // desktop's opener, which picks the application by the name: the opened folder's file of
    // the id (LocalAttachmentPaths::openedFile), replaced whole by each call. The blob itself is
    // never handed out, so nothing the application does with the file reaches it. Gives the
    // copy's path ("local_blob_missing" without a blob; "path_outside_scope" through a link;
    // SystemError when the copy cannot be written).
    QCoro::Task<QString> copyForOpening(QString attachmentId, QString fileName);
    // Deletes the blob of the id if there is one; file-system errors are ignored.
    QCoro::Task<void> deleteBlob(QString attachmentId);
    // Removes every blob whose id is not retained, every stray file or link and every empty
    // folder under the blobs folder; gives the number of entries deleted (folders not
    // counted). An id of the set that is not a canonical UUID fails with "invalid_uuid"
    // before anything is deleted. Given what `initialize` found (nothing else having written
    // blobs since), a clean-up that would delete nothing ends without walking the folder again.
    QCoro::Task<int> cleanupCache(QSet<QString> retainedIds,
                                  std::optional<LocalBlobFolderContents> found = std::nullopt);
    // Deletes everything inside the temp folder and the copies handed to the desktop (those
    // that cannot go now, held by an application, wait for the next opening).
    QCoro::Task<void> cleanupEphemeralFiles();

    // A stream of one chunk.
    static ByteChunkSource singleChunk(QByteArray bytes);

private:
    struct Writer;
    // Creates the temporary folder when needed and empties it, and removes the opened folder
    // (on a pool thread).
    void clearEphemeralFolders() const;
    QCoro::Task<AttachmentFileDigest> writeInto(QString workFile, ByteChunkSource chunks);
    QCoro::Task<LocalAttachmentBlob> importStream(QString attachmentId, ByteChunkSource chunks);
    QString newWorkFile(const QString& attachmentId, const QString& purpose) const;
    // Blocking helpers (pool thread).
    void ensureFolder(const QString& folder) const;
    LocalBlobFolderContents blobFolderContents() const;
    AttachmentFileDigest digestOf(const QString& file, bool followLinks) const;
    LocalAttachmentBlob publish(const QString& attachmentId, const QString& workFile,
                                const AttachmentFileDigest& digest, bool replaceDamaged) const;
    void step(const char* name, const QString& path) const;

    RepositoryScope scope_;
    LocalAttachmentPaths paths_;
    Options options_;
    // The store's own threads (a forked process never inherits a pool's idle threads).
    std::unique_ptr<QThreadPool> pool_;
};

}  // namespace vellumby

/*
 * Keeps the bytes of attachments on disk, one blob file for each id. Imports and downloads take
 * the same path: writeInto streams chunks into a new work file in the temp folder while counting
 * and hashing them, then `publish` renames that file to the blob's place. They differ in that a
 * download must match an expected digest first and may then replace a damaged blob. Blocking file
 * work runs on the store's own pool of two threads, and coroutines wait for it. `initialize`
 * belongs before the first import, because it empties the temp folder; its listing can spare
 * cleanupCache a walk.
 */
#include "data/attachments/local_attachment_store.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUuid>
#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "data/attachments/attachment_file_io.h"
#include "data/attachments/attachment_stream_thread.h"
#include "data/sync/streaming_sha256.h"
#include "domain/attachments/attachment_errors.h"

namespace vellumby {

namespace fs = std::filesystem;
using attachment_io::offThread;

namespace {

AttachmentFileException fileError(const char* code) {
    return AttachmentFileException(QLatin1String(code));
}

// A path without a slash comes back whole, because `left` takes a negative length as everything.
QString folderOf(const QString& file) { return file.left(file.lastIndexOf(QLatin1Char('/'))); }

// Goes through the encoding that Qt uses for file names, so both libraries reach the same file;
// fromNative is the way back.
fs::path nativePath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

QString fromNative(const fs::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

// The id of the blob an entry of the blob folder holds, if it is one: a regular ".blob" file.
std::optional<QString> blobIdOf(const fs::file_status& status, const fs::path& path) {
    // The status must come from symlink_status, so that a link named ".blob" is not taken for a
    // blob. The stem is not tested for being a UUID: "notes.blob" gives "notes", which matches
    // none of the ids that cleanupCache accepts.
    if (!fs::is_regular_file(status) || path.extension() != ".blob") return std::nullopt;
    return fromNative(path.stem());
}

[[noreturn]] void rethrowFileSystem(const fs::filesystem_error& error) {
    throw SystemError(QStringLiteral("Attachment folder clean-up failed: ") +
                      QString::fromLocal8Bit(error.what()));
}

// How much a work file gets between two starts of its write-back.
constexpr qint64 kWriteBackBytes = 4 * 1024 * 1024;

}  // namespace

// The work file of one import or download, with the running count and hash of what it got.
// A chunk is hashed and written at the same time on two pool threads: `sha256` is touched by
// the hashing job alone, `file` and `unsynced` by the writing job alone.
struct LocalAttachmentStore::Writer {
    attachment_io::FileHandle file;
    StreamingSha256 sha256;
    // Counted by the coroutine before a chunk goes to the pool, so neither job touches it.
    qint64 total = 0;
    // Written since the write-back was last started (pool only).
    qint64 unsynced = 0;

    // Writes a chunk (pool). The disk takes the bytes while the next ones come, so the sync
    // that publication waits for finds little left to write.
    void write(const QByteArray& chunk) {
        file.writeAll(chunk.constData(), chunk.size());
        unsynced += chunk.size();
        // With chunks of 1 MiB the write-back starts at each fourth one. The count returns to
        // zero, not to the remainder, so one chunk of 9 MiB causes a single start.
        if (unsynced >= kWriteBackBytes) {
            file.startWriteBack();
            unsynced = 0;
        }
    }
};

LocalAttachmentStore::LocalAttachmentStore(RepositoryScope scope, LocalAttachmentPaths paths,
                                           Options options)
    : scope_(std::move(scope)),
      paths_(std::move(paths)),
      options_(std::move(options)),
      pool_(std::make_unique<QThreadPool>()) {
    // One thread for hashing a chunk and one for writing it; with a single thread the two would
    // take turns.
    pool_->setMaxThreadCount(2);
}

// Jobs hold a bare `this`, so they must end before the members they use are destroyed.
LocalAttachmentStore::~LocalAttachmentStore() { pool_->waitForDone(); }

QCoro::Task<bool> LocalAttachmentStore::exists(QString file) {
    std::function<bool()> present = [file] { return attachment_io::entryExists(file); };
    co_return co_await offThread(*pool_, std::move(present));
}

ByteChunkSource LocalAttachmentStore::singleChunk(QByteArray bytes) {
    // Copies of the source share one buffer, so the bytes are given out once however often it is
    // copied. The exchange leaves an empty array behind, and the next call returns that as the end
    // of the stream.
    auto remaining = std::make_shared<QByteArray>(std::move(bytes));
    return [remaining]() -> QCoro::Task<QByteArray> { co_return std::exchange(*remaining, {}); };
}

void LocalAttachmentStore::step(const char* name, const QString& path) const {
    // Runs on the caller's thread, which in writeInto and `publish` is a pool thread.
    if (options_.onStep) options_.onStep(QLatin1String(name), path);
}

void LocalAttachmentStore::ensureFolder(const QString& folder) const {
    const QString target = LocalAttachmentPaths::normalised(folder);
    if (!paths_.contains(target)) throw fileError("path_outside_scope");
    attachment_io::makePrivateFolders(paths_.root());
    QString current = paths_.root();
    // Goes down one level at a time, first "blobs", then "blobs/3f". Each level is tested for a
    // link before it is made, so no folder is created through one.
    for (const QString& segment :
         target.mid(current.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString parent = current;
        current += QLatin1Char('/') + segment;
        if (attachment_io::isSymbolicLink(current)) throw fileError("path_outside_scope");
        // A new folder's own entry must be durable before a blob is renamed into it.
        if (attachment_io::makeFolder(current)) attachment_io::syncFolder(parent);
    }
}

QString LocalAttachmentStore::newWorkFile(const QString& attachmentId,
                                          const QString& purpose) const {
    if (!LocalAttachmentPaths::isCanonicalUuid(attachmentId)) throw fileError("invalid_uuid");
    // The random part keeps two imports of the same id apart. The longest name made here has 36 +
    // 1 + 8 + 1 + 36 + 5 = 87 characters, for the purpose "download", within the 120 that
    // temporaryFile allows.
    return paths_.temporaryFile(attachmentId + QLatin1Char('.') + purpose + QLatin1Char('.') +
                                QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                QStringLiteral(".part"));
}

AttachmentFileDigest LocalAttachmentStore::digestOf(const QString& file, bool followLinks) const {
    attachment_io::FileHandle handle = attachment_io::openRegularForReading(file, followLinks);
    const std::optional<AttachmentFileDigest> digest =
        attachment_io::digestOf(handle, options_.readChunkBytes, kMaxBlobBytes);
    if (!digest) throw fileError("object_too_large");
    return *digest;
}

// Fills the work file and gives its size and hash. On failure the file stays behind for the caller
// to remove, by which time no job uses it any more.
QCoro::Task<AttachmentFileDigest> LocalAttachmentStore::writeInto(QString workFile,
                                                                  ByteChunkSource chunks) {
    std::function<std::shared_ptr<Writer>()> open = [this, workFile] {
        ensureFolder(paths_.temporaryDirectory());
        paths_.requireNoLinks(workFile);
        // Shared with the jobs, so the file and the hash outlive whichever of them ends last.
        auto writer = std::make_shared<Writer>();
        writer->file = attachment_io::createExclusive(workFile);
        return writer;
    };
    std::shared_ptr<Writer> writer = co_await offThread(*pool_, std::move(open));
    // A chunk is hashed and written on the pool, each on a thread of its own, while the next
    // one is taken: the stream, the hash and the disk each wait for the others only at the
    // end of a chunk. The pool lets go of a chunk before it reports, so its source may use
    // the chunk's memory again for a later one.
    std::optional<QCoro::Task<void>> hashing;
    std::optional<QCoro::Task<void>> writing;
    // Waits for the jobs of the last chunk (the write's failure first, then the hash's).
    const auto settle = [&]() -> QCoro::Task<void> {
        std::exception_ptr failed;
        const std::array<std::optional<QCoro::Task<void>>*, 2> jobs{&writing, &hashing};
        for (std::optional<QCoro::Task<void>>* job : jobs) {
            if (!*job) continue;
            try {
                // The slot is emptied before the wait, so a job that failed is not awaited again
                // by a later call. The loop goes on after a failure, because the other job may
                // still be using the writer.
                co_await std::move(*std::exchange(*job, std::nullopt));
            } catch (...) {
                if (!failed) failed = std::current_exception();
            }
        }
        if (failed) std::rethrow_exception(failed);
    };
    std::exception_ptr failure;
    try {
        while (true) {
            QByteArray chunk = co_await chunks();
            // The jobs of chunk 1 run while chunk 2 is fetched and end before those of chunk 2
            // start. This keeps the chunks in order for the hash and the file, and gives each a
            // single user at a time. It comes before the test for the end, so a failure in the
            // last chunk is not missed.
            co_await settle();
            if (chunk.isEmpty()) break;
            writer->total += chunk.size();
            // Tested before the chunk is handed on: a total of exactly kMaxBlobBytes passes, and
            // one byte more fails without being written.
            if (writer->total > kMaxBlobBytes) throw fileError("object_too_large");
            // This copy shares the chunk's memory and must be made before the write job takes the
            // chunk by move; the other way round, the hash would get an empty array.
            std::function<void()> hash = [writer, chunk]() mutable {
                writer->sha256.addData(chunk);
                chunk = QByteArray();
            };
            std::function<void()> write = [writer, chunk = std::move(chunk)]() mutable {
                writer->write(chunk);
                chunk = QByteArray();
            };
            hashing.emplace(offThread(*pool_, std::move(hash)));
            writing.emplace(offThread(*pool_, std::move(write)));
        }
    } catch (...) {
        // A coroutine cannot wait inside a catch block, so the failure is kept and thrown again
        // after the jobs have ended.
        failure = std::current_exception();
    }
    // Failing or not, the pool is done with the file before the caller removes it.
    try {
        // A failure here can be dropped: jobs are still open at this point only if the loop itself
        // failed, and that first failure is thrown below.
        co_await settle();
    } catch (...) {
    }
    if (failure) std::rethrow_exception(failure);
    if (writer->total < 1) throw fileError("empty_object");
    std::function<void()> finish = [this, writer] {
        // The contents must be on disk before `publish` renames the file, or a crash could leave a
        // blob name with incomplete bytes behind it.
        writer->file.sync();
        step("work_file_synced", writer->file.path());
        writer->file.close();
    };
    co_await offThread(*pool_, std::move(finish));
    // The hash is lower-case hex of 64 digits, the form that storeDownloaded demands, so digests
    // can be compared as text.
    co_return AttachmentFileDigest{writer->total,
                                   QString::fromLatin1(writer->sha256.result().toHex())};
}

// Gives the work file its final name, or drops it when an equal blob is there already.
// `replaceDamaged` decides what other bytes under the id mean: true lets them be overwritten,
// false makes them an error. Blocks on the disk, so it runs on the pool.
LocalAttachmentBlob LocalAttachmentStore::publish(const QString& attachmentId,
                                                  const QString& workFile,
                                                  const AttachmentFileDigest& digest,
                                                  bool replaceDamaged) const {
    const QString blob = paths_.blobFile(attachmentId);
    const QString folder = folderOf(blob);
    ensureFolder(folder);
    paths_.requireNoLinks(blob);
    const LocalAttachmentBlob published{blob, digest.sizeBytes, digest.sha256};

    // A blob present under the id: the same bytes are the same blob; other bytes are
    // either damage (a verified download replaces them) or a collision.
    const auto takePresent = [&]() -> bool {
        bool same = false;
        try {
            // With `replaceDamaged`, a blob that cannot be read counts as different: the error is
            // swallowed and `same` stays false. Without it the error goes to the caller, who still
            // has the work file to remove.
            same = digestOf(blob, false) == digest;
        } catch (const AttachmentFileException&) {
            if (!replaceDamaged) throw;
        } catch (const SystemError&) {
            if (!replaceDamaged) throw;
        }
        if (same) {
            attachment_io::removeQuietly(workFile);
            return true;
        }
        if (!replaceDamaged) {
            attachment_io::removeQuietly(workFile);
            throw fileError("immutable_blob_collision");
        }
        return false;
    };

    if (attachment_io::entryExists(blob) && takePresent()) return published;
    bool renamed = false;
    // A blob still here has failed the comparison and may be replaced. If there is none, the
    // rename must not overwrite: another writer may have published in between, and takePresent
    // then judges that blob like any other.
    if (attachment_io::entryExists(blob)) {
        attachment_io::renameReplacing(workFile, blob);
        renamed = true;
    } else if (attachment_io::renameWithoutReplacing(workFile, blob)) {
        renamed = true;
    } else if (takePresent()) {
        // Another writer published the same bytes first.
        return published;
    } else {
        // Reached with `replaceDamaged` alone, since takePresent throws on different bytes
        // otherwise.
        attachment_io::renameReplacing(workFile, blob);
        renamed = true;
    }
    if (renamed) {
        step("renamed", blob);
        // Makes the rename itself durable; syncing the work file covered its contents, not its new
        // name.
        attachment_io::syncFolder(folder);
        step("folder_synced", folder);
    }
    return published;
}

QCoro::Task<LocalAttachmentBlob> LocalAttachmentStore::importStream(QString attachmentId,
                                                                    ByteChunkSource chunks) {
    // Outside the try block: an invalid id fails here with its own code, before there is a file to
    // remove.
    const QString workFile = newWorkFile(attachmentId, QStringLiteral("local"));
    try {
        const AttachmentFileDigest digest = co_await writeInto(workFile, std::move(chunks));
        std::function<LocalAttachmentBlob()> publishing = [this, attachmentId, workFile, digest] {
            // False: an import has no expected hash to vouch for it, so different bytes under the
            // id end in "immutable_blob_collision".
            return publish(attachmentId, workFile, digest, false);
        };
        co_return co_await offThread(*pool_, std::move(publishing));
    } catch (const AttachmentFileException&) {
        attachment_io::removeQuietly(workFile);
        throw;
    } catch (...) {
        attachment_io::removeQuietly(workFile);
        // Failures of other kinds, those of the chunk source included, reach the caller under this
        // one code.
        throw fileError("local_import_failed");
    }
}

QCoro::Task<LocalAttachmentBlob> LocalAttachmentStore::importBytes(QString attachmentId,
                                                                   ByteChunkSource chunks) {
    co_return co_await importStream(std::move(attachmentId), std::move(chunks));
}

QCoro::Task<LocalAttachmentBlob> LocalAttachmentStore::importPlaintext(QString attachmentId,
                                                                       QString file) {
    // Checked before the source is opened, although importStream would refuse the id as well.
    if (!LocalAttachmentPaths::isCanonicalUuid(attachmentId)) throw fileError("invalid_uuid");
    const QString source = LocalAttachmentPaths::normalised(file);
    // A source inside the attachments folder must not be reached through a link; one that the user
    // picked elsewhere may be a link and is followed.
    const bool managed = paths_.contains(source);
    std::function<std::shared_ptr<attachment_io::FileHandle>()> open = [this, source, managed] {
        if (managed) paths_.requireNoLinks(source);
        return std::make_shared<attachment_io::FileHandle>(
            attachment_io::openRegularForReading(source, !managed));
    };
    std::shared_ptr<attachment_io::FileHandle> reader;
    try {
        reader = co_await offThread(*pool_, std::move(open));
    } catch (const AttachmentFileException&) {
        throw;
    } catch (...) {
        throw fileError("local_import_failed");
    }
    const qint64 chunkBytes = options_.readChunkBytes;
    QThreadPool* pool = pool_.get();
    ByteChunkSource chunks = [reader, chunkBytes, pool]() -> QCoro::Task<QByteArray> {
        std::function<QByteArray()> read = [reader, chunkBytes] {
            // A new buffer for each chunk, because the previous one may still be in use by the
            // hash and write jobs. It is cut to what was read, so the end of the file gives an
            // empty chunk, which ends the stream. The chunk size must be above zero, or the first
            // chunk would already look like the end, and must fit an int.
            QByteArray buffer(int(chunkBytes), Qt::Uninitialized);
            buffer.truncate(int(reader->read(buffer.data(), buffer.size())));
            return buffer;
        };
        co_return co_await offThread(*pool, std::move(read));
    };
    co_return co_await importStream(std::move(attachmentId), std::move(chunks));
}

QCoro::Task<LocalAttachmentBlob> LocalAttachmentStore::storeDownloaded(QString attachmentId,
                                                                       ByteChunkSource chunks,
                                                                       QString expectedSha256,
                                                                       qint64 expectedSize) {
    static const QRegularExpression hashPattern(QStringLiteral("\\A[0-9a-f]{64}\\z"));
    // Size and hash are checked before the disk or the stream is touched. Zero is refused here
    // just as writeInto refuses an empty stream.
    if (expectedSize < 1 || expectedSize > kMaxBlobBytes) throw fileError("invalid_size");
    if (!hashPattern.match(expectedSha256).hasMatch()) throw fileError("invalid_hash");
    const AttachmentFileDigest expected{expectedSize, expectedSha256};
    const QString blob = paths_.blobFile(attachmentId);

    // An intact blob is taken as it is, the stream left unread.
    std::function<bool()> intact = [this, blob, expected] {
        if (!attachment_io::entryExists(blob)) return false;
        // Outside the try block, so a link fails the call and is not mistaken for a damaged blob.
        paths_.requireNoLinks(blob);
        try {
            // Reads the whole blob: a matching size alone would not show damaged bytes.
            return digestOf(blob, false) == expected;
        } catch (const AttachmentFileException&) {
            return false;  // over the limit: damaged, replaced below
        }
    };
    if (co_await offThread(*pool_, std::move(intact)))
        co_return LocalAttachmentBlob{blob, expectedSize, expectedSha256};

    const QString workFile = newWorkFile(attachmentId, QStringLiteral("download"));
    try {
        // The chunks are taken on the stream thread, where a download's reply lives: none of
        // them passes through the calling (UI) thread.
        std::function<QCoro::Task<AttachmentFileDigest>()> receiving =
            [this, workFile, chunks = std::move(chunks)] { return writeInto(workFile, chunks); };
        const AttachmentFileDigest digest = co_await attachment_stream::run(std::move(receiving));
        // Size and hash are compared once the stream has ended and before publication, so bytes
        // that do not match stay in the work file, which is then removed.
        if (digest != expected) throw fileError("integrity_mismatch");
        std::function<LocalAttachmentBlob()> publishing = [this, attachmentId, workFile, digest] {
            // True: these bytes have just matched the expected digest, so they may take the place
            // of a blob that does not.
            return publish(attachmentId, workFile, digest, true);
        };
        co_return co_await offThread(*pool_, std::move(publishing));
    } catch (const AttachmentFileException&) {
        attachment_io::removeQuietly(workFile);
        throw;
    } catch (...) {
        attachment_io::removeQuietly(workFile);
        throw fileError("download_interrupted");
    }
}

QCoro::Task<AttachmentFileDigest> LocalAttachmentStore::calculateDigest(QString file) {
    std::function<AttachmentFileDigest()> hashing = [this, file] {
        const QString path = LocalAttachmentPaths::normalised(file);
        const bool managed = paths_.contains(path);
        if (managed) paths_.requireNoLinks(path);
        try {
            // Links are followed just for files outside the attachments folder, as in
            // importPlaintext.
            return digestOf(path, !managed);
        } catch (const AttachmentFileException&) {
            throw;
        } catch (const Error&) {
            throw fileError("file_read_failed");
        }
    };
    co_return co_await offThread(*pool_, std::move(hashing));
}

QCoro::Task<qint64> LocalAttachmentStore::sizeOf(QString file) {
    std::function<qint64()> measuring = [this, file] {
        const QString path = LocalAttachmentPaths::normalised(file);
        if (paths_.contains(path)) paths_.requireNoLinks(path);
        const std::optional<qint64> size = attachment_io::regularFileSize(path);
        if (!size) throw fileError("file_read_failed");
        return *size;
    };
    co_return co_await offThread(*pool_, std::move(measuring));
}

QCoro::Task<void> LocalAttachmentStore::deleteBlob(QString attachmentId) {
    // Worked out before the job starts, so an invalid id is reported; a link among the folders, in
    // contrast, ends the job quietly with nothing deleted.
    const QString blob = paths_.blobFile(attachmentId);
    std::function<void()> removing = [this, blob] {
        try {
            // The blob itself may be a link (removed as such), its folders never.
            paths_.requireNoLinks(folderOf(blob));
        } catch (const AttachmentFileException&) {
            return;
        }
        attachment_io::removeQuietly(blob);
    };
    co_await offThread(*pool_, std::move(removing));
}

// Tells whether a clean-up would find nothing to do. With blobs A and B and retained ids A, B and
// C the answer is yes, as a missing blob is no work for it; with A alone retained it is no,
// because B would have to go.
bool LocalBlobFolderContents::keptWhole(const QSet<QString>& retainedIds) const {
    if (strays) return false;
    for (const QString& id : blobIds)
        if (!retainedIds.contains(id)) return false;
    return true;
}

LocalBlobFolderContents LocalAttachmentStore::blobFolderContents() const {
    // Seen as the clean-up sees it: a blob is a regular ".blob" file, a folder that holds
    // nothing goes, anything else is a stray.
    LocalBlobFolderContents contents;
    try {
        // Looked at without following links: a blob folder that is itself a link counts as a stray
        // and is not entered. A missing folder gives empty contents, which keptWhole accepts for
        // any set of ids.
        const fs::path root = nativePath(paths_.blobDirectory());
        const fs::file_status rootStatus = fs::symlink_status(root);
        if (!fs::exists(rootStatus)) return contents;
        if (!fs::is_directory(rootStatus)) {
            contents.strays = true;
            return contents;
        }
        std::set<fs::path> folders;
        // The parents of the entries seen. If "blobs/3f" has a file and "blobs/a0" has none,
        // "blobs/a0" is in `folders` but not here, and so counts as a stray. The root is not in
        // `folders`, so an empty blob folder is in order.
        std::set<fs::path> holders;
        for (auto it = fs::recursive_directory_iterator(root);
             it != fs::recursive_directory_iterator(); ++it) {
            const fs::file_status status = it->symlink_status();
            const fs::path& path = it->path();
            holders.insert(path.parent_path());
            if (fs::is_directory(status))
                folders.insert(path);
            else if (const auto id = blobIdOf(status, path))
                contents.blobIds.insert(*id);
            else
                contents.strays = true;
        }
        for (const fs::path& folder : folders)
            if (!holders.contains(folder)) contents.strays = true;
    } catch (const fs::filesystem_error& error) {
        rethrowFileSystem(error);
    }
    return contents;
}

QCoro::Task<int> LocalAttachmentStore::cleanupCache(QSet<QString> retainedIds,
                                                    std::optional<LocalBlobFolderContents> found) {
    // A malformed id would match no file name, and the blob it was meant to keep would be deleted;
    // the call fails before anything is removed.
    for (const QString& id : retainedIds)
        if (!LocalAttachmentPaths::isCanonicalUuid(id)) throw fileError("invalid_uuid");
    // The listing must still describe the folder: blobs added since it was made are not noticed on
    // this path.
    if (found && found->keptWhole(retainedIds)) co_return 0;
    const QString blobs = paths_.blobDirectory();
    std::function<int()> cleaning = [blobs, retainedIds] {
        int deleted = 0;
        try {
            const fs::path root = nativePath(blobs);
            const fs::file_status rootStatus = fs::symlink_status(root);
            if (!fs::exists(rootStatus)) return 0;
            if (!fs::is_directory(rootStatus)) {
                // Removes the file or link standing in the folder's place, not what a link points
                // to.
                fs::remove(root);
                return 1;
            }
            // Collected first and removed after the walk, because changing a folder under a
            // running iterator has no defined effect on what it still visits.
            std::vector<fs::path> doomed;
            std::vector<fs::path> folders;
            for (auto it = fs::recursive_directory_iterator(root);
                 it != fs::recursive_directory_iterator(); ++it) {
                const fs::file_status status = it->symlink_status();
                const fs::path& path = it->path();
                if (fs::is_directory(status)) {
                    folders.push_back(path);
                    continue;
                }
                // The file name alone decides; the subfolder in which a retained blob lies is not
                // compared.
                if (const auto id = blobIdOf(status, path); id && retainedIds.contains(*id))
                    continue;
                doomed.push_back(path);
            }
            for (const fs::path& path : doomed) {
                fs::remove(path);
                ++deleted;
            }
            // A folder's path is longer than its parent's, so inner folders come first. Once
            // "blobs/3f/x" is gone, "blobs/3f" may be empty too and can go in the same pass.
            std::stable_sort(folders.begin(), folders.end(),
                             [](const fs::path& a, const fs::path& b) {
                                 return a.native().size() > b.native().size();
                             });
            for (const fs::path& folder : folders) {
                // Folders that still hold retained blobs stay. Those removed are not counted, so
                // the result is the number of files and links deleted.
                if (fs::exists(fs::symlink_status(folder)) && fs::is_empty(folder))
                    fs::remove(folder);
            }
        } catch (const fs::filesystem_error& error) {
            rethrowFileSystem(error);
        }
        return deleted;
    };
    co_return co_await offThread(*pool_, std::move(cleaning));
}

void LocalAttachmentStore::clearEphemeralFolders() const {
    // Copies an application still holds open may fail to go on some systems: they wait.
    std::error_code ignored;
    // The folder goes as a whole; copyForOpening makes it again when needed.
    fs::remove_all(nativePath(paths_.openedDirectory()), ignored);
    // Made first if missing, since the iterator below would throw on a folder that does not exist.
    // Its contents go and the folder itself stays.
    ensureFolder(paths_.temporaryDirectory());
    try {
        for (const auto& entry : fs::directory_iterator(nativePath(paths_.temporaryDirectory())))
            fs::remove_all(entry.path());
    } catch (const fs::filesystem_error& error) {
        rethrowFileSystem(error);
    }
}

QCoro::Task<QString> LocalAttachmentStore::copyForOpening(QString attachmentId, QString fileName) {
    std::function<QString()> copying = [this, attachmentId, fileName] {
        const QString blob = paths_.blobFile(attachmentId);
        const QString target = paths_.openedFile(attachmentId, fileName);
        paths_.requireNoLinks(blob);
        if (!attachment_io::regularFileSize(blob)) throw fileError("local_blob_missing");
        // The bytes are copied so that an application writing to the opened file does not change
        // the blob.
        attachment_io::FileHandle source = attachment_io::openRegularForReading(blob, false);
        ensureFolder(paths_.temporaryDirectory());
        const QString work = newWorkFile(attachmentId, QStringLiteral("open"));
        try {
            attachment_io::FileHandle copy = attachment_io::createExclusive(work, false);
            QByteArray buffer(int(options_.readChunkBytes), Qt::Uninitialized);
            qint64 total = 0;
            // A count of zero is the end of the file and ends the loop.
            while (const qint64 count = source.read(buffer.data(), buffer.size())) {
                total += count;
                if (total > kMaxBlobBytes) throw fileError("object_too_large");
                copy.writeAll(buffer.constData(), count);
            }
            copy.close();
            ensureFolder(folderOf(target));
            paths_.requireNoLinks(target);
            // The copy shows up under its final name once it is complete, replacing an earlier one
            // of that name. It was not synced, as the opened folder is cleared again anyway.
            attachment_io::renameReplacing(work, target);
        } catch (...) {
            attachment_io::removeQuietly(work);
            throw;
        }
        return target;
    };
    co_return co_await offThread(*pool_, std::move(copying));
}

QCoro::Task<void> LocalAttachmentStore::cleanupEphemeralFiles() {
    // Must not run beside an import, a download or a copy, whose work files lie in the temp folder
    // that this empties.
    std::function<void()> cleaning = [this] { clearEphemeralFolders(); };
    co_await offThread(*pool_, std::move(cleaning));
}

QCoro::Task<LocalBlobFolderContents> LocalAttachmentStore::initialize() {
    // One trip to the pool: the scope's opening waits for it, and for a clean-up of the cache
    // only when what it finds there needs one.
    std::function<LocalBlobFolderContents()> preparing = [this] {
        // The order matters: the folders are made and cleared first, and the listing comes last,
        // so it describes the state that the caller can pass on to cleanupCache.
        ensureFolder(paths_.blobDirectory());
        clearEphemeralFolders();
        return blobFolderContents();
    };
    co_return co_await offThread(*pool_, std::move(preparing));
}

}  // namespace vellumby

/*
 * Drives LocalAttachmentStore against real files: imports, downloads, copies for opening, digests,
 * deletion and clean-up. The store's methods return tasks; runTask gives a task's result, and
 * fileErrorCode gives the error code where a refusal is expected. The fixture supplies the store,
 * its paths and further stores on the same root, while CountingSource shows whether a stream was
 * read at all. After a refusal the tests look at the folders themselves, so a work file left
 * behind or a blob changed by mistake is noticed and not just a wrong code.
 */
#include "data/attachments/local_attachment_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>

#include "data/sync/sync_v5_transport_exception.h"
#include "support/attachment_fixture.h"
#include "support/permission_checks.h"
#include "support/unreadable_blob.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

constexpr qint64 kStoreMiB = 1024 * 1024;

using LocalAttachmentStoreTest = BlobStoreFixture;

struct SizeCase {
    qint64 size;
    const char* expected;  // "" when stored
};

class StreamSizes : public BlobStoreFixture, public ::testing::WithParamInterface<SizeCase> {};

// Imports and downloads share one writer; the limit holds for both, and a refused stream
// leaves neither a work file nor a blob.
TEST_P(StreamSizes, AreStoredUpTo64MiBAndRefusedAbove) {
    // The chunk is 1 MiB while the stream's total length is given separately, so the large cases
    // need no 64 MiB buffer in the test.
    const QByteArray chunk = patternBytes(kStoreMiB, 'c');
    CountingSource counting;
    const qint64 size = GetParam().size;
    const QString expected = QString::fromLatin1(GetParam().expected);
    const QString id = attachmentId(1);
    if (expected.isEmpty()) {
        const auto blob = runTask(store_->importBytes(id, counting.source(chunk, size)), 60000);
        EXPECT_EQ(blob.sizeBytes, size);
        EXPECT_EQ(blob.file, paths().blobFile(id));
        EXPECT_EQ(QFileInfo(blob.file).size(), size);
        // Reads the finished file back: its size and hash must be those the import reported for
        // the stream.
        EXPECT_EQ(runTask(store_->calculateDigest(blob.file), 60000),
                  (AttachmentFileDigest{size, blob.sha256}));
    } else {
        EXPECT_EQ(fileErrorCode(store_->importBytes(id, counting.source(chunk, size))), expected);
        EXPECT_FALSE(QFile::exists(paths().blobFile(id)));
    }
    // Holds for both branches: a stored stream has had its work file renamed away, a refused one
    // has had it removed or never made.
    EXPECT_EQ(entriesBelow(paths().temporaryDirectory()), QStringList());
}

// The limit is inclusive: 64 * 1024 * 1024 = 67108864 bytes are stored and 67108865 are refused.
// At the lower end one byte is enough, but an empty stream is an error.
INSTANTIATE_TEST_SUITE_P(Cases, StreamSizes,
                         ::testing::Values(SizeCase{1, ""}, SizeCase{64 * kStoreMiB, ""},
                                           SizeCase{64 * kStoreMiB + 1, "object_too_large"},
                                           SizeCase{0, "empty_object"}));

// Other users of the computer can neither list the attachments nor read a blob, whatever the
// file-creation mask lets other programs' files be.
TEST_F(LocalAttachmentStoreTest, TheFoldersAndBlobsAreTheOwnersAlone) {
    // A strict mask in the environment could make the files private by itself and hide a mode the
    // store forgot to set.
    ScopedUmask usualMask;
    // The folders are removed so that the new store has to create them while this mask is in
    // force.
    ASSERT_TRUE(QDir(root()).removeRecursively());
    auto store = makeStore();
    runTask(store->initialize());
    const auto blob =
        runTask(store->importBytes(attachmentId(3), LocalAttachmentStore::singleChunk("private")));
    // 0700 lets the owner list and enter a folder and gives group and others nothing.
    for (const QString& folder : {root(), paths().blobDirectory(), paths().temporaryDirectory()})
        EXPECT_EQ(permissionBitsOf(folder), 0700) << folder.toStdString();
    EXPECT_EQ(permissionBitsOf(blob.file), 0600);
}

// The desktop's opener gets a read-only copy under the attachment's name in a folder of the
// scope's own, never the blob: nothing an application does with the file reaches the blob.
TEST_F(LocalAttachmentStoreTest, ACopyForOpeningIsPrivateReadOnlyAndGoesWithTheNextCleanUp) {
    ScopedUmask usualMask;
    const QString id = attachmentId(4);
    const QByteArray bytes = patternBytes(3000, 'o');
    const auto blob = runTask(store_->importBytes(id, LocalAttachmentStore::singleChunk(bytes)));
    const QString copy = runTask(store_->copyForOpening(id, QStringLiteral("Plan 2026.docx")));
    // The id is a folder of its own, so two attachments with the same name do not overwrite each
    // other's copy.
    EXPECT_EQ(copy, paths().openedDirectory() + "/" + id + "/Plan 2026.docx");
    EXPECT_EQ(readFile(copy), bytes);
    EXPECT_EQ(permissionBitsOf(copy), 0400);
    EXPECT_EQ(permissionBitsOf(paths().openedDirectory()), 0700);
    EXPECT_EQ(permissionBitsOf(paths().openedDirectory() + "/" + id), 0700);
    // The blob keeps its own mode. A hard link would share the mode with the copy, and the blob
    // would show 0400 here.
    EXPECT_EQ(permissionBitsOf(blob.file), 0600);
    // Again: the copy is made anew over the read-only one; no work file stays.
    EXPECT_EQ(runTask(store_->copyForOpening(id, QStringLiteral("Plan 2026.docx"))), copy);
    EXPECT_EQ(readFile(copy), bytes);
    EXPECT_EQ(entriesBelow(paths().temporaryDirectory()), QStringList());

    // A name that is not one plain name is refused, and nothing is written.
    for (const QString& name :
         {QStringLiteral("../escape.docx"), QStringLiteral("a/b.docx"), QStringLiteral(".."),
          QStringLiteral("."), QString(), QStringLiteral("line\nbreak")}) {
        // The name becomes the last component of a path, so separators, dot names, an empty name
        // and control characters such as a newline are refused.
        EXPECT_EQ(fileErrorCode(store_->copyForOpening(id, name)),
                  QStringLiteral("invalid_opened_name"))
            << name.toStdString();
    }
    // The exact list shows that the refused names left no file anywhere below the root.
    EXPECT_EQ(entriesBelow(root()),
              QStringList({"blobs/0f/" + id + ".blob", "opened/" + id + "/Plan 2026.docx"}));
    // This id was never imported, so there is no blob to copy from.
    EXPECT_EQ(fileErrorCode(store_->copyForOpening(attachmentId(5), QStringLiteral("x.txt"))),
              QStringLiteral("local_blob_missing"));

    // Never written through a link.
    QTemporaryDir outside;
    // The real folder has to go first so that a link can take its name.
    ASSERT_TRUE(QDir(paths().openedDirectory()).removeRecursively());
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(),
                        QFile::encodeName(paths().openedDirectory()).constData()),
              0);
    EXPECT_EQ(fileErrorCode(store_->copyForOpening(id, QStringLiteral("x.txt"))),
              QStringLiteral("path_outside_scope"));
    EXPECT_EQ(entriesBelow(outside.path()), QStringList());
    // Removes the link itself, not the folder it points to, so that the next copy can create a
    // real folder again.
    ASSERT_TRUE(QFile::remove(paths().openedDirectory()));

    // The scope's closing removes the copies, and so does its next opening.
    runTask(store_->copyForOpening(id, QStringLiteral("Plan 2026.docx")));
    runTask(store_->cleanupEphemeralFiles());
    EXPECT_FALSE(QFileInfo::exists(paths().openedDirectory()));
    runTask(store_->copyForOpening(id, QStringLiteral("Plan 2026.docx")));
    // A second store on the same root stands for the next opening of the scope; initialize() does
    // the removal.
    runTask(makeStore()->initialize());
    EXPECT_FALSE(QFileInfo::exists(paths().openedDirectory()));
    // Neither clean-up may touch the blob that the copies were made from.
    EXPECT_EQ(readFile(blob.file), bytes);
}

// An import never overwrites. Equal bytes under the same id succeed and give the same file, so an
// import can be repeated; different bytes are refused and the first ones stay.
TEST_F(LocalAttachmentStoreTest, TheSameBytesTwiceAreOneBlobAndOtherBytesCollide) {
    const QString id = attachmentId(2);
    const QByteArray bytes = patternBytes(1000, 'x');
    const auto first = runTask(store_->importBytes(id, LocalAttachmentStore::singleChunk(bytes)));
    EXPECT_EQ(first.sha256, sha256Hex(bytes));
    const auto again = runTask(store_->importBytes(id, LocalAttachmentStore::singleChunk(bytes)));
    EXPECT_EQ(again.file, first.file);
    EXPECT_EQ(fileErrorCode(store_->importBytes(id, LocalAttachmentStore::singleChunk("other"))),
              QStringLiteral("immutable_blob_collision"));
    EXPECT_EQ(readFile(first.file), bytes);
    EXPECT_EQ(entriesBelow(paths().temporaryDirectory()), QStringList());
}

TEST_F(LocalAttachmentStoreTest, AFileIsImportedAsACopyFollowingALinkFromOutside) {
    QTemporaryDir outside;
    const QString original = outside.filePath(QStringLiteral("Report.PDF"));
    // The odd length of 3 MiB + 5 bytes means that a copy made in whole MiB blocks ends with a
    // short one, which must not be lost or padded.
    writeFile(original, patternBytes(3 * kStoreMiB + 5, 'r'));
    const QString link = outside.filePath(QStringLiteral("link.pdf"));
    ASSERT_EQ(
        ::symlink(QFile::encodeName(original).constData(), QFile::encodeName(link).constData()), 0);
    // The source is the user's own file and may be reached through a link; the rule against links
    // concerns the store's folder.
    const auto blob = runTask(store_->importPlaintext(attachmentId(3), link));
    EXPECT_EQ(readFile(blob.file), readFile(original));
    EXPECT_EQ(blob.sha256, sha256Hex(readFile(original)));
    // Copying the link instead of its content would tie the blob to a file the user can change or
    // delete.
    EXPECT_FALSE(QFileInfo(blob.file).isSymLink());
    EXPECT_EQ(fileErrorCode(store_->importPlaintext(attachmentId(4), outside.filePath("none"))),
              QStringLiteral("local_import_failed"));
}

TEST_F(LocalAttachmentStoreTest, ABlobIsSyncedBeforeItIsNamedAndItsFolderAfter) {
    // Guards the list in case the store reports steps from another thread. Mutex and list are
    // declared before the store, so they outlive it while the callback refers to them.
    QMutex mutex;
    QStringList steps;
    LocalAttachmentStore::Options options;
    options.onStep = [&](const QString& step, const QString& path) {
        QMutexLocker lock(&mutex);
        // Cuts the path at its first dot, which drops the ending of the work file's name:
        // "temp/<id>.<rest>" becomes "temp/<id>", and the blob loses ".blob". The expected list
        // then needs no knowledge of that ending.
        steps << step + QLatin1Char(' ') + QDir(root()).relativeFilePath(path).section('.', 0, 0);
    };
    auto store = makeStore(options);
    const QString id = attachmentId(5);
    runTask(store->importBytes(id, LocalAttachmentStore::singleChunk("bytes")));
    const QString prefix = QStringLiteral("blobs/0f");
    // The order is what makes a blob survive a crash. Renaming before the sync could leave the
    // final name on incomplete bytes, and without the folder sync the new name itself could be
    // lost.
    EXPECT_EQ(steps, (QStringList{QStringLiteral("work_file_synced temp/") + id,
                                  QStringLiteral("renamed ") + prefix + QLatin1Char('/') + id,
                                  QStringLiteral("folder_synced ") + prefix}));
}

TEST_F(LocalAttachmentStoreTest, ADownloadIsCheckedBeforeTheStreamIsRead) {
    CountingSource counting;
    const QString hash = sha256Hex("abc");
    const QString id = attachmentId(6);
    // The stream would give the right three bytes, so the refusal can come only from the declared
    // size of 0.
    EXPECT_EQ(fileErrorCode(store_->storeDownloaded(id, counting.source("abc", 3), hash, 0)),
              QStringLiteral("invalid_size"));
    EXPECT_EQ(fileErrorCode(store_->storeDownloaded(id, counting.source("abc", 3), hash,
                                                    LocalAttachmentStore::kMaxBlobBytes + 1)),
              QStringLiteral("invalid_size"));
    // Hashes are accepted in lower case only; the same digest in capitals is refused, not
    // converted.
    EXPECT_EQ(
        fileErrorCode(store_->storeDownloaded(id, counting.source("abc", 3), hash.toUpper(), 3)),
        QStringLiteral("invalid_hash"));
    // None of the three refusals took a single chunk, so bad metadata costs no transfer.
    EXPECT_EQ(*counting.reads, 0);

    // An intact blob is given without reading the stream.
    runTask(store_->importBytes(id, LocalAttachmentStore::singleChunk("abc")));
    // The present blob matches the declared hash and size, so the download is already done.
    const auto blob = runTask(store_->storeDownloaded(id, counting.source("abc", 3), hash, 3));
    EXPECT_EQ(blob.file, paths().blobFile(id));
    EXPECT_EQ(*counting.reads, 0);
}

TEST_F(LocalAttachmentStoreTest, ADownloadWithOtherBytesIsDiscarded) {
    const QString id = attachmentId(7);
    CountingSource counting;
    // The length is right and the last byte wrong, so only the hash can tell.
    EXPECT_EQ(
        fileErrorCode(store_->storeDownloaded(id, counting.source("abd", 3), sha256Hex("abc"), 3)),
        QStringLiteral("integrity_mismatch"));
    // Four bytes arrive where three were declared. The extra byte gives the same error code as a
    // wrong hash.
    EXPECT_EQ(
        fileErrorCode(store_->storeDownloaded(id, counting.source("abcd", 4), sha256Hex("abc"), 3)),
        QStringLiteral("integrity_mismatch"));
    EXPECT_FALSE(QFile::exists(paths().blobFile(id)));
    EXPECT_EQ(entriesBelow(paths().temporaryDirectory()), QStringList());
}

// A present blob whose bytes are not the attachment's content is damage: the verified
// download replaces it, where a refusal ("immutable_blob_collision") would keep the damaged
// blob for ever.
TEST_F(LocalAttachmentStoreTest, AVerifiedDownloadReplacesADamagedBlob) {
    const QString id = attachmentId(8);
    const QByteArray good = patternBytes(5000, 'g');
    QByteArray damaged = good;
    // One byte changes and the length stays 5000, so comparing sizes would not find the damage;
    // the content has to be hashed.
    damaged[100] = 'X';
    // Written directly to the blob's path, because the store itself would not put these bytes
    // under this id as an import of the good ones.
    writeFile(paths().blobFile(id), damaged);
    CountingSource counting;
    const auto blob = runTask(store_->storeDownloaded(id, counting.source(good, good.size()),
                                                      sha256Hex(good), good.size()));
    EXPECT_EQ(readFile(blob.file), good);
    EXPECT_EQ(blob.sha256, sha256Hex(good));
}

// Only a present blob read to its end is judged: one larger than any blob is damage and the
// verified download replaces it; one that cannot be read now fails the download (to be tried
// again) and stays as it is.
TEST_F(LocalAttachmentStoreTest, ADownloadOverABlobThatCannotBeReadCompletely) {
    const QByteArray good = patternBytes(5000, 'h');
    // The two failures differ in what they prove: a blob over the limit cannot be valid content,
    // while one that cannot be read now may still be intact.
    const struct {
        BlobReadFailure failure;
        bool replaced;
    } cases[] = {{BlobReadFailure::overLimit, true}, {BlobReadFailure::unreadable, false}};
    int n = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(nameOf(c.failure));
        // Each case gets its own id, so the blob left by the first cannot affect the second.
        const QString id = attachmentId(n++);
        const QString file = paths().blobFile(id);
        writeFile(file, QByteArray("kept"));
        UnreadableBlob unreadable(file, c.failure);
        CountingSource counting;
        auto storing =
            store_->storeDownloaded(id, counting.source(good, good.size()), sha256Hex(good), 5000);
        if (c.replaced) {
            runTask(std::move(storing));
            EXPECT_EQ(readFile(file), good);
        } else {
            // The read failure reaches the caller as SystemError, not as a mismatch that would
            // justify replacing the blob.
            EXPECT_THROW(runTask(std::move(storing)), SystemError);
            EXPECT_TRUE(unreadable.present());
            // The present blob is examined before the stream, so its failure ends the download
            // without taking a chunk.
            EXPECT_EQ(*counting.reads, 0);
            // The file has to be readable again before its bytes can be compared.
            unreadable.restore();
            EXPECT_EQ(readFile(file), QByteArray("kept"));
        }
        EXPECT_EQ(entriesBelow(paths().temporaryDirectory()), QStringList());
    }
}

TEST_F(LocalAttachmentStoreTest, ABrokenDownloadLeavesNothing) {
    const QString id = attachmentId(9);
    // Shared ownership lets copies of the source count their calls together.
    auto calls = std::make_shared<int>(0);
    // A coroutine lambda reaches its captures through the closure object, so the closure has to
    // live until the task has finished; as a local variable it does.
    ByteChunkSource broken = [calls]() -> QCoro::Task<QByteArray> {
        // The first call delivers 1000 of the 2000 bytes and the second throws, so the failure
        // comes in the middle of the stream.
        if ((*calls)++ == 0) co_return QByteArray(1000, 'x');
        throw SyncV5TransportException(QStringLiteral("connection_lost"), true);
    };
    // The transport's own "connection_lost" does not come through; callers see the store's code
    // for an interrupted download.
    EXPECT_EQ(
        fileErrorCode(store_->storeDownloaded(id, broken, sha256Hex(QByteArray(2000, 'x')), 2000)),
        QStringLiteral("download_interrupted"));
    EXPECT_FALSE(QFile::exists(paths().blobFile(id)));
    EXPECT_EQ(entriesBelow(paths().temporaryDirectory()), QStringList());
}

TEST_F(LocalAttachmentStoreTest, DigestsOfFiles) {
    QTemporaryDir outside;
    const QString empty = outside.filePath(QStringLiteral("empty"));
    writeFile(empty, {});
    // An empty file has a digest even though an empty import is refused. These files also lie
    // outside the root, so the method is not limited to blobs.
    EXPECT_EQ(runTask(store_->calculateDigest(empty)), (AttachmentFileDigest{0, sha256Hex({})}));
    EXPECT_EQ(fileErrorCode(store_->calculateDigest(outside.filePath(QStringLiteral("missing")))),
              QStringLiteral("file_read_failed"));
    EXPECT_EQ(fileErrorCode(store_->calculateDigest(outside.path())),
              QStringLiteral("file_read_failed"));
    // A pipe is refused at once instead of waiting for a writer.
    const QString pipe = outside.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_EQ(fileErrorCode(store_->calculateDigest(pipe)), QStringLiteral("file_read_failed"));
    // Past the limit (a sparse file: nothing is written).
    const QString large = outside.filePath(QStringLiteral("large"));
    QFile file(large);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(LocalAttachmentStore::kMaxBlobBytes + 1));
    file.close();
    // The digest keeps to the same limit as the writer and refuses the file when it is one byte
    // over.
    EXPECT_EQ(fileErrorCode(store_->calculateDigest(large)), QStringLiteral("object_too_large"));
}

TEST_F(LocalAttachmentStoreTest, NothingInTheFolderIsReadOrWrittenThroughALink) {
    QTemporaryDir outside;
    const QString secret = outside.filePath(QStringLiteral("secret"));
    writeFile(secret, "secret");
    // A blob that is a link is not read, and deleting it removes the link only.
    const QString id = attachmentId(10);
    const QString blob = paths().blobFile(id);
    // Nothing has been imported yet, so the prefix folder has to be made before a link can be put
    // into it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(blob).absolutePath()));
    ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(blob).constData()),
              0);
    EXPECT_EQ(fileErrorCode(store_->calculateDigest(blob)), QStringLiteral("path_outside_scope"));
    runTask(store_->deleteBlob(id));
    // exists() follows links and would also be false for a link whose target had been deleted.
    // Only together with isSymLink() does this show that the link itself is gone.
    EXPECT_FALSE(QFileInfo::exists(blob));
    EXPECT_FALSE(QFileInfo(blob).isSymLink());
    EXPECT_EQ(readFile(secret), QByteArray("secret"));

    // A prefix folder that is a link: nothing is written, read or deleted through it.
    const QString other = attachmentId(11);
    QDir(paths().blobDirectory()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(paths().blobDirectory()));
    ASSERT_EQ(
        ::symlink(QFile::encodeName(outside.path()).constData(),
                  QFile::encodeName(paths().blobDirectory() + QStringLiteral("/0f")).constData()),
        0);
    // Carries the name the blob would have, so through the linked folder the blob's path leads
    // exactly to this file. Code that followed the link would find, read or delete it.
    const QString planted = outside.filePath(other + QStringLiteral(".blob"));
    writeFile(planted, "planted");
    EXPECT_EQ(fileErrorCode(store_->importBytes(other, LocalAttachmentStore::singleChunk("new"))),
              QStringLiteral("path_outside_scope"));
    EXPECT_EQ(fileErrorCode(store_->storeDownloaded(other, LocalAttachmentStore::singleChunk("new"),
                                                    sha256Hex("new"), 3)),
              QStringLiteral("path_outside_scope"));
    EXPECT_EQ(fileErrorCode(store_->calculateDigest(paths().blobFile(other))),
              QStringLiteral("path_outside_scope"));
    // Deleting through the link reports no error here, yet the file behind it must still be there.
    runTask(store_->deleteBlob(other));
    EXPECT_EQ(readFile(planted), QByteArray("planted"));
    EXPECT_EQ(entriesBelow(paths().temporaryDirectory()), QStringList());

    // A temp folder that is a link: no work file is made through it.
    QDir(paths().temporaryDirectory()).removeRecursively();
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(),
                        QFile::encodeName(paths().temporaryDirectory()).constData()),
              0);
    // The outside folder already holds the earlier files, so the comparison needs a snapshot
    // instead of an empty list.
    const QStringList before = entriesBelow(outside.path());
    EXPECT_EQ(fileErrorCode(
                  store_->importBytes(attachmentId(12), LocalAttachmentStore::singleChunk("x"))),
              QStringLiteral("path_outside_scope"));
    EXPECT_EQ(entriesBelow(outside.path()), before);
}

TEST_F(LocalAttachmentStoreTest, CacheCleanUpKeepsRetainedBlobsOnly) {
    const QString kept = attachmentId(20);
    const QString dropped = attachmentId(21);
    runTask(store_->importBytes(kept, LocalAttachmentStore::singleChunk("kept")));
    runTask(store_->importBytes(dropped, LocalAttachmentStore::singleChunk("dropped")));
    const QString blobs = paths().blobDirectory();
    // These names contain a retained id but are not exactly "<id>.blob", so they count as strays
    // and must go.
    writeFile(blobs + QStringLiteral("/0f/") + kept + QStringLiteral(".txt"), "x");
    writeFile(blobs + QStringLiteral("/0f/") + kept + QStringLiteral(".blob.part"), "x");
    writeFile(blobs + QStringLiteral("/zz/deep/stray"), "x");
    QTemporaryDir outside;
    writeFile(outside.filePath(QStringLiteral("target")), "t");
    ASSERT_EQ(::symlink(QFile::encodeName(outside.filePath(QStringLiteral("target"))).constData(),
                        QFile::encodeName(blobs + QStringLiteral("/0f/link.blob")).constData()),
              0);
    // A link in the place of a prefix folder leads to the folder holding "target"; a clean-up that
    // walked into it would delete a file outside.
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(),
                        QFile::encodeName(blobs + QStringLiteral("/ab")).constData()),
              0);

    // One malformed id refuses the whole call before anything is deleted. Skipping it instead
    // could remove a blob the caller meant to keep.
    EXPECT_EQ(fileErrorCode(store_->cleanupCache({kept, kept.toUpper()})),
              QStringLiteral("invalid_uuid"));
    EXPECT_TRUE(QFile::exists(paths().blobFile(dropped)));

    // The six are the dropped blob, the .txt and .blob.part files, zz/deep/stray, link.blob and
    // the link ab. The emptied folders zz and zz/deep are removed as well but not counted.
    EXPECT_EQ(runTask(store_->cleanupCache({kept})), 6);
    EXPECT_EQ(entriesBelow(blobs),
              QStringList{QStringLiteral("0f/") + kept + QStringLiteral(".blob")});
    // The list above names files, so an empty folder left behind needs a check of its own.
    EXPECT_FALSE(QDir(blobs + QStringLiteral("/zz")).exists());
    EXPECT_TRUE(QFile::exists(outside.filePath(QStringLiteral("target"))));

    QDir(blobs).removeRecursively();
    // A missing blobs folder is nothing to clean, not an error, and an empty set of retained ids
    // is accepted.
    EXPECT_EQ(runTask(store_->cleanupCache({})), 0);
}

TEST_F(LocalAttachmentStoreTest, TemporaryCleanUpEmptiesTheTempFolderOnly) {
    QTemporaryDir outside;
    writeFile(outside.filePath(QStringLiteral("keep")), "k");
    const QString temp = paths().temporaryDirectory();
    writeFile(temp + QStringLiteral("/a.part"), "x");
    // A file in a subfolder shows that the clean-up goes down the tree and does not stop at plain
    // files in temp.
    writeFile(temp + QStringLiteral("/sub/b"), "x");
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(),
                        QFile::encodeName(temp + QStringLiteral("/link")).constData()),
              0);
    runTask(store_->cleanupEphemeralFiles());
    // The System and Hidden filters make broken links, special files and dot files count too; the
    // default filter could call a folder empty that still holds them. The temp folder itself
    // stays.
    EXPECT_TRUE(
        QDir(temp).isEmpty(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot));
    // The link went, but what it pointed to was not emptied.
    EXPECT_TRUE(QFile::exists(outside.filePath(QStringLiteral("keep"))));
    // Opening empties it as well.
    writeFile(temp + QStringLiteral("/c.part"), "x");
    runTask(makeStore()->initialize());
    EXPECT_EQ(entriesBelow(temp), QStringList());
}

}  // namespace

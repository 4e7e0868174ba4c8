/*
 * Runs the attachment transfer worker against a fake server and checks what each pass leaves in
 * the queue, in the blob store and on the server. The usual path is to fill the queue by attaching
 * a file or queueing a download, set a fault on a server route, run a pass, and read the transfer
 * row, the blobs and the last failure code. A pass gives the number of transfers it finished, so a
 * failed one adds nothing. Retry times are measured on the fixture's clock, nowMs, which a test
 * moves by hand.
 */
#include "data/attachments/attachment_transfer_worker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include "data/sync/sync_v5_transport_exception.h"
#include "support/attachment_server_fixture.h"

using namespace vellumby;
using namespace vellumby::test;
using Direction = AttachmentTransferDirection;
using State = AttachmentTransferState;

namespace {

constexpr qint64 kWorkerMiB = 1024 * 1024;

using AttachmentTransferWorkerTest = AttachmentServerTest;

// The delay is optional in type, but the test dereferences it without asking, so every case has to
// give one.
struct BackoffCase {
    qint64 attempt;
    std::optional<qint64> delayMs;
};

class Backoff : public ::testing::TestWithParam<BackoffCase> {};

TEST_P(Backoff, DoublesFromTwoSecondsUpTo512) {
    // The second number is the attempt and the third the current time. The outcome holds an
    // absolute time, so attempt 3 at 1000000 has to give 1008000.
    const auto outcome = AttachmentTransferWorker::classify(
        std::make_exception_ptr(SyncV5TransportException(QStringLiteral("offline"), true)),
        GetParam().attempt, 1000000);
    EXPECT_EQ(outcome.code, QStringLiteral("offline"));
    EXPECT_EQ(outcome.nextAttemptAtMs, 1000000 + *GetParam().delayMs);
}

// From attempt 1 on the delay is 1000 shifted left by the attempt: 2 gives 4000, 8 gives 256000, 9
// gives 512000. Attempt 0 is treated like 1, and 12 shows that the delay stays at 512000 instead
// of growing further.
INSTANTIATE_TEST_SUITE_P(Attempts, Backoff,
                         ::testing::Values(BackoffCase{0, 2000}, BackoffCase{1, 2000},
                                           BackoffCase{2, 4000}, BackoffCase{3, 8000},
                                           BackoffCase{8, 256000}, BackoffCase{9, 512000},
                                           BackoffCase{12, 512000}));

struct ClassCase {
    // A function instead of a ready exception, so the exception is only built when its case runs.
    std::function<std::exception_ptr()> failure;
    const char* code;
    bool retried;
};

TEST(TransferFailures, AreClassifiedByKind) {
    // Transport and transfer failures bring their own code and their own retry flag. A file
    // exception keeps its code and is retried, while system and state errors are given a fixed
    // code and are retried.
    const std::vector<ClassCase> cases = {
        {[] {
             return std::make_exception_ptr(
                 SyncV5TransportException(QStringLiteral("quota_exceeded"), false));
         },
         "quota_exceeded", false},
        {[] {
             return std::make_exception_ptr(
                 AttachmentTransferFailure(QStringLiteral("local_blob_missing"), false));
         },
         "local_blob_missing", false},
        {[] {
             return std::make_exception_ptr(
                 AttachmentTransferFailure(QStringLiteral("attachment_not_published"), true));
         },
         "attachment_not_published", true},
        {[] {
             return std::make_exception_ptr(
                 AttachmentFileException(QStringLiteral("integrity_mismatch")));
         },
         "integrity_mismatch", true},
        {[] { return std::make_exception_ptr(SystemError(QStringLiteral("disk full"))); },
         "local_io_error", true},
        {[] { return std::make_exception_ptr(StateError(QStringLiteral("odd"))); },
         "transfer_failed", true},
        // A server code that the queue cannot store is kept as the generic code.
        {[] {
             // Only the code is replaced. The exception's retry flag still counts, so this failure
             // stays final.
             return std::make_exception_ptr(
                 SyncV5TransportException(QStringLiteral("Quota-Exceeded"), false));
         },
         "transfer_failed", false},
    };
    for (const auto& item : cases) {
        // Attempt 1 at time 0 gives a retried failure a next time of 2000. Only the presence of a
        // time is compared, because no time at all is what marks a failure as final.
        const auto outcome = AttachmentTransferWorker::classify(item.failure(), 1, 0);
        EXPECT_EQ(outcome.code, QString::fromLatin1(item.code));
        EXPECT_EQ(outcome.nextAttemptAtMs.has_value(), item.retried) << item.code;
    }
}

TEST_F(AttachmentTransferWorkerTest, AnEmptyQueueFinishesNothingAndKeepsTheLastFailure) {
    EXPECT_EQ(runOnce(), 0);
    EXPECT_EQ(scope->worker->lastFailureCode(), std::nullopt);
    const QString id = attachmentId(1);
    scope->attach(id, kNote, "x");
    server.queueFault(FakeServerRoute::allocate,
                      FakeServerFault::error(500, "database_unavailable"));
    EXPECT_EQ(runOnce(), 0);
    EXPECT_EQ(scope->worker->lastFailureCode(), QStringLiteral("database_unavailable"));
    // The clock has not moved since the failure and the next attempt lies 2000 ms ahead, so this
    // pass tries nothing. It must not clear the code, or a failure would vanish while its row is
    // still failed.
    EXPECT_EQ(runOnce(), 0);  // not due yet
    EXPECT_EQ(scope->worker->lastFailureCode(), QStringLiteral("database_unavailable"));
}

TEST_F(AttachmentTransferWorkerTest, AnUploadSendsTheBlobAndPublishesIt) {
    const QString id = attachmentId(1);
    const QByteArray bytes = patternBytes(5 * kWorkerMiB, 'u');
    scope->attach(id, kNote, bytes);
    EXPECT_EQ(runOnce(), 1);
    EXPECT_EQ(scope->worker->lastFailureCode(), std::nullopt);
    const auto blobs = server.blobs(kAccount);
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(blobs[0].bytes, bytes);
    // Publishing writes the server's storage key into the local row. Looking the row up by the key
    // of the blob the server holds shows that the two belong together.
    EXPECT_EQ(
        scope->count(QStringLiteral("SELECT count(*) FROM attachments WHERE storage_key = '%1'")
                         .arg(QString::fromStdString(blobs[0].storageKey))),
        1);
    EXPECT_TRUE(runTask(scope->state->uploadPublicationPending(id)));
    // In progress until the server acknowledges the published change; not sent again meanwhile.
    EXPECT_EQ(scope->transfer(id, Direction::upload)->state, State::inProgress);
    EXPECT_EQ(runOnce(), 0);
    EXPECT_EQ(server.blobs(kAccount).size(), 1u);
}

TEST_F(AttachmentTransferWorkerTest, ADownloadStoresTheVerifiedBlobAndEndsItsRow) {
    const QString id = attachmentId(2);
    // The odd size leaves a remainder for any chunk size that is a power of two, so the last,
    // partly filled chunk is covered too.
    const QByteArray bytes = patternBytes(5 * kWorkerMiB + 3, 'd');
    publishedOnServer(id, bytes);
    runTask(scope->gateway->queueDownload(id));
    EXPECT_EQ(runOnce(), 1);
    EXPECT_EQ(readFile(scope->blobs->paths().blobFile(id)), bytes);
    // A finished download leaves no row, unlike an upload, whose row stays until its publication
    // is acknowledged.
    EXPECT_FALSE(scope->transfer(id, Direction::download));
    EXPECT_EQ(entriesBelow(scope->blobs->paths().temporaryDirectory()), QStringList());
}

// Blocks the test's (UI) thread, its event loop not running, until `done` holds (at most
// 30 s); gives `done`.
bool blockedUntil(const std::function<bool()>& done) {
    // The condition is polled every 5 ms from a sleeping thread, so it must be something that can
    // come true without this thread's event loop.
    const QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired()) QThread::msleep(5);
    // Asked once more after the loop, so a condition that became true just as the time ran out
    // still counts.
    return done();
}

// A blob's bytes travel between the server and the blob store while the UI thread is blocked:
// no chunk of an upload or a download waits for that thread.
TEST_F(AttachmentTransferWorkerTest, ABlobTravelsWhileTheUiThreadIsBlocked) {
    const QByteArray bytes = patternBytes(16 * kWorkerMiB, 'b');
    const QString hash = sha256Hex(bytes);
    const auto transport = makeTransport();
    {
        SCOPED_TRACE("upload");
        const QString id = attachmentId(40);
        scope->attach(id, kNote, bytes, 1);
        // The allocation is completed first, while the event loop still runs. Only the sending of
        // the bytes has to manage without it.
        const auto allocation = runTask(transport->allocateAttachment(id, hash, bytes.size()));
        // A QCoro task starts when it is called, so the upload is already under way here. Its
        // result is collected only after the blocked stretch.
        auto sending = transport->uploadAttachment(
            allocation, hash, QStringLiteral("application/octet-stream"),
            scope->blobs->paths().blobFile(id), bytes.size());
        EXPECT_TRUE(blockedUntil([&] { return server.blobs(kAccount).size() == 1; }));
        // Finishing the task may need the event loop again, so it is awaited only after the bytes
        // have arrived.
        runTask(std::move(sending));
        ASSERT_EQ(server.blobs(kAccount).size(), 1u);
        EXPECT_EQ(server.blobs(kAccount)[0].bytes, bytes);
    }
    {
        SCOPED_TRACE("download");
        const QString id = attachmentId(41);
        publishedOnServer(id, bytes);
        AttachmentDownloadBody body = runTask(transport->downloadAttachment(id));
        // As with the upload, the task is started and kept. It is awaited only after the file has
        // been seen to fill.
        auto storing = scope->blobs->storeDownloaded(id, body.chunks, hash, bytes.size());
        // The event loop runs until the download's work file exists ...
        const QDir temporary(scope->blobs->paths().temporaryDirectory());
        const QDeadlineTimer deadline(30000);
        QStringList work;
        // Each turn gives the event loop at most 5 ms and then looks again, so the loop stops soon
        // after the file appears and most of the filling is left for the blocked stretch.
        while (work.isEmpty() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            work = temporary.entryList(QDir::Files);
        }
        // Exactly one work file may be there, since the next step takes the first entry as the
        // file of this download.
        ASSERT_EQ(work.size(), 1);
        // ... and then not at all while the file fills.
        EXPECT_TRUE(blockedUntil(
            [&] { return QFileInfo(temporary.filePath(work[0])).size() == bytes.size(); }));
        // Only now does the event loop run again. The task gives the stored blob, whose hash and
        // final file are then compared with the original bytes.
        const LocalAttachmentBlob blob = runTask(std::move(storing));
        EXPECT_EQ(blob.sha256, hash);
        EXPECT_EQ(readFile(scope->blobs->paths().blobFile(id)), bytes);
    }
}

struct FaultCase {
    // Used as the suffix of the test name, so it may hold only letters, digits and underscores and
    // must be unique within its suite.
    const char* name;
    FakeServerRoute route;
    FakeServerFault fault;
    // The code expected in the transfer row, which need not be the one the server sent: the 503
    // case answers object_storage_unavailable and is stored as http_503.
    const char* code;
    bool retried;  // false: final until queued again
};

// Takes the parameter through WithParamInterface because the server fixture is already a test
// class, and TestWithParam would bring in a second test base.
class UploadFaults : public AttachmentServerTest,
                     public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UploadFaults, LeaveTheirStateAndALaterRetrySucceeds) {
    const QString id = attachmentId(3);
    const QByteArray bytes = patternBytes(2 * kWorkerMiB, 'f');
    scope->attach(id, kNote, bytes);
    // The fault is used up by the first pass, so the later retry meets a server that answers
    // normally.
    server.queueFault(GetParam().route, GetParam().fault);
    EXPECT_EQ(runOnce(), 0);
    const auto failed = scope->transfer(id, Direction::upload);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->state, State::failed);
    EXPECT_EQ(failed->lastErrorCode, QString::fromLatin1(GetParam().code));
    EXPECT_EQ(scope->worker->lastFailureCode(), QString::fromLatin1(GetParam().code));
    // A failed upload must leave neither a storage key nor a pending publication, or the
    // attachment would be announced without a finished upload behind it.
    EXPECT_EQ(scope->count("SELECT count(*) FROM attachments WHERE storage_key IS NOT NULL"), 0);
    EXPECT_FALSE(runTask(scope->state->uploadPublicationPending(id)));

    // This is the delay after a first failure, so a retried row becomes due exactly now.
    scope->nowMs += 2000;
    if (!GetParam().retried) {
        EXPECT_EQ(runOnce(), 0);  // final: never tried again on its own
        // Queueing the upload again is what makes a final failure due once more.
        runTask(scope->gateway->queueUpload(id));
    }
    EXPECT_EQ(runOnce(), 1);
    EXPECT_EQ(scope->worker->lastFailureCode(), std::nullopt);
    EXPECT_TRUE(runTask(scope->state->uploadPublicationPending(id)));
    // The failed attempt may have left a blob of its own on the server, so the test does not count
    // the blobs but compares the newest.
    const auto stored = server.blobs(kAccount);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.back().bytes, bytes);
}

// The dropped connection is set for two requests. The first pass has to use up both, because the
// retry after it expects a server that answers. Only the quota case is final and goes through the
// branch that queues again.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadFaults,
    ::testing::Values(
        FaultCase{"dropped_connection", FakeServerRoute::upload,
                  FakeServerFault::closeBeforeAnswer().times(2), "connection_lost", true},
        FaultCase{"hash_mismatch", FakeServerRoute::upload,
                  FakeServerFault::error(400, "hash_mismatch"), "hash_mismatch", true},
        FaultCase{"quota_exceeded", FakeServerRoute::allocate,
                  FakeServerFault::error(413, "quota_exceeded"), "quota_exceeded", false},
        FaultCase{"storage_unavailable", FakeServerRoute::upload,
                  FakeServerFault::error(503, "object_storage_unavailable"), "http_503", true}),
    [](const auto& info) { return std::string(info.param.name); });

class DownloadFaults : public AttachmentServerTest,
                       public ::testing::WithParamInterface<FaultCase> {};

// A damaged or broken download never becomes a blob: it is discarded and tried again.
TEST_P(DownloadFaults, AreDiscardedAndALaterRetrySucceeds) {
    const QString id = attachmentId(4);
    const QByteArray bytes = patternBytes(3 * kWorkerMiB, 'g');
    publishedOnServer(id, bytes);
    runTask(scope->gateway->queueDownload(id));
    server.queueFault(GetParam().route, GetParam().fault);
    EXPECT_EQ(runOnce(), 0);
    const auto failed = scope->transfer(id, Direction::download);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->state, State::failed);
    EXPECT_EQ(failed->lastErrorCode, QString::fromLatin1(GetParam().code));
    // Neither the final name nor the temporary directory may keep anything of the failed download.
    // A file under the final name would be taken for a finished blob.
    EXPECT_FALSE(QFile::exists(scope->blobs->paths().blobFile(id)));
    EXPECT_EQ(entriesBelow(scope->blobs->paths().temporaryDirectory()), QStringList());

    // The retry relies on the clock alone, and the case's retried flag is not read. A case with a
    // final failure would need to be queued again here, as the upload test does.
    scope->nowMs += 2000;
    EXPECT_EQ(runOnce(), 1);
    EXPECT_EQ(readFile(scope->blobs->paths().blobFile(id)), bytes);
}

// The cases break a download at different points: before any answer, in the digest that comes with
// it, partway through the body, and in the content itself. Each has its own code, so a failed row
// tells which check refused it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFaults,
    ::testing::Values(FaultCase{"corrupt_body", FakeServerRoute::download,
                                FakeServerFault::corruptBody(), "integrity_mismatch", true},
                      FaultCase{"wrong_digest", FakeServerRoute::download,
                                FakeServerFault::wrongDigest(), "download_metadata_mismatch", true},
                      FaultCase{"truncated_body", FakeServerRoute::download,
                                FakeServerFault::truncatedBody(), "download_interrupted", true},
                      FaultCase{"dropped_connection", FakeServerRoute::download,
                                FakeServerFault::closeBeforeAnswer().times(2), "connection_lost",
                                true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AttachmentTransferWorkerTest, AChangedOrMissingLocalBlobIsAFinalFailure) {
    const QString id = attachmentId(5);
    const QByteArray bytes = patternBytes(kWorkerMiB, 'l');
    scope->attach(id, kNote, bytes);
    const QString blob = scope->blobs->paths().blobFile(id);
    QByteArray changed = bytes;
    // The length stays the same, so a comparison of sizes would miss this change and only the hash
    // of the content shows it.
    changed[10] = 'Z';
    writeFile(blob, changed);
    EXPECT_EQ(runOnce(), 0);
    EXPECT_EQ(scope->transfer(id, Direction::upload)->lastErrorCode,
              QStringLiteral("local_integrity_mismatch"));
    EXPECT_TRUE(server.blobs(kAccount).empty());
    // A final failure is stored as a row without a next attempt time, which is why no later pass
    // picks it up.
    EXPECT_EQ(
        scope->count("SELECT count(*) FROM attachment_transfers WHERE next_attempt_at IS NULL"), 1);

    // The row is final by now, so it has to be queued again before the worker looks for the file
    // that is gone.
    QFile::remove(blob);
    runTask(scope->gateway->queueUpload(id));
    EXPECT_EQ(runOnce(), 0);
    EXPECT_EQ(scope->transfer(id, Direction::upload)->lastErrorCode,
              QStringLiteral("local_blob_missing"));
    // Longer than the longest backoff of 512000 ms, so a row with any retry time set would be due
    // by now.
    scope->nowMs += 600000;
    EXPECT_EQ(runOnce(), 0);
    // Two, for the changed and for the missing file. Queueing again does not reset the count, and
    // the pass after the clock moved made no attempt.
    EXPECT_EQ(scope->transfer(id, Direction::upload)->attemptCount, 2);

    // Once the original bytes are back, queueing the upload again is enough; the earlier final
    // failures leave nothing that blocks it.
    writeFile(blob, bytes);
    runTask(scope->gateway->queueUpload(id));
    EXPECT_EQ(runOnce(), 1);
}

// A blob replaced by a link to a file with the same bytes is not followed: nothing is sent.
TEST_F(AttachmentTransferWorkerTest, ALinkInPlaceOfTheBlobIsNeverSent) {
    const QString id = attachmentId(6);
    const QByteArray bytes = patternBytes(kWorkerMiB, 's');
    scope->attach(id, kNote, bytes);
    const QString blob = scope->blobs->paths().blobFile(id);
    const QString outside = databases.root() + QStringLiteral("/outside.bin");
    // With equal bytes the size and hash checks would both pass, so only the check of the path
    // itself can refuse this file.
    writeFile(outside, bytes);
    // The blob has to go first, since QFile::link does not replace an existing file.
    ASSERT_TRUE(QFile::remove(blob));
    ASSERT_TRUE(QFile::link(outside, blob));
    EXPECT_EQ(runOnce(), 0);
    EXPECT_EQ(scope->transfer(id, Direction::upload)->lastErrorCode,
              QStringLiteral("path_outside_scope"));
    EXPECT_TRUE(server.blobs(kAccount).empty());
}

TEST_F(AttachmentTransferWorkerTest, AQuotaFailureOutranksTheOthersOfItsPass) {
    // Each file gets its own content and position. The faults below are handed out in the order
    // they were queued, so the first upload meets the 500, the second the 413 and the third the
    // 503.
    for (int n = 1; n <= 3; ++n)
        scope->attach(attachmentId(10 + n), kNote, QByteArray::number(n), n);
    server.queueFault(FakeServerRoute::allocate,
                      FakeServerFault::error(500, "database_unavailable"));
    server.queueFault(FakeServerRoute::allocate, FakeServerFault::error(413, "quota_exceeded"));
    server.queueFault(FakeServerRoute::allocate,
                      FakeServerFault::error(503, "storage_unavailable"));
    EXPECT_EQ(runOnce(), 0);
    for (int n = 1; n <= 3; ++n) {
        const auto row = scope->transfer(attachmentId(10 + n), Direction::upload);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->lastErrorCode, n == 1   ? QStringLiteral("database_unavailable")
                                      : n == 2 ? QStringLiteral("quota_exceeded")
                                               : QStringLiteral("http_503"));
    }
    // The quota failure came second of three, so neither keeping the first code nor keeping the
    // last would give this result.
    EXPECT_EQ(scope->worker->lastFailureCode(), QStringLiteral("quota_exceeded"));
}

TEST_F(AttachmentTransferWorkerTest, TheThirdFailedAttemptWaitsEightSeconds) {
    const QString id = attachmentId(6);
    scope->attach(id, kNote, "x");
    server.queueFault(FakeServerRoute::allocate,
                      FakeServerFault::error(500, "database_unavailable").times(3));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_EQ(runOnce(), 0);
        // Moves the clock by exactly the delay due: 2000 ms after the first failure and 4000 after
        // the second. It stays put after the third, so the next attempt can be compared with nowMs
        // + 8000.
        if (attempt < 3) scope->nowMs += qint64(1000) << attempt;
    }
    EXPECT_EQ(scope->transfer(id, Direction::upload)->attemptCount, 3);
    EXPECT_EQ(scope->count(QStringLiteral("SELECT count(*) FROM attachment_transfers WHERE "
                                          "next_attempt_at = %1")
                               .arg(scope->nowMs + 8000)),
              1);
}

TEST_F(AttachmentTransferWorkerTest, ADownloadOfAnUnpublishedAttachmentWaitsForItsPublication) {
    const QString id = attachmentId(7);
    scope->attach(id, kNote, "x");
    runTask(scope->gateway->queueDownload(id));
    // Attaching also queued an upload, which would publish the attachment in the same pass.
    // Without that row the download finds no storage key.
    scope->execute(QStringLiteral("DELETE FROM attachment_transfers WHERE direction = 'upload'"));
    EXPECT_EQ(runOnce(), 0);
    EXPECT_EQ(scope->transfer(id, Direction::download)->lastErrorCode,
              QStringLiteral("attachment_not_published"));
    // The failure is not final: the row is tried again after the usual first delay, by which time
    // a publication may have arrived.
    EXPECT_EQ(scope->count(QStringLiteral("SELECT count(*) FROM attachment_transfers WHERE "
                                          "next_attempt_at = %1")
                               .arg(scope->nowMs + 2000)),
              1);
}

TEST_F(AttachmentTransferWorkerTest, AnAttachmentDeletedDuringItsUploadCountsAsFinished) {
    const QString id = attachmentId(8);
    scope->attach(id, kNote, patternBytes(kWorkerMiB));
    // The delayed answer leaves a gap between the arrival of the request and the end of the
    // upload, and the deletion has to fall into it.
    server.queueFault(FakeServerRoute::upload, FakeServerFault::delay(500));
    auto running = scope->worker->runOnce();
    const auto uploaded = [&] {
        for (const auto& record : server.requestLog())
            if (record.route == FakeServerRoute::upload) return true;
        return false;
    };
    ASSERT_TRUE(processEventsUntil(uploaded));
    runTask(scope->attachments->deleteAttachment(id));
    // Counted as finished although nothing was published. The row vanished with the attachment,
    // and the worker must not report that as a failure.
    EXPECT_EQ(runTask(std::move(running)), 1);
    EXPECT_EQ(scope->worker->lastFailureCode(), std::nullopt);
    EXPECT_EQ(scope->count("SELECT count(*) FROM attachment_transfers"), 0);
}

// While the server holds back its answer to one upload, the next upload is sent and published;
// the held one keeps its own outcome.
TEST_F(AttachmentTransferWorkerTest, TheNextUploadGoesWhileTheServerHoldsBackTheAnswerBefore) {
    const QStringList ids = {attachmentId(11), attachmentId(12)};
    for (int n = 0; n < 2; ++n) scope->attach(ids[n], kNote, patternBytes(kWorkerMiB, 'h' + n), n);
    // A single fault, so only the upload that reaches the server first is held. Which of the two
    // that is has no fixed order, so it is worked out below from which one was published.
    server.queueFault(FakeServerRoute::upload, FakeServerFault::delay(600000));
    auto running = scope->worker->runOnce();
    ASSERT_TRUE(processEventsUntil([&] {
        return scope->count("SELECT count(*) FROM attachments WHERE storage_key IS NOT NULL") == 1;
    }));
    const bool firstSent = runTask(scope->state->uploadPublicationPending(ids[0]));
    const QString held = ids[firstSent ? 1 : 0];
    EXPECT_TRUE(runTask(scope->state->uploadPublicationPending(ids[firstSent ? 0 : 1])));
    EXPECT_FALSE(runTask(scope->state->uploadPublicationPending(held)));
    EXPECT_EQ(scope->transfer(held, Direction::upload)->state, State::inProgress);

    // The held answer never comes: the server goes away.
    server.stop();
    // Stopping the server ends the held request, which lets the pass return. The one finished
    // transfer is the upload that went past it.
    EXPECT_EQ(runTask(std::move(running)), 1);
    const auto failed = scope->transfer(held, Direction::upload);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->state, State::failed);
    EXPECT_EQ(failed->attemptCount, 1);
    // How the connection breaks decides the code, so the test only asks that there is one and that
    // the worker reports the same.
    ASSERT_TRUE(failed->lastErrorCode);
    EXPECT_EQ(scope->worker->lastFailureCode(), failed->lastErrorCode);
}

// Four uploads go side by side: while the server holds back every answer, four bodies reach
// it, and the fifth upload waits for the oldest to end.
TEST_F(AttachmentTransferWorkerTest, FourUploadsGoSideBySideAndTheFifthWaitsForTheOldest) {
    QStringList ids;
    for (int n = 0; n < 5; ++n) {
        ids.append(attachmentId(60 + n));
        scope->attach(ids[n], kNote, patternBytes(kWorkerMiB, char('k' + n)), n);
    }
    // Five delays for five uploads, so that the fifth would be held as well and could not slip
    // through by ending quickly.
    server.queueFault(FakeServerRoute::upload, FakeServerFault::delay(600000).times(5));
    auto running = scope->worker->runOnce();
    const auto received = [&] {
        std::size_t count = 0;
        for (const FakeRequestRecord& record : server.requestLog())
            if (record.route == FakeServerRoute::upload) ++count;
        return count;
    };
    ASSERT_TRUE(processEventsUntil([&] { return received() == 4; }, 20000));
    int sent = 0;
    // An upload is marked in progress only when its turn comes, so the waiting fifth must still be
    // in another state.
    for (const QString& id : ids) {
        if (scope->transfer(id, Direction::upload)->state == State::inProgress) ++sent;
    }
    EXPECT_EQ(sent, 4);
    // Counted again after the rows were read, so a fifth request that came in meanwhile would be
    // noticed.
    EXPECT_EQ(received(), 4u);

    // The held answers never come: the server goes away, and every upload fails once.
    server.stop();
    // No upload finishes. The fifth gets its turn once the held ones end and fails too, which is
    // why the loop below finds one attempt on every row.
    EXPECT_EQ(runTask(std::move(running)), 0);
    for (const QString& id : ids) {
        const auto failed = scope->transfer(id, Direction::upload);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->state, State::failed);
        EXPECT_EQ(failed->attemptCount, 1);
    }
}

TEST_F(AttachmentTransferWorkerTest, TheNextDownloadGoesWhileTheServerHoldsBackTheOneBefore) {
    const QStringList ids = {attachmentId(13), attachmentId(14)};
    QList<QByteArray> contents;
    for (int n = 0; n < 2; ++n) {
        contents.append(patternBytes(kWorkerMiB, char('p' + n)));
        publishedOnServer(ids[n], contents[n], n);
        runTask(scope->gateway->queueDownload(ids[n]));
    }
    // One fault for two downloads: whichever request comes first is held, and the test finds out
    // which from the file that appears.
    server.queueFault(FakeServerRoute::download, FakeServerFault::delay(600000));
    auto running = scope->worker->runOnce();
    const auto stored = [&](int n) {
        return QFile::exists(scope->blobs->paths().blobFile(ids[n]));
    };
    ASSERT_TRUE(processEventsUntil([&] { return stored(0) || stored(1); }));
    const int arrived = stored(0) ? 0 : 1;
    const int held = 1 - arrived;
    EXPECT_EQ(readFile(scope->blobs->paths().blobFile(ids[arrived])), contents[arrived]);
    // The blob can be in place a moment before its row is removed, so the end of the row needs a
    // wait of its own.
    ASSERT_TRUE(
        processEventsUntil([&] { return !scope->transfer(ids[arrived], Direction::download); }));
    EXPECT_FALSE(stored(held));
    EXPECT_EQ(scope->transfer(ids[held], Direction::download)->state, State::inProgress);

    // The held answer never comes: the server goes away.
    server.stop();
    EXPECT_EQ(runTask(std::move(running)), 1);
    const auto failed = scope->transfer(ids[held], Direction::download);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->state, State::failed);
    EXPECT_EQ(failed->attemptCount, 1);
    // The broken download leaves no file under its final name, and the temporary directory is
    // empty as well.
    EXPECT_FALSE(stored(held));
    EXPECT_EQ(entriesBelow(scope->blobs->paths().temporaryDirectory()), QStringList());
}

TEST_F(AttachmentTransferWorkerTest, APassHoldsTheWriteGateAndNoneStartsWhileItIsPaused) {
    const QString id = attachmentId(9);
    scope->attach(id, kNote, patternBytes(kWorkerMiB));
    server.queueFault(FakeServerRoute::upload, FakeServerFault::delay(300));
    auto& gate = scope->database->repositoryWriteGate();
    auto running = scope->worker->runOnce();
    // The pass must already be inside the gate when the pause begins, since a pass that starts
    // under a pause is refused.
    ASSERT_TRUE(processEventsUntil([&] { return gate.inFlight() > 0; }));
    // Started but not awaited here, because it can end only after the running pass has left the
    // gate.
    auto pausing = gate.pauseAndDrain();
    // The pass's own writes still pass the paused gate; the pause waits for it.
    EXPECT_EQ(runTask(std::move(running)), 1);
    runTask(std::move(pausing));
    // The gate stays shut after draining until it is resumed, and a new pass ends with an
    // exception instead of waiting.
    EXPECT_THROW(runTask(scope->worker->runOnce()), RepositoryWritesPaused);
    gate.resume();
}

// A blob with one changed byte is not served: the gateway deletes it and reports it missing.
TEST_F(AttachmentTransferWorkerTest, AChangedLocalBlobIsNeitherVerifiedNorServed) {
    const QString id = attachmentId(10);
    const auto record = scope->attach(id, kNote, patternBytes(1000, 'v'));
    EXPECT_TRUE(runTask(scope->gateway->hasVerifiedLocalBlob(record)));
    EXPECT_EQ(runTask(scope->gateway->verifiedLocalUri(record)),
              QUrl::fromLocalFile(scope->blobs->paths().blobFile(id)));
    QByteArray changed = patternBytes(1000, 'v');
    // The last of 1000 bytes is changed and the length kept, so the whole file has to be hashed to
    // notice it.
    changed[999] = '!';
    writeFile(scope->blobs->paths().blobFile(id), changed);
    // This question has a side effect: a blob that fails the check is deleted. The later request
    // for its address therefore reports a missing blob, not a damaged one.
    EXPECT_FALSE(runTask(scope->gateway->hasVerifiedLocalBlob(record)));
    EXPECT_FALSE(QFile::exists(scope->blobs->paths().blobFile(id)));
    EXPECT_EQ(fileErrorCode(scope->gateway->verifiedLocalUri(record)),
              QStringLiteral("local_blob_missing"));
}

// The worker's process is killed (SIGKILL) while a transfer waits for the server: the next
// opening sets the transfer back and the next pass finishes it.
class KilledTransfers : public AttachmentServerTest,
                        public ::testing::WithParamInterface<Direction> {};

TEST_P(KilledTransfers, AreSetBackAtOpeningAndFinishOnTheNextPass) {
    const Direction direction = GetParam();
    const bool upload = direction == Direction::upload;
    const QString id = attachmentId(20);
    const QByteArray bytes = patternBytes(3 * kWorkerMiB, 'k');
    if (upload) {
        scope->attach(id, kNote, bytes);
    } else {
        publishedOnServer(id, bytes);
        runTask(scope->gateway->queueDownload(id));
    }
    const FakeServerRoute route = upload ? FakeServerRoute::upload : FakeServerRoute::download;
    // Long enough to keep the transfer waiting until the process has been killed.
    server.queueFault(route, FakeServerFault::delay(60000));
    const auto reached = [&] {
        for (const auto& record : server.requestLog())
            if (record.route == route) return true;
        return false;
    };
    // The worker runs in a process of its own, which is killed while it waits.
    scope->close();
    QProcess worker;
    worker.setProgram(QCoreApplication::applicationDirPath() +
                      QStringLiteral("/attachment_worker"));
    // The child works on the same database directory and the same server. That is why the scope
    // was closed before: the transfer has to be the child's alone.
    worker.setArguments({databases.root(), server.baseUrl().toString()});
    worker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    worker.start();
    ASSERT_TRUE(worker.waitForStarted(10000));
    // The wait also ends if the child stops early, so a child that fails to start its work shows
    // up at once and not after the full minute.
    ASSERT_TRUE(processEventsUntil(
        [&] { return reached() || worker.state() == QProcess::NotRunning; }, 60000));
    ASSERT_TRUE(reached());
    ASSERT_EQ(worker.state(), QProcess::Running);
    // A killed process runs no cleanup, so its row stays in progress and a work file may stay
    // behind. Both are left to the next opening.
    worker.kill();  // SIGKILL
    ASSERT_TRUE(worker.waitForFinished(10000));
    EXPECT_EQ(worker.exitStatus(), QProcess::CrashExit);
    server.clearFaults();

    scope->open();
    // Opening counts the rows it set back, here the one left by the killed process.
    EXPECT_EQ(scope->recovered, 1);
    const auto reset = scope->transfer(id, direction);
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->state, State::pending);
    // The interrupted attempt still counts, although the row is pending again and carries a code
    // of its own.
    EXPECT_EQ(reset->attemptCount, 1);
    EXPECT_EQ(reset->lastErrorCode, QStringLiteral("interrupted"));
    EXPECT_EQ(entriesBelow(scope->blobs->paths().temporaryDirectory()), QStringList());

    // The clock was not moved: a row that was set back is due at once, without any backoff.
    EXPECT_EQ(runOnce(), 1);
    if (upload) {
        EXPECT_TRUE(runTask(scope->state->uploadPublicationPending(id)));
        // The killed upload may already have left a blob on the server, so the newest one is
        // compared.
        EXPECT_EQ(server.blobs(kAccount).back().bytes, bytes);
    } else {
        EXPECT_EQ(readFile(scope->blobs->paths().blobFile(id)), bytes);
        EXPECT_FALSE(scope->transfer(id, direction));
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, KilledTransfers,
                         ::testing::Values(Direction::upload, Direction::download),
                         [](const auto& info) {
                             return attachmentTransferDirectionText(info.param).toStdString();
                         });

}  // namespace

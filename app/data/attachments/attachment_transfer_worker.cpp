#include "data/attachments/attachment_transfer_worker.h"

#include <QRegularExpression>
#include <algorithm>
#include <deque>
#include <vector>

#include "data/sync/sync_v5_transport_exception.h"
#include "domain/attachments/attachment_errors.h"

namespace vellumby {

namespace {

bool isQuotaCode(const QString& code) {
    return code == QStringLiteral("quota_exceeded") ||
           code == QStringLiteral("attachment_quota_exceeded");
}

// A code from outside (a server's error code) that the queue cannot store is kept as the
// generic one: refusing it would leave the transfer in progress until the next opening.
QString storableCode(const QString& code) {
    static const QRegularExpression pattern(QStringLiteral("\\A[a-z0-9_]{1,64}\\z"));
    return pattern.match(code).hasMatch() ? code : QStringLiteral("transfer_failed");
}

// How many transfers of a kind may be on their way at once (at least two). Qt hands an
// upload's body to its connection 16 KiB per exchange between threads, so one body goes no
// faster than those exchanges; bodies sent side by side keep the cores busy instead. Downloads
// wait for the disk's syncs: a third would only wait beside the others.
constexpr std::size_t kUploadsOnTheirWay = 4;
constexpr std::size_t kDownloadsOnTheirWay = 2;

}  // namespace

AttachmentTransferWorker::AttachmentTransferWorker(
    std::shared_ptr<DriftAttachmentStateStore> state, std::shared_ptr<LocalAttachmentStore> blobs,
    std::shared_ptr<AttachmentTransferTransport> transport)
    : state_(std::move(state)), blobs_(std::move(blobs)), transport_(std::move(transport)) {}

AttachmentTransferWorker::Outcome AttachmentTransferWorker::classify(std::exception_ptr failure,
                                                                     qint64 attemptCount,
                                                                     qint64 nowMs) {
    QString code = QStringLiteral("transfer_failed");
    bool retryable = true;
    try {
        std::rethrow_exception(failure);
    } catch (const SyncV5TransportException& error) {
        code = error.code();
        // A session that ran out says nothing about the file: the transfer goes again once the
        // user has signed in (a synchronization asked for then takes it at once), as the
        // outbox's changes do. Final, it waited for good, and a file added meanwhile never
        // reached the account.
        retryable = error.retryable() || error.isAuthFailure();
    } catch (const AttachmentTransferFailure& error) {
        code = error.code();
        retryable = error.retryable();
    } catch (const AttachmentFileException& error) {
        code = error.code();
    } catch (const SystemError&) {
        code = QStringLiteral("local_io_error");
    } catch (...) {
    }
    if (!retryable) return {storableCode(code), std::nullopt};
    const qint64 exponent = std::clamp<qint64>(attemptCount, 1, 9);
    return {storableCode(code), nowMs + (qint64(1) << exponent) * 1000};
}

QCoro::Task<int> AttachmentTransferWorker::runOnce(WriteLeaseContext leases, bool retryNow) {
    std::function<QCoro::Task<int>(WriteLeaseContext)> action =
        [this, retryNow](WriteLeaseContext lease) -> QCoro::Task<int> {
        co_return co_await pass(lease, retryNow);
    };
    co_return co_await state_->writeGate().run<int>(action, std::move(leases));
}

QCoro::Task<int> AttachmentTransferWorker::pass(WriteLeaseContext leases, bool retryNow) {
    co_await state_->purgeUnreferencedFailedTransfers(leases);
    if (retryNow) co_await state_->makeRetriesDue(leases);
    const QList<AttachmentTransferRecord> ready = co_await state_->listReadyTransfers();
    int finished = 0;
    // The outcome code of each transfer that failed, in the order of `ready`.
    std::vector<std::optional<QString>> codes(size_t(ready.size()));
    // The transfers still on their way (uploads whose bodies are being sent, or downloads), in
    // queue order, with the rest of each.
    struct Sending {
        qsizetype at = 0;
        bool upload = true;
        QCoro::Task<void> rest;
    };
    std::deque<Sending> sending;
    // Waits for the end of a transfer and settles it: finished, or failed with its code.
    const auto settle = [&](qsizetype at, std::optional<QCoro::Task<void>> rest,
                            std::exception_ptr failure) -> QCoro::Task<void> {
        const AttachmentTransferRecord& transfer = ready[at];
        if (rest && !failure) {
            try {
                co_await std::move(*rest);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (!failure) {
            ++finished;
            co_return;
        }
        if (!co_await state_->getTransfer(transfer.attachmentId, transfer.direction)) {
            ++finished;  // the attachment went meanwhile
            co_return;
        }
        const Outcome outcome = classify(failure, transfer.attemptCount + 1, state_->now());
        codes[size_t(at)] = outcome.code;
        co_await state_->markFailed(transfer.attachmentId, transfer.direction, outcome.code,
                                    outcome.nextAttemptAtMs, leases);
    };
    // Settles the transfers on their way, the oldest first, until at most `kept` are left.
    const auto settleSending = [&](std::size_t kept) -> QCoro::Task<void> {
        while (sending.size() > kept) {
            Sending first = std::move(sending.front());
            sending.pop_front();
            co_await settle(first.at, std::move(first.rest), {});
        }
    };
    std::exception_ptr broken;
    try {
        for (qsizetype at = 0; at < ready.size(); ++at) {
            const AttachmentTransferRecord& transfer = ready[at];
            const bool upload = transfer.direction == AttachmentTransferDirection::upload;
            if (upload && co_await state_->uploadPublicationPending(transfer.attachmentId))
                continue;
            // A download starts once the uploads before it have ended, and an upload once the
            // downloads before it have.
            if (!sending.empty() && sending.back().upload != upload) co_await settleSending(0);
            co_await state_->markInProgress(transfer.attachmentId, transfer.direction, leases);
            std::exception_ptr failure;
            std::optional<QCoro::Task<void>> rest;
            try {
                // Started in a statement of its own: the record is an aggregate (the compiler
                // trap).
                if (upload) {
                    auto starting = startUpload(transfer, leases);
                    rest.emplace(co_await std::move(starting));
                } else {
                    // Runs at once up to its first wait.
                    rest.emplace(download(transfer, leases));
                }
            } catch (...) {
                failure = std::current_exception();
            }
            if (rest && !failure) {
                // This transfer is on its way: the oldest ones end first until there is room
                // for the next, which is prepared (and started) while the others go on.
                co_await settleSending((upload ? kUploadsOnTheirWay : kDownloadsOnTheirWay) - 2);
                sending.push_back(Sending{at, upload, std::move(*rest)});
                continue;
            }
            co_await settle(at, std::nullopt, failure);
        }
        co_await settleSending(0);
    } catch (...) {
        broken = std::current_exception();
    }
    if (broken) {
        // The pass ends with its write lease: an exchange still running ends before.
        for (Sending& running : sending) {
            try {
                co_await std::move(running.rest);
            } catch (...) {
            }
        }
        std::rethrow_exception(broken);
    }
    // The first failure's code in queue order, or a quota code of a later one.
    std::optional<QString> passFailure;
    for (const std::optional<QString>& code : codes) {
        if (code && (!passFailure || isQuotaCode(*code))) passFailure = code;
    }
    if (passFailure) {
        lastFailureCode_ = passFailure;
    } else if (finished > 0) {
        lastFailureCode_.reset();
    }
    co_await state_->purgeUnreferencedFailedTransfers(leases);
    co_await state_->recordObservability();
    co_return finished;
}

QCoro::Task<QCoro::Task<void>> AttachmentTransferWorker::startUpload(
    AttachmentTransferRecord transfer, WriteLeaseContext leases) {
    const AttachmentTransferMetadata metadata =
        co_await state_->readTransferMetadata(transfer.attachmentId);
    const QString file = blobs_->paths().resolveManagedRelative(transfer.localPath);
    if (!co_await blobs_->exists(file))
        throw AttachmentTransferFailure(QStringLiteral("local_blob_missing"), false);
    // The bytes are read once, as they are sent: the body hashes them on their way and
    // withholds the last piece when the file is not the attachment's, so the server never
    // holds other bytes. A file of another size is refused before anything is asked of it.
    if (co_await blobs_->sizeOf(file) != metadata.sizeBytes)
        throw AttachmentTransferFailure(QStringLiteral("local_integrity_mismatch"), false);
    const AttachmentAllocation allocation = co_await transport_->allocateAttachment(
        metadata.attachmentId, metadata.contentHash, metadata.sizeBytes);
    // Runs at once (a task starts when it is made) up to its first wait for the server.
    co_return finishUpload(metadata, allocation, file, leases);
}

QCoro::Task<void> AttachmentTransferWorker::finishUpload(AttachmentTransferMetadata metadata,
                                                         AttachmentAllocation allocation,
                                                         QString file, WriteLeaseContext leases) {
    auto sending = transport_->uploadAttachment(
        allocation, metadata.contentHash,
        metadata.mimeType.value_or(QStringLiteral("application/octet-stream")), file,
        metadata.sizeBytes);
    try {
        co_await std::move(sending);
    } catch (const SyncV5TransportException& error) {
        // The file's bytes are not those of the attachment (a hash the body refused).
        if (error.code() == QStringLiteral("invalid_hash"))
            throw AttachmentTransferFailure(QStringLiteral("local_integrity_mismatch"), false);
        throw;
    }
    co_await state_->publishUploaded(metadata.attachmentId, allocation.storageKey, leases);
}

QCoro::Task<void> AttachmentTransferWorker::download(AttachmentTransferRecord transfer,
                                                     WriteLeaseContext leases) {
    const AttachmentTransferMetadata metadata =
        co_await state_->readTransferMetadata(transfer.attachmentId);
    if (!metadata.storageKey)
        throw AttachmentTransferFailure(QStringLiteral("attachment_not_published"), true);
    AttachmentDownloadBody body = co_await transport_->downloadAttachment(metadata.attachmentId);
    if (body.sizeBytes != metadata.sizeBytes || body.contentHash != metadata.contentHash)
        throw AttachmentTransferFailure(QStringLiteral("download_metadata_mismatch"), true);
    const LocalAttachmentBlob blob = co_await blobs_->storeDownloaded(
        metadata.attachmentId, std::move(body.chunks), metadata.contentHash, metadata.sizeBytes);
    if (LocalAttachmentPaths::normalised(blob.file) !=
        blobs_->paths().resolveManagedRelative(transfer.localPath)) {
        throw AttachmentTransferFailure(QStringLiteral("invalid_local_path"), false);
    }
    co_await state_->completeTransfer(transfer.attachmentId, leases);
}

}  // namespace vellumby

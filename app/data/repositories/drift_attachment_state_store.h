#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

#include "data/attachments/local_attachment_paths.h"
#include "data/repositories/drift_repository_store.h"
#include "domain/attachments/attachment_transfer.h"
#include "utils/stream.h"

namespace vellumby {

// The queue of blob transfers of one scope in "attachment_transfers": which attachment's
// blob goes up to the account server or comes down from it, in which state, how often it was
// tried, when it may be tried again and why it last failed. It also publishes an uploaded
// blob (the storage key and the outbox changes of the attachment and its links) and repairs,
// at each opening, what an interrupted run left behind. Every write goes through the
// repository store under the write gate; a running pass hands its leases down. Failures of
// the queue are AttachmentStateException.
class DriftAttachmentStateStore {
public:
    static constexpr int kReadyBatch = 20;

    DriftAttachmentStateStore(std::shared_ptr<DriftRepositoryStore> store,
                              LocalAttachmentPaths paths);

    const RepositoryScope& scope() const { return store_->scope(); }
    // The gate that the transfer passes and the gateway's file work run under.
    RepositoryWriteGate& writeGate() { return store_->database().repositoryWriteGate(); }
    // The repository store's clock: milliseconds since the epoch, UTC.
    qint64 now() const { return store_->now(); }

    // Queues, or queues again, the transfer of the attachment's blob `file` (which must be the
    // attachment's blob: "invalid_local_path"). A local profile never uploads
    // ("upload_forbidden_for_local_profile"); the attachment must be live
    // ("attachment_not_found"). Attempts and creation time of a row already there stay.
    QCoro::Task<void> queueTransfer(QString attachmentId, AttachmentTransferDirection direction,
                                    QString file, WriteLeaseContext leases = {});
    // The pending rows and the failed rows whose next attempt has come, oldest first, at most 20.
    QCoro::Task<QList<AttachmentTransferRecord>> listReadyTransfers();
    QCoro::Task<std::optional<AttachmentTransferRecord>> getTransfer(
        QString attachmentId, AttachmentTransferDirection direction);
    // Every row, by creation time, attachment id and direction; again after every change.
    Stream<QList<AttachmentTransferRecord>> watchTransfers();
    QCoro::Task<void> markInProgress(QString attachmentId, AttachmentTransferDirection direction,
                                     WriteLeaseContext leases = {});
    // `code` must match [a-z0-9_]{1,64} ("invalid_error_code"); without `nextAttemptAtMs` the
    // failure is final until the transfer is queued again.
    QCoro::Task<void> markFailed(QString attachmentId, AttachmentTransferDirection direction,
                                 QString code, std::optional<qint64> nextAttemptAtMs,
                                 WriteLeaseContext leases = {});
    // The failed rows waiting for the next attempt of a retryable failure become due now (a
    // synchronization the user asked for); a final failure stays until queued again.
    QCoro::Task<void> makeRetriesDue(WriteLeaseContext leases = {});
    // Removes the download row of the attachment.
    QCoro::Task<void> completeTransfer(QString attachmentId, WriteLeaseContext leases = {});
    QCoro::Task<AttachmentTransferMetadata> readTransferMetadata(QString attachmentId);
    // Stores the server's storage key in the attachment and records the changes of the
    // attachment and its live links as one outbox mutation (bases 0 the first time).
    QCoro::Task<void> publishUploaded(QString attachmentId, QString storageKey,
                                      WriteLeaseContext leases = {});
    // Whether the outbox still holds an upsert of the attachment.
    QCoro::Task<bool> uploadPublicationPending(QString attachmentId);
    // At opening: rows left in progress go back to pending with the error "interrupted" (in an
    // account after repairing first publications that the server refused with "not_found").
    // Gives the number of rows set back.
    QCoro::Task<int> recoverInterruptedTransfers(WriteLeaseContext leases = {});
    // Removes failed rows of attachments that no live link uses.
    QCoro::Task<void> purgeUnreferencedFailedTransfers(WriteLeaseContext leases = {});
    // Records the gauges attachmentQueueSize and attachmentRetries.
    QCoro::Task<void> recordObservability();
    // The live attachments and every attachment with a queued transfer: their blobs stay.
    QCoro::Task<QSet<QString>> retainedCacheAttachmentIds();

    // What the scope's opening does with the queue, in one unit on the database worker: the
    // four steps above in their order (recover, purge, gauges, retained ids).
    struct Opening {
        int recovered = 0;
        QSet<QString> retained;
    };
    QCoro::Task<Opening> prepareOpening();

private:
    void recordGauges(qint64 queueSize, qint64 retries) const;
    QCoro::Task<int> repairRejectedFirstPublications(WriteLeaseContext leases);

    std::shared_ptr<DriftRepositoryStore> store_;
    LocalAttachmentPaths paths_;
};

}  // namespace vellumby

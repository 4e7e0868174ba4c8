#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

#include "data/attachments/local_attachment_store.h"
#include "data/repositories/drift_attachment_state_store.h"
#include "domain/attachments/attachment_transfer_transport.h"

namespace vellumby {

// Moves queued blobs between the device and the account server. The online sync coordinator
// calls `runOnce` before pushing and after pulling; after its second pass it reads
// `lastFailureCode` to choose the cycle's final status.
//
// A pass runs as one action of the database's write gate (it fails at once with
// RepositoryWritesPaused while writes are paused, and a pause waits for it to end): it takes
// the due transfers, at most 20, oldest first, in turn; uploads a blob, checking its size
// before and its SHA-256 as it is sent (a file that is not the attachment's never reaches the
// server whole), and publishes it; downloads a blob into the store,
// which verifies it; and stores each failure with its code and, when a retry may succeed, the
// instant of the next try (2^n s after the n-th attempt, n clamped to 1..9). While an
// upload's body is sent, the next transfer in turn is prepared and, for an upload, its body
// started too (four uploads on their way at most, each ending with the server's answer after
// its last byte; the oldest ends first); likewise a download goes on while the next one starts
// (two at most). A download starts once the uploads before it have ended, an upload once the
// downloads before it have.
class AttachmentTransferWorker {
public:
    AttachmentTransferWorker(std::shared_ptr<DriftAttachmentStateStore> state,
                             std::shared_ptr<LocalAttachmentStore> blobs,
                             std::shared_ptr<AttachmentTransferTransport> transport);

    // One pass; gives the number of transfers that finished in it (or vanished meanwhile).
    // With `retryNow`, the transfers waiting for the next attempt of a retryable failure go in
    // it too.
    QCoro::Task<int> runOnce(WriteLeaseContext leases = {}, bool retryNow = false);

    // The code of the last pass that had a failure: its first failure's code, or a quota code
    // ("quota_exceeded", "attachment_quota_exceeded") of a later failure. Cleared by a pass
    // without failures that finished a transfer.
    const std::optional<QString>& lastFailureCode() const { return lastFailureCode_; }

    // The code stored for a failure and the instant of its next try (none: final).
    struct Outcome {
        QString code;
        std::optional<qint64> nextAttemptAtMs;
    };
    static Outcome classify(std::exception_ptr failure, qint64 attemptCount, qint64 nowMs);

private:
    QCoro::Task<int> pass(WriteLeaseContext leases, bool retryNow);
    // Checks the size of `transfer`'s file, allocates its blob and starts sending it; gives the
    // rest of its upload (the body's sending, which checks the SHA-256, and the publication).
    QCoro::Task<QCoro::Task<void>> startUpload(AttachmentTransferRecord transfer,
                                               WriteLeaseContext leases);
    QCoro::Task<void> finishUpload(AttachmentTransferMetadata metadata,
                                   AttachmentAllocation allocation, QString file,
                                   WriteLeaseContext leases);
    QCoro::Task<void> download(AttachmentTransferRecord transfer, WriteLeaseContext leases);

    std::shared_ptr<DriftAttachmentStateStore> state_;
    std::shared_ptr<LocalAttachmentStore> blobs_;
    std::shared_ptr<AttachmentTransferTransport> transport_;
    std::optional<QString> lastFailureCode_;
};

}  // namespace vellumby

#include "data/attachments/drift_attachment_blob_gateway.h"

#include <optional>

#include "data/attachments/opened_file_name.h"
#include "domain/attachments/attachment_errors.h"

namespace vellumby {

DriftAttachmentBlobGateway::DriftAttachmentBlobGateway(
    std::shared_ptr<LocalAttachmentStore> blobs, std::shared_ptr<DriftAttachmentStateStore> state)
    : blobs_(std::move(blobs)), state_(std::move(state)) {}

namespace {

// The admission of one gated action of the gateway, released when it goes.
class GatePass {
public:
    explicit GatePass(RepositoryWriteGate& gate) : gate_(gate), lease_(gate.admit({})) {}
    ~GatePass() { gate_.release(lease_); }
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;

private:
    RepositoryWriteGate& gate_;
    std::shared_ptr<WriteLease> lease_;
};

}  // namespace

QCoro::Task<void> DriftAttachmentBlobGateway::queueUpload(QString attachmentId) {
    co_await state_->queueTransfer(attachmentId, AttachmentTransferDirection::upload,
                                   blobs_->paths().blobFile(attachmentId));
}

QCoro::Task<void> DriftAttachmentBlobGateway::queueDownload(QString attachmentId) {
    co_await state_->queueTransfer(attachmentId, AttachmentTransferDirection::download,
                                   blobs_->paths().blobFile(attachmentId));
}

QCoro::Task<ImportedAttachmentBlob> DriftAttachmentBlobGateway::importPending(
    QString attachmentId, PendingAttachment file) {
    GatePass pass(state_->writeGate());
    const LocalAttachmentBlob blob =
        co_await blobs_->importBytes(attachmentId, LocalAttachmentStore::singleChunk(file.bytes));
    co_return ImportedAttachmentBlob{blob.sizeBytes, blob.sha256};
}

QCoro::Task<void> DriftAttachmentBlobGateway::discardLocalBlob(QString attachmentId) {
    GatePass pass(state_->writeGate());
    co_await blobs_->deleteBlob(attachmentId);
}

QCoro::Task<bool> DriftAttachmentBlobGateway::verify(AttachmentRecord record) {
    // Read at once: a blob that is not there fails to open, and only then is its presence asked.
    const QString file = blobs_->paths().blobFile(record.id);
    std::optional<AttachmentFileDigest> digest;
    std::exception_ptr unread;
    try {
        digest = co_await blobs_->calculateDigest(file);
    } catch (const AttachmentFileException&) {
        unread = std::current_exception();
    }
    if (unread) {
        // Bytes that were not read to their end say nothing about the blob: one that cannot
        // be read for now (or is larger than any blob) stays for a later look, and the
        // failure is reported; one that went meanwhile is simply missing.
        if (!co_await blobs_->exists(file)) co_return false;
        std::rethrow_exception(unread);
    }
    // Read to the end with other bytes: damaged.
    const bool intact =
        digest->sizeBytes == record.sizeBytes && digest->sha256 == record.contentHash;
    if (!intact) co_await blobs_->deleteBlob(record.id);
    co_return intact;
}

QCoro::Task<bool> DriftAttachmentBlobGateway::hasVerifiedLocalBlob(AttachmentRecord record) {
    GatePass pass(state_->writeGate());
    auto verifying = verify(record);  // the record is an aggregate: the compiler trap
    co_return co_await std::move(verifying);
}

QCoro::Task<QUrl> DriftAttachmentBlobGateway::verifiedLocalUri(AttachmentRecord record) {
    auto verifying = hasVerifiedLocalBlob(record);
    if (!co_await std::move(verifying))
        throw AttachmentFileException(QStringLiteral("local_blob_missing"));
    co_return QUrl::fromLocalFile(blobs_->paths().blobFile(record.id));
}

QCoro::Task<QUrl> DriftAttachmentBlobGateway::openableCopyUri(AttachmentRecord record) {
    GatePass pass(state_->writeGate());
    const QString copy = co_await blobs_->copyForOpening(
        record.id, opened_file_name::fromDisplayName(record.displayName));
    co_return QUrl::fromLocalFile(copy);
}

Stream<QList<AttachmentTransferRecord>> DriftAttachmentBlobGateway::watchTransfers() {
    return state_->watchTransfers();
}

}  // namespace vellumby

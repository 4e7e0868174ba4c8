#pragma once

#include <memory>

#include "data/attachments/local_attachment_store.h"
#include "data/repositories/drift_attachment_state_store.h"
#include "domain/attachments/attachment_blob_gateway.h"

namespace vellumby {

// The blob files and transfer queue of a scope as the attachment screens use them. Every
// read, write or deletion of a blob runs as an action of the database's write gate, so none
// happens while the sync engine has paused writes (they fail with RepositoryWritesPaused).
class DriftAttachmentBlobGateway : public AttachmentBlobGateway {
public:
    DriftAttachmentBlobGateway(std::shared_ptr<LocalAttachmentStore> blobs,
                               std::shared_ptr<DriftAttachmentStateStore> state);

    QCoro::Task<void> queueUpload(QString attachmentId) override;
    QCoro::Task<void> queueDownload(QString attachmentId) override;
    QCoro::Task<ImportedAttachmentBlob> importPending(QString attachmentId,
                                                      PendingAttachment file) override;
    QCoro::Task<void> discardLocalBlob(QString attachmentId) override;
    QCoro::Task<bool> hasVerifiedLocalBlob(AttachmentRecord record) override;
    QCoro::Task<QUrl> verifiedLocalUri(AttachmentRecord record) override;
    QCoro::Task<QUrl> openableCopyUri(AttachmentRecord record) override;
    Stream<QList<AttachmentTransferRecord>> watchTransfers() override;

private:
    QCoro::Task<bool> verify(AttachmentRecord record);

    std::shared_ptr<LocalAttachmentStore> blobs_;
    std::shared_ptr<DriftAttachmentStateStore> state_;
};

}  // namespace vellumby

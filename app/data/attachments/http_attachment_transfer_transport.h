/*
 * Fits the sync transport to the interface through which attachments are transferred, adding no
 * state beyond a share in that transport.
 */
#pragma once

#include <memory>

#include "data/sync/http_sync_v5_transport.h"
#include "domain/attachments/attachment_transfer_transport.h"

namespace vellumby {

// The blob calls of the account's sync transport.
class HttpAttachmentTransferTransport : public AttachmentTransferTransport {
public:
    explicit HttpAttachmentTransferTransport(std::shared_ptr<HttpSyncV5Transport> transport);

    QCoro::Task<AttachmentAllocation> allocateAttachment(QString attachmentId, QString contentHash,
                                                         qint64 sizeBytes) override;
    QCoro::Task<void> uploadAttachment(AttachmentAllocation allocation, QString contentHash,
                                       QString mimeType, QString filePath,
                                       qint64 sizeBytes) override;
    // The returned body still has its bytes to come: the caller draws them through its chunk
    // function.
    QCoro::Task<AttachmentDownloadBody> downloadAttachment(QString attachmentId) override;

private:
    // Each call uses it without a test, so it must not be null.
    std::shared_ptr<HttpSyncV5Transport> transport_;
};

}  // namespace vellumby

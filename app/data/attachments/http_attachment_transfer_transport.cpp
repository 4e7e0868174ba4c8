/*
 * Carries the three blob calls over to the shared sync transport: allocation and upload pass
 * straight through, while a download is repacked as a size, a hash and a chunk function that draws
 * the bytes later.
 */
#include "data/attachments/http_attachment_transfer_transport.h"

namespace vellumby {

HttpAttachmentTransferTransport::HttpAttachmentTransferTransport(
    std::shared_ptr<HttpSyncV5Transport> transport)
    : transport_(std::move(transport)) {}

QCoro::Task<AttachmentAllocation> HttpAttachmentTransferTransport::allocateAttachment(
    QString attachmentId, QString contentHash, qint64 sizeBytes) {
    co_return co_await transport_->allocateAttachment(std::move(attachmentId),
                                                      std::move(contentHash), sizeBytes);
}

QCoro::Task<void> HttpAttachmentTransferTransport::uploadAttachment(AttachmentAllocation allocation,
                                                                    QString contentHash,
                                                                    QString mimeType,
                                                                    QString filePath,
                                                                    qint64 sizeBytes) {
    auto sending =
        transport_->uploadAttachment(std::move(allocation), std::move(contentHash),
                                     std::move(mimeType), std::move(filePath), sizeBytes);
    co_await std::move(sending);
}

QCoro::Task<AttachmentDownloadBody> HttpAttachmentTransferTransport::downloadAttachment(
    QString attachmentId) {
    std::shared_ptr<AttachmentDownload> download =
        co_await transport_->downloadAttachment(std::move(attachmentId));
    AttachmentDownloadBody body;
    // Size and hash are the expected values, known before a chunk is read; they tell nothing yet
    // about the bytes that will arrive.
    body.sizeBytes = download->expectedLength();
    body.contentHash = download->expectedSha256();
    // The captured pointer keeps the download alive as long as the body or a copy of its chunk
    // function exists. A running read refers to the captures inside the function object, so that
    // object must outlive the read it started.
    body.chunks = [download]() -> QCoro::Task<QByteArray> { co_return co_await download->read(); };
    co_return body;
}

}  // namespace vellumby

#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

#include "data/sync/attachment_allocation.h"

namespace vellumby {

// Bytes that arrive in order: each call gives the next chunk, an empty chunk at the end.
using ByteChunkSource = std::function<QCoro::Task<QByteArray>()>;

// A download's body, not read yet, with the size and SHA-256 that the server declared.
// Dropping it stops the transfer.
struct AttachmentDownloadBody {
    qint64 sizeBytes = 0;
    QString contentHash{};  // lower-case hexadecimal
    ByteChunkSource chunks{};
};

// The three server calls of a blob transfer. Each fails with SyncV5TransportException.
class AttachmentTransferTransport {
public:
    virtual ~AttachmentTransferTransport() = default;

    virtual QCoro::Task<AttachmentAllocation> allocateAttachment(QString attachmentId,
                                                                 QString contentHash,
                                                                 qint64 sizeBytes) = 0;
    // Sends the file and completes when the server has confirmed it.
    virtual QCoro::Task<void> uploadAttachment(AttachmentAllocation allocation, QString contentHash,
                                               QString mimeType, QString filePath,
                                               qint64 sizeBytes) = 0;
    virtual QCoro::Task<AttachmentDownloadBody> downloadAttachment(QString attachmentId) = 0;
};

}  // namespace vellumby

#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include "domain/attachments/attachment_transfer.h"
#include "domain/entities/attachment_record.h"
#include "models/attachment.h"
#include "utils/stream.h"

namespace vellumby {

// The size and SHA-256 of a newly imported blob.
struct ImportedAttachmentBlob {
    qint64 sizeBytes = 0;
    QString sha256{};
};

// What the attachment screens need of the blob files and the transfer queue of a scope.
class AttachmentBlobGateway {
public:
    virtual ~AttachmentBlobGateway() = default;

    virtual QCoro::Task<void> queueUpload(QString attachmentId) = 0;
    virtual QCoro::Task<void> queueDownload(QString attachmentId) = 0;
    // Stores a picked or pasted file as the blob of the id.
    virtual QCoro::Task<ImportedAttachmentBlob> importPending(QString attachmentId,
                                                              PendingAttachment file) = 0;
    virtual QCoro::Task<void> discardLocalBlob(QString attachmentId) = 0;
    // Whether the blob is present with the record's size and SHA-256. A blob whose bytes were
    // read to their end and differ is damaged and deleted. One that cannot be read completely
    // (a read failure, or more than the largest blob) stays where it is and the failure is
    // raised (AttachmentFileException "file_read_failed", "object_too_large").
    virtual QCoro::Task<bool> hasVerifiedLocalBlob(AttachmentRecord record) = 0;
    // The file URI of the verified blob; AttachmentFileException "local_blob_missing" when
    // there is none, or the failure of a blob that cannot be read completely.
    virtual QCoro::Task<QUrl> verifiedLocalUri(AttachmentRecord record) = 0;
    // The file URI of a private read-only copy of the blob named after the record's display
    // name, for the desktop's opener (the blob is not checked again: call it after
    // `verifiedLocalUri`). AttachmentFileException "local_blob_missing" when there is no
    // blob; SystemError when the copy cannot be made.
    virtual QCoro::Task<QUrl> openableCopyUri(AttachmentRecord record) = 0;
    virtual Stream<QList<AttachmentTransferRecord>> watchTransfers() = 0;
};

}  // namespace vellumby

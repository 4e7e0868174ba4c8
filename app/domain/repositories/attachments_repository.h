#pragma once

#include <QCoro/QCoroTask>
#include <QList>

#include "domain/entities/attachment_record.h"
#include "domain/repositories/repository_scope.h"
#include "utils/stream.h"

namespace vellumby {

// The metadata of attached files and of their placements under notes, pages, person events
// and shared pages. The bytes live in the attachment blob store.
class AttachmentsRepository : public ScopedRepository {
public:
    // The live attachments placed under `parentId` (any parent type), by position, then id.
    virtual Stream<QList<AttachmentRecord>> watchAttachments(QString parentId) = 0;
    // Writes the attachment and its placement under the record's parent.
    virtual QCoro::Task<void> saveMetadata(AttachmentRecord record) = 0;
    // Deletes the attachment with all its placements; nothing for one that is not live.
    virtual QCoro::Task<void> deleteAttachment(QString attachmentId) = 0;
};

}  // namespace vellumby

#pragma once

#include <memory>

#include "data/repositories/drift_repository_store.h"
#include "domain/repositories/attachments_repository.h"

namespace vellumby {

// Attachment metadata over the scope's database. In an account an attachment becomes synced
// data only once it has a storage key (its upload is published).
class DriftAttachmentsRepository : public AttachmentsRepository {
public:
    explicit DriftAttachmentsRepository(std::shared_ptr<DriftRepositoryStore> store);

    RepositoryScope scope() const override { return store_->scope(); }

    Stream<QList<AttachmentRecord>> watchAttachments(QString parentId) override;
    QCoro::Task<void> saveMetadata(AttachmentRecord record) override;
    QCoro::Task<void> deleteAttachment(QString attachmentId) override;

    // The id of the attachment's placement under one parent: the same on every device.
    static QString linkId(const QString& attachmentId, RepositoryAttachmentParentType parentType,
                          const QString& parentId);

private:
    std::shared_ptr<DriftRepositoryStore> store_;
};

}  // namespace vellumby

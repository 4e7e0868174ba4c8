#pragma once

#include <functional>
#include <memory>

#include "data/repositories/drift_attachments_repository.h"
#include "data/repositories/drift_people_repository.h"
#include "data/repositories/drift_repository_store.h"
#include "data/repositories/drift_tasks_repository.h"
#include "domain/repositories/linked_delete_repository.h"

namespace vellumby {

// Linked deletes over the scope's repository store. A local profile deletes the whole graph
// in one repository write; an account records the graph's delete changes (and the upserts
// that detach what stays) as one outbox mutation with a pending intent and changes no row.
class DriftLinkedDeleteRepository : public LinkedDeleteRepository {
public:
    explicit DriftLinkedDeleteRepository(std::shared_ptr<DriftRepositoryStore> store);

    RepositoryScope scope() const override { return store_->scope(); }

    QCoro::Task<LinkedDeleteTicket> deleteTask(QString id, bool reminder = false) override;
    QCoro::Task<LinkedDeleteTicket> deleteNote(QString id) override;
    QCoro::Task<LinkedDeleteTicket> deletePage(QString id) override;
    QCoro::Task<LinkedDeleteTicket> deletePerson(QString id) override;
    QCoro::Task<LinkedDeleteTicket> deleteEvent(QString id) override;
    QCoro::Task<LinkedDeleteTicket> deleteCategory(QString id) override;
    QCoro::Task<LinkedDeleteTicket> deleteAttachment(QString id) override;
    QCoro::Task<LinkedDeleteTicket> unlinkAttachment(
        QString attachmentId, QString parentId, RepositoryAttachmentParentType parentType) override;
    QCoro::Task<LinkedDeleteTicket> refresh(LinkedDeleteTicket ticket) override;

private:
    using LocalDelete = std::function<QCoro::Task<void>()>;
    using DeferredDelete = std::function<void(DriftWriteContext&)>;

    // The local delete in a local profile; the deferred delete in an account.
    QCoro::Task<LinkedDeleteTicket> run(LinkedDeleteKind kind, QString entityId,
                                        LocalDelete localDelete, DeferredDelete deferredDelete);
    // Whether the attachment is live and was never uploaded (an account only).
    QCoro::Task<bool> isUnpublished(QString attachmentId);
    QCoro::Task<void> unlinkLocally(QString attachmentId, QString parentId,
                                    RepositoryAttachmentParentType parentType);

    std::shared_ptr<DriftRepositoryStore> store_;
    DriftTasksRepository tasks_;
    DriftPeopleRepository people_;
    DriftAttachmentsRepository attachments_;
};

}  // namespace vellumby

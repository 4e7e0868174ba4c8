#pragma once

#include <QSet>
#include <functional>
#include <memory>

#include "data/repositories/drift_attachments_repository.h"
#include "data/repositories/drift_categories_repository.h"
#include "data/repositories/drift_journal_repository.h"
#include "data/repositories/drift_pages_repository.h"
#include "data/repositories/drift_people_repository.h"
#include "data/repositories/drift_repository_store.h"
#include "data/repositories/drift_tasks_repository.h"
#include "domain/repositories/linked_delete_repository.h"

namespace vellumby {

// Linked deletes over the scope's repository store. A local profile deletes the whole graph
// with the delete of the entity's own repository; an account records the graph's delete
// changes (and the upserts that detach what stays) as one outbox mutation with a pending
// intent and changes no row. A graph with more changes than one mutation holds is recorded by
// a series (one transaction), each mutation with its own intent, the entity itself in the
// last one; the ticket carries that last mutation, and its state is the series' (see
// DriftRepositoryStore::deferredDeleteResult).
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
    // One write of the deferred delete: records what fits one mutation and gives whether the
    // graph is complete; `earlier` holds the entities (type ":" id) that the earlier writes
    // of the series recorded.
    using DeferredDelete = std::function<bool(DriftWriteContext&, const QSet<QString>& earlier)>;

    // The local delete in a local profile (and, in an account, for a file never uploaded,
    // when `unpublishedAttachment` names one); the deferred delete in an account.
    QCoro::Task<LinkedDeleteTicket> run(LinkedDeleteKind kind, QString entityId,
                                        LocalDelete localDelete, DeferredDelete deferredDelete,
                                        std::optional<QString> unpublishedAttachment = {});
    // Whether the attachment is live and was never uploaded (an account only).
    QCoro::Task<bool> isUnpublished(QString attachmentId);

    std::shared_ptr<DriftRepositoryStore> store_;
    DriftTasksRepository tasks_;
    DriftJournalRepository journal_;
    DriftPagesRepository pages_;
    DriftPeopleRepository people_;
    DriftCategoriesRepository categories_;
    DriftAttachmentsRepository attachments_;
};

}  // namespace vellumby

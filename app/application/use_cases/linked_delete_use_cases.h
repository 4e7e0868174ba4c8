#pragma once

#include <QCoro/QCoroTask>
#include <memory>

#include "domain/repositories/linked_delete_repository.h"
#include "domain/sync/sync_coordinator.h"

namespace vellumby {

// The screens' entry to linked deletes: each operation completes when the delete is applied;
// a delete sent to the server is followed by one synchronization, after which it fails with
// LinkedDeleteRejected (refused) or LinkedDeletePending (not decided yet).
class LinkedDeleteUseCases {
public:
    LinkedDeleteUseCases(std::shared_ptr<LinkedDeleteRepository> repository,
                         std::shared_ptr<SyncCoordinator> coordinator);

    QCoro::Task<void> deleteTask(QString id, bool reminder = false);
    QCoro::Task<void> deleteNote(QString id);
    QCoro::Task<void> deletePage(QString id);
    QCoro::Task<void> deletePerson(QString id);
    QCoro::Task<void> deleteEvent(QString id);
    QCoro::Task<void> deleteCategory(QString id);
    QCoro::Task<void> deleteAttachment(QString id);
    QCoro::Task<void> unlinkAttachment(QString attachmentId, QString parentId,
                                       RepositoryAttachmentParentType parentType);

private:
    QCoro::Task<void> confirm(QCoro::Task<LinkedDeleteTicket> deleting);

    std::shared_ptr<LinkedDeleteRepository> repository_;
    std::shared_ptr<SyncCoordinator> coordinator_;
};

}  // namespace vellumby

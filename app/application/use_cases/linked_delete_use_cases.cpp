/*
 * Sends every linked delete down one path: the repository begins the operation and yields a
 * ticket, and `confirm` turns that ticket into a normal return or an exception. The public methods
 * differ only in the repository call they pass on. There is no retry loop, so waiting longer for a
 * decision is left to the caller.
 */
#include "application/use_cases/linked_delete_use_cases.h"

namespace vellumby {

LinkedDeleteUseCases::LinkedDeleteUseCases(std::shared_ptr<LinkedDeleteRepository> repository,
                                           std::shared_ptr<SyncCoordinator> coordinator)
    : repository_(std::move(repository)), coordinator_(std::move(coordinator)) {}

QCoro::Task<void> LinkedDeleteUseCases::confirm(QCoro::Task<LinkedDeleteTicket> deleting) {
    // An exception from the repository leaves here before any synchronization is attempted.
    LinkedDeleteTicket ticket = co_await std::move(deleting);
    if (ticket.state == LinkedDeleteState::applied) co_return;
    // If synchronizing throws, that exception goes to the caller as it is: the ticket is not
    // refreshed, and neither linked-delete error is raised.
    co_await coordinator_->synchronize();
    // Started in a statement of its own: the ticket is an aggregate (the compiler trap).
    auto refreshing = repository_->refresh(ticket);
    ticket = co_await std::move(refreshing);
    switch (ticket.state) {
        case LinkedDeleteState::applied:
            co_return;
        case LinkedDeleteState::rejected:
            // The error code is optional; a refusal without one is reported as "rejected".
            throw LinkedDeleteRejected(ticket.kind, ticket.entityId,
                                       ticket.errorCode.value_or(QStringLiteral("rejected")),
                                       ticket.details);
        case LinkedDeleteState::pending:
            throw LinkedDeletePending(ticket.kind, ticket.entityId);
    }
}

// The argument is evaluated first, so the repository has been called before `confirm` is entered.
// The methods below work the same way.
QCoro::Task<void> LinkedDeleteUseCases::deleteTask(QString id, bool reminder) {
    co_await confirm(repository_->deleteTask(id, reminder));
}

QCoro::Task<void> LinkedDeleteUseCases::deleteNote(QString id) {
    co_await confirm(repository_->deleteNote(id));
}

QCoro::Task<void> LinkedDeleteUseCases::deletePage(QString id) {
    co_await confirm(repository_->deletePage(id));
}

QCoro::Task<void> LinkedDeleteUseCases::deletePerson(QString id) {
    co_await confirm(repository_->deletePerson(id));
}

QCoro::Task<void> LinkedDeleteUseCases::deleteEvent(QString id) {
    co_await confirm(repository_->deleteEvent(id));
}

QCoro::Task<void> LinkedDeleteUseCases::deleteCategory(QString id) {
    co_await confirm(repository_->deleteCategory(id));
}

QCoro::Task<void> LinkedDeleteUseCases::deleteAttachment(QString id) {
    co_await confirm(repository_->deleteAttachment(id));
}

QCoro::Task<void> LinkedDeleteUseCases::unlinkAttachment(
    QString attachmentId, QString parentId, RepositoryAttachmentParentType parentType) {
    co_await confirm(repository_->unlinkAttachment(attachmentId, parentId, parentType));
}

}  // namespace vellumby

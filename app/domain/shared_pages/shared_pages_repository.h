#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "domain/entities/shared_page_records.h"
#include "domain/repositories/repository_scope.h"
#include "utils/stream.h"

namespace vellumby {

// The shared pages of one scope. In an account they live on the account server and failures
// arrive as SharedPagesException; a scope without shared pages refuses every operation with
// RepositoryUnavailableForScope ("Shared Pages").
class SharedPagesRepository : public ScopedRepository {
public:
    // Whether the scope offers shared pages at all (false only for a local profile).
    virtual bool isAvailable() const = 0;

    // The pages in the user's list, newest update first, then by page id.
    virtual Stream<QList<SharedPageRecord>> watchPages() = 0;
    // One page of the list, or none.
    virtual Stream<std::optional<SharedPageRecord>> watchPage(QString pageId) = 0;
    // The page as the server has it now; none when the server no longer has it.
    virtual QCoro::Task<std::optional<SharedPageRecord>> getPage(QString pageId) = 0;
    // The user's pages as the server lists them now.
    virtual QCoro::Task<QList<SharedPageRecord>> refresh() = 0;
    virtual QCoro::Task<SharedPageRecord> createPage(QString title) = 0;
    virtual QCoro::Task<SharedPageSaveResult> savePage(QString pageId, QString title,
                                                       QString content, qint64 expectedVersion,
                                                       std::optional<QString> leaseToken) = 0;
    virtual QCoro::Task<void> deletePage(QString pageId) = 0;
    virtual QCoro::Task<QList<SharedPageVersion>> history(QString pageId) = 0;
    virtual QCoro::Task<SharedPageRecord> restore(QString pageId, qint64 version) = 0;
    virtual QCoro::Task<QList<SharedPageMember>> members(QString pageId) = 0;
    virtual QCoro::Task<void> addMember(QString pageId, QString accountId) = 0;
    virtual QCoro::Task<void> removeMember(QString pageId, QString accountId) = 0;
    virtual QCoro::Task<SharedPageInvite> generateInvite(QString pageId) = 0;
    virtual QCoro::Task<void> revokeInvite(QString pageId) = 0;
    virtual QCoro::Task<SharedPageRecord> join(QString inviteCode) = 0;
    virtual QCoro::Task<void> leave(QString pageId) = 0;
    virtual QCoro::Task<SharedPageLease> acquireLease(QString pageId) = 0;
    virtual QCoro::Task<SharedPageLease> renewLease(QString pageId, QString leaseToken) = 0;
    virtual QCoro::Task<void> releaseLease(QString pageId, QString leaseToken) = 0;
    virtual QCoro::Task<QByteArray> loadImage(QString pageId, QString imageId) = 0;
};

}  // namespace vellumby

#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "domain/entities/shared_page_records.h"

namespace vellumby {

// The images of shared pages on the account server. Every failure is a SharedPagesException.
class SharedPageImagesRepository {
public:
    virtual ~SharedPageImagesRepository() = default;

    // Stores an image of the page; gives the server's image id.
    virtual QCoro::Task<QString> uploadImage(QString pageId, QByteArray bytes, QString mimeType,
                                             std::optional<QString> leaseToken) = 0;
    virtual QCoro::Task<QByteArray> loadImage(QString pageId, QString imageId) = 0;
};

// The shared pages as the account server keeps them: one call per operation, records in the
// server's order. Every failure is a SharedPagesException.
class SharedPagesTransport : public SharedPageImagesRepository {
public:
    // The pages of the signed-in account.
    virtual QCoro::Task<QList<SharedPageRecord>> list() = 0;
    virtual QCoro::Task<SharedPageRecord> get(QString pageId) = 0;
    // A new page with this title and empty content.
    virtual QCoro::Task<SharedPageRecord> create(QString title) = 0;
    // A version conflict is a result, not a failure.
    virtual QCoro::Task<SharedPageSaveResult> save(QString pageId, QString title, QString content,
                                                   qint64 expectedVersion,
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
    virtual QCoro::Task<SharedPageLease> renewLease(QString pageId, QString token) = 0;
    virtual QCoro::Task<void> releaseLease(QString pageId, QString token) = 0;
    // Ends the transport: calls in flight fail, and no call may follow.
    virtual QCoro::Task<void> close() = 0;
};

}  // namespace vellumby

#pragma once

#include <chrono>
#include <memory>

#include "data/repositories/drift_repository_store.h"
#include "domain/shared_pages/shared_pages_repository.h"
#include "domain/shared_pages/shared_pages_transport.h"

namespace vellumby {

// The shared pages of an account with a server connection. Every operation goes to the server
// first; the pages seen are kept in the account database's "shared_page_cache" (device-local:
// local writes, nothing is pushed), which the live queries read. Server failures arrive as
// SharedPagesException.
//
// Once the server has answered, the cache never turns the call into a failure: a cache write
// that fails (paused writes, a page the table cannot hold) is logged and the server's result
// is given, so that a retried create or join does not act twice.
//
// The cache holds the roles "owner" and "participant" only; a page with any other role (a
// viewer's) is cached as a participant and its real role kept in memory, so that it reads
// with its role (a viewer's page is not editable) until the process ends and the next fetch
// brings the role again.
//
// The images of the pages go to the server and back through the transport, uncached.
//
// Runs on the thread of the UI event loop.
class DriftSharedPagesRepository final : public SharedPagesRepository,
                                         public SharedPageImagesRepository {
public:
    static constexpr std::chrono::milliseconds kPageRefreshInterval = std::chrono::seconds(30);

    // `pageRefreshInterval`: how often `watchPage` fetches its page while listened to.
    DriftSharedPagesRepository(
        std::shared_ptr<DriftRepositoryStore> store,
        std::shared_ptr<SharedPagesTransport> transport,
        std::chrono::milliseconds pageRefreshInterval = kPageRefreshInterval);

    RepositoryScope scope() const override;
    bool isAvailable() const override { return true; }

    // The cached pages in the user's list, newest update first, then by page id.
    Stream<QList<SharedPageRecord>> watchPages() override;
    // The cached page while it is in the user's list, else none; fetches the page from the
    // server every refresh interval while listened to (the first fetch one interval after
    // listening starts), ignoring failures of the fetch.
    Stream<std::optional<SharedPageRecord>> watchPage(QString pageId) override;
    // The page from the server, cached; none (cache untouched) when the server answers 404.
    QCoro::Task<std::optional<SharedPageRecord>> getPage(QString pageId) override;
    // The server's list; every cached page leaves the user's list, then each listed page is
    // cached in the server's order. The cache is untouched when the server call fails.
    QCoro::Task<QList<SharedPageRecord>> refresh() override;
    QCoro::Task<SharedPageRecord> createPage(QString title) override;
    // A saved page that is cached takes the new title, content and version, with the current
    // time as its update time; a version conflict leaves the cache alone.
    QCoro::Task<SharedPageSaveResult> savePage(QString pageId, QString title, QString content,
                                               qint64 expectedVersion,
                                               std::optional<QString> leaseToken) override;
    QCoro::Task<void> deletePage(QString pageId) override;
    QCoro::Task<QList<SharedPageVersion>> history(QString pageId) override;
    QCoro::Task<SharedPageRecord> restore(QString pageId, qint64 version) override;
    QCoro::Task<QList<SharedPageMember>> members(QString pageId) override;
    QCoro::Task<void> addMember(QString pageId, QString accountId) override;
    QCoro::Task<void> removeMember(QString pageId, QString accountId) override;
    QCoro::Task<SharedPageInvite> generateInvite(QString pageId) override;
    QCoro::Task<void> revokeInvite(QString pageId) override;
    QCoro::Task<SharedPageRecord> join(QString inviteCode) override;
    QCoro::Task<void> leave(QString pageId) override;
    QCoro::Task<SharedPageLease> acquireLease(QString pageId) override;
    QCoro::Task<SharedPageLease> renewLease(QString pageId, QString leaseToken) override;
    QCoro::Task<void> releaseLease(QString pageId, QString leaseToken) override;
    QCoro::Task<QString> uploadImage(QString pageId, QByteArray bytes, QString mimeType,
                                     std::optional<QString> leaseToken) override;
    QCoro::Task<QByteArray> loadImage(QString pageId, QString imageId) override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace vellumby

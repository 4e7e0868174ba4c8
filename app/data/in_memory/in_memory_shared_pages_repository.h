#pragma once

#include <QHash>
#include <functional>
#include <memory>
#include <vector>

#include "domain/shared_pages/shared_pages_repository.h"
#include "utils/broadcast.h"
#include "utils/clock.h"

namespace vellumby {

// The shared pages of an account opened without a server connection: everything lives in
// memory and is lost when the repository goes. The scope's UUID owns and authors whatever is
// made here. Failures are SharedPagesException: "not_found" (status 404) for a page, version,
// invite or image that is not there, "lease_expired" (409) for a renewal with a lost lease.
// Runs on one thread.
class InMemorySharedPagesRepository final : public SharedPagesRepository {
public:
    static constexpr qint64 kInviteLifetimeSeconds = 604800;
    static constexpr qint64 kLeaseLifetimeSeconds = 300;

    using UuidSource = std::function<QString()>;

    // `clock` gives "now" (the system clock when null); `newUuid` gives lower-case version 4
    // UUIDs (random ones when empty).
    explicit InMemorySharedPagesRepository(RepositoryScope scope,
                                           std::shared_ptr<const Clock> clock = nullptr,
                                           UuidSource newUuid = {});
    ~InMemorySharedPagesRepository() override;
    InMemorySharedPagesRepository(const InMemorySharedPagesRepository&) = delete;
    InMemorySharedPagesRepository& operator=(const InMemorySharedPagesRepository&) = delete;

    RepositoryScope scope() const override { return scope_; }
    bool isAvailable() const override { return true; }

    Stream<QList<SharedPageRecord>> watchPages() override;
    Stream<std::optional<SharedPageRecord>> watchPage(QString pageId) override;
    QCoro::Task<std::optional<SharedPageRecord>> getPage(QString pageId) override;
    QCoro::Task<QList<SharedPageRecord>> refresh() override;
    QCoro::Task<SharedPageRecord> createPage(QString title) override;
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
    // No images are kept here: always "not_found".
    QCoro::Task<QByteArray> loadImage(QString pageId, QString imageId) override;

    struct State;

private:
    QDateTime now() const;
    SharedPageSaveResult save(const QString& pageId, const QString& title, const QString& content,
                              qint64 expectedVersion);
    void removePage(const QString& pageId);

    RepositoryScope scope_;
    std::shared_ptr<const Clock> clock_;
    UuidSource newUuid_;
    std::shared_ptr<State> state_;
};

}  // namespace vellumby

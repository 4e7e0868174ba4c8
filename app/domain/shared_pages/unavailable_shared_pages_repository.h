/*
 * Stands in for the shared pages of a scope that has none, so callers can hold a
 * SharedPagesRepository whatever the scope. The scope is the only state, set once at construction,
 * and each failure is derived from it. scope() and isAvailable() answer normally, which lets a
 * caller ask before starting an operation that would fail.
 */
#pragma once

#include "domain/shared_pages/shared_pages_repository.h"

namespace vellumby {

// The shared pages of a local profile, which has none: it reports itself unavailable, its
// live queries fail once, and every operation fails with RepositoryUnavailableForScope
// ("Shared Pages") for its scope without touching anything.
class UnavailableSharedPagesRepository final : public SharedPagesRepository {
public:
    // Becomes the start of the error message: for a local profile it reads "Shared Pages is
    // unavailable for localProfile".
    static inline const QString kFeature = QStringLiteral("Shared Pages");

    // The type of the scope is not checked here; the error names whichever type was passed.
    explicit UnavailableSharedPagesRepository(RepositoryScope scope) : scope_(std::move(scope)) {}

    RepositoryScope scope() const override { return scope_; }
    bool isAvailable() const override { return false; }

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
    QCoro::Task<QByteArray> loadImage(QString pageId, QString imageId) override;

private:
    // Builds a new error for each failure, holding its own copies of the feature name and the
    // scope, so it stays valid after this repository is gone. Returning the concrete type matters
    // for the streams too: make_exception_ptr stores the static type it is given, and listeners
    // can then catch RepositoryUnavailableForScope.
    RepositoryUnavailableForScope unavailable() const {
        return RepositoryUnavailableForScope(kFeature, scope_);
    }

    RepositoryScope scope_;
};

}  // namespace vellumby

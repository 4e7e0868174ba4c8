/*
 * Offers pages as streams that follow the database and as coroutine tasks that read or write
 * through the shared store.
 */
#pragma once

#include <memory>

#include "data/repositories/drift_repository_store.h"
#include "domain/repositories/pages_repository.h"

namespace vellumby {

// Private pages over the scope's database: documents of type page.
class DriftPagesRepository : public PagesRepository {
public:
    explicit DriftPagesRepository(std::shared_ptr<DriftRepositoryStore> store);

    RepositoryScope scope() const override { return store_->scope(); }

    Stream<QList<PrivatePageRecord>> watchPages() override;
    Stream<std::optional<PrivatePageRecord>> watchPage(QString id) override;
    QCoro::Task<void> savePage(PrivatePageRecord record) override;
    // Gives whether the edit was contested; throws EntryDeleted when the page is no longer live,
    // where savePage would write it back.
    QCoro::Task<bool> updatePage(PrivatePageRecord shown, PrivatePageRecord edited) override;
    QCoro::Task<PrivatePageRecord> addPageUnderFreeTitle(PrivatePageRecord record) override;
    QCoro::Task<bool> pageTitleExists(QString title,
                                      std::optional<QString> excludingPageId = {}) override;
    QCoro::Task<void> deletePage(QString id) override;

    // Static, as it needs only the row and no store.
    static PrivatePageRecord recordFromRow(const SqlRow& row);

private:
    std::shared_ptr<DriftRepositoryStore> store_;
};

}  // namespace vellumby

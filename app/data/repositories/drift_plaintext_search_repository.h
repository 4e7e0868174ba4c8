#pragma once

#include <memory>

#include "data/repositories/drift_repository_store.h"
#include "domain/repositories/plaintext_search_repository.h"
#include "utils/clock.h"

namespace vellumby {

// Searches over the scope's full-text index "plaintext_fts", joined with the live notes,
// pages, people and events it names. Reads only; the rows are written by the repositories
// that own the entities.
class DriftPlaintextSearchRepository : public PlaintextSearchRepository {
public:
    // `clock` gives today's local date for the date filters.
    explicit DriftPlaintextSearchRepository(
        std::shared_ptr<DriftRepositoryStore> store,
        std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());

    RepositoryScope scope() const override { return store_->scope(); }

    QCoro::Task<QList<PlaintextSearchResult>> searchWithFilters(
        PlaintextSearchQuery query) override;
    QCoro::Task<QList<SearchTagRecord>> popularTags() override;

    // The words of a query text: maximal runs of letters, digits, "_" and combining marks.
    static QStringList searchTokens(const QString& text);

private:
    // The ids of the live pages whose hashtags include one with the key `tagKey`.
    QCoro::Task<QStringList> pagesTagged(QString tagKey);

    std::shared_ptr<DriftRepositoryStore> store_;
    std::shared_ptr<const Clock> clock_;
};

}  // namespace vellumby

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

    // What a search reads of its text: at most this many characters (UTF-16 code units) and
    // of their words at most this many distinct ones; the rest is ignored. A pasted page of
    // text then costs no more than a query of a few words, and the one database worker stays
    // free for writes.
    static constexpr int kMaxQueryLength = 1000;
    static constexpr int kMaxQueryWords = 16;

private:
    // The distinct words of a query text as the index reads them (the index's own tokenizer,
    // PlaintextFtsRows), in order of first occurrence, within the limits above.
    QCoro::Task<QStringList> queryWords(QString text);
    // The ids of the live pages whose hashtags include one with the key `tagKey`.
    QCoro::Task<QStringList> pagesTagged(QString tagKey);

    std::shared_ptr<DriftRepositoryStore> store_;
    std::shared_ptr<const Clock> clock_;
};

}  // namespace vellumby

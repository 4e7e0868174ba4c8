#pragma once

#include <QCoro/QCoroTask>
#include <QList>

#include "domain/entities/plaintext_search_records.h"
#include "domain/repositories/repository_scope.h"

namespace vellumby {

// The local searches of one scope: notes, pages, people and person events, and the tags in
// use. Reads only.
class PlaintextSearchRepository : public ScopedRepository {
public:
    // The hits of `query`, best first, at most `query.limit`; the empty list for an empty
    // query. A limit below 1 is refused with an argument error naming "limit".
    virtual QCoro::Task<QList<PlaintextSearchResult>> searchWithFilters(
        PlaintextSearchQuery query) = 0;
    // The tags of notes and the hashtags of pages, most used first.
    virtual QCoro::Task<QList<SearchTagRecord>> popularTags() = 0;
};

}  // namespace vellumby

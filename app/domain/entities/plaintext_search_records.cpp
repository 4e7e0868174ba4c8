/*
 * Decides whether a search request asks for anything, counting blank text and a blank tag as
 * missing.
 */
#include "domain/entities/plaintext_search_records.h"

namespace vellumby {

bool PlaintextSearchQuery::isEmpty() const {
    const bool noTag = !tag.has_value() || tag->trimmed().isEmpty();
    return text.trimmed().isEmpty() && noTag && !dateFilter.has_value() &&
           !contentFilter.has_value();
}

}  // namespace vellumby

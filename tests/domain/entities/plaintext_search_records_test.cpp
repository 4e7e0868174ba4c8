/*
 * Checks when a search query counts as empty, using a table of queries that each state the
 * expected answer and a label for the failure output.
 */
#include "domain/entities/plaintext_search_records.h"

#include <gtest/gtest.h>

using namespace vellumby;

TEST(PlaintextSearchQuery, IsEmpty) {
    struct Case {
        PlaintextSearchQuery query;
        bool empty;
        const char* what;
    };
    // White space alone counts as nothing in both text and tag. A document type does not make a
    // query non-empty either, while a date or content filter does, even with blank text. The limit
    // is the same throughout and so has no influence.
    const Case cases[] = {
        {{.text = "", .limit = 20}, true, "nothing"},
        {{.text = "  \t\n", .tag = QStringLiteral("   "), .limit = 20},
         true,
         "white space text and tag"},
        {{.text = "", .documentType = SearchDocumentType::page, .limit = 20},
         true,
         "only a document type"},
        {{.text = "milk", .limit = 20}, false, "text"},
        {{.text = " ", .tag = QStringLiteral("#work"), .limit = 20}, false, "tag"},
        {{.text = " ",
          .tag = QStringLiteral(" "),
          .dateFilter = SearchDateFilter::week,
          .limit = 20},
         false,
         "date filter"},
        {{.text = "", .contentFilter = SearchContentFilter::withImages, .limit = 20},
         false,
         "content filter"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.query.isEmpty(), c.empty) << c.what;
    }
}

/*
 * Checks how keywords are found in a text, as ranges of start and length, and how the matches turn
 * into bold rich text. The keyword clean-up is also tested on its own.
 */
#include "ui/search/search_highlight.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"

using namespace vellumby;

namespace {

TEST(SearchHighlightTest, MatchesIgnoreCaseAndTheEarlierKeywordWins) {
    // Where two keywords match at the same place, list order decides, not length: in "abc", "ab"
    // before "abc" gives {0, 2}, and the reverse gives {0, 3}. Keywords are literal text, so "c++
    // (" matches its five characters from index 6.
    const struct {
        const char* name;
        QString text;
        QStringList keywords;
        QList<HighlightRange> expected;
    } cases[] = {
        {"either case",
         QStringLiteral("Foo and foo"),
         {QStringLiteral("foo"), QStringLiteral("Foo")},
         {{0, 3}, {8, 3}}},
        {"earlier keyword",
         QStringLiteral("abc"),
         {QStringLiteral("ab"), QStringLiteral("abc")},
         {{0, 2}}},
        {"later keyword first",
         QStringLiteral("abc"),
         {QStringLiteral("abc"), QStringLiteral("ab")},
         {{0, 3}}},
        {"trimmed, blanks dropped",
         QStringLiteral("plan the week"),
         {QStringLiteral("  week "), QStringLiteral(" "), QString()},
         {{9, 4}}},
        {"no keywords", QStringLiteral("anything"), {}, {}},
        {"pattern characters",
         QStringLiteral("learn c++ (again)"),
         {QStringLiteral("c++ (")},
         {{6, 5}}},
        {"cyrillic", QStringLiteral("План на Неделю"), {QStringLiteral("неделю")}, {{8, 6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(search_highlight::ranges(c.text, c.keywords), c.expected);
    }
}

TEST(SearchHighlightTest, RichTextEscapesTheTextAndBoldsTheMatches) {
    // Angle brackets from the text come out escaped while the bold tag around the match stays real
    // markup, and the newline becomes a line break.
    EXPECT_EQ(search_highlight::html(QStringLiteral("a <b> & ab\nx"), {QStringLiteral("ab")}),
              QStringLiteral("a &lt;b&gt; &amp; <b style=\"font-weight:700\">ab</b><br>x"));
    EXPECT_EQ(search_highlight::html(QStringLiteral("plain <text>"), {}),
              QStringLiteral("plain &lt;text&gt;"));
    // Duplicates are judged after trimming, so " a" and "a " leave one "a", in its first position.
    EXPECT_EQ(search_highlight::cleanKeywords({QStringLiteral(" a"), QStringLiteral("b"),
                                               QStringLiteral("a "), QStringLiteral("")}),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

}  // namespace

/*
 * Checks how note_text::render turns a typed note into the text to show plus a list of spans laid
 * over it, each with a kind, a start, a length and, for page links, a title. Starts count in the
 * shown text, not the typed one, so any spaces the renderer adds or drops shift the spans after
 * them.
 */
#include "widgets/journal/note_text.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"

using namespace vellumby;
using Kind = NoteTextSpan::Kind;

TEST(NoteTextTest, TheNowMarkerTakesItsDateAndTimeWords) {
    const struct {
        const char* text;
        const char* shown;
        // Length of the NOW span, covering the marker and the date and time words but not the
        // space after them: "NOW 10:30" gives 3 + 1 + 5 = 9.
        int prefix;
    } cases[] = {
        {"NOW 12.05.2024 10:30 Buy milk", "NOW 12.05.2024 10:30 Buy milk", 20},
        {"NOW 12.05 call", "NOW 12.05 call", 9},
        {"NOW 10:30 call", "NOW 10:30 call", 9},
        {"NOWHERE to go", "NOWHERE to go", 3},
        {"NOW", "NOW", 3},
        // Directly followed by the date: the rest would start beyond the text.
        {"NOW12.05", "NOW 12.05", 9},
    };
    for (const auto& each : cases) {
        const NoteRendering rendering =
            note_text::render(QString::fromUtf8(each.text), {}, /*renderLinks=*/true);
        EXPECT_EQ(rendering.text, QString::fromUtf8(each.shown)) << each.text;
        // Stops here on an empty list, because the next check reads spans[0].
        ASSERT_FALSE(rendering.spans.isEmpty()) << each.text;
        EXPECT_EQ(rendering.spans[0], (NoteTextSpan{Kind::nowPrefix, 0, each.prefix, {}}))
            << each.text;
    }
    // The rest of a NOW text is keyword-highlighted, and page links are not rendered.
    const NoteRendering rendering = note_text::render(QStringLiteral("NOW 10:30 milk [[Shop]]"),
                                                      {QStringLiteral("milk")}, true);
    EXPECT_EQ(rendering.text, QStringLiteral("NOW 10:30 milk [[Shop]]"));
    // The keyword starts at 10, one space past the 9-character prefix.
    EXPECT_EQ(rendering.spans,
              (QList<NoteTextSpan>{{Kind::nowPrefix, 0, 9, {}}, {Kind::keyword, 10, 4, {}}}));
}

TEST(NoteTextTest, PageLinksShowTrimmedTitlesAndWinOverKeywords) {
    const NoteRendering links = note_text::render(QStringLiteral("See [[ Ideas ]] and [[Plan]]"),
                                                  {QStringLiteral("see")}, true);
    EXPECT_EQ(links.text, QStringLiteral("See [[Ideas]] and [[Plan]]"));
    // "See" matches a keyword but gets no span, since links win. The first link covers 4 to 12 in
    // trimmed form, and " and " puts the second at 18.
    EXPECT_EQ(links.spans, (QList<NoteTextSpan>{{Kind::pageLink, 4, 9, QStringLiteral("Ideas")},
                                                {Kind::pageLink, 18, 8, QStringLiteral("Plan")}}));
    // Titles are compared after trimming, so the second A is dropped and first-seen order is kept.
    EXPECT_EQ(note_text::pageLinkTitles(QStringLiteral("[[A]] [[ A ]] [[B]]")),
              (QStringList{"A", "B"}));

    // Without the link handler the text stays as typed and keywords are marked.
    const NoteRendering plain =
        note_text::render(QStringLiteral("See [[ Ideas ]]"), {QStringLiteral("see")}, false);
    EXPECT_EQ(plain.text, QStringLiteral("See [[ Ideas ]]"));
    EXPECT_EQ(plain.spans, (QList<NoteTextSpan>{{Kind::keyword, 0, 3, {}}}));
}

TEST(NoteTextTest, KeywordsMatchLiterallyInAnyCase) {
    const NoteRendering rendering =
        note_text::render(QStringLiteral("Milk and aXb and a.b"),
                          {QStringLiteral("milk"), QStringLiteral("a.b"), QString()}, true);
    // A dot read as a pattern would also mark aXb at 9. The empty keyword adds no span.
    EXPECT_EQ(rendering.spans,
              (QList<NoteTextSpan>{{Kind::keyword, 0, 4, {}}, {Kind::keyword, 17, 3, {}}}));
    EXPECT_TRUE(note_text::render(QStringLiteral("plain"), {}, true).spans.isEmpty());
}

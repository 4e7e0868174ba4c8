/*
 * Checks how a title is turned into the key under which names count as equal, and that titles with
 * nothing left are refused. The expected keys fold case and compatibility forms, drop invisible
 * characters, turn runs of white space into one space and trim the ends. The other two tests check
 * that a key maps to itself and that an empty result raises FormatError.
 */
#include "sync/contracts/sync_v5_title_key.h"

#include <gtest/gtest.h>

#include <vector>

#include "utils/format_error.h"

using namespace vellumby;

namespace {

struct KeyCase {
    const char* name;
    QString title;
    QString key;
};

// Builds text from whole code points, which a single UTF-16 unit cannot hold above U+FFFF. For
// example 0x10400 becomes the pair D801 DC00, two QChars in the result.
QString fromUcs4(std::initializer_list<char32_t> codePoints) {
    QString text;
    for (char32_t cp : codePoints) text += QString::fromUcs4(&cp, 1);
    return text;
}

}  // namespace

TEST(SyncV5TitleKey, NormalisesNames) {
    // Several rows depend on the order of steps. In "e", joiner, accent, the joiner has to go
    // before the two can compose into one letter; in space, zero-width space, space, it has to go
    // for the spaces to count as one run.
    const std::vector<KeyCase> cases = {
        {"white space runs", QStringLiteral("  Hello \u00a0  World "),
         QStringLiteral("hello world")},
        {"sharp s", QStringLiteral("Stra\u00dfe"), QStringLiteral("strasse")},
        {"capital sharp s", QStringLiteral("\u1e9e"), QStringLiteral("ss")},
        {"full-width letters", QStringLiteral("\uff28\uff25\uff2c\uff2c\uff2f"),
         QStringLiteral("hello")},
        {"ligature", QStringLiteral("\ufb01"), QStringLiteral("fi")},
        {"circled digit", QStringLiteral("\u2460"), QStringLiteral("1")},
        {"dz digraph", QStringLiteral("\u01c4"), QStringLiteral("d\u017e")},
        {"dotted capital I", QStringLiteral("\u0130"), QStringLiteral("i\u0307")},
        {"micro sign", QStringLiteral("\u00b5"), QStringLiteral("\u03bc")},
        {"final sigma", QStringLiteral("\u03a3\u03c2"), QStringLiteral("\u03c3\u03c3")},
        {"non-BMP case folding", fromUcs4({0x10400}), fromUcs4({0x10428})},
        {"composed after folding", QStringLiteral("E\u0301"), QStringLiteral("\u00e9")},
        {"joiner between letters", QStringLiteral("a\u200db"), QStringLiteral("ab")},
        {"zero-width space joins words", QStringLiteral("two\u200bwords"),
         QStringLiteral("twowords")},
        {"ignorable between base and mark", QStringLiteral("e\u200d\u0301"),
         QStringLiteral("\u00e9")},
        {"variation selector", QStringLiteral("a\ufe0f"), QStringLiteral("a")},
        {"soft hyphen", QStringLiteral("co\u00adop"), QStringLiteral("coop")},
        {"byte order mark", QStringLiteral("\ufeffName"), QStringLiteral("name")},
        {"hangul fillers", QStringLiteral("a\u3164b\uffa0c"), QStringLiteral("abc")},
        {"non-BMP ignorables", QStringLiteral("x") + fromUcs4({0xE0041, 0x1D173, 0x1BCA0}) + "y",
         QStringLiteral("xy")},
        {"tabs and line breaks", QStringLiteral("Tab\tand\nline\r\n breaks"),
         QStringLiteral("tab and line breaks")},
        {"next line and ogham space", QStringLiteral("a\u0085b\u1680c"), QStringLiteral("a b c")},
        {"line and paragraph separators", QStringLiteral("a\u2028\u2029b"), QStringLiteral("a b")},
        {"ideographic and narrow spaces", QStringLiteral("\u3000\u65e5\u202f\u672c\u3000"),
         QStringLiteral("\u65e5 \u672c")},
        {"ignorable inside white space run", QStringLiteral("a \u200b b"), QStringLiteral("a b")},
        {"unpaired surrogate kept", QStringLiteral("A") + QChar(char16_t(0xD800)),
         QStringLiteral("a") + QChar(char16_t(0xD800))},
        {"already a key", QStringLiteral("hello world"), QStringLiteral("hello world")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeSyncV5TitleKey(c.title), c.key) << c.name;
    }
}

TEST(SyncV5TitleKey, KeyIsStable) {
    for (const QString& title :
         {QStringLiteral("  Stra\u00dfe \u00a0Caf\u00e9 "), QStringLiteral("\ufb01\u2460")}) {
        // A key may be normalised again without harm to comparisons: a second pass over "strasse
        // café" must change nothing.
        const QString key = normalizeSyncV5TitleKey(title);
        EXPECT_EQ(normalizeSyncV5TitleKey(key), key);
    }
}

TEST(SyncV5TitleKey, RefusesNamesWithNothingLeft) {
    // These differ in how they become empty: some hold white space that is trimmed, some hold
    // invisible characters that are dropped, and one mixes both.
    const std::vector<std::pair<const char*, QString>> refused = {
        {"empty", QString()},
        {"spaces", QStringLiteral("   ")},
        {"spaces, soft hyphens and zero-width spaces",
         QStringLiteral(" \u00ad\u200b \u00ad\u200b ")},
        {"zero-width space", QStringLiteral("\u200b")},
        {"byte order mark", QStringLiteral("\ufeff")},
        {"line breaks", QStringLiteral("\t\r\n")},
        {"variation selectors", QStringLiteral("\ufe0f\ufe0e")},
    };
    for (const auto& [name, title] : refused) {
        try {
            normalizeSyncV5TitleKey(title);
            // Reached only when no exception was thrown. Without it an accepted title would let
            // the test pass unnoticed.
            ADD_FAILURE() << "accepted " << name;
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), "title must not normalize to an empty key") << name;
        }
    }
}

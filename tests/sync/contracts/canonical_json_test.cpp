/*
 * Checks the canonical JSON writer and its separate size measurement against exact expected bytes.
 * Values come from parsed text or are built in place, go through writeCanonicalJson, and in many
 * cases through canonicalJsonSize too, whose result has to equal the byte length of the written
 * text. UTF-16 text first passes through wtf8FromUtf16, so that unpaired surrogates reach the
 * writer. Values the form cannot hold have to raise the same contract exception on both paths. The
 * tests share no state and can run in any order.
 */
#include "sync/contracts/canonical_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "sync/contracts/sync_v5_contract_exception.h"

using namespace vellumby;
using Json = nlohmann::ordered_json;

namespace {

// An ordered_json keeps members in the order they were parsed, so sorted output can only come from
// the writer.
Json parse(const char* text) { return Json::parse(text); }

// JSON strings hold bytes, so the UTF-16 text is converted first; a lone surrogate travels as
// three bytes and the writer turns it into an escape.
std::string text(const QString& value) { return writeCanonicalJson(Json(wtf8FromUtf16(value))); }

struct WriteCase {
    const char* name;
    Json value;
    // Bytes rather than characters: its size() is also what canonicalJsonSize has to return.
    std::string expected;
};

}  // namespace

TEST(CanonicalJson, WritesCompactSortedText) {
    // Minus zero is parsed as the integer 0, so its sign is gone from the expected text.
    const std::vector<WriteCase> cases = {
        {"members sorted, list order kept", parse(R"({"b": 1, "a": [true, null, "x"]})"),
         R"({"a":[true,null,"x"],"b":1})"},
        {"nested objects sorted at every depth",
         parse(
             R"({"z": {"d": 1, "c": {"f": [{"h": 1, "g": {"j": 2, "i": 3}}], "e": 0}}, "y": []})"),
         R"({"y":[],"z":{"c":{"e":0,"f":[{"g":{"i":3,"j":2},"h":1}]},"d":1}})"},
        {"upper case before lower case", parse(R"({"a": 1, "B": 2, "_": 3, "A": 4})"),
         R"({"A":4,"B":2,"_":3,"a":1})"},
        {"prefix before longer key", parse(R"({"ab": 1, "a": 2, "": 3})"),
         R"({"":3,"a":2,"ab":1})"},
        {"empty containers", parse(R"({"o": {}, "l": []})"), R"({"l":[],"o":{}})"},
        {"scalars", parse(R"([null, true, false, 0, -0, 7, "", "a b"])"),
         R"([null,true,false,0,0,7,"","a b"])"},
        {"root scalar", Json("x"), R"("x")"},
        {"root null", Json(nullptr), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(writeCanonicalJson(c.value), c.expected) << c.name;
        EXPECT_EQ(canonicalJsonSize(c.value), c.expected.size()) << c.name;
    }
}

TEST(CanonicalJson, SortsKeysByUtf16CodeUnitsNotByBytes) {
    // U+FF61 is EF BD A1 in UTF-8, above F0 9F 98 80 of U+1F600 in byte order, but in
    // UTF-16 the surrogate D83D of U+1F600 sorts before FF61.
    Json object = Json::object();
    // Inserted in exactly the reverse of the expected order, so a writer that kept insertion order
    // would fail. A sort by bytes would fail too, by swapping the last two members.
    object["\xEF\xBD\xA1"] = 1;
    object["\xF0\x9F\x98\x80"] = 2;
    object["\xC3\xA9"] = 3;  // é, U+00E9
    object["z"] = 4;
    const std::string expected =
        "{\"z\":4,\"\xC3\xA9\":3,\"\xF0\x9F\x98\x80\":2,\"\xEF\xBD\xA1\":1}";
    EXPECT_EQ(writeCanonicalJson(object), expected);
    EXPECT_EQ(canonicalJsonSize(object), expected.size());
}

// The size is measured without writing the text: the same for every escape, character and
// nesting as the text's own.
TEST(CanonicalJson, MeasuresTheSizeOfItsText) {
    // The fourth value makes the size differ from the input's both ways: its six-byte surrogate
    // pair shrinks to four bytes, while the lone surrogate grows from three to a six-byte escape.
    // With the space and two quotes, 10 bytes become 13.
    const std::vector<Json> values = {
        parse(R"({"b": 1, "a": [true, null, "x", -12, 18446744073709551615]})"),
        Json("\t\"\x01 a/b \xC3\xA9 \b\n\f\r\\ \x7f \xF0\x9F\x98\x80"),
        Json(std::string("\x00\x1f", 2)),
        Json("\xED\xA0\xBD\xED\xB8\x80 \xED\xA0\xBD"),
        parse(R"({"a\"b\n": {"\u00e9": ["\u0002", {}], "": []}})"),
    };
    for (const Json& value : values)
        EXPECT_EQ(canonicalJsonSize(value), writeCanonicalJson(value).size()) << value.dump();
}

TEST(CanonicalJson, EscapesExactlyTheCanonicalSet) {
    EXPECT_EQ(writeCanonicalJson(Json("\t\"\x01")), R"("\t\"\u0001")");
    EXPECT_EQ(writeCanonicalJson(Json("a/b \xC3\xA9")), "\"a/b \xC3\xA9\"");
    EXPECT_EQ(writeCanonicalJson(Json("\b\t\n\f\r\\")), R"("\b\t\n\f\r\\")");
    EXPECT_EQ(writeCanonicalJson(Json(std::string("\x00\x0b\x1f\x1e\x7f", 5))),
              "\"\\u0000\\u000b\\u001f\\u001e\x7f\"");
    // Non-ASCII is never escaped, non-BMP characters included.
    EXPECT_EQ(writeCanonicalJson(Json("\xE2\x80\xA8\xF0\x9F\x98\x80\xEF\xBB\xBF")),
              "\"\xE2\x80\xA8\xF0\x9F\x98\x80\xEF\xBB\xBF\"");
    // Keys are escaped like values.
    EXPECT_EQ(writeCanonicalJson(parse(R"({"a\"b\n": "\u0002"})")), R"({"a\"b\n":"\u0002"})");
}

TEST(CanonicalJson, EscapesUnpairedSurrogatesOnly) {
    const QChar high(char16_t(0xD83D));
    const QChar low(char16_t(0xDE00));
    struct Case {
        const char* name;
        QString value;
        std::string expected;
    };
    // In "two highs then low" the first high is followed by another high and so is escaped alone;
    // the second joins the low to make U+1F600. The highest pair, DBFF DFFF, gives U+10FFFF, the
    // last code point.
    const std::vector<Case> cases = {
        {"valid pair as UTF-8", QString(high) + low, "\"\xF0\x9F\x98\x80\""},
        {"lone high", QStringLiteral("a") + high + QStringLiteral("b"), R"("a\ud83db")"},
        {"lone low", QString(low), R"("\ude00")"},
        {"high at the end", QStringLiteral("x") + high, R"("x\ud83d")"},
        {"reversed pair", QString(low) + high, R"("\ude00\ud83d")"},
        {"two highs then low", QString(high) + high + low, "\"\\ud83d\xF0\x9F\x98\x80\""},
        {"lowest and highest units apart",
         QString(QChar(char16_t(0xD800))) + "x" + QChar(char16_t(0xDFFF)), R"("\ud800x\udfff")"},
        {"highest pair", QString(QChar(char16_t(0xDBFF))) + QChar(char16_t(0xDFFF)),
         "\"\xF4\x8F\xBF\xBF\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(c.value), c.expected) << c.name;
        EXPECT_EQ(canonicalJsonSize(Json(wtf8FromUtf16(c.value))), c.expected.size()) << c.name;
    }
}

TEST(CanonicalJson, ConvertsTextsKeepingUnpairedSurrogates) {
    EXPECT_EQ(wtf8FromUtf16(QStringLiteral("a\u00e9")), "a\xC3\xA9");
    EXPECT_EQ(wtf8FromUtf16(QString::fromUtf8("\xF0\x9F\x98\x80")), "\xF0\x9F\x98\x80");
    // Strict UTF-8 has no form for a surrogate; here the three-byte pattern is applied to it all
    // the same, so D800 becomes ED A0 80 and no unit is lost.
    EXPECT_EQ(wtf8FromUtf16(QString(QChar(char16_t(0xD800)))), "\xED\xA0\x80");
    EXPECT_EQ(wtf8FromUtf16(QString(QChar(char16_t(0xDFFF)))), "\xED\xBF\xBF");
    // A pair spelt as two three-byte surrogates is the one character it encodes.
    EXPECT_EQ(writeCanonicalJson(Json("\xED\xA0\xBD\xED\xB8\x80")), "\"\xF0\x9F\x98\x80\"");
}

TEST(CanonicalJson, WritesIntegersInFull) {
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold: a detour through
    // floating point would write it ending in 2.
    const std::vector<WriteCase> cases = {
        {"above 32 bits", Json(std::int64_t{4294967296}), "4294967296"},
        {"negative", Json(std::int64_t{-12}), "-12"},
        {"smallest 64-bit", Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {"largest 64-bit", Json(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
        {"largest unsigned", Json(std::numeric_limits<std::uint64_t>::max()),
         "18446744073709551615"},
        {"parsed large integer", parse("9007199254740993"), "9007199254740993"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(writeCanonicalJson(c.value), c.expected) << c.name;
        EXPECT_EQ(canonicalJsonSize(c.value), c.expected.size()) << c.name;
    }
}

TEST(CanonicalJson, RefusesWhatTheCanonicalFormCannotHold) {
    // Numbers are refused by their stored type, not their value: 2.0 and 1e3 are whole, but the
    // parser stores both as floating point. The overlong C0 AF would decode to a slash, and F4 90
    // 80 80 to U+110000, one past the last code point.
    const std::vector<std::pair<const char*, Json>> refused = {
        {"fraction", Json(1.5)},
        {"integral real", parse("2.0")},
        {"exponent", parse("1e3")},
        {"real deep inside", parse(R"({"a": [1, {"b": [0.5]}]})")},
        {"binary", Json::binary({1, 2, 3})},
        {"invalid UTF-8 byte", Json("a\xFF")},
        {"truncated sequence", Json("\xC3")},
        {"overlong encoding", Json("\xC0\xAF")},
        {"beyond U+10FFFF", Json("\xF4\x90\x80\x80")},
        {"invalid key", Json::object({{"\xFE", 1}})},
    };
    for (const auto& [name, value] : refused) {
        // Measured as written.
        for (const bool measured : {false, true}) {
            try {
                if (measured) {
                    canonicalJsonSize(value);
                } else {
                    writeCanonicalJson(value);
                }
                ADD_FAILURE() << "accepted " << name << (measured ? " (measured)" : "");
            } catch (const SyncV5ContractException& error) {
                EXPECT_EQ(error.code(), "invalid_type") << name;
                // The field is the same for a bad key or a deeply nested number: it names the
                // whole text, not the place of the fault.
                EXPECT_EQ(error.field(), "canonical_json") << name;
                EXPECT_STREQ(error.what(), "SyncV5ContractException(invalid_type, canonical_json)")
                    << name;
            }
        }
    }
}

TEST(CanonicalJson, ContractFailuresAreFormatErrors) {
    // Callers that catch only FormatError also receive the writer's refusals.
    EXPECT_THROW(writeCanonicalJson(Json(0.25)), FormatError);
}

TEST(CanonicalJson, WritesVeryDeepNestingWithoutRecursion) {
    constexpr int depth = 200000;
    Json value = Json::object();
    for (int i = 0; i < depth; ++i) {
        Json outer = Json::array();
        if (i % 2 == 0) {
            // Moving keeps each wrap cheap; a copy would walk the whole nesting built so far,
            // recursively.
            outer.push_back(std::move(value));
        } else {
            outer = Json::object();
            outer["k"] = std::move(value);
        }
        value = std::move(outer);
    }
    const std::string written = writeCanonicalJson(value);
    std::string expected;
    // The last wrap is the outermost, so openings run from the highest i down and closings from 0
    // up. A depth of 3 would give [{"k":[{}]}]; the full depth gives 800002 bytes.
    for (int i = depth - 1; i >= 0; --i) expected += (i % 2 == 0) ? "[" : "{\"k\":";
    expected += "{}";
    for (int i = 0; i < depth; ++i) expected += (i % 2 == 0) ? "]" : "}";
    EXPECT_EQ(written.size(), expected.size());
    // Compared as a plain bool, so that a mismatch does not print both huge strings.
    EXPECT_TRUE(written == expected);
}

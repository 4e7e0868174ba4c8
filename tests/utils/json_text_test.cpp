#include "utils/json_text.h"

#include <gtest/gtest.h>

#include <string>

#include "utils/format_error.h"

namespace vellumby {
namespace {

std::string nestedArrays(int depth, const std::string& inner = "1") {
    return std::string(static_cast<std::size_t>(depth), '[') + inner +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JsonText, AcceptsNestingUpToTheLimitAndRefusesOneLevelMore) {
    EXPECT_NO_THROW(json_text::parse(nestedArrays(json_text::kMaxJsonDepth)));
    EXPECT_THROW(json_text::parse(nestedArrays(json_text::kMaxJsonDepth + 1)), FormatError);
    const std::string objects = std::string(200, '{');
    EXPECT_THROW(json_text::parse("{\"a\":" + nestedArrays(200) + ",\"b\":1}"), FormatError);
    EXPECT_THROW(json_text::parse(objects), FormatError);
}

TEST(JsonText, RefusesAHugeNestingWithoutOverflowingTheStack) {
    // 60,000 levels in 120 KB: the library alone would overflow the stack copying this.
    EXPECT_THROW(json_text::parse(nestedArrays(60000)), FormatError);
    EXPECT_TRUE(json_text::tryParse(nestedArrays(60000)).is_discarded());
}

TEST(JsonText, BracketsInsideStringsAreNoNesting) {
    const std::string brackets = std::string(200, '[') + "\\\"{" + std::string(200, '}');
    const Json parsed = json_text::parse("{\"a\":[\"" + brackets + "\"],\"b\":\"\\\\\"}");
    EXPECT_EQ(parsed["a"][0].get<std::string>(),
              std::string(200, '[') + "\"{" + std::string(200, '}'));
    EXPECT_EQ(parsed["b"].get<std::string>(), "\\");
    // A string that ends on an escaped backslash closes: the brackets after it count again.
    EXPECT_THROW(json_text::parse("[\"\\\\\"," + nestedArrays(json_text::kMaxJsonDepth) + "]"),
                 FormatError);
}

TEST(JsonText, ReadsALongListOfObjectsInOnePass) {
    // A page's operations as another member may write them: 100,000 small objects in 2 MB.
    // Read with the library's callback parser, the list took n * n steps (minutes here).
    std::string text = "[";
    constexpr int kCount = 100000;
    for (int i = 0; i < kCount; ++i) {
        if (i > 0) text += ',';
        text += "{\"insert\":\"line " + std::to_string(i) + "\\n\"}";
    }
    text += ']';
    const Json parsed = json_text::parse(text);
    ASSERT_EQ(parsed.size(), std::size_t(kCount));
    EXPECT_EQ(parsed.back()["insert"].get<std::string>(), "line 99999\n");
}

TEST(JsonText, ReadsAnObjectOfManyMembersInOnePass) {
    // An object of 300,000 members in 4 MB (the attributes of a page's line, say): the library's
    // own parser compared each new name with every one before it (minutes here).
    std::string text = "{";
    constexpr int kCount = 300000;
    for (int i = 0; i < kCount; ++i) {
        if (i > 0) text += ',';
        text += "\"member " + std::to_string(i) + "\":" + std::to_string(i);
    }
    text += '}';
    const Json parsed = json_text::parse(text);
    ASSERT_EQ(parsed.size(), std::size_t(kCount));
    EXPECT_EQ(parsed.begin().key(), "member 0");
    EXPECT_EQ(parsed.back().get<int>(), kCount - 1);
    EXPECT_EQ(parsed["member 123456"].get<int>(), 123456);
}

TEST(JsonText, AMemberNamedTwiceKeepsItsFirstPlaceAndItsLastValue) {
    // As the library reads it, in a small object and in one large enough to be indexed.
    for (const int filler : {0, 40}) {
        std::string text = "{\"a\":1,\"b\":[2]";
        for (int i = 0; i < filler; ++i) text += ",\"f" + std::to_string(i) + "\":0";
        text += ",\"a\":{\"c\":3},\"b\":4}";
        SCOPED_TRACE(text);
        const Json parsed = json_text::parse(text);
        EXPECT_EQ(parsed, Json::parse(text));
        EXPECT_EQ(parsed.dump(), Json::parse(text).dump());
        EXPECT_EQ(parsed.size(), std::size_t(2 + filler));
        EXPECT_EQ(parsed.begin().key(), "a");
        EXPECT_EQ(parsed["a"]["c"].get<int>(), 3);
        EXPECT_EQ(parsed["b"].get<int>(), 4);
    }
}

TEST(JsonText, ReportsEveryFailureAsAFormatError) {
    const char* cases[] = {"", "{", "[1,]", "{\"x\":1e999}", "nul", "\"\\ud800\"", "1 2"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW(json_text::parse(std::string_view(text)), FormatError);
        EXPECT_TRUE(json_text::tryParse(text).is_discarded());
    }
}

// A NUL byte is never part of a JSON text; the parser must not read it as the end of the input
// and take what came before.
TEST(JsonText, RefusesATextThatContainsANulByte) {
    using namespace std::string_literals;
    for (const std::string& text : {"123\0"s, "123\0garbage"s, "[1]\0]"s, "\0"s, "\"a\0b\""s}) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_THROW(json_text::parse(std::string_view(text)), FormatError);
        EXPECT_THROW(json_text::parse(QByteArray::fromStdString(text)), FormatError);
        EXPECT_TRUE(json_text::tryParse(text).is_discarded());
    }
    // An escaped NUL inside a text is still a NUL character of the value.
    EXPECT_EQ(json_text::parse(std::string_view(R"("a\u0000b")")).get<std::string>(), "a\0b"s);
}

TEST(JsonText, RefusesATextOverItsSizeLimitBeforeReadingIt) {
    EXPECT_NO_THROW(json_text::parse(std::string_view("[1,2]"), 5));
    EXPECT_THROW(json_text::parse(std::string_view("[1,2] "), 5), FormatError);
}

// Writes down the events of a walk, one word each.
class EventLog : public json_text::Events {
public:
    void startObject() override { log += "{ "; }
    void endObject() override { log += "} "; }
    void startArray() override { log += "[ "; }
    void endArray() override { log += "] "; }
    void name(std::string& name) override { log += name + ": "; }
    void string(std::string& value) override { log += '"' + value + "\" "; }
    void otherValue() override { log += "_ "; }
    std::string log;
};

TEST(JsonText, AWalkShowsTheEventsInOrderAndRefusesWhatParseRefuses) {
    EventLog events;
    json_text::walk(R"({"a":{"b":"x\ny"},"c":[1,true,null,"z"],"d":{}})", events);
    EXPECT_EQ(events.log, "{ a: { b: \"x\ny\" } c: [ _ _ _ \"z\" ] d: { } } ");

    const std::string refused[] = {"",
                                   "{",
                                   "[1,]",
                                   "{\"x\":1e999}",
                                   "1 2",
                                   std::string("[1]\0", 4),
                                   nestedArrays(json_text::kMaxJsonDepth + 1)};
    for (const std::string& text : refused) {
        SCOPED_TRACE(text.substr(0, 20));
        EventLog ignored;
        EXPECT_THROW(json_text::walk(text, ignored), FormatError);
    }
    EventLog deepest;
    EXPECT_NO_THROW(json_text::walk(nestedArrays(json_text::kMaxJsonDepth), deepest));
    EventLog tooLong;
    EXPECT_THROW(json_text::walk("[1,2] ", tooLong, 5), FormatError);
}

TEST(JsonText, KeepsMemberOrderAndExactIntegers) {
    const Json value = json_text::parse(
        std::string_view(R"({"z":9223372036854775807,"a":-1,"m":1.5,"u":18446744073709551615})"));
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(value.begin().key(), "z");
    EXPECT_EQ(value["z"].get<std::int64_t>(), INT64_MAX);
    EXPECT_TRUE(value["a"].is_number_integer());
    EXPECT_TRUE(value["m"].is_number_float());
    EXPECT_TRUE(value["u"].is_number_unsigned());
    EXPECT_EQ(json_text::parse(QStringLiteral("{\"é\":\"ü\"}"))["é"], "ü");
}

}  // namespace
}  // namespace vellumby

/*
 * Pins down the normal form of a page document, a list of insert operations ending in a newline,
 * and the errors raised for input that cannot take that form. Lists reach the document either from
 * PageOperationListBuilder through fromOperations or from parsed JSON through fromJson, and both
 * end up as the same kind of operation list. The expected values are mostly exact dumps of ordered
 * JSON, so key order counts as well as content. Refusals are checked by message, because the
 * wording tells which rule was broken.
 */
#include "domain/documents/page_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/format_error.h"

using namespace vellumby;
using Json = nlohmann::ordered_json;

TEST(PageDocument, NewDocumentIsOneEmptyLine) {
    PageDocument document;
    EXPECT_EQ(document.toJson(), Json::parse(R"([{"insert":"\n"}])"));
    EXPECT_FALSE(document.isClosed());
    document.close();
    EXPECT_TRUE(document.isClosed());
}

// Adjacent text with equal attributes is joined and empty text is dropped whatever its attributes.
// Here "a" and "b" become "ab", since an empty attribute object counts as none, and "c" and "d"
// become "cd" under the key order of the first. The empty text with "u" leaves no trace, so "e"
// simply follows with its own attributes.
TEST(PageDocument, BuilderKeepsNormalForm) {
    PageOperationListBuilder builder;
    builder.insert(QStringLiteral("a"));
    builder.insert(QString());
    builder.insert(QStringLiteral("b"), Json::object());
    builder.insert(QStringLiteral("c"), Json{{"b", true}, {"i", true}});
    builder.insert(QStringLiteral("d"),
                   Json{{"i", true}, {"b", true}});  // same attributes, other order
    builder.insert(QStringLiteral(""), Json{{"u", true}});
    builder.insert(QStringLiteral("e"), Json{{"b", true}});
    builder.insert(PageOperation(PageDocument::embed(QStringLiteral("hr"), false)));
    // Two equal embeds in a row stay two operations; only text is joined.
    builder.insert(PageOperation(PageDocument::embed(QStringLiteral("hr"), false)));
    builder.insert(QStringLiteral("\n"));
    const auto document = PageDocument::fromOperations(builder.take());
    EXPECT_EQ(document.toJson().dump(),
              R"([{"insert":"ab"},{"insert":"cd","attributes":{"b":true,"i":true}},)"
              R"({"insert":"e","attributes":{"b":true}},{"insert":{"_type":"hr","_inline":false}},)"
              R"({"insert":{"_type":"hr","_inline":false}},{"insert":"\n"}])");
}

// The JSON library's own equality treats 1 and 1.0 as equal, so joining by plain comparison would
// fold "a", "b" and "c" into one operation and lose the number type. Four operations must remain,
// the last being the newline.
TEST(PageDocument, IntegerAndRealAttributesAreNotMerged) {
    const auto document = PageDocument::fromJson(Json::parse(
        R"([{"insert":"a","attributes":{"x":1}},{"insert":"b","attributes":{"x":1.0}},{"insert":"c","attributes":{"x":1}},{"insert":"\n"}])"));
    ASSERT_EQ(document.operations().size(), 4u);
    EXPECT_EQ(document.operations()[1].attributes().dump(), R"({"x":1.0})");
}

TEST(PageDocument, EmbedsKeepTheirDataFirst) {
    // The passed data keeps its order, but its own _type is overridden: "old" vanishes and the
    // real _type and _inline come after source and alt.
    const Json image =
        PageDocument::embed(QStringLiteral("image"), false,
                            Json{{"source", "attachment:1"}, {"_type", "old"}, {"alt", "A"}});
    EXPECT_EQ(image.dump(),
              R"({"source":"attachment:1","alt":"A","_type":"image","_inline":false})");
    const PageOperation operation(image);
    EXPECT_TRUE(operation.isEmbed());
    EXPECT_FALSE(operation.hasAttributes());
    EXPECT_EQ(operation.toJson().dump(),
              R"({"insert":{"source":"attachment:1","alt":"A","_type":"image","_inline":false}})");
}

TEST(PageDocument, RefusesOperationsItDoesNotHold) {
    // Each case pairs a document with the message it must raise. Apart from the fault under test
    // the documents are well formed, for instance the attribute cases end in a newline, so no
    // other rule can produce the error first.
    const std::vector<std::pair<const char*, const char*>> refused = {
        {R"([{"insert":"a\n","attributes":"b"}])", "Page operation attributes must be an object"},
        {R"([{"insert":"a\n","attributes":null}])", "Page operation attributes must be an object"},
        {R"([{"insert":"a\n","attributes":[]}])", "Page operation attributes must be an object"},
        {R"([{"insert":5},{"insert":"\n"}])", "Page operation must insert a text or an embed"},
        {R"([{"insert":null},{"insert":"\n"}])", "Page operation must insert a text or an embed"},
        {R"([{"insert":{"_type":"hr"}},{"insert":"\n"}])",
         "Page embed must have a text _type and a boolean _inline"},
        {R"([{"insert":{"_type":1,"_inline":false}},{"insert":"\n"}])",
         "Page embed must have a text _type and a boolean _inline"},
        {R"([{"insert":{"_type":"hr","_inline":0}},{"insert":"\n"}])",
         "Page embed must have a text _type and a boolean _inline"},
        {R"([{"retain":1},{"insert":"\n"}])", "Page documents hold insert operations only"},
        {R"(["a\n"])", "Page documents hold insert operations only"},
        {R"({"insert":"\n"})", "Page operations must be a list"},
        {R"([])", "Page document must end with a newline"},
        {R"([{"insert":"a"}])", "Page document must end with a newline"},
        {R"([{"insert":"a\n"},{"insert":""}])", nullptr},  // the empty insert is dropped
    };
    // A null message marks input that must be accepted.
    for (const auto& [json, message] : refused) {
        if (!message) {
            EXPECT_NO_THROW(PageDocument::fromJson(Json::parse(json))) << json;
            continue;
        }
        try {
            PageDocument::fromJson(Json::parse(json));
            // Reached only when fromJson returned normally, since a refusal jumps to the handler.
            ADD_FAILURE() << "accepted " << json;
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message().toStdString(), message) << json;
        }
    }
}

TEST(PageDocument, LimitsNestingInsideOperations) {
    const auto nested = [](int depth) {
        // An operation whose attribute value nests `depth` lists: the operation itself,
        // its attributes and the lists make depth + 2 levels.
        return Json::parse(R"([{"insert":"a\n","attributes":{"x":)" + std::string(depth, '[') +
                           std::string(depth, ']') + "}}]");
    };
    // Two levels are taken by the operation and its attributes, so this many lists land exactly on
    // the limit and one more exceeds it. The depth of 200000 checks that extreme nesting still
    // ends in the same error.
    EXPECT_NO_THROW(PageDocument::fromJson(nested(PageDocument::kMaxOperationDepth - 2)));
    for (int depth : {PageDocument::kMaxOperationDepth - 1, 200000}) {
        try {
            PageDocument::fromJson(nested(depth));
            ADD_FAILURE() << "accepted depth " << depth;
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message(), "Page operation is nested too deeply");
        }
    }
}

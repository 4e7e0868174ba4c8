/*
 * Exercises the stored page format: a JSON envelope with format, version and an ops list, which
 * PageContent decodes, encodes, builds from plain text and renders as plain text or Markdown. The
 * ops are a snapshot made of inserts that ends in a newline, and the attributes on a newline
 * format the line it closes. Bad envelopes, bad ops and unreadable JSON surface as FormatError
 * from decode, plainText and markdown alike, while Markdown adds a TypeError for members of the
 * wrong kind. Image sources pass through a resolver supplied by the caller, and decoded documents
 * are closed once a test is done with them.
 */
#include "domain/documents/page_content.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <string>
#include <vector>

#include "utils/format_error.h"
#include "utils/type_error.h"

using namespace vellumby;
using Json = nlohmann::ordered_json;

namespace {

// Page content around the given "ops" array text.
QString page(const char* ops) {
    // The members stand in the order encode writes them and without spaces, so the result serves
    // both as input and as the exact text expected from encode.
    return QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":)") +
           QString::fromUtf8(ops) + QLatin1Char('}');
}

// Resolver that leaves image sources unchanged, for tests where the target does not matter.
QString identity(const QString& source) { return source; }

QString markdownOf(const char* ops) { return PageContent::markdown(page(ops), identity); }

}  // namespace

// An empty string is accepted as a page of one bare newline, the same as a default PageDocument.
// Plain text drops that final newline and gives an empty string, while Markdown still writes the
// empty paragraph as two newlines.
TEST(PageContent, EmptyTextIsAnEmptyPage) {
    auto document = PageContent::decode(QString());
    EXPECT_EQ(document.toJson().dump(), R"([{"insert":"\n"}])");
    document.close();
    EXPECT_EQ(PageContent::plainText(QString()), QString());
    EXPECT_EQ(PageContent::markdown(QString(), identity), QStringLiteral("\n\n"));
    EXPECT_EQ(PageContent::encode(PageDocument()), page(R"([{"insert":"\n"}])"));
}

// Each entry pairs a refused page with its exact message, which shows which check stops it.
// Envelope faults come first, then ops that are not plain inserts, then a missing final newline,
// then faults in attributes or embeds.
TEST(PageContent, DecodeRefusesWhatIsNotAPage) {
    // The version must be a JSON number: the string "1" and the value true are refused, as is 2.
    // An empty insert after "a\n" also fails, because the last op itself has to end in a newline,
    // and so does the numeric insert 7.
    const std::vector<std::pair<QString, const char*>> refused = {
        {QStringLiteral("[]"), "Unsupported page document"},
        {QStringLiteral("\"page\""), "Unsupported page document"},
        {QStringLiteral(R"({"format":"vellumby-page","version":"1","ops":[{"insert":"\n"}]})"),
         "Unsupported page document"},
        {QStringLiteral(R"({"format":"vellumby-page","version":2,"ops":[{"insert":"\n"}]})"),
         "Unsupported page document"},
        {QStringLiteral(R"({"format":"vellumby-page","version":true,"ops":[{"insert":"\n"}]})"),
         "Unsupported page document"},
        {QStringLiteral(R"({"format":"other","version":1,"ops":[{"insert":"\n"}]})"),
         "Unsupported page document"},
        {QStringLiteral(R"({"version":1,"ops":[{"insert":"\n"}]})"), "Unsupported page document"},
        {QStringLiteral(R"({"format":"vellumby-page","version":1})"), "Unsupported page document"},
        {QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":null})"),
         "Unsupported page document"},
        {QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":{"insert":"\n"}})"),
         "Unsupported page document"},
        {page("[]"), "Expected a page snapshot"},
        {page(R"([{"retain":1}])"), "Expected a page snapshot"},
        {page(R"([{"insert":"a"},{"retain":3},{"insert":"\n"}])"), "Expected a page snapshot"},
        {page(R"([{"insert":"a\n","delete":1}])"), "Expected a page snapshot"},
        {page(R"(["a\n"])"), "Expected a page snapshot"},
        {page(R"([{"attributes":{"b":true}},{"insert":"\n"}])"), "Expected a page snapshot"},
        {page(R"([{"insert":"text without newline"}])"), "Page snapshot must end with a newline"},
        {page(
             R"([{"insert":"a\n"},{"insert":{"source":"attachment:x","_type":"image","_inline":false}}])"),
         "Page snapshot must end with a newline"},
        {page(R"([{"insert":"a\n"},{"insert":""}])"), "Page snapshot must end with a newline"},
        {page(R"([{"insert":7}])"), "Page snapshot must end with a newline"},
        {page(R"([{"insert":"a\n","attributes":1}])"),
         "Page operation attributes must be an object"},
        {page(R"([{"insert":{"_type":"image"}},{"insert":"\n"}])"),
         "Page embed must have a text _type and a boolean _inline"},
    };
    for (const auto& [content, message] : refused) {
        try {
            PageContent::decode(content);
            // A non-fatal failure, so the remaining entries are still checked.
            ADD_FAILURE() << "accepted " << content.toStdString();
        } catch (const FormatError& error) {
            EXPECT_EQ(error.message().toStdString(), message) << content.toStdString();
        }
        // The same failure reaches the callers of plainText and markdown.
        EXPECT_THROW(PageContent::plainText(content), FormatError) << content.toStdString();
        EXPECT_THROW(PageContent::markdown(content, identity), FormatError)
            << content.toStdString();
    }
}

TEST(PageContent, DecodeRefusesTextThatIsNotJson) {
    for (const QString& content : {QStringLiteral("plain words"), QStringLiteral("{\"format\":"),
                                   page(R"([{"insert":"\n"}])") + QStringLiteral("x"),
                                   page(R"([{"insert":"lone \ud800 surrogate\n"}])")}) {
        try {
            PageContent::decode(content);
            ADD_FAILURE() << "accepted " << content.toStdString();
        } catch (const FormatError& error) {
            EXPECT_FALSE(error.message().isEmpty());
            // Unreadable text must be told apart from valid JSON that is not a page.
            EXPECT_NE(error.message(), QStringLiteral("Unsupported page document"));
        }
    }
}

TEST(PageContent, EncodesInTheStoredMemberOrder) {
    PageOperationListBuilder builder;
    builder.insert(QStringLiteral("Plan"));
    // The heading sits on the newline, not on the word, because a line's format is stored on the
    // character that ends it.
    builder.insert(QStringLiteral("\n"), Json{{"heading", 1}});
    builder.insert(QStringLiteral("milk"), Json{{"b", true}});
    builder.insert(QStringLiteral("\n"), Json{{"block", "ul"}});
    builder.insert(PageOperation(
        PageDocument::embed(QStringLiteral("image"), false, Json{{"source", "attachment:a1"}})));
    builder.insert(QStringLiteral("\n"));
    const QString content = PageContent::encode(PageDocument::fromOperations(builder.take()));
    // Encoding writes the embed's own data, here source, before _type and _inline, and puts insert
    // before attributes.
    EXPECT_EQ(
        content,
        page(
            R"([{"insert":"Plan"},{"insert":"\n","attributes":{"heading":1}},)"
            R"({"insert":"milk","attributes":{"b":true}},{"insert":"\n","attributes":{"block":"ul"}},)"
            R"({"insert":{"source":"attachment:a1","_type":"image","_inline":false}},{"insert":"\n"}])"));
    EXPECT_EQ(PageContent::plainText(content), QStringLiteral("Plan\nmilk\n"));
    // The resolver receives the stored source and returns the link target, so attachment:a1
    // becomes files/attachment:a1. The missing alt text falls back to the word image.
    EXPECT_EQ(PageContent::markdown(
                  content, [](const QString& source) { return QStringLiteral("files/") + source; }),
              QStringLiteral("# Plan\n\n- **milk**\n![image](<files/attachment:a1>)\n\n"));
}

TEST(PageContent, RoundTripKeepsMemberOrderAndUnknownAttributes) {
    const std::vector<QString> contents = {
        page(R"([{"insert":"x","attributes":{"i":true,"b":true,"color":"#ff0000"}},)"
             R"({"insert":{"_inline":true,"_type":"mention","who":{"z":1,"a":2}}},)"
             R"({"insert":"\n","attributes":{"indent":2,"block":"ol"}}])"),
        page(
            R"([{"insert":"\u00e9\ud83d\ude00 \"q\" \\ /\t"},{"insert":"\n","attributes":{"block":"code"}}])"),
        page(R"([{"insert":"\n"}])"),
    };
    for (const auto& content : contents) {
        auto document = PageContent::decode(content);
        const QString encoded = PageContent::encode(document);
        document.close();
        EXPECT_EQ(Json::parse(encoded.toStdString()).dump(),
                  Json::parse(content.toStdString()).dump());
        // Encoding must be stable: a second decode and encode gives the same text, byte for byte.
        auto again = PageContent::decode(encoded);
        EXPECT_EQ(PageContent::encode(again), encoded);
        again.close();
    }
}

TEST(PageContent, DecodeBringsOperationsIntoNormalForm) {
    // The empty insert vanishes and an empty attributes object counts as none, so "a" and "b" join
    // into "ab". "c" and "d" join because their attributes are equal, and the plain newline stays
    // apart because its attributes differ.
    auto document = PageContent::decode(page(
        R"([{"insert":"a"},{"insert":""},{"insert":"b","attributes":{}},{"insert":"c","attributes":{"b":true}},)"
        R"({"insert":"d","attributes":{"b":true}},{"insert":"\n"}])"));
    EXPECT_EQ(document.toJson().dump(),
              R"([{"insert":"ab"},{"insert":"cd","attributes":{"b":true}},{"insert":"\n"}])");
    document.close();
}

TEST(PageContent, AcceptsVersionOneWrittenAsReal) {
    // The number 1.0 passes as version one, and encoding writes it back as the integer 1.
    auto document = PageContent::decode(
        QStringLiteral(R"({"format":"vellumby-page","version":1.0,"ops":[{"insert":"a\n"}]})"));
    EXPECT_EQ(PageContent::encode(document), page(R"([{"insert":"a\n"}])"));
    document.close();
}

TEST(PageContent, TextThatCannotBeReadIsAFormatErrorForEveryCaller) {
    // A value nested 100000 levels deep, used to show that excessive nesting ends in a FormatError
    // rather than exhausting the stack.
    const QString deep = QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']'));
    const QString head = QStringLiteral(R"("format":"vellumby-page","version":1,)");
    // 1e999 is valid JSON grammar but exceeds the largest double, about 1.8e308. The deep value is
    // placed both after and before the members a page needs, since an unknown member must not
    // change the kind of error.
    const std::vector<std::pair<const char*, QString>> cases = {
        {"a number beyond double range in attributes",
         page(R"([{"insert":"a","attributes":{"x":1e999}},{"insert":"\n"}])")},
        {"a deep value after the operations",
         QStringLiteral("{") + head + QStringLiteral(R"("ops":[{"insert":"a\n"}],"x":)") + deep +
             QLatin1Char('}')},
        {"a deep value followed by another member",
         QStringLiteral(R"({"x":)") + deep + QLatin1Char(',') + head +
             QStringLiteral(R"("ops":[{"insert":"a\n"}]})")},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(PageContent::decode(content), FormatError);
        EXPECT_THROW(PageContent::plainText(content), FormatError);
        EXPECT_THROW(PageContent::markdown(content, identity), FormatError);
    }
}

TEST(PageContent, RefusesDeepValuesInsideTheOperations) {
    // The temporary string lives until the end of the full expression, and page copies its bytes
    // into a QString, so the c_str pointer stays valid long enough.
    const QString content =
        page((R"([{"insert":{"_type":"x","_inline":true,"data":)" + std::string(100000, '[') +
              std::string(100000, ']') + R"(}},{"insert":"\n"}])")
                 .c_str());
    EXPECT_THROW(PageContent::plainText(content), FormatError);
    EXPECT_THROW(PageContent::markdown(content, identity), FormatError);
}

// Building from text appends one newline and plain text removes one, so each text comes back
// unchanged. The text "\n" is stored as "\n\n" and read back as "\n". Markdown signs in the text
// are kept as characters and do not turn into formatting.
TEST(PageContent, FromTextTakesTextLiterally) {
    const struct {
        QString text;
        const char* ops;
    } cases[] = {
        {QString(), R"([{"insert":"\n"}])"},
        {QStringLiteral("one\ntwo"), R"([{"insert":"one\ntwo\n"}])"},
        {QStringLiteral("# Title\n- *item*"), R"([{"insert":"# Title\n- *item*\n"}])"},
        {QStringLiteral("tab\t\"quote\" back\\slash \u00e9 \U0001F600"),
         "[{\"insert\":\"tab\\t\\\"quote\\\" back\\\\slash \xC3\xA9 \xF0\x9F\x98\x80\\n\"}]"},
        {QStringLiteral("\n"), R"([{"insert":"\n\n"}])"},
    };
    for (const auto& c : cases) {
        const QString content = PageContent::fromText(c.text);
        EXPECT_EQ(content, page(c.ops)) << c.text.toStdString();
        EXPECT_EQ(PageContent::plainText(content), c.text) << c.text.toStdString();
    }
    // An unpaired surrogate cannot be stored as UTF-8; it becomes the replacement character.
    const QString broken = QStringLiteral("a") + QChar(char16_t(0xD800)) + QStringLiteral("b");
    EXPECT_EQ(PageContent::plainText(PageContent::fromText(broken)), QStringLiteral("a\ufffdb"));
    // A low surrogate followed by a high one is no valid pair, so each is replaced on its own and
    // two replacement characters result.
    EXPECT_EQ(PageContent::plainText(PageContent::fromText(QString(QChar(char16_t(0xDC00))) +
                                                           QChar(char16_t(0xD800)))),
              QStringLiteral("\ufffd\ufffd"));
    // Decoding gives two unformatted lines.
    auto document = PageContent::decode(PageContent::fromText(QStringLiteral("one\ntwo")));
    // Both lines share one operation, since nothing in their attributes splits them.
    ASSERT_EQ(document.operations().size(), 1u);
    EXPECT_FALSE(document.operations()[0].hasAttributes());
    document.close();
    EXPECT_EQ(PageContent::markdown(PageContent::fromText(QStringLiteral("one\ntwo")), identity),
              QStringLiteral("one\n\ntwo\n\n"));
    // Signs that Markdown would read as a heading or emphasis are escaped on output, so the text
    // still shows literally.
    EXPECT_EQ(
        PageContent::markdown(PageContent::fromText(QStringLiteral("# not *a* heading")), identity),
        QStringLiteral("\\# not \\*a\\* heading\n\n"));
}

// U+FEFF is an ordinary character of the text wherever it stands, also at the start of the
// text, of a line or of an embed's text.
TEST(PageContent, AByteOrderMarkIsTakenLiterally) {
    const QChar mark(char16_t(0xFEFF));
    for (const QString& text :
         {QString(mark), mark + QStringLiteral("a"),
          QStringLiteral("a\n") + mark + QStringLiteral("b"), QString(mark) + mark}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(PageContent::plainText(PageContent::fromText(text)), text);
        // Goes through decode and encode as well, so a mark dropped by any step of the path would
        // show.
        auto document = PageContent::decode(PageContent::fromText(text));
        EXPECT_EQ(PageContent::plainText(PageContent::encode(document)), text);
        document.close();
    }
    // An ordinary literal is used here because a raw one would keep the \xEF\xBB\xBF escapes as
    // text instead of the mark's three UTF-8 bytes.
    EXPECT_EQ(PageContent::plainText(page(
                  "[{\"insert\":{\"text\":\"\xEF\xBB\xBFT\",\"_type\":\"x\",\"_inline\":true}},"
                  "{\"insert\":\"\\n\"}]")),
              mark + QStringLiteral("T"));
    EXPECT_EQ(
        PageContent::markdown(PageContent::fromText(QString(mark) + QStringLiteral("x")), identity),
        QString(mark) + QStringLiteral("x\n\n"));
}

TEST(PageContent, PlainTextJoinsLinesAndEmbedTexts) {
    // An embed contributes its alt if present and not null, otherwise its text, otherwise nothing,
    // as the rule line shows. Values that are not strings appear as their JSON text: 5 gives "5"
    // and [true] gives "[true]". Of the trailing newlines just one is removed, so "a\n\n" gives
    // "a\n".
    const std::vector<std::pair<const char*, QString>> cases = {
        {R"([{"insert":"one\ntwo\n"}])", QStringLiteral("one\ntwo")},
        {R"([{"insert":"one"},{"insert":"\n","attributes":{"heading":1}},{"insert":"two","attributes":{"b":true}},{"insert":"\n"}])",
         QStringLiteral("one\ntwo")},
        {R"([{"insert":"a\n\n"}])", QStringLiteral("a\n")},
        {R"([{"insert":"<"},{"insert":{"source":"s","alt":"A picture","_type":"image","_inline":false}},{"insert":">\n"}])",
         QStringLiteral("<A picture>")},
        {R"([{"insert":{"text":"T","alt":"A","_type":"x","_inline":true}},{"insert":"\n"}])",
         QStringLiteral("A")},
        {R"([{"insert":{"text":"T","_type":"x","_inline":true}},{"insert":"\n"}])",
         QStringLiteral("T")},
        {R"([{"insert":{"text":"T","alt":null,"_type":"x","_inline":true}},{"insert":"\n"}])",
         QStringLiteral("T")},
        {R"([{"insert":{"alt":5,"_type":"x","_inline":true}},{"insert":"\n"}])",
         QStringLiteral("5")},
        {R"([{"insert":{"text":[true],"_type":"x","_inline":true}},{"insert":"\n"}])",
         QStringLiteral("[true]")},
        {R"([{"insert":{"_type":"hr","_inline":false}},{"insert":"\n"}])", QString()},
    };
    for (const auto& [ops, expected] : cases) {
        EXPECT_EQ(PageContent::plainText(page(ops)), expected) << ops;
    }
}

TEST(PageContent, MarkdownLines) {
    // The attributes of the closing newline choose the form of the line. List and quote lines end
    // in one newline, paragraphs and headings in a blank line, and each list indent level adds two
    // spaces, so indent 2 gives four. A block wins over a heading, quotes ignore the indent, a
    // null or negative indent counts as zero, and an unknown block becomes a paragraph. Values are
    // not coerced: checked "true" leaves the box open and heading "2" gives no heading.
    const std::vector<std::pair<const char*, QString>> cases = {
        {R"([{"insert":"a"},{"insert":"\n","attributes":{"block":"ul","indent":1}},{"insert":"b\n"}])",
         QStringLiteral("  - a\nb\n\n")},
        {R"([{"insert":"x"},{"insert":"\n","attributes":{"block":"ul"}},{"insert":"y"},{"insert":"\n","attributes":{"block":"ul"}}])",
         QStringLiteral("- x\n- y\n")},
        {R"([{"insert":"n"},{"insert":"\n","attributes":{"block":"ol","indent":2}}])",
         QStringLiteral("    1. n\n")},
        {R"([{"insert":"done"},{"insert":"\n","attributes":{"block":"cl","checked":true}},{"insert":"open"},{"insert":"\n","attributes":{"block":"cl","checked":"true"}},{"insert":"plain"},{"insert":"\n","attributes":{"block":"cl"}}])",
         QStringLiteral("- [x] done\n- [ ] open\n- [ ] plain\n")},
        {R"([{"insert":"said"},{"insert":"\n","attributes":{"block":"quote","indent":3}}])",
         QStringLiteral("> said\n")},
        {R"([{"insert":"Title"},{"insert":"\n","attributes":{"heading":2}}])",
         QStringLiteral("## Title\n\n")},
        {R"([{"insert":"Title"},{"insert":"\n","attributes":{"heading":"2"}}])",
         QStringLiteral("Title\n\n")},
        {R"([{"insert":"Item"},{"insert":"\n","attributes":{"heading":1,"block":"ul"}}])",
         QStringLiteral("- Item\n")},
        {R"([{"insert":"a\n\nb\n"}])", QStringLiteral("a\n\n\n\nb\n\n")},
        {R"([{"insert":"x"},{"insert":"\n","attributes":{"indent":null,"block":"ul"}}])",
         QStringLiteral("- x\n")},
        {R"([{"insert":"x"},{"insert":"\n","attributes":{"indent":-2,"block":"ul"}}])",
         QStringLiteral("- x\n")},
        {R"([{"insert":{"_type":"hr","_inline":false}},{"insert":"\n"}])",
         QStringLiteral("---\n\n")},
        {R"([{"insert":"a"},{"insert":"\n","attributes":{"block":"other"}}])",
         QStringLiteral("a\n\n")},
    };
    for (const auto& [ops, expected] : cases) {
        EXPECT_EQ(markdownOf(ops), expected) << ops;
    }
}

TEST(PageContent, MarkdownCodeBlocks) {
    // The fence is one backtick longer than the longest run in the block, with a minimum of three:
    // a run of 3 gives 4, a run of 2 gives 3, and runs of 5 and 6 give 7. Neighbouring code lines
    // share one block, and a paragraph between them splits it. Code text is not escaped, and an
    // embed inside it is left out, so "a", rule, "b" becomes "ab".
    const std::vector<std::pair<const char*, QString>> cases = {
        {R"([{"insert":"x = a*b ``` y"},{"insert":"\n","attributes":{"block":"code"}},{"insert":"second <line>"},{"insert":"\n","attributes":{"block":"code"}},{"insert":"after\n"}])",
         QStringLiteral("````\nx = a*b ``` y\nsecond <line>\n````\n\nafter\n\n")},
        {R"([{"insert":"``"},{"insert":"\n","attributes":{"block":"code"}}])",
         QStringLiteral("```\n``\n```\n\n")},
        {R"([{"insert":"a`````b``````"},{"insert":"\n","attributes":{"block":"code"}}])",
         QStringLiteral("```````\na`````b``````\n```````\n\n")},
        {R"([{"insert":"a"},{"insert":{"_type":"hr","_inline":false}},{"insert":"b"},{"insert":"\n","attributes":{"block":"code"}}])",
         QStringLiteral("```\nab\n```\n\n")},
        {R"([{"insert":"\n","attributes":{"block":"code"}}])", QStringLiteral("```\n\n```\n\n")},
        {R"([{"insert":"one"},{"insert":"\n","attributes":{"block":"code"}},{"insert":"p\n"},{"insert":"two"},{"insert":"\n","attributes":{"block":"code"}}])",
         QStringLiteral("```\none\n```\n\np\n\n```\ntwo\n```\n\n")},
    };
    for (const auto& [ops, expected] : cases) {
        EXPECT_EQ(markdownOf(ops), expected) << ops;
    }
}

TEST(PageContent, MarkdownInlineMarks) {
    // Spaces at the edges of marked text, including U+00A0 and U+3000, move outside the marks,
    // because Markdown does not treat ** next to a space as emphasis; marked text of spaces alone
    // gets no marks. Code drops bold, and its fence outgrows the backticks inside. Marks nest with
    // the link outside bold, and underline outside strike outside bold italic. Link targets have
    // spaces and angle brackets percent-encoded, while an existing %20 is kept. Marks of the wrong
    // type, such as "b":"yes", are ignored.
    const std::vector<std::pair<const char*, QString>> cases = {
        {R"([{"insert":" milk ","attributes":{"b":true}},{"insert":"\n"}])",
         QStringLiteral(" **milk** \n\n")},
        {R"([{"insert":"1. point\n"}])", QStringLiteral("1\\. point\n\n")},
        {R"([{"insert":"a`b","attributes":{"c":true,"b":true}},{"insert":"\n"}])",
         QStringLiteral("`` a`b ``\n\n")},
        {R"([{"insert":"*x*","attributes":{"c":true}},{"insert":"\n"}])",
         QStringLiteral("` *x* `\n\n")},
        {R"([{"insert":"site","attributes":{"a":"https://example.org/a b<c>"}},{"insert":"\n"}])",
         QStringLiteral("[site](<https://example.org/a%20b%3Cc%3E>)\n\n")},
        {R"([{"insert":"My Page","attributes":{"a":"wiki:My%20Page","b":true}},{"insert":"\n"}])",
         QStringLiteral("[**My Page**](<wiki:My%20Page>)\n\n")},
        {R"([{"insert":"x","attributes":{"u":true,"s":true,"i":true,"b":true}},{"insert":"\n"}])",
         QStringLiteral("<u>~~***x***~~</u>\n\n")},
        {R"([{"insert":"x","attributes":{"a":5,"b":"yes"}},{"insert":"\n"}])",
         QStringLiteral("x\n\n")},
        {R"([{"insert":"a "},{"insert":"  ","attributes":{"b":true}},{"insert":" z\n"}])",
         QStringLiteral("a    z\n\n")},
        {R"([{"insert":"\\`*_{}[]()#+.!<>|~-=\"","attributes":{"i":true}},{"insert":"\n"}])",
         QStringLiteral("*\\\\\\`\\*\\_\\{\\}\\[\\]\\(\\)\\#\\+\\.\\!\\<\\>\\|\\~\\-=\"*\n\n")},
        {R"([{"insert":"\u00a0\tx\u3000","attributes":{"b":true}},{"insert":"\n"}])",
         QStringLiteral("\u00a0\t**x**\u3000\n\n")},
    };
    for (const auto& [ops, expected] : cases) {
        EXPECT_EQ(markdownOf(ops), expected) << ops;
    }
}

TEST(PageContent, MarkdownImagesGoThroughTheResolver) {
    QStringList asked;
    const auto resolver = [&asked](const QString& source) {
        asked.append(source);
        // "attachment:" is 11 characters long, so mid(11) leaves p1 and the target becomes
        // media/p1.png.
        return source.isEmpty() ? QStringLiteral("missing file")
                                : QStringLiteral("media/") + source.mid(11) + ".png";
    };
    const QString markdown = PageContent::markdown(
        page(
            R"([{"insert":{"source":"attachment:p1","alt":"A [b]","_type":"image","_inline":false},"attributes":{"b":true}},)"
            R"({"insert":"\n"},{"insert":{"_type":"image","_inline":false}},{"insert":"\n"}])"),
        resolver);
    // The alt text is escaped, the bold on the embed has no effect, and the space in the
    // resolver's answer is encoded as %20.
    EXPECT_EQ(markdown,
              QStringLiteral("![A \\[b\\]](<media/p1.png>)\n\n![image](<missing%20file>)\n\n"));
    // The resolver is asked once per image, in page order; an image without a source still reaches
    // it, as an empty string.
    EXPECT_EQ(asked, QStringList({QStringLiteral("attachment:p1"), QString()}));
}

TEST(PageContent, MarkdownRefusesValuesOfTheWrongKind) {
    // A present indent must be an integer: "1", 1.5 and true are all refused, even on a line
    // without a block. An image's source and alt must be strings.
    const std::vector<const char*> refused = {
        R"([{"insert":"x"},{"insert":"\n","attributes":{"block":"ul","indent":"1"}}])",
        R"([{"insert":"x"},{"insert":"\n","attributes":{"block":"ul","indent":1.5}}])",
        R"([{"insert":"x"},{"insert":"\n","attributes":{"indent":true}}])",
        R"([{"insert":{"source":5,"_type":"image","_inline":false}},{"insert":"\n"}])",
        R"([{"insert":{"source":"s","alt":true,"_type":"image","_inline":false}},{"insert":"\n"}])",
    };
    for (const char* ops : refused) {
        // A TypeError and not a FormatError, because these pages decode well and fail just while
        // Markdown is being written.
        EXPECT_THROW(markdownOf(ops), TypeError) << ops;
        // Plain text does not read those members.
        EXPECT_NO_THROW(PageContent::plainText(page(ops))) << ops;
    }
}

// Heading levels and indents turn into repeated characters, so a huge stored number has to be
// capped before it sets the length of the output.
TEST(PageContent, MarkdownBoundsLevelsItRepeats) {
    EXPECT_EQ(
        markdownOf(R"([{"insert":"T"},{"insert":"\n","attributes":{"heading":1000000000000}}])"),
        QStringLiteral("###### T\n\n"));
    // This is 2^64 - 1, which does not fit a signed 64-bit integer; it must still count as a large
    // level and give six signs, not wrap to -1.
    EXPECT_EQ(
        markdownOf(
            R"([{"insert":"T"},{"insert":"\n","attributes":{"heading":18446744073709551615}}])"),
        QStringLiteral("###### T\n\n"));
    EXPECT_EQ(markdownOf(R"([{"insert":"T"},{"insert":"\n","attributes":{"heading":6}}])"),
              QStringLiteral("###### T\n\n"));
    // Level 0 writes no signs but keeps the space that separates them from the text.
    EXPECT_EQ(markdownOf(R"([{"insert":"T"},{"insert":"\n","attributes":{"heading":0}}])"),
              QStringLiteral(" T\n\n"));
    // The indent is 2^63 - 1, and doubling it for two spaces per level would overflow, so the cap
    // has to apply before the multiplication.
    EXPECT_EQ(
        markdownOf(
            R"([{"insert":"i"},{"insert":"\n","attributes":{"block":"ul","indent":9223372036854775807}}])"),
        QString(2 * PageContent::kMaxMarkdownIndent, QLatin1Char(' ')) + QStringLiteral("- i\n"));
}

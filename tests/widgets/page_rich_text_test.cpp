#include "widgets/page_rich_text.h"

#include <gtest/gtest.h>

#include <QTextDocument>
#include <QTextList>

#include "domain/documents/page_content.h"

using namespace vellumby;

namespace {

QString roundTrip(const QString& content) {
    PageDocument page = PageContent::decode(content);
    QTextDocument document;
    page_rich_text::load(document, page);
    page.close();
    PageDocument back = page_rich_text::read(document);
    const QString encoded = PageContent::encode(back);
    back.close();
    return encoded;
}

QString page(const char* ops) {
    return QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":%1})")
        .arg(QString::fromUtf8(ops));
}

TEST(PageRichText, EveryThingTheFormatHoldsSurvivesTheEditorDocument) {
    const char* cases[] = {
        R"([{"insert":"\n"}])",
        R"([{"insert":"Plan"},{"insert":"\n","attributes":{"heading":1}},{"insert":"milk","attributes":{"b":true}},{"insert":"\n","attributes":{"block":"ul"}},{"insert":{"source":"attachment:1f0c","_type":"image","_inline":false}},{"insert":"\n"}])",
        // Inline styles, links, inline code and attributes the editor does not know.
        R"([{"insert":"a","attributes":{"b":true,"i":true,"u":true,"s":true}},{"insert":"b","attributes":{"a":"wiki:My%20Page"}},{"insert":"c","attributes":{"c":true,"color":"#ff0000","size":{"n":1.5}}},{"insert":"\n","attributes":{"align":"center","x":[1,2.0]}}])",
        // Lists with levels, a ticked check item, quotes, code lines, an indented paragraph.
        R"([{"insert":"one\n","attributes":{"block":"ol"}},{"insert":"deeper"},{"insert":"\n","attributes":{"block":"ol","indent":1}},{"insert":"two"},{"insert":"\n","attributes":{"block":"ol"}},{"insert":"done"},{"insert":"\n","attributes":{"block":"cl","checked":true}},{"insert":"open"},{"insert":"\n","attributes":{"block":"cl","checked":false}},{"insert":"said"},{"insert":"\n","attributes":{"block":"quote"}},{"insert":"x = 1\n\ny = 2\n","attributes":{"block":"code"}},{"insert":"pad"},{"insert":"\n","attributes":{"indent":3}}])",
        // Embeds: rules, inline embeds with attributes, images with extra data, unknown kinds.
        R"([{"insert":{"_type":"hr","_inline":false}},{"insert":"\n"},{"insert":"x"},{"insert":{"text":"@Ann","_type":"mention","_inline":true},"attributes":{"b":true}},{"insert":"y\n"},{"insert":{"source":"https://e.org/a.png","alt":"A","title":"T","width":120,"_type":"image","_inline":false}},{"insert":{"source":"attachment:2","_type":"image","_inline":false}},{"insert":"\n"}])",
        // Characters a QTextDocument would otherwise turn into breaks, and an object character.
        R"([{"insert":"a\rb\u2029c\ufdd0d\ufdd1e\u2028f\ufffcg\u00a0h\n"}])",
        // Empty lines and heading levels beyond six.
        R"([{"insert":"\n\n"},{"insert":"deep"},{"insert":"\n","attributes":{"heading":9}},{"insert":"\n","attributes":{"heading":2}}])",
    };
    for (const char* ops : cases) {
        const QString content = page(ops);
        PageDocument normal = PageContent::decode(content);
        const QString expected = PageContent::encode(normal);
        normal.close();
        EXPECT_EQ(roundTrip(content), expected) << ops;
    }
}

// Opening a page in the editor and reading it back changes nothing, also where a line starts
// with U+FEFF.
TEST(PageRichText, AByteOrderMarkAtTheStartOfALineStays) {
    const QChar mark(char16_t(0xFEFF));
    for (const QString& text : {QStringLiteral("a\n") + mark + QStringLiteral("b"), QString(mark),
                                mark + QStringLiteral("x\n") + mark}) {
        SCOPED_TRACE(text.toStdString());
        const QString content = PageContent::fromText(text);
        EXPECT_EQ(roundTrip(content), content);
        EXPECT_EQ(PageContent::plainText(roundTrip(content)), text);
    }
    // Inside a link target and an image source too.
    const QString linked = page(
        "[{\"insert\":\"\xEF\xBB\xBFl\",\"attributes\":{\"a\":\"\xEF\xBB\xBFwiki:P\"}},"
        "{\"insert\":{\"source\":\"\xEF\xBB\xBF"
        "attachment:1\",\"_type\":\"image\",\"_inline\":false}},"
        "{\"insert\":\"\\n\"}]");
    EXPECT_EQ(roundTrip(linked), linked);
}

TEST(PageRichText, ListLinesOfOneRunShareANumberedList) {
    PageDocument page = PageContent::decode(QStringLiteral(
        R"({"format":"vellumby-page","version":1,"ops":[{"insert":"a\n","attributes":{"block":"ol"}},{"insert":"a1\n","attributes":{"block":"ol","indent":1}},{"insert":"b\n","attributes":{"block":"ol"}},{"insert":"p\n"},{"insert":"c\n","attributes":{"block":"ol"}}]})"));
    QTextDocument document;
    page_rich_text::load(document, page);
    page.close();
    const QTextBlock a = document.findBlockByNumber(0);
    const QTextBlock nested = document.findBlockByNumber(1);
    const QTextBlock b = document.findBlockByNumber(2);
    const QTextBlock c = document.findBlockByNumber(4);
    ASSERT_TRUE(a.textList() && nested.textList() && b.textList() && c.textList());
    EXPECT_EQ(a.textList(), b.textList());
    EXPECT_NE(a.textList(), nested.textList());
    EXPECT_EQ(b.textList()->itemText(b), "2.");
    // A paragraph ends the list: the next item starts again at one.
    EXPECT_NE(c.textList(), a.textList());
    EXPECT_EQ(c.textList()->itemText(c), "1.");
    EXPECT_FALSE(document.findBlockByNumber(3).textList());
}

}  // namespace

/*
 * Checks the search marks of a page in two steps: pageSearchMatches() turns a text and keywords
 * into character ranges, and PageSearchHighlight, laid over a QTextEdit, turns matches into boxes.
 * The overlay tests read boxes() after scrolling, new keywords and typing, so the boxes must
 * follow the editor's state without being asked to.
 */
#include "widgets/page_search_highlight.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTextEdit>

#include "support/run_task.h"
#include "support/ui_fixture.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

TEST(PageSearchMatches, FindsKeywordsAsTheRulesSay) {
    // Ranges are start and end, the end not included, counted in QString characters: the Cyrillic
    // word ends at 6 although it takes 12 UTF-8 bytes. Keywords that differ only in case give one
    // range, the longer "planning" wins over "plan" at 0, and "a.b" is taken literally, so "axb"
    // is no match.
    const struct {
        const char* text;
        QStringList keywords;
        QList<TextRange> matches;
    } cases[] = {
        {"plan the plan", {}, {}},
        {"plan the plan", {"", ""}, {}},
        {"Plan the PLAN", {"plan", "PLAN", "plan"}, {{0, 4}, {9, 13}}},
        {"planning plan", {"plan", "planning"}, {{0, 8}, {9, 13}}},
        {"a.b axb (c+d)", {"a.b", "(c+d)"}, {{0, 3}, {8, 13}}},
        {"Привет, ПРИВЕТ", {"привет"}, {{0, 6}, {8, 14}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pageSearchMatches(QString::fromUtf8(c.text), c.keywords), c.matches) << c.text;
    }
}

class PageSearchHighlightTest : public UiTest {};

TEST_F(PageSearchHighlightTest, BoxesFollowTheTextAndItsScrolling) {
    QWidget* window = makeWindow(300, 200);
    auto* edit = new QTextEdit(window);
    edit->resize(300, 200);
    edit->show();
    QString text;
    for (int i = 0; i < 40; ++i) text += QStringLiteral("line %1 nothing here\n").arg(i);
    text += QStringLiteral("the keyword at the end");
    edit->setPlainText(text);
    auto* overlay = new PageSearchHighlight(edit, {QStringLiteral("KEYWORD")});
    settle();
    const QList<QRectF> before = overlay->boxes();
    ASSERT_EQ(before.size(), 1);
    EXPECT_GT(before[0].top(), overlay->height());  // below the visible part
    edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
    settle();
    const QList<QRectF> after = overlay->boxes();
    ASSERT_EQ(after.size(), 1);
    // The scroll bar started at 0 and counts pixels, so the box has to rise by exactly the bar's
    // new value.
    EXPECT_EQ(before[0].top() - after[0].top(), edit->verticalScrollBar()->value());
    EXPECT_TRUE(overlay->rect().contains(after[0].toRect()));
    // Letter case does not change the boxes; typing the word adds one at once.
    overlay->setKeywords({QStringLiteral("keyword")});
    EXPECT_EQ(overlay->boxes(), after);
    edit->moveCursor(QTextCursor::End);
    edit->insertPlainText(QStringLiteral(" keyword"));
    // Read without settle() in between: the new box must be there as soon as the text has changed.
    EXPECT_EQ(overlay->boxes().size(), 2);
    // The overlay never takes the mouse.
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(PageSearchHighlightTest, AMatchOverALineEndIsBoxedOnEachLine) {
    QWidget* window = makeWindow(300, 200);
    auto* edit = new QTextEdit(window);
    edit->resize(300, 200);
    edit->show();
    edit->setPlainText(QStringLiteral("ab\ncd"));
    auto* overlay = new PageSearchHighlight(edit, {QStringLiteral("b\nc")});
    // The document's plain text joins lines with "\n", so the keyword spans the break.
    const auto boxes = overlay->boxes();
    // The one match covers characters 1 to 4 of "ab\ncd": "b" gets a box on the first line and "c"
    // one on the second.
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_LT(boxes[0].top(), boxes[1].top());
}

}  // namespace

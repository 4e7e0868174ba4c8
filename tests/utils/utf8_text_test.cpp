/*
 * Checks that textFromUtf8 keeps a byte order mark as a U+FEFF character wherever it stands, for
 * QByteArray and std::string input alike.
 */
#include "utils/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumby {
namespace {

TEST(Utf8Text, TakesTheBytesLiterallyAlsoALeadingByteOrderMark) {
    const QChar mark(char16_t(0xFEFF));
    // Some literals are split after a hex escape because a following a or b would be read as part
    // of the escape.
    const struct {
        QByteArray utf8;
        QString text;
    } cases[] = {
        {QByteArray("\xEF\xBB\xBF"), QString(mark)},
        {QByteArray("\xEF\xBB\xBF"
                    "a"),
         mark + QStringLiteral("a")},
        {QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF"), QString(mark) + mark},
        {QByteArray("a\xEF\xBB\xBF"), QStringLiteral("a") + mark},
        {QByteArray("\xC3\xA9t\xC3\xA9"), QStringLiteral("\u00e9t\u00e9")},
        // Invalid bytes become U+FFFD, as in QString::fromUtf8.
        {QByteArray("\xEF\xBB\xBF\xFF"), QString(mark) + QChar(char16_t(0xFFFD))},
        {QByteArray("\xFF"
                    "b"),
         QString::fromUtf8("\xFF"
                           "b")},
    };
    for (const auto& c : cases) {
        // Shown as hex because the bytes may not be valid text.
        SCOPED_TRACE(c.utf8.toHex().toStdString());
        EXPECT_EQ(textFromUtf8(c.utf8), c.text);
        EXPECT_EQ(textFromUtf8(c.utf8.toStdString()), c.text);
    }
    // A null byte array must give a null string; for an empty std::string only emptiness is
    // checked.
    EXPECT_TRUE(textFromUtf8(QByteArray()).isNull());
    EXPECT_TRUE(textFromUtf8(std::string()).isEmpty());
}

}  // namespace
}  // namespace vellumby

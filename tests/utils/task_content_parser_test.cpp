/*
 * Runs task lines through TaskContentParser::parse and compares the parts it returns: prefix,
 * date, time, repeat rule, category and the remaining text. The parts are looked for in the whole
 * line, while the clean text loses them only where they lead the line after a prefix. A person
 * reminder marker at the end of a line must not change the parts compared.
 */
#include "utils/task_content_parser.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"

using namespace vellumby;

namespace {

// nullptr stands for a part that must be absent, which differs from an empty string: opt("") holds
// a value.
std::optional<QString> opt(const char* text) {
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

struct Case {
    const char* line;
    const char* prefix;
    const char* date;
    const char* time;
    const char* rule;
    const char* category;
    const char* clean;
};

}  // namespace

TEST(TaskContentParser, SplitsLinesIntoTheirParts) {
    // A date with a year wins over an earlier one without: in NOW 9:00 12.5 9:30 1.1.24 the date
    // is 1.1.24, while the time is the first one, 9:00. The prefix needs no word end, so NOWHERE
    // gives NOW, but the clean text drops it only when white space follows. A part at the very end
    // of the line stays too: NOW @daily [x] keeps [x].
    const Case cases[] = {
        {"DONE 12.05.2024 14:30 @weekly [work] Call mom", "DONE", "12.05.2024", "14:30", "@weekly",
         "work", "Call mom"},
        {"Buy milk at 18:00", nullptr, nullptr, "18:00", nullptr, nullptr, "Buy milk at 18:00"},
        {"NOW", "NOW", nullptr, nullptr, nullptr, nullptr, "NOW"},
        {"NOWHERE to go", "NOW", nullptr, nullptr, nullptr, nullptr, "NOWHERE to go"},
        {"Meet 1.2 at 9:15", nullptr, "1.2", "9:15", nullptr, nullptr, "Meet 1.2 at 9:15"},
        {"Version 1.2.3", nullptr, "2.3", nullptr, nullptr, nullptr, "Version 1.2.3"},
        {"REPEAT 1.2 @daily Stretch", "REPEAT", "1.2", nullptr, "@daily", nullptr, "Stretch"},
        {"REPEATED words", "REPEAT", nullptr, nullptr, nullptr, nullptr, "REPEATED words"},
        {"DONEish", "DONE", nullptr, nullptr, nullptr, nullptr, "DONEish"},
        {"now lower case", nullptr, nullptr, nullptr, nullptr, nullptr, "now lower case"},
        {"NOW 9:00 12.5 Standup", "NOW", "12.5", "9:00", nullptr, nullptr, "Standup"},
        {"NOW 9:00 12.5 9:30 1.1.24 [team-a_1] Plan", "NOW", "1.1.24", "9:00", nullptr, "team-a_1",
         "Plan"},
        {"  NOW   3.4.2025   @monthly   Pay rent  ", "NOW", "3.4.2025", nullptr, "@monthly",
         nullptr, "Pay rent"},
        {"Pay rent @yearly [home]", nullptr, nullptr, nullptr, "@yearly", "home",
         "Pay rent @yearly [home]"},
        {"[bad tag] [ok] text", nullptr, nullptr, nullptr, nullptr, "ok", "[bad tag] [ok] text"},
        {"@hourly stays", nullptr, nullptr, nullptr, nullptr, nullptr, "@hourly stays"},
        {"@daily", nullptr, nullptr, nullptr, "@daily", nullptr, "@daily"},
        {"NOW @daily [x]", "NOW", nullptr, nullptr, "@daily", "x", "[x]"},
        {"12.05.24", nullptr, "12.05.24", nullptr, nullptr, nullptr, "12.05.24"},
        {"On 123.45.6789", nullptr, "23.45.6789", nullptr, nullptr, nullptr, "On 123.45.6789"},
        {"", nullptr, nullptr, nullptr, nullptr, nullptr, ""},
        // White space beyond ASCII separates the leading parts as it is trimmed between them
        // (no-break space, em space, ideographic space, line separator).
        {"NOW\u00A0Buy milk", "NOW", nullptr, nullptr, nullptr, nullptr, "Buy milk"},
        {"DONE\u200312.05.2024\u00A014:30\u3000@weekly\u2028[work]\u00A0Call mom", "DONE",
         "12.05.2024", "14:30", "@weekly", "work", "Call mom"},
        // Digits are ASCII digits only.
        {"NOW \u0661\u0662.\u0660\u0665 x", "NOW", nullptr, nullptr, nullptr, nullptr,
         "\u0661\u0662.\u0660\u0665 x"},
    };
    for (const auto& c : cases) {
        // Names the input line in a failure, since the checks below print only the part that
        // differs.
        SCOPED_TRACE(c.line);
        const TaskParseResult result = TaskContentParser::parse(QString::fromUtf8(c.line));
        EXPECT_EQ(result.prefix, opt(c.prefix));
        EXPECT_EQ(result.date, opt(c.date));
        EXPECT_EQ(result.time, opt(c.time));
        EXPECT_EQ(result.repetitionRule, opt(c.rule));
        EXPECT_EQ(result.categoryId, opt(c.category));
        EXPECT_EQ(result.cleanText, QString::fromUtf8(c.clean));
        // isRepeat() follows the prefix and not the rule, so the DONE line with @weekly is not a
        // repeat. QByteArray makes this compare text instead of pointers.
        EXPECT_EQ(result.isRepeat(), c.prefix && QByteArray(c.prefix) == "REPEAT");
    }
}

TEST(TaskContentParser, IgnoresAPersonReminderMarker) {
    const QString plain = QStringLiteral("NOW 5.3 Birthday call · Anna");
    const QString marked =
        plain + QStringLiteral(" <!-- tessmark:person-reminder:p1:r-2:- -->  \n");
    const auto a = TaskContentParser::parse(plain);
    const auto b = TaskContentParser::parse(marked);
    EXPECT_EQ(b.prefix, a.prefix);
    EXPECT_EQ(b.date, a.date);
    EXPECT_EQ(b.time, a.time);
    EXPECT_EQ(b.cleanText, a.cleanText);
    // Comparing with the literal as well catches the case where both lines are parsed wrongly in
    // the same way.
    EXPECT_EQ(b.cleanText, QStringLiteral("Birthday call · Anna"));
    // The same with a no-break space after the marker.
    const auto c = TaskContentParser::parse(
        plain + QStringLiteral(" <!-- tessmark:person-reminder:p1:r-2:- -->\u00A0"));
    EXPECT_EQ(c.cleanText, a.cleanText);
}

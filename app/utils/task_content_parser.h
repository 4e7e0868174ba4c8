#pragma once

#include <QString>
#include <optional>

namespace vellumby {

// The parts of one line of the task grammar:
// [NOW|DONE|REPEAT] [d.m[.y]] [H:mm] [@daily|@weekly|@monthly|@yearly] [[category]] words
struct TaskParseResult {
    std::optional<QString> prefix;          // "NOW", "DONE" or "REPEAT"
    std::optional<QString> date;            // as written, e.g. "12.05.2024" or "1.2"
    std::optional<QString> time;            // as written, e.g. "9:15"
    std::optional<QString> repetitionRule;  // with its "@"
    std::optional<QString> categoryId;
    QString cleanText;  // the line without its leading parts

    bool isRepeat() const { return prefix == QLatin1String("REPEAT"); }
};

namespace TaskContentParser {

// Prefix, date, time, rule and category are found anywhere in the line; the clean text
// loses only those written at its start (prefix, dates and times, rule, category, each
// followed by white space). A person-reminder marker at the end is ignored.
TaskParseResult parse(const QString& text);

}  // namespace TaskContentParser

}  // namespace vellumby

/*
 * Reads a task line in two passes: it searches the whole text for each part, then peels recognised
 * parts off the start to get the clean text. The search does not shorten the text, so a part
 * written among the words is both reported and kept in the clean text.
 */
#include "utils/task_content_parser.h"

#include <QRegularExpression>

#include "utils/person_reminder_metadata.h"
#include "utils/white_space.h"

namespace vellumby {

namespace {

// The leftmost match wins when a part occurs more than once.
std::optional<QString> firstCapture(const QRegularExpression& pattern, const QString& text) {
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1);
}

// Removes a match of `pattern` (anchored at the start) and trims what remains.
void removeLeading(QString& text, const QRegularExpression& pattern) {
    // Trimming after a removal brings the next part to the very start, the only place where these
    // patterns match.
    const auto match = pattern.match(text);
    if (match.hasMatch()) text = text.mid(match.capturedEnd()).trimmed();
}

}  // namespace

TaskParseResult TaskContentParser::parse(const QString& input) {
    static const QRegularExpression fullDate(QStringLiteral("(\\d{1,2}\\.\\d{1,2}\\.\\d{2,4})"));
    static const QRegularExpression shortDate(QStringLiteral("(\\d{1,2}\\.\\d{1,2})(?!\\.)"));
    static const QRegularExpression time(QStringLiteral("(\\d{1,2}:\\d{2})"));
    static const QRegularExpression rule(QStringLiteral("(@daily|@weekly|@monthly|@yearly)"));
    static const QRegularExpression category(QStringLiteral("\\[([a-zA-Z0-9_-]+)\\]"));

    // The leading parts are removed only when white space follows them; white space here is
    // what the trimming between the steps removes.
    static const QString space = whiteSpaceClass();
    static const QRegularExpression leadingPrefix(
        QStringLiteral("\\A(NOW|DONE|REPEAT)%1+").arg(space));
    static const QRegularExpression leadingFullDate(
        QStringLiteral("\\A\\d+\\.\\d+\\.\\d+%1+").arg(space));
    static const QRegularExpression leadingShortDate(
        QStringLiteral("\\A\\d+\\.\\d+%1+").arg(space));
    static const QRegularExpression leadingTime(QStringLiteral("\\A\\d+:\\d+%1+").arg(space));
    static const QRegularExpression leadingRule(
        QStringLiteral("\\A(@daily|@weekly|@monthly|@yearly)%1+").arg(space));
    static const QRegularExpression leadingCategory(
        QStringLiteral("\\A\\[[a-zA-Z0-9_-]+\\]%1+").arg(space));

    // The marker goes before any search, because digits around a colon in its identifiers could be
    // taken for a time.
    const QString text = PersonReminderMetadata::strip(input).trimmed();

    TaskParseResult result;
    if (text.startsWith(QLatin1String("REPEAT"))) {
        result.prefix = QStringLiteral("REPEAT");
    } else if (text.startsWith(QLatin1String("DONE"))) {
        result.prefix = QStringLiteral("DONE");
    } else if (text.startsWith(QLatin1String("NOW"))) {
        result.prefix = QStringLiteral("NOW");
    }
    // The full date is tried first, as the short pattern alone would take a piece of "12.05.2024".
    result.date = firstCapture(fullDate, text);
    if (!result.date) result.date = firstCapture(shortDate, text);
    result.time = firstCapture(time, text);
    result.repetitionRule = firstCapture(rule, text);
    result.categoryId = firstCapture(category, text);

    QString clean = text;
    removeLeading(clean, leadingPrefix);
    // Repeating the round lets dates and times come in either order: in "9:15 12.05 Call" the
    // first round removes the time and the second the date.
    for (int round = 0; round < 3; ++round) {
        removeLeading(clean, leadingFullDate);
        removeLeading(clean, leadingShortDate);
        removeLeading(clean, leadingTime);
    }
    // Rule and category are tried once, in this order, so in "[home] @daily Water" only the
    // category is removed.
    removeLeading(clean, leadingRule);
    removeLeading(clean, leadingCategory);
    result.cleanText = clean;
    return result;
}

}  // namespace vellumby

#include "utils/task_content_parser.h"

#include <QRegularExpression>

#include "utils/person_reminder_metadata.h"

namespace vellumby {

namespace {

std::optional<QString> firstCapture(const QRegularExpression& pattern, const QString& text) {
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1);
}

// Removes a match of `pattern` (anchored at the start) and trims what remains.
void removeLeading(QString& text, const QRegularExpression& pattern) {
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

    static const QRegularExpression leadingPrefix(QStringLiteral("^(NOW|DONE|REPEAT)\\s+"));
    static const QRegularExpression leadingFullDate(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\s+"));
    static const QRegularExpression leadingShortDate(QStringLiteral("^\\d+\\.\\d+\\s+"));
    static const QRegularExpression leadingTime(QStringLiteral("^\\d+:\\d+\\s+"));
    static const QRegularExpression leadingRule(
        QStringLiteral("^(@daily|@weekly|@monthly|@yearly)\\s+"));
    static const QRegularExpression leadingCategory(QStringLiteral("^\\[[a-zA-Z0-9_-]+\\]\\s+"));

    const QString text = PersonReminderMetadata::strip(input).trimmed();

    TaskParseResult result;
    if (text.startsWith(QLatin1String("REPEAT"))) {
        result.prefix = QStringLiteral("REPEAT");
    } else if (text.startsWith(QLatin1String("DONE"))) {
        result.prefix = QStringLiteral("DONE");
    } else if (text.startsWith(QLatin1String("NOW"))) {
        result.prefix = QStringLiteral("NOW");
    }
    result.date = firstCapture(fullDate, text);
    if (!result.date) result.date = firstCapture(shortDate, text);
    result.time = firstCapture(time, text);
    result.repetitionRule = firstCapture(rule, text);
    result.categoryId = firstCapture(category, text);

    QString clean = text;
    removeLeading(clean, leadingPrefix);
    for (int round = 0; round < 3; ++round) {
        removeLeading(clean, leadingFullDate);
        removeLeading(clean, leadingShortDate);
        removeLeading(clean, leadingTime);
    }
    removeLeading(clean, leadingRule);
    removeLeading(clean, leadingCategory);
    result.cleanText = clean;
    return result;
}

}  // namespace vellumby

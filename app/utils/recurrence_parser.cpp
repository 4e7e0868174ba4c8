/*
 * Decides on which days a repeating task appears and words its rule for display. Rules are
 * compared as exact text; one that is not recognised appears on the start day alone and is
 * described as unknown. The date-time overload reduces both values to calendar days and leaves the
 * decision to the QDate overload.
 */
#include "utils/recurrence_parser.h"

#include <array>

#include "utils/translator.h"

namespace vellumby {

bool RecurrenceParser::shouldShowOnDate(const QString& rule, const QDate& start, const QDate& day) {
    // These two tests must precede the rules, which compare only parts of a date and would also
    // match days before the start.
    if (day < start) return false;
    if (day == start) return true;
    if (rule == QLatin1String("@daily")) return true;
    // A start on Wednesday 1 May 2024 shows again on 8 May, 15 May and so on.
    if (rule == QLatin1String("@weekly")) return day.dayOfWeek() == start.dayOfWeek();
    if (rule == QLatin1String("@monthly")) return day.day() == start.day();
    if (rule == QLatin1String("@yearly"))
        return day.month() == start.month() && day.day() == start.day();
    return false;
}

bool RecurrenceParser::shouldShowOnDate(const QString& rule, const QDateTime& start,
                                        const QDateTime& day, const QTimeZone& zone) {
    // The zone is applied before the date is taken: 23:30 UTC on 1 May is already 2 May at +02:00.
    return shouldShowOnDate(rule, start.toTimeZone(zone).date(), day.toTimeZone(zone).date());
}

QString RecurrenceParser::getPatternDescription(const QString& rule, const QDateTime& dateTime,
                                                const Translator& translator) {
    // The order follows Qt's numbering, where Monday is 1 and Sunday 7, so the index is one less:
    // Wednesday, 3, reads entry 2.
    static constexpr std::array<const char*, 7> weekdays = {
        "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
    static constexpr std::array<const char*, 12> months = {
        "january", "february", "march",     "april",   "may",      "june",
        "july",    "august",   "september", "october", "november", "december"};
    const QString prefix = QStringLiteral("home.tasks_board_page.recurrence.");
    // Without a valid date and time there is no weekday, day, month or time to name.
    if (!dateTime.isValid()) return translator.translate(prefix + QStringLiteral("unknown"));
    const QDate date = dateTime.date();
    const QTime clock = dateTime.time();
    // Both parts are padded to two digits, so five past nine gives "09:05".
    const QString time = QStringLiteral("%1:%2")
                             .arg(clock.hour(), 2, 10, QLatin1Char('0'))
                             .arg(clock.minute(), 2, 10, QLatin1Char('0'));

    if (rule == QLatin1String("@daily")) {
        return translator.translate(prefix + QStringLiteral("daily_at"),
                                    {{QStringLiteral("time"), time}});
    }
    if (rule == QLatin1String("@weekly")) {
        const QString weekday =
            translator.translate(prefix + QStringLiteral("weekdays.") +
                                 QLatin1String(weekdays.at(size_t(date.dayOfWeek() - 1))));
        return translator.translate(
            prefix + QStringLiteral("weekly_at"),
            {{QStringLiteral("weekday"), weekday}, {QStringLiteral("time"), time}});
    }
    if (rule == QLatin1String("@monthly")) {
        return translator.translate(
            prefix + QStringLiteral("monthly_at"),
            {{QStringLiteral("day"), QString::number(date.day())}, {QStringLiteral("time"), time}});
    }
    if (rule == QLatin1String("@yearly")) {
        // Month names live under their own key, outside the recurrence prefix, and are translated
        // before they go into the sentence.
        const QString month =
            translator.translate(QStringLiteral("home.tasks_board_page.months.") +
                                 QLatin1String(months.at(size_t(date.month() - 1))));
        return translator.translate(prefix + QStringLiteral("yearly_at"),
                                    {{QStringLiteral("day"), QString::number(date.day())},
                                     {QStringLiteral("month"), month},
                                     {QStringLiteral("time"), time}});
    }
    return translator.translate(prefix + QStringLiteral("unknown"));
}

}  // namespace vellumby

#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace vellumby {

class Translator;

// The repetition rules "@daily", "@weekly", "@monthly" and "@yearly".
namespace RecurrenceParser {

// Whether a task repeating by `rule` from calendar day `start` shows on `day`: never
// before the start, always on the start day (whatever the rule), then on every day,
// the same weekday, the same day of the month (a start on the 31st shows only in months
// with a 31st) or the same month and day (29 February only in leap years).
bool shouldShowOnDate(const QString& rule, const QDate& start, const QDate& day);
// The same with the start and the day read as calendar days in `zone`.
bool shouldShowOnDate(const QString& rule, const QDateTime& start, const QDateTime& day,
                      const QTimeZone& zone);

// The translated description of the rule at the value's own wall-clock time (named
// arguments time, weekday, day and month as the rule needs them). An invalid date-time
// gives the description of an unknown rule, whatever the rule.
QString getPatternDescription(const QString& rule, const QDateTime& dateTime,
                              const Translator& translator);

}  // namespace RecurrenceParser

}  // namespace vellumby

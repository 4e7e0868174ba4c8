#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>

namespace vellumby {

class Translator;

// Dates for the journal's day headings and the task cards. Relative days are decided by
// calendar day against the given `today` (the caller's local calendar day, e.g. from a
// Clock), so they stay right on days that are 23 or 25 hours long.
namespace DateFormatter {

inline const QString kToday = QStringLiteral("common.dates.today");
inline const QString kYesterday = QStringLiteral("common.dates.yesterday");
inline const QString kTomorrow = QStringLiteral("common.dates.tomorrow");

// Starts making what formatSkeleton needs for the locale on a worker thread, so that the first
// date formatted, a moment later, does not wait for it (or waits less).
void prepareLocale(const QString& localeName);

// The date in the locale's best pattern for an ICU skeleton ("MMMMd" gives "May 17" for "en"
// and "17 мая" for "ru"); ISO text when ICU fails.
QString formatSkeleton(const QDate& date, const QString& skeleton, const QString& localeName);

// The date in the locale's "yMMMd" form, e.g. "Mar 5, 2025" for "en".
QString formatFullDate(const QDate& date, const QString& localeName);

// The date formatted with the ICU date pattern `pattern` ("d MMMM", "EEEE, d MMMM") in the
// locale's language; month and day names take the forms the pattern calls for.
QString formatPattern(const QDate& date, const QString& pattern, const QString& localeName);

// The translation key of today, yesterday or tomorrow, or none for any other date.
std::optional<QString> getRelativeDateKey(const QDate& date, const QDate& today);

// The full date, followed by " (", the translated relative day and ")" when there is one.
QString formatWithRelative(const QDate& date, const QString& localeName, const QDate& today,
                           const Translator& translator);

// "HH:mm" of the value's own wall-clock time.
QString formatTime(const QDateTime& dateTime);

// The translated relative day, ", " and the time; otherwise "dd.MM, HH:mm". Uses the
// value's own wall-clock date and time.
QString formatTaskDateTime(const QDateTime& dateTime, const QDate& today,
                           const Translator& translator);

}  // namespace DateFormatter

}  // namespace vellumby

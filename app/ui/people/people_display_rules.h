#pragma once

#include <QColor>
#include <QDate>
#include <QString>
#include <exception>
#include <optional>
#include <utility>

#include "models/person.h"
#include "models/person_important_date.h"

namespace vellumby::people_display {

// How the people screens show a person, a circle, a date and a failure, how their search
// compares text, and the text forms of yearly dates and quick history entries. Texts come
// from the app's translation service in its current language.

// One of five opaque colours, always the same for the same text (a person's id, or a
// circle's name for the dot beside a circle label).
QColor personColor(const QString& text);
// The 30-bit hash behind personColor (never 0).
quint32 personColorHash(const QString& text);

// Up to two upper-case initials: the first character (grapheme) of the first two words.
QString initials(const QString& displayName);

// The circle's name in the user's language; "all" for none.
QString circleLabel(std::optional<PersonCircle> circle);

// The birthday is the important date whose label is empty after trimming.
bool isBirthday(const PersonImportantDate& date);
// The birthday's title for the birthday, otherwise the label as stored.
QString importantDateLabel(const PersonImportantDate& date);

// How long ago `date` was, seen on `today`: today, yesterday, "n days ago" up to six days,
// otherwise the abbreviated month and day. A date after today shows its month and day too.
QString relativeDate(const QDate& date, const QDate& today);

// Trimmed, lower-cased (full Unicode mapping) and with "ё" read as "е".
QString normalizePeopleSearch(const QString& text);

// The text a failed people action shows inside "people.action_error": a refused linked
// delete by its code and field, anything else as the generic failure.
QString actionError(const std::exception& error);
QString actionError(std::exception_ptr error);

// A yearly date typed as "DD.MM" or "DD.MM.YYYY" (the year exactly four characters), with
// `id` and `label`; none when the text names no existing date (without a year the leap year
// 2000 is tried, so 29.02 is accepted).
std::optional<PersonImportantDate> parseImportantDate(const QString& text, const QString& id,
                                                      const QString& label = {});
// The date as the form shows it: "DD.MM", followed by "." and the year when it has one.
QString importantDateText(const PersonImportantDate& date);
// The full month name and day in the current language, followed by ", " and the year when
// the date has one.
QString formatImportantDate(const PersonImportantDate& date);

// A date in the locale's best pattern for `skeleton` ("MMMMd", "yMMMd", ...) in the current
// language.
QString formatDate(const QDate& date, const QString& skeleton);

// A typed history entry split into a title and details: several lines give the first line as
// title and the others as details; a single line longer than 96 characters is cut at a
// space (or at 96) and its title ends with "…".
std::pair<QString, QString> quickEventParts(const QString& text);

}  // namespace vellumby::people_display

#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>

namespace vellumby {

// The stored forms of instants and calendar dates that repository records are read from.

// The UTC instant of `epochMs` milliseconds since the epoch. Values beyond 8.64e15 ms
// either side of the epoch are refused with an argument error.
QDateTime instantFromEpochMs(qint64 epochMs);

// The calendar date of stored text "YYYY-MM-DD": three "-"-separated integers that name an
// existing date. Anything else is refused with an argument error.
QDate calendarDateFromText(const QString& text);

// The calendar date of stored text for a row of a list, nothing for a date QDate cannot hold:
// the stored form allows the year 0000 (a day another device sent us), which QDate lacks. A list
// leaves such a row out, noted once in the log (without the row's text), instead of failing as
// a whole. Other texts are read as by calendarDateFromText.
std::optional<QDate> listedCalendarDate(const QString& text);

// "YYYY-MM-DD", the year padded to four digits.
QString calendarDateText(const QDate& date);

}  // namespace vellumby

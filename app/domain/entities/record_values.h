#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

namespace vellumby {

// The stored forms of instants and calendar dates that repository records are read from.

// The UTC instant of `epochMs` milliseconds since the epoch. Values beyond 8.64e15 ms
// either side of the epoch are refused with an argument error.
QDateTime instantFromEpochMs(qint64 epochMs);

// The calendar date of stored text "YYYY-MM-DD": three "-"-separated integers that name an
// existing date. Anything else is refused with an argument error.
QDate calendarDateFromText(const QString& text);

// "YYYY-MM-DD", the year padded to four digits.
QString calendarDateText(const QDate& date);

}  // namespace vellumby

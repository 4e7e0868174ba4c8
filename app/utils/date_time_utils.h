#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QTimeZone>
#include <optional>

namespace vellumby {

// The wall-clock time `time` on `date` in `zone`. A wall-clock time that the zone skips
// (the gap of a daylight-saving change) is moved forward by the length of the gap, so
// 02:30 on the day Europe/Berlin springs forward becomes 03:30 summer time.
QDateTime wallClockDateTime(const QDate& date, const QTime& time, const QTimeZone& zone);

// Local midnight of `date` in `zone` (moved forward when the zone skips midnight).
inline QDateTime localMidnight(const QDate& date, const QTimeZone& zone) {
    return wallClockDateTime(date, QTime(0, 0), zone);
}

// ISO-8601 text "YYYY-MM-DDTHH:mm:ss.mmm" of the value's own wall-clock time, followed by
// "Z" when the value is in UTC. A value in a time zone or in local time is written
// without an offset.
QString formatIsoDateTime(const QDateTime& value);

// The value converted to UTC as ISO-8601 text with milliseconds and "Z".
QString formatIsoInstant(const QDateTime& value);

// Reads the ISO-8601 forms of stored dates and times: a date ("2024-03-05" or "20240305")
// alone or followed by "T" or a space and a time ("HH", "HH:mm", "HH:mm:ss", optional
// fraction after "." or ","), then optionally "Z" or an offset (+HH, +HHMM, +HH:MM).
// With a zone designator the result is the UTC instant; without one it is wall-clock time
// in `localZone`. Gives none for any other text and for dates or times that do not exist.
std::optional<QDateTime> parseIsoDateTime(const QString& text, const QTimeZone& localZone);

}  // namespace vellumby

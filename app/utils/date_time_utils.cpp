/*
 * Converts between date-time values and ISO-8601 text and resolves wall-clock times in a zone.
 * Both formatters share one wall-clock writer. The parser matches a single pattern, checks the
 * captured numbers, then either applies the written offset to reach UTC or leaves the time to
 * wallClockDateTime.
 */
#include "utils/date_time_utils.h"

#include <QRegularExpression>
#include <cstdlib>

namespace vellumby {

QDateTime wallClockDateTime(const QDate& date, const QTime& time, const QTimeZone& zone) {
    QDateTime result(date, time, zone);
    if (result.isValid() || !date.isValid() || !time.isValid()) return result;
    // Inside a gap: read the wall-clock time with the offset in force before the gap.
    const QDateTime asUtc(date, time, Qt::UTC);
    // Two days back lies before the gap, even though reading the local time as UTC misplaces it by
    // some hours. For 02:30 in Berlin the offset is 3600 s, giving 01:30 UTC, which the zone shows
    // as 03:30.
    const int offsetBefore = zone.offsetFromUtc(asUtc.addSecs(-2 * 24 * 3600));
    return asUtc.addSecs(-offsetBefore).toTimeZone(zone);
}

namespace {

QString pad(int value, int width) {
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

QString formatWallClock(const QDate& date, const QTime& time) {
    const int year = date.year();
    QString yearText;
    if (year >= 0 && year <= 9999) {
        yearText = pad(year, 4);
    } else {
        // The sign is written apart from the padded digits: 12024 becomes "+012024" and -5 becomes
        // "-000005".
        yearText = (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) + pad(std::abs(year), 6);
    }
    return yearText + QLatin1Char('-') + pad(date.month(), 2) + QLatin1Char('-') +
           pad(date.day(), 2) + QLatin1Char('T') + pad(time.hour(), 2) + QLatin1Char(':') +
           pad(time.minute(), 2) + QLatin1Char(':') + pad(time.second(), 2) + QLatin1Char('.') +
           pad(time.msec(), 3);
}

}  // namespace

QString formatIsoDateTime(const QDateTime& value) {
    const QString text = formatWallClock(value.date(), value.time());
    return value.timeSpec() == Qt::UTC ? text + QLatin1Char('Z') : text;
}

QString formatIsoInstant(const QDateTime& value) {
    const QDateTime utc = value.toUTC();
    return formatWallClock(utc.date(), utc.time()) + QLatin1Char('Z');
}

std::optional<QDateTime> parseIsoDateTime(const QString& text, const QTimeZone& localZone) {
    // The year gives digits back until month and day have two each, so "20240305" splits into
    // 2024, 03 and 05. Unlike "$", "\\z" also refuses a trailing newline.
    static const QRegularExpression pattern(
        QStringLiteral("\\A([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
                       "(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
                       "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?\\z"));
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;

    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    if (!date.isValid()) return std::nullopt;
    const int hour = match.captured(4).isEmpty() ? 0 : match.captured(4).toInt();
    const int minute = match.captured(5).isEmpty() ? 0 : match.captured(5).toInt();
    const int second = match.captured(6).isEmpty() ? 0 : match.captured(6).toInt();
    int millis = 0;
    if (const QString fraction = match.captured(7); !fraction.isEmpty()) {
        // Padded, then cut to three digits without rounding: "5" gives 500 and "1239" gives 123.
        millis = (fraction + QStringLiteral("00")).left(3).toInt();
    }
    // QTime ends at 23:59:59.999, so hour 24 and second 60 are refused.
    const QTime time(hour, minute, second, millis);
    if (!time.isValid()) return std::nullopt;

    if (match.captured(8).isEmpty()) return wallClockDateTime(date, time, localZone);

    QDateTime utc(date, time, Qt::UTC);
    if (!match.captured(9).isEmpty()) {
        const int hours = match.captured(10).toInt();
        const int minutes = match.captured(11).isEmpty() ? 0 : match.captured(11).toInt();
        if (minutes > 59) return std::nullopt;
        const int offset = (hours * 60 + minutes) * 60;
        // Local time runs ahead of UTC by a positive offset, so it is subtracted: 10:00+02:00
        // becomes 08:00 UTC.
        utc = utc.addSecs(match.captured(9) == QLatin1String("-") ? offset : -offset);
    }
    return utc;
}

}  // namespace vellumby

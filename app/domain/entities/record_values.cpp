/*
 * Converts stored instants and calendar dates to Qt values and dates back to text. Unreadable
 * values raise ArgumentError, and listedCalendarDate intercepts the year 0000 before the strict
 * parser sees it. One process-wide flag keeps that case to a single log line.
 */
#include "domain/entities/record_values.h"

#include <QLoggingCategory>
#include <QStringList>
#include <atomic>

#include "utils/errors.h"

namespace vellumby {

namespace {
// 100,000,000 days of 86,400,000 ms; the bound itself is still accepted on both sides.
constexpr qint64 kMaxEpochMs = 8'640'000'000'000'000LL;

Q_LOGGING_CATEGORY(lcRecordValues, "vellumby.record_values")

std::atomic_bool unlistedDateNoted{false};
}  // namespace

QDateTime instantFromEpochMs(qint64 epochMs) {
    if (epochMs > kMaxEpochMs || epochMs < -kMaxEpochMs) {
        throw ArgumentError(QStringLiteral("epochMs"),
                            QStringLiteral("is outside the range of a date-time"),
                            QString::number(epochMs));
    }
    return QDateTime::fromMSecsSinceEpoch(epochMs, Qt::UTC);
}

QDate calendarDateFromText(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('-'));
    if (parts.size() == 3) {
        bool yearOk = false, monthOk = false, dayOk = false;
        const int year = parts[0].toInt(&yearOk);
        const int month = parts[1].toInt(&monthOk);
        const int day = parts[2].toInt(&dayOk);
        // Widths are not checked, so "2024-2-3" is read, while "2024-02-30" fails isValid.
        const QDate date(year, month, day);
        if (yearOk && monthOk && dayOk && date.isValid()) return date;
    }
    throw ArgumentError(QStringLiteral("date"), QStringLiteral("is not a calendar date YYYY-MM-DD"),
                        text);
}

std::optional<QDate> listedCalendarDate(const QString& text) {
    if (text.startsWith(QLatin1String("0000-"))) {
        // exchange returns the previous value, so only the first caller logs, even with several
        // threads.
        if (!unlistedDateNoted.exchange(true)) {
            qCWarning(lcRecordValues) << "rows dated in the year 0000 are left out of the lists";
        }
        return std::nullopt;
    }
    return calendarDateFromText(text);
}

QString calendarDateText(const QDate& date) {
    // 7 March 985 becomes "0985-03-07".
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

}  // namespace vellumby

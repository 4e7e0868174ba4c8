/*
 * Converts a wall-clock schedule to the form the store accepts and back for display. Storing falls
 * back to a UTC wall clock when the offset is refused; showing applies the same offset test to the
 * device's zone to recognise that case.
 */
#include "utils/task_schedule.h"

#include <QStringList>
#include <cstdlib>

#include "sync/contracts/sync_v5_value_forms.h"
#include "utils/date_time_utils.h"

namespace vellumby::TaskSchedule {

namespace {

const QString kStoredUtcOffset = QStringLiteral("+00:00");

}  // namespace

QString formatUtcOffset(qint64 seconds) {
    // The sign comes from the truncated minutes: -12600 seconds are -210 minutes, "-03:30", while
    // -30 seconds give "+00:00".
    const qint64 minutes = seconds / 60;  // truncated towards zero
    const qint64 magnitude = std::llabs(minutes);
    return QString(minutes < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(magnitude / 60, 2, 10, QLatin1Char('0'))
               .arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

bool repeats(const std::optional<QString>& recurrenceRule) {
    return recurrenceRule.has_value() && !recurrenceRule->isEmpty();
}

bool isStorableOffset(const QString& text) {
    return SyncV5ValueForms::isUtcOffset(text.toStdString());
}

Stored stored(const QDate& date, const QTime& time, qint64 offsetSeconds) {
    // Seconds are dropped and the offset is subtracted: 09:15 at +05:45 is the instant 03:30 UTC.
    const QDateTime instant =
        QDateTime(date, QTime(time.hour(), time.minute()), Qt::UTC).addSecs(-offsetSeconds);
    QString offset = formatUtcOffset(offsetSeconds);
    // This value is still marked as UTC; only its date and time fields are used, as the local
    // reading.
    QDateTime wallClock = instant.addSecs(offsetSeconds);
    if (!isStorableOffset(offset)) {
        offset = kStoredUtcOffset;
        wallClock = instant;
    }
    return Stored{instant, wallClock.date(), wallClock.time().toString(QStringLiteral("HH:mm")),
                  offset};
}

Stored stored(const QDateTime& local) {
    return stored(local.date(), local.time(), local.offsetFromUtc());
}

std::optional<QTime> localTime(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QStringList parts = text->split(QLatin1Char(':'));
    if (parts.size() != 2) return std::nullopt;
    bool hourOk = false, minuteOk = false;
    const int hour = parts[0].toInt(&hourOk);
    const int minute = parts[1].toInt(&minuteOk);
    const QTime time(hour, minute);
    // A failed toInt gives 0, which would pass as a valid hour or minute, so the flags are checked
    // as well.
    if (!hourOk || !minuteOk || !time.isValid()) return std::nullopt;
    return time;
}

Shown shown(const QDate& date, const QTime& time, const std::optional<QString>& utcOffset,
            const QTimeZone& zone) {
    // "+00:00" alone does not prove the fallback, so the zone's offset at that instant must also
    // be one the store refuses.
    if (utcOffset == kStoredUtcOffset) {
        const QDateTime instant(date, time, Qt::UTC);
        const QString zoneOffset = formatUtcOffset(zone.offsetFromUtc(instant));
        if (!isStorableOffset(zoneOffset)) return Shown{instant.toTimeZone(zone), zoneOffset};
    }
    return Shown{wallClockDateTime(date, time, zone), utcOffset};
}

}  // namespace vellumby::TaskSchedule

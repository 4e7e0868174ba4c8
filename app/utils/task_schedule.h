#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QTimeZone>
#include <optional>

namespace vellumby {

// When a task happens: whether it repeats, and how a timed task's wall-clock schedule is
// stored and shown. Stored tasks (and the sync contract) take only the 32 offsets of the
// account settings; a schedule read at any other offset (Newfoundland, Nepal, Adelaide in
// summer) keeps its instant and is written in UTC, and is shown again in the device's zone.
namespace TaskSchedule {

// "+05:30", "-03:30", "+00:00": a UTC offset in whole minutes, truncated towards zero.
QString formatUtcOffset(qint64 seconds);

// Whether a task with this stored rule repeats. A repeating task is never marked done or not
// done, on any screen.
bool repeats(const std::optional<QString>& recurrenceRule);

// A timed task's schedule as the store keeps it.
struct Stored {
    QDateTime instant;  // UTC
    QDate localDate;
    QString localTime;  // "HH:mm"
    QString utcOffset;  // one the store accepts
};

// Whether the store takes this offset text.
bool isStorableOffset(const QString& text);

// The wall-clock `date` and `time` (to the minute) read at `offsetSeconds`.
Stored stored(const QDate& date, const QTime& time, qint64 offsetSeconds);
// The wall-clock date and time of `local`, read at its own offset.
Stored stored(const QDateTime& local);

// A stored schedule as the screens show it.
struct Shown {
    QDateTime wallClock;               // in the device's zone
    std::optional<QString> utcOffset;  // the offset that wall clock is read in
};

// A stored local time "HH:mm" (or "H:m") as a time of day, when both parts are whole numbers
// of a valid time.
std::optional<QTime> localTime(const std::optional<QString>& text);

// The stored wall clock shown in `zone` with its stored offset (a task keeps its hour when
// the device moves to another zone), except for a schedule that was written in UTC because
// `zone`'s offset at that instant cannot be stored: that one is its instant in `zone`, with
// `zone`'s offset.
Shown shown(const QDate& date, const QTime& time, const std::optional<QString>& utcOffset,
            const QTimeZone& zone);

}  // namespace TaskSchedule

}  // namespace vellumby

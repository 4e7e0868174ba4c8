#pragma once

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

namespace vellumby {

// The current instant and the device's time zone. Every rule that depends on "now",
// "today" or local time reads them from a Clock so that it can be driven in tests.
class Clock {
public:
    virtual ~Clock() = default;

    // The current instant, in UTC.
    virtual QDateTime now() const = 0;
    // The zone in which local wall-clock times and calendar days are read.
    virtual QTimeZone timeZone() const = 0;

    // The current instant as wall-clock time of timeZone().
    QDateTime localNow() const { return now().toTimeZone(timeZone()); }
    // The local calendar day of the current instant.
    QDate today() const { return localNow().date(); }
};

// The machine's clock and time zone.
class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    QTimeZone timeZone() const override { return QTimeZone::systemTimeZone(); }
};

// A clock that stands still at a given instant in a given zone until it is moved.
class FixedClock final : public Clock {
public:
    FixedClock(QDateTime now, QTimeZone zone) : now_(now.toUTC()), zone_(std::move(zone)) {}

    QDateTime now() const override { return now_; }
    QTimeZone timeZone() const override { return zone_; }

    void setNow(const QDateTime& now) { now_ = now.toUTC(); }
    void setTimeZone(const QTimeZone& zone) { zone_ = zone; }

private:
    QDateTime now_;
    QTimeZone zone_;
};

}  // namespace vellumby

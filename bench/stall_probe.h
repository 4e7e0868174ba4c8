#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

// The worst lateness of a 10 ms timer on the calling thread while the probe lives: the
// longest stall of that thread's event loop.
class StallProbe {
public:
    static constexpr int kTickMs = 10;

    StallProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kTickMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0) worstNs_ = std::max(worstNs_, now - last_ - qint64(kTickMs) * 1000000);
            last_ = now;
        });
        clock_.start();
        timer_.start();
    }
    double worstMs() const { return double(worstNs_) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 worstNs_ = 0;
};

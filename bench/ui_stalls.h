#pragma once

// Timing a user's action in a real window by the longest stall of the UI thread (a 10 ms
// timer's worst lateness) from the action until its outcome is on screen.
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "stall_probe.h"
#include "support/run_task.h"

namespace vellumby::bench {

// The widget of that name and type that shows in `window`, or null.
template <typename T = QWidget>
T* shown(QWidget& window, const QString& name) {
    for (T* widget : window.findChildren<T*>(name))
        if (widget->isVisible()) return widget;
    return nullptr;
}

// Clicks the widget of that name once it shows; ends the program when it never does.
inline void click(QWidget& window, const QString& name) {
    QWidget* button = nullptr;
    if (!test::processEventsUntil([&] { return (button = shown(window, name)) != nullptr; })) {
        std::fprintf(stderr, "no shown %s\n", qPrintable(name));
        std::exit(1);
    }
    QTest::mouseClick(button, Qt::LeftButton);
}

// The worst stall from `act` until `done` holds.
template <typename Act, typename Done>
double stallOf(const char* what, Act act, Done done) {
    StallProbe probe;
    QTest::qWait(50);
    act();
    if (!test::processEventsUntil(done, 120000)) {
        std::fprintf(stderr, "%s: never done\n", what);
        std::exit(1);
    }
    QTest::qWait(50);
    return probe.worstMs();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The worst stall of each step of `steps` (each until `done` holds), and their median.
template <typename Step, typename Done>
std::pair<double, double> stallsOf(const char* what, int steps, Step step, Done done) {
    std::vector<double> stalls;
    for (int i = 0; i < steps; ++i)
        stalls.push_back(stallOf(
            what, [&] { step(i); }, [&] { return done(i); }));
    return {*std::max_element(stalls.begin(), stalls.end()), median(stalls)};
}

// Waits `ms` of the event loop, then holds.
inline auto after(int ms) {
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    return [clock, ms] { return clock->elapsed() >= ms; };
}

}  // namespace vellumby::bench

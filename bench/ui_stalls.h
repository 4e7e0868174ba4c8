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

// Whether a widget of `window` whose name starts with `prefix` (a tab's view) shows.
inline bool tabShown(QWidget& window, const QString& prefix) {
    for (QWidget* widget : window.findChildren<QWidget*>())
        if (widget->objectName().startsWith(prefix) && widget->isVisible()) return true;
    return false;
}

// The stalls of the switches to the people tab: the first one, and the median of all.
struct TabSwitches {
    double first;
    double median;
};

// To the people tab and back to the journal, five times: the stalls of the switches to the
// people tab, the reference of the benches over the whole window. The i-th switch lasts until
// the tab shows and `arrived(i)` holds.
template <typename Arrived>
TabSwitches peopleTabSwitches(QWidget& window, Arrived arrived) {
    std::vector<double> switches;
    for (int i = 0; i < 5; ++i) {
        switches.push_back(stallOf(
            "people tab", [&] { click(window, QStringLiteral("shell-tab-1")); },
            [&] { return tabShown(window, QStringLiteral("people-")) && arrived(i); }));
        stallOf(
            "journal", [&] { click(window, QStringLiteral("knowledge-base-dropdown")); },
            [&] { return tabShown(window, QStringLiteral("journal_repository_view")); });
    }
    return {switches.front(), median(switches)};
}

inline TabSwitches peopleTabSwitches(QWidget& window) {
    return peopleTabSwitches(window, [](int) { return true; });
}

// Waits `ms` of the event loop, then holds.
inline auto after(int ms) {
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    return [clock, ms] { return clock->elapsed() >= ms; };
}

}  // namespace vellumby::bench

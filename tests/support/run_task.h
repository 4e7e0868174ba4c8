#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>

#include "support/qt_printers.h"

namespace vellumby::test {

// Runs the event loop until `task` has finished, then gives its result or rethrows its
// exception. A slow machine is not a failure: after `noticeMs` it says on the error output
// which task it still waits for, and waits on (a task that never ends is ended by the test
// run's own time limit, the running test's name in its output). It never leaves a task running
// over this frame, which the task's end would write to.
template <typename T>
T runTask(QCoro::Task<T> task, int noticeMs = 20000) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    auto wrapper = [&](QCoro::Task<T> inner) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
            } else {
                result.emplace(co_await std::move(inner));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = wrapper(std::move(task));
    if (!done) {
        QTimer notice;
        notice.setSingleShot(true);
        QObject::connect(&notice, &QTimer::timeout, [noticeMs] {
            std::fprintf(stderr, "runTask: still waiting for a task after %d ms\n", noticeMs);
        });
        notice.start(noticeMs);
        while (!done) loop.exec();
    }
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Runs the event loop until `condition` holds or `timeoutMs` has passed; gives the condition.
// The default is generous: a wait that succeeds ends at once, and a machine running the
// sanitizers under load (more tests at once than cores) can take seconds for what takes
// milliseconds alone.
template <typename F>
bool processEventsUntil(F condition, int timeoutMs = 60000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Lets queued events run for a while (to show that something does NOT happen).
inline void settle(int ms = 50) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace vellumby::test

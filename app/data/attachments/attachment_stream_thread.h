#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "utils/async_event.h"
#include "utils/thread_context.h"

// The attachment stream thread: one event-loop thread of the process on which blob bytes
// travel between the account server and the blob store. The HTTP exchanges of uploads and
// downloads run there (an upload's file read and hashed as Qt asks for it, a download's
// chunks taken as they arrive and handed to the store), so the UI thread handles none of a
// transfer's chunks, only its start and its end. Started on first use; stopped when the
// application object goes.
namespace vellumby::attachment_stream {

// An object that lives on the stream thread.
QObject* context();
// Whether the caller runs on the stream thread.
bool isCurrent();

namespace detail {

template <typename R>
struct Outcome {
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
    std::exception_ptr error;
};

// Runs on the stream thread and reports to `waiter`'s thread through `done`.
template <typename R>
QCoro::Task<void> drive(std::function<QCoro::Task<R>()> work, std::shared_ptr<Outcome<R>> outcome,
                        AsyncEvent done, QObject* waiter) {
    try {
        if constexpr (std::is_void_v<R>) {
            co_await work();
        } else {
            outcome->value.emplace(co_await work());
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    // What `work` holds is released on this thread.
    work = nullptr;
    // Completed on the waiting thread, which alone touches the event's waiters.
    postToContext(waiter, [done]() mutable { done.set(); });
}

}  // namespace detail

// Starts the task that `work` makes on the stream thread and resumes the awaiting coroutine
// on its own thread with the task's result, or the exception it threw. On the stream thread
// itself the task simply runs.
template <typename R>
QCoro::Task<R> run(std::function<QCoro::Task<R>()> work) {
    if (isCurrent()) {
        if constexpr (std::is_void_v<R>) {
            co_await work();
            co_return;
        } else {
            co_return co_await work();
        }
    }
    auto outcome = std::make_shared<detail::Outcome<R>>();
    AsyncEvent done;
    postToContext(context(), [work = std::move(work), outcome, done,
                              waiter = currentThreadContext()]() mutable {
        // Left to run to its end: it reports through `done`.
        detail::drive<R>(std::move(work), outcome, done, waiter);
    });
    co_await done;
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

}  // namespace vellumby::attachment_stream

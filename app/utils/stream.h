#pragma once

#include <QCoro/QCoroTask>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "utils/async_event.h"

namespace vellumby {

// The handle of one listener of a stream. Cancels the listener when it is destroyed.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (auto fn = std::exchange(cancel_, {})) fn();
    }
    bool active() const { return bool(cancel_); }

private:
    std::function<void()> cancel_;
};

// A stream of immutable values (a live query and what is derived from it). Nothing runs
// until someone listens; every listener gets its own run of the source.
template <typename T>
class Stream {
public:
    using DataSink = std::function<void(const T&)>;
    using ErrorSink = std::function<void(std::exception_ptr)>;
    using SubscribeFn = std::function<Subscription(DataSink, ErrorSink)>;

    Stream() = default;
    explicit Stream(SubscribeFn subscribe) : subscribe_(std::move(subscribe)) {}

    Subscription listen(DataSink onData, ErrorSink onError = {}) const {
        if (!onError) onError = [](std::exception_ptr) {};
        return subscribe_(std::move(onData), std::move(onError));
    }

    template <typename F>
    auto map(F fn) const -> Stream<std::decay_t<std::invoke_result_t<F, const T&>>> {
        using U = std::decay_t<std::invoke_result_t<F, const T&>>;
        auto subscribe = subscribe_;
        return Stream<U>([subscribe, fn](typename Stream<U>::DataSink onData,
                                         typename Stream<U>::ErrorSink onError) {
            return subscribe(
                [fn, onData, onError](const T& value) {
                    std::optional<U> mapped;
                    try {
                        mapped.emplace(fn(value));
                    } catch (...) {
                        onError(std::current_exception());
                        return;
                    }
                    onData(*mapped);
                },
                onError);
        });
    }

    // A stream whose every listener is told `error` (from the event loop, not inside listen).
    static Stream<T> failing(std::exception_ptr error) {
        return Stream<T>([error](DataSink, ErrorSink onError) {
            auto alive = std::make_shared<bool>(true);
            postToContext(currentThreadContext(), [alive, onError, error] {
                if (*alive) onError(error);
            });
            return Subscription([alive] { *alive = false; });
        });
    }

    explicit operator bool() const { return bool(subscribe_); }

private:
    SubscribeFn subscribe_;
};

// Waits for the first value (or error) of a stream, then cancels the listener.
template <typename T>
QCoro::Task<T> firstOf(Stream<T> stream) {
    auto state = std::make_shared<std::pair<std::optional<T>, std::exception_ptr>>();
    AsyncEvent done;
    Subscription subscription = stream.listen(
        [state, done](const T& value) mutable {
            if (!state->first && !state->second) state->first = value;
            done.set();
        },
        [state, done](std::exception_ptr error) mutable {
            if (!state->first && !state->second) state->second = error;
            done.set();
        });
    co_await done;
    subscription.cancel();
    if (state->second) std::rethrow_exception(state->second);
    co_return std::move(*state->first);
}

}  // namespace vellumby

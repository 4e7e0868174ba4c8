#pragma once

#include <QObject>
#include <coroutine>
#include <memory>
#include <vector>

#include "utils/thread_context.h"

namespace vellumby {

// A one-shot completion that any number of coroutines can await. `set` completes it;
// waiters resume from their own thread's event loop, never inside `set`.
class AsyncEvent {
public:
    bool isSet() const { return state_->set; }

    void set() {
        if (state_->set) return;
        state_->set = true;
        auto waiters = std::move(state_->waiters);
        state_->waiters.clear();
        for (auto& waiter : waiters) {
            auto handle = waiter.handle;
            postToContext(waiter.context, [handle] { handle.resume(); });
        }
    }

    auto operator co_await() const {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->set; }
            void await_suspend(std::coroutine_handle<> handle) {
                state->waiters.push_back({currentThreadContext(), handle});
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{state_};
    }

private:
    struct Waiter {
        QObject* context;
        std::coroutine_handle<> handle;
    };
    struct State {
        bool set = false;
        std::vector<Waiter> waiters;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vellumby

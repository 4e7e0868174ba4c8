/*
 * Hands each published value to many listeners, each on its own thread. Listening adds an entry to
 * the shared state; publishing copies the entries and posts one call per entry to its context; the
 * Subscription's callback clears the entry's flag and removes it. One mutex guards the list, the
 * ids and the closed flag.
 */
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "utils/stream.h"
#include "utils/thread_context.h"

namespace vellumby {

// A broadcast stream of values: every listener receives each value published after it
// started listening, from its own thread's event loop, in publication order. After `close`
// nothing more is published and new listeners receive nothing; values published before it
// are still delivered.
template <typename T>
class Broadcast {
public:
    Broadcast() : state_(std::make_shared<State>()) {}

    Stream<T> stream() const {
        auto state = state_;
        return Stream<T>([state](typename Stream<T>::DataSink onData,
                                 typename Stream<T>::ErrorSink) {
            std::lock_guard guard(state->mutex);
            if (state->closed) return Subscription();
            auto alive = std::make_shared<std::atomic<bool>>(true);
            const quint64 id = ++state->nextId;
            state->listeners.push_back({id, currentThreadContext(), std::move(onData), alive});
            // Held weakly so that a Subscription does not keep the state alive; once the state is
            // gone there is no list left to erase from.
            std::weak_ptr<State> weak = state;
            return Subscription([weak, id, alive] {
                // Erasing the entry only stops later publishes. The flag also silences calls
                // already posted but not yet run.
                alive->store(false);
                if (auto owner = weak.lock()) {
                    std::lock_guard guard(owner->mutex);
                    std::erase_if(owner->listeners, [id](const Listener& l) { return l.id == id; });
                }
            });
        });
    }

    void publish(const T& value) {
        // Copied so that the mutex, which is not recursive, is free again before anything is
        // posted.
        std::vector<Listener> listeners;
        {
            std::lock_guard guard(state_->mutex);
            if (state_->closed) return;
            listeners = state_->listeners;
        }
        for (const auto& listener : listeners) {
            postToContext(listener.context, [alive = listener.alive, sink = listener.sink, value] {
                if (alive->load()) sink(value);
            });
        }
    }

    void close() {
        std::lock_guard guard(state_->mutex);
        state_->closed = true;
        // The entries' flags stay true, which lets calls already posted still reach their sinks.
        state_->listeners.clear();
    }

    bool isClosed() const {
        std::lock_guard guard(state_->mutex);
        return state_->closed;
    }

    int listenerCount() const {
        std::lock_guard guard(state_->mutex);
        return int(state_->listeners.size());
    }

private:
    struct Listener {
        quint64 id;
        QObject* context;
        typename Stream<T>::DataSink sink;
        std::shared_ptr<std::atomic<bool>> alive;
    };
    struct State {
        mutable std::mutex mutex;
        bool closed = false;
        quint64 nextId = 0;
        std::vector<Listener> listeners;
    };
    std::shared_ptr<State> state_;
};

}  // namespace vellumby

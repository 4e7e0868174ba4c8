#pragma once

#include "utils/broadcast.h"
#include "utils/stream.h"

namespace vellumby {

// Whether the open account's session is confirmed.
enum class AuthStatus { unknown, authenticated, required };
// Whether the account server was reachable at the last contact.
enum class ConnectivityStatus { unknown, online, offline };

// One value of the running scope with a broadcast of its later values; a value equal to the
// current one is not published. Runs on the UI thread.
template <typename T>
class RuntimeStateStore {
public:
    explicit RuntimeStateStore(T initial) : value_(initial) {}

    T value() const { return value_; }
    // Every later value (read `value` for the current one).
    Stream<T> changes() const { return broadcast_.stream(); }
    void setValue(T value) {
        if (value == value_) return;
        value_ = value;
        broadcast_.publish(value);
    }
    // Ends the stream; later values still become the current one.
    void close() { broadcast_.close(); }

private:
    T value_;
    Broadcast<T> broadcast_;
};

using AuthStateStore = RuntimeStateStore<AuthStatus>;
using ConnectivityStateStore = RuntimeStateStore<ConnectivityStatus>;

}  // namespace vellumby

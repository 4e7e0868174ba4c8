#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "application/online_account_values.h"
#include "utils/stream.h"

namespace vellumby {

// The seam for push notifications: `start` yields the device token to register, `stop` ends
// them.
class OnlineNotificationLifecycle {
public:
    virtual ~OnlineNotificationLifecycle() = default;
    virtual QCoro::Task<std::optional<QString>> start() = 0;
    virtual QCoro::Task<void> stop() = 0;
};

// This platform has no push notifications: no device token, nothing to stop.
class NoopOnlineNotificationLifecycle : public OnlineNotificationLifecycle {
public:
    QCoro::Task<std::optional<QString>> start() override { co_return std::nullopt; }
    QCoro::Task<void> stop() override { co_return; }
};

// The notification targets of this platform: a stream that never delivers.
inline Stream<OnlineNotificationTarget> noNotificationTargets() {
    return Stream<OnlineNotificationTarget>(
        [](Stream<OnlineNotificationTarget>::DataSink,
           Stream<OnlineNotificationTarget>::ErrorSink) { return Subscription(); });
}

}  // namespace vellumby

#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace vellumby {

// The product analytics client as the online services start it for an authenticated account.
class AnalyticsService {
public:
    virtual ~AnalyticsService() = default;

    // One-time start; completes with nothing and never fails.
    virtual QCoro::Task<void> init() = 0;
    // The signed-in account's UUID.
    virtual void setUserId(QString id) = 0;
    // Remembers the app version and reports the app-opened event (not awaited).
    virtual void trackAppOpened(QString version) = 0;
};

}  // namespace vellumby

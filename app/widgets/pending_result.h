#pragma once

#include <QCoro/QCoroTask>
#include <QVariant>
#include <memory>

#include "utils/async_event.h"

namespace vellumby {

// The answer that a page, dialog or sheet hands back to the coroutine that opened it. Copies
// share one answer; the first delivery wins and later ones are ignored. The awaiting
// coroutine resumes from the event loop, never inside `deliver`, and does not need the
// delivering widget to be alive.
class PendingResult {
public:
    void deliver(QVariant value);
    bool isDelivered() const { return state_->delivered.isSet(); }
    // Completes with the delivered value.
    QCoro::Task<QVariant> wait() const;

private:
    struct State {
        AsyncEvent delivered;
        QVariant value;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vellumby

#include "widgets/pending_result.h"

namespace vellumby {

namespace {

QCoro::Task<QVariant> waitForState(std::shared_ptr<const AsyncEvent> event,
                                   std::shared_ptr<const QVariant> value) {
    co_await *event;
    co_return *value;
}

}  // namespace

void PendingResult::deliver(QVariant value) {
    if (state_->delivered.isSet()) return;
    state_->value = std::move(value);
    state_->delivered.set();
}

QCoro::Task<QVariant> PendingResult::wait() const {
    // The state is shared with the coroutine frame, so it outlives this object.
    const std::shared_ptr<const State> state = state_;
    return waitForState(std::shared_ptr<const AsyncEvent>(state, &state->delivered),
                        std::shared_ptr<const QVariant>(state, &state->value));
}

}  // namespace vellumby

/*
 * Counts admitted writes and wakes the waiting drain when the count reaches zero. Each successful
 * admit needs its release, or a drain never completes.
 */
#include "data/database/repository_write_gate.h"

#include "utils/errors.h"

namespace vellumby {

std::shared_ptr<WriteLease> RepositoryWriteGate::admit(const WriteLeaseContext& context) {
    // A carried lease decides alone: once finished, it is refused even while the gate is open.
    const auto carried = context.leaseFor(this);
    const bool admitted = carried ? carried->active : !paused_;
    if (!admitted) throw RepositoryWritesPaused();
    auto lease = std::make_shared<WriteLease>();
    lease->gate = this;
    lease->active = true;
    ++inFlight_;
    return lease;
}

void RepositoryWriteGate::release(const std::shared_ptr<WriteLease>& lease) {
    // A repeated release must not lower the count twice.
    if (!lease || !lease->active) return;
    lease->active = false;
    --inFlight_;
    if (inFlight_ == 0 && drain_) {
        drain_->set();
        drain_.reset();
    }
}

QCoro::Task<void> RepositoryWriteGate::pauseAndDrain() {
    paused_ = true;
    if (inFlight_ > 0) {
        if (!drain_) drain_.emplace();
        // The wait uses a local copy because release resets drain_ right after setting it.
        AsyncEvent drained = *drain_;
        co_await drained;
    }
}

QCoro::Task<void> RepositoryWriteGate::closeAndDrain() {
    closed_ = true;
    co_await pauseAndDrain();
}

void RepositoryWriteGate::resume() {
    if (inFlight_ > 0) throw StateError(QStringLiteral("Repository writes have not drained"));
    if (!closed_) paused_ = false;
}

}  // namespace vellumby

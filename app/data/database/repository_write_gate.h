#pragma once

#include <QCoro/QCoroTask>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "utils/async_event.h"
#include "utils/errors.h"

namespace vellumby {

class RepositoryWriteGate;

// The error of a repository write refused because its database's writes are paused.
class RepositoryWritesPaused : public Error {
public:
    RepositoryWritesPaused() : Error(QStringLiteral("RepositoryWritesPaused")) {}
};

// The lease of one admitted write: active from admission until its action has finished.
struct WriteLease {
    const RepositoryWriteGate* gate = nullptr;
    bool active = true;
};

// The leases that a running operation carries down to the writes it starts. Qt has no
// asynchronous context that follows a coroutine, so this value is passed along explicitly:
// a write made with the context of a running write passes a paused gate.
class WriteLeaseContext {
public:
    WriteLeaseContext() = default;

    std::shared_ptr<WriteLease> leaseFor(const RepositoryWriteGate* gate) const {
        for (const auto& lease : leases_)
            if (lease->gate == gate) return lease;
        return nullptr;
    }

    WriteLeaseContext with(std::shared_ptr<WriteLease> lease) const {
        WriteLeaseContext next;
        for (const auto& existing : leases_)
            if (existing->gate != lease->gate) next.leases_.push_back(existing);
        next.leases_.push_back(std::move(lease));
        return next;
    }

private:
    std::vector<std::shared_ptr<WriteLease>> leases_;
};

// Admits, pauses and drains the repository writes of one database.
class RepositoryWriteGate {
public:
    bool paused() const { return paused_; }
    bool closed() const { return closed_; }
    int inFlight() const { return inFlight_; }

    // Runs `action` when admitted: with an active lease of this gate in `context` always,
    // otherwise only while the gate is open. The action gets the context that carries its
    // own lease. Refused: RepositoryWritesPaused, the action not started.
    template <typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>(WriteLeaseContext)> action,
                       WriteLeaseContext context = {}) {
        auto lease = admit(context);
        try {
            if constexpr (std::is_void_v<T>) {
                co_await action(context.with(lease));
                release(lease);
            } else {
                T result = co_await action(context.with(lease));
                release(lease);
                co_return result;
            }
        } catch (...) {
            release(lease);
            throw;
        }
    }

    // Pauses the gate at once; completes when no admitted write is in flight.
    QCoro::Task<void> pauseAndDrain();

    // Pauses the gate for good, as the scope closes; completes when no admitted write is in
    // flight. `resume` never opens it again.
    QCoro::Task<void> closeAndDrain();

    // Opens the gate again; StateError "Repository writes have not drained" while a write runs.
    // One resume opens a gate however often it was paused, except one that closeAndDrain
    // paused: that stays paused.
    void resume();

    // Admission and release, for writes that are not coroutines (admit throws when refused).
    std::shared_ptr<WriteLease> admit(const WriteLeaseContext& context);
    void release(const std::shared_ptr<WriteLease>& lease);

private:
    bool paused_ = false;
    bool closed_ = false;
    int inFlight_ = 0;
    std::optional<AsyncEvent> drain_;
};

}  // namespace vellumby

#pragma once

#include <memory>

#include "data/repositories/drift_write_context.h"
#include "data/sync/sync_v5_store_unit.h"
#include "domain/repositories/repository_scope.h"
#include "sync/contracts/sync_v5_contract.h"

namespace vellumby {

// Changes that the sync engine itself makes on this device's behalf (a collision that gives
// way, a child left under a deleted parent), recorded as ordinary outbox mutations of at most
// the contract's number of changes each, inside the caller's unit.
class SyncV5QueuedChanges {
public:
    SyncV5QueuedChanges(SyncV5StoreUnit& unit, RepositoryScope scope)
        : unit_(unit), scope_(std::move(scope)) {}
    SyncV5QueuedChanges(const SyncV5QueuedChanges&) = delete;
    SyncV5QueuedChanges& operator=(const SyncV5QueuedChanges&) = delete;

    // The write to record `changes` more changes in.
    DriftWriteContext& next(std::size_t changes) {
        if (context_ &&
            context_->changes().size() + changes > SyncV5Contract::maxChangesPerMutation)
            commit();
        if (!context_) {
            context_ = std::make_unique<DriftWriteContext>(unit_.connection(), scope_, true,
                                                           unit_.nowMs(), true);
        }
        return *context_;
    }
    void commit() {
        if (context_) context_->commitOutbox();
        context_.reset();
    }

private:
    SyncV5StoreUnit& unit_;
    RepositoryScope scope_;
    std::unique_ptr<DriftWriteContext> context_;
};

}  // namespace vellumby

#pragma once

#include <QUuid>
#include <memory>

#include "data/repositories/drift_write_context.h"
#include "data/sync/sync_v5_store_unit.h"
#include "domain/repositories/repository_scope.h"
#include "sync/contracts/sync_v5_contract.h"
#include "utils/name_based_uuid.h"

namespace vellumby {

// Changes that the sync engine itself makes on this device's behalf (a collision that gives
// way, a child left under a deleted parent), recorded as ordinary outbox mutations of at most
// the contract's number of changes each, inside the caller's unit.
//
// Their mutation ids are name-based UUIDs (version 5), where the ids of the user's writes are
// random (version 4): both devices of a collision may make the same change to one row, and the
// one whose change the server refuses with a version conflict takes the server's row instead
// of asking the user about a change the user never made.
class SyncV5QueuedChanges {
public:
    // A new id for a mutation of the sync engine's own.
    static QString newMutationId() {
        return nameBasedUuid(QStringLiteral("9a4c3f52-1d7e-4b0a-8c55-6f2e0d9b7a11"),
                             QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    static bool isOwnMutation(const QString& mutationId) {
        return mutationId.size() == 36 && mutationId.at(14) == QLatin1Char('5');
    }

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
        if (context_) context_->commitOutbox(newMutationId());
        context_.reset();
    }

private:
    SyncV5StoreUnit& unit_;
    RepositoryScope scope_;
    std::unique_ptr<DriftWriteContext> context_;
};

}  // namespace vellumby

/*
 * Lends a local profile's copy reader and blob store to an action while the profile's write gate
 * is paused, all as one step handed to the coordinator.
 */
#include "data/sync/drift_local_transfer_source.h"

#include "data/attachments/local_attachment_store.h"
#include "data/database/sync_v5_database.h"

namespace vellumby {

bool DriftLocalTransferSource::isOver(const LocalTransferCoordinator::Container& container) const {
    return container && container->scope() == bindings_.scope &&
           container->database() == bindings_.database;
}

QCoro::Task<void> DriftLocalTransferSource::run(LocalTransferCoordinator& coordinator,
                                                LocalTransferLease lease, Action action) {
    // The step captures `this`, so this object must outlive the coordinator's run of it.
    LocalTransferCoordinator::Step step =
        [this, action](LocalTransferCoordinator::Container container) -> QCoro::Task<void> {
        if (!isOver(container))
            throw StateError(QStringLiteral("Transfer source is not the active local bindings"));
        RepositoryWriteGate& gate = bindings_.database->repositoryWriteGate();
        // A pause that someone else holds is refused, because the resume below would end it for
        // them.
        if (gate.paused())
            throw StateError(QStringLiteral("Transfer source writes are already paused"));
        co_await gate.pauseAndDrain();
        std::exception_ptr failure;
        try {
            co_await action(std::make_shared<DriftScopeCopyReader>(bindings_.database, pieces_),
                            bindings_.attachments);
        } catch (...) {
            // Kept instead of left to propagate, so that success and failure both pass the one
            // resume before the coordinator sees the error.
            failure = std::current_exception();
        }
        gate.resume();
        if (failure) std::rethrow_exception(failure);
    };
    co_await coordinator.runLocalTransfer(std::move(lease), std::move(step));
}

}  // namespace vellumby

/*
 * Supplies the two factories an account scope uses for syncing: one makes the coordinator with its
 * attachment pass, store and transport, the other makes the conflicts repository. Neither object
 * exists until its factory is called. The coordinator comes back beside a separate start function,
 * so whoever receives the pair decides when initialization runs.
 */
#include "application/scope/online_account_sync.h"

#include "data/sync/drift_sync_conflicts_repository.h"
#include "data/sync/online_sync_coordinator.h"
#include "data/sync/sync_attachment_pass.h"

namespace vellumby {

namespace {

// The coordinator's recovery of interrupted work, while the coordinator still exists.
QCoro::Task<void> initializeIfOpen(std::weak_ptr<OnlineSyncCoordinator> weak) {
    // The locked pointer lives in the coroutine's frame, so the coordinator cannot be destroyed
    // while its initialization is suspended.
    if (auto coordinator = weak.lock()) co_await coordinator->initialize();
}

}  // namespace

AccountSyncWiring onlineAccountSync() {
    AccountSyncWiring wiring;
    wiring.onlineCoordinator = [](OnlineSyncInputs inputs) {
        auto coordinator = std::make_shared<OnlineSyncCoordinator>(
            std::make_shared<TransferWorkerAttachmentPass>(inputs.attachmentWorker),
            inputs.deviceId, inputs.resetAttachments, inputs.store, inputs.transport);
        // Capturing a weak pointer keeps a stored copy of the start function from prolonging the
        // coordinator's life.
        std::weak_ptr<OnlineSyncCoordinator> weak = coordinator;
        OnlineSync sync;
        sync.coordinator = coordinator;
        sync.initialize = [weak] { return initializeIfOpen(weak); };
        return sync;
    };
    wiring.conflicts = [](std::shared_ptr<DriftSyncV5Store> store,
                          std::function<void()> notifyLocalChange) {
        return std::make_shared<DriftSyncConflictsRepository>(std::move(store),
                                                              std::move(notifyLocalChange));
    };
    return wiring;
}

}  // namespace vellumby

#pragma once

#include <memory>

#include "application/scope/app_mode_coordinator.h"
#include "data/sync/local_transfer_coordinator.h"

namespace vellumby {

// The transfer side of the app mode coordinator, as the move of a local profile into an
// account uses it: the coordinator's transfer lock and hand-over, with its containers seen as
// transfer containers.
class AppModeTransferCoordinator : public LocalTransferCoordinator {
public:
    explicit AppModeTransferCoordinator(AppModeCoordinator& coordinator);

    QCoro::Task<void> runLocalTransferWorkflow(WorkflowStep action) override;
    QCoro::Task<void> runLocalTransfer(LocalTransferLease lease, Step action) override;
    QCoro::Task<void> adoptTransferredAccount(LocalTransferLease lease, Container source,
                                              Container replica,
                                              std::function<QCoro::Task<void>()> finish) override;
    Container currentContainer() const override;

    // A scope's container as the transfer sees it.
    static Container view(std::shared_ptr<AppDependencyContainer> container);
    // The account opener of the transfer over the app's opener of online accounts (the
    // account server is the opener's own).
    static TransferAccountOpener accountOpener(ScopeOpener onlineOpener);

private:
    AppModeCoordinator& coordinator_;
};

}  // namespace vellumby

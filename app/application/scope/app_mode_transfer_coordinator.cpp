/*
 * Lets the move of a local profile into an account run on the app mode coordinator without knowing
 * the app's container type. On the way in, calls are forwarded to the coordinator under its
 * transfer lock, and the containers it hands out are wrapped as transfer containers. On the way
 * back, at the hand-over, the wrappers are opened again to reach the containers behind them. The
 * object keeps only a reference to the coordinator, which therefore has to outlive it.
 */
#include "application/scope/app_mode_transfer_coordinator.h"

#include "utils/errors.h"

namespace vellumby {

namespace {

// An app container seen as a transfer container.
class ContainerView : public LocalTransferContainer {
public:
    explicit ContainerView(std::shared_ptr<AppDependencyContainer> container)
        : container_(std::move(container)) {}

    RepositoryScope scope() const override { return container_->scope; }
    std::shared_ptr<SyncV5Database> database() const override {
        return container_->bindings->database;
    }
    QCoro::Task<void> close() override { return container_->close(); }

    const std::shared_ptr<AppDependencyContainer>& container() const { return container_; }

private:
    std::shared_ptr<AppDependencyContainer> container_;
};

// The app container behind a transfer container; only this coordinator's views have one.
std::shared_ptr<AppDependencyContainer> unwrap(const LocalTransferCoordinator::Container& view) {
    // The cast gives null both for a null view and for a foreign implementation, so the two cases
    // end in the same ArgumentError.
    const auto* ours = dynamic_cast<const ContainerView*>(view.get());
    if (!ours) {
        throw ArgumentError(QStringLiteral("container"),
                            QStringLiteral("is not a container of the app"));
    }
    return ours->container();
}

}  // namespace

AppModeTransferCoordinator::AppModeTransferCoordinator(AppModeCoordinator& coordinator)
    : coordinator_(coordinator) {}

LocalTransferCoordinator::Container AppModeTransferCoordinator::view(
    std::shared_ptr<AppDependencyContainer> container) {
    if (!container) return nullptr;
    // Each call makes a new view, so two views of one container differ as pointers; unwrap still
    // leads both back to the same container.
    return std::make_shared<ContainerView>(std::move(container));
}

TransferAccountOpener AppModeTransferCoordinator::accountOpener(ScopeOpener onlineOpener) {
    return [onlineOpener](RepositoryScope scope, QUrl) -> QCoro::Task<Container> {
        // The captured opener is read before the first suspension, because a QCoro task starts
        // running as it is made. The coroutine needs nothing from the closure after that.
        auto opening = onlineOpener(std::move(scope));
        co_return view(co_await std::move(opening));
    };
}

QCoro::Task<void> AppModeTransferCoordinator::runLocalTransferWorkflow(WorkflowStep action) {
    // Swaps the argument order: the coordinator passes container then lease, the transfer's step
    // expects lease then container.
    std::function<QCoro::Task<void>(std::shared_ptr<AppDependencyContainer>, LocalTransferLease)>
        workflow = [action](std::shared_ptr<AppDependencyContainer> container,
                            LocalTransferLease lease) { return action(lease, view(container)); };
    co_await coordinator_.runLocalTransferWorkflow<void>(workflow);
}

QCoro::Task<void> AppModeTransferCoordinator::runLocalTransfer(LocalTransferLease lease,
                                                               Step action) {
    std::function<QCoro::Task<void>(std::shared_ptr<AppDependencyContainer>)> step =
        [action](std::shared_ptr<AppDependencyContainer> container) {
            return action(view(container));
        };
    co_await coordinator_.runLocalTransfer<void>(step, lease);
}

QCoro::Task<void> AppModeTransferCoordinator::adoptTransferredAccount(
    LocalTransferLease lease, Container source, Container replica,
    std::function<QCoro::Task<void>()> finish) {
    // Both views are unwrapped before the coordinator is called, so a foreign or null container
    // fails here, with `finish` not yet run and the mode unchanged.
    const std::shared_ptr<AppDependencyContainer> from = unwrap(source);
    const std::shared_ptr<AppDependencyContainer> to = unwrap(replica);
    co_await coordinator_.adoptTransferredAccount(from, to, finish, lease);
}

LocalTransferCoordinator::Container AppModeTransferCoordinator::currentContainer() const {
    return view(coordinator_.currentContainer());
}

}  // namespace vellumby

#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

#include "data/sync/drift_scope_copy.h"
#include "data/sync/local_transfer_coordinator.h"

namespace vellumby {

class LocalAttachmentStore;

// The parts of an open local profile that a move reads: its scope, database and blob store.
struct LocalTransferBindings {
    RepositoryScope scope;
    std::shared_ptr<SyncV5Database> database;
    std::shared_ptr<LocalAttachmentStore> attachments;
};

// The local profile being moved: runs an action with a reader of its copy while its
// repository writes are paused (the action reads the copy, as often as it needs, each time
// in one transaction).
class DriftLocalTransferSource {
public:
    using Action = std::function<QCoro::Task<void>(std::shared_ptr<DriftScopeCopyReader>,
                                                   std::shared_ptr<LocalAttachmentStore>)>;

    explicit DriftLocalTransferSource(LocalTransferBindings bindings, ScopeCopyPieces pieces = {})
        : bindings_(std::move(bindings)), pieces_(std::move(pieces)) {}

    const LocalTransferBindings& bindings() const { return bindings_; }
    // Whether `container` is the one over these bindings.
    bool isOver(const LocalTransferCoordinator::Container& container) const;

    // Through the coordinator's transfer step: StateError "Transfer source is not the active
    // local bindings", "Transfer source writes are already paused"; then pauses and drains the
    // profile's writes and runs the action. The writes resume when the step ends, also on
    // failure.
    QCoro::Task<void> run(LocalTransferCoordinator& coordinator, LocalTransferLease lease,
                          Action action);

private:
    LocalTransferBindings bindings_;
    ScopeCopyPieces pieces_;
};

}  // namespace vellumby

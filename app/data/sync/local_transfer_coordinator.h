#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>
#include <functional>
#include <memory>

#include "domain/repositories/repository_scope.h"

namespace vellumby {

class SyncV5Database;

// An open scope as the app mode coordinator holds it, as much as a move of a local profile
// needs: its scope, its database and its closing.
class LocalTransferContainer {
public:
    virtual ~LocalTransferContainer() = default;
    virtual RepositoryScope scope() const = 0;
    virtual std::shared_ptr<SyncV5Database> database() const = 0;
    virtual QCoro::Task<void> close() = 0;
};

// The mark of a running transfer workflow, handed down explicitly (Qt has no asynchronous
// context that follows a coroutine): a step made with the lease of the running workflow is a
// nested step of it; an empty lease is a caller outside any workflow.
class LocalTransferLease {
public:
    LocalTransferLease() = default;
    explicit LocalTransferLease(std::shared_ptr<const void> key) : key_(std::move(key)) {}
    bool isEmpty() const { return !key_; }
    bool operator==(const LocalTransferLease& other) const { return key_ == other.key_; }

private:
    std::shared_ptr<const void> key_;
};

// The part of the app mode coordinator that moves a local profile into an account: its
// transfer lock (mode changes and other workflows are refused while it is held) and the
// hand-over from the local-profile container to the account's.
class LocalTransferCoordinator {
public:
    using Container = std::shared_ptr<LocalTransferContainer>;
    using Step = std::function<QCoro::Task<void>(Container)>;
    using WorkflowStep = std::function<QCoro::Task<void>(LocalTransferLease, Container)>;

    virtual ~LocalTransferCoordinator() = default;

    // Runs a whole workflow under the transfer lock with the ready local-profile container;
    // the action gets the lease that marks its nested steps.
    virtual QCoro::Task<void> runLocalTransferWorkflow(WorkflowStep action) = 0;
    // Runs one step with the local-profile container: at once when `lease` is the running
    // workflow's, otherwise under the lock it takes itself.
    virtual QCoro::Task<void> runLocalTransfer(LocalTransferLease lease, Step action) = 0;
    // Hands the app over from `source` (the current local-profile container) to `replica` (an
    // online account with an installed snapshot): runs `finish` first, then selects the
    // account, closes the source and makes the replica the ready container.
    virtual QCoro::Task<void> adoptTransferredAccount(
        LocalTransferLease lease, Container source, Container replica,
        std::function<QCoro::Task<void>()> finish) = 0;
    // The coordinator's current container, if any.
    virtual Container currentContainer() const = 0;
};

// Opens an account as a complete online container (the scope, the server's base address;
// the device preferences and the session store are the opener's own).
using TransferAccountOpener =
    std::function<QCoro::Task<LocalTransferCoordinator::Container>(RepositoryScope, QUrl)>;

}  // namespace vellumby

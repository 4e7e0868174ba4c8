#pragma once

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

#include "data/database/sync_v5_database_paths.h"
#include "data/sync/drift_local_transfer_source.h"
#include "data/sync/local_transfer_coordinator.h"
#include "data/sync/personal_replacement_journal.h"

namespace vellumby {

class HttpPersonalTransferTarget;
class SyncV5Session;

// The move of a local profile into an online account: the account's personal data on the
// server are replaced by a copy of the profile with fresh ids, the account's new replica is
// installed on this device and the app switches to the account. The profile stays as it was.
// The journal keeps the prepared request from just before it is sent until the hand-over, so
// that an attempt after an interruption sends exactly the same request again. When the user
// wrote in the profile since that copy and the server never took it (the account is still at the
// generation it replaces), the next attempt makes a fresh copy instead, so the writes go too.
class DriftPersonalReplacementTransfer {
public:
    using Coordinator = std::shared_ptr<LocalTransferCoordinator>;
    using Container = LocalTransferCoordinator::Container;

    // `databases` is where the target account's database lives; `openAccount` opens the
    // account as the app's online container.
    DriftPersonalReplacementTransfer(std::shared_ptr<DriftLocalTransferSource> source,
                                     std::shared_ptr<PersonalReplacementJournal> journal,
                                     SyncV5DatabasePaths databases,
                                     TransferAccountOpener openAccount);

    const std::shared_ptr<PersonalReplacementJournal>& journal() const { return journal_; }

    // The whole move under the coordinator's transfer lock; completes when the app runs on
    // the account, fails with the first error otherwise (after closing an account container
    // that was opened but not adopted, and the target). StateError "Transfer workflow
    // source/server mismatch"; the errors of `run` and `finish`.
    QCoro::Task<void> execute(Coordinator coordinator, std::shared_ptr<SyncV5Session> sessionStore,
                              std::shared_ptr<HttpPersonalTransferTarget> target);

    // Prepares (or takes the saved request), publishes and installs, on the opened target
    // account database. ArgumentError "Replacement source/server does not match journal";
    // StateError "Pending replacement belongs to another account".
    QCoro::Task<PersonalReplacementReceipt> run(Coordinator coordinator, LocalTransferLease lease,
                                                std::shared_ptr<SyncV5Database> database,
                                                std::shared_ptr<HttpPersonalTransferTarget> target);

    // Hands the app over to the account's container and deletes the journal. StateError
    // "Transfer handoff scope/bindings mismatch", "Transfer handoff has no matching request",
    // "Replacement replica is not ready". Once the coordinator has adopted the account, a
    // journal that cannot be deleted is logged, not raised: the move is done.
    QCoro::Task<void> finish(Coordinator coordinator, LocalTransferLease lease, Container account,
                             std::shared_ptr<SyncV5Session> sessionStore,
                             std::shared_ptr<HttpPersonalTransferTarget> target);

    // The saved request that the next move would send again, with the time its copy was made
    // (the page tells the user that later changes are not part of it); none without one.
    QCoro::Task<std::optional<PendingPersonalReplacement>> pendingResend();
    // Whether the last move completed with a copy that the server had taken before the user
    // wrote on in the profile: those writes are not in the account, only in the profile.
    bool laterWritesLeftInProfile() const { return laterWritesLeftInProfile_; }
    // Forgets the pending move (the page asks for confirmation first); the next move prepares
    // a fresh copy. Gives whether there was one.
    QCoro::Task<bool> discardPending();

    // At start-up, with the app running on `account`: deletes a journal left by a move into
    // that account whose hand-over completed (its replica is at the receipt's generation or
    // later). Gives whether it deleted one.
    static QCoro::Task<bool> removeHandedOverJournal(
        std::shared_ptr<PersonalReplacementJournal> journal, RepositoryScope account,
        std::shared_ptr<SyncV5Database> accountDatabase);

private:
    // Whether a row of the profile was written since the saved request's copy was made.
    QCoro::Task<bool> writtenSinceCopy(std::shared_ptr<DriftScopeCopyReader> copy);

    std::shared_ptr<DriftLocalTransferSource> source_;
    std::shared_ptr<PersonalReplacementJournal> journal_;
    SyncV5DatabasePaths databases_;
    TransferAccountOpener openAccount_;
    bool laterWritesLeftInProfile_ = false;
};

}  // namespace vellumby

/*
 * Moves a local profile into an online account and switches the app over to it. `execute` runs the
 * move as one workflow of the coordinator: it opens the account's database, lets `run` publish the
 * request and install the replica, closes that database, opens the account as a container and lets
 * `finish` hand the app over. The journal ties the steps together: `run` takes its saved request
 * or saves a new one before publishing, and `finish` completes it after the adoption. Errors are
 * kept as exception pointers, since C++ allows no co_await inside a catch handler and the closing
 * must still be awaited.
 */
#include "data/sync/drift_personal_replacement_transfer.h"

#include <QLoggingCategory>
#include <QThreadPool>
#include <QUuid>

#include "data/attachments/attachment_file_io.h"
#include "data/database/sync_v5_database.h"
#include "data/database/sync_v5_database_opener.h"
#include "data/preferences/sync_v5_session.h"
#include "data/sync/drift_personal_replacement_preparer.h"
#include "data/sync/drift_sync_v5_store.h"
#include "data/sync/http_personal_transfer_target.h"
#include "data/sync/personal_replacement_bootstrap.h"
#include "platform/heap_release.h"

namespace vellumby {

Q_LOGGING_CATEGORY(lcPersonalTransfer, "vellumby.personal_transfer")

namespace {

// Whether the account database holds a complete snapshot at `generation` or later.
QCoro::Task<bool> replicaReaches(std::shared_ptr<SyncV5Database> database, qint64 generation) {
    auto store = std::make_shared<DriftSyncV5Store>(database);
    // Without a complete snapshot the answer is false whatever the generation, so a half-installed
    // replica is not taken for a finished one.
    if (!co_await store->hasInstalledSnapshot()) co_return false;
    co_return co_await store->personalDataGeneration() >= generation;
}

}  // namespace

DriftPersonalReplacementTransfer::DriftPersonalReplacementTransfer(
    std::shared_ptr<DriftLocalTransferSource> source,
    std::shared_ptr<PersonalReplacementJournal> journal, SyncV5DatabasePaths databases,
    TransferAccountOpener openAccount)
    : source_(std::move(source)),
      journal_(std::move(journal)),
      databases_(std::move(databases)),
      openAccount_(std::move(openAccount)) {}

QCoro::Task<void> DriftPersonalReplacementTransfer::execute(
    Coordinator coordinator, std::shared_ptr<SyncV5Session> sessionStore,
    std::shared_ptr<HttpPersonalTransferTarget> target) {
    // The first error wins: a failure of the workflow is kept here while the target is closed, and
    // an error of that closing is raised only if nothing failed before it.
    std::exception_ptr failure;
    try {
        // The shared pointers are captured by value, but `this` is a bare pointer: the object must
        // live until the workflow ends.
        LocalTransferCoordinator::WorkflowStep workflow =
            [this, coordinator, sessionStore, target](LocalTransferLease lease,
                                                      Container container) -> QCoro::Task<void> {
            // Source, journal and target must agree before a database is opened, or a request
            // journalled for one profile and server would be used with another.
            if (!source_->isOver(container) || journal_->scope() != source_->bindings().scope ||
                journal_->server() != target->serverAddress()) {
                throw StateError(QStringLiteral("Transfer workflow source/server mismatch"));
            }
            std::shared_ptr<SyncV5Database> database =
                co_await SyncV5DatabaseOpener::open(target->scope(), databases_);
            // Held until the database is closed. When it is set, the workflow ends there: the
            // account is not opened and no hand-over starts.
            std::exception_ptr runFailure;
            try {
                co_await run(coordinator, lease, database, target);
            } catch (...) {
                runFailure = std::current_exception();
            }
            // Closed before `openAccount_` is called for the same account scope.
            co_await database->close();
            if (runFailure) std::rethrow_exception(runFailure);

            // Declared outside the try, so that a container opened before `finish` failed can
            // still be closed below.
            Container account;
            std::exception_ptr handOverFailure;
            try {
                account = co_await openAccount_(target->scope(), target->serverAddress());
                co_await finish(coordinator, lease, account, sessionStore, target);
            } catch (...) {
                handOverFailure = std::current_exception();
            }
            // A coordinator may hand out a new view of the same container on every call: the
            // adopted container is recognised by its database, as the source is.
            const Container current = coordinator->currentContainer();
            // If `finish` failed before the adoption, the coordinator still runs on the profile,
            // the databases differ and the opened account is closed. After an adoption both
            // containers have one database, and closing it would take it from the running app.
            if (account && !(current && current->database() == account->database())) {
                try {
                    co_await account->close();
                } catch (const std::exception& error) {
                    qCWarning(lcPersonalTransfer)
                        << "Closing the account container failed:" << error.what();
                    if (!handOverFailure) handOverFailure = std::current_exception();
                }
            }
            if (handOverFailure) std::rethrow_exception(handOverFailure);
        };
        co_await coordinator->runLocalTransferWorkflow(std::move(workflow));
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await target->close();
    } catch (const std::exception& error) {
        qCWarning(lcPersonalTransfer) << "Closing the transfer target failed:" << error.what();
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<PersonalReplacementReceipt> DriftPersonalReplacementTransfer::run(
    Coordinator coordinator, LocalTransferLease lease, std::shared_ptr<SyncV5Database> database,
    std::shared_ptr<HttpPersonalTransferTarget> target) {
    // `run` is public and can be called without `execute`, so it checks the match itself, and also
    // that the opened database is the target's.
    if (source_->bindings().scope != journal_->scope() ||
        target->serverAddress() != journal_->server() || database->scope() != target->scope()) {
        throw ArgumentError(QStringLiteral("target"),
                            QStringLiteral("Replacement source/server does not match journal"),
                            target->scope().toString());
    }
    // Filled by the action through a reference, which holds because this coroutine stays suspended
    // on `source_->run` meanwhile. The dereference at the end relies on the action having finished
    // whenever no exception came out.
    std::optional<PersonalReplacementReceipt> receipt;
    DriftLocalTransferSource::Action action =
        [this, target, database, &receipt](
            std::shared_ptr<DriftScopeCopyReader> copy,
            std::shared_ptr<LocalAttachmentStore> attachments) -> QCoro::Task<void> {
        const QString account = target->scope().uuid();
        std::optional<PersonalReplacementRequest> saved = co_await journal_->load();
        // A request for another account is neither sent nor thrown away: the attempt stops and the
        // journal stays as it is.
        if (saved && saved->confirmedAccountId() != account)
            throw StateError(QStringLiteral("Pending replacement belongs to another account"));
        // Cleared on each attempt that gets this far, so a value from an earlier move does not
        // linger.
        laterWritesLeftInProfile_ = false;
        if (saved && co_await writtenSinceCopy(copy)) {
            // Example: the saved request expects generation 7. A server still at 7 has not applied
            // it, so the copy can be dropped and made anew. Another value, such as 8, counts as
            // taken, and the saved request is kept.
            if (co_await target->transport()->readPersonalDataGeneration() ==
                saved->expectedGeneration()) {
                // The user wrote on in the profile after the saved copy was made, and the server
                // never took it (the account is still at the generation it replaces): a fresh
                // copy goes in its place, with those writes.
                co_await journal_->discard();
                // Emptying it leads into the branch below, which prepares a new request.
                saved.reset();
            } else {
                // The server took the saved copy already: the move completes with it, and the
                // writes made since stay in the profile only, which the user is told.
                laterWritesLeftInProfile_ = true;
            }
        }
        if (!saved) {
            // Read before the copy is made and put into the request as the generation it replaces.
            // A resend skips this branch and so keeps its own generation and operation id.
            const qint64 generation = co_await target->transport()->readPersonalDataGeneration();
            const QString operationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
            // The copy is made, checked and written into the request as it is read.
            PersonalReplacementRequest request = co_await DriftPersonalReplacementPreparer::prepare(
                std::move(copy), target->scope(), generation, operationId, attachments,
                target->transport());
            // `publish` is given no request but works from the journal, so the save has to come
            // first.
            co_await journal_->save(std::move(request));
        }
        receipt = co_await journal_->publish(account, target->transport());
        // The request's making and sending leave much memory free in the heaps; the install
        // starts without it.
        co_await attachment_io::offThread(personalReplacementWorkPool(),
                                          std::function<void()>(releaseFreeHeapMemory));
        // Needs the receipt, so it follows the publishing. `finish` later refuses the hand-over
        // unless the replica has reached the new generation.
        co_await PersonalReplacementBootstrap::install(database, *receipt, target);
    };
    co_await source_->run(*coordinator, std::move(lease), std::move(action));
    co_return *receipt;
}

QCoro::Task<bool> DriftPersonalReplacementTransfer::writtenSinceCopy(
    std::shared_ptr<DriftScopeCopyReader> copy) {
    const std::optional<PendingPersonalReplacement> pending = co_await journal_->pending();
    // No pending request or no valid copy time gives false, and a saved request is then sent again
    // unchanged.
    if (!pending || !pending->copiedAt.isValid()) co_return false;
    // The profile's writes are paused from the copy until the journal is written: a row written
    // at or after the journal's time was written since the copy.
    const std::optional<qint64> written = co_await copy->lastWrite();
    // A profile without any write time gives false. With a copy made at 5000 ms, a row written at
    // 5000 counts as later, one at 4999 does not.
    co_return written&&* written >= pending->copiedAt.toMSecsSinceEpoch();
}

QCoro::Task<void> DriftPersonalReplacementTransfer::finish(
    Coordinator coordinator, LocalTransferLease lease, Container account,
    std::shared_ptr<SyncV5Session> sessionStore,
    std::shared_ptr<HttpPersonalTransferTarget> target) {
    const Container current = coordinator->currentContainer();
    // Checked on the coordinator's present container right before the switch, since the lease, the
    // source and the account reach this public method separately.
    if (!source_->isOver(current) || source_->bindings().scope != journal_->scope() ||
        target->serverAddress() != journal_->server() || !account ||
        account->scope() != target->scope() || !account->database() ||
        !account->database()->scope().isOnlineAccount()) {
        throw StateError(QStringLiteral("Transfer handoff scope/bindings mismatch"));
    }
    std::optional<PersonalReplacementRequest> request;
    // Goes into the adoption as a callback. It checks journal and replica before the session is
    // stored, so a mismatch throws with the stored session untouched. `request` is set last and
    // dereferenced after the adoption, which relies on this having run by then.
    std::function<QCoro::Task<void>()> handOver = [this, account, sessionStore, target,
                                                   &request]() -> QCoro::Task<void> {
        std::optional<PersonalReplacementRequest> saved = co_await journal_->load();
        if (!saved || saved->confirmedAccountId() != target->scope().uuid())
            throw StateError(QStringLiteral("Transfer handoff has no matching request"));
        // With generation 7 expected by the request, the replica must hold a complete snapshot at
        // 8 or later.
        if (!co_await replicaReaches(account->database(), saved->expectedGeneration() + 1))
            throw StateError(QStringLiteral("Replacement replica is not ready"));
        co_await target->saveSessionTo(sessionStore);
        request = std::move(saved);
    };
    co_await coordinator->adoptTransferredAccount(std::move(lease), current, account,
                                                  std::move(handOver));
    // The app runs on the account now: a journal left behind is removed at the next start.
    try {
        co_await journal_->complete(*request);
    } catch (const std::exception& error) {
        qCWarning(lcPersonalTransfer)
            << "The moved profile's replacement journal could not be deleted:" << error.what();
    }
}

QCoro::Task<std::optional<PendingPersonalReplacement>>
DriftPersonalReplacementTransfer::pendingResend() {
    co_return co_await journal_->pending();
}

QCoro::Task<bool> DriftPersonalReplacementTransfer::discardPending() {
    co_return co_await journal_->discard();
}

QCoro::Task<bool> DriftPersonalReplacementTransfer::removeHandedOverJournal(
    std::shared_ptr<PersonalReplacementJournal> journal, RepositoryScope account,
    std::shared_ptr<SyncV5Database> accountDatabase) {
    // Each doubt keeps the journal: a wrong scope, no saved request, another account or a replica
    // short of the new generation gives false and deletes nothing, so an unfinished move can still
    // be resumed. The generation test is the one `finish` makes.
    if (!account.isOnlineAccount() || accountDatabase->scope() != account) co_return false;
    const std::optional<PersonalReplacementRequest> saved = co_await journal->load();
    if (!saved || saved->confirmedAccountId() != account.uuid()) co_return false;
    if (!co_await replicaReaches(accountDatabase, saved->expectedGeneration() + 1)) co_return false;
    co_await journal->complete(*saved);
    co_return true;
}

}  // namespace vellumby

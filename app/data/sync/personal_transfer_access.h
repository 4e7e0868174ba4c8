#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>
#include <functional>
#include <memory>

#include "data/database/sync_v5_database_paths.h"
#include "data/sync/drift_local_transfer_source.h"
#include "data/sync/drift_personal_replacement_transfer.h"

namespace vellumby {

class HttpOnlineAuthenticator;
class MemorySyncV5Session;

// What the transfer page for a move of the local profile into an account receives.
struct PersonalTransferAccess {
    // Signs in against the account server, keeping the session in a private in-memory
    // session: the app's saved session is untouched until the hand-over.
    std::shared_ptr<HttpOnlineAuthenticator> authenticator;
    // The move into the confirmed account (its id as text).
    std::function<QCoro::Task<void>(QString confirmedAccountId)> transfer;
    // Closes the authenticator's HTTP client and forgets the in-memory session: the page's
    // owner calls it when the page has closed, whatever happened.
    std::function<QCoro::Task<void>()> close;
    // The move itself, for a pending resend's notice and its discard.
    std::shared_ptr<DriftPersonalReplacementTransfer> replacement;
};

// Assembles the access for the ready local profile of `bindings`: the journal lies in the
// profile's attachments folder. StateError "Local transfer source is unavailable" without ready
// bindings.
PersonalTransferAccess makePersonalTransferAccess(
    QUrl serverAddress, std::optional<LocalTransferBindings> bindings,
    SyncV5DatabasePaths databases, std::shared_ptr<LocalTransferCoordinator> coordinator,
    std::shared_ptr<SyncV5Session> sessionStore, TransferAccountOpener openAccount);

// With the app running on `account` (at start-up): deletes the journal in the attachments
// folder of the local profile `profile` that a move into that account left behind when its
// hand-over completed but the file could not be deleted. Gives whether it deleted one.
QCoro::Task<bool> removeHandedOverPersonalJournal(QUrl serverAddress, SyncV5DatabasePaths databases,
                                                  RepositoryScope profile, RepositoryScope account,
                                                  std::shared_ptr<SyncV5Database> accountDatabase);

}  // namespace vellumby

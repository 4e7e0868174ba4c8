#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>
#include <functional>
#include <memory>

#include "data/database/sync_v5_database_paths.h"
#include "data/sync/drift_local_transfer_source.h"
#include "data/sync/drift_personal_replacement_transfer.h"

namespace vellumby {

class MemorySyncV5Session;
class OnlineAuthenticator;

// What the sign-in page for a move of the local profile into an account receives.
struct PersonalTransferAccess {
    // Signs in against the account server, keeping the session in a private in-memory
    // session: the app's saved session is untouched until the hand-over.
    std::shared_ptr<OnlineAuthenticator> authenticator;
    // The move into the confirmed account (its id as text).
    std::function<QCoro::Task<void>(QString confirmedAccountId)> transfer;
    // Forgets the sign-in: the page's owner calls it when the page closes, whatever happened.
    std::function<QCoro::Task<void>()> cancel;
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

}  // namespace vellumby

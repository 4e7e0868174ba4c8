/*
 * Wires together the parts that move a local profile into an account, and clears up the journal
 * such a move can leave behind. Authenticator and transfer share one in-memory session, so signing
 * in through the first is what lets the second confirm its target. The journal's path is built
 * from the profile's attachments folder in both functions, and the two must agree or the clean-up
 * would look in the wrong place.
 */
#include "data/sync/personal_transfer_access.h"

#include <QFileInfo>

#include "data/attachments/local_attachment_store.h"
#include "data/network/http_online_authenticator.h"
#include "data/preferences/memory_sync_v5_session.h"
#include "data/sync/http_personal_transfer_target.h"

namespace vellumby {

PersonalTransferAccess makePersonalTransferAccess(
    QUrl serverAddress, std::optional<LocalTransferBindings> bindings,
    SyncV5DatabasePaths databases, std::shared_ptr<LocalTransferCoordinator> coordinator,
    std::shared_ptr<SyncV5Session> sessionStore, TransferAccountOpener openAccount) {
    // The bindings are dereferenced below for the journal's path and the source, so they are
    // checked before anything is built.
    if (!bindings || !bindings->database || !bindings->attachments)
        throw StateError(QStringLiteral("Local transfer source is unavailable"));
    auto session = std::make_shared<MemorySyncV5Session>();
    auto authenticator = std::make_shared<HttpOnlineAuthenticator>(
        session, [serverAddress]() -> QCoro::Task<QUrl> { co_return serverAddress; });
    auto journal = std::make_shared<PersonalReplacementJournal>(
        bindings->attachments->paths().root() + QLatin1Char('/') +
            PersonalReplacementJournal::kFileName,
        serverAddress, bindings->scope);
    auto replacement = std::make_shared<DriftPersonalReplacementTransfer>(
        std::make_shared<DriftLocalTransferSource>(*bindings), std::move(journal),
        std::move(databases), std::move(openAccount));

    PersonalTransferAccess access;
    access.authenticator = authenticator;
    access.replacement = replacement;
    // A coroutine lambda's captures live in the function object, not in the coroutine's frame, so
    // this function must stay alive until its task has ended.
    access.transfer = [session, serverAddress, replacement, coordinator,
                       sessionStore](QString confirmedAccountId) -> QCoro::Task<void> {
        // The target is confirmed for the account first; if that throws, the replacement never
        // starts.
        auto target = co_await HttpPersonalTransferTarget::confirm(session, serverAddress,
                                                                   confirmedAccountId);
        co_await replacement->execute(coordinator, sessionStore, target);
    };
    // The client first: a sign-in answer still on its way then saves nothing afterwards.
    access.close = [authenticator, session]() -> QCoro::Task<void> {
        authenticator->close();
        co_await session->clear();
    };
    return access;
}

// The arguments are taken by value because the coroutine can be suspended after the caller's own
// objects are gone.
QCoro::Task<bool> removeHandedOverPersonalJournal(QUrl serverAddress, SyncV5DatabasePaths databases,
                                                  RepositoryScope profile, RepositoryScope account,
                                                  std::shared_ptr<SyncV5Database> accountDatabase) {
    const QString file =
        LocalAttachmentPaths(QFileInfo(databases.databaseFileFor(profile)).absolutePath()).root() +
        QLatin1Char('/') + PersonalReplacementJournal::kFileName;
    // Without a file there is nothing to remove, and no journal object is made.
    if (!QFileInfo::exists(file)) co_return false;
    auto journal = std::make_shared<PersonalReplacementJournal>(file, std::move(serverAddress),
                                                                std::move(profile));
    co_return co_await DriftPersonalReplacementTransfer::removeHandedOverJournal(
        std::move(journal), std::move(account), std::move(accountDatabase));
}

}  // namespace vellumby

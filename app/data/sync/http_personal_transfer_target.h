#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>
#include <memory>
#include <optional>

#include "data/preferences/memory_sync_v5_session.h"
#include "data/sync/http_sync_v5_transport.h"
#include "domain/repositories/repository_scope.h"

namespace vellumby {

// The account a local profile moves into: the freshly signed-in account with a private
// in-memory copy of its session and a transport of its own, so that the app's saved session
// stays untouched until the hand-over.
class HttpPersonalTransferTarget {
public:
    // Checks a freshly signed-in session and makes the target. The confirmed id is
    // canonicalised (the scope's ArgumentError); a session without a token, or with an empty
    // one: SyncV5TransportException "unauthenticated"; a session of another account:
    // "account_confirmation_mismatch" (neither retryable).
    static QCoro::Task<std::shared_ptr<HttpPersonalTransferTarget>> confirm(
        std::shared_ptr<SyncV5Session> session, QUrl serverAddress, QString confirmedAccountId,
        HttpSyncV5Transport::Options options = {});

    const RepositoryScope& scope() const { return scope_; }
    const QUrl& serverAddress() const { return serverAddress_; }
    std::shared_ptr<HttpSyncV5Transport> transport() const { return transport_; }

    // Makes the target's session the app's saved session; StateError "Transfer session is
    // unavailable" once the target is closed or without a token.
    QCoro::Task<void> saveSessionTo(std::shared_ptr<SyncV5Session> sessionStore);
    // Clears the session copy, then closes the transport; every later call gives the first
    // call's completion.
    QCoro::Task<void> close();

    HttpPersonalTransferTarget(RepositoryScope scope, QUrl serverAddress,
                               std::shared_ptr<MemorySyncV5Session> session,
                               std::shared_ptr<HttpSyncV5Transport> transport);

private:
    struct Closing;

    RepositoryScope scope_;
    QUrl serverAddress_;
    std::shared_ptr<MemorySyncV5Session> session_;
    std::shared_ptr<HttpSyncV5Transport> transport_;
    std::shared_ptr<Closing> closing_;
};

}  // namespace vellumby

/*
 * Copies a signed-in session into memory, once its account matches the confirmed one, and builds a
 * transport on that copy. confirm does the checks before anything is created, saveSessionTo hands
 * the copied token on, and close ends the copy and the transport. closing_ ties the last two
 * together: as soon as a close has begun, the session can no longer be saved.
 */
#include "data/sync/http_personal_transfer_target.h"

#include "utils/async_event.h"

namespace vellumby {

// The state of the one close run, shared so that each waiting caller keeps it alive across its
// await.
struct HttpPersonalTransferTarget::Closing {
    AsyncEvent done;
    std::exception_ptr failure;
};

HttpPersonalTransferTarget::HttpPersonalTransferTarget(
    RepositoryScope scope, QUrl serverAddress, std::shared_ptr<MemorySyncV5Session> session,
    std::shared_ptr<HttpSyncV5Transport> transport)
    : scope_(std::move(scope)),
      serverAddress_(std::move(serverAddress)),
      session_(std::move(session)),
      transport_(std::move(transport)) {}

QCoro::Task<std::shared_ptr<HttpPersonalTransferTarget>> HttpPersonalTransferTarget::confirm(
    std::shared_ptr<SyncV5Session> session, QUrl serverAddress, QString confirmedAccountId,
    HttpSyncV5Transport::Options options) {
    RepositoryScope scope = RepositoryScope::onlineAccount(confirmedAccountId);
    const std::optional<QString> token = session->token();
    if (!token || token->isEmpty())
        throw SyncV5TransportException(QStringLiteral("unauthenticated"), false);
    if (session->accountUuid() != scope.uuid())
        throw SyncV5TransportException(QStringLiteral("account_confirmation_mismatch"), false);
    auto copy = std::make_shared<MemorySyncV5Session>();
    co_await copy->save(scope.uuid(), *token);
    // The transport holds its own copy of the address and reads the session copy, so it does not
    // depend on the caller's session object.
    auto transport = std::make_shared<HttpSyncV5Transport>(
        [serverAddress]() -> QCoro::Task<QUrl> { co_return serverAddress; }, copy, scope.uuid(),
        options);
    co_return std::make_shared<HttpPersonalTransferTarget>(std::move(scope), serverAddress,
                                                           std::move(copy), std::move(transport));
}

QCoro::Task<void> HttpPersonalTransferTarget::saveSessionTo(
    std::shared_ptr<SyncV5Session> sessionStore) {
    const std::optional<QString> token = session_->token();
    if (closing_ || !token || token->isEmpty())
        throw StateError(QStringLiteral("Transfer session is unavailable"));
    co_await sessionStore->save(scope_.uuid(), *token);
}

QCoro::Task<void> HttpPersonalTransferTarget::close() {
    if (!closing_) {
        auto closing = std::make_shared<Closing>();
        // Set before the first await, so a second call that arrives while this one is suspended
        // waits for it instead of clearing again.
        closing_ = closing;
        try {
            co_await session_->clear();
            co_await transport_->close();
        } catch (...) {
            // Kept rather than thrown here, so that done is still set; otherwise other callers
            // would wait forever. Each caller then rethrows it below.
            closing->failure = std::current_exception();
        }
        closing->done.set();
    }
    auto closing = closing_;
    co_await closing->done;
    if (closing->failure) std::rethrow_exception(closing->failure);
}

}  // namespace vellumby

/*
 * Holds a session in two members; saving normalises the UUID before either is assigned, so a
 * rejected UUID leaves the previous session as it was.
 */
#include "data/preferences/memory_sync_v5_session.h"

#include "domain/repositories/repository_scope.h"

namespace vellumby {

QCoro::Task<void> MemorySyncV5Session::save(QString accountUuid, QString token) {
    const QString canonical = RepositoryScope::onlineAccount(accountUuid).uuid();
    token_ = std::move(token);
    accountUuid_ = canonical;
    co_return;
}

QCoro::Task<void> MemorySyncV5Session::clear() {
    token_.reset();
    accountUuid_.reset();
    co_return;
}

}  // namespace vellumby

#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_account_server/fake_account.h"
#include "support/fake_account_server/fake_http_handler.h"
#include "support/fake_account_server/fake_http_message.h"
#include "support/fake_account_server/fake_online_services.h"
#include "support/fake_account_server/fake_request_record.h"
#include "support/fake_account_server/fake_server_fault.h"
#include "support/fake_account_server/fake_shared_pages.h"

namespace vellumby::test {

// The protocol side of the fake account server: accounts, tokens, entities, ledger, blobs,
// bootstrap snapshots and replacements, shared pages, the queued faults and the request log.
// Every member locks; the HTTP connections call `handle` from the server's thread while a test
// reads and changes the state from its own.
class FakeAccountService : public FakeHttpHandler {
public:
    static constexpr std::int64_t defaultSnapshotLifetimeMs = 15 * 60 * 1000;
    static constexpr std::int64_t defaultAllocationLifetimeMs = 60 * 60 * 1000;

    static FakeServerRoute routeOf(const QString& path);
    // The longest body a request of that head may carry; a longer one is read, dropped and refused.
    std::int64_t bodyLimit(const FakeHttpRequest& head) const override;

    // Answers one complete request (its body dropped when `bodyOverLimit`).
    FakeHttpOutcome handle(const FakeHttpRequest& request, bool bodyOverLimit) override;
    // Logs a request that could not be read and gives the answer to it.
    FakeHttpOutcome malformed(const FakeHttpRequest& partial, const QString& reason) override;

    void addAccount(const std::string& accountId, const std::string& token,
                    std::int64_t generation = 1);
    void addToken(const std::string& accountId, const std::string& token);
    void revokeToken(const std::string& token);
    std::int64_t generation(const std::string& accountId) const;
    // What another device's replacement does: the personal entities become `entities` (replica
    // form), account settings and shared-page data stay, the generation moves on.
    void replacePersonalData(const std::string& accountId, const std::vector<FakeJson>& entities);
    // A replacement by the account's own live personal entities, each at version 1, as far as one
    // installation's data can hold them (no live row under a parent that is not live).
    void bumpGeneration(const std::string& accountId);
    FakeJson submitMutation(const std::string& accountId, const FakeJson& mutation);
    std::vector<FakeEntity> entities(const std::string& accountId) const;
    std::optional<FakeEntity> entity(const std::string& accountId, const std::string& type,
                                     const std::string& id) const;
    std::vector<FakeLedgerEntry> ledger(const std::string& accountId) const;
    std::optional<FakeJson> mutationResult(const std::string& accountId,
                                           const std::string& mutationId) const;
    std::vector<FakeBlob> blobs(const std::string& accountId) const;
    std::string putBlob(const std::string& accountId, const std::string& attachmentId,
                        const QByteArray& bytes);
    std::optional<FakeJson> replacementReceipt(const std::string& accountId,
                                               const std::string& operationId) const;
    std::size_t snapshotCount(const std::string& accountId) const;
    void expireBootstrapSnapshots(const std::string& accountId);

    // Runs `fn(sharedPages, nowMs)` under the service's lock: reads and changes the shared pages
    // as the server keeps them.
    template <typename F>
    auto withSharedPages(F fn) {
        std::lock_guard lock(mutex_);
        return fn(sharedPages_, nowMs());
    }

    void queueFault(FakeServerRoute route, const FakeServerFault& fault);
    void clearFaults();
    std::size_t pendingFaultCount() const;

    std::vector<FakeRequestRecord> requestLog() const;
    std::size_t requestCount() const;
    void clearRequestLog();

    // The sign-in, session, assistant, usage and version services.
    FakeOnlineServices& online() { return online_; }
    const FakeOnlineServices& online() const { return online_; }

    void setTime(qint64 epochMs);
    void advanceTime(qint64 ms);
    void useSystemClock();
    void setSnapshotLifetime(qint64 ms);
    void setAllocationLifetime(qint64 ms);

private:
    FakeHttpResponse process(const FakeHttpRequest& request, FakeServerRoute route,
                             bool bodyOverLimit, std::string& accountId);
    FakeHttpResponse state(const FakeAccount& account) const;
    FakeHttpResponse push(FakeAccount& account, const FakeHttpRequest& request);
    FakeHttpResponse pull(const FakeAccount& account, const FakeHttpRequest& request) const;
    FakeHttpResponse bootstrap(FakeAccount& account, const FakeHttpRequest& request);
    FakeHttpResponse replacePersonal(FakeAccount& account, const FakeHttpRequest& request);
    FakeHttpResponse allocate(FakeAccount& account, const FakeHttpRequest& request);
    FakeHttpResponse upload(FakeAccount& account, const FakeHttpRequest& request);
    FakeHttpResponse download(const FakeAccount& account, const FakeHttpRequest& request) const;

    std::optional<FakeServerFault> takeFault(FakeServerRoute route, const FakeHttpRequest& request);
    FakeAccount* accountOfToken(const FakeHttpRequest& request);
    FakeAccount& account(const std::string& accountId);
    const FakeAccount& account(const std::string& accountId) const;
    // Replaces the personal entities of the account by checked ones, keeps the account setting
    // and the shared-page data, and moves the generation on.
    void replaceEntities(FakeAccount& account, std::vector<FakeEntity> fresh);
    qint64 nowMs() const;
    // What the online services may do with the accounts and tokens (used with the lock held).
    FakeOnlineServices::Accounts onlineAccounts();

    mutable std::mutex mutex_;
    std::map<std::string, FakeAccount> accounts_;
    std::map<std::string, std::string> tokens_;
    std::vector<std::pair<FakeServerRoute, FakeServerFault>> faults_;
    std::vector<FakeRequestRecord> log_;
    std::optional<qint64> manualNow_;
    FakeSharedPages sharedPages_;
    qint64 snapshotLifetimeMs_ = defaultSnapshotLifetimeMs;
    qint64 allocationLifetimeMs_ = defaultAllocationLifetimeMs;
    FakeOnlineServices online_;
};

}  // namespace vellumby::test

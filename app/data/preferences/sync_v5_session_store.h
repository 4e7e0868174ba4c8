#pragma once

#include <memory>

#include "data/preferences/preference_store.h"
#include "data/preferences/secure_credential_store.h"
#include "data/preferences/sync_v5_session.h"
#include "utils/async_event.h"

namespace vellumby {

// The session of the running app, kept across runs: the bearer token in the platform's
// secure credential storage, the account UUID in the device preferences. The token is never
// written to the preferences, shown or logged; without a reachable credential storage the
// session is not persisted (saving fails, loading gives no session), never kept in clear text.
//
// The account UUID preference is what makes a stored token usable: a save removes it before
// the token is replaced and writes it only after the new token is stored, and a clear removes
// it before the token. So an interrupted save or clear can leave a token without an account
// (never used, removed at the next load) but never a token paired with another account.
class SyncV5SessionStore : public SyncV5Session {
public:
    static inline const QString kTokenKey = QStringLiteral("sync_v5.auth_token");
    static inline const QString kAccountUuidKey = QStringLiteral("sync_v5.auth_account_uuid");

    SyncV5SessionStore(std::shared_ptr<PreferenceStore> preferences,
                       std::shared_ptr<SecureCredentialStore> credentials);

    // A store whose stored session has been loaded. A store made with the constructor holds no
    // session until `load` or `ensureLoaded`.
    static QCoro::Task<std::shared_ptr<SyncV5SessionStore>> open(
        std::shared_ptr<PreferenceStore> preferences,
        std::shared_ptr<SecureCredentialStore> credentials);

    // Reads the stored session into memory. A session is loaded only when both the account
    // UUID (canonical) and the token are stored; a token without its account is removed. A
    // credential storage that cannot be reached gives no session (and changes nothing stored).
    QCoro::Task<void> load();
    // Loads the stored session the first time it is needed, once: the opening of an account
    // waits for it, while a local profile starts without asking the credential storage (a
    // round trip to another process, which may first have to start). Completes at once after
    // a load, and waits for one under way. A save or a clear before it settles the session in
    // memory: no load follows it.
    QCoro::Task<void> ensureLoaded();

    std::optional<QString> token() const override { return token_; }
    std::optional<QString> accountUuid() const override { return accountUuid_; }

    // Fails with the scope's ArgumentError before anything changes, with CredentialStorageError
    // when the token cannot be stored, with StateError("Unable to persist device preference
    // sync_v5.auth_account_uuid") when the account cannot; after any failure past the first
    // check the session is empty, in memory and as stored.
    QCoro::Task<void> save(QString accountUuid, QString token) override;
    // Forgets the session in memory at once, then removes the stored account and the token;
    // a failure of either is passed on after both have been tried.
    QCoro::Task<void> clear() override;

private:
    // Saves, clears and loads run one after the other in the order they were asked.
    class Turn;
    QCoro::Task<std::shared_ptr<Turn>> waitForTurn();

    std::shared_ptr<PreferenceStore> preferences_;
    std::shared_ptr<SecureCredentialStore> credentials_;
    std::optional<QString> token_;
    std::optional<QString> accountUuid_;
    // A load, save or clear has been asked for: the session in memory no longer waits for
    // the first load.
    bool asked_ = false;
    AsyncEvent lastTurnDone_;
};

}  // namespace vellumby

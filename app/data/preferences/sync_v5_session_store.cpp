/*
 * Keeps an account session in memory and across two stores, the token in the credential storage
 * and the account UUID in the preferences. load, save and clear set asked_ and then take a turn,
 * so their storage steps do not interleave even though they suspend. token_ and accountUuid_ are
 * filled only as the last step of a load or save, after both halves have been read or stored.
 */
#include "data/preferences/sync_v5_session_store.h"

#include <QLoggingCategory>

#include "domain/repositories/repository_scope.h"
#include "utils/errors.h"

Q_LOGGING_CATEGORY(lcSessionStore, "vellumby.session")

namespace vellumby {

// Marks a turn as over when it is destroyed, so an early return or an exception also lets the next
// operation run. Copying is barred because the first copy destroyed would end the turn too soon.
class SyncV5SessionStore::Turn {
public:
    explicit Turn(AsyncEvent done) : done_(std::move(done)) {}
    ~Turn() { done_.set(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    AsyncEvent done_;
};

namespace {
StateError unableToPersistAccount() {
    return StateError(QStringLiteral("Unable to persist device preference ") +
                      SyncV5SessionStore::kAccountUuidKey);
}
}  // namespace

SyncV5SessionStore::SyncV5SessionStore(std::shared_ptr<PreferenceStore> preferences,
                                       std::shared_ptr<SecureCredentialStore> credentials)
    : preferences_(std::move(preferences)), credentials_(std::move(credentials)) {
    if (!preferences_)
        throw ArgumentError(QStringLiteral("preferences"), QStringLiteral("must not be null"));
    if (!credentials_)
        throw ArgumentError(QStringLiteral("credentials"), QStringLiteral("must not be null"));
    // No operation precedes the first one, so its wait must end at once.
    lastTurnDone_.set();
}

QCoro::Task<std::shared_ptr<SyncV5SessionStore>> SyncV5SessionStore::open(
    std::shared_ptr<PreferenceStore> preferences,
    std::shared_ptr<SecureCredentialStore> credentials) {
    auto store =
        std::make_shared<SyncV5SessionStore>(std::move(preferences), std::move(credentials));
    co_await store->load();
    co_return store;
}

QCoro::Task<std::shared_ptr<SyncV5SessionStore::Turn>> SyncV5SessionStore::waitForTurn() {
    // The queue is a chain of events: a caller waits for the event it finds and leaves its own for
    // the next. With a save and then a clear, the clear waits for the save's event. The swap comes
    // before the first suspension, so turns follow the order of the calls.
    AsyncEvent previous = lastTurnDone_;
    AsyncEvent mine;
    lastTurnDone_ = mine;
    auto turn = std::make_shared<Turn>(mine);
    co_await previous;
    co_return turn;
}

QCoro::Task<void> SyncV5SessionStore::ensureLoaded() {
    // load sets asked_ before it first suspends, so a second caller arriving meanwhile skips this
    // branch and does not load again.
    if (!asked_) {
        co_await load();
        co_return;
    }
    // What was asked before (the first load among it) ends first.
    auto turn = co_await waitForTurn();
}

QCoro::Task<void> SyncV5SessionStore::load() {
    asked_ = true;
    auto turn = co_await waitForTurn();
    token_.reset();
    accountUuid_.reset();

    const auto stored = preferences_->value(kAccountUuidKey);
    std::optional<QString> account;
    if (stored && stored->is_string()) {
        const QString text = QString::fromStdString(stored->get<std::string>());
        if (RepositoryScope::isCanonicalUuid(text)) account = text.toLower();
    }

    std::optional<QString> token;
    try {
        token = co_await credentials_->read(kTokenKey);
    } catch (const CredentialStorageError&) {
        // Fail closed: no session this run; what is stored stays for a later run.
        qCWarning(lcSessionStore)
            << "Stored session not loaded: the credential storage is unreachable";
        co_return;
    }

    if (!account || !token || token->isEmpty()) {
        // Half a session: what an interrupted save or clear leaves. Neither half is used.
        if (stored) preferences_->remove(kAccountUuidKey);
        // An empty token also counts as half a session and is removed here.
        if (token) {
            try {
                co_await credentials_->remove(kTokenKey);
            } catch (const CredentialStorageError&) {
                qCWarning(lcSessionStore) << "A token without its account could not be removed";
            }
        }
        co_return;
    }
    token_ = std::move(token);
    accountUuid_ = std::move(account);
}

QCoro::Task<void> SyncV5SessionStore::save(QString accountUuid, QString token) {
    // Runs before the turn is taken: a rejected UUID neither waits nor disturbs the current
    // session.
    const QString canonical = RepositoryScope::onlineAccount(accountUuid).uuid();
    asked_ = true;
    auto turn = co_await waitForTurn();
    token_.reset();
    accountUuid_.reset();
    // Unpair first: from here until the new account is written, no stored token is usable.
    if (!preferences_->remove(kAccountUuidKey)) throw unableToPersistAccount();
    co_await credentials_->write(kTokenKey, token);
    if (!preferences_->setValue(kAccountUuidKey, canonical.toStdString()))
        throw unableToPersistAccount();
    token_ = std::move(token);
    accountUuid_ = canonical;
}

QCoro::Task<void> SyncV5SessionStore::clear() {
    asked_ = true;
    token_.reset();
    accountUuid_.reset();
    auto turn = co_await waitForTurn();
    // A save or load queued earlier may have filled these again during the wait.
    token_.reset();
    accountUuid_.reset();
    // The first failure is held back so that the token removal is still tried; if both fail, the
    // account's error is the one passed on.
    std::exception_ptr failure;
    // The account first: once it is gone, a token that could not be removed is never used.
    if (!preferences_->remove(kAccountUuidKey))
        failure = std::make_exception_ptr(unableToPersistAccount());
    try {
        co_await credentials_->remove(kTokenKey);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vellumby

/*
 * Reads, writes and removes secrets through the keychain module, turning its callback into a
 * coroutine with a time limit. Each operation runs one job and waits for whichever comes first,
 * the job's answer or the timer. Outcomes that the operation accepts return normally; the rest
 * become a CredentialStorageError, which is logged and thrown.
 */
#include "data/preferences/keychain_credential_store.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "data/preferences/keychain_module.h"
#include "utils/async_event.h"

Q_LOGGING_CATEGORY(lcCredentialStore, "vellumby.credentials")

namespace vellumby {

namespace {

// `finished` stays false when the time ran out, and `result` then means nothing, so it has to be
// looked at first.
struct JobOutcome {
    bool finished = false;
    KeychainResult result;
};

// Runs a job of the credential storage to its end (or to the time limit). The job ends by
// itself, also when the wait has been given up. Storage whose module cannot be loaded is
// unavailable.
QCoro::Task<JobOutcome> runJob(KeychainOperation operation, QString service, QString key,
                               QString secret, std::chrono::milliseconds timeout) {
    // Shared with the job's callback, which may run after this coroutine has returned and its
    // frame is gone.
    auto outcome = std::make_shared<JobOutcome>();
    KeychainModule* keychain = nullptr;
    try {
        keychain = &keychainModule();
    } catch (const SystemError& error) {
        // Counts as a finished job, so the module's own error text reaches the caller instead of
        // the message about a missing answer.
        outcome->finished = true;
        outcome->result = {KeychainOutcome::unavailable, error.message(), QString()};
        co_return std::move(*outcome);
    }
    AsyncEvent done;
    // Owned by the coroutine, so a job that ends first takes the timer down with it on return.
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    // The event is captured by copy here and in the job's callback; setting either copy has to
    // wake the wait below.
    QObject::connect(timer.get(), &QTimer::timeout, [done]() mutable { done.set(); });
    timer->start(timeout);
    keychain->start(operation, service, key, secret,
                    [outcome, done](KeychainResult result) mutable {
                        // After the time limit a late answer is dropped, as the caller has already
                        // been told that none came. The job itself goes on, so a write reported as
                        // unanswered may still take effect.
                        if (done.isSet()) return;
                        outcome->finished = true;
                        outcome->result = std::move(result);
                        done.set();
                    });
    co_await done;
    co_return std::move(*outcome);
}

// Called only for outcomes that the operation did not accept. `action` names the operation for the
// message; neither the key nor the secret is passed in.
CredentialStorageError errorFor(const JobOutcome& outcome, const QString& action) {
    if (!outcome.finished) {
        return CredentialStorageError(
            CredentialStorageError::Reason::unavailable,
            QStringLiteral("Secure credential storage did not answer (%1)").arg(action));
    }
    switch (outcome.result.outcome) {
        case KeychainOutcome::unavailable:
            return CredentialStorageError(
                CredentialStorageError::Reason::unavailable,
                QStringLiteral("Secure credential storage is unavailable (%1): %2")
                    .arg(action, outcome.result.errorString));
        case KeychainOutcome::accessDenied:
            return CredentialStorageError(
                CredentialStorageError::Reason::accessDenied,
                QStringLiteral("Secure credential storage refused access (%1): %2")
                    .arg(action, outcome.result.errorString));
        // Takes in what the two cases above leave, such as entryNotFound for a write.
        default:
            return CredentialStorageError(
                CredentialStorageError::Reason::failed,
                QStringLiteral("Secure credential storage failed (%1): %2")
                    .arg(action, outcome.result.errorString));
    }
}

}  // namespace

// The time limit applies to each operation separately.
KeychainCredentialStore::KeychainCredentialStore(QString service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key) {
    const JobOutcome outcome =
        co_await runJob(KeychainOperation::read, service_, key, QString(), timeout_);
    if (outcome.finished && outcome.result.outcome == KeychainOutcome::done)
        co_return outcome.result.text;
    // A missing entry is a normal result and gives none, unlike storage that cannot be reached,
    // which throws.
    if (outcome.finished && outcome.result.outcome == KeychainOutcome::entryNotFound)
        co_return std::nullopt;
    const auto error = errorFor(outcome, QStringLiteral("read"));
    qCWarning(lcCredentialStore).noquote() << error.message();
    throw error;
}

QCoro::Task<void> KeychainCredentialStore::write(QString key, QString secret) {
    const JobOutcome outcome =
        co_await runJob(KeychainOperation::write, service_, key, secret, timeout_);
    // Returns only once the job has reported success; unlike in read() and remove(), entryNotFound
    // is an error here.
    if (outcome.finished && outcome.result.outcome == KeychainOutcome::done) co_return;
    const auto error = errorFor(outcome, QStringLiteral("write"));
    qCWarning(lcCredentialStore).noquote() << error.message();
    throw error;
}

QCoro::Task<void> KeychainCredentialStore::remove(QString key) {
    const JobOutcome outcome =
        co_await runJob(KeychainOperation::remove, service_, key, QString(), timeout_);
    // Removing an entry that does not exist counts as success, so the call can be repeated.
    if (outcome.finished && (outcome.result.outcome == KeychainOutcome::done ||
                             outcome.result.outcome == KeychainOutcome::entryNotFound)) {
        co_return;
    }
    const auto error = errorFor(outcome, QStringLiteral("remove"));
    qCWarning(lcCredentialStore).noquote() << error.message();
    throw error;
}

}  // namespace vellumby

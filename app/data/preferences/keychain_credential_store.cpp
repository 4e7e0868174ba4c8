#include "data/preferences/keychain_credential_store.h"

#include <qt6keychain/keychain.h>

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "utils/async_event.h"

Q_LOGGING_CATEGORY(lcCredentialStore, "vellumby.credentials")

namespace vellumby {

namespace {

struct JobOutcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

// Runs a started-on-demand keychain job to its end (or to the time limit). The job deletes
// itself once finished, also when the wait has been given up.
QCoro::Task<JobOutcome> runJob(QKeychain::Job* job, std::chrono::milliseconds timeout) {
    auto outcome = std::make_shared<JobOutcome>();
    AsyncEvent done;
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job);
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [outcome, done, read](QKeychain::Job* finished) mutable {
                         if (done.isSet()) return;
                         outcome->finished = true;
                         outcome->error = finished->error();
                         outcome->errorString = finished->errorString();
                         if (read && outcome->error == QKeychain::NoError)
                             outcome->text = read->textData();
                         done.set();
                     });
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, [done]() mutable { done.set(); });
    timer->start(timeout);
    job->start();
    co_await done;
    co_return std::move(*outcome);
}

CredentialStorageError errorFor(const JobOutcome& outcome, const QString& action) {
    if (!outcome.finished) {
        return CredentialStorageError(
            CredentialStorageError::Reason::unavailable,
            QStringLiteral("Secure credential storage did not answer (%1)").arg(action));
    }
    switch (outcome.error) {
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
            return CredentialStorageError(
                CredentialStorageError::Reason::unavailable,
                QStringLiteral("Secure credential storage is unavailable (%1): %2")
                    .arg(action, outcome.errorString));
        case QKeychain::AccessDenied:
        case QKeychain::AccessDeniedByUser:
            return CredentialStorageError(
                CredentialStorageError::Reason::accessDenied,
                QStringLiteral("Secure credential storage refused access (%1): %2")
                    .arg(action, outcome.errorString));
        default:
            return CredentialStorageError(
                CredentialStorageError::Reason::failed,
                QStringLiteral("Secure credential storage failed (%1): %2")
                    .arg(action, outcome.errorString));
    }
}

}  // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key) {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(key);
    const JobOutcome outcome = co_await runJob(job, timeout_);
    if (outcome.finished && outcome.error == QKeychain::NoError) co_return outcome.text;
    if (outcome.finished && outcome.error == QKeychain::EntryNotFound) co_return std::nullopt;
    const auto error = errorFor(outcome, QStringLiteral("read"));
    qCWarning(lcCredentialStore).noquote() << error.message();
    throw error;
}

QCoro::Task<void> KeychainCredentialStore::write(QString key, QString secret) {
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(key);
    job->setTextData(secret);
    const JobOutcome outcome = co_await runJob(job, timeout_);
    if (outcome.finished && outcome.error == QKeychain::NoError) co_return;
    const auto error = errorFor(outcome, QStringLiteral("write"));
    qCWarning(lcCredentialStore).noquote() << error.message();
    throw error;
}

QCoro::Task<void> KeychainCredentialStore::remove(QString key) {
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(key);
    const JobOutcome outcome = co_await runJob(job, timeout_);
    if (outcome.finished &&
        (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound)) {
        co_return;
    }
    const auto error = errorFor(outcome, QStringLiteral("remove"));
    qCWarning(lcCredentialStore).noquote() << error.message();
    throw error;
}

}  // namespace vellumby

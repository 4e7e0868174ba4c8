// The keychain module: the app's credential storage interface
// (app/data/preferences/keychain_module.h) on QtKeychain. Loaded by the app on first use; it
// knows nothing of the app but that interface.
#include <qt6keychain/keychain.h>

#include "data/preferences/keychain_module.h"

namespace vellumby {

namespace {

// Folds QtKeychain's codes into the five outcomes of the interface. A missing entry is kept apart
// from a failure, so that a caller can tell "nothing stored" from "could not look". Codes without
// a case here, such as CouldNotDeleteEntry, become failed.
KeychainOutcome outcomeOf(QKeychain::Error error) {
    switch (error) {
        case QKeychain::NoError:
            return KeychainOutcome::done;
        case QKeychain::EntryNotFound:
            return KeychainOutcome::entryNotFound;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
            return KeychainOutcome::unavailable;
        case QKeychain::AccessDenied:
        case QKeychain::AccessDeniedByUser:
            return KeychainOutcome::accessDenied;
        default:
            return KeychainOutcome::failed;
    }
}

class QtKeychainModule final : public KeychainModule {
public:
    // Only starts the job: the result comes later through `done`, called from the job's finished
    // signal. `secret` is used by write alone.
    void start(KeychainOperation operation, const QString& service, const QString& key,
               const QString& secret, std::function<void(KeychainResult)> done) override {
        QKeychain::Job* job = nullptr;
        // Stays null for write and remove, which tells the callback that there is no text to
        // fetch.
        QKeychain::ReadPasswordJob* read = nullptr;
        switch (operation) {
            case KeychainOperation::read:
                job = read = new QKeychain::ReadPasswordJob(service);
                break;
            case KeychainOperation::write: {
                auto* write = new QKeychain::WritePasswordJob(service);
                write->setTextData(secret);
                job = write;
                break;
            }
            case KeychainOperation::remove:
                job = new QKeychain::DeletePasswordJob(service);
                break;
        }
        job->setKey(key);
        // The job deletes itself once finished, also when the wait has been given up.
        job->setAutoDelete(true);
        // Without a secure store the job must fail, and so report unavailable, rather than write
        // the secret as plain text.
        job->setInsecureFallback(false);
        // `read` and `finished` are the same object, so the captured pointer is valid while the
        // signal runs.
        QObject::connect(job, &QKeychain::Job::finished, job,
                         [done = std::move(done), read](QKeychain::Job* finished) {
                             KeychainResult result;
                             result.outcome = outcomeOf(finished->error());
                             result.errorString = finished->errorString();
                             if (read && result.outcome == KeychainOutcome::done)
                                 result.text = read->textData();
                             done(std::move(result));
                         });
        job->start();
    }
};

}  // namespace

}  // namespace vellumby

// The unmangled, exported name lets the entry be looked up by string. The module object belongs to
// this library: callers must not delete it.
extern "C" __attribute__((visibility("default"))) vellumby::KeychainModule*
vellumby_keychain_module() {
    static vellumby::QtKeychainModule module;
    return &module;
}

#pragma once

#include <QString>
#include <functional>

namespace vellumby {

// QtKeychain lives in a module of its own, loaded the first time a secret is read, stored or
// removed rather than with the app library: a local profile never asks the credential storage,
// and the library's loading and binding were part of every start. The app sees the storage
// through this interface only; the module (keychain/qt_keychain_module.cpp) includes no header
// of the app but this one.

enum class KeychainOperation { read, write, remove };

// How a job of the storage ended.
enum class KeychainOutcome {
    done,
    entryNotFound,
    // No storage to ask (none running, none for this platform).
    unavailable,
    // The storage, or the user asked by it, refused.
    accessDenied,
    failed,
};

struct KeychainResult {
    KeychainOutcome outcome = KeychainOutcome::failed;
    // The storage's own words for a failure.
    QString errorString;
    // The secret a read found.
    QString text;
};

class KeychainModule {
public:
    // Starts `operation` on the entry `key` of `service` (a write stores `secret`), never
    // falling back to storing in clear text. `done` gets how it ended, once, from this thread's
    // event loop; the job ends by itself also when no one waits for it any more.
    virtual void start(KeychainOperation operation, const QString& service, const QString& key,
                       const QString& secret, std::function<void(KeychainResult)> done) = 0;

protected:
    ~KeychainModule() = default;
};

// The keychain module, loaded on the first call (a failure to load it is a SystemError).
KeychainModule& keychainModule();

}  // namespace vellumby

// The module's one entry point.
extern "C" vellumby::KeychainModule* vellumby_keychain_module();

#pragma once

#include <chrono>

#include "data/preferences/secure_credential_store.h"

namespace vellumby {

// SecureCredentialStore over the platform's credential storage through QtKeychain (the
// Secret Service on Linux, the Credential Manager on Windows, the Keychain on macOS). It
// never falls back to storing secrets in clear text: without a reachable storage every call
// fails with CredentialStorageError.
class KeychainCredentialStore : public SecureCredentialStore {
public:
    static inline const QString kDefaultService = QStringLiteral("Vellumby");

    // `service` groups this app's entries in the storage; `timeout` bounds each operation (the
    // storage may ask the user to unlock it).
    explicit KeychainCredentialStore(QString service = kDefaultService,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString secret) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QString service_;
    std::chrono::milliseconds timeout_;
};

}  // namespace vellumby

#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "utils/errors.h"

namespace vellumby {

// The operating system's secure credential storage could not do what was asked. The text
// never holds a secret.
class CredentialStorageError : public SystemError {
public:
    enum class Reason { unavailable, accessDenied, failed };

    CredentialStorageError(Reason reason, QString message)
        : SystemError(std::move(message)), reason_(reason) {}

    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

// Secrets of the current operating-system user, kept by the platform's credential storage.
// Every failure is a CredentialStorageError.
class SecureCredentialStore {
public:
    virtual ~SecureCredentialStore() = default;

    // The secret stored under `key`, or none when there is none.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString secret) = 0;
    // Removes the secret; removing an absent one succeeds.
    virtual QCoro::Task<void> remove(QString key) = 0;
};

}  // namespace vellumby

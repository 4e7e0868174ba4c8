#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace vellumby {

// The account session as the clients of the account server see it: the bearer token and the
// account it belongs to. A session is either empty or holds both.
class SyncV5Session {
public:
    virtual ~SyncV5Session() = default;

    // The bearer token, or none.
    virtual std::optional<QString> token() const = 0;
    // The signed-in account's canonical lower-case UUID, or none.
    virtual std::optional<QString> accountUuid() const = 0;
    // Replaces the session; `accountUuid` in any letter case (anything else fails with the
    // scope's ArgumentError "must be a canonical UUID" before anything changes).
    virtual QCoro::Task<void> save(QString accountUuid, QString token) = 0;
    // Forgets both values.
    virtual QCoro::Task<void> clear() = 0;
};

}  // namespace vellumby

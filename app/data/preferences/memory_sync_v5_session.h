#pragma once

#include "data/preferences/sync_v5_session.h"

namespace vellumby {

// A session kept in memory only (the personal transfer signs in to its target account with
// one, so that the app's stored session stays untouched).
class MemorySyncV5Session : public SyncV5Session {
public:
    std::optional<QString> token() const override { return token_; }
    std::optional<QString> accountUuid() const override { return accountUuid_; }
    QCoro::Task<void> save(QString accountUuid, QString token) override;
    QCoro::Task<void> clear() override;

private:
    std::optional<QString> token_;
    std::optional<QString> accountUuid_;
};

}  // namespace vellumby

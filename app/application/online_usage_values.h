#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace vellumby {

enum class OnlineQuotaState { available, exceeded };

// The account's attachment storage and its quota.
struct OnlineStorageStatus {
    QString tariffCode;
    qint64 usedBytes = 0;
    qint64 limitBytes = 0;
    qint64 availableBytes = 0;
    OnlineQuotaState quotaState = OnlineQuotaState::available;

    // Used divided by limit, held between 0 and 1; 0 when the limit is 0.
    double usageFraction() const;
    bool isNearLimit() const { return usageFraction() >= 0.7; }
    bool isCritical() const { return usageFraction() >= 0.9; }
};

// The account's assistant token budget of the current period.
struct OnlineAiUsage {
    qint64 usedTokens = 0;
    qint64 limitTokens = 0;
    qint64 availableTokens = 0;
    OnlineQuotaState quotaState = OnlineQuotaState::available;
    QString periodKind;                 // the server's name of the period
    std::optional<QDateTime> resetsAt;  // UTC

    double usageFraction() const;
};

// Used over limit, held between 0 and 1; 0 for a limit of 0.
double onlineUsageFraction(qint64 used, qint64 limit);

}  // namespace vellumby

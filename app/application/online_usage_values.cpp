/*
 * Computes the used share of a quota for the storage and assistant figures.
 */
#include "application/online_usage_values.h"

#include <algorithm>

namespace vellumby {

double onlineUsageFraction(qint64 used, qint64 limit) {
    if (limit == 0) return 0;
    // The casts keep the fraction: 70 of 100 gives 0.7, not 0; 150 of 100 is cut to 1.
    return std::clamp(double(used) / double(limit), 0.0, 1.0);
}

double OnlineStorageStatus::usageFraction() const {
    return onlineUsageFraction(usedBytes, limitBytes);
}

double OnlineAiUsage::usageFraction() const { return onlineUsageFraction(usedTokens, limitTokens); }

}  // namespace vellumby

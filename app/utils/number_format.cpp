/*
 * Shortens a count to plain digits, thousands or millions, with integer arithmetic only.
 */
#include "utils/number_format.h"

namespace vellumby {

namespace {

// value / divisor rounded to the nearest integer, halves away from zero.
qint64 roundedQuotient(qint64 value, qint64 divisor) {
    const qint64 quotient = value / divisor;
    const qint64 remainder = value % divisor;
    // Comparing twice the remainder with the divisor finds the half without fractions.
    if (remainder >= 0 ? remainder * 2 >= divisor : -remainder * 2 >= divisor) {
        return quotient + (value < 0 ? -1 : 1);
    }
    return quotient;
}

}  // namespace

QString formatTokenCount(qint64 count) {
    if (count > 999'999) {
        // 2,450,000 leaves 24 with remainder 50,000, which rounds to 25 tenths: "2.5M".
        const qint64 tenths = roundedQuotient(count, 100'000);
        return QStringLiteral("%1.%2M").arg(tenths / 10).arg(tenths % 10);
    }
    if (count < 1000) return QString::number(count);
    return QString::number(roundedQuotient(count, 1000)) + QLatin1Char('K');
}

}  // namespace vellumby

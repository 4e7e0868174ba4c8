/*
 * Carries a failed sync call's code, retry flag, status and message, and builds the error text
 * from the first and third.
 */
#include "data/sync/sync_v5_transport_exception.h"

namespace vellumby {

namespace {
QString describe(const QString& code, std::optional<int> status) {
    return QStringLiteral("SyncV5TransportException(") + code + QStringLiteral(", ") +
           (status ? QString::number(*status) : QStringLiteral("null")) + QLatin1Char(')');
}
}  // namespace

// The base class is initialised first, so `describe` reads `code` before it is moved into the
// member.
SyncV5TransportException::SyncV5TransportException(QString code, bool retryable,
                                                   std::optional<int> httpStatus,
                                                   std::optional<QString> message)
    : Error(describe(code, httpStatus)),
      code_(std::move(code)),
      retryable_(retryable),
      httpStatus_(httpStatus),
      message_(std::move(message)) {}

bool SyncV5TransportException::isAuthFailure() const {
    // An empty status never equals 401, so a failure without an answer counts by its code alone.
    return httpStatus_ == 401 || code_ == QLatin1String("unauthenticated");
}

}  // namespace vellumby

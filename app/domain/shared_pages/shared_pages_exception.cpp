/*
 * Builds the error of a failed shared-pages request, with a message such as "Shared pages request
 * failed: version_conflict (HTTP 409)", or without the bracket when there is no status.
 */
#include "domain/shared_pages/shared_pages_exception.h"

namespace vellumby {

namespace {

QString describe(const QString& code, const std::optional<int>& httpStatus) {
    QString text = QStringLiteral("Shared pages request failed: ") + code;
    if (httpStatus) text += QStringLiteral(" (HTTP %1)").arg(*httpStatus);
    return text;
}

}  // namespace

// Details that are not a JSON object, such as an array, become an empty object, so readers can
// look up keys without checking the type.
SharedPagesException::SharedPagesException(QString code, std::optional<int> httpStatus,
                                           bool retryable, Json details)
    : Error(describe(code, httpStatus)),
      code_(std::move(code)),
      httpStatus_(httpStatus),
      retryable_(retryable),
      details_(details.is_object() ? std::move(details) : Json::object()) {}

}  // namespace vellumby

/*
 * Builds the message text of the attachment exceptions, such as
 * AttachmentFileException(file_read_failed), and keeps the code apart so that callers can test it
 * without parsing the text.
 */
#include "domain/attachments/attachment_errors.h"

namespace vellumby {

namespace {
QString coded(const char* type, const QString& code) {
    return QLatin1String(type) + QLatin1Char('(') + code + QLatin1Char(')');
}
}  // namespace

// The base class is initialized before the members, so the message is built while `code` is still
// whole.
AttachmentFileException::AttachmentFileException(QString code)
    : Error(coded("AttachmentFileException", code)), code_(std::move(code)) {}

AttachmentStateException::AttachmentStateException(QString code)
    : Error(coded("AttachmentStateException", code)), code_(std::move(code)) {}

AttachmentTransferFailure::AttachmentTransferFailure(QString code, bool retryable)
    : Error(coded("AttachmentTransferFailure", code)),
      code_(std::move(code)),
      retryable_(retryable) {}

AttachmentUiException::AttachmentUiException(QString code, std::optional<QString> detail)
    : Error(coded("AttachmentUiException", detail ? code + QStringLiteral(": ") + *detail : code)),
      code_(std::move(code)),
      detail_(std::move(detail)) {}

}  // namespace vellumby

#pragma once

#include <QString>
#include <optional>

#include "utils/errors.h"

namespace vellumby {

// A failure of the attachment blob files: a path outside the scope's folder, a refused id,
// a size or content check, or a failed read or write. "AttachmentFileException(<code>)".
class AttachmentFileException : public Error {
public:
    explicit AttachmentFileException(QString code);
    const QString& code() const { return code_; }

private:
    QString code_;
};

// A failure of the transfer queue. "AttachmentStateException(<code>)".
class AttachmentStateException : public Error {
public:
    explicit AttachmentStateException(QString code);
    const QString& code() const { return code_; }

private:
    QString code_;
};

// A failure that the transfer worker finds itself, with whether a later try may succeed.
// "AttachmentTransferFailure(<code>)".
class AttachmentTransferFailure : public Error {
public:
    AttachmentTransferFailure(QString code, bool retryable);
    const QString& code() const { return code_; }
    bool retryable() const { return retryable_; }

private:
    QString code_;
    bool retryable_;
};

// A failure shown to the screens: "AttachmentUiException(<code>)", or
// "AttachmentUiException(<code>: <detail>)" with a detail.
class AttachmentUiException : public Error {
public:
    explicit AttachmentUiException(QString code, std::optional<QString> detail = std::nullopt);
    const QString& code() const { return code_; }
    const std::optional<QString>& detail() const { return detail_; }

private:
    QString code_;
    std::optional<QString> detail_;
};

}  // namespace vellumby

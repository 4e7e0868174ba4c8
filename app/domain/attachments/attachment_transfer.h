#pragma once

#include <QString>
#include <optional>

namespace vellumby {

// Which way a blob travels: to the account server or from it. Stored as "upload", "download".
enum class AttachmentTransferDirection { upload, download };
// Stored as "pending", "in_progress", "failed".
enum class AttachmentTransferState { pending, inProgress, failed };

QString attachmentTransferDirectionText(AttachmentTransferDirection direction);
QString attachmentTransferStateText(AttachmentTransferState state);
// Nothing for a text that is not a stored value.
std::optional<AttachmentTransferDirection> attachmentTransferDirectionFromText(const QString& text);
std::optional<AttachmentTransferState> attachmentTransferStateFromText(const QString& text);

// One queued transfer as read from the queue.
struct AttachmentTransferRecord {
    QString attachmentId{};
    AttachmentTransferDirection direction = AttachmentTransferDirection::upload;
    QString localPath{};  // relative to the scope's attachments folder, "/"-separated
    AttachmentTransferState state = AttachmentTransferState::pending;
    qint64 attemptCount = 0;
    std::optional<QString> lastErrorCode{};

    friend bool operator==(const AttachmentTransferRecord&,
                           const AttachmentTransferRecord&) = default;
};

// What a transfer needs of its attachment.
struct AttachmentTransferMetadata {
    QString attachmentId{};
    qint64 sizeBytes = 0;
    QString contentHash{};  // SHA-256, lower-case hexadecimal
    std::optional<QString> storageKey{};
    std::optional<QString> mimeType{};
};

}  // namespace vellumby

/*
 * Maps transfer directions and states to their stored texts and back. The readers compare the
 * input with what the writers produce, so each text is spelled in one place, and an unknown or
 * differently cased text gives nothing.
 */
#include "domain/attachments/attachment_transfer.h"

namespace vellumby {

QString attachmentTransferDirectionText(AttachmentTransferDirection direction) {
    return direction == AttachmentTransferDirection::upload ? QStringLiteral("upload")
                                                            : QStringLiteral("download");
}

QString attachmentTransferStateText(AttachmentTransferState state) {
    switch (state) {
        case AttachmentTransferState::pending:
            return QStringLiteral("pending");
        case AttachmentTransferState::inProgress:
            return QStringLiteral("in_progress");
        case AttachmentTransferState::failed:
            return QStringLiteral("failed");
    }
    // A value outside the three enumerators gives a null string.
    return {};
}

std::optional<AttachmentTransferDirection> attachmentTransferDirectionFromText(
    const QString& text) {
    for (auto direction :
         {AttachmentTransferDirection::upload, AttachmentTransferDirection::download})
        if (attachmentTransferDirectionText(direction) == text) return direction;
    return std::nullopt;
}

std::optional<AttachmentTransferState> attachmentTransferStateFromText(const QString& text) {
    // A new state must be added to this list too, or its stored text would be read back as
    // nothing.
    for (auto state : {AttachmentTransferState::pending, AttachmentTransferState::inProgress,
                       AttachmentTransferState::failed})
        if (attachmentTransferStateText(state) == text) return state;
    return std::nullopt;
}

}  // namespace vellumby

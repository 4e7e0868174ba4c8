/*
 * Decides which files of a selection may join a parent, by size, count and total. Both public
 * checks run the same walk; the one over declared sizes merely leaves out the tests that look at
 * the bytes. The result holds the accepted files in their given order and the refused ones with
 * one reason each, and nothing is kept between calls.
 */
#include "domain/attachments/attachment_policy.h"

#include <optional>

namespace vellumby::AttachmentPolicy {

namespace {

AttachmentPickResult walk(const QList<PendingAttachment>& files, qint64 existingBytes,
                          int existingCount, bool withBytes) {
    AttachmentPickResult result;
    qint64 total = existingBytes;
    int count = existingCount;
    for (const PendingAttachment& file : files) {
        std::optional<AttachmentRejectionReason> reason;
        if (file.sizeBytes < 1 || (withBytes && file.bytes.isEmpty())) {
            reason = AttachmentRejectionReason::emptyFile;
        } else if (file.sizeBytes > maxBytesOf(file.kind)) {
            reason = AttachmentRejectionReason::fileTooLarge;
        } else if (withBytes && file.sizeBytes != file.bytes.size()) {
            reason = AttachmentRejectionReason::missingData;
        } else if (count >= kMaxFilesPerParent) {
            reason = AttachmentRejectionReason::tooManyFiles;
        } else if (total + file.sizeBytes > kMaxBytesPerParent) {
            // With a total of 100,000,000, a file of 5,000,000 is refused here because 105,000,000
            // exceeds 104,857,600, yet a following one of 4,000,000 still fits; a total equal to
            // the limit passes.
            reason = AttachmentRejectionReason::totalTooLarge;
        }
        if (reason) {
            result.rejected << RejectedAttachment{file.name, reason};
            continue;
        }
        result.accepted << file;
        ++count;
        total += file.sizeBytes;
    }
    return result;
}

}  // namespace

qint64 maxBytesOf(AttachmentKind kind) {
    switch (kind) {
        case AttachmentKind::image:
            return kMaxImageBytes;
        case AttachmentKind::document:
            return kMaxDocumentBytes;
        case AttachmentKind::video:
            return kMaxVideoBytes;
    }
    // A value outside the three kinds gets a limit of 0, so `walk` refuses its non-empty files as
    // too large.
    return 0;
}

QStringList allowedExtensions() {
    return attachmentExtensionsOf(AttachmentKind::image) +
           attachmentExtensionsOf(AttachmentKind::document) +
           attachmentExtensionsOf(AttachmentKind::video);
}

QStringList imageExtensions() { return {"jpg", "jpeg", "png", "gif", "webp", "bmp"}; }

AttachmentPickResult validateSelection(const QList<PendingAttachment>& files, qint64 existingBytes,
                                       int existingCount) {
    return walk(files, existingBytes, existingCount, true);
}

AttachmentPickResult validateDeclaredSizes(const QList<PendingAttachment>& files,
                                           qint64 existingBytes, int existingCount) {
    return walk(files, existingBytes, existingCount, false);
}

}  // namespace vellumby::AttachmentPolicy

#pragma once

#include <QList>
#include <QStringList>

#include "models/attachment.h"

namespace vellumby {

// The limits that every picked or pasted selection meets, and the accepted extensions.
namespace AttachmentPolicy {

inline constexpr qint64 kMaxImageBytes = 10'485'760;
inline constexpr qint64 kMaxDocumentBytes = 20'971'520;
inline constexpr qint64 kMaxVideoBytes = 52'428'800;
inline constexpr int kMaxFilesPerParent = 10;
inline constexpr qint64 kMaxBytesPerParent = 104'857'600;

qint64 maxBytesOf(AttachmentKind kind);
// The image, document and video extensions, in that order.
QStringList allowedExtensions();
// The extensions of the image-only picker: "jpg", "jpeg", "png", "gif", "webp", "bmp".
QStringList imageExtensions();

// Walks the files in order against a running count and total that start at the parent's
// existing ones; the first broken limit refuses a file (empty, too large for its kind, size
// other than the bytes held, too many files, total too large), and a refused file counts
// towards nothing. Pure.
AttachmentPickResult validateSelection(const QList<PendingAttachment>& files,
                                       qint64 existingBytes = 0, int existingCount = 0);

// The same walk over declared sizes alone, before any byte is read: the refusals that do
// not need the bytes.
AttachmentPickResult validateDeclaredSizes(const QList<PendingAttachment>& files,
                                           qint64 existingBytes = 0, int existingCount = 0);

}  // namespace AttachmentPolicy

}  // namespace vellumby

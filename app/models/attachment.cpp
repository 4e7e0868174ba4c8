/*
 * Maps attachment kinds to their names and extensions, and file names back to a kind. The
 * extension lists are the single source for both directions, so an extension added to a list is
 * recognised by kindFromName at once.
 */
#include "models/attachment.h"

namespace vellumby {

QString attachmentKindName(AttachmentKind kind) {
    switch (kind) {
        case AttachmentKind::image:
            return QStringLiteral("image");
        case AttachmentKind::document:
            return QStringLiteral("document");
        case AttachmentKind::video:
            return QStringLiteral("video");
    }
    // Reached only if the value is none of the enumerators; it gives a null string.
    return {};
}

QStringList attachmentExtensionsOf(AttachmentKind kind) {
    switch (kind) {
        case AttachmentKind::image:
            return {"jpg", "jpeg", "png", "gif", "bmp", "webp"};
        case AttachmentKind::document:
            return {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx",
                    "txt", "rtf", "csv",  "odt", "ods",  "odp"};
        case AttachmentKind::video:
            return {"mp4", "mov", "avi", "mkv", "webm", "m4v"};
    }
    return {};
}

std::optional<AttachmentKind> kindFromName(const QString& fileName) {
    QString name = fileName.toLower();
    // For "Photo.JPG?src=a.pdf" the cut leaves "photo.jpg", an image; without it the last dot
    // would lead to "pdf".
    if (const qsizetype query = name.indexOf(QLatin1Char('?')); query >= 0) name.truncate(query);
    if (const qsizetype fragment = name.indexOf(QLatin1Char('#')); fragment >= 0)
        name.truncate(fragment);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return std::nullopt;
    const QString extension = name.mid(dot + 1);
    // No extension appears in two lists, so the order of kinds does not affect the result. A name
    // ending in "." gives an empty extension, which matches no list.
    for (const auto kind : {AttachmentKind::image, AttachmentKind::document, AttachmentKind::video})
        if (attachmentExtensionsOf(kind).contains(extension)) return kind;
    return std::nullopt;
}

}  // namespace vellumby

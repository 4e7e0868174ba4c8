#include "models/attachment.h"

#include <QSet>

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
    return {};
}

std::optional<AttachmentKind> kindFromName(const QString& fileName) {
    static const QSet<QString> images = {"jpg", "jpeg", "png", "gif", "bmp", "webp"};
    static const QSet<QString> documents = {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx",
                                            "txt", "rtf", "csv",  "odt", "ods",  "odp"};
    static const QSet<QString> videos = {"mp4", "mov", "avi", "mkv", "webm", "m4v"};

    QString name = fileName.toLower();
    if (const qsizetype query = name.indexOf(QLatin1Char('?')); query >= 0) name.truncate(query);
    if (const qsizetype fragment = name.indexOf(QLatin1Char('#')); fragment >= 0)
        name.truncate(fragment);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot >= 0 ? name.mid(dot + 1) : QString();

    if (images.contains(extension)) return AttachmentKind::image;
    if (documents.contains(extension)) return AttachmentKind::document;
    if (videos.contains(extension)) return AttachmentKind::video;
    return std::nullopt;
}

}  // namespace vellumby

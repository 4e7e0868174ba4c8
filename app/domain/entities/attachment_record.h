#pragma once

#include <QString>
#include <optional>

#include "domain/entities/repository_enums.h"

namespace vellumby {

// The metadata of one attachment as placed under one parent.
struct AttachmentRecord {
    QString id{};
    QString parentId{};
    QString displayName{};  // "display_name", else "original_name", else empty
    RepositoryAttachmentKind kind = RepositoryAttachmentKind::other;
    qint64 sizeBytes = 0;
    QString contentHash{};  // SHA-256, lower-case hexadecimal
    RepositoryAttachmentParentType parentType = RepositoryAttachmentParentType::note;
    qint64 position = 0;
    QString mimeType = QStringLiteral("application/octet-stream");
    std::optional<QString> storageKey{};  // none until the blob is uploaded
};

}  // namespace vellumby

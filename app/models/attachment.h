#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vellumby {

// The kinds of file a user can attach; each maps to the repository kind of the same name.
enum class AttachmentKind { image, document, video };

QString attachmentKindName(AttachmentKind kind);

// The extensions (lower case, without the dot) of a kind, in a fixed order.
QStringList attachmentExtensionsOf(AttachmentKind kind);

// The kind of a file by its extension: the lower-cased name cut before the first "?" and
// then the first "#", and what follows the last "." (none without a "."). None for any
// extension outside the known sets.
std::optional<AttachmentKind> kindFromName(const QString& fileName);

// Why the attachment policy refused a file.
enum class AttachmentRejectionReason {
    emptyFile,
    fileTooLarge,
    missingData,
    tooManyFiles,
    totalTooLarge
};

// One picked or pasted file not yet stored.
struct PendingAttachment {
    QString name{};
    qint64 sizeBytes = 0;  // as the picker reported it, or the byte count of a pasted image
    QByteArray bytes{};
    AttachmentKind kind = AttachmentKind::document;
};

// One refused file, known by its name; the limit it broke, none for a file of a kind that is
// not accepted.
struct RejectedAttachment {
    QString name{};
    std::optional<AttachmentRejectionReason> reason{};
};

// The accepted files of one pick, in pick order, and the refused ones.
struct AttachmentPickResult {
    QList<PendingAttachment> accepted{};
    QList<RejectedAttachment> rejected{};

    // The result of a cancelled pick or one that chose nothing.
    static AttachmentPickResult empty() { return {}; }
    bool isEmpty() const { return accepted.isEmpty() && rejected.isEmpty(); }
};

}  // namespace vellumby

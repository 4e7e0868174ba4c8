#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "services/export_snapshot.h"

namespace vellumby {

// What the export hands to its background encoder, and nothing more.
struct MarkdownArchiveMessage {
    ExportSnapshot tables;
    // Archive path and bytes of each verified attachment, in attachment order.
    std::vector<std::pair<QString, QByteArray>> files;
    // Attachment id to the archive path of its file.
    std::vector<std::pair<QString, QString>> paths;
    // Labels of the attachments left out: name, " (", id, ")".
    QStringList missing;
    // ISO-8601 UTC with milliseconds and "Z".
    QString exportedAt;
};

namespace markdown_archive {

// The ZIP archive of the snapshot: Markdown files for journal days, pages, cached shared
// pages and people, the attachment files, "data.json" and "README.md". Fails with the
// error of a page whose content does not decode, or a SystemError when the archive cannot be
// written. Runs on any thread; touches no database, file or preference.
QByteArray encode(const MarkdownArchiveMessage& message);

// The file-name-safe form of a title or id: reserved characters and control characters as
// "_", no trailing dots or spaces, at most 160 UTF-8 bytes, "untitled" when nothing is left,
// device names (CON, COM1, ...) prefixed with "_".
QString safeExportName(const QString& text);

// A relative path with each segment percent-encoded as a URI component.
QString linkPath(const QString& path);

}  // namespace markdown_archive

}  // namespace vellumby

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "services/export_snapshot.h"
#include "utils/errors.h"

namespace vellumby {

// An attachment's file as the archive takes it: its verified local copy, read while the
// archive is written and checked again against the size and SHA-256 as it streams.
struct MarkdownArchiveFile {
    // The archive path ("assets/...").
    QString path;
    QString localFile;
    qint64 sizeBytes = 0;
    QString sha256;  // 64 lower-case hexadecimal digits
};

// What the export hands to its background encoder, and nothing more.
struct MarkdownArchiveMessage {
    ExportSnapshot tables;
    // The verified attachment files, in attachment order.
    std::vector<MarkdownArchiveFile> files;
    // Attachment id to the archive path of its file.
    std::vector<std::pair<QString, QString>> paths;
    // Labels of the attachments left out: name, " (", id, ")".
    QStringList missing;
    // ISO-8601 UTC with milliseconds and "Z".
    QString exportedAt;
};

// Set (from any thread) to stop an export; the export then fails with
// MarkdownExportCancelled and leaves no file behind.
using MarkdownExportCancellation = std::shared_ptr<std::atomic<bool>>;

// An export stopped through its cancellation.
class MarkdownExportCancelled : public Error {
public:
    MarkdownExportCancelled();
};

// No file can be made where the archive was to be written (a folder without write
// permission, on a read-only disk, or gone).
class MarkdownExportTargetUnwritable : public SystemError {
public:
    using SystemError::SystemError;
};

namespace markdown_archive {

// A new name beside `target` for a file written before it takes the target's name.
QString workFileBeside(const QString& target);

// Writes the ZIP archive of the snapshot to `target`: Markdown files for journal days, pages,
// cached shared pages and people, the attachment files, "data.json" and "README.md". The
// archive is written to a work file beside `target`, forced to the disk and renamed over
// `target` only once complete, so `target` either stays as it was or holds the whole
// archive; the work file goes on every failure. Attachment files stream from their local
// copies, never held whole; one whose bytes no longer have their size and SHA-256 fails the
// archive. Fails with the error of a page whose content does not decode, SystemError when a
// file cannot be read or written, or MarkdownExportCancelled once `cancelled` is set.
// Blocking: runs on a worker thread; touches no database or preference.
void write(const MarkdownArchiveMessage& message, const QString& target,
           const std::atomic<bool>* cancelled = nullptr);

// The file-name-safe form of a title or id, used for every entry name that comes from the
// data: reserved characters and control characters as "_", no trailing dots or spaces, at
// most 160 UTF-8 bytes, device names (CON, COM1, ...) prefixed with "_", and "untitled" when
// nothing is left.
QString safeExportName(const QString& text);

// A relative path with each segment percent-encoded as a URI component.
QString linkPath(const QString& path);

}  // namespace markdown_archive

}  // namespace vellumby

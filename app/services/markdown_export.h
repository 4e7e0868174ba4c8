#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "domain/entities/attachment_record.h"
#include "services/export_snapshot.h"
#include "services/markdown_archive.h"
#include "utils/clock.h"

namespace vellumby {

// An export's archive file and the labels of the attachments left out of it.
struct MarkdownExportResult {
    QString file;
    QStringList missingAttachments;
};

// Turns everything one open scope holds on this device into a ZIP archive of Markdown files,
// the attachments whose local copy is intact, "data.json" and a README, written to a file.
// Each build reads a fresh snapshot; attachments are located one at a time and hashed off the
// UI thread against their size and SHA-256 (one that cannot be read or does not match is left
// out and reported, never fails the build); the archive is written off the UI thread,
// streaming the attachment files from the disk, and takes the target's name only once it is
// complete.
class MarkdownExport {
public:
    // The file of an attachment's verified local copy, or fails.
    using BlobLocator = std::function<QCoro::Task<QString>(AttachmentRecord)>;
    using ProgressCallback = std::function<void(int done, int total)>;

    MarkdownExport(std::shared_ptr<ExportSource> source, BlobLocator locate,
                   std::shared_ptr<const Clock> clock = {});

    // Writes the archive to `target`, replacing a file there only with the complete archive;
    // a failed or cancelled build leaves no file of its own. Fails when the snapshot cannot be
    // read, an attachment row has an unknown kind, a page's content does not decode, an
    // attachment's file changed after it was checked or the archive cannot be written
    // (SystemError), or with MarkdownExportCancelled once `cancellation` is set. The place
    // of `target` is tried first, before anything is read, on the calling thread: a file
    // that cannot be made there fails at once with MarkdownExportTargetUnwritable.
    QCoro::Task<MarkdownExportResult> build(QString target, ProgressCallback onProgress = {},
                                            MarkdownExportCancellation cancellation = {});

private:
    std::shared_ptr<ExportSource> source_;
    BlobLocator locate_;
    std::shared_ptr<const Clock> clock_;
};

}  // namespace vellumby

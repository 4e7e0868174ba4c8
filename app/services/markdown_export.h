#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QStringList>
#include <functional>
#include <memory>

#include "domain/entities/attachment_record.h"
#include "services/export_snapshot.h"
#include "utils/clock.h"

namespace vellumby {

// An export's archive and the labels of the attachments left out of it.
struct MarkdownExportResult {
    QByteArray archive;
    QStringList missingAttachments;
};

// Turns everything one open scope holds on this device into a ZIP archive of Markdown files,
// the attachments whose local copy is intact, "data.json" and a README. Each build reads a
// fresh snapshot; attachments are read one at a time and checked against their size and
// SHA-256 (one that cannot be read or does not match is left out and reported, never fails
// the build); the archive is encoded off the UI thread.
class MarkdownExport {
public:
    // Yields an attachment's bytes, or fails.
    using BlobReader = std::function<QCoro::Task<QByteArray>(AttachmentRecord)>;
    using ProgressCallback = std::function<void(int done, int total)>;

    MarkdownExport(std::shared_ptr<ExportSource> source, BlobReader readBlob,
                   std::shared_ptr<const Clock> clock = {});

    // Fails when the snapshot cannot be read, an attachment row has an unknown kind, a page's
    // content does not decode or the archive cannot be written.
    QCoro::Task<MarkdownExportResult> build(ProgressCallback onProgress = {});

private:
    std::shared_ptr<ExportSource> source_;
    BlobReader readBlob_;
    std::shared_ptr<const Clock> clock_;
};

}  // namespace vellumby

/*
 * Replaces a file through a synced work file beside it, so that a reader of the name finds either
 * the old content or the complete new one.
 */
#include "platform/durable_file_replace.h"

#include <QFileInfo>

namespace vellumby {

void replaceFileDurably(
    const QString& file, const std::function<void(attachment_io::FileHandle&)>& write,
    const std::function<void(const QString& step, const QString& path)>& onStep) {
    const QString folder = QFileInfo(file).absolutePath();
    const QString work = file + QStringLiteral(".part");
    // A work file left by an interrupted run would make createExclusive fail.
    attachment_io::removeQuietly(work);
    try {
        attachment_io::FileHandle handle = attachment_io::createExclusive(work);
        write(handle);
        handle.sync();
        handle.close();
        if (onStep) onStep(QStringLiteral("file_synced"), work);
        attachment_io::renameReplacing(work, file);
        if (onStep) onStep(QStringLiteral("renamed"), file);
    } catch (...) {
        attachment_io::removeQuietly(work);
        throw;
    }
    // Past the rename there is nothing to undo: a failure here leaves the new file in place.
    attachment_io::syncFolder(folder);
    if (onStep) onStep(QStringLiteral("folder_synced"), folder);
}

}  // namespace vellumby

#pragma once

#include <QString>
#include <functional>

#include "data/attachments/attachment_file_io.h"

namespace vellumby {

// Replaces `file` by what `write` writes, so that after a crash or a power cut the file is
// either the old one or the whole new one: the work file "<file>.part" (one left by an
// interrupted replacement is removed first) is written, forced to the disk, renamed over
// `file`, and the folder's entries are forced to the disk. `onStep` hears "file_synced" (with
// the work file), "renamed" (with the file) and "folder_synced" (with the folder). A failure
// removes the work file and throws (SystemError, or what `write` threw). Blocking.
//
// Platform file: app/platform/linux/durable_file_replace.cpp; a port gives its own.
void replaceFileDurably(
    const QString& file, const std::function<void(attachment_io::FileHandle&)>& write,
    const std::function<void(const QString& step, const QString& path)>& onStep);

}  // namespace vellumby

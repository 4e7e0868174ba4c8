#pragma once

#include <QtGlobal>

#include "data/attachments/attachment_file_io.h"

namespace vellumby {

// What tells one state of a file from another without reading it: the file itself (device
// and index number), its size and the times of its last change of content and of status, in
// nanoseconds. A file rewritten, replaced or touched has another stamp.
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of an open file (SystemError when it cannot be inspected). Blocking.
//
// Platform file: app/platform/linux/file_stamp.cpp; a port gives its own.
FileStamp fileStampOf(const attachment_io::FileHandle& file);

}  // namespace vellumby

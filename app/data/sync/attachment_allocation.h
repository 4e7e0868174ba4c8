#pragma once

#include <QString>

namespace vellumby {

// An upload slot that the account server gave for one attachment blob.
struct AttachmentAllocation {
    QString attachmentId;
    QString storageKey;
    // The relative reference that the server gave, kept as given.
    QString putPath;
};

}  // namespace vellumby

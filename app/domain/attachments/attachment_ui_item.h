#pragma once

#include <QString>
#include <optional>

#include "domain/entities/attachment_record.h"

namespace vellumby {

// Where an attachment stands for the screens.
enum class AttachmentUiPhase {
    localOnly,  // an account's attachment not on the server and nothing queued
    uploadPending,
    uploading,
    downloadPending,
    downloading,
    ready,  // nothing to transfer
    failed,
};

// One row of an attachment list.
struct AttachmentUiItem {
    AttachmentRecord record{};
    AttachmentUiPhase phase = AttachmentUiPhase::ready;
    std::optional<QString> lastErrorCode{};
};

}  // namespace vellumby

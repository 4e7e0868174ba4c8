#pragma once

// The Linux side of the channel "tessmark/image_utils": the host's answer to the app module's
// "pasteImage", read from the Linux clipboard through QClipboard by the shared rules.
#include <QByteArray>
#include <optional>

#include "image_channel_protocol.h"

class QClipboard;

namespace vellumby::launcher {

// The first image on the clipboard: PNG data, else the first readable image file of a copied
// file list, else a bitmap encoded as PNG, each of 1 to 10,485,760 bytes (a larger source is
// skipped); nothing when there is none.
std::optional<image_source_rules::ClipboardImage> readClipboardImage(const QClipboard& clipboard);

// The reply to one encoded call on the channel (image_channel::answer over the clipboard).
QByteArray answerImageCall(const QByteArray& message, const QClipboard& clipboard);

// The image on the application's clipboard at each call (none without an application).
image_channel::ClipboardReader applicationClipboardReader();

}  // namespace vellumby::launcher

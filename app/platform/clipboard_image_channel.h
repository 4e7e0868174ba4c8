#pragma once

#include <QByteArray>

#include "platform/method_channel.h"

class QClipboard;

namespace vellumby {

// The channel on which the app asks the platform for the image on the clipboard.
inline const QString kImageChannelName = QStringLiteral("tessmark/image_utils");

// The Linux side of the channel, answered from QClipboard: "pasteImage" gives null when the
// clipboard holds no usable image, else {"bytes", "extension"}: PNG data, else the first
// readable image file of a copied file list, else a bitmap encoded as PNG, each of 1 to
// 10,485,760 bytes (a larger source is skipped). Any other method is not implemented; a call
// that cannot be read gets the error "malformed_call".
QByteArray answerImageCall(const QByteArray& message, const QClipboard& clipboard);

// Installs the channel's handler on the messenger.
void installClipboardImageChannel(InProcessMessenger& messenger, QClipboard* clipboard);

}  // namespace vellumby

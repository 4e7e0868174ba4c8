#pragma once

// The channel "tessmark/image_utils" on which the app module asks the host for a clipboard
// image ("pasteImage").
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "image_channel_protocol.h"
#include "vellumby_engine.h"

namespace vellumby::host {

// The image on the Windows clipboard, read for `window`, at each call.
image_channel::ClipboardReader clipboardReader(HWND window);

// The reply to one encoded call, answered from the Windows clipboard (image_channel::answer).
method_codec::Bytes answerImageCall(const std::uint8_t* message, std::size_t size, HWND window);

}  // namespace vellumby::host

/*
 * Feeds the image channel from the Windows clipboard; the reader holds a copy of the window
 * handle, not the window itself.
 */
#include "image_channel.h"

#include "clipboard_image.h"

namespace vellumby::host {

image_channel::ClipboardReader clipboardReader(HWND window) {
    return [window] { return readClipboardImage(window); };
}

method_codec::Bytes answerImageCall(const std::uint8_t* message, std::size_t size, HWND window) {
    return image_channel::answer(message, size, clipboardReader(window));
}

}  // namespace vellumby::host

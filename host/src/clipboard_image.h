#pragma once

// Reads one image from the Windows clipboard: PNG data, an image file of a copied file list,
// or a bitmap encoded as PNG (in that order, see image_source_rules.h).
#include <windows.h>
#include <objidl.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "image_source_rules.h"

namespace vellumby::host {

using image_source_rules::ClipboardImage;

// Another program may hold the clipboard for a moment: opening is tried this often, with a
// short pause between the tries.
inline constexpr int kClipboardOpenTries = 10;
inline constexpr DWORD kClipboardRetryPauseMs = 10;

std::optional<ClipboardImage> readClipboardImage(HWND window);
// The first readable image file of the clipboard's file list (the clipboard is open).
std::optional<ClipboardImage> imageFromDroppedFiles();
// The bitmap as PNG without its alpha channel.
std::optional<ClipboardImage> imageFromBitmap(HBITMAP bitmap);
// The bytes a stream holds, as many as the stream says (its memory block may be longer), when
// that is an accepted image size.
std::optional<std::vector<std::uint8_t>> acceptedStreamBytes(IStream* stream);

// The pause between two tries to open the clipboard; tests replace it to act in between.
using ClipboardRetryPause = void (*)();
ClipboardRetryPause replaceClipboardRetryPause(ClipboardRetryPause pause);

}  // namespace vellumby::host

#pragma once

// The channel on which the app module asks its host for the image on the clipboard, and the
// host's answer to it. Plain C++ (no toolkit, no platform API): every host shares it and brings
// only its own clipboard reader.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "image_source_rules.h"
#include "method_codec.h"
#include "vellumby_engine.h"

namespace image_channel {

inline constexpr char kName[] = "tessmark/image_utils";
inline constexpr char kPasteImage[] = "pasteImage";

// The reply to one encoded call. "pasteImage" answers null, or {"bytes", "extension"} of the
// image that `readClipboard` found, always as a success (an image that no memory can be found
// for is no image); any other method is not implemented; a call that cannot be read gets the
// error "malformed_call".
using ClipboardReader = std::function<std::optional<image_source_rules::ClipboardImage>()>;

method_codec::Bytes answer(const std::uint8_t* message, std::size_t size,
                           const ClipboardReader& readClipboard);

// The channel's handler on an engine for as long as this object lives: each call is answered
// at once, with what `readClipboard` finds then.
class EngineImageChannel {
public:
    EngineImageChannel(const VellumbyEngineApi& api, VellumbyEngine* engine,
                       ClipboardReader readClipboard);
    ~EngineImageChannel();
    EngineImageChannel(const EngineImageChannel&) = delete;
    EngineImageChannel& operator=(const EngineImageChannel&) = delete;

private:
    static void onMessage(const std::uint8_t* message, std::size_t size, VellumbyReply* reply,
                          void* self);

    const VellumbyEngineApi& api_;
    VellumbyEngine* engine_;
    ClipboardReader readClipboard_;
};

}  // namespace image_channel

#pragma once

// The channel "tessmark/image_utils" on which the app module asks the host for a clipboard
// image ("pasteImage").
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "method_codec.h"
#include "vellumby_engine.h"

namespace vellumby::host {

inline constexpr char kImageChannelName[] = "tessmark/image_utils";

// The reply to one encoded call: "pasteImage" answers null or {"bytes", "extension"}, always
// as a success; any other method is not implemented.
method_codec::Bytes answerImageCall(const std::uint8_t* message, std::size_t size, HWND window);

// Installs the channel's handler on the engine for as long as it lives.
class ImageChannel {
public:
    ImageChannel(const VellumbyEngineApi& api, VellumbyEngine* engine, HWND window);
    ~ImageChannel();
    ImageChannel(const ImageChannel&) = delete;
    ImageChannel& operator=(const ImageChannel&) = delete;

private:
    static void onMessage(const std::uint8_t* message, std::size_t size, VellumbyReply* reply,
                          void* self);

    const VellumbyEngineApi& api_;
    VellumbyEngine* engine_;
    HWND window_;
};

}  // namespace vellumby::host

#include "image_channel.h"

#include <new>

#include "clipboard_image.h"

namespace vellumby::host {

method_codec::Bytes answerImageCall(const std::uint8_t* message, std::size_t size, HWND window) {
    const auto call = method_codec::decodeMethodCall(message, size);
    if (!call) return method_codec::encodeError("malformed_call", "The call could not be read");
    if (call->method != "pasteImage") return method_codec::encodeNotImplemented();
    try {
        auto image = readClipboardImage(window);
        if (!image) return method_codec::encodeSuccess(nullptr);
        method_codec::Map reply;
        reply.emplace_back("bytes", std::move(image->bytes));
        reply.emplace_back("extension", std::move(image->extension));
        return method_codec::encodeSuccess(method_codec::Value(std::move(reply)));
    } catch (const std::bad_alloc&) {
        // An image that no memory could be found for is no image.
        return method_codec::encodeSuccess(nullptr);
    }
}

ImageChannel::ImageChannel(const VellumbyEngineApi& api, VellumbyEngine* engine, HWND window)
    : api_(api), engine_(engine), window_(window) {
    api_.set_message_handler(engine_, kImageChannelName, &ImageChannel::onMessage, this);
}

ImageChannel::~ImageChannel() {
    api_.set_message_handler(engine_, kImageChannelName, nullptr, nullptr);
}

void ImageChannel::onMessage(const std::uint8_t* message, std::size_t size, VellumbyReply* reply,
                             void* self) {
    auto* channel = static_cast<ImageChannel*>(self);
    method_codec::Bytes answer;
    try {
        answer = answerImageCall(message, size, channel->window_);
    } catch (const std::bad_alloc&) {
        answer = method_codec::encodeSuccess(nullptr);
    }
    channel->api_.send_reply(reply, answer.data(), answer.size());
}

}  // namespace vellumby::host

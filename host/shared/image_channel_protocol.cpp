/*
 * Answers the engine's messages on the image channel: each one is decoded, a paste call runs the
 * clipboard reader, and one encoded reply goes back. The engine keeps a raw pointer to the handler
 * object, and the object keeps a reference to the function table, so both table and engine must
 * outlive it.
 */
#include "image_channel_protocol.h"

#include <new>

namespace image_channel {

method_codec::Bytes answer(const std::uint8_t* message, std::size_t size,
                           const ClipboardReader& readClipboard) {
    const auto call = method_codec::decodeMethodCall(message, size);
    if (!call) return method_codec::encodeError("malformed_call", "The call could not be read");
    if (call->method != kPasteImage) return method_codec::encodeNotImplemented();
    try {
        auto image = readClipboard();
        if (!image) return method_codec::encodeSuccess(nullptr);
        method_codec::Map reply;
        reply.emplace_back("bytes", std::move(image->bytes));
        reply.emplace_back("extension", std::move(image->extension));
        return method_codec::encodeSuccess(method_codec::Value(std::move(reply)));
    } catch (const std::bad_alloc&) {
        // An image that no memory could be found for (or its reply) is no image.
        return method_codec::encodeSuccess(nullptr);
    }
}

EngineImageChannel::EngineImageChannel(const VellumbyEngineApi& api, VellumbyEngine* engine,
                                       ClipboardReader readClipboard)
    : api_(api), engine_(engine), readClipboard_(std::move(readClipboard)) {
    // Set in the body, once the members are initialised, so that onMessage finds the reader ready.
    api_.set_message_handler(engine_, kName, &EngineImageChannel::onMessage, this);
}

EngineImageChannel::~EngineImageChannel() {
    api_.set_message_handler(engine_, kName, nullptr, nullptr);
}

void EngineImageChannel::onMessage(const std::uint8_t* message, std::size_t size,
                                   VellumbyReply* reply, void* self) {
    auto* channel = static_cast<EngineImageChannel*>(self);
    method_codec::Bytes answered;
    // answer() decodes the call and encodes its error replies outside its own try, so this catch
    // keeps a bad_alloc from there out of the engine's callback and still produces a reply.
    try {
        answered = answer(message, size, channel->readClipboard_);
    } catch (const std::bad_alloc&) {
        answered = method_codec::encodeSuccess(nullptr);
    }
    channel->api_.send_reply(reply, answered.data(), answered.size());
}

}  // namespace image_channel

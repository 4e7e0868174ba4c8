/*
 * Carries messages from the app to the host's handlers and lets the sender wait for the answer.
 * Each send shares a slot with the reply handle given to the host; answer or detach sets its event
 * and wakes the sender.
 */
#include "platform/engine_messenger.h"

#include <algorithm>
#include <vector>

#include "utils/async_event.h"

namespace vellumby {

// Where the host's answer to one message lands.
struct EngineReplySlot {
    AsyncEvent answered;
    QByteArray bytes;
};

}  // namespace vellumby

// The interface's reply handle: the host holds it until it answers.
struct VellumbyReply {
    std::shared_ptr<vellumby::EngineReplySlot> slot;
};

namespace vellumby {

// Kept apart from the messenger so that a waiting send can still reach it after the messenger is
// destroyed.
struct EngineMessenger::Pending {
    bool detached = false;
    std::vector<std::shared_ptr<EngineReplySlot>> waiting;
};

EngineMessenger::EngineMessenger() : pending_(std::make_shared<Pending>()) {}

EngineMessenger::~EngineMessenger() { detach(); }

void EngineMessenger::setHostHandler(const QString& channel, VellumbyMessageHandler handler,
                                     void* userData) {
    if (pending_->detached) return;
    if (handler) {
        handlers_.insert(channel, Handler{handler, userData});
    } else {
        handlers_.remove(channel);
    }
}

QCoro::Task<QByteArray> EngineMessenger::send(QString channel, QByteArray message) {
    const std::shared_ptr<Pending> pending = pending_;
    const auto found = handlers_.constFind(channel);
    if (pending->detached || found == handlers_.constEnd()) co_return QByteArray();
    const Handler handler = *found;
    auto slot = std::make_shared<EngineReplySlot>();
    // Listed before the handler runs, because the host may answer or detach during that call.
    pending->waiting.push_back(slot);
    handler.function(reinterpret_cast<const std::uint8_t*>(message.constData()),
                     std::size_t(message.size()), new VellumbyReply{slot}, handler.userData);
    // The messenger may be gone when the answer comes: only locals from here on.
    co_await slot->answered;
    std::erase(pending->waiting, slot);
    co_return slot->bytes;
}

void EngineMessenger::detach() {
    pending_->detached = true;
    handlers_.clear();
    // The list is emptied first, so resumed senders erasing their slots do not disturb this loop.
    // They return empty bytes.
    for (const auto& slot : std::exchange(pending_->waiting, {})) slot->answered.set();
}

// Frees the handle, so each may be answered only once. An answer after detach is dropped.
void EngineMessenger::answer(VellumbyReply* reply, const std::uint8_t* data, std::size_t size) {
    if (!reply) return;
    const std::shared_ptr<EngineReplySlot> slot = std::move(reply->slot);
    delete reply;
    if (slot->answered.isSet()) return;
    slot->bytes = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    // Set last, since the woken sender reads the bytes.
    slot->answered.set();
}

}  // namespace vellumby

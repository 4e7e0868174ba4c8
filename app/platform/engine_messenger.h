#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>

#include "platform/method_channel.h"
#include "vellumby_engine.h"

namespace vellumby {

// The messenger of the app module run by a host through the engine interface: a message on a
// channel goes to the handler the host installed for it (`set_message_handler`), and the
// host's answer (`send_reply`, then or later) resumes the sender. A channel without a handler
// gets the empty reply.
class EngineMessenger : public BinaryMessenger {
public:
    EngineMessenger();
    ~EngineMessenger() override;

    // Installs, or with a null handler removes, the host's handler of a channel.
    void setHostHandler(const QString& channel, VellumbyMessageHandler handler, void* userData);
    QCoro::Task<QByteArray> send(QString channel, QByteArray message) override;
    // The host is gone: no handler is called any more, and the messages still waiting for an
    // answer get the empty reply.
    void detach();

    // The host's answer to a message (the interface's `send_reply`): delivers a copy of the
    // bytes to the sender, once; frees the reply.
    static void answer(VellumbyReply* reply, const std::uint8_t* data, std::size_t size);

private:
    struct Handler {
        VellumbyMessageHandler function;
        void* userData;
    };
    struct Pending;

    QHash<QString, Handler> handlers_;
    std::shared_ptr<Pending> pending_;
};

}  // namespace vellumby

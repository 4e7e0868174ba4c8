/*
 * Answers the channel's messages within the same process and asks for the application's clipboard
 * at each call, so a test can fill the clipboard after making the channel.
 */
#include "support/clipboard_image_input.h"

#include <QClipboard>
#include <QGuiApplication>

#include "clipboard_image_channel.h"
#include "image_channel_protocol.h"

namespace vellumby::test {

std::shared_ptr<MethodChannel> clipboardImageChannel() {
    auto messenger = std::make_shared<InProcessMessenger>();
    const QString name = QString::fromLatin1(image_channel::kName);
    // Captures nothing, since a coroutine does not keep its lambda's captures alive.
    messenger->setMessageHandler(name, [](QByteArray message) -> QCoro::Task<QByteArray> {
        co_return launcher::answerImageCall(message, *QGuiApplication::clipboard());
    });
    return std::make_shared<MethodChannel>(name, messenger);
}

}  // namespace vellumby::test

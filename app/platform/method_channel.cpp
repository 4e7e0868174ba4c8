/*
 * Carries method calls over named channels as bytes. invokeMethod encodes the call, awaits the
 * messenger's answer and turns the decoded reply into a value or an exception. InProcessMessenger
 * answers from handlers registered in the same process, and an empty answer stands for a channel
 * that nobody serves.
 */
#include "platform/method_channel.h"

#include "utils/format_error.h"

namespace vellumby {

// The base class copies the code into its text before the member takes it by move.
PlatformChannelError::PlatformChannelError(QString code, QString message)
    : Error(QStringLiteral("PlatformChannelError(") + code + QStringLiteral(": ") + message +
            QLatin1Char(')')),
      code_(std::move(code)) {}

MethodNotImplemented::MethodNotImplemented(const QString& channel, const QString& method)
    : Error(QStringLiteral("MethodNotImplemented(") + channel + QLatin1Char('.') + method +
            QLatin1Char(')')) {}

void InProcessMessenger::setMessageHandler(const QString& channel, Handler handler) {
    if (handler) {
        handlers_.insert(channel, std::move(handler));
    } else {
        handlers_.remove(channel);
    }
}

QCoro::Task<QByteArray> InProcessMessenger::send(QString channel, QByteArray message) {
    const auto found = handlers_.constFind(channel);
    if (found == handlers_.constEnd()) co_return QByteArray();
    // A copy, since the handler may be replaced or removed in the map while this coroutine is
    // suspended.
    const Handler handler = *found;
    co_return co_await handler(std::move(message));
}

MethodChannel::MethodChannel(QString name, std::shared_ptr<BinaryMessenger> messenger)
    : name_(std::move(name)), messenger_(std::move(messenger)) {}

// The parameters are taken by value because they must outlive the caller's expression while the
// call is suspended; method is still needed for the error afterwards.
QCoro::Task<method_codec::Value> MethodChannel::invokeMethod(QString method,
                                                             method_codec::Value arguments) {
    const method_codec::Bytes call =
        method_codec::encodeMethodCall(method.toStdString(), arguments);
    QByteArray message(reinterpret_cast<const char*>(call.data()), qsizetype(call.size()));
    const QByteArray answer = co_await messenger_->send(name_, std::move(message));
    // Must come before decoding, so that an unserved channel is not reported as an unreadable
    // reply.
    if (answer.isEmpty()) throw MethodNotImplemented(name_, method);
    const auto reply = method_codec::decodeReply(
        reinterpret_cast<const std::uint8_t*>(answer.constData()), std::size_t(answer.size()));
    if (!reply)
        throw FormatError(QStringLiteral("The reply of ") + name_ +
                          QStringLiteral(" cannot be read"));
    switch (reply->kind) {
        case method_codec::ReplyKind::success:
            co_return reply->value;
        case method_codec::ReplyKind::error:
            throw PlatformChannelError(QString::fromStdString(reply->errorCode),
                                       QString::fromStdString(reply->errorMessage));
        // Leaves the switch for the throw below, giving the same exception as an empty answer.
        case method_codec::ReplyKind::notImplemented:
            break;
    }
    throw MethodNotImplemented(name_, method);
}

}  // namespace vellumby

#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>

#include "method_codec.h"
#include "utils/errors.h"

namespace vellumby {

// The error reply of a channel's method: "PlatformChannelError(<code>: <message>)".
class PlatformChannelError : public Error {
public:
    PlatformChannelError(QString code, QString message);
    const QString& code() const { return code_; }

private:
    QString code_;
};

// A method that no handler of the channel answers: "MethodNotImplemented(<channel>.<method>)".
class MethodNotImplemented : public Error {
public:
    MethodNotImplemented(const QString& channel, const QString& method);
};

// Carries encoded messages to the platform side of named channels and gives their replies.
class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;
    // The encoded reply; an empty array when nothing handles the channel.
    virtual QCoro::Task<QByteArray> send(QString channel, QByteArray message) = 0;
};

// The messenger of a program whose platform side runs in its own process (Linux): each
// channel's handler answers on the UI thread.
class InProcessMessenger : public BinaryMessenger {
public:
    using Handler = std::function<QCoro::Task<QByteArray>(QByteArray message)>;

    // Installs, or with an empty handler removes, the handler of a channel.
    void setMessageHandler(const QString& channel, Handler handler);
    QCoro::Task<QByteArray> send(QString channel, QByteArray message) override;

private:
    QHash<QString, Handler> handlers_;
};

// Method calls on one named channel, encoded with the method codec.
class MethodChannel {
public:
    MethodChannel(QString name, std::shared_ptr<BinaryMessenger> messenger);

    const QString& name() const { return name_; }
    // The method's result. Fails with PlatformChannelError for an error reply,
    // MethodNotImplemented for a method (or channel) that nothing answers, FormatError for a
    // reply that cannot be read.
    QCoro::Task<method_codec::Value> invokeMethod(QString method,
                                                  method_codec::Value arguments = {});

private:
    QString name_;
    std::shared_ptr<BinaryMessenger> messenger_;
};

}  // namespace vellumby

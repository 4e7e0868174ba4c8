#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace vellumby {

// The base of every error that the app raises itself; nothing of the app throws a bare
// standard exception. Callers catch a typed subclass, or a family such as FormatError.
//
// `message()` is the error's text and `what()` the same text in UTF-8. A few subclasses give
// their own `message` a narrower meaning and hide this one (ArgumentError: the message
// without the argument's name; SyncV5DatabaseHeaderInvalid: the reason; SyncV5TransportException:
// the server's message); `toString()` is always the whole text.
class Error : public std::exception {
public:
    explicit Error(QString message);
    ~Error() override;

    const QString& message() const { return message_; }
    const QString& toString() const { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// A broken argument: names the argument, says what is wrong, keeps the refused value. Its
// text is "Invalid argument (<name>): <message>", then ": <value>" when a value is given.
class ArgumentError : public Error {
public:
    ArgumentError(QString name, QString message, QString invalidValue = {});

    const QString& name() const { return name_; }
    // What is wrong, without the argument's name.
    const QString& message() const { return message_; }
    const QString& invalidValue() const { return invalidValue_; }

private:
    QString name_;
    QString message_;
    QString invalidValue_;
};

// A broken invariant, told in one sentence.
class StateError : public Error {
public:
    using Error::Error;
};

// The operating system or a system library could not do what was asked: a file that cannot
// be read or written, a failing cryptography call, an unreachable credential storage.
class SystemError : public Error {
public:
    using Error::Error;
};

}  // namespace vellumby

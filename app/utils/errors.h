#pragma once

#include <QString>
#include <stdexcept>

namespace vellumby {

// A broken argument: names the argument, says what is wrong, keeps the refused value.
class ArgumentError : public std::invalid_argument {
public:
    ArgumentError(QString name, QString message, QString invalidValue = {})
        : std::invalid_argument(compose(name, message, invalidValue).toStdString()),
          name_(std::move(name)),
          message_(std::move(message)),
          invalidValue_(std::move(invalidValue)) {}

    const QString& name() const { return name_; }
    const QString& message() const { return message_; }
    const QString& invalidValue() const { return invalidValue_; }

private:
    static QString compose(const QString& name, const QString& message, const QString& value) {
        QString text = QStringLiteral("Invalid argument (%1): %2").arg(name, message);
        if (!value.isEmpty()) text += QStringLiteral(": ") + value;
        return text;
    }

    QString name_;
    QString message_;
    QString invalidValue_;
};

// A broken invariant, told in one sentence.
class StateError : public std::logic_error {
public:
    explicit StateError(const QString& message)
        : std::logic_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

}  // namespace vellumby

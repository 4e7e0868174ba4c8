#pragma once

#include <QString>
#include <stdexcept>

namespace vellumby {

// A value of another kind than the one required (a text where an integer belongs, ...).
class TypeError : public std::runtime_error {
public:
    explicit TypeError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}

    const QString& message() const { return message_; }

private:
    QString message_;
};

}  // namespace vellumby

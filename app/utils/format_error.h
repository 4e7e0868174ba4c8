#pragma once

#include <QString>
#include <stdexcept>

namespace vellumby {

// Text or data that does not have the expected form: unreadable JSON, a message that
// breaks the sync contract, page content that is not a page, a name with no key.
// Callers that handle an unreadable answer catch this one family.
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}

    const QString& message() const { return message_; }

private:
    QString message_;
};

}  // namespace vellumby

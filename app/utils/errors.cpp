/*
 * Builds the texts that the app's base error and argument error carry.
 */
#include "utils/errors.h"

namespace vellumby {

namespace {
QString argumentErrorText(const QString& name, const QString& message, const QString& value) {
    QString text = QStringLiteral("Invalid argument (%1): %2").arg(name, message);
    if (!value.isEmpty()) text += QStringLiteral(": ") + value;
    return text;
}
}  // namespace

// `utf8_` is declared after `message_`, so it is made from the stored text.
Error::Error(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

Error::~Error() = default;

// The base is constructed first, reading the parameters before they are moved into the members.
ArgumentError::ArgumentError(QString name, QString message, QString invalidValue)
    : Error(argumentErrorText(name, message, invalidValue)),
      name_(std::move(name)),
      message_(std::move(message)),
      invalidValue_(std::move(invalidValue)) {}

}  // namespace vellumby

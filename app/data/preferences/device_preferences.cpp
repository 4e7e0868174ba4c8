/*
 * Puts typed readers on top of the one virtual read() of the preferences and words the error for a
 * type mismatch. Each reader asks for its own type and unwraps the QVariant, relying on read() to
 * fail on a mismatch rather than convert.
 */
#include "data/preferences/device_preferences.h"

namespace vellumby {

QString preferenceTypeName(PreferenceType type) {
    switch (type) {
        case PreferenceType::text:
            return QStringLiteral("text");
        case PreferenceType::boolean:
            return QStringLiteral("boolean");
        case PreferenceType::integer:
            return QStringLiteral("integer");
    }
    // Reached only by a value outside the enumerators.
    return QStringLiteral("unknown");
}

namespace {
QString typeErrorMessage(const QString& key, PreferenceType requested, const QString& storedKind) {
    // One arg() call fills all three places in a single pass, so a "%2" inside the key is not
    // replaced.
    return QStringLiteral("Preference %1 is stored as %2, not as %3")
        .arg(key, storedKind, preferenceTypeName(requested));
}
}  // namespace

PreferenceTypeError::PreferenceTypeError(QString key, PreferenceType requested,
                                         const QString& storedKind)
    : TypeError(typeErrorMessage(key, requested, storedKind)),
      key_(std::move(key)),
      requested_(requested) {}

QCoro::Task<std::optional<QString>> DevicePreferences::readText(QString key) {
    auto value = co_await read(PreferenceType::text, std::move(key));
    if (!value) co_return std::nullopt;
    co_return value->toString();
}

// An absent key gives none, which callers can tell apart from a stored false.
QCoro::Task<std::optional<bool>> DevicePreferences::readBool(QString key) {
    auto value = co_await read(PreferenceType::boolean, std::move(key));
    if (!value) co_return std::nullopt;
    co_return value->toBool();
}

QCoro::Task<std::optional<qint64>> DevicePreferences::readInteger(QString key) {
    auto value = co_await read(PreferenceType::integer, std::move(key));
    if (!value) co_return std::nullopt;
    co_return value->toLongLong();
}

}  // namespace vellumby

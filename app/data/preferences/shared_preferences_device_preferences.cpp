/*
 * Translates between typed QVariant preferences and the JSON values of a PreferenceStore. Writing
 * passes through storedForm, which reduces integers to signed 64-bit and rejects unsupported kinds
 * before the store is touched. Reading checks the JSON kind against the requested type without
 * converting, so the text "1" asked for as an integer raises PreferenceTypeError, with storedKind
 * naming what was found.
 */
#include "data/preferences/shared_preferences_device_preferences.h"

#include <limits>

#include "utils/errors.h"
#include "utils/utf8_text.h"

namespace vellumby {

namespace {

QString storedKind(const nlohmann::ordered_json& value) {
    if (value.is_string()) return QStringLiteral("text");
    if (value.is_boolean()) return QStringLiteral("boolean");
    // This test has to come before is_number_integer, which is true for unsigned values as well.
    // 9223372036854775807 is reported as integer, 9223372036854775808 as integer out of range.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())) {
        return QStringLiteral("integer out of range");
    }
    if (value.is_number_integer()) return QStringLiteral("integer");
    return QString::fromUtf8(value.type_name());
}

// The stored form of a preference value, or none for a value of an unsupported kind.
std::optional<nlohmann::ordered_json> storedForm(const QVariant& value) {
    switch (value.metaType().id()) {
        case QMetaType::QString:
            return nlohmann::ordered_json(value.toString().toStdString());
        case QMetaType::Bool:
            return nlohmann::ordered_json(value.toBool());
        case QMetaType::Int:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UInt:
        case QMetaType::UShort:
            // These kinds fit a signed 64-bit integer; the largest 32-bit unsigned value,
            // 4294967295, is stored unchanged.
            return nlohmann::ordered_json(static_cast<std::int64_t>(value.toLongLong()));
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const qulonglong unsignedValue = value.toULongLong();
            // From 2^63 up the cast below would turn the value negative, so it counts as
            // unsupported.
            if (unsignedValue > qulonglong(std::numeric_limits<qint64>::max())) return std::nullopt;
            return nlohmann::ordered_json(static_cast<std::int64_t>(unsignedValue));
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

SharedPreferencesDevicePreferences::SharedPreferencesDevicePreferences(
    std::shared_ptr<PreferenceStore> store)
    : store_(std::move(store)) {
    if (!store_) throw ArgumentError(QStringLiteral("store"), QStringLiteral("must not be null"));
}

QCoro::Task<std::optional<QVariant>> SharedPreferencesDevicePreferences::read(PreferenceType type,
                                                                              QString key) {
    const auto stored = store_->value(key);
    if (!stored) co_return std::nullopt;
    switch (type) {
        case PreferenceType::text:
            if (stored->is_string()) co_return QVariant(textFromUtf8(stored->get<std::string>()));
            break;
        case PreferenceType::boolean:
            if (stored->is_boolean()) co_return QVariant(stored->get<bool>());
            break;
        case PreferenceType::integer:
            if (stored->is_number_integer()) {
                // The JSON parser holds non-negative integers as unsigned, so a written 5 comes
                // back unsigned once the file is read again and still reads as 5. Values above the
                // qint64 maximum leave the switch and reach the throw.
                if (stored->is_number_unsigned() &&
                    stored->get<std::uint64_t>() >
                        std::uint64_t(std::numeric_limits<qint64>::max())) {
                    break;
                }
                co_return QVariant(qint64(stored->get<std::int64_t>()));
            }
            break;
    }
    throw PreferenceTypeError(key, type, storedKind(*stored));
}

QCoro::Task<void> SharedPreferencesDevicePreferences::write(QString key, QVariant value) {
    auto stored = storedForm(value);
    if (!stored) {
        // An invalid QVariant has no type name to report, hence the literal null.
        throw ArgumentError(QStringLiteral("value"), QStringLiteral("unsupported preference"),
                            value.metaType().isValid()
                                ? QString::fromLatin1(value.metaType().name())
                                : QStringLiteral("null"));
    }
    if (!store_->setValue(key, std::move(*stored))) {
        throw StateError(QStringLiteral("Unable to persist device preference ") + key);
    }
    co_return;
}

QCoro::Task<void> SharedPreferencesDevicePreferences::remove(QString key) {
    store_->remove(key);
    co_return;
}

}  // namespace vellumby

#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

#include "utils/errors.h"

// Helpers for the JSON forms of the display models: texts are UTF-8, member order is kept.
namespace vellumby::model_json {

using Json = nlohmann::ordered_json;

inline Json text(const QString& value) { return Json(value.toStdString()); }

inline Json textList(const QStringList& values) {
    Json list = Json::array();
    for (const QString& value : values) list.push_back(text(value));
    return list;
}

inline QString toQString(const Json& value) {
    return QString::fromStdString(value.get<std::string>());
}

// A member of the wrong kind.
[[noreturn]] inline void wrongKind(const char* key, const char* expected, const Json& value) {
    throw ArgumentError(QString::fromLatin1(key),
                        QStringLiteral("must be %1").arg(QLatin1String(expected)),
                        QString::fromStdString(value.dump()));
}

inline const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

inline void requireObject(const Json& json, const char* what) {
    if (!json.is_object()) wrongKind(what, "an object", json);
}

// A text member that must be present.
inline QString requiredText(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) wrongKind(key, "a text", value ? *value : Json());
    return toQString(*value);
}

// A text member that may be missing or null.
inline std::optional<QString> optionalText(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) wrongKind(key, "a text", *value);
    return toQString(*value);
}

// The text elements of a list member, in order; other elements are skipped. Missing or
// null gives the empty list.
inline QStringList textElements(const Json& object, const char* key) {
    const Json* value = member(object, key);
    QStringList result;
    if (!value || value->is_null()) return result;
    if (!value->is_array()) wrongKind(key, "a list", *value);
    for (const Json& element : *value) {
        if (element.is_string()) result.append(toQString(element));
    }
    return result;
}

// An integer member; a real number, text or other kind is refused.
inline std::optional<qint64> optionalInteger(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_number_integer()) {
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
            wrongKind(key, "a 64-bit integer", *value);
        }
        return value->get<qint64>();
    }
    wrongKind(key, "an integer", *value);
}

inline qint64 requiredInteger(const Json& object, const char* key) {
    const auto value = optionalInteger(object, key);
    if (!value) wrongKind(key, "an integer", Json());
    return *value;
}

}  // namespace vellumby::model_json

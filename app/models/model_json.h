#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

#include "utils/errors.h"
#include "utils/type_error.h"
#include "utils/utf8_text.h"

// Helpers for the JSON forms of the display models: texts are UTF-8, member order is kept.
namespace vellumby::model_json {

using Json = nlohmann::ordered_json;

inline Json text(const QString& value) { return Json(value.toStdString()); }

inline Json textList(const QStringList& values) {
    Json list = Json::array();
    for (const QString& value : values) list.push_back(text(value));
    return list;
}

inline QString toQString(const Json& value) { return textFromUtf8(value.get<std::string>()); }

// A member of the wrong kind (a text where a list belongs, ...); a missing required member
// counts as null.
[[noreturn]] inline void wrongKind(const char* key, const char* expected, const Json& value) {
    throw TypeError(
        QStringLiteral("\"%1\" must be %2, not %3")
            .arg(QLatin1String(key), QLatin1String(expected), QLatin1String(value.type_name())));
}

// A member of the right kind whose value the model cannot hold (an integer beyond its range).
[[noreturn]] inline void outOfRange(const char* key, const char* expected, const Json& value) {
    throw ArgumentError(QString::fromLatin1(key),
                        QStringLiteral("must be %1").arg(QLatin1String(expected)),
                        QString::fromStdString(value.dump()));
}

// The JSON forms write years with four digits, so they hold dates, and times converted to
// UTC, from year 1 to 9999 (Qt has no year 0). A value outside them is refused where it
// enters a model rather than written in a form that reads back as another value.
inline bool fitsJsonForm(const QDate& date) {
    return date.isValid() && date.year() >= 1 && date.year() <= 9999;
}
inline bool fitsJsonForm(const QDateTime& time) {
    return time.isValid() && fitsJsonForm(time.toUTC().date());
}

inline QDate requireJsonDate(QDate date, const char* name) {
    if (!fitsJsonForm(date)) {
        throw ArgumentError(QString::fromLatin1(name),
                            QStringLiteral("must be a valid date in the years 1 to 9999"),
                            date.toString(Qt::ISODate));
    }
    return date;
}

inline QDateTime requireJsonTime(QDateTime time, const char* name) {
    if (!fitsJsonForm(time)) {
        throw ArgumentError(QString::fromLatin1(name),
                            QStringLiteral("must be a valid time in the years 1 to 9999 (UTC)"),
                            time.toString(Qt::ISODateWithMs));
    }
    return time;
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
            outOfRange(key, "a 64-bit integer", *value);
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

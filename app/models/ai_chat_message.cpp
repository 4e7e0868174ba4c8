/*
 * Converts one chat message to and from JSON and compares messages. Reading goes through fromJson,
 * which fills in defaults, turns the mixed elements of the action list into text and cuts token
 * counts to whole numbers; it then calls the constructor, which still refuses a time outside the
 * years the JSON form holds. Writing leaves out absent token counts, which reading accepts as
 * missing.
 */
#include "models/ai_chat_message.h"

#include <QLocale>
#include <cmath>
#include <limits>

#include "models/model_json.h"
#include "utils/clock.h"
#include "utils/date_time_utils.h"

namespace vellumby {

using model_json::Json;

namespace {

// A number member truncated towards zero; absent when missing or null.
std::optional<qint64> truncatedNumber(const Json& object, const char* key) {
    const Json* value = model_json::member(object, key);
    if (!value || value->is_null()) return std::nullopt;
    // The integer path goes through optionalInteger for its range check: an unsigned value above
    // INT64_MAX throws there instead of wrapping to a negative count.
    if (value->is_number_integer()) return model_json::optionalInteger(object, key);
    if (value->is_number_float()) {
        // 12.9 becomes 12 and -3.7 becomes -3. The range is tested after truncation and before the
        // cast, because converting an out-of-range double to qint64 is undefined behaviour.
        const double number = std::trunc(value->get<double>());
        // 2^63 is the first double beyond the 64-bit range.
        if (number >= -9223372036854775808.0 && number < 9223372036854775808.0)
            return qint64(number);
        model_json::outOfRange(key, "a number in the 64-bit range", *value);
    }
    model_json::wrongKind(key, "a number", *value);
}

QString elementText(const Json& element) {
    if (element.is_string()) return model_json::toQString(element);
    if (element.is_null()) return QStringLiteral("null");
    if (element.is_number_float()) {
        const double number = element.get<double>();
        // A whole number held as a real keeps its decimal point, so 3.0 reads "3.0" and stays
        // distinct from the integer 3. From 1e21 upwards the shortest form below is used, which
        // may have an exponent.
        if (number == std::trunc(number) && std::abs(number) < 1e21) {
            return QString::number(number, 'f', 0) + QStringLiteral(".0");
        }
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    // Integers, booleans, lists and objects appear as their compact JSON text, such as true or
    // [1,2].
    return QString::fromStdString(element.dump());
}

}  // namespace

Json AiChatMessage::toJson() const {
    Json json;
    json["role"] = model_json::text(role_);
    json["content"] = model_json::text(content_);
    json["timestamp"] = model_json::text(formatIsoDateTime(timestamp_));
    json["actions_performed"] = model_json::textList(actionsPerformed_);
    if (tokensUsed_) json["tokens_used"] = *tokensUsed_;
    if (tokensRemaining_) json["tokens_remaining"] = *tokensRemaining_;
    return json;
}

AiChatMessage AiChatMessage::fromJson(const Json& json, const Clock& clock) {
    model_json::requireObject(json, "message");
    const QString role = model_json::optionalText(json, "role").value_or(QStringLiteral("user"));
    const QString content = model_json::optionalText(json, "content").value_or(QString());
    QDateTime timestamp;
    if (const auto text = model_json::optionalText(json, "timestamp")) {
        timestamp = parseIsoDateTime(*text, clock.timeZone()).value_or(QDateTime());
    }
    // Covers a missing, null and unparsable timestamp alike, since all three leave the value
    // invalid, which the constructor would refuse.
    if (!timestamp.isValid()) timestamp = clock.localNow();

    QStringList actions;
    if (const Json* list = model_json::member(json, "actions_performed");
        list && !list->is_null()) {
        if (!list->is_array()) model_json::wrongKind("actions_performed", "a list", *list);
        for (const Json& element : *list) actions.append(elementText(element));
    }
    return AiChatMessage(role, content, timestamp, actions, truncatedNumber(json, "tokens_used"),
                         truncatedNumber(json, "tokens_remaining"));
}

bool AiChatMessage::operator==(const AiChatMessage& other) const {
    // Equal instants are not enough: a UTC time is written with "Z" and a local one without, so
    // the two would serialise differently. Any time spec other than UTC counts as local here.
    const bool sameKindOfTime =
        (timestamp_.timeSpec() == Qt::UTC) == (other.timestamp_.timeSpec() == Qt::UTC);
    return role_ == other.role_ && content_ == other.content_ && sameKindOfTime &&
           timestamp_.toMSecsSinceEpoch() == other.timestamp_.toMSecsSinceEpoch();
}

}  // namespace vellumby

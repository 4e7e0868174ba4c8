#include "models/person_important_date.h"

#include <limits>

#include "models/model_json.h"

namespace vellumby {

using model_json::Json;

namespace {

int checkedInt(qint64 value, const char* key) {
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        model_json::outOfRange(key, "a 32-bit integer", Json(value));
    }
    return int(value);
}

}  // namespace

Json PersonImportantDate::toJson() const {
    Json json;
    json["id"] = model_json::text(id_);
    json["label"] = model_json::text(label_);
    json["day"] = day_;
    json["month"] = month_;
    if (year_) json["year"] = *year_;
    return json;
}

PersonImportantDate PersonImportantDate::fromJson(const Json& json) {
    model_json::requireObject(json, "importantDate");
    const QString id = model_json::requiredText(json, "id");
    const QString label = model_json::optionalText(json, "label").value_or(QString());
    const int day = checkedInt(model_json::requiredInteger(json, "day"), "day");
    const int month = checkedInt(model_json::requiredInteger(json, "month"), "month");
    std::optional<int> year;
    if (const auto value = model_json::optionalInteger(json, "year"))
        year = checkedInt(*value, "year");
    return PersonImportantDate(id, label, day, month, year);
}

std::optional<QDate> PersonImportantDate::nextOccurrence(const QDate& reference) const {
    if (!reference.isValid() || month_ < 1 || month_ > 12 || day_ < 1) return std::nullopt;
    // A month and day that do not exist even in a leap year never occur: searching the
    // years for them would never end.
    if (day_ > QDate(2000, month_, 1).daysInMonth()) return std::nullopt;
    // Leap years are at most eight years apart, so a valid pair occurs within nine years.
    for (int year = reference.year(); year <= reference.year() + 9; ++year) {
        if (!validOccurrence(year, month_, day_)) continue;
        const QDate candidate(year, month_, day_);
        if (candidate >= reference) return candidate;
    }
    return std::nullopt;
}

}  // namespace vellumby

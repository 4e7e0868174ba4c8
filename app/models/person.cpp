/*
 * Builds, copies and converts persons to and from JSON. Both copyWith and fromJson end in the
 * constructor, so the year range of the two times is checked on each of these paths. The server
 * version belongs to the stored row and not to the JSON: copyWith keeps it, while a person read by
 * fromJson starts at 0.
 */
#include "models/person.h"

#include "models/model_json.h"
#include "utils/clock.h"
#include "utils/date_time_utils.h"

namespace vellumby {

using model_json::Json;

namespace {

// personCircleFromJson searches this list. A new circle must be added here and in
// personCircleName, or its saved name would read back as acquaintances.
constexpr PersonCircle kCircles[] = {PersonCircle::close, PersonCircle::friends,
                                     PersonCircle::acquaintances, PersonCircle::work};

// An ISO-8601 time member; the clock's local now when missing, null or unparsable.
QDateTime timeOrNow(const Json& json, const char* key, const Clock& clock) {
    // Only unusable text falls back to the clock; a member that is present but neither text nor
    // null makes optionalText throw.
    if (const auto text = model_json::optionalText(json, key)) {
        if (auto parsed = parseIsoDateTime(*text, clock.timeZone())) return *parsed;
    }
    return clock.localNow();
}

}  // namespace

QString personCircleName(PersonCircle circle) {
    switch (circle) {
        case PersonCircle::close:
            return QStringLiteral("close");
        case PersonCircle::friends:
            return QStringLiteral("friends");
        case PersonCircle::acquaintances:
            return QStringLiteral("acquaintances");
        case PersonCircle::work:
            return QStringLiteral("work");
    }
    return {};
}

PersonCircle personCircleFromJson(const std::optional<QString>& text) {
    if (text) {
        for (PersonCircle circle : kCircles) {
            // The comparison is case-sensitive, so "Work" does not match "work" and gives
            // acquaintances.
            if (personCircleName(circle) == *text) return circle;
        }
    }
    return PersonCircle::acquaintances;
}

// The two times are checked while the members are initialised, so a refused time throws before a
// Person exists.
Person::Person(QString id, QString displayName, QStringList aliases, QString howWeMet,
               QString importantNow, PersonCircle circle, QStringList facts,
               QList<PersonImportantDate> importantDates, QDateTime createdAt, QDateTime updatedAt,
               qint64 serverVersion)
    : id_(std::move(id)),
      displayName_(std::move(displayName)),
      aliases_(std::move(aliases)),
      howWeMet_(std::move(howWeMet)),
      importantNow_(std::move(importantNow)),
      circle_(circle),
      facts_(std::move(facts)),
      importantDates_(std::move(importantDates)),
      createdAt_(model_json::requireJsonTime(std::move(createdAt), "createdAt")),
      updatedAt_(model_json::requireJsonTime(std::move(updatedAt), "updatedAt")),
      serverVersion_(serverVersion) {}

// A set but empty value counts as a change: an empty alias list clears the aliases, whereas an
// unset one keeps them. The update time does not advance by itself; the caller passes it in the
// changes.
Person Person::copyWith(const PersonChanges& changes) const {
    return Person(id_, changes.displayName.value_or(displayName_),
                  changes.aliases.value_or(aliases_), changes.howWeMet.value_or(howWeMet_),
                  changes.importantNow.value_or(importantNow_), changes.circle.value_or(circle_),
                  changes.facts.value_or(facts_), changes.importantDates.value_or(importantDates_),
                  createdAt_, changes.updatedAt.value_or(updatedAt_), serverVersion_);
}

// Since equality also compares the server version, a person with a non-zero version does not equal
// its own copy read back from this JSON.
Json Person::toJson() const {
    Json json;
    // Written for readers of the data; fromJson does not look at it.
    json["schemaVersion"] = kSchemaVersion;
    json["id"] = model_json::text(id_);
    json["displayName"] = model_json::text(displayName_);
    json["aliases"] = model_json::textList(aliases_);
    json["howWeMet"] = model_json::text(howWeMet_);
    json["importantNow"] = model_json::text(importantNow_);
    json["circle"] = model_json::text(personCircleName(circle_));
    json["facts"] = model_json::textList(facts_);
    Json dates = Json::array();
    for (const PersonImportantDate& date : importantDates_) dates.push_back(date.toJson());
    json["importantDates"] = dates;
    // Both times are written as UTC instants, so the saved form does not depend on the time zone
    // of the device.
    json["createdAt"] = model_json::text(formatIsoInstant(createdAt_));
    json["updatedAt"] = model_json::text(formatIsoInstant(updatedAt_));
    return json;
}

Person Person::fromJson(const Json& json, const Clock& clock) {
    model_json::requireObject(json, "person");
    QList<PersonImportantDate> dates;
    if (const Json* list = model_json::member(json, "importantDates"); list && !list->is_null()) {
        // A value that is not a list is an error for the whole person, but a stray element inside
        // the list, such as a number, is merely skipped. An object element is passed on, and
        // whatever PersonImportantDate::fromJson throws for it ends the read.
        if (!list->is_array()) model_json::wrongKind("importantDates", "a list", *list);
        for (const Json& element : *list) {
            if (element.is_object()) dates.append(PersonImportantDate::fromJson(element));
        }
    }
    // The id is the one member without a default: missing, null or non-text throws TypeError. The
    // two times are resolved separately, each asking the clock when needed, so two missing times
    // need not come out identical.
    return Person(model_json::requiredText(json, "id"),
                  model_json::optionalText(json, "displayName").value_or(QString()),
                  model_json::textElements(json, "aliases"),
                  model_json::optionalText(json, "howWeMet").value_or(QString()),
                  model_json::optionalText(json, "importantNow").value_or(QString()),
                  personCircleFromJson(model_json::optionalText(json, "circle")),
                  model_json::textElements(json, "facts"), dates,
                  timeOrNow(json, "createdAt", clock), timeOrNow(json, "updatedAt", clock));
}

}  // namespace vellumby

/*
 * Builds timeline events and moves them to and from JSON. copyWith and fromJson both end in the
 * constructor, so its checks on the date and the creation time also cover replaced and parsed
 * values. Reading is lenient about dates, where each failed source gives way to the next, but
 * strict about the two ids.
 */
#include "models/person_event.h"

#include <QRegularExpression>

#include "models/model_json.h"
#include "utils/clock.h"
#include "utils/date_time_utils.h"

namespace vellumby {

using model_json::Json;

PersonEvent::PersonEvent(QString id, QString personId, QDate occurredOn, QString title,
                         QString details, QDateTime createdAt, qint64 serverVersion)
    : id_(std::move(id)),
      personId_(std::move(personId)),
      occurredOn_(model_json::requireJsonDate(occurredOn, "occurredOn")),
      title_(std::move(title)),
      details_(std::move(details)),
      createdAt_(model_json::requireJsonTime(std::move(createdAt), "createdAt")),
      serverVersion_(serverVersion) {}

PersonEvent PersonEvent::copyWith(const PersonEventChanges& changes) const {
    // Unset changes fall back to the present value, while a set but empty text does replace the
    // old one.
    return PersonEvent(id_, personId_, changes.occurredOn.value_or(occurredOn_),
                       changes.title.value_or(title_), changes.details.value_or(details_),
                       createdAt_, serverVersion_);
}

Json PersonEvent::toJson() const {
    Json json;
    // fromJson does not read this number; it tells the older form by its keys.
    json["schemaVersion"] = kSchemaVersion;
    json["id"] = model_json::text(id_);
    json["personId"] = model_json::text(personId_);
    json["occurredOn"] = model_json::text(formatCalendarDate(occurredOn_));
    json["title"] = model_json::text(title_);
    json["details"] = model_json::text(details_);
    json["createdAt"] = model_json::text(formatIsoInstant(createdAt_));
    return json;
}

PersonEvent PersonEvent::fromJson(const Json& json, const Clock& clock) {
    model_json::requireObject(json, "event");
    std::optional<QDate> occurredOn;
    if (const Json* value = model_json::member(json, "occurredOn"))
        occurredOn = parseCalendarDate(*value);
    // A malformed "occurredOn" lands here just like a missing one. The instant is moved to the
    // clock's zone before its day is taken: 2024-03-05T23:30Z in a zone two hours ahead of UTC
    // gives 2024-03-06.
    if (!occurredOn) {
        if (const Json* legacy = model_json::member(json, "occurredAt");
            legacy && legacy->is_string()) {
            if (const auto moment =
                    parseIsoDateTime(model_json::toQString(*legacy), clock.timeZone())) {
                occurredOn = moment->toTimeZone(clock.timeZone()).date();
            }
        }
    }
    if (!occurredOn) occurredOn = clock.today();

    const QString id = model_json::requiredText(json, "id");
    const QString personId = model_json::requiredText(json, "personId");
    const QString title = model_json::optionalText(json, "title").value_or(QString());
    const QString details = model_json::optionalText(json, "details").value_or(QString());
    QDateTime createdAt;
    if (const auto text = model_json::optionalText(json, "createdAt")) {
        createdAt = parseIsoDateTime(*text, clock.timeZone()).value_or(QDateTime());
    }
    // Covers both a missing text and one that does not parse.
    if (!createdAt.isValid()) createdAt = clock.localNow();
    return PersonEvent(id, personId, *occurredOn, title, details, createdAt);
}

QString PersonEvent::formatCalendarDate(const QDate& date) {
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

std::optional<QDate> PersonEvent::parseCalendarDate(const QString& text) {
    // \A and \z bind the whole text; $ would also accept a trailing newline.
    static const QRegularExpression pattern(QStringLiteral("\\A(\\d{4})-(\\d{2})-(\\d{2})\\z"));
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    // The pattern checks only the shape: "2023-02-29" matches it but names no day.
    if (!date.isValid()) return std::nullopt;
    return date;
}

std::optional<QDate> PersonEvent::parseCalendarDate(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return parseCalendarDate(model_json::toQString(value));
}

}  // namespace vellumby

#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace vellumby {

class Clock;

// The values that PersonEvent::copyWith replaces; unset ones keep their value.
struct PersonEventChanges {
    std::optional<QDate> occurredOn{};
    std::optional<QString> title{};
    std::optional<QString> details{};
};

// One entry of a person's event timeline; `occurredOn` is a calendar date.
class PersonEvent {
public:
    static constexpr int kSchemaVersion = 2;

    // Fails with ArgumentError for a date or time that its JSON form cannot hold (outside
    // the years 1 to 9999, the time taken in UTC). `serverVersion` is the version of the stored
    // row the event was read from (0 when not read from the store); the JSON form leaves it out.
    PersonEvent(QString id, QString personId, QDate occurredOn, QString title, QString details,
                QDateTime createdAt, qint64 serverVersion = 0);

    const QString& id() const { return id_; }
    const QString& personId() const { return personId_; }
    const QDate& occurredOn() const { return occurredOn_; }
    const QString& title() const { return title_; }
    const QString& details() const { return details_; }
    const QDateTime& createdAt() const { return createdAt_; }
    qint64 serverVersion() const { return serverVersion_; }

    // A new event with the given values and the same id, person, creation time and server
    // version.
    PersonEvent copyWith(const PersonEventChanges& changes) const;

    // {"schemaVersion": 2, "id", "personId", "occurredOn" (YYYY-MM-DD), "title", "details",
    //  "createdAt" (UTC with "Z")}.
    nlohmann::ordered_json toJson() const;
    // The date is "occurredOn"; else the local day (clock's zone) of an ISO-8601 text in the
    // older key "occurredAt"; else the clock's today. "id" and "personId" are required
    // texts; "title" and "details" default to empty; "createdAt" reads like Person's times.
    static PersonEvent fromJson(const nlohmann::ordered_json& json, const Clock& clock);

    // Year padded to four digits, month and day to two: "2024-03-05".
    static QString formatCalendarDate(const QDate& date);
    // A text "YYYY-MM-DD" (exactly four, two and two digits) naming an existing date; none
    // for anything else, including values that are not texts.
    static std::optional<QDate> parseCalendarDate(const nlohmann::ordered_json& value);
    static std::optional<QDate> parseCalendarDate(const QString& text);

private:
    QString id_;
    QString personId_;
    QDate occurredOn_;
    QString title_;
    QString details_;
    QDateTime createdAt_;
    qint64 serverVersion_ = 0;
};

}  // namespace vellumby

#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

#include "models/person_important_date.h"

namespace vellumby {

class Clock;

// The circles of the people screen, in declaration order; the text form is the name.
enum class PersonCircle { close, friends, acquaintances, work };

QString personCircleName(PersonCircle circle);
// The first circle whose name equals the text exactly; acquaintances for anything else.
PersonCircle personCircleFromJson(const std::optional<QString>& text);

// The values that Person::copyWith replaces; unset ones keep their value.
struct PersonChanges {
    std::optional<QString> displayName{};
    std::optional<QStringList> aliases{};
    std::optional<QString> howWeMet{};
    std::optional<QString> importantNow{};
    std::optional<PersonCircle> circle{};
    std::optional<QStringList> facts{};
    std::optional<QList<PersonImportantDate>> importantDates{};
    std::optional<QDateTime> updatedAt{};
};

// A person of the people screen.
class Person {
public:
    static constexpr int kSchemaVersion = 2;

    // Fails with ArgumentError for a time that the JSON form cannot hold (outside the years
    // 1 to 9999 in UTC). `serverVersion` is the version of the stored row the person was read
    // from (0 when not read from the store); the JSON form leaves it out.
    Person(QString id, QString displayName, QStringList aliases, QString howWeMet,
           QString importantNow, PersonCircle circle, QStringList facts,
           QList<PersonImportantDate> importantDates, QDateTime createdAt, QDateTime updatedAt,
           qint64 serverVersion = 0);

    const QString& id() const { return id_; }
    const QString& displayName() const { return displayName_; }
    const QStringList& aliases() const { return aliases_; }
    const QString& howWeMet() const { return howWeMet_; }
    const QString& importantNow() const { return importantNow_; }
    PersonCircle circle() const { return circle_; }
    const QStringList& facts() const { return facts_; }
    const QList<PersonImportantDate>& importantDates() const { return importantDates_; }
    const QDateTime& createdAt() const { return createdAt_; }
    const QDateTime& updatedAt() const { return updatedAt_; }
    qint64 serverVersion() const { return serverVersion_; }

    bool operator==(const Person& other) const = default;

    // A new person with the given values and the same id, creation time and server version.
    Person copyWith(const PersonChanges& changes) const;

    // {"schemaVersion": 2, "id", "displayName", "aliases", "howWeMet", "importantNow",
    //  "circle", "facts", "importantDates", "createdAt", "updatedAt"}; times in UTC with "Z".
    nlohmann::ordered_json toJson() const;
    // Reads a person map ("schemaVersion" is not read). Optional texts and lists default to
    // empty; lists keep only their text (or, for dates, object) elements; a missing, null
    // or unparsable time reads as the clock's local now. A member of the wrong kind fails
    // with TypeError; a time outside the years the form holds, with the constructor's error.
    static Person fromJson(const nlohmann::ordered_json& json, const Clock& clock);

private:
    QString id_;
    QString displayName_;
    QStringList aliases_;
    QString howWeMet_;
    QString importantNow_;
    PersonCircle circle_;
    QStringList facts_;
    QList<PersonImportantDate> importantDates_;
    QDateTime createdAt_;
    QDateTime updatedAt_;
    qint64 serverVersion_ = 0;
};

}  // namespace vellumby

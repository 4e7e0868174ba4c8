#pragma once

#include <QDate>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace vellumby {

// A yearly date of a person (birthday, anniversary, ...). The birthday has the empty label.
class PersonImportantDate {
public:
    // `serverVersion` is the version of the stored row the date was read from (0 when not read
    // from the store); the JSON form leaves it out.
    PersonImportantDate(QString id, QString label, int day, int month, std::optional<int> year = {},
                        qint64 serverVersion = 0)
        : id_(std::move(id)),
          label_(std::move(label)),
          day_(day),
          month_(month),
          year_(year),
          serverVersion_(serverVersion) {}

    const QString& id() const { return id_; }
    const QString& label() const { return label_; }
    int day() const { return day_; }
    int month() const { return month_; }
    const std::optional<int>& year() const { return year_; }
    qint64 serverVersion() const { return serverVersion_; }

    bool operator==(const PersonImportantDate& other) const = default;

    // {"id", "label", "day", "month"[, "year"]}.
    nlohmann::ordered_json toJson() const;
    // "id" a text, "label" a text or missing, "day" and "month" integers, "year" an integer
    // or missing; any other kind fails with TypeError, an integer beyond 32 bits with an
    // argument error.
    static PersonImportantDate fromJson(const nlohmann::ordered_json& json);

    // The first day on or after `reference` with this month and day (the date's own year
    // plays no part; 29 February falls in leap years only). None when the month and day
    // exist in no year at all (31 April, 30 February, a month outside 1 to 12, ...).
    std::optional<QDate> nextOccurrence(const QDate& reference) const;

    // Whether (year, month, day) names an existing date.
    static bool validOccurrence(int year, int month, int day) {
        return QDate(year, month, day).isValid();
    }

private:
    QString id_;
    QString label_;
    int day_;
    int month_;
    std::optional<int> year_;
    qint64 serverVersion_ = 0;
};

}  // namespace vellumby

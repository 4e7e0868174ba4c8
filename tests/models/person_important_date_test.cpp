#include "models/person_important_date.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"
#include "utils/clock.h"
#include "utils/errors.h"
#include "utils/type_error.h"

using namespace vellumby;
using Json = nlohmann::ordered_json;

namespace {

struct Case {
    int day;
    int month;
    QDate reference;
    std::optional<QDate> expected;
};

}  // namespace

TEST(PersonImportantDate, NextOccurrence) {
    const Case cases[] = {
        {29, 2, QDate(2024, 3, 1), QDate(2028, 2, 29)},
        {29, 2, QDate(2024, 2, 29), QDate(2024, 2, 29)},
        {29, 2, QDate(2023, 3, 1), QDate(2024, 2, 29)},
        {29, 2, QDate(2097, 3, 1), QDate(2104, 2, 29)},  // 2100 is no leap year
        {5, 3, QDate(2025, 3, 5), QDate(2025, 3, 5)},
        {5, 3, QDate(2025, 3, 6), QDate(2026, 3, 5)},
        {5, 3, QDate(2025, 1, 1), QDate(2025, 3, 5)},
        {31, 12, QDate(2025, 12, 31), QDate(2025, 12, 31)},
        {1, 1, QDate(2025, 12, 31), QDate(2026, 1, 1)},
        {31, 1, QDate(2025, 2, 1), QDate(2026, 1, 31)},
        {30, 4, QDate(2025, 5, 1), QDate(2026, 4, 30)},
        // A month and day that exist in no year give no occurrence.
        {30, 2, QDate(2025, 1, 1), std::nullopt},
        {31, 2, QDate(2025, 1, 1), std::nullopt},
        {31, 4, QDate(2025, 1, 1), std::nullopt},
        {31, 6, QDate(2025, 1, 1), std::nullopt},
        {31, 9, QDate(2025, 1, 1), std::nullopt},
        {31, 11, QDate(2025, 1, 1), std::nullopt},
        {0, 5, QDate(2025, 1, 1), std::nullopt},
        {32, 5, QDate(2025, 1, 1), std::nullopt},
        {1, 0, QDate(2025, 1, 1), std::nullopt},
        {1, 13, QDate(2025, 1, 1), std::nullopt},
        {-1, -1, QDate(2025, 1, 1), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PersonImportantDate("d", "", c.day, c.month).nextOccurrence(c.reference),
                  c.expected)
            << c.day << "." << c.month << " from "
            << c.reference.toString(Qt::ISODate).toStdString();
    }
}

TEST(PersonImportantDate, OwnYearPlaysNoPart) {
    EXPECT_EQ(PersonImportantDate("d", "", 5, 3, 1950).nextOccurrence(QDate(2025, 3, 6)),
              QDate(2026, 3, 5));
    EXPECT_EQ(PersonImportantDate("d", "", 5, 3, 2030).nextOccurrence(QDate(2025, 3, 6)),
              QDate(2026, 3, 5));
}

TEST(PersonImportantDate, NextOccurrenceFromTheClocksLocalDay) {
    // 18:00 UTC on 5 March is already 6 March in Tokyo, still 5 March in Berlin.
    const QDateTime now(QDate(2025, 3, 5), QTime(18, 0), Qt::UTC);
    const PersonImportantDate date("d", "", 5, 3);
    EXPECT_EQ(date.nextOccurrence(FixedClock(now, QTimeZone("Europe/Berlin")).today()),
              QDate(2025, 3, 5));
    EXPECT_EQ(date.nextOccurrence(FixedClock(now, QTimeZone("Asia/Tokyo")).today()),
              QDate(2026, 3, 5));
}

TEST(PersonImportantDate, JsonForm) {
    EXPECT_EQ(PersonImportantDate("d1", "", 29, 2, 1990).toJson().dump(),
              R"({"id":"d1","label":"","day":29,"month":2,"year":1990})");
    EXPECT_EQ(PersonImportantDate("d2", "Wedding", 1, 6).toJson().dump(),
              R"({"id":"d2","label":"Wedding","day":1,"month":6})");

    const PersonImportantDate read =
        PersonImportantDate::fromJson({{"id", "d3"}, {"day", 4}, {"month", 7}});
    EXPECT_EQ(read.id(), "d3");
    EXPECT_EQ(read.label(), "");
    EXPECT_EQ(read.day(), 4);
    EXPECT_EQ(read.month(), 7);
    EXPECT_FALSE(read.year().has_value());
    EXPECT_EQ(
        PersonImportantDate::fromJson({{"id", "d"}, {"day", 4}, {"month", 7}, {"year", nullptr}})
            .year(),
        std::nullopt);

    const std::pair<const char*, Json> wrong[] = {
        {"id", 1},        {"label", 2},    {"day", "4"},     {"day", 4.0},
        {"day", nullptr}, {"month", true}, {"year", "1990"},
    };
    const Json valid = {{"id", "d"}, {"label", "x"}, {"day", 4}, {"month", 7}, {"year", 1990}};
    for (const auto& [key, value] : wrong) {
        Json json = valid;
        json[key] = value;
        EXPECT_THROW(PersonImportantDate::fromJson(json), TypeError) << json.dump();
    }
    // An integer of the right kind beyond the range of the field.
    Json farYear = valid;
    farYear["year"] = 5000000000;
    EXPECT_THROW(PersonImportantDate::fromJson(farYear), ArgumentError);
}

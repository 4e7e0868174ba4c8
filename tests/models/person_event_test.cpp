#include "models/person_event.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"
#include "utils/clock.h"
#include "utils/errors.h"
#include "utils/type_error.h"

using namespace vellumby;
using Json = nlohmann::ordered_json;

namespace {
const QTimeZone kEventBerlin("Europe/Berlin");
const QTimeZone kNewYork("America/New_York");
const QDateTime kNow(QDate(2025, 6, 1), QTime(23, 30), Qt::UTC);  // 2 June in Berlin
}  // namespace

TEST(PersonEvent, JsonFormAndRoundTrip) {
    const PersonEvent event("e1", "p1", QDate(2024, 2, 29), "Met", "Coffee",
                            QDateTime(QDate(2024, 3, 1), QTime(9, 0), kEventBerlin));
    EXPECT_EQ(
        event.toJson().dump(),
        R"({"schemaVersion":2,"id":"e1","personId":"p1","occurredOn":"2024-02-29","title":"Met",)"
        R"("details":"Coffee","createdAt":"2024-03-01T08:00:00.000Z"})");
    const FixedClock clock(kNow, kEventBerlin);
    const PersonEvent back = PersonEvent::fromJson(event.toJson(), clock);
    EXPECT_EQ(back.toJson(), event.toJson());
    EXPECT_EQ(back.occurredOn(), QDate(2024, 2, 29));
}

TEST(PersonEvent, DateFromLegacyOccurredAtInTheLocalZone) {
    const Json json = {{"id", "e"}, {"personId", "p"}, {"occurredAt", "2021-06-01T23:30:00.000Z"}};
    EXPECT_EQ(PersonEvent::fromJson(json, FixedClock(kNow, kEventBerlin)).occurredOn(),
              QDate(2021, 6, 2));
    EXPECT_EQ(PersonEvent::fromJson(json, FixedClock(kNow, kNewYork)).occurredOn(),
              QDate(2021, 6, 1));
    // A local occurredAt is already wall-clock time.
    const Json local = {{"id", "e"}, {"personId", "p"}, {"occurredAt", "2021-06-01T23:30:00"}};
    EXPECT_EQ(PersonEvent::fromJson(local, FixedClock(kNow, kEventBerlin)).occurredOn(),
              QDate(2021, 6, 1));
}

TEST(PersonEvent, DateFallsBackToToday) {
    const FixedClock berlin(kNow, kEventBerlin);
    const Json cases[] = {
        {{"id", "e"}, {"personId", "p"}},
        {{"id", "e"}, {"personId", "p"}, {"occurredOn", "2023-02-30"}, {"occurredAt", 5}},
        {{"id", "e"}, {"personId", "p"}, {"occurredOn", nullptr}, {"occurredAt", "soon"}},
    };
    for (const auto& json : cases) {
        EXPECT_EQ(PersonEvent::fromJson(json, berlin).occurredOn(), QDate(2025, 6, 2))
            << json.dump();
    }
    // occurredOn wins over occurredAt.
    const Json both = {
        {"id", "e"}, {"personId", "p"}, {"occurredOn", "2020-01-01"}, {"occurredAt", "2021-06-01"}};
    EXPECT_EQ(PersonEvent::fromJson(both, berlin).occurredOn(), QDate(2020, 1, 1));
}

TEST(PersonEvent, DefaultsAndWrongKinds) {
    const FixedClock clock(kNow, kEventBerlin);
    const PersonEvent event =
        PersonEvent::fromJson({{"id", "e"}, {"personId", "p"}, {"title", nullptr}}, clock);
    EXPECT_EQ(event.title(), "");
    EXPECT_EQ(event.details(), "");
    EXPECT_EQ(event.createdAt(), kNow);

    const std::pair<const char*, Json> cases[] = {
        {"id", 1},        {"personId", nullptr}, {"title", 2}, {"details", Json::array()},
        {"createdAt", 3},
    };
    for (const auto& [key, value] : cases) {
        Json json = {{"id", "e"}, {"personId", "p"}};
        json[key] = value;
        try {
            PersonEvent::fromJson(json, clock);
            ADD_FAILURE() << "accepted " << json.dump();
        } catch (const TypeError& error) {
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("\"%1\" must be ").arg(key)))
                << error.message().toStdString();
        }
    }
}

TEST(PersonEvent, CalendarDateTexts) {
    const std::pair<Json, std::optional<QDate>> cases[] = {
        {"2024-02-29", QDate(2024, 2, 29)},
        {"2023-02-28", QDate(2023, 2, 28)},
        {"2023-02-29", std::nullopt},
        {"2023-02-30", std::nullopt},
        {"2023-2-3", std::nullopt},
        {"2023-13-01", std::nullopt},
        {"2023-04-31", std::nullopt},
        {"2023-01-01\n", std::nullopt},
        {" 2023-01-01", std::nullopt},
        {"2023-01-01T00:00:00", std::nullopt},
        {"23-01-01", std::nullopt},
        {20230101, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(PersonEvent::parseCalendarDate(value), expected) << value.dump();
    }
    EXPECT_EQ(PersonEvent::formatCalendarDate(QDate(987, 6, 5)), "0987-06-05");
}

TEST(PersonEvent, CopyWithKeepsIdentity) {
    const PersonEvent event("e1", "p1", QDate(2024, 1, 1), "Met", "Coffee", kNow);
    const PersonEvent copy =
        event.copyWith({.occurredOn = QDate(2024, 1, 2), .details = QStringLiteral("Tea")});
    EXPECT_EQ(copy.id(), "e1");
    EXPECT_EQ(copy.personId(), "p1");
    EXPECT_EQ(copy.createdAt(), kNow);
    EXPECT_EQ(copy.occurredOn(), QDate(2024, 1, 2));
    EXPECT_EQ(copy.title(), "Met");
    EXPECT_EQ(copy.details(), "Tea");
}

TEST(PersonEvent, DatesOutsideTheYearsOfTheJsonFormAreRefusedWhereTheyEnter) {
    const QDateTime created(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
    const PersonEvent event("e", "p", QDate(2024, 1, 1), "", "", created);
    for (const QDate& date : {QDate(12345, 1, 1), QDate(10000, 1, 1), QDate(-1, 1, 1), QDate()}) {
        SCOPED_TRACE(date.toString(Qt::ISODate).toStdString());
        PersonEventChanges changes;
        changes.occurredOn = date;
        try {
            event.copyWith(changes);
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.name(), "occurredOn");
        }
    }
    EXPECT_THROW(PersonEvent("e", "p", QDate(2024, 1, 1), "", "",
                             QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC)),
                 ArgumentError);
    // The ends of the range keep their date through the JSON form.
    const FixedClock clock(kNow, kEventBerlin);
    for (const QDate& date : {QDate(1, 1, 1), QDate(9999, 12, 31)}) {
        PersonEventChanges changes;
        changes.occurredOn = date;
        const Json json = event.copyWith(changes).toJson();
        EXPECT_EQ(PersonEvent::fromJson(json, clock).occurredOn(), date) << json.dump();
    }
}

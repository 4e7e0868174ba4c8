/*
 * Checks how a Person is written to JSON and read back, which malformed input is tolerated and
 * which refused, and how copyWith derives a changed person. The sample from anna() feeds the
 * exact-text, round-trip, refusal and copy tests, so an edit to it must be matched in the expected
 * JSON string. Reading takes a clock, because a time that is absent or unreadable is replaced by
 * the current one; a fixed clock makes that replacement comparable. Nothing mutable is shared, so
 * the tests can run in any order.
 */
#include "models/person.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"
#include "utils/clock.h"
#include "utils/errors.h"
#include "utils/type_error.h"

using namespace vellumby;
using Json = nlohmann::ordered_json;

namespace {

// Must stay above the clock, whose initializer reads it: constants of one source file are
// initialized in the order of their definition.
const QTimeZone kPersonBerlin("Europe/Berlin");
// The instant differs from both times in anna(), so a value filled in from the clock cannot pass
// for a stored one.
const FixedClock kPersonClock(QDateTime(QDate(2025, 6, 1), QTime(8, 0), Qt::UTC), kPersonBerlin);

// The two dates cover both optional parts: the first has a year and an empty label, the second a
// label and no year. The update time is given in Berlin time on purpose, to show that writing
// converts it to UTC.
Person anna() {
    return Person(
        "p1", "Anna", {"Ann", "Annie"}, "School", "New job", PersonCircle::friends, {"Likes tea"},
        {PersonImportantDate("d1", "", 29, 2, 1990), PersonImportantDate("d2", "Wedding", 12, 6)},
        QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 6), Qt::UTC),
        QDateTime(QDate(2024, 7, 1), QTime(12, 0), kPersonBerlin));
}

}  // namespace

TEST(Person, JsonFormWithSchemaVersionTwo) {
    // Comparing text also pins the order of the members, which ordered_json keeps as inserted. An
    // absent year leaves out its key instead of writing null, and noon in Berlin in July (UTC+2)
    // becomes 10:00Z.
    EXPECT_EQ(
        anna().toJson().dump(),
        R"({"schemaVersion":2,"id":"p1","displayName":"Anna","aliases":["Ann","Annie"],"howWeMet":"School",)"
        R"("importantNow":"New job","circle":"friends","facts":["Likes tea"],"importantDates":[)"
        R"({"id":"d1","label":"","day":29,"month":2,"year":1990},{"id":"d2","label":"Wedding","day":12,"month":6}],)"
        R"("createdAt":"2024-01-02T03:04:05.006Z","updatedAt":"2024-07-01T10:00:00.000Z"})");
}

TEST(Person, RoundTripsThroughJson) {
    const Person original = anna();
    const Person back = Person::fromJson(original.toJson(), kPersonClock);
    EXPECT_EQ(back.toJson(), original.toJson());
    EXPECT_EQ(back.id(), "p1");
    EXPECT_EQ(back.circle(), PersonCircle::friends);
    ASSERT_EQ(back.importantDates().size(), 2);
    EXPECT_EQ(back.importantDates()[0].year(), 1990);
    EXPECT_FALSE(back.importantDates()[1].year().has_value());
    // QDateTime compares instants, so the UTC time read back equals the original held in Berlin
    // time.
    EXPECT_EQ(back.updatedAt(), original.updatedAt());
}

TEST(Person, ReadsLenientlyWhereAllowed) {
    // The inner lists that are not made up of key and value pairs become JSON arrays, so aliases
    // and facts here are arrays of mixed kinds.
    const Json json = {
        {"id", "p2"},
        {"displayName", nullptr},
        {"aliases", {"A", 1, nullptr, "B"}},
        {"facts", {true, "fact"}},
        {"importantDates", {{{"id", "d"}, {"day", 1}, {"month", 2}}, "skip", 3}},
        {"circle", "Friends"},
        {"createdAt", "not a time"},
        {"updatedAt", "2024-02-03T04:05:06+01:00"},
    };
    const Person person = Person::fromJson(json, kPersonClock);
    EXPECT_EQ(person.displayName(), "");
    // Entries that are not strings are dropped one by one; those around them stay, in order.
    EXPECT_EQ(person.aliases(), (QStringList{"A", "B"}));
    EXPECT_EQ(person.facts(), (QStringList{"fact"}));
    EXPECT_EQ(person.howWeMet(), "");
    EXPECT_EQ(person.importantNow(), "");
    // Circle names are matched with their case, so "Friends" is unknown and gets the default.
    EXPECT_EQ(person.circle(), PersonCircle::acquaintances);
    ASSERT_EQ(person.importantDates().size(), 1);
    EXPECT_EQ(person.importantDates()[0].label(), "");
    // A string that does not parse as a time gives the clock's time, while a value that is no
    // string at all is refused, as the next test shows.
    EXPECT_EQ(person.createdAt(), kPersonClock.now());
    // 04:05:06 at +01:00 is 03:05:06 in UTC.
    EXPECT_EQ(person.updatedAt(), QDateTime(QDate(2024, 2, 3), QTime(3, 5, 6), Qt::UTC));

    // The id is the one member that must be present; absent times come from the clock just like
    // unreadable ones.
    const Person minimal = Person::fromJson({{"id", "p3"}}, kPersonClock);
    EXPECT_TRUE(minimal.aliases().isEmpty());
    EXPECT_TRUE(minimal.importantDates().isEmpty());
    EXPECT_EQ(minimal.updatedAt(), kPersonClock.now());
}

TEST(Person, RefusesMembersOfTheWrongKind) {
    // The id may not be null, although a null displayName reads as empty. Leniency covers entries
    // inside a list, not the list itself: a string in place of the aliases array is an error.
    const std::pair<const char*, Json> cases[] = {
        {"id", 7},
        {"id", nullptr},
        {"displayName", 1},
        {"aliases", "Ann"},
        {"howWeMet", true},
        {"importantNow", Json::array()},
        {"circle", 2},
        {"facts", Json::object()},
        {"importantDates", "none"},
        {"createdAt", 1700000000},
        {"updatedAt", false},
    };
    for (const auto& [key, value] : cases) {
        // Starts from a valid person each time, so that exactly one member is wrong and the error
        // can only be about that one.
        Json json = anna().toJson();
        json[key] = value;
        try {
            Person::fromJson(json, kPersonClock);
            ADD_FAILURE() << "accepted " << key << " = " << value.dump();
        } catch (const TypeError& error) {
            // The message has to open with the quoted key, for example "aliases" must be, so that
            // the reader of the error can find the member.
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("\"%1\" must be ").arg(key)))
                << error.message().toStdString();
        }
    }
    Json noId = anna().toJson();
    noId.erase("id");
    EXPECT_THROW(Person::fromJson(noId, kPersonClock), TypeError);
    Json badDate = anna().toJson();
    // A fractional day is refused rather than rounded, and the error from the nested date makes
    // the whole person unreadable.
    badDate["importantDates"][0]["day"] = 1.5;
    EXPECT_THROW(Person::fromJson(badDate, kPersonClock), TypeError);
}

TEST(Person, CircleFromJson) {
    // Text that matches no name exactly, the empty text and no text at all give acquaintances
    // instead of an error.
    const std::pair<std::optional<QString>, PersonCircle> cases[] = {
        {QStringLiteral("close"), PersonCircle::close},
        {QStringLiteral("friends"), PersonCircle::friends},
        {QStringLiteral("acquaintances"), PersonCircle::acquaintances},
        {QStringLiteral("work"), PersonCircle::work},
        {QStringLiteral("Friends"), PersonCircle::acquaintances},
        {QStringLiteral(""), PersonCircle::acquaintances},
        {std::nullopt, PersonCircle::acquaintances},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(personCircleFromJson(text), expected) << text.value_or("none").toStdString();
    }
    EXPECT_EQ(personCircleName(PersonCircle::work), "work");
}

TEST(Person, CopyWithKeepsIdAndCreationTime) {
    const Person original = anna();
    const QDateTime later(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    // Members not named here keep the original's values. The designated initializers have to
    // follow the order in which the struct declares its members.
    const Person changed = original.copyWith({.displayName = QStringLiteral("Anna K."),
                                              .circle = PersonCircle::close,
                                              .facts = QStringList{},
                                              .updatedAt = later});
    EXPECT_EQ(changed.id(), original.id());
    EXPECT_EQ(changed.createdAt(), original.createdAt());
    EXPECT_EQ(changed.displayName(), "Anna K.");
    EXPECT_EQ(changed.circle(), PersonCircle::close);
    // An empty list that was set clears the facts; it is not taken for "unchanged", which is what
    // the untouched aliases are.
    EXPECT_TRUE(changed.facts().isEmpty());
    EXPECT_EQ(changed.updatedAt(), later);
    EXPECT_EQ(changed.aliases(), original.aliases());
    EXPECT_EQ(changed.howWeMet(), original.howWeMet());
    EXPECT_EQ(original.displayName(), "Anna");
}

TEST(Person, TimesOutsideTheYearsOfTheJsonFormAreRefusedWhereTheyEnter) {
    const QDateTime fine(QDate(2024, 1, 2), QTime(3, 4), Qt::UTC);
    const QTimeZone newYork("America/New_York");
    // The range is judged in UTC: 23:00 on 31 December 9999 in New York (UTC-5) is already 04:00
    // on 1 January 10000, though its local year still has four digits.
    const std::pair<const char*, QDateTime> refused[] = {
        {"seven-digit year", QDateTime(QDate(1000000, 1, 1), QTime(0, 0), Qt::UTC)},
        {"five-digit year", QDateTime(QDate(12345, 6, 7), QTime(8, 9), Qt::UTC)},
        {"year 10000 once in UTC", QDateTime(QDate(9999, 12, 31), QTime(23, 0), newYork)},
        {"negative year", QDateTime(QDate(-5, 1, 1), QTime(0, 0), Qt::UTC)},
        {"invalid", QDateTime()},
    };
    for (const auto& [name, time] : refused) {
        SCOPED_TRACE(name);
        EXPECT_THROW(Person("p", "", {}, "", "", PersonCircle::work, {}, {}, time, fine),
                     ArgumentError);
        PersonChanges changes;
        changes.updatedAt = time;
        try {
            // The person itself is built with valid times, so the error can only come from
            // copyWith, and it must name the changed member.
            Person("p", "", {}, "", "", PersonCircle::work, {}, {}, fine, fine).copyWith(changes);
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.name(), "updatedAt");
        }
    }
    // The first and last instants of the range survive a round trip.
    const QDateTime first(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime last(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    const Person edges("p", "", {}, "", "", PersonCircle::work, {}, {}, first, last);
    const Json json = edges.toJson();
    // The year is padded to four digits, so year 1 is written as 0001.
    EXPECT_EQ(json["createdAt"], "0001-01-01T00:00:00.000Z");
    EXPECT_EQ(json["updatedAt"], "9999-12-31T23:59:59.999Z");
    const Person back = Person::fromJson(json, kPersonClock);
    EXPECT_EQ(back.createdAt(), first);
    EXPECT_EQ(back.updatedAt(), last);
}

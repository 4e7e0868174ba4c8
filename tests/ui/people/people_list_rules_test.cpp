/*
 * Checks the rules behind the people list with plain values: which people a query matches, how the
 * list is narrowed and ordered, and when an important date next falls. Small helpers build the
 * people and events with fixed times, and the rules get what they work on as arguments, including
 * the day to count from, so no window or database is needed. The fixture sets the English locale
 * before each test.
 */
#include "ui/people/people_list_rules.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"
#include "ui/app/translation_service.h"

using namespace vellumby;
using namespace vellumby::people_list;

namespace {

const QDateTime kTime(QDate(2024, 3, 5), QTime(10, 0), Qt::UTC);

// Both timestamps are kTime for everybody, so two people never differ by when they were made or
// changed, and an order seen in a test has to come from their events or names.
Person person(const QString& id, const QString& name, PersonCircle circle = PersonCircle::friends,
              QStringList aliases = {}, QStringList facts = {},
              QList<PersonImportantDate> dates = {}) {
    return Person(id, name, aliases, QString(), QString(), circle, facts, dates, kTime, kTime);
}

// The id is the person's id followed by the ISO day, such as "12024-01-02" for person 1 on 2
// January 2024. Two events of one person on the same day would therefore share an id.
PersonEvent event(const QString& personId, QDate day, const QString& title,
                  const QString& details = {}) {
    return PersonEvent(personId + day.toString(Qt::ISODate), personId, day, title, details, kTime);
}

QStringList names(const QList<Person>& people) {
    QStringList result;
    for (const Person& each : people) result << each.displayName();
    return result;
}

class PeopleListRulesTest : public ::testing::Test {
protected:
    void SetUp() override { translations().setLocale(QStringLiteral("en")); }
};

}  // namespace

TEST_F(PeopleListRulesTest, SearchJoinsThePersonsTextsWithSingleSpaces) {
    Person ann =
        person(QStringLiteral("1"), QStringLiteral("Ann Lee"), PersonCircle::friends,
               {QStringLiteral("Annie")}, {QStringLiteral("Алёна from school")},
               {PersonImportantDate(QStringLiteral("b"), QString(), 17, 5),
                PersonImportantDate(QStringLiteral("w"), QStringLiteral("Wedding"), 1, 6)});
    const QList<PersonEvent> events = {event(QStringLiteral("1"), QDate(2024, 1, 2),
                                             QStringLiteral("ёлка"),
                                             QStringLiteral("in the park"))};
    struct Case {
        const char* query;
        bool matches;
    };
    // Case does not count, nor does the difference between ё and е: both "АЛЁНА" and "алена" find
    // the fact "Алёна from school". Three spaces match as an empty query does. "the park" is found
    // in the event's details, which belong to the searched text as much as its title.
    for (const Case& c : {
             Case{"", true},
             Case{"   ", true},
             Case{"lee annie", true},  // the end of the name and the first alias
             Case{"АЛЁНА", true},
             Case{"алена", true},
             Case{"Ё", true},
             Case{"елка", true},
             Case{"the park", true},
             Case{"wedding", true},
             Case{"birthday", false},  // the birthday's stored label is empty
             Case{"bob", false},
         }) {
        EXPECT_EQ(matchesSearch(ann, events, QString::fromUtf8(c.query)), c.matches) << c.query;
    }
    // Both spellings of a title are found by either letter.
    const QList<PersonEvent> plain = {
        event(QStringLiteral("1"), QDate(2024, 1, 2), QStringLiteral("елка"))};
    EXPECT_TRUE(matchesSearch(ann, plain, QStringLiteral("Ё")));
}

TEST_F(PeopleListRulesTest, PeopleWithRecentEventsComeFirst) {
    const QList<Person> people = {
        person(QStringLiteral("1"), QStringLiteral("Boris")),
        person(QStringLiteral("2"), QStringLiteral("anna")),
        person(QStringLiteral("3"), QStringLiteral("Zoe")),
        person(QStringLiteral("4"), QStringLiteral("Carl")),
        person(QStringLiteral("5"), QStringLiteral("Dora")),
    };
    EventsByPerson events;
    events.insert(QStringLiteral("3"),
                  {event(QStringLiteral("3"), QDate(2024, 1, 1), QStringLiteral("old"))});
    events.insert(QStringLiteral("4"),
                  {event(QStringLiteral("4"), QDate(2024, 2, 1), QStringLiteral("new"))});
    events.insert(QStringLiteral("5"),
                  {event(QStringLiteral("5"), QDate(2024, 1, 1), QStringLiteral("old too"))});
    events.insert(QStringLiteral("1"), {});
    // Carl's event of 1 February is the latest. Dora and Zoe tie on 1 January, so their names
    // decide. Boris has an empty event list and anna has no entry in the map; both count as having
    // no events and come last, by name without regard to case.
    EXPECT_EQ(names(filteredPeople(people, events, std::nullopt, QString())),
              QStringList({"Carl", "Dora", "Zoe", "anna", "Boris"}));
}

TEST_F(PeopleListRulesTest, CircleFilterAndSearchNarrowTheList) {
    const QList<Person> people = {
        person(QStringLiteral("1"), QStringLiteral("Ann"), PersonCircle::work),
        person(QStringLiteral("2"), QStringLiteral("Anton"), PersonCircle::close),
        person(QStringLiteral("3"), QStringLiteral("Bob"), PersonCircle::work),
    };
    EXPECT_EQ(names(filteredPeople(people, {}, PersonCircle::work, QString())),
              QStringList({"Ann", "Bob"}));
    // The two conditions are combined: "an" alone finds Ann and Anton, and the work circle then
    // leaves out Anton, who is in the close one.
    EXPECT_EQ(names(filteredPeople(people, {}, PersonCircle::work, QStringLiteral("an"))),
              QStringList({"Ann"}));
    EXPECT_EQ(names(filteredPeople(people, {}, std::nullopt, QStringLiteral("an"))),
              QStringList({"Ann", "Anton"}));
    EXPECT_TRUE(filteredPeople(people, {}, PersonCircle::friends, QString()).isEmpty());
}

TEST_F(PeopleListRulesTest, UpcomingDatesAreOrderedByTheirNextOccurrence) {
    const QList<Person> people = {
        person(QStringLiteral("1"), QStringLiteral("Ann"), PersonCircle::friends, {}, {},
               {PersonImportantDate(QStringLiteral("a1"), QString(), 29, 2),
                PersonImportantDate(QStringLiteral("a2"), QStringLiteral("Wedding"), 10, 3)}),
        person(QStringLiteral("2"), QStringLiteral("Bob"), PersonCircle::friends, {}, {},
               {PersonImportantDate(QStringLiteral("b1"), QString(), 1, 3, 1980),
                PersonImportantDate(QStringLiteral("b2"), QStringLiteral("Never"), 31, 4)}),
    };
    // On 1 March of the year before a leap year, 29 February comes in the leap year.
    const QList<UpcomingDate> upcoming = upcomingDates(people, QDate(2023, 3, 1));
    ASSERT_EQ(upcoming.size(), 3);  // 31 April exists in no year
    EXPECT_EQ(upcoming.at(0).date.id(), QStringLiteral("b1"));
    EXPECT_EQ(upcoming.at(0).next, QDate(2023, 3, 1));
    EXPECT_EQ(upcoming.at(0).person.displayName(), QStringLiteral("Bob"));
    EXPECT_EQ(upcoming.at(1).date.id(), QStringLiteral("a2"));
    EXPECT_EQ(upcoming.at(1).next, QDate(2023, 3, 10));
    EXPECT_EQ(upcoming.at(2).date.id(), QStringLiteral("a1"));
    EXPECT_EQ(upcoming.at(2).next, QDate(2024, 2, 29));
}

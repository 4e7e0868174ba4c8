#pragma once

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/person.h"
#include "models/person_event.h"
#include "models/person_important_date.h"

namespace vellumby::people_list {

// The people list's content: which people pass the search and the circle filter, their
// order by latest event, and the next important dates of everybody.

using EventsByPerson = QHash<QString, QList<PersonEvent>>;

// Whether the person's joined text (name, aliases, how we met, important now, facts, date
// labels as stored, and the titles and details of the loaded events, one space apart)
// contains the normalised query; an empty query matches everybody.
bool matchesSearch(const Person& person, const QList<PersonEvent>& events, const QString& query);

// Negative when `a` goes before `b`: a person with events before one without, the later
// latest event first, otherwise the lower-cased display names by code units.
int comparePeopleByRecency(const Person& a, const Person& b, const EventsByPerson& events);

// The people of `circle` (all without one) that match `query`, ordered by recency.
QList<Person> filteredPeople(const QList<Person>& people, const EventsByPerson& events,
                             std::optional<PersonCircle> circle, const QString& query);

// A list of people ordered by recency once, each with the joined text that `matchesSearch`
// reads normalised once: a keystroke of the search only compares texts, instead of joining,
// normalising and sorting everybody's (with every loaded event) again.
class SortedPeople {
public:
    SortedPeople() = default;
    SortedPeople(const QList<Person>& people, const EventsByPerson& events);

    // What `filteredPeople` gives for the people and events this was made of.
    QList<Person> filtered(std::optional<PersonCircle> circle, const QString& query) const;

private:
    QList<Person> people_;
    QStringList texts_;
};

struct UpcomingDate {
    PersonImportantDate date;
    QDate next;
    Person person;

    bool operator==(const UpcomingDate& other) const = default;
};

// Every important date of every person with its next occurrence on or after `today`,
// earliest first (dates that exist in no year are left out).
QList<UpcomingDate> upcomingDates(const QList<Person>& people, const QDate& today);

}  // namespace vellumby::people_list

/*
 * Turns loaded people and their events into the rows of a list. One helper reads the date of the
 * first event, another joins and normalises a person's searchable text. SortedPeople sorts and
 * joins once in its constructor, after which its filter walks two parallel lists by index. The
 * one-off filter goes through the same class, so both give the same order and matches.
 */
#include "ui/people/people_list_rules.h"

#include <QStringList>
#include <algorithm>

#include "ui/people/people_display_rules.h"

namespace vellumby::people_list {

namespace {

// Reads the first event instead of looking for the greatest date, so the event lists must arrive
// newest first. A person missing from the hash and one with an empty list are treated alike.
std::optional<QDate> latestDate(const Person& person, const EventsByPerson& events) {
    const auto found = events.constFind(person.id());
    if (found == events.constEnd() || found->isEmpty()) return std::nullopt;
    return found->first().occurredOn();
}

// The person's text that a search looks in, normalised.
QString searchedText(const Person& person, const QList<PersonEvent>& events) {
    QStringList parts;
    parts << person.displayName() << person.aliases() << person.howWeMet() << person.importantNow()
          << person.facts();
    for (const PersonImportantDate& date : person.importantDates()) parts << date.label();
    for (const PersonEvent& event : events) parts << event.title() << event.details();
    // Joined before normalising, so a query can also match across the end of one part and the
    // start of the next.
    return people_display::normalizePeopleSearch(parts.join(QLatin1Char(' ')));
}

}  // namespace

bool matchesSearch(const Person& person, const QList<PersonEvent>& events, const QString& query) {
    const QString q = people_display::normalizePeopleSearch(query);
    return q.isEmpty() || searchedText(person, events).contains(q);
}

int comparePeopleByRecency(const Person& a, const Person& b, const EventsByPerson& events) {
    const auto latestA = latestDate(a, events);
    const auto latestB = latestDate(b, events);
    if (!latestA && latestB) return 1;
    if (latestA && !latestB) return -1;
    // With 3 May against 1 May this gives -1 and puts `a` first. Equal dates, or none on both
    // sides, fall through to the names.
    if (latestA && latestB && *latestA != *latestB) return *latestA > *latestB ? -1 : 1;
    return a.displayName().toLower().compare(b.displayName().toLower(), Qt::CaseSensitive);
}

QList<Person> filteredPeople(const QList<Person>& people, const EventsByPerson& events,
                             std::optional<PersonCircle> circle, const QString& query) {
    return SortedPeople(people, events).filtered(circle, query);
}

SortedPeople::SortedPeople(const QList<Person>& people, const EventsByPerson& events)
    : people_(people) {
    // A stable order: the people of any filter keep the order they have among everybody.
    std::stable_sort(people_.begin(), people_.end(), [&](const Person& a, const Person& b) {
        return comparePeopleByRecency(a, b, events) < 0;
    });
    texts_.reserve(people_.size());
    // Must follow the sort: the text at an index belongs to the person at that same index.
    for (const Person& person : people_) texts_ << searchedText(person, events.value(person.id()));
}

QList<Person> SortedPeople::filtered(std::optional<PersonCircle> circle,
                                     const QString& query) const {
    const QString q = people_display::normalizePeopleSearch(query);
    QList<Person> result;
    for (qsizetype index = 0; index < people_.size(); ++index) {
        const Person& person = people_[index];
        if (circle && person.circle() != *circle) continue;
        if (!q.isEmpty() && !texts_[index].contains(q)) continue;
        result << person;
    }
    return result;
}

QList<UpcomingDate> upcomingDates(const QList<Person>& people, const QDate& today) {
    QList<UpcomingDate> result;
    for (const Person& person : people) {
        for (const PersonImportantDate& date : person.importantDates()) {
            if (const auto next = date.nextOccurrence(today))
                result << UpcomingDate{date, *next, person};
        }
    }
    // Stable, so dates falling on the same day keep the order of the people and of their own
    // lists.
    std::stable_sort(result.begin(), result.end(),
                     [](const UpcomingDate& a, const UpcomingDate& b) { return a.next < b.next; });
    return result;
}

}  // namespace vellumby::people_list

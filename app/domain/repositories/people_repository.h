#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <optional>

#include "domain/entities/person_records.h"
#include "domain/repositories/repository_scope.h"
#include "utils/stream.h"

namespace vellumby {

// The address book of one scope: people with their aliases, facts and important dates, each
// person's event timeline, and the upkeep of the person's reminder tasks.
class PeopleRepository : public ScopedRepository {
public:
    // The first `windowSize` live people by display name (binary order), then id. Refuses a
    // window that is not positive when the stream is listened to.
    virtual Stream<QList<PersonRecord>> watchPeople(int windowSize) = 0;
    // One live person, or none.
    virtual Stream<std::optional<PersonRecord>> watchPerson(QString personId) = 0;
    // The person's live events, newest day first, then by position; at most `limit` of them
    // (all without one). A limit that is not positive fails the stream when it is listened to.
    virtual Stream<QList<PersonEventRecord>> watchEvents(
        QString personId, std::optional<int> limit = std::nullopt) = 0;
    // The live events of every person in one query, by person id, each person's as
    // `watchEvents` gives them with `limitPerPerson`; a person without live events has no
    // entry. A limit that is not positive fails the stream when it is listened to.
    virtual Stream<PersonEventsById> watchEventsOfEveryone(int limitPerPerson) = 0;
    // Creates or updates a person with all aliases, facts and important dates.
    virtual QCoro::Task<void> savePerson(PersonRecord record) = 0;
    // The edit of a person from a screen: `shown` is the person as the screen read it, `edited`
    // the same record with the user's changes. Only what the user changed goes onto the person
    // as it is now: each field the user changed, and the aliases, facts and important dates
    // the user added, changed or removed; what another device changed meanwhile in the rest
    // stays. When a pull changed one of the person's own fields that the user changed too
    // since the screen read it (an account), the edit is based on the version the screen read,
    // so that the server records a conflict the user decides, and it gives true. Fails with
    // EntryDeleted, writing nothing, when the person is no longer live.
    virtual QCoro::Task<bool> updatePerson(PersonRecord shown, PersonRecord edited) = 0;
    // Creates or updates one event of a live person.
    virtual QCoro::Task<void> saveEvent(PersonEventRecord record) = 0;
    // Saves a screen's edit of an event as updatePerson does a person's: `shown` is the event
    // as the screen read it, `edited` the same with the user's changes; only its date, title
    // and details that the user changed go onto the event as it is now. Gives true when a pull
    // changed one of them too since the screen read it (an account): the edit is based on the
    // version the screen read, for a conflict the user decides. Fails with EntryDeleted,
    // writing nothing, when the event or its person is no longer live.
    virtual QCoro::Task<bool> updateEvent(PersonEventRecord shown, PersonEventRecord edited) = 0;
    // Deletes one event with its attachment links; nothing for an event that is not live.
    virtual QCoro::Task<void> deleteEvent(QString eventId) = 0;
    // Deletes a person with everything that hangs on it; the person's ordinary notes stay,
    // detached from the person. Nothing for a person that is not live.
    virtual QCoro::Task<void> deletePerson(QString personId) = 0;
};

}  // namespace vellumby

#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "application/use_cases/linked_delete_use_cases.h"
#include "domain/repositories/people_repository.h"
#include "domain/repositories/tasks_repository.h"
#include "models/person.h"
#include "models/person_event.h"
#include "utils/clock.h"
#include "utils/stream.h"

namespace vellumby {

// The people screen's data and its only way to change people, their history and their
// reminders. It keeps one live query on the people (at most 500) and one on the events of
// everyone (at most 500 of each person's). `loadPeople` and `loadEvents` wait for the first
// result of their query; every later result that changes what they give raises `revision` by
// one, which the screen follows with a silent reload. A query that failed is restarted by the
// next load that asks for its data.
//
// Reminders are tasks of the scope's tasks repository; deletes go through the linked-delete
// use cases. After a write of a person the view model reads the list back, so that a load
// right after the write shows it. Results that repeat the kept ones raise no revision.
// Everything runs on the thread that made the view model.
class RepositoryPeoplePageViewModel : public QObject {
    Q_OBJECT
public:
    using UuidSource = std::function<QString()>;

    static constexpr int kPeopleLimit = 500;
    static constexpr int kEventsLimit = 500;

    // Opens the people query at once. `newUuid` draws every new id (random version 4 by
    // default); `clock` gives the current time and the local zone (the system's by default).
    RepositoryPeoplePageViewModel(std::shared_ptr<LinkedDeleteUseCases> linkedDeletes,
                                  std::shared_ptr<PeopleRepository> people,
                                  std::shared_ptr<TasksRepository> tasks, UuidSource newUuid = {},
                                  std::shared_ptr<const Clock> clock = {},
                                  QObject* parent = nullptr);
    ~RepositoryPeoplePageViewModel() override;

    int revision() const { return revision_; }
    // The clock of every "now" and "today" of the people screens.
    const std::shared_ptr<const Clock>& clock() const { return clock_; }

    // The people of the last result, in the repository's order (display name, then id).
    // Fails with the people query's error.
    QCoro::Task<QList<Person>> loadPeople();
    // The person's events of the last result of its query, newest first; empty when none.
    QCoro::Task<QList<PersonEvent>> loadEvents(QString personId);

    // Saves a new person (trimmed name, how we met and important now) and gives it.
    QCoro::Task<Person> createPerson(QString displayName, QStringList aliases, PersonCircle circle,
                                     QString howWeMet, QString importantNow, QStringList facts,
                                     QList<PersonImportantDate> importantDates);
    // Completes when the person is saved and the next load shows it.
    QCoro::Task<void> savePerson(Person person);
    // Saves the user's edit of `shown` (the person as the screen read it) into `edited`: only
    // what the user changed goes onto the person as stored now. Fails with EntryDeleted when
    // the person was deleted meanwhile; completes when the next load shows the person. Gives
    // true when the edit awaits the user's decision on a conflict (PeopleRepository).
    QCoro::Task<bool> updatePerson(Person shown, Person edited);
    // Completes when the delete is confirmed (and the next load no longer shows the person);
    // fails as the linked-delete use cases fail.
    QCoro::Task<void> deletePerson(Person person);
    // Saves a new event on the local day of `date` with trimmed title and details.
    QCoro::Task<PersonEvent> addEvent(Person person, QString title, QString details,
                                      QDateTime date);
    QCoro::Task<void> saveEvent(Person person, PersonEvent event);
    // Saves the user's edit of `shown` (the event as the screen read it) into `edited` as
    // updatePerson does a person's: gives true when the edit awaits the user's decision on a
    // conflict; fails with EntryDeleted when the event was deleted meanwhile.
    QCoro::Task<bool> updateEvent(Person person, PersonEvent shown, PersonEvent edited);
    QCoro::Task<void> deleteEvent(PersonEvent event);
    // Stores a reminder task for the person at the local wall-clock time of `when`. For an
    // important date the person's earlier reminder of that date is overwritten and any
    // further ones are deleted; without one a new task is always made.
    QCoro::Task<bool> createReminder(Person person, std::optional<QString> importantDateId,
                                     QDateTime when, QString text, bool yearly);

    // Closes every live query; the view model is not used afterwards.
    void dispose();

signals:
    void revisionChanged(int revision);

private:
    // A one-shot signal: completed by a query's first result or its error.
    struct FirstResult {
        AsyncEvent done;
        std::exception_ptr error;
    };
    // A query's result: the first completes `first`; a later one is a change to show (true).
    // A query that failed before its first result and delivers again is usable again.
    static bool settle(std::shared_ptr<FirstResult>& first);

    void startPeopleSubscription();
    void restartPeopleSubscription();
    void acceptPeople(const QList<PersonRecord>& records);
    void keepPeople(const QList<PersonRecord>& records);
    // After a write of a person: reads the list once and keeps it at once, so that the next
    // load shows the write (the live query's own result follows within 50 ms).
    QCoro::Task<void> readBackPeople();
    void acceptPeopleError(std::exception_ptr error);
    void startEventsSubscription();
    void restartEventsSubscription();
    void acceptEvents(const PersonEventsById& events);
    void acceptEventsError(std::exception_ptr error);
    void raiseRevision();

    Person personFromRecord(const PersonRecord& record) const;
    // The event of `record`, made at its day's midnight in `zone`.
    static PersonEvent eventFromRecord(const PersonEventRecord& record, const QTimeZone& zone);
    static PersonRecord recordFromPerson(const Person& person);
    static PersonEventRecord recordFromEvent(const QString& personId, const PersonEvent& event);
    QDate calendarDate(const QDateTime& time) const;

    std::shared_ptr<LinkedDeleteUseCases> linkedDeletes_;
    std::shared_ptr<PeopleRepository> people_;
    std::shared_ptr<TasksRepository> tasks_;
    UuidSource newUuid_;
    std::shared_ptr<const Clock> clock_;

    int revision_ = 0;
    bool disposed_ = false;

    std::shared_ptr<FirstResult> firstPeople_;
    std::exception_ptr peopleError_;
    QList<PersonRecord> peopleRecords_;
    Subscription peopleSubscription_;

    std::shared_ptr<FirstResult> firstEvents_;
    std::exception_ptr eventsError_;
    PersonEventsById eventRecords_;
    Subscription eventsSubscription_;
};

}  // namespace vellumby

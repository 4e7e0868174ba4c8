/*
 * Feeds the people screen from two live queries and carries its writes back to the repositories.
 * Each query keeps its last result, its last error and a one-shot signal; a load waits on the
 * signal, then converts the kept records into models. A later result that differs from the kept
 * one replaces it and raises the revision, which tells the screen to load again. Writes convert
 * models to records; those of a person also read the list back before they complete, while those
 * of an event rely on the live query. After disposal no load succeeds.
 */
#include "ui/people/people_page_view_model.h"

#include <QPointer>
#include <QUuid>
#include <algorithm>

#include "domain/entities/repository_enums.h"
#include "utils/date_time_utils.h"
#include "utils/errors.h"
#include "utils/task_schedule.h"

namespace vellumby {

namespace {

// What a person reminder's text puts between the reminder's text and the person's name.
const QString kReminderSeparator = QStringLiteral(" · ");

QString randomUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

// The two circle enums meet only in their stored names, here and in the reverse function below. A
// circle added or renamed on one side needs the same name on the other, or the conversion no
// longer matches.
PersonCircle circleOf(RepositoryPersonCircle circle) {
    return personCircleFromJson(repositoryPersonCircleName(circle));
}

RepositoryPersonCircle repositoryCircleOf(PersonCircle circle) {
    return repositoryPersonCircleFromStored(personCircleName(circle));
}

// Compares pair by pair, so the same events in another order count as a change, as does a
// different length: the four-iterator form of std::equal checks that both ranges end together.
bool sameEvents(const QList<PersonEventRecord>& a, const QList<PersonEventRecord>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const PersonEventRecord& x, const PersonEventRecord& y) {
                          return x.id == y.id && x.personId == y.personId &&
                                 x.occurredOn == y.occurredOn && x.title == y.title &&
                                 x.details == y.details && x.position == y.position;
                      });
}

// Equal sizes plus each key of `a` found in `b` mean equal key sets, so `b` needs no second pass.
// With a = {p1, p2} and b = {p1, p3} the sizes match, but p2 is not found and the answer is false.
// A person with an empty list differs from a person who is absent.
bool sameEventsById(const PersonEventsById& a, const PersonEventsById& b) {
    if (a.size() != b.size()) return false;
    for (auto it = a.constBegin(); it != a.constEnd(); ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.constEnd() || !sameEvents(*it, *other)) return false;
    }
    return true;
}

// The order of people, and of the dates within a person, counts here too: a renamed person who
// only moves in the list is a change the screen has to follow.
bool samePeople(const QList<PersonRecord>& a, const QList<PersonRecord>& b) {
    const auto sameDates = [](const QList<PersonImportantDateRecord>& x,
                              const QList<PersonImportantDateRecord>& y) {
        return std::equal(
            x.begin(), x.end(), y.begin(), y.end(),
            [](const PersonImportantDateRecord& d, const PersonImportantDateRecord& e) {
                return d.id == e.id && d.label == e.label && d.day == e.day && d.month == e.month &&
                       d.year == e.year;
            });
    };
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [&](const PersonRecord& x, const PersonRecord& y) {
            return x.id == y.id && x.displayName == y.displayName && x.aliases == y.aliases &&
                   x.howWeMet == y.howWeMet && x.importantNow == y.importantNow &&
                   x.circle == y.circle && x.facts == y.facts && x.createdAt == y.createdAt &&
                   x.updatedAt == y.updatedAt && sameDates(x.importantDates, y.importantDates);
        });
}

// Called from coroutines, so the error is kept in their task and reaches the caller when it awaits
// the task, not at the call itself.
[[noreturn]] void failDisposed() {
    throw StateError(QStringLiteral("The people view model has been disposed"));
}

}  // namespace

RepositoryPeoplePageViewModel::RepositoryPeoplePageViewModel(
    std::shared_ptr<LinkedDeleteUseCases> linkedDeletes, std::shared_ptr<PeopleRepository> people,
    std::shared_ptr<TasksRepository> tasks, UuidSource newUuid, std::shared_ptr<const Clock> clock,
    QObject* parent)
    : QObject(parent),
      linkedDeletes_(std::move(linkedDeletes)),
      people_(std::move(people)),
      tasks_(std::move(tasks)),
      newUuid_(newUuid ? std::move(newUuid) : UuidSource(randomUuid)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      firstPeople_(std::make_shared<FirstResult>()),
      firstEvents_(std::make_shared<FirstResult>()) {
    // Both signals must exist before the subscriptions start, because the callbacks use them for
    // the first result or error.
    startPeopleSubscription();
    startEventsSubscription();
}

RepositoryPeoplePageViewModel::~RepositoryPeoplePageViewModel() { dispose(); }

// Can run twice, once by the owner and again from the destructor; the flag makes the second run do
// nothing. The subscriptions are cancelled because their callbacks hold a bare `this`.
void RepositoryPeoplePageViewModel::dispose() {
    if (disposed_) return;
    disposed_ = true;
    peopleSubscription_.cancel();
    eventsSubscription_.cancel();
    // Loads still waiting for a first result end with an error instead of waiting forever.
    const auto release = [](const std::shared_ptr<FirstResult>& signal) {
        if (signal->done.isSet()) return;
        // The error is stored before the signal is set, since a waiting load reads it as soon as
        // it resumes. A signal already set is left as it is; loads that resume from it find
        // `disposed_` instead.
        signal->error = std::make_exception_ptr(
            StateError(QStringLiteral("The people view model has been disposed")));
        signal->done.set();
    };
    release(firstPeople_);
    release(firstEvents_);
}

// Counts up before emitting, so a slot that reads `revision()` sees the new number. Directly
// connected slots run inside the emit and may load at once, so callers store the new records
// first.
void RepositoryPeoplePageViewModel::raiseRevision() {
    ++revision_;
    emit revisionChanged(revision_);
}

// People query.

void RepositoryPeoplePageViewModel::startPeopleSubscription() {
    peopleSubscription_ =
        people_->watchPeople(kPeopleLimit)
            .listen([this](const QList<PersonRecord>& records) { acceptPeople(records); },
                    [this](std::exception_ptr error) { acceptPeopleError(error); });
}

// Runs only while `peopleError_` is set, and by then the old signal is already completed, so
// replacing it leaves no load waiting on a signal that nobody sets. The new signal makes the next
// load wait for the restarted query rather than return the old records.
void RepositoryPeoplePageViewModel::restartPeopleSubscription() {
    peopleSubscription_.cancel();
    firstPeople_ = std::make_shared<FirstResult>();
    peopleError_ = nullptr;
    startPeopleSubscription();
}

// Traced through a failure: the error completes the signal, so the first load fails. If the query
// then delivers after all, the signal is set and holds an error, so a completed one without error
// takes its place and the result is true, which raises the revision and lets the screen recover.
bool RepositoryPeoplePageViewModel::settle(std::shared_ptr<FirstResult>& first) {
    if (!first->done.isSet()) {
        first->done.set();
        return false;
    }
    if (first->error) {
        // A new object instead of clearing the error in place: loads hold their own pointer to the
        // old signal and must still find the error that ended their wait.
        first = std::make_shared<FirstResult>();
        first->done.set();
    }
    return true;
}

void RepositoryPeoplePageViewModel::acceptPeople(const QList<PersonRecord>& records) {
    // Without this test a first result that is empty would equal the initially empty
    // `peopleRecords_` and be dropped, leaving the signal unset and the loads waiting forever. The
    // same holds after a restart, when the old records are still kept.
    const bool settled = firstPeople_->done.isSet() && !firstPeople_->error;
    // A result that repeats what is kept (a write that changed nothing of it, or one that
    // the view model read back itself) is no change.
    if (settled && !peopleError_ && samePeople(peopleRecords_, records)) return;
    keepPeople(records);
    if (settle(firstPeople_)) raiseRevision();
}

void RepositoryPeoplePageViewModel::keepPeople(const QList<PersonRecord>& records) {
    peopleError_ = nullptr;
    peopleRecords_ = records;
}

QCoro::Task<void> RepositoryPeoplePageViewModel::readBackPeople() {
    // The view model may be destroyed while the read is pending, so `self` is tested before any
    // member is touched.
    QPointer<RepositoryPeoplePageViewModel> self(this);
    try {
        auto reading = firstOf(people_->watchPeople(kPeopleLimit));
        const QList<PersonRecord> fresh = co_await std::move(reading);
        // Kept only while the live query is healthy; a failed one is restarted by the next
        // load instead.
        if (!self || disposed_ || peopleError_ || !firstPeople_->done.isSet() ||
            firstPeople_->error) {
            co_return;
        }
        // Raises no revision: the caller loads after awaiting the write. When the live query later
        // delivers the same list, `acceptPeople` finds it unchanged and drops it, so one write
        // does not cause a second reload.
        keepPeople(fresh);
    } catch (const Error&) {
        // The write is done; the live query brings the list when it can.
    }
}

// Before the first result the error goes to the waiting loads. After it, the error is only
// remembered: the kept records stay, no revision is raised, and the next load restarts the query.
void RepositoryPeoplePageViewModel::acceptPeopleError(std::exception_ptr error) {
    peopleError_ = error;
    if (!firstPeople_->done.isSet()) {
        firstPeople_->error = error;
        firstPeople_->done.set();
    }
}

// Event queries: one over everyone's events, so that the screen's first load waits for one
// read instead of one per person.

void RepositoryPeoplePageViewModel::startEventsSubscription() {
    eventsSubscription_ =
        people_->watchEventsOfEveryone(kEventsLimit)
            .listen([this](const PersonEventsById& events) { acceptEvents(events); },
                    [this](std::exception_ptr error) { acceptEventsError(error); });
}

// The counterpart of the people restart. One query serves everyone, so a restart asked for by one
// person's load renews the events of all.
void RepositoryPeoplePageViewModel::restartEventsSubscription() {
    eventsSubscription_.cancel();
    firstEvents_ = std::make_shared<FirstResult>();
    eventsError_ = nullptr;
    startEventsSubscription();
}

void RepositoryPeoplePageViewModel::acceptEvents(const PersonEventsById& events) {
    // A result that repeats the kept one (a write of an event that changed nothing shown) is
    // no change.
    const bool unchanged = firstEvents_->done.isSet() && !firstEvents_->error && !eventsError_ &&
                           sameEventsById(eventRecords_, events);
    // `unchanged` has to be worked out before these two assignments, which overwrite what it
    // compares. The records are stored even when unchanged, because the comparison leaves out
    // `serverVersion` and later loads should hand out the latest one.
    eventsError_ = nullptr;
    eventRecords_ = events;
    if (unchanged) return;
    if (settle(firstEvents_)) raiseRevision();
}

void RepositoryPeoplePageViewModel::acceptEventsError(std::exception_ptr error) {
    eventsError_ = error;
    if (!firstEvents_->done.isSet()) {
        firstEvents_->error = error;
        firstEvents_->done.set();
    }
}

// Loads.

QCoro::Task<QList<Person>> RepositoryPeoplePageViewModel::loadPeople() {
    if (disposed_) failDisposed();
    QPointer<RepositoryPeoplePageViewModel> self(this);
    if (peopleError_) restartPeopleSubscription();
    // A copy of the pointer keeps the signal alive through the wait, even if the member is
    // replaced or the view model destroyed.
    const std::shared_ptr<FirstResult> signal = firstPeople_;
    co_await signal->done;
    // Reads only the local signal, so it is valid before the check of `self`; the members below
    // are not.
    if (signal->error) std::rethrow_exception(signal->error);
    if (!self || disposed_) failDisposed();
    QList<Person> people;
    people.reserve(peopleRecords_.size());
    for (const PersonRecord& record : std::as_const(peopleRecords_)) {
        people << personFromRecord(record);
    }
    co_return people;
}

QCoro::Task<QList<PersonEvent>> RepositoryPeoplePageViewModel::loadEvents(QString personId) {
    if (disposed_) failDisposed();
    QPointer<RepositoryPeoplePageViewModel> self(this);
    if (eventsError_) restartEventsSubscription();
    const std::shared_ptr<FirstResult> signal = firstEvents_;
    co_await signal->done;
    if (signal->error) std::rethrow_exception(signal->error);
    if (!self || disposed_) failDisposed();
    QList<PersonEvent> events;
    // A person without an entry gives an empty list. The default zone chosen below is then never
    // used, as the loop does not run.
    const QList<PersonEventRecord> records = eventRecords_.value(personId);
    events.reserve(records.size());
    // The zone is read once: the system's is looked up again on every call.
    const QTimeZone zone = records.isEmpty() ? QTimeZone() : clock_->timeZone();
    for (const PersonEventRecord& record : records) events << eventFromRecord(record, zone);
    co_return events;
}

// Writes.

QCoro::Task<Person> RepositoryPeoplePageViewModel::createPerson(
    QString displayName, QStringList aliases, PersonCircle circle, QString howWeMet,
    QString importantNow, QStringList facts, QList<PersonImportantDate> importantDates) {
    // One reading of the clock serves as both creation and update time, so a new person has the
    // two equal. Aliases and facts are stored as given; only the single texts are trimmed.
    const QDateTime now = clock_->now().toUTC();
    const Person person(newUuid_(), displayName.trimmed(), aliases, howWeMet.trimmed(),
                        importantNow.trimmed(), circle, facts, importantDates, now, now);
    co_await savePerson(person);
    co_return person;
}

QCoro::Task<void> RepositoryPeoplePageViewModel::savePerson(Person person) {
    const PersonRecord record = recordFromPerson(person);
    co_await people_->savePerson(record);
    co_await readBackPeople();
}

QCoro::Task<bool> RepositoryPeoplePageViewModel::updatePerson(Person shown, Person edited) {
    // Both versions pass through the same conversion, so a difference between the two records
    // comes from the edit and not from the way they were converted.
    auto saving = people_->updatePerson(recordFromPerson(shown), recordFromPerson(edited));
    const bool contested = co_await std::move(saving);
    co_await readBackPeople();
    co_return contested;
}

QCoro::Task<void> RepositoryPeoplePageViewModel::deletePerson(Person person) {
    co_await linkedDeletes_->deletePerson(person.id());
    co_await readBackPeople();
}

QCoro::Task<PersonEvent> RepositoryPeoplePageViewModel::addEvent(Person person, QString title,
                                                                 QString details, QDateTime date) {
    // The day is taken in the clock's zone: 23:30 UTC on 1 March is 2 March at UTC+2. The event
    // given back carries the current time as its creation time, but a later load gives its day's
    // midnight, because the record stores no creation time.
    const PersonEvent event(newUuid_(), person.id(), calendarDate(date), title.trimmed(),
                            details.trimmed(), clock_->now().toUTC());
    co_await saveEvent(person, event);
    co_return event;
}

// There is no read-back here, unlike for a person: a load right after this may still give the old
// events, and the live query's next result raises the revision.
QCoro::Task<void> RepositoryPeoplePageViewModel::saveEvent(Person person, PersonEvent event) {
    co_await people_->saveEvent(recordFromEvent(person.id(), event));
}

QCoro::Task<bool> RepositoryPeoplePageViewModel::updateEvent(Person person, PersonEvent shown,
                                                             PersonEvent edited) {
    co_return co_await people_->updateEvent(recordFromEvent(person.id(), shown),
                                            recordFromEvent(person.id(), edited));
}

PersonEventRecord RepositoryPeoplePageViewModel::recordFromEvent(const QString& personId,
                                                                 const PersonEvent& event) {
    PersonEventRecord record;
    record.id = event.id();
    record.personId = personId;
    record.occurredOn = event.occurredOn();
    record.title = event.title();
    record.details = event.details();
    // The model carries no position, so written records have 0. In `updateEvent` both records get
    // it and never differ there.
    record.position = 0;
    record.serverVersion = event.serverVersion();
    return record;
}

QCoro::Task<void> RepositoryPeoplePageViewModel::deleteEvent(PersonEvent event) {
    co_await linkedDeletes_->deleteEvent(event.id());
}

// Finds the earlier reminders of the important date, saves one task over the first of them or as a
// new one, then deletes the rest. `person` and the other arguments are taken by value because they
// are used after the first wait. It gives true whenever it completes; failures arrive as
// exceptions.
QCoro::Task<bool> RepositoryPeoplePageViewModel::createReminder(
    Person person, std::optional<QString> importantDateId, QDateTime when, QString text,
    bool yearly) {
    const QDateTime now = clock_->now().toUTC();
    const TaskSchedule::Stored schedule = TaskSchedule::stored(when.toTimeZone(clock_->timeZone()));

    QList<RepositoryTaskRecord> existing;
    // Without an important date `existing` stays empty, so nothing is overwritten or deleted below
    // and each call makes a separate task.
    if (importantDateId) {
        const TaskQuery query;
        auto reading = tasks_->getTasks(query);
        const QList<RepositoryTaskRecord> all = co_await std::move(reading);
        for (const RepositoryTaskRecord& task : all) {
            if (task.personId == person.id() && task.importantDateId == importantDateId) {
                existing << task;
            }
        }
    }
    // Points into `existing`, which must therefore not be changed while `first` is in use.
    const RepositoryTaskRecord* first = existing.isEmpty() ? nullptr : &existing.first();

    RepositoryTaskRecord record;
    // Keeping the earlier ids makes the save replace that task instead of adding another. A new
    // reminder draws three ids in the order task, document, reminder, which matters to a `newUuid`
    // source that hands out a fixed sequence.
    record.id = first ? first->id : newUuid_();
    record.documentId = first && !first->documentId.isEmpty() ? first->documentId : newUuid_();
    // The text "Call" for a person named Anna is stored as "Call · Anna".
    record.rawContent = text.trimmed() + kReminderSeparator + person.displayName();
    record.status = first ? first->status : RepositoryTaskStatus::active;
    record.scheduledAt = schedule.instant;
    record.scheduledOn = std::nullopt;
    record.categoryId = std::nullopt;
    record.personId = person.id();
    record.reminderId = first && first->reminderId ? *first->reminderId : newUuid_();
    record.importantDateId = importantDateId;
    record.position = first ? first->position : 0;
    record.scheduledLocalDate = schedule.localDate;
    record.scheduledLocalTime = schedule.localTime;
    record.utcOffset = schedule.utcOffset;
    record.recurrenceRule =
        yearly ? std::optional<QString>(QStringLiteral("yearly")) : std::nullopt;
    record.createdAt = first && first->createdAt ? *first->createdAt : now;
    record.updatedAt = now;
    co_await tasks_->saveTask(record);

    // Starts at 1 because entry 0 was just saved: of the tasks A, B and C, A is overwritten and B
    // and C are deleted. Saving first means that a failed save leaves the earlier reminders in
    // place, and after a failed delete a repeated call finds the remaining ones again.
    for (qsizetype index = 1; index < existing.size(); ++index) {
        co_await linkedDeletes_->deleteTask(existing.at(index).id, true);
    }
    co_return true;
}

// Models.

QDate RepositoryPeoplePageViewModel::calendarDate(const QDateTime& time) const {
    return time.toTimeZone(clock_->timeZone()).date();
}

// The server versions of the person and of each date travel with the model and are put back by
// `recordFromPerson`, so an edit still carries the versions it was based on.
Person RepositoryPeoplePageViewModel::personFromRecord(const PersonRecord& record) const {
    QList<PersonImportantDate> dates;
    dates.reserve(record.importantDates.size());
    for (const PersonImportantDateRecord& date : record.importantDates) {
        dates << PersonImportantDate(date.id, date.label, date.day, date.month, date.year,
                                     date.serverVersion);
    }
    return Person(record.id, record.displayName, record.aliases, record.howWeMet,
                  record.importantNow, circleOf(record.circle), record.facts, dates,
                  record.createdAt, record.updatedAt, record.serverVersion);
}

PersonEvent RepositoryPeoplePageViewModel::eventFromRecord(const PersonEventRecord& record,
                                                           const QTimeZone& zone) {
    // The stored event has no creation time of its own: its day stands in for it.
    return PersonEvent(record.id, record.personId, record.occurredOn, record.title, record.details,
                       localMidnight(record.occurredOn, zone), record.serverVersion);
}

// The reverse of `personFromRecord`; a field added to one must be added to the other, or a save
// writes the record without it. Times are converted to UTC, which changes how the instant is
// written but not the instant.
PersonRecord RepositoryPeoplePageViewModel::recordFromPerson(const Person& person) {
    PersonRecord record;
    record.id = person.id();
    record.displayName = person.displayName();
    record.aliases = person.aliases();
    record.howWeMet = person.howWeMet();
    record.importantNow = person.importantNow();
    record.circle = repositoryCircleOf(person.circle());
    record.facts = person.facts();
    for (const PersonImportantDate& date : person.importantDates()) {
        record.importantDates << PersonImportantDateRecord{
            date.id(), date.label(), date.day(), date.month(), date.year(), date.serverVersion()};
    }
    record.createdAt = person.createdAt().toUTC();
    record.updatedAt = person.updatedAt().toUTC();
    record.serverVersion = person.serverVersion();
    return record;
}

}  // namespace vellumby

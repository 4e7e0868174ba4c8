/*
 * Runs the people page's view model against real repositories in a test database, once for a local
 * scope and once for an account scope, and checks what it loads, writes and reports. A typical
 * test saves records through the fixture, builds a view model, starts its live queries with
 * loadPeople or loadEvents, and then changes data by way of the model, the repositories or raw
 * SQL. The first result of a query answers the load and leaves the revision at 0; later results
 * raise it, which is what the tests wait for. Asynchronous calls are driven to their end by
 * runTask, while processEventsUntil and settle let late query results arrive. A separate table
 * test covers how a reminder's time, zone and offset are stored.
 */
#include "ui/people/people_page_view_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QUuid>

#include "data/database/sqlite_error.h"
#include "support/content_graph.h"
#include "support/people_fixture.h"
#include "support/qt_printers.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// The ids rise in the same order as the names Ann, Ben and Cid, so an expected list order in these
// tests does not tell whether names or ids decide it.
const QString kAnn = QStringLiteral("b1000000-0000-4000-8000-000000000001");
const QString kBen = QStringLiteral("b1000000-0000-4000-8000-000000000002");
const QString kCid = QStringLiteral("b1000000-0000-4000-8000-000000000003");
const QString kBirthday = QStringLiteral("b2000000-0000-4000-8000-000000000001");
const QString kWedding = QStringLiteral("b2000000-0000-4000-8000-000000000002");

// Fills the last UUID group with n as twelve decimal digits padded with zeros, so eventId(1) ends
// in 000000000001 and stays a well-formed id.
QString eventId(int n) {
    return QStringLiteral("b3000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}
QString taskId(int n) {
    return QStringLiteral("e1000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// A view model over a real scope (an account for true), its ids counted by the fixture.
class PeopleViewModelTest : public ::testing::TestWithParam<bool> {
protected:
    // The test parameter picks the scope: true gives the fixture an account, false a local one.
    // Tests whose results differ between the two ask p.account().
    PeopleViewModelTest() : p(GetParam()) {}

    // The id generator captures this and counts in the fixture, so a view model must be gone
    // before the test object is. Tests keep it as a local variable, which is destroyed at the end
    // of the test body, before p.
    std::unique_ptr<RepositoryPeoplePageViewModel> makeViewModel() {
        return std::make_unique<RepositoryPeoplePageViewModel>(
            p.linkedDeletes, p.people, p.tasks, [this] { return p.nextId(); }, p.clock);
    }

    // Waits until the view model's revision reaches `value`.
    static bool revisionReaches(RepositoryPeoplePageViewModel& model, int value) {
        // The comparison is >=, so a model that goes too far also passes here. Tests that need an
        // exact count let things settle afterwards and then compare the revision with EXPECT_EQ.
        return processEventsUntil([&] { return model.revision() >= value; });
    }

    // The live reminder tasks of a person, in the repository's order.
    QList<RepositoryTaskRecord> remindersOf(const QString& personId) {
        // Filters by person alone, so tasks with and without an important date are both included.
        // Callers do not rely on the order: they look for the task they mean by its id.
        QList<RepositoryTaskRecord> result;
        for (const auto& task : runTask(p.tasks->getTasks())) {
            if (task.personId == personId) result << task;
        }
        return result;
    }

    PeopleFixture p;
};

// A derived fixture gives its tests a suite name of their own, which can be instantiated for the
// account scope alone. The tests written for the base suite are not run again under this name.
class AccountViewModelTest : public PeopleViewModelTest {};

}  // namespace

// Checks the way from stored records to the page's models field by field, including an empty label
// and a missing year, which must arrive as they are and not as defaults.
TEST_P(PeopleViewModelTest, LoadsPeopleAndEventsAsModels) {
    PersonRecord ann;
    ann.id = kAnn;
    ann.displayName = QStringLiteral("Ann");
    ann.aliases = {QStringLiteral("Annie"), QStringLiteral("A.")};
    ann.howWeMet = QStringLiteral("School");
    ann.importantNow = QStringLiteral("New job");
    ann.circle = RepositoryPersonCircle::close;
    ann.facts = {QStringLiteral("Tea"), QStringLiteral("Cats")};
    ann.importantDates = {
        PersonImportantDateRecord{kBirthday, QString(), 17, 5, 1990},
        PersonImportantDateRecord{kWedding, QStringLiteral("Wedding"), 1, 6, std::nullopt}};
    // These two times differ from the fixture's fixed time on purpose: if the repository kept
    // them, the checks of createdAt and updatedAt further down would fail.
    ann.createdAt = utcAt(2024, 1, 2, 3, 4);
    ann.updatedAt = utcAt(2024, 2, 3, 4, 5);
    runTask(p.people->savePerson(ann));
    p.savePerson(kBen, QStringLiteral("Ben"));
    p.saveEvent(eventId(1), kAnn, QDate(2024, 1, 10), QStringLiteral("Lunch"),
                QStringLiteral("Noodles"));
    p.saveEvent(eventId(2), kAnn, QDate(2024, 2, 20), QStringLiteral("Call"));

    auto model = makeViewModel();
    const QList<Person> people = runTask(model->loadPeople());
    // The size is asserted, not just expected, because the at() calls below would go out of range
    // on a shorter list.
    ASSERT_EQ(people.size(), 2);
    const Person& first = people.at(0);
    EXPECT_EQ(first.id(), kAnn);
    EXPECT_EQ(first.displayName(), QStringLiteral("Ann"));
    EXPECT_EQ(first.aliases(), ann.aliases);
    EXPECT_EQ(first.howWeMet(), QStringLiteral("School"));
    EXPECT_EQ(first.importantNow(), QStringLiteral("New job"));
    EXPECT_EQ(first.circle(), PersonCircle::close);
    EXPECT_EQ(first.facts(), ann.facts);
    ASSERT_EQ(first.importantDates().size(), 2);
    EXPECT_EQ(first.importantDates().at(0).id(), kBirthday);
    EXPECT_EQ(first.importantDates().at(0).label(), QString());
    EXPECT_EQ(first.importantDates().at(0).year(), std::optional<int>(1990));
    EXPECT_EQ(first.importantDates().at(1).label(), QStringLiteral("Wedding"));
    EXPECT_EQ(first.importantDates().at(1).year(), std::nullopt);
    // The repository stamps its own write times.
    EXPECT_EQ(first.createdAt(), QDateTime::fromMSecsSinceEpoch(kFixedNowMs, Qt::UTC));
    EXPECT_EQ(first.updatedAt(), QDateTime::fromMSecsSinceEpoch(kFixedNowMs, Qt::UTC));
    EXPECT_EQ(people.at(1).displayName(), QStringLiteral("Ben"));

    const QList<PersonEvent> events = runTask(model->loadEvents(kAnn));
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events.at(0).id(), eventId(2));  // newest first
    EXPECT_EQ(events.at(1).title(), QStringLiteral("Lunch"));
    EXPECT_EQ(events.at(1).details(), QStringLiteral("Noodles"));
    EXPECT_EQ(events.at(1).personId(), kAnn);
    // The stored event has no creation time: its day's local midnight stands in.
    EXPECT_EQ(events.at(1).createdAt(),
              QDateTime(QDate(2024, 1, 10), QTime(0, 0), p.clock->timeZone()));
    EXPECT_TRUE(runTask(model->loadEvents(kBen)).isEmpty());
    // Three loads have been answered by now, and none of them counts as a revision, because each
    // was a first result.
    EXPECT_EQ(model->revision(), 0);
}

// Starts three live queries, the list and the events of two people, and then checks that one write
// moves the revision by one step and not by one for each query.
TEST_P(PeopleViewModelTest, LaterResultsRaiseTheRevisionOnce) {
    p.savePerson(kAnn, QStringLiteral("Ann"));
    p.savePerson(kBen, QStringLiteral("Ben"));
    auto model = makeViewModel();
    runTask(model->loadPeople());
    runTask(model->loadEvents(kAnn));
    runTask(model->loadEvents(kBen));
    // The spy is attached after the first loads, so the signals it holds belong to the two writes
    // that follow.
    QSignalSpy revisions(model.get(), &RepositoryPeoplePageViewModel::revisionChanged);
    ASSERT_EQ(model->revision(), 0);

    // A change of one person's events: one step, nothing else.
    p.saveEvent(eventId(1), kAnn, QDate(2024, 1, 10), QStringLiteral("Lunch"));
    ASSERT_TRUE(revisionReaches(*model, 1));
    // Reaching 1 is not enough: the pause gives a surplus step, for example from Ben's unchanged
    // events, time to show up before the exact check.
    settle(150);
    EXPECT_EQ(model->revision(), 1);
    EXPECT_EQ(runTask(model->loadEvents(kAnn)).size(), 1);
    EXPECT_TRUE(runTask(model->loadEvents(kBen)).isEmpty());

    // A change of the people list: one step.
    p.savePerson(kCid, QStringLiteral("Cid"));
    ASSERT_TRUE(revisionReaches(*model, 2));
    settle(150);
    EXPECT_EQ(model->revision(), 2);
    EXPECT_EQ(revisions.count(), 2);
    // The second signal carries the new revision, 2, as its argument, so a listener need not read
    // the property back.
    EXPECT_EQ(revisions.at(1).at(0).toInt(), 2);
    EXPECT_EQ(runTask(model->loadPeople()).size(), 3);
    // Cid's events have not been asked for before, so this load starts a new query. Its first
    // result is empty and must leave the revision at 2.
    EXPECT_TRUE(runTask(model->loadEvents(kCid)).isEmpty());
    EXPECT_EQ(model->revision(), 2);
}

TEST_P(PeopleViewModelTest, APersonWhoLeavesTheListAndComesBackHasHerEventsAgain) {
    p.savePerson(kAnn, QStringLiteral("Ann"));
    p.saveEvent(eventId(1), kAnn, QDate(2024, 1, 10), QStringLiteral("Lunch"));
    auto model = makeViewModel();
    runTask(model->loadPeople());
    ASSERT_EQ(runTask(model->loadEvents(kAnn)).size(), 1);

    // Ann leaves the list (her row is deleted behind the view model's back) and comes back.
    onWorker(*p.f.database, [](SqliteConnection& c) {
        // Raw SQL goes round the repository and the view model, so the model can learn of the
        // change from its live query alone.
        c.execute("UPDATE people SET deleted_at = 1 WHERE id = ?", {kAnn});
    });
    // Waiting here keeps the two changes apart. If the row were restored before the list had been
    // seen without Ann, the model might never notice that she left, and the test would prove
    // nothing.
    ASSERT_TRUE(revisionReaches(*model, 1));
    EXPECT_TRUE(runTask(model->loadPeople()).isEmpty());
    onWorker(*p.f.database, [](SqliteConnection& c) {
        c.execute("UPDATE people SET deleted_at = NULL WHERE id = ?", {kAnn});
    });
    ASSERT_TRUE(revisionReaches(*model, 2));
    ASSERT_EQ(runTask(model->loadPeople()).size(), 1);
    // The event row itself was never touched. What is tested is that the model's query for Ann's
    // events gives its data again after she dropped out of the list.
    EXPECT_EQ(runTask(model->loadEvents(kAnn)).size(), 1);
    settle(100);
    EXPECT_EQ(model->revision(), 2);
}

TEST_P(PeopleViewModelTest, AFailedQueryIsRestartedByTheNextLoad) {
    p.savePerson(kAnn, QStringLiteral("Ann"));
    auto model = makeViewModel();
    ASSERT_EQ(runTask(model->loadPeople()).size(), 1);

    // The people table goes away; the next run of the live query fails after its first
    // result: the view model keeps its data and tells nobody.
    onWorker(*p.f.database, [](SqliteConnection& c) {
        c.execute("ALTER TABLE people RENAME TO people_away");
        // WHERE 0 matches no row, so no alias changes. The statement is there to set off another
        // run of the people query, which then fails because its table has been renamed.
        c.execute("UPDATE person_aliases SET alias = alias WHERE 0");
    });
    settle(200);
    // A failure after a good first result does not raise the revision, so the page is not told to
    // reload into an error.
    EXPECT_EQ(model->revision(), 0);
    // The next load restarts the query, whose first result is the failure.
    EXPECT_THROW(runTask(model->loadPeople()), SqliteError);

    onWorker(*p.f.database,
             [](SqliteConnection& c) { c.execute("ALTER TABLE people_away RENAME TO people"); });
    // The failed query is restarted again and waits for its fresh first result, which does
    // not count as a revision.
    EXPECT_EQ(runTask(model->loadPeople()).size(), 1);
    settle(100);
    EXPECT_EQ(model->revision(), 0);

    // The same for the events' query: one made while the events table is away fails.
    onWorker(*p.f.database, [](SqliteConnection& c) {
        c.execute("ALTER TABLE person_events RENAME TO person_events_away");
    });
    const QString newcomer = kBen;
    p.savePerson(newcomer, QStringLiteral("Ben"));
    // A second view model is used so that its events query is made while the table is away and has
    // no earlier result to fall back on.
    auto later = makeViewModel();
    EXPECT_THROW(runTask(later->loadEvents(newcomer)), SqliteError);
    onWorker(*p.f.database, [](SqliteConnection& c) {
        c.execute("ALTER TABLE person_events_away RENAME TO person_events");
    });
    // The same view model recovers once the table is back: a failed first result is not remembered
    // as the answer for that person.
    EXPECT_TRUE(runTask(later->loadEvents(newcomer)).isEmpty());
}

// Both loads are started but not run to their end before dispose, so they are still waiting when
// it comes. A load begun after dispose must fail with the same error.
TEST_P(PeopleViewModelTest, ALoadWaitingWhenTheViewModelIsDisposedFails) {
    // Before, a load that waited for a first result when the view model was disposed never
    // ended.
    p.savePerson(kAnn, QStringLiteral("Ann"));
    auto model = makeViewModel();
    auto people = model->loadPeople();
    auto events = model->loadEvents(kBen);
    model->dispose();
    EXPECT_THROW(runTask(std::move(people), 2000), StateError);
    EXPECT_THROW(runTask(std::move(events), 2000), StateError);
    EXPECT_THROW(runTask(model->loadPeople(), 2000), StateError);
}

// Follows a new person through creation, an immediate load and a later save. Names and the two
// free texts come back trimmed, and the important date is 29 February without a year, which must
// be accepted.
TEST_P(PeopleViewModelTest, CreatesAndSavesPeopleWithTrimmedTexts) {
    auto model = makeViewModel();
    runTask(model->loadPeople());
    const Person created = runTask(model->createPerson(
        QStringLiteral("  Ann  "), {QStringLiteral("Annie")}, PersonCircle::work,
        QStringLiteral(" At work "), QStringLiteral(" Moving "), {QStringLiteral("Tea")},
        {PersonImportantDate(QStringLiteral("d0000000-0000-4000-8000-000000000001"), QString(), 29,
                             2)}));
    // The person takes the first counted id; the important date brings its own.
    EXPECT_EQ(created.id(), PeopleFixture::countedId(1));
    EXPECT_EQ(created.displayName(), QStringLiteral("Ann"));
    EXPECT_EQ(created.howWeMet(), QStringLiteral("At work"));
    EXPECT_EQ(created.importantNow(), QStringLiteral("Moving"));
    EXPECT_EQ(created.createdAt(), p.clock->now());
    EXPECT_EQ(created.updatedAt(), p.clock->now());

    // A load right after the write shows it (before, the live query's result came later and
    // the load gave the list without the new person). The query's own result counts once at
    // most: when it comes after the view model's read-back it repeats it.
    QList<Person> people = runTask(model->loadPeople());
    ASSERT_EQ(people.size(), 1);
    // The pause comes after the load and before the revision check, so a late result of the live
    // query is counted if it arrives. Either 0 or 1 is right, depending on which came first.
    settle(150);
    EXPECT_LE(model->revision(), 1);
    EXPECT_EQ(people.at(0).displayName(), QStringLiteral("Ann"));
    EXPECT_EQ(people.at(0).circle(), PersonCircle::work);
    EXPECT_EQ(people.at(0).aliases(), QStringList{QStringLiteral("Annie")});
    ASSERT_EQ(people.at(0).importantDates().size(), 1);
    EXPECT_EQ(people.at(0).importantDates().at(0).day(), 29);

    PersonChanges changes;
    changes.displayName = QStringLiteral("Anna");
    changes.updatedAt = p.clock->localNow().addSecs(60);
    // The minute is added in two places: to the person's own updatedAt as 60 seconds, and to nowMs
    // as 60000 milliseconds. The check below expects one minute past p.clock, not two.
    p.f.nowMs += 60000;
    runTask(model->savePerson(people.at(0).copyWith(changes)));
    people = runTask(model->loadPeople());
    EXPECT_EQ(people.at(0).displayName(), QStringLiteral("Anna"));
    EXPECT_EQ(people.at(0).updatedAt(), p.clock->now().addSecs(60));
}

// An event stores a day, not an instant, so the day must be worked out in the clock's zone before
// the time is dropped.
TEST_P(PeopleViewModelTest, AddsEventsOnTheirLocalDay) {
    p.savePerson(kAnn, QStringLiteral("Ann"));
    auto model = makeViewModel();
    const Person ann = runTask(model->loadPeople()).at(0);
    // 23:40 local time keeps its day; the title and details are trimmed.
    const QDateTime late(QDate(2024, 3, 4), QTime(23, 40), p.clock->timeZone());
    const PersonEvent added = runTask(
        model->addEvent(ann, QStringLiteral("  Dinner "), QStringLiteral(" pasta  "), late));
    EXPECT_EQ(added.occurredOn(), QDate(2024, 3, 4));
    EXPECT_EQ(added.title(), QStringLiteral("Dinner"));
    EXPECT_EQ(added.details(), QStringLiteral("pasta"));
    EXPECT_EQ(added.personId(), kAnn);
    EXPECT_EQ(added.createdAt(), p.clock->now());
    // A time given in another zone counts by its local day: 23:40 UTC is 00:40 in Berlin.
    const QDateTime utcLate(QDate(2024, 3, 5), QTime(23, 40), QTimeZone::utc());
    // Although the given date reads 5 March, the event belongs to 6 March, because 23:40 UTC plus
    // one hour passes midnight. Taking the date directly from the argument would file it a day
    // early.
    runTask(model->addEvent(ann, QStringLiteral("Film"), QString(), utcLate));

    // Loads are repeated until both events show, since the size is what the following at() calls
    // depend on.
    ASSERT_TRUE(processEventsUntil([&] { return runTask(model->loadEvents(kAnn)).size() == 2; }));
    const QList<PersonEvent> events = runTask(model->loadEvents(kAnn));
    EXPECT_EQ(events.at(0).occurredOn(), QDate(2024, 3, 6));
    EXPECT_EQ(events.at(1).occurredOn(), QDate(2024, 3, 4));
    EXPECT_EQ(events.at(1).details(), QStringLiteral("pasta"));

    // Saving an event files it under the given person and keeps its stored day otherwise.
    PersonEventChanges changes;
    changes.title = QStringLiteral("Late dinner");
    // 1 March is still earlier than the film's 6 March, so the dinner stays second in the
    // newest-first list and index 1 remains valid below.
    changes.occurredOn = QDate(2024, 3, 1);
    runTask(model->saveEvent(ann, events.at(1).copyWith(changes)));
    ASSERT_TRUE(processEventsUntil(
        [&] { return runTask(model->loadEvents(kAnn)).at(1).title() == "Late dinner"; }));
    EXPECT_EQ(runTask(model->loadEvents(kAnn)).at(1).occurredOn(), QDate(2024, 3, 1));
}

// Deletes one event and one person. In an account each delete leaves an intent and synchronizes
// once, which makes 2 of both; in a local scope the rows go without either, which makes 0.
TEST_P(PeopleViewModelTest, DeletesGoThroughTheLinkedDeletes) {
    p.engineAcceptsDeletes();
    p.savePerson(kAnn, QStringLiteral("Ann"));
    p.savePerson(kBen, QStringLiteral("Ben"));
    p.saveEvent(eventId(1), kAnn, QDate(2024, 1, 10), QStringLiteral("Lunch"));
    auto model = makeViewModel();
    const QList<Person> people = runTask(model->loadPeople());
    const QList<PersonEvent> events = runTask(model->loadEvents(kAnn));

    runTask(model->deleteEvent(events.at(0)));
    ASSERT_TRUE(processEventsUntil([&] { return runTask(model->loadEvents(kAnn)).isEmpty(); }));
    // Index 1 is Ben, who has no events, so this delete is independent of the one before it.
    runTask(model->deletePerson(people.at(1)));
    EXPECT_EQ(runTask(model->loadPeople()).size(), 1);
    EXPECT_EQ(p.coordinator->synchronizations, p.account() ? 2 : 0);
    EXPECT_EQ(p.f.intents(), p.account() ? 2 : 0);
}

// Covers the two ways a delete in an account can fail to finish: the engine refuses it, or no
// answer arrives. Each has its own exception type, so the page can tell them apart.
TEST_P(AccountViewModelTest, ARefusedDeleteFailsWithTheRejection) {
    p.engineRejectsDeletes(QStringLiteral("reference_conflict"),
                           QStringLiteral(R"({"field":"x"})"));
    p.savePerson(kAnn, QStringLiteral("Ann"));
    auto model = makeViewModel();
    const Person ann = runTask(model->loadPeople()).at(0);
    try {
        runTask(model->deletePerson(ann));
        // Without this line the test would pass if the delete completed, because the checks are in
        // the catch block.
        ADD_FAILURE() << "completed";
    } catch (const LinkedDeleteRejected& e) {
        EXPECT_EQ(e.code(), QStringLiteral("reference_conflict"));
        EXPECT_EQ(e.details(), nlohmann::ordered_json({{"field", "x"}}));
    }
    // With the handler removed, synchronizing no longer brings a verdict, so the next delete ends
    // as pending and not as rejected.
    p.coordinator->onSynchronize = nullptr;
    p.saveEvent(eventId(1), kAnn, QDate(2024, 1, 10), QStringLiteral("Lunch"));
    ASSERT_TRUE(processEventsUntil([&] { return runTask(model->loadEvents(kAnn)).size() == 1; }));
    const PersonEvent lunch = runTask(model->loadEvents(kAnn)).at(0);
    EXPECT_THROW(runTask(model->deleteEvent(lunch)), LinkedDeletePending);
}

// Creating a reminder for a date that already has three must reuse one task and delete the other
// two, while the person's undated reminder is left alone.
TEST_P(PeopleViewModelTest, AReminderForADateReplacesTheEarlierOnesOfThatDate) {
    p.engineAcceptsDeletes();
    PersonRecord ann;
    ann.id = kAnn;
    ann.displayName = QStringLiteral("Ann");
    ann.importantDates = {PersonImportantDateRecord{kBirthday, QString(), 17, 5, std::nullopt}};
    runTask(p.people->savePerson(ann));
    // Three reminders of the birthday, and one of the person without a date.
    for (int n = 1; n <= 3; ++n) {
        RepositoryTaskRecord task;
        task.id = taskId(n);
        task.documentId = QStringLiteral("d1000000-0000-4000-8000-000000000001");
        task.rawContent = QStringLiteral("Old %1 · Ann").arg(n);
        task.personId = kAnn;
        task.importantDateId = kBirthday;
        task.reminderId = QStringLiteral("e2000000-0000-4000-8000-00000000000%1").arg(n);
        task.position = 1024 * n;
        // The task that will be kept is the completed one, which shows that a completed reminder
        // is reused too and that its status is not reset. It also has the lowest position and the
        // earliest creation time, so the test does not say which of these decides.
        task.status = n == 1 ? RepositoryTaskStatus::completed : RepositoryTaskStatus::active;
        task.scheduledAt = utcAt(2024, 5, 10 + n, 8, 0);
        task.createdAt = utcAt(2024, 1, n, 8, 0);
        runTask(p.tasks->saveTask(task));
    }
    RepositoryTaskRecord loose;
    loose.id = taskId(9);
    loose.documentId = QStringLiteral("d1000000-0000-4000-8000-000000000001");
    loose.rawContent = QStringLiteral("Call · Ann");
    loose.personId = kAnn;
    // A position above 3072, the highest of the three dated reminders, puts this task last among
    // them.
    loose.position = 9999;
    loose.createdAt = utcAt(2024, 1, 9, 8, 0);
    runTask(p.tasks->saveTask(loose));

    auto model = makeViewModel();
    const Person person = runTask(model->loadPeople()).at(0);
    const QDateTime when(QDate(2024, 5, 17), QTime(10, 0), p.clock->timeZone());
    // The arguments give the date's id, the local time, a text to be trimmed and, as the last one,
    // whether the reminder repeats yearly.
    EXPECT_TRUE(runTask(
        model->createReminder(person, kBirthday, when, QStringLiteral("  Congratulate "), true)));

    const QList<RepositoryTaskRecord> reminders = remindersOf(kAnn);
    // Five tasks would mean nothing was replaced, since four exist already; two are left, the
    // reused one and the undated one.
    ASSERT_EQ(reminders.size(), 2);
    const RepositoryTaskRecord& kept =
        reminders.at(0).id == taskId(1) ? reminders.at(0) : reminders.at(1);
    // Identity, status, position, creation time and reminder id come from the old task, while
    // text, schedule, offset, recurrence and update time come from the new request.
    EXPECT_EQ(kept.id, taskId(1));
    EXPECT_EQ(kept.status, RepositoryTaskStatus::completed);
    EXPECT_EQ(kept.position, 1024);
    EXPECT_EQ(kept.createdAt, utcAt(2024, 1, 1, 8, 0));
    EXPECT_EQ(kept.reminderId, QStringLiteral("e2000000-0000-4000-8000-000000000001"));
    EXPECT_EQ(kept.rawContent, QStringLiteral("Congratulate · Ann"));
    EXPECT_EQ(kept.importantDateId, kBirthday);
    // 10:00 in Berlin on 17 May is summer time, two hours ahead of UTC, so the instant is 08:00
    // UTC. The local date, local time and offset are stored beside it.
    EXPECT_EQ(kept.scheduledAt, utcAt(2024, 5, 17, 8, 0));
    EXPECT_EQ(kept.scheduledLocalDate, QDate(2024, 5, 17));
    EXPECT_EQ(kept.scheduledLocalTime, QStringLiteral("10:00"));
    EXPECT_EQ(kept.utcOffset, QStringLiteral("+02:00"));
    EXPECT_EQ(kept.recurrenceRule, QStringLiteral("yearly"));
    EXPECT_EQ(kept.updatedAt, p.clock->now());
    // The other two went as reminders; the reminder without a date stays.
    EXPECT_TRUE(reminders.at(0).id == taskId(9) || reminders.at(1).id == taskId(9));
    // The two replaced reminders are recorded as deletes of kind reminder. A local scope is not
    // checked for intents here.
    if (p.account()) {
        EXPECT_EQ(p.f.count("SELECT count(*) FROM linked_delete_intents WHERE entity_kind = "
                            "'reminder'"),
                  2);
    }
    EXPECT_EQ(p.ids, 0);  // no new ids
}

// With no important date there is nothing to match, so two calls with the same person and time
// give two tasks, and the first is not overwritten.
TEST_P(PeopleViewModelTest, AReminderWithoutADateIsAlwaysANewTask) {
    p.savePerson(kAnn, QStringLiteral("Ann"));
    auto model = makeViewModel();
    const Person ann = runTask(model->loadPeople()).at(0);
    const QDateTime when(QDate(2024, 3, 6), QTime(9, 30), p.clock->timeZone());
    runTask(model->createReminder(ann, std::nullopt, when, QStringLiteral(" Call back "), false));
    runTask(model->createReminder(ann, std::nullopt, when, QStringLiteral("Call again"), false));

    const QList<RepositoryTaskRecord> reminders = remindersOf(kAnn);
    ASSERT_EQ(reminders.size(), 2);
    const RepositoryTaskRecord& first =
        reminders.at(0).id == PeopleFixture::countedId(1) ? reminders.at(0) : reminders.at(1);
    // Three different new ids: the task, its document and its reminder.
    EXPECT_EQ(first.id, PeopleFixture::countedId(1));
    EXPECT_EQ(first.reminderId, PeopleFixture::countedId(3));
    EXPECT_EQ(first.rawContent, QStringLiteral("Call back · Ann"));
    EXPECT_EQ(first.importantDateId, std::nullopt);
    // The last argument was false, so no recurrence rule is stored; with true the rule is
    // "yearly".
    EXPECT_EQ(first.recurrenceRule, std::nullopt);
    EXPECT_EQ(first.status, RepositoryTaskStatus::active);
    EXPECT_EQ(first.createdAt, p.clock->now());
    EXPECT_EQ(first.scheduledOn, std::nullopt);
    EXPECT_EQ(first.categoryId, std::nullopt);
    // Two reminders with three ids each: 1 to 3 for the first, 4 to 6 for the second.
    EXPECT_EQ(p.ids, 6);
}

// Checks the stored offset, instant and local time in several zones, with a fresh local fixture
// for each case so that the single task found belongs to that case.
TEST(PeopleViewModelOffsetTest, TheOffsetIsTheZonesAtTheReminderTime) {
    struct Case {
        const char* zone;
        QDate day;
        QTime time;
        const char* offset;
        QDateTime instant;
        // The local date and time stored (the chosen ones when not given).
        std::optional<QDate> storedDay = std::nullopt;
        std::optional<QTime> storedTime = std::nullopt;
    };
    // In January St. John's is 3:30 behind UTC, so 09:05 becomes 12:35. Adelaide is then 10:30
    // ahead, so 00:10 becomes 13:40 on the previous day, and the stored local date moves back with
    // it. In July Adelaide is 9:30 ahead, an offset that is accepted, so the chosen date and time
    // are stored unchanged while the instant falls on 14 July.
    for (const Case& c : {
             // An offset that stored tasks do not take: the instant is kept and written in UTC.
             // Before, the save failed on the database's check of the offset.
             Case{"America/St_Johns", QDate(2024, 1, 15), QTime(9, 5), "+00:00",
                  utcAt(2024, 1, 15, 12, 35), QDate(2024, 1, 15), QTime(12, 35)},
             Case{"Australia/Adelaide", QDate(2024, 1, 15), QTime(0, 10), "+00:00",
                  utcAt(2024, 1, 14, 13, 40), QDate(2024, 1, 14), QTime(13, 40)},
             Case{"Australia/Adelaide", QDate(2024, 7, 15), QTime(9, 0), "+09:30",
                  utcAt(2024, 7, 14, 23, 30)},
             Case{"Asia/Kolkata", QDate(2024, 1, 15), QTime(9, 5), "+05:30",
                  utcAt(2024, 1, 15, 3, 35)},
             Case{"UTC", QDate(2024, 7, 1), QTime(23, 59), "+00:00", utcAt(2024, 7, 1, 23, 59)},
             // Berlin keeps summer time on that day.
             Case{"Europe/Berlin", QDate(2024, 7, 1), QTime(0, 30), "+02:00",
                  utcAt(2024, 6, 30, 22, 30)},
         }) {
        // Names the zone in a failure message, since the cases share the same lines of checks.
        SCOPED_TRACE(c.zone);
        const QTimeZone zone(c.zone);
        PeopleFixture p(false, zone);
        p.savePerson(kAnn, QStringLiteral("Ann"));
        // An empty function is passed as the id generator, which makes the model use its own ids.
        // The model is declared after the fixture and so is destroyed before it.
        RepositoryPeoplePageViewModel model(p.linkedDeletes, p.people, p.tasks, {}, p.clock);
        const Person ann = runTask(model.loadPeople()).at(0);
        runTask(model.createReminder(ann, std::nullopt, QDateTime(c.day, c.time, zone),
                                     QStringLiteral("Call"), false));
        const QList<RepositoryTaskRecord> tasks = runTask(p.tasks->getTasks());
        ASSERT_EQ(tasks.size(), 1);
        EXPECT_EQ(tasks.at(0).utcOffset, QString::fromLatin1(c.offset));
        EXPECT_EQ(tasks.at(0).scheduledAt, c.instant);
        // Where a case gives no stored date or time, value_or falls back to the chosen one, which
        // is the rule for offsets that can be stored.
        EXPECT_EQ(tasks.at(0).scheduledLocalDate, c.storedDay.value_or(c.day));
        EXPECT_EQ(tasks.at(0).scheduledLocalTime,
                  c.storedTime.value_or(c.time).toString(QStringLiteral("HH:mm")));
        // Random version 4 ids in lower case by default.
        EXPECT_EQ(tasks.at(0).id, tasks.at(0).id.toLower());
        EXPECT_EQ(QUuid::fromString(tasks.at(0).id).version(), QUuid::Random);
    }
}

// The name generator ends the test names in Local or Account, so a failure shows its scope.
INSTANTIATE_TEST_SUITE_P(BothScopes, PeopleViewModelTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Account" : "Local"; });
INSTANTIATE_TEST_SUITE_P(Account, AccountViewModelTest, ::testing::Values(true));

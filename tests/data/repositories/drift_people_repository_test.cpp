/*
 * Exercises the people repository together with the tasks, attachments and notes that refer to a
 * person, checking stored rows, watched values, outbox mutations and log lines. Most tests save a
 * person, change or delete something through the repository, and read the result back through a
 * watch or by SQL. Reminders are made through the tasks repository on the same store, so that
 * renaming a person, moving a date or deleting either can be seen to reach them. PeopleTest runs
 * for a local profile and for an account; the golden mutations run for an account alone, where
 * there is an outbox to compare.
 */
#include "data/repositories/drift_people_repository.h"

#include <gtest/gtest.h>

#include "data/database/sqlite_error.h"
#include "support/content_graph.h"
#include "support/golden.h"
#include "support/log_capture.h"
#include "utils/errors.h"
#include "utils/format_error.h"

using namespace vellumby;
using namespace vellumby::test;
using json = nlohmann::ordered_json;

namespace {

// These ids match what peopleUuid builds: peopleUuid("b1000000", 1) is kAnn and number 2 is kBen.
// A test that uses both forms is naming the same person.
const QString kAnn = QStringLiteral("b1000000-0000-4000-8000-000000000001");
const QString kBen = QStringLiteral("b1000000-0000-4000-8000-000000000002");
const QString kBirthday = QStringLiteral("b2000000-0000-4000-8000-000000000001");
const QString kWedding = QStringLiteral("b2000000-0000-4000-8000-000000000002");
// Document under which the reminders and plain notes of these tests are filed.
const QString kPeopleDoc = QStringLiteral("d1000000-0000-4000-8000-000000000001");

// The prefix supplies the first eight characters and `n` the last twelve digits, zero-padded.
// ("e1000000", 2) gives e1000000-0000-4000-8000-000000000002.
QString peopleUuid(const char* prefix, int n) {
    return QStringLiteral("%1-0000-4000-8000-%2")
        .arg(QLatin1String(prefix))
        .arg(n, 12, 10, QLatin1Char('0'));
}

PersonRecord person(const QString& id, const QString& name) {
    PersonRecord record;
    record.id = id;
    record.displayName = name;
    return record;
}

// The details text is the same for each event made here, so tests tell events apart by title, day
// or position.
PersonEventRecord event(const QString& id, const QString& personId, QDate day, qint64 position,
                        const QString& title = QStringLiteral("Lunch")) {
    return PersonEventRecord{id, personId, day, title, QStringLiteral("at noon"), position};
}

// A reminder task of `personId` for the important date, with the given schedule.
void saveReminder(DriftTasksRepository& tasks, const QString& id, const QString& personId,
                  const QString& dateId, const QString& text, qint64 position,
                  std::optional<QDateTime> at = std::nullopt,
                  std::optional<QString> localTime = std::nullopt,
                  std::optional<QString> offset = std::nullopt) {
    RepositoryTaskRecord task;
    task.id = id;
    task.documentId = kPeopleDoc;
    task.rawContent = text;
    task.position = position;
    task.createdAt = utcAt(2024, 3, 5, 8, 0);
    task.personId = personId;
    // The reminder id is derived from the position, 1024 giving an id that ends in 1024. Two
    // reminders in one store therefore need different positions.
    task.reminderId = peopleUuid("e2000000", int(position));
    task.importantDateId = dateId;
    task.scheduledAt = at;
    // Takes the date from `at` itself. With an offset this is the local date only while both times
    // fall on the same day: 05:30 UTC and 08:30 at +03:00 are both 10 March.
    if (at) task.scheduledLocalDate = at->date();
    task.scheduledLocalTime = localTime;
    task.utcOffset = offset;
    runTask(tasks.saveTask(task));
}

// A scope (an account for true) with the people repository on a fixed clock.
class PeopleTest : public ::testing::TestWithParam<bool> {
protected:
    // Both repositories work on one store, so a person saved through `people` is seen by the
    // reminders saved through `tasks`. The time zone is fixed to UTC to keep expected times
    // independent of the machine.
    PeopleTest() : f(GetParam()), people(f.store), tasks(f.store, QTimeZone::utc()) {}

    bool account() const { return GetParam(); }

    // The one outbox row that `operation` adds, as {changes, rollback}.
    template <typename F>
    json onlyMutationOf(F operation) {
        const size_t before = f.outbox().size();
        operation();
        const auto rows = f.outbox();
        EXPECT_EQ(rows.size(), before + 1);
        // gtest's fatal assertions need a void function, so the count is checked softly and the
        // function returns early. Without the return, back() could be called on an empty list.
        if (rows.size() != before + 1) return {};
        return json{{"changes", rows.back().changes}, {"rollback", rows.back().rollback}};
    }

    // Reads the current state once, from the watch's first value. A deleted or unknown person
    // gives nullopt.
    std::optional<PersonRecord> read(const QString& id) {
        return runTask(firstOf(people.watchPerson(id)));
    }

    // `sql` takes the id as its single parameter and must match a row, since the optional is
    // dereferenced. Whether deleted rows count is up to the query.
    SqlRow row(const QString& sql, const QString& id) {
        return *onWorker(*f.database,
                         [sql, id](SqliteConnection& c) { return c.selectOne(sql, {id}); });
    }

    // Declared before the repositories because their constructors take its store.
    StoreFixture f;
    DriftPeopleRepository people;
    DriftTasksRepository tasks;
};

// A separate fixture type lets gtest run the golden test with the account parameter alone, while
// PeopleTest runs with both.
class AccountPeopleTest : public PeopleTest {};

// A person with something to normalise in most fields: blanks around the name, the meeting text
// and a fact, a fact that is entirely blank, and a birthday whose label is blank. Callers get a
// fresh copy and change it to describe the next save.
PersonRecord fullAnn() {
    auto ann = person(kAnn, QStringLiteral("  Ann  "));
    ann.aliases = {QStringLiteral("Annie"), QStringLiteral("A.")};
    ann.howWeMet = QStringLiteral(" school ");
    ann.importantNow = QStringLiteral("new job");
    ann.circle = RepositoryPersonCircle::friends;
    ann.facts = {QStringLiteral(" Likes tea "), QStringLiteral("  "),
                 QStringLiteral("Plays chess")};
    // The numbers are day, month and year: 10 March 1990, and 1 June without a year.
    ann.importantDates = {PersonImportantDateRecord{kBirthday, QStringLiteral(" "), 10, 3, 1990},
                          PersonImportantDateRecord{kWedding, QStringLiteral("Wedding"), 1, 6, {}}};
    return ann;
}

}  // namespace

TEST_P(AccountPeopleTest, EachWriteLeavesExactlyTheGoldenMutation) {
    EXPECT_TRUE(matchesGolden("people/save_new.json",
                              onlyMutationOf([&] { runTask(people.savePerson(fullAnn())); })));

    // A reminder of the birthday, which follows the rename and the new day.
    saveReminder(tasks, peopleUuid("e1000000", 1), kAnn, kBirthday, QStringLiteral("Call · Ann"),
                 1024);
    f.nowMs += 60000;
    // The second save states the whole person again, so what it leaves out is removed: the alias
    // "Annie" and the wedding go. The facts swap places, the blank one disappears and the birthday
    // moves by a day.
    auto changed = fullAnn();
    changed.displayName = QStringLiteral("Anna");
    changed.aliases = {QStringLiteral("A.")};
    changed.facts = {QStringLiteral("Plays chess"), QStringLiteral("Likes tea")};
    changed.importantDates = {PersonImportantDateRecord{kBirthday, QString(), 11, 3, 1990}};
    EXPECT_TRUE(matchesGolden("people/save_changed.json",
                              onlyMutationOf([&] { runTask(people.savePerson(changed)); })));

    f.nowMs += 60000;
    EXPECT_TRUE(matchesGolden(
        "people/save_event.json", onlyMutationOf([&] {
            runTask(people.saveEvent(event(peopleUuid("b3000000", 1), kAnn, QDate(2024, 2, 1), 0)));
        })));

    f.nowMs += 60000;
    // The attachment hangs on the event and is saved outside the measured call, so the delete's
    // mutation is taken with a dependent in place.
    DriftAttachmentsRepository attachments(f.store);
    runTask(
        attachments.saveMetadata(fileRecord(peopleUuid("a1000000", 1), peopleUuid("b3000000", 1),
                                            RepositoryAttachmentParentType::personEvent, 1)));
    EXPECT_TRUE(matchesGolden("people/delete_event.json", onlyMutationOf([&] {
                                  runTask(people.deleteEvent(peopleUuid("b3000000", 1)));
                              })));

    f.nowMs += 60000;
    // Sets up the person's delete: a new event, since the first is gone, and a plain note about
    // the person. Both writes happen before the measured call, so they do not add to its single
    // mutation.
    runTask(people.saveEvent(event(peopleUuid("b3000000", 2), kAnn, QDate(2024, 2, 2), 0)));
    NoteWrite note;
    note.id = peopleUuid("e1000000", 2);
    note.documentId = kPeopleDoc;
    note.rawContent = QStringLiteral("Ann's garden");
    note.kind = QStringLiteral("note");
    note.position = 4096;
    note.personId = kAnn;
    runTask(f.store->write([note](DriftWriteContext& c) { NoteRows::upsertNote(c, note); }));
    EXPECT_TRUE(matchesGolden("people/delete_person.json",
                              onlyMutationOf([&] { runTask(people.deletePerson(kAnn)); })));
    EXPECT_FALSE(read(kAnn).has_value());
}

TEST_P(PeopleTest, EveryChangeIsOneWriteAndNoneInALocalProfileReachesAnOutbox) {
    struct Step {
        const char* name;
        std::function<void()> run;
        bool changes;  // whether the write records a change
    };
    // The steps run in order on one store, and the "missing" ones depend on it: each repeats the
    // delete just before it and so finds nothing left to delete.
    const std::vector<Step> steps = {
        {"save", [&] { runTask(people.savePerson(fullAnn())); }, true},
        {"save event",
         [&] {
             runTask(
                 people.saveEvent(event(peopleUuid("b3000000", 1), kAnn, QDate(2024, 1, 1), 0)));
         },
         true},
        {"delete event", [&] { runTask(people.deleteEvent(peopleUuid("b3000000", 1))); }, true},
        {"delete missing event", [&] { runTask(people.deleteEvent(peopleUuid("b3000000", 1))); },
         false},
        {"delete person", [&] { runTask(people.deletePerson(kAnn)); }, true},
        {"delete missing person", [&] { runTask(people.deletePerson(kAnn)); }, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Counts are compared with those from just before the step, so a wrong step is reported
        // under its own name and does not upset the checks of the later ones.
        const size_t before = f.outbox().size();
        const int notified = f.notifications;
        step.run();
        settle();
        // One row is expected only when both hold: the scope is an account and the step changes
        // something. For example, saving adds 1 in an account and 0 in a local profile, and
        // deleting a missing event adds 0 in both.
        const size_t added = account() && step.changes ? 1 : 0;
        EXPECT_EQ(f.outbox().size(), before + added);
        EXPECT_EQ(f.notifications, notified + int(added));
    }
}

TEST_P(PeopleTest, APersonReadsBackWithItsListsInPositionOrder) {
    runTask(people.savePerson(person(kBen, QStringLiteral("Ben"))));
    runTask(people.savePerson(fullAnn()));

    const auto ben = read(kBen);
    ASSERT_TRUE(ben.has_value());
    EXPECT_TRUE(ben->aliases.isEmpty());
    EXPECT_TRUE(ben->facts.isEmpty());
    EXPECT_TRUE(ben->importantDates.isEmpty());
    // The record made by person() sets no circle, so this is the default surviving a round trip.
    EXPECT_EQ(ben->circle, RepositoryPersonCircle::acquaintances);

    const auto ann = read(kAnn);
    ASSERT_TRUE(ann.has_value());
    EXPECT_EQ(ann->displayName, "Ann");
    EXPECT_EQ(ann->howWeMet, "school");
    EXPECT_EQ(ann->circle, RepositoryPersonCircle::friends);
    EXPECT_EQ(ann->aliases, (QStringList{"Annie", "A."}));
    // The blank fact is dropped and the others are trimmed, but the order given by the caller
    // stays.
    EXPECT_EQ(ann->facts, (QStringList{"Likes tea", "Plays chess"}));
    ASSERT_EQ(ann->importantDates.size(), 2);
    EXPECT_EQ(ann->importantDates[0].id, kBirthday);
    EXPECT_EQ(ann->importantDates[0].label, "");  // the birthday
    EXPECT_EQ(ann->importantDates[0].year, 1990);
    EXPECT_EQ(ann->importantDates[1].label, "Wedding");
    EXPECT_FALSE(ann->importantDates[1].year.has_value());
    EXPECT_EQ(ann->createdAt, QDateTime::fromMSecsSinceEpoch(kFixedNowMs, QTimeZone::utc()));
    // A blank label is stored as a reserved marker and turned back into an empty label on reading,
    // so code that queries the table directly sees the marker.
    EXPECT_EQ(row("SELECT label FROM person_important_dates WHERE id = ?", kBirthday).text("label"),
              "tessmark:birthday");
    // Facts keep their index as position: the blank one uses up position 1.
    EXPECT_EQ(
        f.count(QStringLiteral("SELECT position FROM person_facts WHERE value = 'Plays chess'")),
        2);
}

TEST_P(PeopleTest, AliasesOfOneKeyAreOneAlias) {
    auto bob = person(kBen, QStringLiteral("Bob"));
    bob.aliases = {QStringLiteral("Bob"), QStringLiteral("bob")};
    runTask(people.savePerson(bob));
    // "Bob" and "bob" share a key and collapse into one row. The later spelling wins and keeps its
    // own index, hence position 1 and not 0.
    EXPECT_EQ(read(kBen)->aliases, QStringList{"bob"});
    EXPECT_EQ(f.count("SELECT position FROM person_aliases"), 1);
}

TEST_P(PeopleTest, ReorderingFactsReplacesTheirRows) {
    // Saves the facts a, b and then b, a. The values are the same and only the positions differ,
    // yet both old rows are marked deleted and two new ones are written.
    auto ann = person(kAnn, QStringLiteral("Ann"));
    ann.facts = {QStringLiteral("a"), QStringLiteral("b")};
    runTask(people.savePerson(ann));
    const size_t before = f.outbox().size();
    ann.facts = {QStringLiteral("b"), QStringLiteral("a")};
    runTask(people.savePerson(ann));
    EXPECT_EQ(read(kAnn)->facts, (QStringList{"b", "a"}));
    // The old rows stay behind with deleted_at set, in a local profile too, so a query on this
    // table has to filter them out.
    EXPECT_EQ(f.count("SELECT count(*) FROM person_facts WHERE deleted_at IS NOT NULL"), 2);
    EXPECT_EQ(f.count("SELECT count(*) FROM person_facts WHERE deleted_at IS NULL"), 2);
    if (account()) {
        ASSERT_EQ(f.outbox().size(), before + 1);
        QStringList kinds;
        // Copied into a variable so that the changes outlive the loop even if outbox() returns a
        // temporary.
        const auto changes = f.outbox().back().changes;
        for (const auto& change : changes) {
            // The mutation may hold changes of other types, such as the person's own row, and
            // these are skipped. What remains must list the deletes ahead of the upserts.
            if (change["entity_type"] != "person_fact") continue;
            kinds << QString::fromStdString(change["operation"].get<std::string>());
        }
        EXPECT_EQ(kinds, (QStringList{"delete", "delete", "upsert", "upsert"}));
    }
}

TEST_P(PeopleTest, AFailedSaveLeavesNothing) {
    runTask(people.savePerson(person(kBen, QStringLiteral("Ben"))));
    // Ben is saved first so that the snapshot has content: the check then shows both that nothing
    // was added and that what was there is untouched.
    const QString before = contentSnapshot(f);
    const size_t outbox = f.outbox().size();
    auto ann = fullAnn();
    // The bad alias comes last, after a valid name and valid aliases. If the save were not a
    // single transaction, part of that valid data could stay behind.
    ann.aliases << QStringLiteral("\u00AD");  // no title key
    EXPECT_THROW(runTask(people.savePerson(ann)), FormatError);
    EXPECT_EQ(contentSnapshot(f), before);
    EXPECT_EQ(f.outbox().size(), outbox);
}

// A person's save is one write, which in an account is one mutation of at most 100 changes:
// a save of more details than that is refused, with nothing written; a local profile has no
// such limit.
TEST_P(PeopleTest, ASaveOfMoreDetailsThanOneMutationHoldsIsRefusedInAnAccount) {
    // `refused` describes the account only, as a local profile accepts each case. `maxDetails` is
    // read only when the save is refused, so the accepted case leaves it at 0.
    struct Case {
        int aliases;
        int facts;
        bool refused;
        int maxDetails;
    };
    // The person's own change and one change per alias and fact.
    for (const auto& c : {Case{99, 0, false, 0}, Case{60, 40, true, 99}, Case{150, 0, true, 99}}) {
        SCOPED_TRACE(testing::Message() << c.aliases << " aliases, " << c.facts << " facts");
        // Each case gets its own store, so the zero counts at the end are not disturbed by a
        // person saved in an earlier case.
        StoreFixture fresh(account());
        DriftPeopleRepository repository(fresh.store);
        auto ann = person(kAnn, QStringLiteral("Ann"));
        for (int i = 0; i < c.aliases; ++i) ann.aliases << QStringLiteral("Alias %1").arg(i);
        for (int i = 0; i < c.facts; ++i) ann.facts << QStringLiteral("Fact %1").arg(i);
        // 99 aliases plus the person make exactly 100 changes, which fits. 60 aliases and 40 facts
        // plus the person make 101, one too many, although neither list is long by itself.
        if (!account() || !c.refused) {
            runTask(repository.savePerson(ann));
            const auto saved = runTask(firstOf(repository.watchPerson(kAnn)));
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->aliases.size() + saved->facts.size(), c.aliases + c.facts);
            continue;
        }
        try {
            runTask(repository.savePerson(ann));
            ADD_FAILURE() << "saved";
        } catch (const TooManyPersonDetails& e) {
            // The reported limit counts details and leaves out the person's own change, so it is
            // 100 - 1 = 99.
            EXPECT_EQ(e.maxDetails(), c.maxDetails);
            EXPECT_EQ(e.message(),
                      QStringLiteral("One save of a person can hold at most %1 aliases, facts "
                                     "and important dates")
                          .arg(c.maxDetails));
        }
        // The person's row must be missing too: an oversized save is refused as a whole and not
        // cut down to what fits.
        EXPECT_EQ(fresh.count("SELECT count(*) FROM people"), 0);
        EXPECT_EQ(fresh.count("SELECT count(*) FROM person_aliases"), 0);
        EXPECT_EQ(fresh.outbox().size(), 0u);
    }
}

TEST_P(PeopleTest, TheWindowHoldsTheFirstPeopleByBinaryNameThenId) {
    // Saved roughly against the expected order, so insertion order cannot pass for sorting. Two
    // people are called "Amy" to bring the id into play as the tie-breaker.
    for (const auto& [id, name] :
         std::vector<std::pair<QString, QString>>{{peopleUuid("b1000000", 5), "bea"},
                                                  {peopleUuid("b1000000", 4), "Zed"},
                                                  {peopleUuid("b1000000", 3), "Amy"},
                                                  {peopleUuid("b1000000", 2), "Amy"},
                                                  {peopleUuid("b1000000", 1), "Carl"}}) {
        runTask(people.savePerson(person(id, name)));
    }
    // "Carl" would sort between "Amy" and "Zed"; deleting him checks that a deleted person does
    // not take up a place in the window.
    runTask(people.deletePerson(peopleUuid("b1000000", 1)));
    struct Case {
        int window;
        QStringList ids;
    };
    // In binary order capitals come before small letters, so "Zed" precedes "bea". This differs
    // from the pages list, which sorts by a lower-cased key. The window of 500 exceeds the four
    // live people and returns them all.
    for (const auto& c :
         {Case{3,
               {peopleUuid("b1000000", 2), peopleUuid("b1000000", 3), peopleUuid("b1000000", 4)}},
          Case{500,
               {peopleUuid("b1000000", 2), peopleUuid("b1000000", 3), peopleUuid("b1000000", 4),
                peopleUuid("b1000000", 5)}}}) {
        QStringList ids;
        for (const auto& record : runTask(firstOf(people.watchPeople(c.window)))) ids << record.id;
        EXPECT_EQ(ids, c.ids) << c.window;
    }
    // Zero and negative windows are an error and do not mean "no limit". The read is inside the
    // try block along with the call, so the test accepts the error from either.
    for (const int window : {0, -1}) {
        try {
            runTask(firstOf(people.watchPeople(window)));
            ADD_FAILURE() << "accepted the window " << window;
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.message(), "People window must be positive");
        }
    }
}

TEST_P(PeopleTest, WatchesRunAgainAfterChangesToAnyOfTheirTables) {
    // Collects each delivered list as "name/facts", so a person without facts reads "Ann/" and a
    // changed fact is visible in the text.
    std::vector<QStringList> seen;
    auto subscription = people.watchPeople(500).listen([&](const QList<PersonRecord>& records) {
        QStringList texts;
        for (const auto& r : records) texts << r.displayName + "/" + r.facts.join(",");
        seen.push_back(texts);
    });
    // Waits for the first, still empty result before writing. Otherwise the save could be folded
    // into that first delivery and the count of two would not be reached.
    ASSERT_TRUE(processEventsUntil([&] { return seen.size() == 1; }));
    auto ann = person(kAnn, QStringLiteral("Ann"));
    runTask(people.savePerson(ann));
    ASSERT_TRUE(processEventsUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen.back(), QStringList{"Ann/"});
    // A change of a child table alone.
    onWorker(*f.database, [](SqliteConnection& c) {
        c.execute(
            "INSERT INTO person_facts (id, person_id, value, position, created_at, updated_at, "
            "server_version) VALUES ('b4000000-0000-4000-8000-000000000001', ?, 'tall', 0, 1, 1, "
            "1)",
            {kAnn});
    });
    // Waits for the content and not for a third delivery, so an extra run with the old data would
    // not fail the test.
    ASSERT_TRUE(processEventsUntil(
        [&] { return !seen.empty() && seen.back() == QStringList{"Ann/tall"}; }));
}

// The people screen follows every listed person and each one's events: a write of one person
// (a detail or an event) wakes only that person's queries, however it moves rows between them.
// A witness over every person table listens last: a wrongly woken run of Ann's queries is
// handed over before the witness's run of the same commit.
TEST_P(PeopleTest, APersonAndItsEventsWakeOnlyForThatPersonsRows) {
    runTask(people.savePerson(person(kAnn, QStringLiteral("Ann"))));
    runTask(people.savePerson(person(kBen, QStringLiteral("Ben"))));
    std::vector<QString> annNames;
    std::vector<QStringList> annEvents;
    auto followingAnn =
        people.watchPerson(kAnn).listen([&](const std::optional<PersonRecord>& record) {
            annNames.push_back(record ? record->displayName + "/" + record->facts.join(",")
                                      : QStringLiteral("-"));
        });
    auto followingEvents =
        people.watchEvents(kAnn).listen([&](const QList<PersonEventRecord>& events) {
            QStringList titles;
            for (const auto& e : events) titles << e.title;
            annEvents.push_back(titles);
        });
    // Counts deliveries of a query whose result is the constant 1, so it reports commits on the
    // listed tables whatever the rows hold. This gives the test something to wait for when Ann's
    // queries are expected to stay quiet.
    size_t witnessed = 0;
    auto witness =
        f.store
            ->watch(QStringLiteral("SELECT 1"),
                    {QStringLiteral("people"), QStringLiteral("person_aliases"),
                     QStringLiteral("person_facts"), QStringLiteral("person_important_dates"),
                     QStringLiteral("person_events")})
            .listen([&](const SqlRows&) { ++witnessed; });
    // The three first deliveries must be over before the first write, or they would be mistaken
    // for wake-ups caused by it.
    ASSERT_TRUE(processEventsUntil(
        [&] { return annNames.size() == 1 && annEvents.size() == 1 && witnessed == 1; }));
    // Runs `write`, then waits until the witness has seen it.
    const auto step = [&](const std::function<void()>& write) {
        // The count is taken before the write, because the witness may already have run by the
        // time the write returns. Inside this lambda ASSERT_TRUE leaves the lambda and not the
        // test.
        const size_t before = witnessed;
        write();
        ASSERT_TRUE(processEventsUntil([&] { return witnessed > before; }));
    };
    // Ben's event and Ben's details leave Ann's queries be; Ann's wake them.
    step([&] {
        // Ben's event takes position 5 and Ann's position 0, so the two do not share a position
        // when Ben's is later moved to Ann.
        runTask(
            people.saveEvent(event(peopleUuid("b3000000", 1), kBen, QDate(2024, 1, 1), 5, "ben")));
    });
    // Still the first delivery. Because the witness has already seen this commit, a mistaken run
    // of Ann's query would have been counted by now.
    EXPECT_EQ(annEvents.size(), 1u);
    step([&] {
        runTask(
            people.saveEvent(event(peopleUuid("b3000000", 2), kAnn, QDate(2024, 1, 2), 0, "ann")));
    });
    // Ann's own change still gets a wait of its own, since the step only promises that the witness
    // has run.
    ASSERT_TRUE(processEventsUntil([&] { return annEvents.size() == 2; }));
    EXPECT_EQ(annEvents.back(), QStringList{"ann"});
    auto ben = person(kBen, QStringLiteral("Ben"));
    ben.facts = {QStringLiteral("tall")};
    step([&] { runTask(people.savePerson(ben)); });
    EXPECT_EQ(annNames.size(), 1u);
    auto ann = person(kAnn, QStringLiteral("Ann"));
    ann.facts = {QStringLiteral("kind")};
    step([&] { runTask(people.savePerson(ann)); });
    ASSERT_TRUE(processEventsUntil([&] { return annNames.size() == 2; }));
    EXPECT_EQ(annNames.back(), QStringLiteral("Ann/kind"));
    // Ben's event moved to Ann, and back: both writes wake Ann's events.
    const auto move = [&](const QString& to) {
        // Plain SQL changes the owner of an existing row, so the wake-up has to come from the row
        // change itself. The old owner matters as well as the new one: moving the event back to
        // Ben must wake Ann, who loses it.
        onWorker(*f.database, [to](SqliteConnection& c) {
            c.execute("UPDATE person_events SET person_id = ? WHERE id = ?",
                      {to, peopleUuid("b3000000", 1)});
        });
    };
    step([&] { move(kAnn); });
    ASSERT_TRUE(processEventsUntil([&] { return annEvents.size() == 3; }));
    // Newest first: Ann's event is of 2 January, the one moved in of 1 January.
    EXPECT_EQ(annEvents.back(), (QStringList{"ann", "ben"}));
    step([&] { move(kBen); });
    ASSERT_TRUE(processEventsUntil([&] { return annEvents.size() == 4; }));
    EXPECT_EQ(annEvents.back(), QStringList{"ann"});
    // Events do not belong to the person's own query: the count has stayed at two since Ann's
    // details changed, through both moves.
    EXPECT_EQ(annNames.size(), 2u);
}

TEST_P(PeopleTest, EventsReadNewestFirstWithinTheLimit) {
    runTask(people.savePerson(person(kAnn, QStringLiteral("Ann"))));
    runTask(people.saveEvent(event(peopleUuid("b3000000", 1), kAnn, QDate(2024, 1, 1), 0, "old")));
    runTask(
        people.saveEvent(event(peopleUuid("b3000000", 2), kAnn, QDate(2024, 5, 1), 2, "new b")));
    runTask(
        people.saveEvent(event(peopleUuid("b3000000", 3), kAnn, QDate(2024, 5, 1), 1, "new a")));
    runTask(
        people.saveEvent(event(peopleUuid("b3000000", 4), kAnn, QDate(2024, 5, 1), 3, "  gone  ")));
    // The deleted event has the newest day and the highest position among the four, so it must be
    // filtered out before the limit is applied.
    runTask(people.deleteEvent(peopleUuid("b3000000", 4)));
    struct Case {
        std::optional<int> limit;
        QStringList titles;
    };
    // Days run from newest to oldest, but positions within a day run upwards: on 1 May "new a" at
    // 1 comes before "new b" at 2, although it was saved later. A limit of 2 then cuts off "old".
    for (const auto& c :
         {Case{std::nullopt, {"new a", "new b", "old"}}, Case{2, {"new a", "new b"}}}) {
        QStringList titles;
        for (const auto& e : runTask(firstOf(people.watchEvents(kAnn, c.limit)))) titles << e.title;
        EXPECT_EQ(titles, c.titles);
    }
    const auto first = runTask(firstOf(people.watchEvents(kAnn))).first();
    EXPECT_EQ(first.occurredOn, QDate(2024, 5, 1));
    EXPECT_EQ(first.details, "at noon");
    EXPECT_EQ(first.personId, kAnn);
    // An absent limit means no limit; zero or less is refused, with a message different from that
    // of the people window.
    for (const int limit : {0, -5}) {
        try {
            runTask(firstOf(people.watchEvents(kAnn, limit)));
            ADD_FAILURE() << "accepted the limit " << limit;
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.message(), "People history window must be positive");
        }
    }
}

TEST_P(PeopleTest, AnEventAtATakenPositionKeepsItsOwnOrGoesLast) {
    runTask(people.savePerson(person(kAnn, QStringLiteral("Ann"))));
    runTask(people.saveEvent(event(peopleUuid("b3000000", 1), kAnn, QDate(2024, 1, 1), 0)));
    runTask(people.saveEvent(event(peopleUuid("b3000000", 2), kAnn, QDate(2024, 1, 2), 1)));
    // `stored` is the position expected after the save, which can differ from `requested`. The
    // cases run in order on the same events and depend on the earlier results.
    struct Case {
        int event;
        qint64 requested;
        qint64 stored;
    };
    // Taken by the other event: an existing event keeps its own place, a new one goes last.
    for (const auto& c : {Case{2, 0, 1}, Case{3, 1, 2}, Case{4, 7, 7}, Case{1, 0, 0}}) {
        // Event 2 asks for 0, held by event 1, and keeps its 1. New event 3 asks for 1 and goes to
        // 2, after the last. Event 4 gets the free 7, so gaps are allowed. Event 1 asks for its
        // own 0, which does not count as taken. The first case also shows that positions are
        // compared across days: event 1 is still on 1 January.
        runTask(people.saveEvent(
            event(peopleUuid("b3000000", c.event), kAnn, QDate(2024, 1, 3), c.requested)));
        EXPECT_EQ(
            row("SELECT position FROM person_events WHERE id = ?", peopleUuid("b3000000", c.event))
                .integer("position"),
            c.stored)
            << c.event;
    }
}

TEST_P(PeopleTest, AnEventNeedsALivePerson) {
    runTask(people.savePerson(person(kAnn, QStringLiteral("Ann"))));
    runTask(people.deletePerson(kAnn));
    // Ann was saved and then deleted, Ben was not saved at all. Both must give the same error, so
    // a deleted row does not count as an existing person.
    for (const QString& personId : {kAnn, kBen}) {
        try {
            runTask(
                people.saveEvent(event(peopleUuid("b3000000", 1), personId, QDate(2024, 1, 1), 0)));
            ADD_FAILURE() << "saved an event of " << personId.toStdString();
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), "Person " + personId + " does not exist");
        }
    }
    EXPECT_EQ(f.count("SELECT count(*) FROM person_events"), 0);
}

TEST_P(PeopleTest, MovingADateReschedulesItsReminderToTheNextOccurrence) {
    // 1 March 2025, 10:15 UTC.
    f.nowMs = utcAt(2025, 3, 1, 10, 15).toMSecsSinceEpoch();
    // The first three optional fields describe the reminder before the date moves, the rest what
    // must be stored afterwards.
    struct Case {
        const char* name;
        std::optional<QDateTime> at;
        std::optional<QString> localTime;
        std::optional<QString> offset;
        QDateTime expected;  // 29 February 2028 at the local time, in UTC
        const char* storedTime;
        const char* storedOffset;
    };
    // A reminder without a schedule gets 10:00 at offset +00:00. One with a schedule keeps its
    // local time and offset, and only the day changes: 08:30 at +03:00 is 05:30 UTC.
    const std::vector<Case> cases = {
        {"undated reminder", std::nullopt, std::nullopt, std::nullopt, utcAt(2028, 2, 29, 10, 0),
         "10:00", "+00:00"},
        {"timed reminder", utcAt(2025, 3, 10, 5, 30), QStringLiteral("08:30"),
         QStringLiteral("+03:00"), utcAt(2028, 2, 29, 5, 30), "08:30", "+03:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture fresh(account());
        // The outer fixture only carries the chosen time here; the rows are written to the fresh
        // store, whose clock has to be set before the first save.
        fresh.nowMs = f.nowMs;
        DriftPeopleRepository repository(fresh.store);
        DriftTasksRepository taskRepository(fresh.store, QTimeZone::utc());
        auto ann = person(kAnn, QStringLiteral("Ann"));
        ann.importantDates = {PersonImportantDateRecord{kBirthday, QString(), 10, 3, {}}};
        runTask(repository.savePerson(ann));
        saveReminder(taskRepository, peopleUuid("e1000000", 1), kAnn, kBirthday,
                     QStringLiteral("Call · Ann"), 1024, c.at, c.localTime, c.offset);
        // A second reminder for the same date, at a later position. The one at 1024 is expected to
        // survive and this one to be deleted.
        saveReminder(taskRepository, peopleUuid("e1000000", 2), kAnn, kBirthday,
                     QStringLiteral("Also call"), 2048);

        // Moves the birthday from 10 March to 29 February. Seen from 1 March 2025 that day has
        // passed for the year, and 2026 and 2027 have no such day, so the next occurrence is in
        // 2028.
        ann.importantDates = {PersonImportantDateRecord{kBirthday, QString(), 29, 2, {}}};
        runTask(repository.savePerson(ann));
        const auto note = *onWorker(*fresh.database, [](SqliteConnection& db) {
            return db.selectOne("SELECT * FROM notes WHERE id = ?", {peopleUuid("e1000000", 1)});
        });
        EXPECT_EQ(note.integer("scheduled_at"), c.expected.toMSecsSinceEpoch());
        EXPECT_EQ(note.text("scheduled_local_date"), "2028-02-29");
        EXPECT_EQ(note.text("scheduled_local_time"), c.storedTime);
        EXPECT_EQ(note.text("utc_offset"), c.storedOffset);
        // Even the reminder that began without a time now has an explicit one. Its moment is held
        // in scheduled_at and the local fields, and scheduled_on stays empty.
        EXPECT_EQ(note.integer("has_explicit_time"), 1);
        EXPECT_TRUE(note["scheduled_on"].isNull());
        EXPECT_EQ(note.text("raw_content"), "Call · Ann");
        // One reminder per date survives.
        EXPECT_EQ(fresh.count(QStringLiteral("SELECT count(*) FROM notes WHERE id = '%1' AND "
                                             "deleted_at IS NULL")
                                  .arg(peopleUuid("e1000000", 2))),
                  0);
    }
}

TEST_P(PeopleTest, RenamingAPersonRenamesTheEndingsOfItsReminders) {
    runTask(people.savePerson(fullAnn()));
    // Two reminders that both contain the name: this one ends in "· Ann" and follows the rename,
    // while the next has the name at its start and keeps its text.
    saveReminder(tasks, peopleUuid("e1000000", 1), kAnn, kWedding, QStringLiteral("Call · Ann"),
                 1024);
    saveReminder(tasks, peopleUuid("e1000000", 2), kAnn, kWedding,
                 QStringLiteral("Ann's party #fun"), 2048);
    auto renamed = fullAnn();
    // The trailing blank tests trimming: the reminder gets "Anna", without it, whereas the
    // person's search title keeps "Anna " as it was passed in.
    renamed.displayName = QStringLiteral("Anna ");
    runTask(people.savePerson(renamed));
    EXPECT_EQ(row("SELECT raw_content FROM notes WHERE id = ?", peopleUuid("e1000000", 1))
                  .text("raw_content"),
              "Call · Anna");
    EXPECT_EQ(row("SELECT raw_content FROM notes WHERE id = ?", peopleUuid("e1000000", 2))
                  .text("raw_content"),
              "Ann's party #fun");
    // The search row must change together with the note, or a search would still match the old
    // name.
    EXPECT_EQ(row("SELECT body FROM plaintext_fts WHERE entity_id = ?", peopleUuid("e1000000", 1))
                  .text("body"),
              "Call · Anna");
    EXPECT_EQ(row("SELECT title FROM plaintext_fts WHERE entity_id = ?", kAnn).text("title"),
              "Anna ");
}

TEST_P(PeopleTest, RemovingADateOrThePersonDeletesTheirReminders) {
    runTask(people.savePerson(fullAnn()));
    saveReminder(tasks, peopleUuid("e1000000", 1), kAnn, kBirthday, QStringLiteral("Call · Ann"),
                 1024);
    saveReminder(tasks, peopleUuid("e1000000", 2), kAnn, kWedding, QStringLiteral("Flowers · Ann"),
                 2048);
    // A plain note that names the person but belongs to no important date. It is the control: the
    // person's delete has to spare it.
    NoteWrite note;
    note.id = peopleUuid("e1000000", 3);
    note.documentId = kPeopleDoc;
    note.rawContent = QStringLiteral("Ann's garden");
    note.kind = QStringLiteral("note");
    note.position = 4096;
    note.personId = kAnn;
    runTask(f.store->write([note](DriftWriteContext& c) { NoteRows::upsertNote(c, note); }));

    auto withoutBirthday = fullAnn();
    // The birthday is the first date in fullAnn(), so this save keeps the wedding, and reminder 2
    // has to outlive it.
    withoutBirthday.importantDates.removeFirst();
    runTask(people.savePerson(withoutBirthday));
    // Counts undeleted rows with the id, so a note that is marked deleted and one that is absent
    // both read as not live.
    const auto noteLive = [&](int n) {
        return f.count(QStringLiteral("SELECT count(*) FROM notes WHERE id = '%1' AND deleted_at "
                                      "IS NULL")
                           .arg(peopleUuid("e1000000", n))) == 1;
    };
    EXPECT_FALSE(noteLive(1));
    EXPECT_TRUE(noteLive(2));
    EXPECT_EQ(read(kAnn)->importantDates.size(), 1);

    runTask(people.deletePerson(kAnn));
    EXPECT_FALSE(noteLive(2));
    EXPECT_TRUE(noteLive(3));
    const auto detached = row("SELECT * FROM notes WHERE id = ?", peopleUuid("e1000000", 3));
    // The surviving note is detached so that it does not point at a deleted person. This counts as
    // a change to the note and takes its revision from 1 to 2.
    EXPECT_TRUE(detached["person_id"].isNull());
    EXPECT_EQ(detached.integer("local_revision"), 2);
    // The details are marked deleted along with the person, so no live row is left without an
    // owner.
    for (const char* table : {"person_aliases", "person_facts", "person_important_dates"}) {
        EXPECT_EQ(f.count(QStringLiteral("SELECT count(*) FROM %1 WHERE deleted_at IS NULL")
                              .arg(QLatin1String(table))),
                  0)
            << table;
    }
    EXPECT_EQ(f.count("SELECT count(*) FROM plaintext_fts WHERE entity_type = 'person'"), 0);
}

TEST_P(PeopleTest, ReadsAndWritesAreTimedUnderTheirSurfaces) {
    // Set up before the first operation so that its lines are captured. Three operations give
    // three lines: the save first, then the two reads.
    LogCapture log("sync_v5.observability");
    runTask(people.savePerson(person(kAnn, QStringLiteral("Ann"))));
    runTask(firstOf(people.watchPeople(500)));
    runTask(firstOf(people.watchEvents(kAnn)));
    const QString mode = account() ? "onlineAccount" : "localProfile";
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].contains(
        R"("metric":"repositoryTransactionDuration","kind":"observation","mode":")" + mode +
        R"(","surface":"database")"));
    // Both reads log the same metric and surface: events are timed under "people" and have no
    // surface of their own.
    for (int i : {1, 2}) {
        EXPECT_TRUE(lines[i].contains(
            R"("metric":"repositoryQueryDuration","kind":"observation","mode":")" + mode +
            R"(","surface":"people")"))
            << lines[i].toStdString();
    }
}

// The generator turns the parameter into the name of each run, so a failure shows the scope it
// happened in.
INSTANTIATE_TEST_SUITE_P(BothScopes, PeopleTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Account" : "Local"; });
INSTANTIATE_TEST_SUITE_P(Account, AccountPeopleTest, ::testing::Values(true));

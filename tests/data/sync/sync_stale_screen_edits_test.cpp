/*
 * Drives two devices, a and b, against one fake server to check that saving a record read earlier
 * does not undo what the other device did meanwhile. A test keeps the record as the form showed
 * it, edits a copy, and hands both to updateTask or updatePerson, so that the difference between
 * the two is the user's edit. In the first three tests B pulls A's change before it saves, so the
 * save itself meets the newer row. In the last test both devices save before either synchronizes,
 * so the edits meet during synchronization. Results are read back through the repositories, the
 * server's entities and counts on the sync tables.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include "domain/repositories/entry_deleted.h"
#include "support/coordinated_device.h"
#include "support/run_task.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const std::string kStaleAccountId = kAccountUuid.toStdString();
const QString kStaleTask = QStringLiteral("e1000000-0000-4000-8000-000000000001");
const QString kStaleDocument = QStringLiteral("d1000000-0000-4000-8000-000000000001");
const QString kStalePerson = QStringLiteral("b1000000-0000-4000-8000-000000000001");
const QString kStaleCategory = QStringLiteral("c1000000-0000-4000-8000-000000000001");

// Two devices of one account over the fake server. B's screen reads an entry, A changes or
// deletes it and B pulls that before the screen's save: the save applies only what the user
// changed there, onto the entry as it is then.
class StaleScreenEditsTest : public ::testing::Test, protected TwoCoordinatedDevices {
protected:
    void SetUp() override {
        startDevices(QStringLiteral("d1000000-0000-4000-8000-000000000010"),
                     QStringLiteral("d1000000-0000-4000-8000-000000000011"));
    }
    void TearDown() override { stopDevices(); }
    // A takes two turns because B's changes reach the server only in B's turn: the first carries
    // A's changes out to B, the second brings B's back to A. With one turn each, A would still
    // hold its old state when the test compares the devices.
    void synchronizeBoth() {
        for (auto* device : {a.get(), b.get(), a.get()}) device->synchronize();
    }
    // Seeds the task and a category on A, then returns B's copy, which the tests use as the record
    // B's editor has on screen. The category is synchronized here although the task does not use
    // it yet, so both devices already know it when a test moves the task there. An empty list on B
    // would give a default record from value(0), not a crash.
    RepositoryTaskRecord addTask() {
        RepositoryTaskRecord task;
        task.id = kStaleTask;
        task.documentId = kStaleDocument;
        task.rawContent = QStringLiteral("Pay rent");
        task.createdAt = QDateTime::fromMSecsSinceEpoch(kFixedNowMs, QTimeZone::utc());
        runTask(a->tasks->saveTask(task));
        CategoryRecord category;
        category.id = kStaleCategory;
        category.name = QStringLiteral("Home");
        runTask(a->categories->saveCategory(category));
        synchronizeBoth();
        return runTask(b->tasks->getTasks()).value(0);
    }
    // Searches the device's own task list, so nullopt means that this device no longer lists the
    // task, whatever the server holds.
    static std::optional<RepositoryTaskRecord> taskOf(CoordinatedDevice& device) {
        for (const auto& task : runTask(device.tasks->getTasks()))
            if (task.id == kStaleTask) return task;
        return std::nullopt;
    }
    // A deleted entity is still expected to be found here with its deleted flag set, so tests
    // check the flag and do not take a missing entity for a delete.
    std::optional<FakeEntity> serverEntity(const char* type, const QString& id) {
        return server.entity(kStaleAccountId, type, id.toStdString());
    }
    // Takes the first value of the watch and stops there; a later change needs a new call. The
    // value is empty once the person is deleted.
    static std::optional<PersonRecord> personOf(CoordinatedDevice& device) {
        return runTask(firstOf(device.people->watchPerson(kStalePerson)));
    }
};

}  // namespace

// A changes the task's category; B's editor, read before, changes the text only: both stay,
// on both devices and the server.
TEST_F(StaleScreenEditsTest, AnEditOfATaskKeepsTheFieldsAnotherDeviceChanged) {
    const RepositoryTaskRecord shown = addTask();
    RepositoryTaskRecord moved = *taskOf(*a);
    moved.categoryId = kStaleCategory;
    moved.status = RepositoryTaskStatus::completed;
    runTask(a->tasks->saveTask(moved));
    // The order matters: A has to send before B pulls, so that B's stored row is already newer
    // than the record in its editor when the save below runs.
    a->synchronize();
    b->synchronize();

    // Copied from the stale record, so it still has the old category and status. Only rawContent
    // differs from shown ("Pay rent" to "Pay the rent"); the other two are equal in both records
    // and therefore count as untouched, which leaves A's values in place.
    RepositoryTaskRecord edited = shown;
    edited.rawContent = QStringLiteral("Pay the rent");
    runTask(b->tasks->updateTask(shown, edited));
    synchronizeBoth();
    for (auto* device : {a.get(), b.get()}) {
        const auto task = taskOf(*device);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->rawContent, QStringLiteral("Pay the rent"));
        EXPECT_EQ(task->categoryId, kStaleCategory);
        EXPECT_EQ(task->status, RepositoryTaskStatus::completed);
    }
    const auto entity = serverEntity("note", kStaleTask);
    ASSERT_TRUE(entity);
    EXPECT_EQ(entity->payload.at("category_id"), kStaleCategory.toStdString());
    EXPECT_EQ(entity->payload.at("raw_content"), "Pay the rent");
}

// A deletes the task; B's editor, read before, saves after the pull: refused, and the task
// stays deleted everywhere.
TEST_F(StaleScreenEditsTest, AnEditOfATaskDeletedMeanwhileIsRefusedAndTheDeleteStays) {
    const RepositoryTaskRecord shown = addTask();
    runTask(a->tasks->deleteTask(kStaleTask));
    a->synchronize();
    b->synchronize();
    // Makes sure that the delete has arrived on B; otherwise the refusal expected below would not
    // be tested against a deleted row.
    ASSERT_FALSE(taskOf(*b));

    RepositoryTaskRecord edited = shown;
    edited.rawContent = QStringLiteral("Pay the rent");
    EXPECT_THROW(runTask(b->tasks->updateTask(shown, edited)), EntryDeleted);
    synchronizeBoth();
    EXPECT_FALSE(taskOf(*a));
    EXPECT_FALSE(taskOf(*b));
    const auto entity = serverEntity("note", kStaleTask);
    ASSERT_TRUE(entity);
    EXPECT_TRUE(entity->deleted);
    // The refused save must leave nothing queued, or a later push could carry the edit to the
    // server.
    EXPECT_EQ(b->count(QStringLiteral("SELECT count(*) FROM sync_outbox")), 0);
}

// A adds an alias and a fact; B's form, read before, changes how they met and adds a fact of
// its own: A's alias and fact stay with B's changes. A person deleted meanwhile is refused.
TEST_F(StaleScreenEditsTest, AnEditOfAPersonKeepsWhatAnotherDeviceAddedAndNeverBringsItBack) {
    PersonRecord person;
    person.id = kStalePerson;
    person.displayName = QStringLiteral("Ann");
    person.aliases = {QStringLiteral("Annie")};
    person.facts = {QStringLiteral("likes tea")};
    runTask(a->people->savePerson(person));
    synchronizeBoth();
    const PersonRecord shown = *personOf(*b);

    PersonRecord changed = *personOf(*a);
    changed.aliases << QStringLiteral("Nan");
    changed.facts << QStringLiteral("plays chess");
    runTask(a->people->savePerson(changed));
    a->synchronize();
    b->synchronize();

    // This copy lacks "Nan" and "plays chess", but so does shown, so their absence is not a
    // removal by the user. The one added fact goes after what is stored: "likes tea", "plays
    // chess", then "has a cat". The list comparison below checks that order too.
    PersonRecord edited = shown;
    edited.howWeMet = QStringLiteral("at school");
    edited.facts << QStringLiteral("has a cat");
    runTask(b->people->updatePerson(shown, edited));
    synchronizeBoth();
    for (auto* device : {a.get(), b.get()}) {
        const auto now = personOf(*device);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->aliases, (QStringList{"Annie", "Nan"}));
        EXPECT_EQ(now->facts, (QStringList{"likes tea", "plays chess", "has a cat"}));
        EXPECT_EQ(now->howWeMet, QStringLiteral("at school"));
    }

    // Read again after the merge, so the refusal below comes from the delete alone and not from an
    // outdated base.
    const PersonRecord before = *personOf(*b);
    runTask(a->people->deletePerson(kStalePerson));
    a->synchronize();
    b->synchronize();
    PersonRecord renamed = before;
    renamed.displayName = QStringLiteral("Anna");
    EXPECT_THROW(runTask(b->people->updatePerson(before, renamed)), EntryDeleted);
    synchronizeBoth();
    EXPECT_FALSE(personOf(*a));
    EXPECT_FALSE(personOf(*b));
    const auto entity = serverEntity("person", kStalePerson);
    ASSERT_TRUE(entity);
    EXPECT_TRUE(entity->deleted);
}

namespace {

// What one device's person form changes.
using PersonEdit = std::function<void(PersonRecord&)>;

// The id is what identifies a date across devices, so an edited date keeps its id and an added one
// needs an id of its own.
PersonImportantDateRecord staleDate(const char* id, const char* label, int day, int month) {
    PersonImportantDateRecord date;
    date.id = QString::fromLatin1(id);
    date.label = QString::fromLatin1(label);
    date.day = day;
    date.month = month;
    return date;
}

// Edits are functions, not finished records, so that each can be applied to a device's copy and
// once more to the expected result.
struct ConcurrentPersonEdits {
    const char* name;
    PersonEdit onA;
    PersonEdit onB;
};

}  // namespace

// A and B both read the person; each form changes another part of it and saves before the
// other device's save arrives. Both edits reach the server and both devices, with no conflict
// for the user to decide.
TEST_F(StaleScreenEditsTest, TwoDevicesEditingOtherPartsOfAPersonKeepBothEdits) {
    // The indexes refer to the lists seeded in the loop: aliases "Annie", "Nan"; facts "likes
    // tea", "plays chess"; two dates. In the first case A holds "Anne", "Nan" and B holds "Annie",
    // "Nancy", and both must end with "Anne", "Nancy".
    const ConcurrentPersonEdits cases[] = {
        {"two aliases", [](PersonRecord& p) { p.aliases[0] = QStringLiteral("Anne"); },
         [](PersonRecord& p) { p.aliases[1] = QStringLiteral("Nancy"); }},
        {"a fact and a date", [](PersonRecord& p) { p.facts[0] = QStringLiteral("likes coffee"); },
         [](PersonRecord& p) { p.importantDates[1].day = 9; }},
        {"an added date and a removed alias",
         [](PersonRecord& p) {
             p.importantDates << staleDate("b1000000-0000-4000-8000-0000000000d3", "Name day", 2,
                                           2);
         },
         [](PersonRecord& p) { p.aliases.removeAt(1); }},
        {"how they met and an added fact",
         [](PersonRecord& p) { p.howWeMet = QStringLiteral("at school"); },
         [](PersonRecord& p) { p.facts << QStringLiteral("has a cat"); }},
        {"a fact's case and an added alias",
         [](PersonRecord& p) { p.facts[0] = QStringLiteral("Likes tea"); },
         [](PersonRecord& p) { p.aliases << QStringLiteral("Nancy"); }},
        {"an alias put first and an edited fact",
         [](PersonRecord& p) { p.aliases.prepend(QStringLiteral("Ann-Marie")); },
         [](PersonRecord& p) { p.facts[1] = QStringLiteral("plays go"); }},
        {"a removed fact and an edited one", [](PersonRecord& p) { p.facts.removeAt(0); },
         [](PersonRecord& p) { p.facts[1] = QStringLiteral("plays go"); }},
    };
    PersonRecord person;
    person.id = kStalePerson;
    person.displayName = QStringLiteral("Ann");
    for (const auto& edits : cases) {
        SCOPED_TRACE(edits.name);
        // All cases reuse one person on the same two devices, so each list is set back first; the
        // indexes used by the edits would otherwise depend on the case before.
        person.aliases = {QStringLiteral("Annie"), QStringLiteral("Nan")};
        person.facts = {QStringLiteral("likes tea"), QStringLiteral("plays chess")};
        person.howWeMet = QString();
        person.importantDates = {
            staleDate("b1000000-0000-4000-8000-0000000000d1", "", 1, 5),
            staleDate("b1000000-0000-4000-8000-0000000000d2", "Anniversary", 3, 7)};
        runTask(a->people->savePerson(person));
        synchronizeBoth();
        // Both forms are read before either saves, and nothing synchronizes between the two saves,
        // so neither device knows of the other's edit when it stores its own.
        const PersonRecord shownA = *personOf(*a);
        const PersonRecord shownB = *personOf(*b);
        PersonRecord editedA = shownA;
        edits.onA(editedA);
        PersonRecord editedB = shownB;
        edits.onB(editedB);
        EXPECT_FALSE(runTask(a->people->updatePerson(shownA, editedA)));
        EXPECT_FALSE(runTask(b->people->updatePerson(shownB, editedB)));
        synchronizeBoth();

        // B's edit is applied first because A's may shift positions. In the last case B turns
        // facts[1] into "plays go" and A then removes facts[0], leaving "plays go"; the other way
        // round, facts[1] would be out of range.
        PersonRecord expected = shownA;
        edits.onB(expected);
        edits.onA(expected);
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            // Equal records alone would not show that the merge needed no decision, nor that each
            // edit was sent: both tables must be empty as well.
            EXPECT_EQ(device->count(QStringLiteral("SELECT COUNT(*) FROM sync_conflicts")), 0);
            EXPECT_EQ(device->count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), 0);
            const auto now = personOf(*device);
            ASSERT_TRUE(now);
            EXPECT_EQ(now->aliases, expected.aliases);
            EXPECT_EQ(now->facts, expected.facts);
            EXPECT_EQ(now->howWeMet, expected.howWeMet);
            // Stops the test on a different length, since the loop below indexes both lists by the
            // same position.
            ASSERT_EQ(now->importantDates.size(), expected.importantDates.size());
            for (int i = 0; i < now->importantDates.size(); ++i) {
                EXPECT_EQ(now->importantDates[i].id, expected.importantDates[i].id);
                EXPECT_EQ(now->importantDates[i].label, expected.importantDates[i].label);
                EXPECT_EQ(now->importantDates[i].day, expected.importantDates[i].day);
            }
        }
    }
}

#include <gtest/gtest.h>

#include <QTimeZone>
#include <QUuid>
#include <functional>

#include "support/conflicting_devices.h"
#include "support/content_graph.h"
#include "support/coordinated_device.h"
#include "sync/contracts/sync_v5_contract.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const std::string kRefusedAccountId = kAccountUuid.toStdString();

QString refusedId(char prefix, int n) {
    return QString(QLatin1Char(prefix)) +
           QStringLiteral("0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Two synchronized devices of one account whose server refuses a change for good now and then.
class RefusedChangesTest : public ::testing::Test, protected TwoCoordinatedDevices {
protected:
    void SetUp() override { startDevices(refusedId('d', 1), refusedId('d', 2)); }
    void TearDown() override { stopDevices(); }

    // Both devices end idle or failed only by the refused change, with the server's entities.
    void expectSameAsServer() {
        const SyncedEntities onServer = syncedEntities(server, kRefusedAccountId);
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(
                entityDifferences(syncedEntities(*device->database), "device", onServer, "server"),
                QStringList());
            EXPECT_EQ(fullTextDifferences(*device->database), QStringList());
        }
    }
};

// One kind of entry the user edits twice in a row.
struct EditedKind {
    const char* name;
    // The wire type, the table and the column that shows the edited value.
    const char* entityType;
    const char* table;
    const char* column;
    std::function<void(CoordinatedDevice&, const QString& id, const QString& value)> save;
};

const QString kPerson = refusedId('b', 1);

const EditedKind kEditedKinds[] = {
    {"page", "document", "documents", "title",
     [](CoordinatedDevice& device, const QString& id, const QString& value) {
         runTask(device.pages->savePage(pageRecord(id, value, QStringLiteral("text"))));
     }},
    {"person", "person", "people", "display_name",
     [](CoordinatedDevice& device, const QString& id, const QString& value) {
         PersonRecord person;
         person.id = id;
         person.displayName = value;
         runTask(device.people->savePerson(person));
     }},
    {"category", "category", "categories", "name",
     [](CoordinatedDevice& device, const QString& id, const QString& value) {
         CategoryRecord category;
         category.id = id;
         category.name = value;
         runTask(device.categories->saveCategory(category));
     }},
    {"event of a person", "person_event", "person_events", "title",
     [](CoordinatedDevice& device, const QString& id, const QString& value) {
         PersonEventRecord event;
         event.id = id;
         event.personId = kPerson;
         event.occurredOn = QDate(2024, 3, 5);
         event.title = value;
         runTask(device.people->saveEvent(event));
     }},
};

// The server refuses an edit for good while a later edit of the same entry waits behind it: the
// refused edit is undone, but the later one, which the server takes, stays on the device that
// made it as on the server and the other device; when the server refuses the later one too, the
// entry goes back to what the server holds.
TEST_F(RefusedChangesTest, AnEditMadeAfterARefusedOneStaysWhereTheServerTookIt) {
    PersonRecord person;
    person.id = kPerson;
    person.displayName = QStringLiteral("Ann");
    runTask(a->people->savePerson(person));
    int n = 10;
    for (const bool laterRefusedToo : {false, true}) {
        for (const EditedKind& kind : kEditedKinds) {
            SCOPED_TRACE(std::string(kind.name) + (laterRefusedToo ? ", both refused" : ""));
            const QString id = refusedId('e', ++n);
            const QString first = QStringLiteral("First %1").arg(n);
            const QString third = QStringLiteral("Third %1").arg(n);
            kind.save(*a, id, first);
            a->synchronize();
            b->synchronize();

            kind.save(*a, id, QStringLiteral("Second %1").arg(n));
            kind.save(*a, id, third);
            server.queueFault(
                FakeServerRoute::push,
                FakeServerFault::error(400, "validation_error").times(laterRefusedToo ? 2 : 1));
            a->synchronize();
            b->synchronize();

            const QString kept = laterRefusedToo ? first : third;
            const auto onServer =
                server.entity(kRefusedAccountId, kind.entityType, id.toStdString());
            ASSERT_TRUE(onServer);
            EXPECT_EQ(onServer->payload.at(kind.column).get<std::string>(), kept.toStdString());
            for (auto* device : {a.get(), b.get()}) {
                SCOPED_TRACE(device->deviceId.toStdString());
                const SqlRows rows = device->rows(
                    QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(kind.column, kind.table),
                    {id});
                ASSERT_EQ(rows.size(), 1u);
                EXPECT_EQ(rows[0].at(0).toText(), kept);
            }
            expectSameAsServer();
            EXPECT_EQ(a->count("SELECT count(*) FROM sync_outbox WHERE state != 'failed'"), 0);
        }
    }
}

// A parent made with a first child, and a second child added under it before anything is sent.
struct NewFamily {
    const char* name;
    std::function<void(CoordinatedDevice&, int n, const QString& child)> add;
    // The live children's texts under the family's parent, in order.
    std::function<QStringList(CoordinatedDevice&, int n)> children;
};

QString familyParent(int n) { return refusedId('f', n); }

const NewFamily kNewFamilies[] = {
    {"journal day",
     [](CoordinatedDevice& device, int n, const QString& child) {
         const QDate date = QDate(2024, 4, 1).addDays(n);
         runTask(device.journal->appendNote(child, QDateTime(date, QTime(9, 0), QTimeZone::utc()),
                                            date,
                                            QUuid::createUuid().toString(QUuid::WithoutBraces),
                                            QUuid::createUuid().toString(QUuid::WithoutBraces)));
     },
     [](CoordinatedDevice& device, int n) {
         return ConflictingDevices::day(device, QDate(2024, 4, 1).addDays(n));
     }},
    {"page with tasks",
     [](CoordinatedDevice& device, int n, const QString& child) {
         const auto pages =
             device.count("SELECT count(*) FROM documents WHERE id = ?", {familyParent(n)});
         if (pages == 0) {
             runTask(device.pages->savePage(
                 pageRecord(familyParent(n), QStringLiteral("Plans %1").arg(n), "text")));
         }
         RepositoryTaskRecord task =
             taskRecord(QUuid::createUuid().toString(QUuid::WithoutBraces), child,
                        1024 * (device.count("SELECT count(*) FROM notes WHERE document_id = ?",
                                             {familyParent(n)}) +
                                1));
         task.documentId = familyParent(n);
         runTask(device.tasks->saveTask(task));
     },
     [](CoordinatedDevice& device, int n) {
         QStringList texts;
         for (const auto& row :
              device.rows("SELECT n.raw_content FROM notes n JOIN documents d ON d.id = "
                          "n.document_id WHERE d.id = ? AND d.deleted_at IS NULL AND "
                          "n.deleted_at IS NULL ORDER BY n.position",
                          {familyParent(n)}))
             texts << row.text("raw_content");
         return texts;
     }},
    {"person with events",
     [](CoordinatedDevice& device, int n, const QString& child) {
         if (device.count("SELECT count(*) FROM people WHERE id = ?", {familyParent(n)}) == 0) {
             PersonRecord person;
             person.id = familyParent(n);
             person.displayName = QStringLiteral("Ann %1").arg(n);
             PersonEventRecord event;
             event.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
             event.personId = person.id;
             event.occurredOn = QDate(2024, 3, 5);
             event.title = child;
             // The person and the first event in one write.
             runTask(device.people->savePerson(person));
             runTask(device.people->saveEvent(event));
             return;
         }
         PersonEventRecord event;
         event.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
         event.personId = familyParent(n);
         event.occurredOn = QDate(2024, 3, 6);
         event.title = child;
         runTask(device.people->saveEvent(event));
     },
     [](CoordinatedDevice& device, int n) {
         QStringList texts;
         for (const auto& row : device.rows(
                  "SELECT e.title FROM person_events e JOIN people p ON p.id = e.person_id WHERE "
                  "p.id = ? AND p.deleted_at IS NULL AND e.deleted_at IS NULL ORDER BY e.title",
                  {familyParent(n)}))
             texts << row.text("title");
         return texts;
     }},
};

// The server refuses for good the write that made a parent with its first child, while a second
// child added under that parent waits behind it: the second child, which the server takes, stays
// everywhere with the parent (undoing the refused write used to fail on the parent that the
// child still needed, and the refused mutation stayed in flight, holding back everything after
// it, while the status said all was well).
TEST_F(RefusedChangesTest, AChildAddedUnderAParentWhoseCreationIsRefusedStaysWithIt) {
    int n = 20;
    for (const NewFamily& family : kNewFamilies) {
        SCOPED_TRACE(family.name);
        ++n;
        family.add(*a, n, QStringLiteral("refused"));
        family.add(*a, n, QStringLiteral("kept"));
        const qint64 queued = a->count("SELECT count(*) FROM sync_outbox");
        server.queueFault(
            FakeServerRoute::push,
            FakeServerFault::error(400, "validation_error").times(queued > 2 ? 2 : 1));
        a->synchronize();
        b->synchronize();
        a->synchronize();

        EXPECT_EQ(a->count("SELECT count(*) FROM sync_outbox WHERE state != 'failed'"), 0);
        EXPECT_EQ(a->coordinator->status().errorCode(), QStringLiteral("validation_error"));
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(family.children(*device, n).filter(QStringLiteral("kept")).size(), 1);
            EXPECT_EQ(family.children(*device, n).filter(QStringLiteral("refused")).size(), 0);
        }
        expectSameAsServer();
    }
}

// The server refuses for good the write that started a journal day, while a second note of the
// day waits behind it in a write as large as one mutation can be (a tag it links and 49 new
// ones): the day cannot go in front of that write, which needs it. The day and the second note
// with its tags stay everywhere, and nothing is held back (undoing the first write failed on the
// day that the second note still needed, and the refused write went again without end, holding
// the second back).
TEST_F(RefusedChangesTest, ANoteThatFillsAMutationKeepsTheDayWhoseCreationWasRefused) {
    const QDate date(2024, 5, 2);
    const auto append = [&](CoordinatedDevice& device, const QString& text, QDate day) {
        runTask(device.journal->appendNote(text, QDateTime(day, QTime(9, 0), QTimeZone::utc()), day,
                                           QUuid::createUuid().toString(QUuid::WithoutBraces),
                                           QUuid::createUuid().toString(QUuid::WithoutBraces)));
    };
    append(*a, QStringLiteral("tagged #old"), date.addDays(-1));
    a->synchronize();
    b->synchronize();

    append(*a, QStringLiteral("refused"), date);
    QString full = QStringLiteral("kept #old");
    for (int tag = 1; tag <= 49; ++tag) full += QStringLiteral(" #t%1").arg(tag);
    append(*a, full, date);
    const SqlRows queued = a->rows(
        "SELECT json_array_length(ordered_changes_json) AS n FROM "
        "sync_outbox ORDER BY rowid");
    ASSERT_EQ(queued.size(), 2u);
    ASSERT_EQ(queued[1].integer("n"), qint64(SyncV5Contract::maxChangesPerMutation));
    server.queueFault(FakeServerRoute::push, FakeServerFault::error(400, "validation_error"));
    for (int round = 0; round < 2; ++round) {
        a->synchronize();
        b->synchronize();
    }

    EXPECT_EQ(a->count("SELECT count(*) FROM sync_outbox WHERE state != 'failed'"), 0);
    EXPECT_EQ(a->coordinator->status().errorCode(), QStringLiteral("validation_error"));
    for (auto* device : {a.get(), b.get()}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        const QStringList day = ConflictingDevices::day(*device, date);
        ASSERT_EQ(day.size(), 1) << day.join(" | ").toStdString();
        EXPECT_TRUE(day.front().startsWith(full + QLatin1Char('@')));
        EXPECT_EQ(device->count("SELECT count(*) FROM tags WHERE deleted_at IS NULL"), 50);
        EXPECT_EQ(device->count("SELECT count(*) FROM note_tags t JOIN notes n ON n.id = "
                                "t.note_id WHERE n.raw_content = ? AND t.deleted_at IS NULL",
                                {full}),
                  50);
    }
    expectSameAsServer();
}

// A person's alias came from another installation under an id of its own (as aliases of a moved
// profile do). A takes the alias off and then gives it again, which makes it anew under its own
// id; the server refuses the first save for good. The alias comes back as the server holds it
// and merges into the one given again: the person has the alias once, everywhere (undoing the
// save failed on the alias that the second save held, and the refused save went again without
// end, holding the second back).
TEST_F(RefusedChangesTest, AnAliasTakenOffAndGivenAgainIsKeptOnceWhenTheFirstSaveIsRefused) {
    PersonRecord person;
    person.id = refusedId('b', 40);
    person.displayName = QStringLiteral("Samuel");
    runTask(a->people->savePerson(person));
    a->synchronize();
    const QString elsewhere = refusedId('a', 40);
    const nlohmann::ordered_json alias = {
        {"mutation_id", refusedId('c', 40).toStdString()},
        {"device_id", refusedId('d', 40).toStdString()},
        {"schema_version", 2},
        {"personal_data_generation", server.generation(kRefusedAccountId)},
        {"changes",
         nlohmann::ordered_json::array(
             {{{"entity_type", "person_alias"},
               {"entity_id", elsewhere.toStdString()},
               {"operation", "upsert"},
               {"base_server_version", 0},
               {"client_modified_at", "2024-03-05T09:00:00.000Z"},
               {"payload",
                {{"person_id", person.id.toStdString()}, {"alias", "Sam"}, {"position", 0}}}}})}};
    ASSERT_EQ(server.submitMutation(kRefusedAccountId, alias)["status"], "applied");
    a->synchronize();
    b->synchronize();
    ASSERT_EQ(a->count("SELECT count(*) FROM person_aliases WHERE id = ? AND deleted_at IS NULL",
                       {elsewhere}),
              1);

    runTask(a->people->savePerson(person));
    person.aliases = {QStringLiteral("Sam")};
    runTask(a->people->savePerson(person));
    server.queueFault(FakeServerRoute::push, FakeServerFault::error(400, "validation_error"));
    for (int round = 0; round < 2; ++round) {
        a->synchronize();
        b->synchronize();
    }

    EXPECT_EQ(a->count("SELECT count(*) FROM sync_outbox WHERE state != 'failed'"), 0);
    EXPECT_EQ(a->coordinator->status().errorCode(), QStringLiteral("validation_error"));
    for (auto* device : {a.get(), b.get()}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        const SqlRows aliases = device->rows(
            "SELECT alias FROM person_aliases WHERE person_id = ? AND deleted_at IS NULL",
            {person.id});
        ASSERT_EQ(aliases.size(), 1u);
        EXPECT_EQ(aliases[0].text("alias"), QStringLiteral("Sam"));
    }
    expectSameAsServer();
}

// The server refuses a rename for good after the old name was given to another new entry: the
// entry renamed goes back to its old name, as the server holds it, and the new entry takes the
// first free numbered form of the name, on every device (undoing the rename used to fail on the
// taken name, and the refused mutation stayed in flight, holding back every later change, while the
// status said all was well).
TEST_F(RefusedChangesTest, ARefusedRenameGetsItsOldNameBackFromANewEntryThatTookIt) {
    for (const EditedKind& kind : kEditedKinds) {
        if (kind.table != QLatin1String("documents") && kind.table != QLatin1String("categories"))
            continue;
        SCOPED_TRACE(kind.name);
        const QString renamed = refusedId('a', int(kind.table[0]));
        const QString other = refusedId('c', int(kind.table[0]));
        kind.save(*a, renamed, QStringLiteral("Alpha"));
        a->synchronize();
        b->synchronize();
        kind.save(*a, renamed, QStringLiteral("Beta"));
        kind.save(*a, other, QStringLiteral("Alpha"));
        // The batch of both, then the rename alone.
        server.queueFault(FakeServerRoute::push,
                          FakeServerFault::error(400, "validation_error").times(2));
        for (int round = 0; round < 2; ++round) {
            a->synchronize();
            b->synchronize();
        }

        EXPECT_EQ(a->count("SELECT count(*) FROM sync_outbox WHERE state != 'failed'"), 0);
        EXPECT_EQ(b->count("SELECT count(*) FROM sync_outbox"), 0);
        EXPECT_EQ(a->coordinator->status().errorCode(), QStringLiteral("validation_error"));
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            const QString read = QStringLiteral(
                                     "SELECT %1 FROM %2 WHERE id = ? AND deleted_at IS "
                                     "NULL")
                                     .arg(kind.column, kind.table);
            EXPECT_EQ(device->rows(read, {renamed}).at(0).at(0).toText(), QStringLiteral("Alpha"));
            EXPECT_EQ(device->rows(read, {other}).at(0).at(0).toText(),
                      QStringLiteral("Alpha (2)"));
        }
        expectSameAsServer();
    }
}

// The undo of a change the server refused for good fails here (the database refuses a statement
// of it), for a refusal of the whole request and for one of the mutation in the answer: the
// change goes again at its retry time, the status says that something failed, and once the undo
// no longer fails everything reaches the server (the change refused with the request used to
// stay in flight, holding back every later change of its entry, while the status said all was
// well).
TEST_F(RefusedChangesTest, AnUndoThatFailsLeavesTheChangeToGoAgain) {
    const auto onConnection = [&](const QString& sql) {
        onWorker(*a->database, [sql](SqliteConnection& c) { c.execute(sql); });
    };
    int n = 30;
    for (const bool inAnswer : {false, true}) {
        SCOPED_TRACE(inAnswer ? "refused in the answer" : "refused with the request");
        const QString id = refusedId('b', ++n);
        PersonRecord person;
        person.id = id;
        person.displayName = QStringLiteral("First");
        runTask(a->people->savePerson(person));
        a->synchronize();
        b->synchronize();
        person.displayName = QStringLiteral("Second");
        runTask(a->people->savePerson(person));
        onConnection(QStringLiteral(
            "CREATE TEMP TRIGGER refused_undo BEFORE UPDATE OF display_name ON people WHEN "
            "NEW.display_name = 'First' BEGIN SELECT RAISE(ABORT, 'the undo fails'); END"));
        if (inAnswer) {
            const nlohmann::ordered_json result = {
                {"mutation_id", a->rows("SELECT mutation_id FROM sync_outbox")[0]
                                    .text("mutation_id")
                                    .toStdString()},
                {"status", "rejected"},
                {"error",
                 {{"code", "validation_error"},
                  {"message", "Refused"},
                  {"retryable", false},
                  {"details", nlohmann::ordered_json::object()}}}};
            server.queueFault(FakeServerRoute::push,
                              FakeServerFault::jsonStatus(
                                  200, {{"schema_version", 2},
                                        {"results", nlohmann::ordered_json::array({result})}}));
        } else {
            server.queueFault(FakeServerRoute::push,
                              FakeServerFault::error(400, "validation_error"));
        }
        a->synchronize();
        EXPECT_EQ(a->coordinator->status().errorCode(), QStringLiteral("invalid_response"));
        const SqlRows waiting = a->rows("SELECT state, next_attempt_at FROM sync_outbox");
        ASSERT_EQ(waiting.size(), 1u);
        EXPECT_EQ(waiting[0].text("state"), "failed");
        EXPECT_FALSE(waiting[0]["next_attempt_at"].isNull());

        onConnection(QStringLiteral("DROP TRIGGER refused_undo"));
        a->synchronize();
        b->synchronize();
        EXPECT_EQ(a->coordinator->status().phase(), SyncPhase::idle);
        EXPECT_EQ(a->count("SELECT count(*) FROM sync_outbox"), 0);
        EXPECT_EQ(server.entity(kRefusedAccountId, "person", id.toStdString())
                      ->payload.at("display_name")
                      .get<std::string>(),
                  "Second");
        expectSameAsServer();
    }
}

// A push turned away by something in front of the server (a rate limit, a gateway, a firewall)
// answers with a page of its own, not the server's refusal: nothing says the changes are wrong,
// so none is undone. They wait on the device and reach the server and the other device once it
// answers again.
TEST_F(RefusedChangesTest, APushTurnedAwayBeforeTheServerUndoesNothingAndGoesLater) {
    const struct {
        const char* name;
        FakeServerFault fault;
        const char* code;
    } cases[] = {
        {"rate limited",
         FakeServerFault::rawStatus(429, "<html>Too Many Requests</html>", "text/html"),
         "http_429"},
        {"forbidden by a firewall", FakeServerFault::rawStatus(403, "Forbidden"), "http_403"},
        {"missing behind a gateway",
         FakeServerFault::rawStatus(404, "<html>Not Found</html>", "text/html"), "http_404"},
    };
    int n = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString renamed = refusedId('b', ++n);
        const QString added = refusedId('b', ++n);
        PersonRecord person;
        person.id = renamed;
        person.displayName = QStringLiteral("First %1").arg(n);
        runTask(a->people->savePerson(person));
        a->synchronize();
        b->synchronize();
        person.displayName = QStringLiteral("Second %1").arg(n);
        runTask(a->people->savePerson(person));
        PersonRecord other;
        other.id = added;
        other.displayName = QStringLiteral("Added %1").arg(n);
        runTask(a->people->savePerson(other));

        server.queueFault(FakeServerRoute::push, c.fault.persistent());
        a->synchronize();
        EXPECT_EQ(a->coordinator->status().errorCode(), QString::fromLatin1(c.code));
        const auto nameOf = [&](CoordinatedDevice& device, const QString& id) {
            const SqlRows rows = device.rows(
                "SELECT display_name FROM people WHERE id = ? AND deleted_at IS NULL", {id});
            return rows.empty() ? QString() : rows[0].text("display_name");
        };
        EXPECT_EQ(nameOf(*a, renamed), person.displayName);
        EXPECT_EQ(nameOf(*a, added), other.displayName);
        EXPECT_EQ(a->count("SELECT count(*) FROM sync_outbox WHERE state = 'failed' AND "
                           "next_attempt_at IS NULL"),
                  0);

        server.clearFaults();
        a->synchronize();
        b->synchronize();
        EXPECT_EQ(a->coordinator->status().phase(), SyncPhase::idle)
            << a->coordinator->status().errorCode().value_or(QString()).toStdString();
        EXPECT_EQ(a->count("SELECT count(*) FROM sync_outbox"), 0);
        EXPECT_EQ(nameOf(*b, renamed), person.displayName);
        EXPECT_EQ(nameOf(*b, added), other.displayName);
        expectSameAsServer();
    }
}

}  // namespace

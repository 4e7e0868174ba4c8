#include <gtest/gtest.h>

#include <functional>

#include "support/content_graph.h"
#include "support/coordinated_device.h"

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

}  // namespace

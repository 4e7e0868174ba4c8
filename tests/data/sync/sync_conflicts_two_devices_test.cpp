#include <gtest/gtest.h>

#include <QTimeZone>

#include "support/coordinated_device.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const std::string kTwoDevicesAccountId = kAccountUuid.toStdString();
const QString kTwoDevicesPerson = QStringLiteral("b0000000-0000-4000-8000-000000000001");
const QDate kDay(2024, 3, 5);

QString twoDevicesId(char prefix, int n) {
    return QString(QLatin1Char(prefix)) +
           QStringLiteral("0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Two devices of one account, both synchronized, and what each lists as unresolved.
class TwoDeviceConflictsTest : public ::testing::Test {
protected:
    void SetUp() override {
        addSyncAccount(server);
        CoordinatedDeviceOptions options;
        options.clock = [this] { return nowMs += 1000; };
        a = std::make_unique<CoordinatedDevice>(server, twoDevicesId('d', 10), options);
        b = std::make_unique<CoordinatedDevice>(server, twoDevicesId('d', 11), options);
        for (auto* device : {a.get(), b.get()}) {
            device->initialize();
            device->synchronize();
        }
        listening = a->conflicts->watchUnresolved().listen(
            [this](const QList<SyncConflictRecord>& list) { listed.push_back(list); });
    }
    void TearDown() override {
        listening.cancel();
        a.reset();
        b.reset();
        server.stop();
    }

    void savePerson(CoordinatedDevice& device, const QString& name) {
        PersonRecord person;
        person.id = kTwoDevicesPerson;
        person.displayName = name;
        runTask(device.people->savePerson(person));
    }
    // The last list A showed, once it holds `size` conflicts.
    QList<SyncConflictRecord> listedWith(qsizetype size) {
        EXPECT_TRUE(
            processEventsUntil([&] { return !listed.empty() && listed.back().size() == size; }));
        return listed.empty() ? QList<SyncConflictRecord>() : listed.back();
    }
    qint64 outbox(CoordinatedDevice& device) {
        return device.count("SELECT count(*) FROM sync_outbox");
    }
    QString personName(CoordinatedDevice& device) {
        const SqlRows rows = device.rows("SELECT display_name, server_version FROM people");
        return rows.size() == 1 ? rows[0].text("display_name") + QStringLiteral(" v") +
                                      QString::number(rows[0].integer("server_version"))
                                : QStringLiteral("(%1 rows)").arg(rows.size());
    }
    QString serverPerson() {
        const auto entity =
            server.entity(kTwoDevicesAccountId, "person", kTwoDevicesPerson.toStdString());
        return entity
                   ? QString::fromStdString(entity->payload.at("display_name").get<std::string>()) +
                         QStringLiteral(" v") + QString::number(entity->serverVersion)
                   : QStringLiteral("(none)");
    }
    // The notes of the day on a device: "text@position" in position order.
    QStringList day(CoordinatedDevice& device) {
        QStringList notes;
        for (const auto& row : device.rows(
                 "SELECT n.raw_content, n.position FROM notes n JOIN documents d ON d.id = "
                 "n.document_id WHERE d.journal_date = '2024-03-05' AND n.deleted_at IS NULL AND "
                 "d.deleted_at IS NULL ORDER BY n.position")) {
            notes << row.text("raw_content") + QLatin1Char('@') +
                         QString::number(row.integer("position"));
        }
        return notes;
    }
    void append(CoordinatedDevice& device, const QString& text) {
        runTask(device.journal->appendNote(text, QDateTime(kDay, QTime(9, 0), QTimeZone::utc()),
                                           kDay, QUuid::createUuid().toString(QUuid::WithoutBraces),
                                           QUuid::createUuid().toString(QUuid::WithoutBraces)));
    }

    FakeAccountServer server;
    qint64 nowMs = kFixedNowMs;
    std::unique_ptr<CoordinatedDevice> a;
    std::unique_ptr<CoordinatedDevice> b;
    std::vector<QList<SyncConflictRecord>> listed;
    Subscription listening;
};

// Both devices rename one person; A's rename is refused with a conflict, listed, and resolved.
TEST_F(TwoDeviceConflictsTest, AnEditConflictIsListedAndEachResolutionConverges) {
    const std::vector<std::pair<SyncConflictResolution, QString>> cases{
        {SyncConflictResolution::keepServer, "Bea"},
        {SyncConflictResolution::useLocal, "Annie"},
    };
    int round = 0;
    for (const auto& [resolution, winner] : cases) {
        SCOPED_TRACE(syncConflictResolutionText(resolution).toStdString());
        savePerson(*a, QStringLiteral("Ann %1").arg(round));
        a->synchronize();
        b->synchronize();
        savePerson(*b, QStringLiteral("Bea"));
        b->synchronize();
        savePerson(*a, QStringLiteral("Annie"));
        a->synchronize();
        ++round;

        const auto conflicts = listedWith(1);
        ASSERT_EQ(conflicts.size(), 1);
        const SyncConflictRecord& conflict = conflicts.front();
        EXPECT_EQ(conflict.kind, SyncConflictKind::editEdit);
        EXPECT_EQ(conflict.entityId, kTwoDevicesPerson);
        EXPECT_EQ(conflict.local.payload()->at("display_name"), "Annie");
        EXPECT_EQ(conflict.server.payload()->at("display_name"), "Bea");
        EXPECT_EQ(a->coordinator->status().errorCode(), QStringLiteral("version_conflict"));
        // The refused mutation waits; the replica holds the server's side.
        EXPECT_EQ(outbox(*a), 1);

        runTask(a->conflicts->resolve(conflict.conflictId, resolution, {}, {}));
        EXPECT_EQ(outbox(*a), 2);
        EXPECT_EQ(a->count("SELECT count(*) FROM sync_outbox WHERE conflict_resolution_json IS "
                           "NOT NULL"),
                  1);
        EXPECT_TRUE(processEventsUntil([this] {
            return listed.back().size() == 1 && listed.back().front().resolutionPending;
        }));

        a->synchronize();
        b->synchronize();
        EXPECT_TRUE(listedWith(0).isEmpty());
        EXPECT_EQ(outbox(*a), 0);
        EXPECT_EQ(a->count("SELECT count(*) FROM sync_conflicts"), 0);
        EXPECT_EQ(serverPerson(), winner + QStringLiteral(" v%1").arg(3 * round));
        EXPECT_EQ(personName(*a), serverPerson());
        EXPECT_EQ(personName(*b), serverPerson());
        EXPECT_EQ(a->coordinator->status().phase(), SyncPhase::idle);
    }
}

TEST_F(TwoDeviceConflictsTest, AJournalDayCreatedOnBothDevicesIsMerged) {
    append(*b, QStringLiteral("b1"));
    append(*b, QStringLiteral("b2"));
    b->synchronize();
    // A's day is created with its first note; the server already holds B's.
    append(*a, QStringLiteral("a1"));
    a->synchronize();

    // The conflict is listed once it is recorded (by the push) and again when the pull has
    // brought the server's day.
    ASSERT_TRUE(processEventsUntil([this] {
        return !listed.empty() && listed.back().size() == 1 &&
               !listed.back().front().serverNotes.isEmpty();
    }));
    const auto conflicts = listed.back();
    const SyncConflictRecord conflict = conflicts.front();
    EXPECT_EQ(conflict.kind, SyncConflictKind::createCreateJournal);
    ASSERT_EQ(conflict.localNotes.size(), 1);
    ASSERT_EQ(conflict.serverNotes.size(), 2);
    EXPECT_EQ(conflict.localNotes[0].payload.at("raw_content"), "a1");
    EXPECT_EQ(conflict.serverNotes[0].payload.at("raw_content"), "b1");
    // A shows the server's day until the decision.
    EXPECT_EQ(day(*a), (QStringList{"b1@1024", "b2@2048"}));

    runTask(a->conflicts->resolve(conflict.conflictId, SyncConflictResolution::mergePlaintextNotes,
                                  {conflict.localNotes[0].entityId},
                                  {conflict.serverNotes[0].entityId}));
    EXPECT_EQ(a->count("SELECT count(*) FROM sync_outbox WHERE state = 'pending'"), 1);
    a->synchronize();
    b->synchronize();
    EXPECT_TRUE(listedWith(0).isEmpty());
    EXPECT_EQ(day(*a), (QStringList{"b1@0", "a1@1"}));
    EXPECT_EQ(day(*b), day(*a));
    EXPECT_EQ(outbox(*a), 0);
    EXPECT_TRUE(entityDifferences(syncedEntities(*a->database), "A",
                                  syncedEntities(server, kTwoDevicesAccountId), "server")
                    .isEmpty());
}

// A's decision on a journal day (keep its own notes, drop the server's) meets B's edit of one of
// the dropped notes: the new conflict is about that note and lists A's side of it, the delete,
// so that deciding it again sends a change of that note (it used to send the day's document
// payload as the note and fail the contract).
TEST_F(TwoDeviceConflictsTest, AResolutionRefusedForAnotherEntityListsThatEntitysLocalSide) {
    const JournalNoteRecord b1 = runTask(
        b->journal->appendNote(QStringLiteral("b1"), QDateTime(kDay, QTime(9, 0), QTimeZone::utc()),
                               kDay, QUuid::createUuid().toString(QUuid::WithoutBraces),
                               QUuid::createUuid().toString(QUuid::WithoutBraces)));
    b->synchronize();
    append(*a, QStringLiteral("a1"));
    a->synchronize();
    ASSERT_TRUE(processEventsUntil([this] {
        return !listed.empty() && listed.back().size() == 1 &&
               !listed.back().front().serverNotes.isEmpty();
    }));
    runTask(a->conflicts->resolve(listed.back().front().conflictId,
                                  SyncConflictResolution::useLocal, {}, {}));
    JournalNoteRecord edited = b1;
    edited.rawContent = QStringLiteral("b1 edited");
    runTask(b->journal->saveNote(kDay, edited));
    b->synchronize();
    a->synchronize();

    ASSERT_TRUE(processEventsUntil([this] {
        return !listed.empty() && listed.back().size() == 1 &&
               listed.back().front().entityType == QLatin1String("note") &&
               !listed.back().front().resolutionPending;
    }));
    const SyncConflictRecord again = listed.back().front();
    EXPECT_EQ(again.entityId, b1.id);
    EXPECT_EQ(again.kind, SyncConflictKind::editDelete);
    EXPECT_TRUE(again.local.isDelete());
    EXPECT_EQ(again.server.payload()->at("raw_content"), "b1 edited");
    runTask(a->conflicts->resolve(again.conflictId, SyncConflictResolution::useLocal, {}, {}));
    a->synchronize();
    b->synchronize();
    EXPECT_TRUE(listedWith(0).isEmpty());
    EXPECT_EQ(day(*b), day(*a));
    EXPECT_EQ(outbox(*a), 0);
    EXPECT_TRUE(entityDifferences(syncedEntities(*a->database), "A",
                                  syncedEntities(server, kTwoDevicesAccountId), "server")
                    .isEmpty());
}

}  // namespace

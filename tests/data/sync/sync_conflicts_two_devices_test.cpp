#include <gtest/gtest.h>

#include <QTimeZone>
#include <QUuid>

#include "domain/documents/page_content.h"
#include "support/conflicting_devices.h"
#include "support/content_graph.h"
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
class TwoDeviceConflictsTest : public ::testing::Test, protected TwoCoordinatedDevices {
protected:
    void SetUp() override {
        startDevices(twoDevicesId('d', 10), twoDevicesId('d', 11),
                     [this] { return nowMs += clockStep; });
        listening = a->conflicts->watchUnresolved().listen(
            [this](const QList<SyncConflictRecord>& list) { listed.push_back(list); });
    }
    void TearDown() override {
        listening.cancel();
        stopDevices();
    }

    void savePerson(CoordinatedDevice& device, const QString& name) {
        PersonRecord person;
        person.id = kTwoDevicesPerson;
        person.displayName = name;
        runTask(device.people->savePerson(person));
    }
    // Both devices hold the person as A named them, `name`; B renames them "Bea" and sends it,
    // then A renames them "Annie" and sends it too, which the server refuses as a conflict.
    void renamedOnBothDevices(const QString& name) {
        savePerson(*a, name);
        a->synchronize();
        b->synchronize();
        savePerson(*b, QStringLiteral("Bea"));
        b->synchronize();
        savePerson(*a, QStringLiteral("Annie"));
        a->synchronize();
    }
    // The last list A showed, once it holds `size` conflicts.
    QList<SyncConflictRecord> listedWith(qsizetype size) {
        EXPECT_TRUE(
            processEventsUntil([&] { return !listed.empty() && listed.back().size() == size; }));
        return listed.empty() ? QList<SyncConflictRecord>() : listed.back();
    }
    qint64 outbox(CoordinatedDevice& device) { return ConflictingDevices::outbox(device); }
    // Nothing left to send, and the device holds what the server holds.
    void expectInStepWithServer(CoordinatedDevice& device) {
        EXPECT_EQ(outbox(device), 0);
        EXPECT_EQ(entityDifferences(syncedEntities(*device.database), "device",
                                    syncedEntities(server, kTwoDevicesAccountId), "server"),
                  QStringList());
    }
    // Neither device shows the person `id` or any event of theirs, and each holds what the
    // server holds.
    void expectGoneWithItsEvents(const QString& id) {
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_FALSE(runTask(firstOf(device->people->watchPerson(id))));
            EXPECT_EQ(device->count("SELECT count(*) FROM person_events WHERE person_id = ? AND "
                                    "deleted_at IS NULL",
                                    {id}),
                      0);
            expectInStepWithServer(*device);
        }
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
    QStringList day(CoordinatedDevice& device, QDate date = kDay) {
        return ConflictingDevices::day(device, date);
    }
    // The texts of the notes of the device's day `date`, in the day's order.
    QStringList dayTexts(CoordinatedDevice& device, QDate date) {
        QStringList texts;
        for (const QString& note : day(device, date)) texts << note.section(QLatin1Char('@'), 0, 0);
        return texts;
    }
    // Both devices synchronize twice (queued decisions go, and their answers come back to both);
    // then nothing waits and each device holds what the server holds.
    void expectSettledAsTheServer() {
        for (int sync = 0; sync < 2; ++sync) {
            a->synchronize();
            b->synchronize();
        }
        EXPECT_TRUE(listedWith(0).isEmpty());
        for (auto* device : {a.get(), b.get()}) {
            expectInStepWithServer(*device);
        }
    }
    void append(CoordinatedDevice& device, const QString& text, QDate date = kDay) {
        runTask(device.journal->appendNote(text, QDateTime(date, QTime(9, 0), QTimeZone::utc()),
                                           date, QUuid::createUuid().toString(QUuid::WithoutBraces),
                                           QUuid::createUuid().toString(QUuid::WithoutBraces)));
    }

    // How far the devices' clock moves at each reading; 0 stops it.
    qint64 clockStep = 1000;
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
        renamedOnBothDevices(QStringLiteral("Ann %1").arg(round));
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

// A's decision to keep B's name writes that name again, unchanged, as a new version. B renames
// the person again before it has pulled that version: the rename was made on what the server
// holds, so it goes on that version and stands on both devices; B is asked nothing (it was asked
// to choose between its rename and the name it had renamed).
TEST_F(TwoDeviceConflictsTest, ARenameOnANameADecisionWroteAgainUnchangedGoesWithoutAQuestion) {
    renamedOnBothDevices(QStringLiteral("Ann"));
    const auto conflicts = listedWith(1);
    ASSERT_EQ(conflicts.size(), 1);
    runTask(a->conflicts->resolve(conflicts.front().conflictId, SyncConflictResolution::keepServer,
                                  {}, {}));
    a->synchronize();
    ASSERT_EQ(serverPerson(), QStringLiteral("Bea v3"));

    savePerson(*b, QStringLiteral("Beatrice"));
    b->synchronize();
    EXPECT_EQ(b->count("SELECT count(*) FROM sync_conflicts"), 0);
    EXPECT_EQ(b->coordinator->status().phase(), SyncPhase::idle);
    expectSettledAsTheServer();
    EXPECT_EQ(serverPerson(), QStringLiteral("Beatrice v4"));
    EXPECT_EQ(personName(*a), serverPerson());
    EXPECT_EQ(personName(*b), serverPerson());
}

TEST_F(TwoDeviceConflictsTest, AJournalDayCreatedOnBothDevicesIsMerged) {
    append(*b, QStringLiteral("b1"));
    append(*b, QStringLiteral("b2"));
    b->synchronize();
    // A's day is created with its first note; the server already holds B's.
    append(*a, QStringLiteral("a1"));
    a->synchronize();

    // The conflict is listed once it is recorded (by the push) and again as the pull brings
    // the server's day, entry by entry.
    ASSERT_TRUE(processEventsUntil([this] {
        return !listed.empty() && listed.back().size() == 1 &&
               listed.back().front().serverNotes.size() == 2;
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
// the dropped notes: the day is listed again as a whole, with A's rejected notes and the
// server's edited note, and deciding it again keeps A's note on both devices (the new conflict
// used to be about the edited note alone, and deciding it dropped the rest of the first
// decision, A's note, everywhere).
TEST_F(TwoDeviceConflictsTest, AJournalDecisionRefusedOverANoteIsListedAgainAsTheWholeDay) {
    // Decided again either way, both devices end with the server's day. Keeping the server's day
    // takes B's edited note too: the pull that brought it ran while the first decision waited,
    // and that decision used to hold it back and lose it when the server refused the decision.
    for (const auto decision :
         {SyncConflictResolution::useLocal, SyncConflictResolution::keepServer}) {
        const bool local = decision == SyncConflictResolution::useLocal;
        SCOPED_TRACE(local ? "use local" : "keep server");
        const QDate date = local ? kDay : kDay.addDays(1);
        const JournalNoteRecord b1 = runTask(b->journal->appendNote(
            QStringLiteral("b1"), QDateTime(date, QTime(9, 0), QTimeZone::utc()), date,
            QUuid::createUuid().toString(QUuid::WithoutBraces),
            QUuid::createUuid().toString(QUuid::WithoutBraces)));
        b->synchronize();
        append(*a, QStringLiteral("a1"), date);
        a->synchronize();
        ASSERT_TRUE(processEventsUntil([this] {
            return !listed.empty() && listed.back().size() == 1 &&
                   !listed.back().front().serverNotes.isEmpty();
        }));
        const QString dayId = listed.back().front().entityId;
        runTask(a->conflicts->resolve(listed.back().front().conflictId,
                                      SyncConflictResolution::useLocal, {}, {}));
        JournalNoteRecord edited = b1;
        edited.rawContent = QStringLiteral("b1 edited");
        runTask(b->journal->saveNote(date, edited));
        b->synchronize();
        a->synchronize();

        ASSERT_TRUE(processEventsUntil([this] {
            return !listed.empty() && listed.back().size() == 1 &&
                   !listed.back().front().resolutionPending &&
                   !listed.back().front().serverNotes.isEmpty() &&
                   listed.back().front().serverNotes[0].payload.at("raw_content") == "b1 edited";
        }));
        const SyncConflictRecord again = listed.back().front();
        EXPECT_EQ(again.kind, SyncConflictKind::createCreateJournal);
        EXPECT_EQ(again.entityId, dayId);
        ASSERT_EQ(again.localNotes.size(), 1);
        EXPECT_EQ(again.localNotes[0].payload.at("raw_content"), "a1");
        runTask(a->conflicts->resolve(again.conflictId, decision, {}, {}));
        a->synchronize();
        b->synchronize();
        EXPECT_TRUE(listedWith(0).isEmpty());
        EXPECT_EQ(day(*a, date), (local ? QStringList{"a1@0"} : QStringList{"b1 edited@1024"}));
        EXPECT_EQ(day(*b, date), day(*a, date));
        EXPECT_EQ(outbox(*a), 0);
        EXPECT_TRUE(entityDifferences(syncedEntities(*a->database), "A",
                                      syncedEntities(server, kTwoDevicesAccountId), "server")
                        .isEmpty());
    }
}

// A's journal day is refused (B's day came first) and A edits its rejected note before deciding:
// the day lists only the server's notes on the server's side (A's note, which the archive moved
// into the server's day, used to be listed there too, and a decision naming it was refused for
// good), the edit waits for the decision (it used to go first and be refused, the server not
// knowing the note), and each decision leaves both devices with the server's entities.
TEST_F(TwoDeviceConflictsTest, ANoteEditedBeforeTheDayIsDecidedWaitsForTheDecision) {
    const std::vector<SyncConflictResolution> resolutions{
        SyncConflictResolution::keepServer, SyncConflictResolution::useLocal,
        SyncConflictResolution::mergePlaintextNotes};
    int round = 0;
    for (const auto resolution : resolutions) {
        SCOPED_TRACE(syncConflictResolutionText(resolution).toStdString());
        const QDate day = kDay.addDays(round++);
        const QDateTime at(day, QTime(9, 0), QTimeZone::utc());
        runTask(b->journal->appendNote(QStringLiteral("b1"), at, day,
                                       QUuid::createUuid().toString(QUuid::WithoutBraces),
                                       QUuid::createUuid().toString(QUuid::WithoutBraces)));
        b->synchronize();
        JournalNoteRecord a1 = runTask(a->journal->appendNote(
            QStringLiteral("a1"), at, day, QUuid::createUuid().toString(QUuid::WithoutBraces),
            QUuid::createUuid().toString(QUuid::WithoutBraces)));
        a->synchronize();
        a1.rawContent = QStringLiteral("a1 edited");
        runTask(a->journal->saveNote(day, a1));
        ASSERT_TRUE(processEventsUntil([this] {
            return !listed.empty() && listed.back().size() == 1 &&
                   !listed.back().front().serverNotes.isEmpty();
        }));
        const SyncConflictRecord conflict = listed.back().front();
        ASSERT_EQ(conflict.serverNotes.size(), 1);
        EXPECT_EQ(conflict.serverNotes[0].payload.at("raw_content"), "b1");
        ASSERT_EQ(conflict.localNotes.size(), 1);
        QSet<QString> local;
        QSet<QString> fromServer;
        if (resolution == SyncConflictResolution::mergePlaintextNotes) {
            local = {conflict.localNotes[0].entityId};
            fromServer = {conflict.serverNotes[0].entityId};
        }
        runTask(a->conflicts->resolve(conflict.conflictId, resolution, local, fromServer));
        expectSettledAsTheServer();
    }
}

// A starts a journal day offline and edits its note; B started the day first. Once A's day is
// refused, A edits B's note of the day while B edits it too: the pull holds B's version back
// behind A's queued edit, and A's edits of the day wait behind the decision (A's edited note
// stands in B's day, so they share its id). The day's server side is what the server holds,
// B's text at its version, so each decision passes (one that kept or dropped B's note used to
// be based on the held-back version, refused and listed again without end; only keeping the
// server's day passed). The two edits of B's note then meet as a conflict of their own, which
// A decides for its edit; no write is lost that no decision dropped.
TEST_F(TwoDeviceConflictsTest, EachDayDecisionPassesWhileAServerNoteIsHeldBehindALocalEdit) {
    const struct {
        const char* name;
        SyncConflictResolution resolution;
        SyncConflictKind noteConflict;  // of A's edit of B's note, after the day's decision
        QStringList day;                // the day's texts on the devices and the server
    } cases[] = {
        {"use local",
         SyncConflictResolution::useLocal,
         SyncConflictKind::editDelete,
         {"a1 edited", "b1 edited on A"}},
        {"merge",
         SyncConflictResolution::mergePlaintextNotes,
         SyncConflictKind::editEdit,
         {"a1 edited", "b1 edited on A"}},
        {"keep server",
         SyncConflictResolution::keepServer,
         SyncConflictKind::editEdit,
         {"b1 edited on A"}},
    };
    const auto newId = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    int round = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QDate date = kDay.addDays(round++);
        const QDateTime at(date, QTime(9, 0), QTimeZone::utc());
        JournalNoteRecord a1 =
            runTask(a->journal->appendNote(QStringLiteral("a1"), at, date, newId(), newId()));
        a1.rawContent = QStringLiteral("a1 edited");
        runTask(a->journal->saveNote(date, a1));
        const JournalNoteRecord b1 =
            runTask(b->journal->appendNote(QStringLiteral("b1"), at, date, newId(), newId()));
        b->synchronize();
        a->synchronize();
        for (auto& [device, text] : {std::pair{a.get(), QStringLiteral("b1 edited on A")},
                                     std::pair{b.get(), QStringLiteral("b1 edited on B")}}) {
            JournalNoteRecord edited = b1;
            edited.rawContent = text;
            runTask(device->journal->saveNote(date, edited));
        }
        b->synchronize();
        a->synchronize();

        // The server's side of the day holds B's edit at its version (it used to hold A's edit
        // at the version that A's edit was based on).
        ASSERT_TRUE(processEventsUntil([&] {
            return !listed.empty() && listed.back().size() == 1 &&
                   listed.back().front().serverNotes.size() == 1 &&
                   listed.back().front().serverNotes[0].serverVersion == 2 &&
                   listed.back().front().serverNotes[0].payload.at("raw_content") ==
                       "b1 edited on B";
        }));
        const SyncConflictRecord decided = listed.back().front();
        EXPECT_EQ(decided.kind, SyncConflictKind::createCreateJournal);
        EXPECT_EQ(decided.serverNotes[0].entityId, b1.id);
        ASSERT_EQ(decided.localNotes.size(), 1);
        QSet<QString> local;
        QSet<QString> fromServer;
        if (testCase.resolution == SyncConflictResolution::mergePlaintextNotes) {
            local = {a1.id};
            fromServer = {b1.id};
        }
        runTask(a->conflicts->resolve(decided.conflictId, testCase.resolution, local, fromServer));
        a->synchronize();
        b->synchronize();

        // The day is decided; A's edit of B's note is refused over B's edit (or the decision's
        // delete), not laid over it.
        ASSERT_TRUE(processEventsUntil([&] {
            return !listed.empty() && listed.back().size() == 1 &&
                   listed.back().front().kind != SyncConflictKind::createCreateJournal;
        }));
        const SyncConflictRecord note = listed.back().front();
        EXPECT_EQ(note.kind, testCase.noteConflict);
        EXPECT_EQ(note.entityId, b1.id);
        ASSERT_TRUE(note.local.payload());
        EXPECT_EQ(note.local.payload()->at("raw_content"), "b1 edited on A");
        if (!note.server.isDelete()) {
            EXPECT_EQ(note.server.payload()->at("raw_content"), "b1 edited on B");
        }
        runTask(a->conflicts->resolve(note.conflictId, SyncConflictResolution::useLocal, {}, {}));
        expectSettledAsTheServer();
        for (auto* device : {a.get(), b.get()}) {
            QStringList texts;
            for (const QString& entry : day(*device, date))
                texts << entry.section(QLatin1Char('@'), 0, 0);
            texts.sort();
            EXPECT_EQ(texts, testCase.day);
        }
    }
}

// A writes a note on a day that B started first and asks the server to delete it before the
// day is decided. A decision that drops the note (keeping the server's day, or a merge of the
// server's notes alone) drops it together with the delete that waited for it, and the delete
// is done: the note is gone everywhere and nothing waits (the delete used to go on its own, be
// refused for a note the server never held, and leave the note on A alone, with two refused
// rows in its outbox).
TEST_F(TwoDeviceConflictsTest, ADecisionThatDropsANoteAskedToBeDeletedCompletesTheDelete) {
    const struct {
        SyncConflictResolution resolution;
        QStringList day;
    } cases[] = {
        {SyncConflictResolution::keepServer, {"b1@1024"}},
        {SyncConflictResolution::mergePlaintextNotes, {"b1@0"}},
    };
    int round = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(syncConflictResolutionText(testCase.resolution).toStdString());
        const QDate date = kDay.addDays(round++);
        append(*b, QStringLiteral("b1"), date);
        b->synchronize();
        const JournalNoteRecord a1 = runTask(a->journal->appendNote(
            QStringLiteral("a1"), QDateTime(date, QTime(9, 0), QTimeZone::utc()), date,
            QUuid::createUuid().toString(QUuid::WithoutBraces),
            QUuid::createUuid().toString(QUuid::WithoutBraces)));
        const LinkedDeleteTicket ticket = runTask(a->linkedDeletes->deleteNote(a1.id));
        EXPECT_EQ(ticket.state, LinkedDeleteState::pending);
        a->synchronize();
        ASSERT_TRUE(processEventsUntil([this] {
            return !listed.empty() && listed.back().size() == 1 &&
                   listed.back().front().serverNotes.size() == 1;
        }));
        const SyncConflictRecord conflict = listed.back().front();
        runTask(a->conflicts->resolve(conflict.conflictId, testCase.resolution, {},
                                      {conflict.serverNotes[0].entityId}));
        expectSettledAsTheServer();
        EXPECT_EQ(day(*a, date), testCase.day);
        EXPECT_EQ(day(*b, date), testCase.day);
        EXPECT_EQ(runTask(a->linkedDeletes->refresh(ticket)).state, LinkedDeleteState::applied);
    }
}

// A edits a page and then deletes it while B deletes it; A's edit meets B's delete:
// keeping its edit (use local) revives the page on the server, and A's later delete, which
// waited for the decision, deletes it again everywhere (the acknowledged decision used to
// revive A's row over its own later delete, so that A alone kept the page).
TEST_F(TwoDeviceConflictsTest, ALaterLocalChangeKeepsItsRowOverAnAcknowledgedDecision) {
    PrivatePageRecord page =
        pageRecord(twoDevicesId('e', 1), QStringLiteral("Plans"), QStringLiteral("text"));
    runTask(a->pages->savePage(page));
    a->synchronize();
    b->synchronize();
    page.content = PageContent::fromText(QStringLiteral("edited"));
    runTask(a->pages->savePage(page));
    runTask(a->pages->deletePage(page.id));
    runTask(b->pages->deletePage(page.id));
    b->synchronize();
    a->synchronize();
    const auto conflicts = listedWith(1);
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts.front().kind, SyncConflictKind::editDelete);
    runTask(a->conflicts->resolve(conflicts.front().conflictId, SyncConflictResolution::useLocal,
                                  {}, {}));
    a->synchronize();
    b->synchronize();
    a->synchronize();
    EXPECT_TRUE(listedWith(0).isEmpty());
    EXPECT_EQ(outbox(*a), 0);
    EXPECT_TRUE(server.entity(kTwoDevicesAccountId, "document", page.id.toStdString())->deleted);
    for (auto* device : {a.get(), b.get()}) {
        EXPECT_EQ(
            device->count("SELECT count(*) FROM documents WHERE id = ? AND deleted_at IS NULL",
                          {page.id}),
            0);
        EXPECT_EQ(entityDifferences(syncedEntities(*device->database), "device",
                                    syncedEntities(server, kTwoDevicesAccountId), "server"),
                  QStringList());
    }
}

// A's save of a person with a new fact is refused over the person (B renamed it), and B's fact
// at the same place then makes A's fact give way, by a move of the sync engine's own stamped in
// the same millisecond as the refused save. Once the user decides, the fact's creation goes again
// in the refused save's place, ahead of the move: the fact reaches the server and B and stays on
// A (the move used to go first, was refused as a change of a fact the server did not know, and
// its undo lost the fact on A).
TEST_F(TwoDeviceConflictsTest, AFactOfADecidedSaveGoesAheadOfTheMoveQueuedAfterIt) {
    int n = 0;
    for (const auto& [resolution, name] :
         {std::pair{SyncConflictResolution::keepServer, QStringLiteral("Ann B")},
          std::pair{SyncConflictResolution::useLocal, QStringLiteral("Ann A")}}) {
        SCOPED_TRACE(syncConflictResolutionText(resolution).toStdString());
        PersonRecord person;
        person.id = twoDevicesId('b', ++n);
        person.displayName = QStringLiteral("Ann");
        runTask(a->people->savePerson(person));
        a->synchronize();
        b->synchronize();
        person.displayName = QStringLiteral("Ann B");
        person.facts = {QStringLiteral("Plays chess")};
        runTask(b->people->savePerson(person));
        b->synchronize();
        clockStep = 0;
        person.displayName = QStringLiteral("Ann A");
        person.facts = {QStringLiteral("Likes tea")};
        runTask(a->people->savePerson(person));
        a->synchronize();
        clockStep = 1000;
        const auto conflicts = runTask(firstOf(a->conflicts->watchUnresolved()));
        ASSERT_EQ(conflicts.size(), 1);
        EXPECT_EQ(conflicts.front().entityId, person.id);
        runTask(a->conflicts->resolve(conflicts.front().conflictId, resolution, {}, {}));
        for (int round = 0; round < 3; ++round) {
            a->synchronize();
            b->synchronize();
        }
        const QStringList both{QStringLiteral("Likes tea"), QStringLiteral("Plays chess")};
        QStringList onServer;
        for (const auto& row :
             a->rows("SELECT id FROM person_facts WHERE person_id = ?", {person.id})) {
            const auto fact =
                server.entity(kTwoDevicesAccountId, "person_fact", row.text("id").toStdString());
            if (fact && !fact->deleted)
                onServer << QString::fromStdString(fact->payload.at("value").get<std::string>());
        }
        onServer.sort();
        EXPECT_EQ(onServer, both);
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            QStringList facts;
            for (const auto& row :
                 device->rows("SELECT value FROM person_facts WHERE person_id = ? AND deleted_at "
                              "IS NULL ORDER BY value",
                              {person.id})) {
                facts << row.text("value");
            }
            EXPECT_EQ(facts, both);
            EXPECT_EQ(device->rows("SELECT display_name FROM people WHERE id = ?", {person.id})
                          .at(0)
                          .text("display_name"),
                      name);
            expectInStepWithServer(*device);
        }
    }
}

// A deletes a person while B adds an event to it and edits it. A's delete is refused (B's edit
// came first); A's pull meets B's event under the person deleted here and brings the person back
// for it (an add wins over a concurrent delete), with a change of the sync engine's own that
// waits behind the refused delete, as A held the person. The user's decision on the person then
// settles what it is: keeping the server's person keeps B's edit and event (the waiting revival
// used to go after the decision and bring back the person as A held it before: B's edit lost
// everywhere).
TEST_F(TwoDeviceConflictsTest, ADecisionOnAPersonSettlesARevivalQueuedBeforeIt) {
    int n = 0;
    for (const auto& [resolution, live] : {std::pair{SyncConflictResolution::keepServer, true}}) {
        SCOPED_TRACE(syncConflictResolutionText(resolution).toStdString());
        PersonRecord person;
        person.id = twoDevicesId('b', 10 + ++n);
        person.displayName = QStringLiteral("Ann");
        runTask(b->people->savePerson(person));
        b->synchronize();
        a->synchronize();
        runTask(a->people->deletePerson(person.id));
        PersonEventRecord event;
        event.id = twoDevicesId('c', n);
        event.personId = person.id;
        event.occurredOn = kDay;
        event.title = QStringLiteral("Lunch");
        event.details = QStringLiteral("At noon");
        runTask(b->people->saveEvent(event));
        b->synchronize();
        person.importantNow = QStringLiteral("Moving house");
        runTask(b->people->savePerson(person));
        b->synchronize();
        a->synchronize();
        const auto conflicts = runTask(firstOf(a->conflicts->watchUnresolved()));
        ASSERT_EQ(conflicts.size(), 1);
        EXPECT_EQ(conflicts.front().entityId, person.id);
        EXPECT_EQ(conflicts.front().kind, SyncConflictKind::editDelete);
        runTask(a->conflicts->resolve(conflicts.front().conflictId, resolution, {}, {}));
        for (int round = 0; round < 3; ++round) {
            a->synchronize();
            b->synchronize();
        }
        const auto onServer =
            server.entity(kTwoDevicesAccountId, "person", person.id.toStdString());
        ASSERT_TRUE(onServer);
        EXPECT_EQ(!onServer->deleted, live);
        if (live) EXPECT_EQ(onServer->payload.at("important_now"), "Moving house");
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(device->count("SELECT count(*) FROM people WHERE id = ? AND important_now = "
                                    "'Moving house' AND deleted_at IS NULL",
                                    {person.id}),
                      live ? 1 : 0);
            EXPECT_EQ(device->count("SELECT count(*) FROM person_events WHERE id = ? AND "
                                    "deleted_at IS NULL",
                                    {event.id}),
                      live ? 1 : 0);
            expectInStepWithServer(*device);
        }
    }
}

// B deletes a person that the server holds changed (A renamed it); B's delete, with the deletes
// of the events B held under the person (one of which B edited just before), is refused. Keeping
// the server's person keeps its events on both devices (the deletes of the events went again on
// their own after the decision and left the kept person without them everywhere). A person that
// A only brought back as it was, for an event A did not know of when it deleted the person, holds
// nothing B did not see: B's delete goes on it, the user asked nothing, and the person is gone
// with its events everywhere.
TEST_F(TwoDeviceConflictsTest, KeepingTheServersPersonOverALocalDeleteKeepsItsChildren) {
    enum class Server { renamed, broughtBack };
    int n = 0;
    for (const Server held : {Server::renamed, Server::broughtBack}) {
        SCOPED_TRACE(held == Server::renamed ? "renamed" : "brought back");
        ++n;
        PersonRecord person;
        person.id = twoDevicesId('b', 20 + n);
        person.displayName = QStringLiteral("Ann");
        runTask(a->people->savePerson(person));
        PersonEventRecord lunch;
        lunch.id = twoDevicesId('c', 20 + n);
        lunch.personId = person.id;
        lunch.occurredOn = kDay;
        lunch.title = QStringLiteral("Lunch");
        runTask(a->people->saveEvent(lunch));
        a->synchronize();
        b->synchronize();
        PersonEventRecord walk = lunch;
        walk.id = twoDevicesId('c', 30 + n);
        walk.title = QStringLiteral("Walk");
        if (held == Server::renamed) {
            person.displayName = QStringLiteral("Ann A");
            runTask(a->people->savePerson(person));
            runTask(a->people->saveEvent(walk));
            a->synchronize();
        } else {
            // B adds an event that A does not know when it deletes the person; A's pull then
            // brings the person back for it.
            runTask(b->people->saveEvent(walk));
            b->synchronize();
            runTask(a->people->deletePerson(person.id));
            a->synchronize();
            a->synchronize();
        }
        if (held == Server::renamed) {
            // B's edit of the lunch goes ahead of its delete and is taken; the lunch comes back
            // with it, at the version the server gave it.
            lunch.title = QStringLiteral("Lunch at noon");
            runTask(b->people->saveEvent(lunch));
        }
        runTask(b->people->deletePerson(person.id));
        b->synchronize();
        if (held == Server::broughtBack) {
            EXPECT_TRUE(runTask(firstOf(b->conflicts->watchUnresolved())).isEmpty());
            a->synchronize();
            EXPECT_TRUE(
                server.entity(kTwoDevicesAccountId, "person", person.id.toStdString())->deleted);
            expectGoneWithItsEvents(person.id);
            continue;
        }
        ASSERT_EQ(server.entity(kTwoDevicesAccountId, "person", person.id.toStdString())->deleted,
                  false);
        const auto conflicts = runTask(firstOf(b->conflicts->watchUnresolved()));
        ASSERT_EQ(conflicts.size(), 1);
        EXPECT_EQ(conflicts.front().entityId, person.id);
        EXPECT_EQ(conflicts.front().kind, SyncConflictKind::editDelete);
        runTask(b->conflicts->resolve(conflicts.front().conflictId,
                                      SyncConflictResolution::keepServer, {}, {}));
        for (int round = 0; round < 2; ++round) {
            b->synchronize();
            a->synchronize();
        }
        const QString name = QStringLiteral("Ann A");
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            const auto shown = runTask(firstOf(device->people->watchPerson(person.id)));
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->displayName, name);
            QStringList events;
            for (const auto& event : runTask(firstOf(device->people->watchEvents(person.id))))
                events << event.title;
            events.sort();
            EXPECT_EQ(events,
                      (QStringList{QStringLiteral("Lunch at noon"), QStringLiteral("Walk")}));
            expectInStepWithServer(*device);
        }
    }
}

// B edits a person that A has deleted (an alias and a fact added) and, while that conflict
// waits, adds an event to the person. Letting the person go (the server's side) deletes what B
// added under it, and none of it reaches the server: it used to go after the decision, a push at
// a time, and then its deletes; A, pulling between them, brought the person back for the new
// rows (an add wins over a concurrent delete), and the person stayed, with no child left, once
// their deletes came: A's delete was lost.
TEST_F(TwoDeviceConflictsTest, LettingAPersonGoTakesWhatWasAddedUnderItWhileTheConflictWaited) {
    PersonRecord person;
    person.id = twoDevicesId('b', 50);
    person.displayName = QStringLiteral("Ann");
    runTask(b->people->savePerson(person));
    b->synchronize();
    a->synchronize();
    runTask(a->people->deletePerson(person.id));
    a->synchronize();
    person.aliases = {QStringLiteral("Annie")};
    person.facts = {QStringLiteral("Plays chess")};
    runTask(b->people->savePerson(person));
    b->synchronize();
    PersonEventRecord event;
    event.id = twoDevicesId('c', 50);
    event.personId = person.id;
    event.occurredOn = kDay;
    event.title = QStringLiteral("Lunch");
    runTask(b->people->saveEvent(event));
    b->synchronize();
    const auto conflicts = runTask(firstOf(b->conflicts->watchUnresolved()));
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts.front().entityId, person.id);
    EXPECT_EQ(conflicts.front().kind, SyncConflictKind::editDelete);
    runTask(b->conflicts->resolve(conflicts.front().conflictId, SyncConflictResolution::keepServer,
                                  {}, {}));
    // The decision goes, and what B queued after it meets a failure; A pulls meanwhile.
    server.queueFault(FakeServerRoute::push,
                      FakeServerFault::error(500, "database_unavailable").after(2));
    b->synchronize();
    server.clearFaults();
    a->synchronize();
    for (int round = 0; round < 3; ++round) {
        b->synchronize();
        a->synchronize();
    }
    const auto onServer = server.entity(kTwoDevicesAccountId, "person", person.id.toStdString());
    ASSERT_TRUE(onServer);
    EXPECT_TRUE(onServer->deleted);
    EXPECT_FALSE(server.entity(kTwoDevicesAccountId, "person_event", event.id.toStdString()));
    expectGoneWithItsEvents(person.id);
}

// B completes a task of a page and deletes the page, while A edits the page; the completion is
// taken and the delete refused. Keeping the server's page keeps the task, completed, at the
// version the server gave the completion (it came back at the version before it, and a later
// change of the server's never reached B).
TEST_F(TwoDeviceConflictsTest,
       KeepingTheServersPageOverALocalDeleteKeepsItsTasksAsTheServerHoldsThem) {
    PrivatePageRecord page =
        pageRecord(twoDevicesId('e', 40), QStringLiteral("Plans"), QStringLiteral("text"));
    runTask(a->pages->savePage(page));
    RepositoryTaskRecord task = taskRecord(twoDevicesId('f', 40), QStringLiteral("Call"), 1024);
    task.documentId = page.id;
    runTask(a->tasks->saveTask(task));
    a->synchronize();
    b->synchronize();
    page.content = PageContent::fromText(QStringLiteral("edited"));
    runTask(a->pages->savePage(page));
    a->synchronize();
    runTask(b->tasks->setStatus(task.id, RepositoryTaskStatus::completed));
    runTask(b->pages->deletePage(page.id));
    b->synchronize();
    const auto conflicts = runTask(firstOf(b->conflicts->watchUnresolved()));
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts.front().entityId, page.id);
    runTask(b->conflicts->resolve(conflicts.front().conflictId, SyncConflictResolution::keepServer,
                                  {}, {}));
    for (int sync = 0; sync < 2; ++sync) {
        b->synchronize();
        a->synchronize();
    }
    for (auto* device : {a.get(), b.get()}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        EXPECT_EQ(device->count("SELECT count(*) FROM notes WHERE id = ? AND task_status = "
                                "'completed' AND deleted_at IS NULL",
                                {task.id}),
                  1);
        expectInStepWithServer(*device);
    }
}

// B deletes a note while A gives it a hashtag. B's delete is refused (A's edit came first), and
// B's pull meets A's tag link under the note deleted here: the link's delete goes with B's delete
// of the note, so the user's decision settles both. Keeping the server's note keeps its link on
// both devices (the link was deleted on the server at once, and the kept note lost its hashtag's
// link everywhere); deleting the note deletes its link everywhere.
TEST_F(TwoDeviceConflictsTest, ATagLinkAddedToANoteDeletedHereFollowsTheDecisionOnTheNote) {
    int round = 0;
    for (const auto decision :
         {SyncConflictResolution::keepServer, SyncConflictResolution::useLocal}) {
        SCOPED_TRACE(syncConflictResolutionText(decision).toStdString());
        const bool kept = decision == SyncConflictResolution::keepServer;
        const QDate date = kDay.addDays(round++);
        JournalNoteRecord note = runTask(a->journal->appendNote(
            QStringLiteral("a1"), QDateTime(date, QTime(9, 0), QTimeZone::utc()), date,
            QUuid::createUuid().toString(QUuid::WithoutBraces),
            QUuid::createUuid().toString(QUuid::WithoutBraces)));
        a->synchronize();
        b->synchronize();
        runTask(b->journal->deleteNote(note.id));
        note.rawContent = QStringLiteral("a1 #errand");
        runTask(a->journal->saveNote(date, note));
        a->synchronize();
        const SqlRows links = a->rows("SELECT id FROM note_tags WHERE note_id = ?", {note.id});
        ASSERT_EQ(links.size(), 1u);
        const std::string link = links.front().text("id").toStdString();
        b->synchronize();
        b->synchronize();
        const auto conflicts = runTask(firstOf(b->conflicts->watchUnresolved()));
        ASSERT_EQ(conflicts.size(), 1);
        EXPECT_EQ(conflicts.front().entityId, note.id);
        EXPECT_EQ(conflicts.front().kind, SyncConflictKind::editDelete);
        runTask(b->conflicts->resolve(conflicts.front().conflictId, decision, {}, {}));
        for (int sync = 0; sync < 2; ++sync) {
            b->synchronize();
            a->synchronize();
        }
        EXPECT_EQ(server.entity(kTwoDevicesAccountId, "note_tag", link)->deleted, !kept);
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(day(*device, date),
                      kept ? QStringList{QStringLiteral("a1 #errand@1024")} : QStringList());
            EXPECT_EQ(device->count("SELECT count(*) FROM note_tags WHERE note_id = ? AND "
                                    "deleted_at IS NULL",
                                    {note.id}),
                      kept ? 1 : 0);
            expectInStepWithServer(*device);
        }
    }
}

// A writes a note with a hashtag on a day that B started first, and changes its tag link before
// the day is decided: the link comes with the day, or with a later edit and goes with the next
// one, or goes with the note's delete. Keeping the server's day drops the note with its links and
// their changes: no link reaches the server without its note, nothing is refused, and the delete
// is done (the link of the day went again on its own and reached the server, naming a note it
// never held; a later delete of a link was refused for good as one of an unknown entity, and a
// linked delete with a link was refused and left the note on A alone).
TEST_F(TwoDeviceConflictsTest, TheTagLinksOfANoteADecisionDropsGoWithIt) {
    enum class Link { withTheDay, addedAndRemoved, deletedWithTheNote };
    int round = 0;
    for (const Link link : {Link::withTheDay, Link::addedAndRemoved, Link::deletedWithTheNote}) {
        SCOPED_TRACE(round);
        const QDate date = kDay.addDays(round++);
        append(*b, QStringLiteral("b1"), date);
        b->synchronize();
        JournalNoteRecord a1 = runTask(a->journal->appendNote(
            link == Link::addedAndRemoved ? QStringLiteral("a1") : QStringLiteral("a1 #errand"),
            QDateTime(date, QTime(9, 0), QTimeZone::utc()), date,
            QUuid::createUuid().toString(QUuid::WithoutBraces),
            QUuid::createUuid().toString(QUuid::WithoutBraces)));
        if (link == Link::addedAndRemoved) {
            a1.rawContent = QStringLiteral("a1 #errand");
            runTask(a->journal->saveNote(date, a1));
        }
        const SqlRows links = a->rows("SELECT id FROM note_tags WHERE note_id = ?", {a1.id});
        ASSERT_EQ(links.size(), 1u);
        std::optional<LinkedDeleteTicket> ticket;
        if (link == Link::addedAndRemoved) {
            a1.rawContent = QStringLiteral("a1 edited");
            runTask(a->journal->saveNote(date, a1));
        } else if (link == Link::deletedWithTheNote) {
            ticket = runTask(a->linkedDeletes->deleteNote(a1.id));
        }
        a->synchronize();
        ASSERT_TRUE(processEventsUntil([this] {
            return !listed.empty() && listed.back().size() == 1 &&
                   listed.back().front().serverNotes.size() == 1;
        }));
        const SyncConflictRecord conflict = listed.back().front();
        runTask(
            a->conflicts->resolve(conflict.conflictId, SyncConflictResolution::keepServer, {}, {}));
        expectSettledAsTheServer();
        EXPECT_NE(a->coordinator->status().phase(), SyncPhase::failed);
        EXPECT_FALSE(server.entity(kTwoDevicesAccountId, "note_tag",
                                   links.front().text("id").toStdString()));
        EXPECT_EQ(day(*a, date), QStringList{"b1@1024"});
        EXPECT_EQ(day(*b, date), QStringList{"b1@1024"});
        if (ticket)
            EXPECT_EQ(runTask(a->linkedDeletes->refresh(*ticket)).state,
                      LinkedDeleteState::applied);
    }
}

// A's journal day is refused (B's day came first) and the pull after the push fails, so A does
// not hold B's day yet when the user saves the note from the screen that still shows it, its
// hashtag taken out: the save makes A's day again, without the tag link. The pull then brings
// B's day, into which A's day is merged. The refused mutation stays as it was refused: the day
// is listed with A's note, and each decision leaves no link of the note anywhere (the merge used
// to take the day out of the refused mutation too: the conflict listed no note of A's, and once
// decided, the note's first save went again with its link, which no change deleted after). The
// same holds when the hashtag was taken out before the push: the link's delete, queued then,
// goes after the link (sent alone, it was refused, and the note's edit was undone with it).
TEST_F(TwoDeviceConflictsTest, ADayMadeAgainBeforeTheServersDayArrivesKeepsItsRefusedNotes) {
    const struct {
        SyncConflictResolution resolution;
        bool editedBeforeThePush;
        QString day;  // the day's note on both devices once decided
    } cases[] = {
        {SyncConflictResolution::keepServer, false, QStringLiteral("b1")},
        {SyncConflictResolution::useLocal, false, QStringLiteral("a1 edited")},
        {SyncConflictResolution::useLocal, true, QStringLiteral("a1 edited")},
    };
    int round = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(syncConflictResolutionText(testCase.resolution).toStdString() +
                     (testCase.editedBeforeThePush ? " edited before the push" : ""));
        const QDate date = kDay.addDays(round++);
        append(*b, QStringLiteral("b1"), date);
        b->synchronize();
        JournalNoteRecord a1 = runTask(a->journal->appendNote(
            QStringLiteral("a1 #errand"), QDateTime(date, QTime(9, 0), QTimeZone::utc()), date,
            QUuid::createUuid().toString(QUuid::WithoutBraces),
            QUuid::createUuid().toString(QUuid::WithoutBraces)));
        const SqlRows links = a->rows("SELECT id FROM note_tags WHERE note_id = ?", {a1.id});
        ASSERT_EQ(links.size(), 1u);
        a1.rawContent = QStringLiteral("a1 edited");
        if (testCase.editedBeforeThePush) {
            runTask(a->journal->saveNote(date, a1));
        } else {
            server.queueFault(FakeServerRoute::pull, FakeServerFault::error(404, "not_found"));
            a->synchronize();
            ASSERT_EQ(day(*a, date), QStringList());
            runTask(a->journal->saveNote(date, a1));
        }
        a->synchronize();

        ASSERT_TRUE(processEventsUntil([this] {
            return !listed.empty() && listed.back().size() == 1 &&
                   listed.back().front().serverNotes.size() == 1;
        }));
        const SyncConflictRecord conflict = listed.back().front();
        EXPECT_EQ(conflict.kind, SyncConflictKind::createCreateJournal);
        ASSERT_EQ(conflict.localNotes.size(), 1);
        EXPECT_EQ(conflict.localNotes[0].entityId, a1.id);
        EXPECT_EQ(conflict.localNotes[0].payload.at("raw_content"), "a1 edited");
        runTask(a->conflicts->resolve(conflict.conflictId, testCase.resolution, {}, {}));
        expectSettledAsTheServer();
        const auto link =
            server.entity(kTwoDevicesAccountId, "note_tag", links.front().text("id").toStdString());
        EXPECT_TRUE(!link || link->deleted);
        for (auto* device : {a.get(), b.get()}) {
            EXPECT_EQ(device->count("SELECT count(*) FROM note_tags WHERE note_id = ? AND "
                                    "deleted_at IS NULL",
                                    {a1.id}),
                      0);
            const QStringList notes = day(*device, date);
            ASSERT_EQ(notes.size(), 1);
            EXPECT_EQ(notes.front().section(QLatin1Char('@'), 0, 0), testCase.day);
        }
    }
}

// A edits a page and deletes it while B edits the page and its task. A's edit is refused and A
// keeps B's page; A's delete, queued before that decision, is refused over the task, and A keeps
// B's task too. The page's delete, refused only because it came with the task's, goes again on
// the version it was made on: it meets B's page as a conflict of its own, and keeping B's page
// leaves it, with B's text, everywhere (the delete went again on the version the first decision
// gave the page here, was taken, and the page came back for the kept task with A's text, which
// the user had decided against).
TEST_F(TwoDeviceConflictsTest,
       ADeleteQueuedBeforeAKeepServerDecisionMeetsThePageAgainOnceRequeued) {
    PrivatePageRecord page =
        pageRecord(twoDevicesId('e', 50), QStringLiteral("Plans"), QStringLiteral("text"));
    runTask(b->pages->savePage(page));
    RepositoryTaskRecord task = taskRecord(twoDevicesId('f', 50), QStringLiteral("Call"), 1024);
    task.documentId = page.id;
    runTask(b->tasks->saveTask(task));
    b->synchronize();
    a->synchronize();
    page.content = PageContent::fromText(QStringLiteral("B's text"));
    runTask(b->pages->savePage(page));
    task.rawContent = QStringLiteral("Call at noon");
    runTask(b->tasks->saveTask(task));
    b->synchronize();
    PrivatePageRecord mine = page;
    mine.content = PageContent::fromText(QStringLiteral("A's text"));
    runTask(a->pages->savePage(mine));
    runTask(a->pages->deletePage(page.id));

    a->synchronize();
    const auto edited = listedWith(1);
    ASSERT_EQ(edited.size(), 1);
    EXPECT_EQ(edited.front().kind, SyncConflictKind::editEdit);
    EXPECT_EQ(edited.front().entityId, page.id);
    runTask(a->conflicts->resolve(edited.front().conflictId, SyncConflictResolution::keepServer, {},
                                  {}));
    a->synchronize();
    ASSERT_TRUE(processEventsUntil([&] {
        return !listed.empty() && listed.back().size() == 1 &&
               listed.back().front().entityId == task.id;
    }));
    const SyncConflictRecord deleted = listed.back().front();
    EXPECT_EQ(deleted.kind, SyncConflictKind::editDelete);
    runTask(a->conflicts->resolve(deleted.conflictId, SyncConflictResolution::keepServer, {}, {}));
    a->synchronize();

    const auto left = runTask(firstOf(a->conflicts->watchUnresolved()));
    ASSERT_EQ(left.size(), 1);
    const SyncConflictRecord again = left.front();
    EXPECT_EQ(again.entityId, page.id);
    EXPECT_EQ(again.kind, SyncConflictKind::editDelete);
    EXPECT_TRUE(again.local.isDelete());
    runTask(a->conflicts->resolve(again.conflictId, SyncConflictResolution::keepServer, {}, {}));
    expectSettledAsTheServer();
    const auto onServer = server.entity(kTwoDevicesAccountId, "document", page.id.toStdString());
    ASSERT_TRUE(onServer.has_value());
    EXPECT_FALSE(onServer->deleted);
    EXPECT_EQ(onServer->payload.at("content"), page.content.toStdString());
    for (auto* device : {a.get(), b.get()}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        EXPECT_EQ(device->count("SELECT count(*) FROM notes WHERE id = ? AND raw_content = ? AND "
                                "deleted_at IS NULL",
                                {task.id, QStringLiteral("Call at noon")}),
                  1);
    }
}

// A edits a page while B deletes it and makes another page of its title. A's edit is refused;
// A's pull brings B's page, before which A's page gives way under a numbered title, by a change
// of the sync engine's own that waits behind the refused edit. Keeping the server's side (the
// delete) settles that change too: the page is deleted everywhere and B's page keeps the title
// (the new title used to go after the decision and bring the page back, with A's edit).
TEST_F(TwoDeviceConflictsTest, ADecisionThatDeletesAPageSettlesItsNewTitleQueuedBeforeIt) {
    PrivatePageRecord page =
        pageRecord(twoDevicesId('e', 20), QStringLiteral("Plans"), QStringLiteral("text"));
    runTask(a->pages->savePage(page));
    a->synchronize();
    b->synchronize();
    runTask(b->pages->deletePage(page.id));
    PrivatePageRecord other = page;
    other.id = twoDevicesId('e', 21);
    other.content = PageContent::fromText(QStringLiteral("B's plans"));
    runTask(b->pages->savePage(other));
    b->synchronize();
    page.content = PageContent::fromText(QStringLiteral("edited"));
    runTask(a->pages->savePage(page));
    a->synchronize();
    const auto conflicts = listedWith(1);
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts.front().kind, SyncConflictKind::editDelete);
    runTask(a->conflicts->resolve(conflicts.front().conflictId, SyncConflictResolution::keepServer,
                                  {}, {}));
    expectSettledAsTheServer();
    EXPECT_TRUE(server.entity(kTwoDevicesAccountId, "document", page.id.toStdString())->deleted);
    for (auto* device : {a.get(), b.get()}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        QStringList pages;
        for (const auto& row : device->rows("SELECT id, title FROM documents WHERE document_type "
                                            "= 'page' AND deleted_at IS NULL ORDER BY id"))
            pages << row.text("id") + QLatin1Char(' ') + row.text("title");
        EXPECT_EQ(pages, QStringList{other.id + QStringLiteral(" Plans")});
    }
}

}  // namespace

// A asks the server to delete a note with a hashtag while B edits the note; A's delete is refused
// and A keeps the server's note. The delete of the note's tag link went with the delete of the
// note, which the user decided against: the link stays on both devices and the server (it went
// again on its own and was deleted on the server while A, whose delete had changed no row,
// still held it).
TEST_F(TwoDeviceConflictsTest, KeepingTheServersNoteOverADeleteAskedForKeepsItsTagLink) {
    JournalNoteRecord note = runTask(a->journal->appendNote(
        QStringLiteral("a1 #errand"), QDateTime(kDay, QTime(9, 0), QTimeZone::utc()), kDay,
        QUuid::createUuid().toString(QUuid::WithoutBraces),
        QUuid::createUuid().toString(QUuid::WithoutBraces)));
    a->synchronize();
    b->synchronize();
    note.rawContent = QStringLiteral("a1 edited #errand");
    runTask(b->journal->saveNote(kDay, note));
    b->synchronize();
    runTask(a->linkedDeletes->deleteNote(note.id));
    a->synchronize();
    const auto conflicts = listedWith(1);
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts.front().entityId, note.id);
    EXPECT_EQ(conflicts.front().kind, SyncConflictKind::editDelete);
    runTask(a->conflicts->resolve(conflicts.front().conflictId, SyncConflictResolution::keepServer,
                                  {}, {}));
    expectSettledAsTheServer();
    for (auto* device : {a.get(), b.get()}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        EXPECT_EQ(day(*device), QStringList{QStringLiteral("a1 edited #errand@1024")});
        EXPECT_EQ(device->count("SELECT count(*) FROM note_tags WHERE note_id = ? AND deleted_at "
                                "IS NULL",
                                {note.id}),
                  1);
    }
}

namespace {

// A journal day started on both devices; A adds a note to the server's day while the conflict
// waits, keeps its own day, and the answer to the decision's push (or the pull after it) is lost
// or cut short. A is closed and opened again before it synchronizes anew: the decision goes
// once, every note A wrote stays (the one added meanwhile too), B's note goes as decided, and
// both devices hold what the server holds.
TEST_F(TwoDeviceConflictsTest, ADecisionWhoseAnswerIsLostSurvivesTheAppBeingClosed) {
    const struct {
        const char* name;
        FakeServerRoute route;
        FakeServerFault fault;
    } cases[] = {
        {"closed after the push committed", FakeServerRoute::push,
         FakeServerFault::closeAfterCommit()},
        {"push answer cut short", FakeServerRoute::push, FakeServerFault::invalidBodyAfterCommit()},
        {"server error after the push committed", FakeServerRoute::push,
         FakeServerFault::errorAfterCommit()},
        {"pull answer cut short", FakeServerRoute::pull, FakeServerFault::truncatedBody()},
    };
    int round = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QDate date = kDay.addDays(round++);
        append(*b, QStringLiteral("b1"), date);
        b->synchronize();
        append(*a, QStringLiteral("a1"), date);
        a->synchronize();
        append(*a, QStringLiteral("a2"), date);
        a->synchronize();
        ASSERT_TRUE(processEventsUntil([this] {
            return !listed.empty() && listed.back().size() == 1 &&
                   listed.back().front().serverNotes.size() == 1;
        }));
        runTask(a->conflicts->resolve(listed.back().front().conflictId,
                                      SyncConflictResolution::useLocal, {}, {}));
        server.queueFault(testCase.route, testCase.fault);
        a->synchronize();

        listening.cancel();
        a->reopen();
        listed.clear();
        listening = a->conflicts->watchUnresolved().listen(
            [this](const QList<SyncConflictRecord>& list) { listed.push_back(list); });
        expectSettledAsTheServer();
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            QStringList texts = dayTexts(*device, date);
            texts.sort();
            EXPECT_EQ(texts, (QStringList{"a1", "a2"}));
        }
    }
}

}  // namespace

namespace {

// B and A start the same journal day, A's day is refused, and B deletes its notes (and with
// them the day) before A's user decides. A's notes stay unless the decision drops them: the
// conflict is still there to decide (or settled without asking, keeping A's notes), and each
// decision ends with both devices and the server holding the same day.
TEST_F(TwoDeviceConflictsTest, ADayDeletedOnTheOtherDeviceBeforeTheDecisionKeepsTheNotesKeptHere) {
    const struct {
        SyncConflictResolution resolution;
        bool keepsLocal;
    } cases[] = {
        {SyncConflictResolution::useLocal, true},
        {SyncConflictResolution::mergePlaintextNotes, true},
        {SyncConflictResolution::keepServer, false},
    };
    int round = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(syncConflictResolutionText(testCase.resolution).toStdString());
        const QDate date = kDay.addDays(10 + round++);
        const JournalNoteRecord b1 = runTask(b->journal->appendNote(
            QStringLiteral("b1"), QDateTime(date, QTime(9, 0), QTimeZone::utc()), date,
            QUuid::createUuid().toString(QUuid::WithoutBraces),
            QUuid::createUuid().toString(QUuid::WithoutBraces)));
        b->synchronize();
        append(*a, QStringLiteral("a1"), date);
        append(*a, QStringLiteral("a2"), date);
        a->synchronize();
        ASSERT_TRUE(processEventsUntil([this] {
            return !listed.empty() && listed.back().size() == 1 &&
                   listed.back().front().serverNotes.size() == 1;
        }));
        runTask(b->linkedDeletes->deleteNote(b1.id));
        b->synchronize();
        a->synchronize();
        // What the decision is about: the notes it shows from this device.
        QStringList expected{"a1", "a2"};
        const auto shown = listed.back();
        if (!shown.isEmpty()) {
            const SyncConflictRecord conflict = shown.front();
            QSet<QString> local;
            for (const auto& note : conflict.localNotes) {
                local.insert(note.entityId);
                if (!testCase.keepsLocal)
                    expected.removeAll(
                        QString::fromStdString(note.payload.at("raw_content").get<std::string>()));
            }
            runTask(a->conflicts->resolve(conflict.conflictId, testCase.resolution, local, {}));
        } else {
            ADD_FAILURE() << "the conflict went without a decision";
        }
        expectSettledAsTheServer();
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            QStringList texts = dayTexts(*device, date);
            texts.sort();
            EXPECT_EQ(texts, expected);
        }
    }
}

// A's day is refused beside B's day of the same date; A shows B's day until the decision, and
// A's user deletes B's note there before deciding. The delete stands whatever the decision, and
// A's note stays unless the decision drops it; nothing waits unseen.
TEST_F(TwoDeviceConflictsTest, AServerNoteDeletedBeforeTheDayIsDecidedStaysDeleted) {
    const struct {
        SyncConflictResolution resolution;
        QStringList day;
    } cases[] = {
        {SyncConflictResolution::useLocal, {"a1"}},
        {SyncConflictResolution::mergePlaintextNotes, {"a1"}},
        {SyncConflictResolution::keepServer, {}},
    };
    int round = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(syncConflictResolutionText(testCase.resolution).toStdString());
        const QDate date = kDay.addDays(20 + round++);
        append(*b, QStringLiteral("b1"), date);
        b->synchronize();
        append(*a, QStringLiteral("a1"), date);
        a->synchronize();
        ASSERT_TRUE(processEventsUntil([this] {
            return !listed.empty() && listed.back().size() == 1 &&
                   listed.back().front().serverNotes.size() == 1;
        }));
        const QString b1 = listed.back().front().serverNotes.front().entityId;
        runTask(a->journal->deleteNote(b1));
        a->synchronize();
        b->synchronize();
        a->synchronize();
        ASSERT_TRUE(processEventsUntil([this] { return !listed.empty(); }));
        const auto shown = listed.back();
        ASSERT_EQ(shown.size(), 1);
        const SyncConflictRecord conflict = shown.front();
        QSet<QString> local;
        for (const auto& note : conflict.localNotes) local.insert(note.entityId);
        QSet<QString> server;
        for (const auto& note : conflict.serverNotes) server.insert(note.entityId);
        runTask(a->conflicts->resolve(conflict.conflictId, testCase.resolution, local, server));
        expectSettledAsTheServer();
        for (auto* device : {a.get(), b.get()}) {
            SCOPED_TRACE(device->deviceId.toStdString());
            EXPECT_EQ(dayTexts(*device, date), testCase.day);
        }
    }
}

}  // namespace

// B puts a task under a category (refused: A completed the task meanwhile), deletes the category
// (refused: A renamed it) and then edits the task's text. B takes its own task, then keeps A's
// category: the category comes back with the task under it as the server has it, and B's later
// edit stays on B as it stands on the server (the undo of the category's delete wrote the task
// back as it was before that delete, and B held the old text at the server's version for good).
TEST_F(TwoDeviceConflictsTest, KeepingTheServersCategoryKeepsATaskEditMadeAfterItsDelete) {
    CategoryRecord category;
    category.id = twoDevicesId('a', 60);
    category.name = QStringLiteral("Errands");
    runTask(a->categories->saveCategory(category));
    RepositoryTaskRecord task = taskRecord(twoDevicesId('f', 60), QStringLiteral("Call"), 1024);
    runTask(a->tasks->saveTask(task));
    a->synchronize();
    b->synchronize();
    ASSERT_TRUE(runTask(a->tasks->setStatus(task.id, RepositoryTaskStatus::completed)));
    a->synchronize();

    RepositoryTaskRecord filed = task;
    filed.categoryId = category.id;
    runTask(b->tasks->saveTask(filed));
    b->synchronize();
    runTask(b->categories->deleteCategory(category.id));
    category.name = QStringLiteral("Chores");
    runTask(a->categories->saveCategory(category));
    a->synchronize();
    RepositoryTaskRecord edited = runTask(b->tasks->getTasks()).front();
    edited.rawContent = QStringLiteral("Call at noon");
    runTask(b->tasks->saveTask(edited));

    // B decides the one conflict it lists, on `entityId`, and sends the decision.
    const auto decide = [this](const QString& entityId, SyncConflictResolution resolution) {
        const auto conflicts = runTask(firstOf(b->conflicts->watchUnresolved()));
        ASSERT_EQ(conflicts.size(), 1);
        EXPECT_EQ(conflicts.front().entityId, entityId);
        runTask(b->conflicts->resolve(conflicts.front().conflictId, resolution, {}, {}));
        b->synchronize();
    };
    decide(task.id, SyncConflictResolution::useLocal);
    decide(category.id, SyncConflictResolution::keepServer);
    expectSettledAsTheServer();

    const auto held = server.entity(kTwoDevicesAccountId, "note", task.id.toStdString());
    ASSERT_TRUE(held);
    EXPECT_EQ(held->payload.at("raw_content"), "Call at noon");
    EXPECT_EQ(held->payload.at("category_id"), nullptr);
    for (auto* device : {a.get(), b.get()}) {
        SCOPED_TRACE(device->deviceId.toStdString());
        const auto shown = runTask(device->tasks->getTasks());
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.front().rawContent, QStringLiteral("Call at noon"));
        EXPECT_EQ(shown.front().categoryId, std::nullopt);
        QStringList names;
        for (const auto& kept : runTask(firstOf(device->categories->watchCategories())))
            names << kept.name;
        EXPECT_EQ(names, QStringList{QStringLiteral("Chores")});
    }
}

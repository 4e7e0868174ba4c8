#include "data/sync/sync_v5_pull_round.h"

#include <gtest/gtest.h>

#include <limits>

#include "data/repositories/drift_plaintext_search_repository.h"
#include "data/repositories/drift_tasks_repository.h"
#include "support/sync_device.h"
#include "support/transport_fixture.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const std::string kPullAccountId = kAccountUuid.toStdString();
const QString kDeviceA = QStringLiteral("d0000000-0000-4000-8000-0000000000aa");
const QString kDeviceB = QStringLiteral("d0000000-0000-4000-8000-0000000000bb");
const QDate kDate(2024, 3, 5);
const QDateTime kCreated(kDate, QTime(8, 0), QTimeZone::utc());

QString pullId(char prefix, int n) {
    return QString(QLatin1Char(prefix)) +
           QStringLiteral("0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// What a third device commits on the server.
class PullRoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        addSyncAccount(server);
        a.bootstrap();
    }

    void otherDevice(std::vector<SyncJson> changes) {
        SyncJson list = SyncJson::array();
        for (auto& c : changes) list.push_back(c);
        const SyncJson result = server.submitMutation(
            kPullAccountId, {{"mutation_id", pullId('8', ++otherMutations).toStdString()},
                             {"device_id", "d0000000-0000-4000-8000-0000000000cc"},
                             {"schema_version", 2},
                             {"personal_data_generation", server.generation(kPullAccountId)},
                             {"changes", list}});
        ASSERT_EQ(result.at("status"), "applied") << result.dump();
    }
    static SyncJson change(const std::string& type, const QString& entityId, qint64 base,
                           SyncJson payload) {
        payload.erase("created_at");
        payload.erase("updated_at");
        return {{"entity_type", type},
                {"entity_id", entityId.toStdString()},
                {"operation", "upsert"},
                {"base_server_version", base},
                {"client_modified_at", "2024-03-05T07:00:00.000Z"},
                {"payload", payload}};
    }
    qint64 cursor() { return runTask(a.f.sync->cursor()); }
    static SyncJson entry(qint64 sequence, std::vector<SyncJson> changes) {
        SyncJson list = SyncJson::array();
        for (auto& c : changes) list.push_back(c);
        return {{"sequence", sequence},
                {"mutation_id", pullId('7', int(sequence)).toStdString()},
                {"committed_at", "2024-03-05T09:00:00.000Z"},
                {"changes", list}};
    }
    static SyncJson page(qint64 after, qint64 cursor, std::vector<SyncJson> entries) {
        SyncJson list = SyncJson::array();
        for (auto& e : entries) list.push_back(e);
        return {{"schema_version", 2},
                {"after_sequence", after},
                {"cursor", cursor},
                {"has_more", false},
                {"entries", list}};
    }

    FakeAccountServer server;
    SyncDevice a{server, kDeviceA};
    int otherMutations = 0;
};

TEST_F(PullRoundTest, TheLedgerArrivesPageByPageAndMovesTheCursorEntryByEntry) {
    for (int i = 1; i <= 150; ++i)
        otherDevice(
            {change("person", pullId('b', i), 0, replica::person("P" + std::to_string(i)))});
    const auto first = runTask(SyncV5PullRound::run(a.f.sync, a.transport));
    EXPECT_EQ(first.entries, 100);
    EXPECT_EQ(first.changes, 100);
    EXPECT_TRUE(first.hasMore);
    EXPECT_EQ(cursor(), 100);
    const auto second = runTask(SyncV5PullRound::run(a.f.sync, a.transport));
    EXPECT_EQ(second.entries, 50);
    EXPECT_FALSE(second.hasMore);
    EXPECT_EQ(cursor(), 150);
    EXPECT_EQ(a.f.count("SELECT count(*) FROM people WHERE deleted_at IS NULL"), 150);
    EXPECT_EQ(a.f.fts("person", pullId('b', 7)), QStringLiteral("P7| "));
    // Nothing more: an empty page leaves the cursor.
    const auto third = runTask(SyncV5PullRound::run(a.f.sync, a.transport));
    EXPECT_EQ(third.entries, 0);
    EXPECT_EQ(cursor(), 150);
}

TEST_F(PullRoundTest, APageThatDoesNotContinueTheCursorIsRefusedAndChangesNothing) {
    const SyncJson person = replica::upsert("person", pullId('b', 1), 1, replica::person("Ann"));
    a.f.exec("UPDATE sync_cursor SET after_sequence = 41");
    struct Case {
        const char* name;
        SyncJson page;
        const char* message;
    };
    const Case cases[] = {
        {"behind", page(40, 42, {entry(42, {person})}),
         "Pull page does not continue the installed cursor"},
        {"cursor beyond the last entry", page(41, 60, {entry(57, {person})}),
         "Pull cursor must identify the last complete mutation"},
    };
    for (const auto& c : cases) {
        try {
            runTask(a.f.sync->applyPullPage(c.page));
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const StateError& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message)) << c.name;
        }
        EXPECT_EQ(cursor(), 41) << c.name;
        EXPECT_EQ(a.f.count("SELECT count(*) FROM people"), 0) << c.name;
    }
    runTask(a.f.sync->applyPullPage(page(41, 41, {})));
    EXPECT_EQ(cursor(), 41);
    const SyncJson good = page(41, 42, {entry(42, {person})});
    runTask(a.f.sync->applyPullPage(good));
    EXPECT_EQ(cursor(), 42);
    // The same page again no longer continues the cursor.
    EXPECT_THROW(runTask(a.f.sync->applyPullPage(good)), StateError);
}

TEST_F(PullRoundTest, AFailingEntryKeepsTheEntriesBeforeItAndTheCursorThere) {
    // A day, a tag, another person with an important date, and a note of the day that names
    // that date under its own person: the note fails the schema.
    const SyncJson day =
        replica::upsert("document", pullId('a', 9), 1, replica::journal("2024-03-05"));
    const SyncJson tag = replica::upsert("tag", pullId('d', 9), 1, replica::tag("home"));
    const SyncJson other = replica::upsert("person", pullId('b', 3), 1, replica::person("Cy"));
    const SyncJson date = replica::upsert("person_important_date", pullId('f', 9), 1,
                                          replica::date(pullId('b', 3), "Anniversary", 0));
    SyncJson wrongDate = replica::note(pullId('a', 9), "Call", 1024);
    wrongDate["kind"] = "task";
    wrongDate["task_status"] = "active";
    wrongDate["person_id"] = pullId('b', 1).toStdString();
    wrongDate["reminder_id"] = pullId('f', 8).toStdString();
    wrongDate["important_date_id"] = pullId('f', 9).toStdString();
    const SyncJson failing = replica::upsert("note", pullId('c', 9), 1, wrongDate);
    const SyncJson person = replica::upsert("person", pullId('b', 1), 1, replica::person("Ann"));
    const SyncJson later = replica::upsert("person", pullId('b', 2), 1, replica::person("Bea"));
    EXPECT_THROW(
        runTask(a.f.sync->applyPullPage(page(
            0, 3,
            {entry(1, {person}), entry(2, {day, tag, other, date, failing}), entry(3, {later})}))),
        SqliteError);
    EXPECT_EQ(cursor(), 1);
    EXPECT_EQ(a.f.count("SELECT count(*) FROM people"), 1);
    EXPECT_EQ(a.f.count("SELECT count(*) FROM tags"), 0);
    EXPECT_EQ(a.f.count("SELECT count(*) FROM documents"), 0);
}

TEST_F(PullRoundTest, AFailedPullChangesNothingAndTheNextOneApplies) {
    otherDevice({change("person", pullId('b', 1), 0, replica::person("Ann"))});
    struct Case {
        const char* name;
        FakeServerFault fault;
    };
    const Case cases[] = {
        {"unavailable", FakeServerFault::error(503, "database_unavailable")},
        {"cut short", FakeServerFault::truncatedBody()},
        {"not a page", FakeServerFault::invalidBodyAfterCommit(R"({"schema_version":2})")},
        {"closed", FakeServerFault::closeBeforeAnswer().times(2)},
    };
    for (const auto& c : cases) {
        server.queueFault(FakeServerRoute::pull, c.fault);
        EXPECT_ANY_THROW(runTask(SyncV5PullRound::run(a.f.sync, a.transport))) << c.name;
        EXPECT_EQ(cursor(), 0) << c.name;
        EXPECT_EQ(a.f.count("SELECT count(*) FROM people"), 0) << c.name;
    }
    EXPECT_EQ(a.pull(), 1);
    EXPECT_EQ(cursor(), 1);
}

TEST_F(PullRoundTest, AMovedGenerationIsReportedAsStale) {
    otherDevice({change("person", pullId('b', 1), 0, replica::person("Ann"))});
    server.bumpGeneration(kPullAccountId);
    const auto failure = transportFailure(SyncV5PullRound::run(a.f.sync, a.transport));
    EXPECT_EQ(failure.code(), QStringLiteral("stale_generation"));
    EXPECT_EQ(cursor(), 0);
}

// A push answer lost after the server committed, then an edit, then a pull that brings the
// committed change back before the retry: the edit must survive and reach the server.
TEST_F(PullRoundTest, AnEditMadeAfterALostAnswerSurvivesThePullOfTheCommittedChange) {
    const auto note =
        runTask(a.journal.appendNote("first", kCreated, kDate, pullId('d', 1), pullId('e', 1)));
    a.sync();
    JournalNoteRecord edited = note;
    edited.rawContent = QStringLiteral("second");
    runTask(a.journal.saveNote(kDate, edited));
    server.queueFault(FakeServerRoute::push, FakeServerFault::closeAfterCommit().times(2));
    EXPECT_THROW(a.push(), SyncV5TransportException);
    edited.rawContent = QStringLiteral("third");
    runTask(a.journal.saveNote(kDate, edited));
    a.pull();
    EXPECT_EQ(a.f.row("SELECT raw_content FROM notes WHERE id = ?", {pullId('e', 1)})
                  ->text("raw_content"),
              "third");
    a.f.nowMs += 60'000;  // the retry is due
    a.sync();
    EXPECT_EQ(a.f.count("SELECT count(*) FROM sync_outbox"), 0);
    EXPECT_EQ(a.f.count("SELECT count(*) FROM sync_conflicts"), 0);
    const auto row =
        a.f.row("SELECT raw_content, server_version FROM notes WHERE id = ?", {pullId('e', 1)});
    const auto onServer = server.entity(kPullAccountId, "note", pullId('e', 1).toStdString());
    EXPECT_EQ(row->text("raw_content"), "third");
    EXPECT_EQ(onServer->payload.at("raw_content"), "third");
    EXPECT_EQ(row->integer("server_version"), onServer->serverVersion);
}

// The answer to a change is lost after the server committed it, another device then changes
// or deletes the row, and the pull meets that newer version while the change waits for its
// retry. The retry's acknowledgement names the older version: the replica takes the newer row
// the pull held back (it used to keep its own row for good).
TEST_F(PullRoundTest, ANewerRowPulledWhileAnAnswerWasLostIsTakenOnceTheChangeIsAcknowledged) {
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted elsewhere" : "changed elsewhere");
        const QString id = pullId('b', deleted ? 2 : 1);
        runTask(a.people.savePerson(PersonRecord{id, "Ann"}));
        server.queueFault(FakeServerRoute::push, FakeServerFault::closeAfterCommit().times(2));
        EXPECT_THROW(a.push(), SyncV5TransportException);
        if (deleted) {
            SyncJson remove = change("person", id, 1, SyncJson::object());
            remove["operation"] = "delete";
            remove["payload"] = nullptr;
            otherDevice({remove});
        } else {
            otherDevice({change("person", id, 1, replica::person("Ann B."))});
        }
        a.pull();
        a.f.nowMs += 60'000;  // the retry is due
        a.sync();
        EXPECT_EQ(a.f.count("SELECT count(*) FROM sync_outbox"), 0);
        const auto row = a.f.row(
            "SELECT display_name, deleted_at, server_version FROM people WHERE id = ?", {id});
        const auto onServer = server.entity(kPullAccountId, "person", id.toStdString());
        ASSERT_TRUE(row && onServer);
        EXPECT_EQ(row->integer("server_version"), 2);
        EXPECT_EQ(onServer->serverVersion, 2);
        EXPECT_EQ(!(*row)["deleted_at"].isNull(), deleted);
        if (!deleted) {
            EXPECT_EQ(row->text("display_name"), "Ann B.");
        }
    }
}

// A pulled entry moves a fact onto the place of another fact, which gives way. The entry's own
// rows sit out of the way above the list while it is written; the place the other fact moves to
// lies above them too (it used to be one of theirs, and every pull stopped at that entry).
TEST_F(PullRoundTest, ARowThatGivesWayMovesAboveTheRowsOfTheEntryBeingWritten) {
    const QString person = pullId('b', 1);
    const QString kept = pullId('c', 1);
    const QString moved = pullId('c', 2);
    otherDevice({change("person", person, 0, replica::person("Ann")),
                 change("person_fact", kept, 0, replica::fact(person, "tall", 0)),
                 change("person_fact", moved, 0, replica::fact(person, "kind", 1))});
    a.pull();
    otherDevice({change("person_fact", kept, 1, replica::fact(person, "tall", 1))});
    a.pull();
    EXPECT_EQ(cursor(), 2);
    a.sync();
    EXPECT_EQ(a.f.count("SELECT count(*) FROM sync_outbox"), 0);
    const auto row = [&](const QString& id) {
        return a.f.row("SELECT position, server_version FROM person_facts WHERE id = ?", {id});
    };
    EXPECT_EQ(row(kept)->integer("position"), 1);
    const auto onServer = server.entity(kPullAccountId, "person_fact", moved.toStdString());
    ASSERT_TRUE(onServer.has_value());
    EXPECT_GT(row(moved)->integer("position"), 1);
    EXPECT_EQ(onServer->payload.at("position"), row(moved)->integer("position"));
    EXPECT_EQ(onServer->serverVersion, row(moved)->integer("server_version"));
}

// An edit held back by a pending local change keeps the pulled row for the undo: when the
// local change is refused for good, the row comes back as the server has it.
TEST_F(PullRoundTest, APulledRowHeldBackByALocalChangeIsWhatARefusalRestores) {
    runTask(a.people.savePerson(PersonRecord{pullId('b', 1), "Ann"}));
    a.sync();
    otherDevice({change("person", pullId('b', 1), 1, replica::person("Ann B."))});
    runTask(a.people.savePerson(PersonRecord{pullId('b', 1), "Annie"}));
    a.pull();
    EXPECT_EQ(a.f.row("SELECT display_name FROM people")->text("display_name"), "Annie");
    server.queueFault(FakeServerRoute::push, FakeServerFault::error(400, "validation_error"));
    a.push();
    const auto row = a.f.row("SELECT display_name, server_version FROM people");
    EXPECT_EQ(row->text("display_name"), "Ann B.");
    EXPECT_EQ(row->integer("server_version"), 2);
}

// Two devices of one account, each with its replica.
class CollisionTest : public ::testing::Test {
protected:
    void SetUp() override {
        addSyncAccount(server);
        a.bootstrap();
        b.bootstrap();
    }
    // Enough cycles for every queued fix to reach the other device.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            a.sync();
            b.sync();
        }
    }
    // The live rows of a query on both devices, which must agree; and no conflicts, nothing
    // queued.
    SqlRows agreed(const QString& sql) {
        const SqlRows onA = a.f.rows(sql);
        const SqlRows onB = b.f.rows(sql);
        EXPECT_EQ(onA.size(), onB.size());
        for (std::size_t i = 0; i < std::min(onA.size(), onB.size()); ++i) {
            for (int column = 0; column < onA[i].size(); ++column)
                EXPECT_EQ(onA[i].at(column).toText(), onB[i].at(column).toText()) << i;
        }
        for (SyncDevice* device : {&a, &b}) {
            EXPECT_EQ(device->f.count("SELECT count(*) FROM sync_conflicts"), 0);
            EXPECT_EQ(device->f.count("SELECT count(*) FROM sync_outbox"), 0);
        }
        return onA;
    }
    std::string onServer(const std::string& type, const QString& entityId, const char* key) {
        const auto entity = server.entity(kPullAccountId, type, entityId.toStdString());
        if (!entity || entity->deleted) return "(none)";
        const auto& value = entity->payload.at(key);
        return value.is_string() ? value.get<std::string>() : value.dump();
    }

    FakeAccountServer server;
    SyncDevice a{server, kDeviceA};
    SyncDevice b{server, kDeviceB};
};

TEST_F(CollisionTest, NotesAppendedToOneDayOnTwoDevicesKeepDistinctPositions) {
    runTask(a.journal.appendNote("first", kCreated, kDate, pullId('d', 1), pullId('e', 5)));
    a.sync();
    b.pull();
    // Both append after the last note: both choose 2048.
    runTask(a.journal.appendNote("from a", kCreated, kDate, pullId('d', 2), pullId('e', 3)));
    runTask(b.journal.appendNote("from b", kCreated, kDate, pullId('d', 3), pullId('e', 1)));
    settle();
    const SqlRows notes = agreed(
        "SELECT id, document_id, position, raw_content FROM notes WHERE deleted_at IS NULL "
        "ORDER BY position");
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].text("raw_content"), "first");
    // The smaller id keeps 2048; the other follows it.
    EXPECT_EQ(notes[1].text("id"), pullId('e', 1));
    EXPECT_EQ(notes[1].integer("position"), 2048);
    EXPECT_EQ(notes[2].text("id"), pullId('e', 3));
    EXPECT_EQ(notes[2].integer("position"), 3072);
    for (const auto& note : notes)
        EXPECT_EQ(onServer("note", note.text("id"), "position"),
                  std::to_string(note.integer("position")));
}

TEST_F(CollisionTest, PagesAndCategoriesOfOneTitleOnTwoDevicesKeepBothUnderDistinctTitles) {
    runTask(a.pages.savePage(
        PrivatePageRecord{pullId('c', 2), "Ideas", PageContent::fromText("from a"), {}}));
    runTask(b.pages.savePage(
        PrivatePageRecord{pullId('c', 1), "ideas", PageContent::fromText("from b"), {}}));
    // The numbered name keeps a "%1" of the name as it is.
    runTask(a.categories.saveCategory(CategoryRecord{pullId('f', 1), "Work %1", std::nullopt, 0}));
    runTask(b.categories.saveCategory(CategoryRecord{pullId('f', 2), "work %1", std::nullopt, 0}));
    settle();
    const SqlRows pages = agreed(
        "SELECT id, title FROM documents WHERE deleted_at IS NULL AND document_type = 'page' "
        "ORDER BY id");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].text("title"), "ideas");
    EXPECT_EQ(pages[1].text("title"), "Ideas (2)");
    EXPECT_EQ(onServer("document", pullId('c', 2), "title"), "Ideas (2)");
    EXPECT_TRUE(
        a.f.fts("document", pullId('c', 2))->startsWith(QStringLiteral("Ideas (2)|from a")));
    const SqlRows categories =
        agreed("SELECT id, name FROM categories WHERE deleted_at IS NULL ORDER BY id");
    ASSERT_EQ(categories.size(), 2u);
    EXPECT_EQ(categories[0].text("name"), "Work %1");
    EXPECT_EQ(categories[1].text("name"), "work %1 (2)");
    EXPECT_EQ(onServer("category", pullId('f', 2), "name"), "work %1 (2)");
}

TEST_F(CollisionTest, TwoTagsOfOneKeyAreMergedIntoTheOneWithTheSmallerId) {
    // A tag of the key "work" under an id of its own (as copied data keeps), on the server.
    const QString copied = QStringLiteral("00000000-0000-4000-8000-000000000001");
    runTask(a.journal.appendNote("plan #work", kCreated, kDate, pullId('d', 1), pullId('e', 1)));
    const SyncJson result = server.submitMutation(
        kPullAccountId,
        {{"mutation_id", pullId('8', 1).toStdString()},
         {"device_id", "d0000000-0000-4000-8000-0000000000cc"},
         {"schema_version", 2},
         {"personal_data_generation", 1},
         {"changes", SyncJson::array({{{"entity_type", "tag"},
                                       {"entity_id", copied.toStdString()},
                                       {"operation", "upsert"},
                                       {"base_server_version", 0},
                                       {"client_modified_at", "2024-03-05T07:00:00.000Z"},
                                       {"payload", {{"name", "Work"}}}}})}});
    ASSERT_EQ(result.at("status"), "applied");
    settle();
    const SqlRows tags = agreed("SELECT id, name_key FROM tags WHERE deleted_at IS NULL");
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].text("id"), copied);
    const SqlRows links =
        agreed("SELECT note_id, tag_id FROM note_tags WHERE deleted_at IS NULL ORDER BY note_id");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].text("tag_id"), copied);
}

TEST_F(CollisionTest, AJournalDayThatTheServerNeverHeldIsMergedIntoThePulledDay) {
    runTask(a.journal.appendNote("from a", kCreated, kDate, pullId('d', 1), pullId('e', 1)));
    a.push();
    // B's own day waits in the outbox (its push failed and waits for a retry).
    runTask(b.journal.appendNote("from b", kCreated, kDate, pullId('d', 2), pullId('e', 2)));
    server.queueFault(FakeServerRoute::push, FakeServerFault::error(503, "database_unavailable"));
    EXPECT_THROW(b.push(), SyncV5TransportException);
    b.pull();
    EXPECT_EQ(b.f.count("SELECT count(*) FROM documents"), 1);
    b.f.nowMs += 60'000;
    settle();
    const SqlRows notes = agreed(
        "SELECT n.id, n.document_id, n.position FROM notes n WHERE n.deleted_at IS NULL ORDER "
        "BY n.position");
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].text("document_id"), pullId('d', 1));
    EXPECT_EQ(notes[1].text("document_id"), pullId('d', 1));
    EXPECT_EQ(notes[1].integer("position"), 2048);
    EXPECT_EQ(onServer("note", pullId('e', 2), "document_id"), pullId('d', 1).toStdString());
    EXPECT_EQ(onServer("document", pullId('d', 2), "journal_date"), "(none)");
}

TEST_F(CollisionTest, TheListsOfAPersonKeepEveryItemOfBothDevices) {
    runTask(a.people.savePerson(PersonRecord{pullId('b', 1), "Ann"}));
    a.sync();
    b.pull();
    // Each adds the first event of the same person: both at position 0.
    runTask(a.people.saveEvent(
        PersonEventRecord{pullId('c', 2), pullId('b', 1), kDate, "Lunch", "from a", 0}));
    runTask(b.people.saveEvent(
        PersonEventRecord{pullId('c', 1), pullId('b', 1), kDate, "Walk", "from b", 0}));
    settle();
    const SqlRows events = agreed(
        "SELECT id, title, position FROM person_events WHERE deleted_at IS NULL ORDER BY "
        "position");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text("id"), pullId('c', 1));
    EXPECT_EQ(events[0].integer("position"), 0);
    EXPECT_EQ(events[1].integer("position"), 1);
    EXPECT_EQ(onServer("person_event", pullId('c', 2), "position"), "1");
}

}  // namespace

// Any non-negative 64-bit position may come from the server. A row placed after one at the top
// of that range has no room: the entry that would need it fails with its page (nothing of it is
// written, the cursor stays), and so does the user's note added after it, instead of a position
// that wraps around.
TEST_F(PullRoundTest, APositionAtTheTopOfTheRangeLeavesNoRoomAfterIt) {
    const qint64 top = std::numeric_limits<qint64>::max();
    const QString day = pullId('d', 1);
    const auto note = [&](int n, qint64 position) {
        return replica::upsert("note", pullId('e', n), 1,
                               replica::note(day, "note " + std::to_string(n), position));
    };
    const auto pulled = [&](std::vector<SyncJson> changes) {
        const qint64 after = cursor();
        server.queueFault(FakeServerRoute::pull,
                          FakeServerFault::jsonStatus(
                              200, page(after, after + 1, {entry(after + 1, std::move(changes))})));
        runTask(SyncV5PullRound::run(a.f.sync, a.transport));
    };
    const SyncJson journalDay = replica::upsert("document", day, 1, replica::journal("2024-03-05"));

    // Two notes on one place: the second gives way to the place after the last one.
    EXPECT_THROW(pulled({journalDay, note(1, top), note(2, top)}), StateError);
    EXPECT_EQ(cursor(), 0);
    EXPECT_EQ(a.f.count("SELECT count(*) FROM notes"), 0);
    EXPECT_EQ(a.f.count("SELECT count(*) FROM documents"), 0);

    // One note there is stored as it came; a note added after it is refused, the day unchanged.
    pulled({journalDay, note(1, top)});
    EXPECT_EQ(cursor(), 1);
    EXPECT_EQ(a.f.row("SELECT position FROM notes")->integer("position"), top);
    EXPECT_THROW(runTask(a.journal.appendNote(QStringLiteral("later"), kCreated, kDate, day,
                                              pullId('e', 3))),
                 StateError);
    EXPECT_EQ(a.f.count("SELECT count(*) FROM notes"), 1);
    EXPECT_EQ(a.f.count("SELECT count(*) FROM sync_outbox"), 0);
}

TEST_F(PullRoundTest, RowsDatedInTheYearZeroArriveButStayOutOfTheLists) {
    // The stored form of a date allows the year 0000, which the app's dates lack: such rows
    // are stored as the server holds them, and every list shows the rest.
    SyncJson scheduled = replica::note(pullId('d', 2), "year zero task", 2048);
    scheduled["kind"] = "task";
    scheduled["task_status"] = "active";
    scheduled["scheduled_on"] = "0000-02-29";
    otherDevice(
        {change("document", pullId('d', 1), 0, replica::journal("0000-03-01")),
         change("note", pullId('a', 1), 0, replica::note(pullId('d', 1), "year zero day", 1024)),
         change("document", pullId('d', 2), 0, replica::journal("2024-03-04")),
         change("note", pullId('a', 2), 0, replica::note(pullId('d', 2), "kept", 1024)),
         change("note", pullId('a', 3), 0, scheduled),
         change("person", pullId('b', 1), 0, replica::person("Ann")),
         change("person_event", pullId('e', 1), 0, replica::event(pullId('b', 1), "kept", 1024)),
         change("person_event", pullId('e', 2), 0,
                replica::child(
                    pullId('b', 1), 2048,
                    {{"occurred_on", "0000-01-01"}, {"title", "year zero"}, {"details", ""}}))});
    EXPECT_EQ(a.pull(), 1);
    EXPECT_EQ(cursor(), 1);
    EXPECT_EQ(a.f.count("SELECT count(*) FROM documents WHERE journal_date = '0000-03-01'"), 1);

    const auto days = runTask(firstOf(a.journal.watchJournalDays()));
    ASSERT_EQ(days.size(), 1);
    EXPECT_EQ(days[0].date, QDate(2024, 3, 4));
    ASSERT_EQ(days[0].notes.size(), 1);
    EXPECT_EQ(days[0].notes[0].rawContent, "kept");
    EXPECT_EQ(runTask(firstOf(a.journal.watchJournalDays(std::nullopt, 1))).size(), 1);

    DriftTasksRepository tasks(a.f.store, QTimeZone::utc());
    EXPECT_TRUE(runTask(tasks.getTasks()).isEmpty());

    const auto events = runTask(firstOf(a.people.watchEvents(pullId('b', 1))));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].title, "kept");

    DriftPlaintextSearchRepository search(a.f.store);
    PlaintextSearchQuery query;
    query.text = "year zero";
    query.limit = 10;
    QStringList found;
    for (const auto& result : runTask(search.searchWithFilters(query))) found << result.entityId;
    found.sort();
    EXPECT_EQ(found, (QStringList{pullId('a', 3), pullId('e', 2)}));
}

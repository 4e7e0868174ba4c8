#include "data/sync/sync_v5_bootstrap_round.h"

#include <gtest/gtest.h>

#include <map>

#include "data/database/schema_definition.h"
#include "support/sync_device.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const std::string kBootstrapAccountId = kAccountUuid.toStdString();
const QString kBootstrapDevice = QStringLiteral("d0000000-0000-4000-8000-0000000000aa");

QString bootstrapId(char prefix, int n) {
    return QString(QLatin1Char(prefix)) +
           QStringLiteral("0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

class BootstrapRoundTest : public ::testing::Test {
protected:
    void SetUp() override { addSyncAccount(server); }

    // `count` people, each with one event, committed by another device in mutations of 50.
    void people(int count) {
        for (int first = 1; first <= count; first += 25) {
            SyncJson changes = SyncJson::array();
            for (int i = first; i < first + 25 && i <= count; ++i) {
                SyncJson person = replica::person("P" + std::to_string(i));
                SyncJson event = replica::event(bootstrapId('b', i), "Met", 0);
                for (SyncJson* payload : {&person, &event}) {
                    payload->erase("created_at");
                    payload->erase("updated_at");
                }
                changes.push_back(upsert("person", bootstrapId('b', i), person));
                changes.push_back(upsert("person_event", bootstrapId('c', i), event));
            }
            submit(changes);
        }
    }
    static SyncJson upsert(const std::string& type, const QString& entityId, SyncJson payload) {
        return {{"entity_type", type},
                {"entity_id", entityId.toStdString()},
                {"operation", "upsert"},
                {"base_server_version", 0},
                {"client_modified_at", "2024-03-05T07:00:00.000Z"},
                {"payload", std::move(payload)}};
    }
    void submit(SyncJson changes) {
        const SyncJson result = server.submitMutation(
            kBootstrapAccountId,
            {{"mutation_id", bootstrapId('8', ++mutations).toStdString()},
             {"device_id", "d0000000-0000-4000-8000-0000000000cc"},
             {"schema_version", 2},
             {"personal_data_generation", server.generation(kBootstrapAccountId)},
             {"changes", std::move(changes)}});
        ASSERT_EQ(result.at("status"), "applied") << result.dump();
    }
    // The page cursors that the bootstrap requests carried, in order ("" for the first page).
    std::vector<std::string> requestedCursors() {
        std::vector<std::string> cursors;
        for (const auto& request : server.requestLog()) {
            if (request.route != FakeServerRoute::bootstrap) continue;
            cursors.push_back(request.query()
                                  .queryItemValue(QStringLiteral("page_cursor"), QUrl::FullyDecoded)
                                  .toStdString());
        }
        return cursors;
    }
    // The file's indexes, each by name with its statement.
    std::map<std::string, std::string> indexes() {
        std::map<std::string, std::string> found;
        for (const auto& row : d.f.rows(QStringLiteral(
                 "SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL")))
            found[row.at(0).toText().toStdString()] = row.at(1).toText().toStdString();
        return found;
    }
    static std::map<std::string, std::string> schemaIndexes() {
        std::map<std::string, std::string> declared;
        for (const auto& entity : SchemaDefinition::account().entities())
            if (entity.kind == SchemaEntity::Kind::index)
                declared[entity.name.toStdString()] = entity.statement.toStdString();
        return declared;
    }
    // Whether every index holds exactly the rows of its table.
    std::string integrity() {
        return d.f.rows(QStringLiteral("PRAGMA integrity_check"))
            .at(0)
            .at(0)
            .toText()
            .toStdString();
    }
    SyncJson fetchPage(std::optional<QString> cursor) {
        return runTask(d.transport->bootstrap(std::move(cursor), 1));
    }

    FakeAccountServer server;
    SyncDevice d{server, kBootstrapDevice};
    int mutations = 0;
};

TEST_F(BootstrapRoundTest, TheSnapshotIsStagedPageByPageAndInstalledWithTheLastPage) {
    people(120);  // 240 entities: three pages of 100
    runTask(d.f.database->repositoryWriteGate().pauseAndDrain());
    EXPECT_EQ(d.bootstrap(), 3);
    EXPECT_FALSE(d.f.database->repositoryWriteGate().paused());
    EXPECT_EQ(d.f.count("SELECT count(*) FROM people WHERE deleted_at IS NULL"), 120);
    EXPECT_EQ(d.f.count("SELECT count(*) FROM person_events WHERE deleted_at IS NULL"), 120);
    EXPECT_EQ(d.f.count("SELECT count(*) FROM plaintext_fts"), 240);
    EXPECT_EQ(d.f.count("SELECT count(*) FROM bootstrap_entities"), 0);
    EXPECT_EQ(d.f.count("SELECT count(*) FROM bootstrap_state"), 0);
    EXPECT_EQ(runTask(d.f.sync->cursor()), 5);
    EXPECT_EQ(runTask(d.f.sync->personalDataGeneration()), 1);
    EXPECT_EQ(indexes(), schemaIndexes());
    EXPECT_EQ(integrity(), "ok");
}

TEST_F(BootstrapRoundTest, AnInterruptedDownloadResumesAfterItsLastStagedPage) {
    people(120);
    // Page 1 staged, then the run ends (the process is gone before the next page).
    const SyncJson first = fetchPage(std::nullopt);
    ASSERT_FALSE(runTask(d.f.sync->stageBootstrapPage(first, 1)));
    const std::string second = first.at("page_cursor").get<std::string>();
    // A crash inside the install is found at start-up as an "installing" download.
    d.f.exec("UPDATE bootstrap_state SET state = 'installing'");
    d.f.sync = std::make_shared<DriftSyncV5Store>(d.f.database, [this] { return d.f.nowMs; });
    runTask(d.f.sync->recoverInterruptedWork());
    server.clearRequestLog();
    EXPECT_EQ(d.bootstrap(), 2);
    const auto cursors = requestedCursors();
    ASSERT_EQ(cursors.size(), 2u);
    EXPECT_EQ(cursors[0], second);
    EXPECT_EQ(d.f.count("SELECT count(*) FROM people WHERE deleted_at IS NULL"), 120);
}

TEST_F(BootstrapRoundTest, AFailureBetweenPagesKeepsTheStagedPagesForTheNextRun) {
    people(120);
    const SyncJson first = fetchPage(std::nullopt);
    ASSERT_FALSE(runTask(d.f.sync->stageBootstrapPage(first, 1)));
    server.queueFault(FakeServerRoute::bootstrap,
                      FakeServerFault::error(503, "database_unavailable"));
    EXPECT_THROW(d.bootstrap(), SyncV5TransportException);
    EXPECT_EQ(runTask(d.f.sync->bootstrapProgress())->pageCursor,
              QString::fromStdString(first.at("page_cursor").get<std::string>()));
    EXPECT_EQ(d.f.count("SELECT count(*) FROM bootstrap_entities"), 100);
    server.clearRequestLog();
    EXPECT_EQ(d.bootstrap(), 2);
    EXPECT_EQ(requestedCursors().front(), first.at("page_cursor").get<std::string>());
}

// The next page is asked for while the one before it is staged. When that request fails, the
// page staged meanwhile is kept with its cursor, and the next run goes on from there and installs
// every entity of the snapshot.
TEST_F(BootstrapRoundTest, AFailedRequestAheadOfStagingKeepsThePageStagedMeanwhile) {
    people(120);
    server.queueFault(FakeServerRoute::bootstrap,
                      FakeServerFault::error(503, "database_unavailable").after(1));
    EXPECT_THROW(d.bootstrap(), SyncV5TransportException);
    const auto asked = requestedCursors();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], "");
    EXPECT_EQ(runTask(d.f.sync->bootstrapProgress())->pageCursor, QString::fromStdString(asked[1]));
    EXPECT_EQ(d.f.count("SELECT count(*) FROM bootstrap_entities"), 100);

    server.clearRequestLog();
    EXPECT_EQ(d.bootstrap(), 2);
    EXPECT_EQ(requestedCursors().front(), asked[1]);
    EXPECT_EQ(d.f.count("SELECT count(*) FROM people WHERE deleted_at IS NULL"), 120);
    EXPECT_EQ(d.f.count("SELECT count(*) FROM person_events WHERE deleted_at IS NULL"), 120);
    EXPECT_EQ(d.f.count("SELECT count(*) FROM bootstrap_entities"), 0);
    EXPECT_EQ(runTask(d.f.sync->cursor()), 5);
}

// The next page is asked for while the one before it is staged. A refused continuation (the
// server's snapshot has expired) is met when that page is taken: the download starts again from
// the first page, once.
TEST_F(BootstrapRoundTest, ARefusedContinuationStartsTheDownloadAgainOnce) {
    people(120);
    server.queueFault(FakeServerRoute::bootstrap,
                      FakeServerFault::error(422, "validation_error").after(1));
    runTask(d.f.database->repositoryWriteGate().pauseAndDrain());
    EXPECT_EQ(d.bootstrap(), 4);
    const auto cursors = requestedCursors();
    ASSERT_EQ(cursors.size(), 5u);
    EXPECT_EQ(cursors[0], "");
    EXPECT_NE(cursors[1], "");
    EXPECT_EQ(cursors[2], "");
    EXPECT_EQ(d.f.count("SELECT count(*) FROM people WHERE deleted_at IS NULL"), 120);
    EXPECT_EQ(d.f.count("SELECT count(*) FROM bootstrap_entities"), 0);
    EXPECT_FALSE(d.f.database->repositoryWriteGate().paused());
}

// A page that staging refuses fails the run although the page after it was already asked for:
// that one is dropped, and the next run goes on from the last staged page.
TEST_F(BootstrapRoundTest, APageThatStagingRefusesDropsThePageAskedForAfterIt) {
    people(120);
    const SyncJson first = fetchPage(std::nullopt);
    ASSERT_FALSE(runTask(d.f.sync->stageBootstrapPage(first, 1)));
    const std::string secondCursor = first.at("page_cursor").get<std::string>();
    SyncJson second = fetchPage(QString::fromStdString(secondCursor));
    ASSERT_TRUE(second.at("has_more").get<bool>());
    second["bootstrap_id"] = "b0000000-0000-4000-8000-000000000009";
    server.clearRequestLog();
    server.queueFault(FakeServerRoute::bootstrap, FakeServerFault::invalidBodyAfterCommit(
                                                      QByteArray::fromStdString(second.dump())));
    try {
        d.bootstrap();
        ADD_FAILURE() << "installed";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Bootstrap identity changed while resuming"));
    }
    // The third page was asked for while the second was staged.
    ASSERT_TRUE(processEventsUntil([&] { return requestedCursors().size() == 2; }));
    EXPECT_EQ(requestedCursors()[1], second.at("page_cursor").get<std::string>());
    EXPECT_EQ(runTask(d.f.sync->bootstrapProgress())->pageCursor,
              QString::fromStdString(secondCursor));
    EXPECT_EQ(d.f.count("SELECT count(*) FROM bootstrap_entities"), 100);

    server.clearRequestLog();
    EXPECT_EQ(d.bootstrap(), 2);
    EXPECT_EQ(requestedCursors().front(), secondCursor);
    EXPECT_EQ(d.f.count("SELECT count(*) FROM people WHERE deleted_at IS NULL"), 120);
}

// A continuing page that names the cursor it was asked with as the next one would be asked for
// again and again: the run fails on it, keeping the pages staged before it, and the next run goes
// on from there.
TEST_F(BootstrapRoundTest, APageThatDoesNotMoveTheCursorEndsTheRun) {
    people(120);
    const SyncJson first = fetchPage(std::nullopt);
    ASSERT_FALSE(runTask(d.f.sync->stageBootstrapPage(first, 1)));
    const std::string cursor = first.at("page_cursor").get<std::string>();
    SyncJson again = fetchPage(QString::fromStdString(cursor));
    ASSERT_TRUE(again.at("has_more").get<bool>());
    again["page_cursor"] = cursor;
    server.clearRequestLog();
    server.queueFault(FakeServerRoute::bootstrap,
                      FakeServerFault::jsonStatus(200, again).times(20));
    try {
        d.bootstrap();
        ADD_FAILURE() << "installed";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("A continuing bootstrap page must move its cursor"));
    }
    EXPECT_EQ(runTask(d.f.sync->bootstrapProgress())->pageCursor, QString::fromStdString(cursor));
    EXPECT_EQ(d.f.count("SELECT count(*) FROM bootstrap_entities"), 100);
    EXPECT_LE(requestedCursors().size(), 2u);

    server.clearFaults();
    EXPECT_EQ(d.bootstrap(), 2);
    EXPECT_EQ(d.f.count("SELECT count(*) FROM people WHERE deleted_at IS NULL"), 120);
}

TEST_F(BootstrapRoundTest, AFailingInstallKeepsNothingOfTheLastPage) {
    people(60);
    // A note that names an important date of another person than its own: the install cannot
    // write it.
    submit({upsert("document", bootstrapId('a', 1), fake_server::journalPayload("2024-03-05")),
            upsert("person_important_date", bootstrapId('f', 1),
                   fake_server::importantDatePayload(bootstrapId('b', 2).toStdString(), 0)),
            upsert("note", bootstrapId('e', 1), [] {
                FakeJson note = fake_server::notePayload(bootstrapId('a', 1).toStdString(), 1024);
                note["kind"] = "task";
                note["task_status"] = "active";
                note["person_id"] = bootstrapId('b', 1).toStdString();
                note["reminder_id"] = bootstrapId('f', 2).toStdString();
                note["important_date_id"] = bootstrapId('f', 1).toStdString();
                return note;
            }())});
    // What the replica holds beforehand stays.
    d.f.exec(
        "INSERT INTO account_settings_cache (singleton_id, utc_offset, morning_reminder_time, "
        "evening_reminder_time, locale, updated_at, server_version, local_revision) VALUES "
        "(1, '+01:00', '08:00', '20:00', NULL, 1, 3, 0)");
    EXPECT_THROW(d.bootstrap(), SqliteError);
    EXPECT_FALSE(runTask(d.f.sync->hasInstalledSnapshot()));
    EXPECT_EQ(d.f.count("SELECT count(*) FROM people"), 0);
    EXPECT_EQ(d.f.count("SELECT count(*) FROM account_settings_cache"), 1);
    // The first page stays staged; the last one is asked for again.
    EXPECT_EQ(d.f.count("SELECT count(*) FROM bootstrap_entities"), 100);
    EXPECT_EQ(runTask(d.f.sync->bootstrapProgress())->pageCursor.has_value(), true);
    EXPECT_EQ(indexes(), schemaIndexes());
    EXPECT_EQ(integrity(), "ok");
}

TEST_F(BootstrapRoundTest, QueuedChangesBlockTheInstallUntilTheConfirmedResetDiscardsThem) {
    people(2);
    runTask(d.people.savePerson(PersonRecord{bootstrapId('b', 90), "Local"}));
    auto& gate = d.f.database->repositoryWriteGate();
    runTask(gate.pauseAndDrain());
    try {
        d.bootstrap();
        ADD_FAILURE() << "installed";
    } catch (const PendingOutboxConfirmationRequired& pending) {
        EXPECT_EQ(pending.pendingMutations(), 1);
        EXPECT_EQ(pending.message(),
                  QStringLiteral("Local reset requires confirmation for 1 pending mutations"));
        EXPECT_EQ(PendingOutboxConfirmationRequired::code(),
                  QStringLiteral("pending_outbox_confirmation_required"));
    }
    EXPECT_TRUE(gate.paused());
    EXPECT_EQ(d.f.count("SELECT count(*) FROM bootstrap_entities"), 0);
    EXPECT_EQ(runTask(d.f.sync->pendingOutboxCount()), 1);
    // The way out: the confirmed full reset says what it discards, then the bootstrap installs
    // and writes are admitted again.
    EXPECT_EQ(runTask(d.f.sync->resetLocalData()), 1);
    d.bootstrap();
    EXPECT_FALSE(gate.paused());
    EXPECT_EQ(d.f.count("SELECT count(*) FROM people WHERE deleted_at IS NULL"), 2);
    runTask(d.people.savePerson(PersonRecord{bootstrapId('b', 91), "After"}));
    EXPECT_EQ(runTask(d.f.sync->pendingOutboxCount()), 1);
}

TEST_F(BootstrapRoundTest, ResumingAnotherSnapshotIsRefusedAndChangesNothing) {
    people(60);
    const SyncJson first = fetchPage(std::nullopt);
    ASSERT_FALSE(runTask(d.f.sync->stageBootstrapPage(first, 1)));
    const SyncJson second =
        fetchPage(QString::fromStdString(first.at("page_cursor").get<std::string>()));
    struct Case {
        const char* name;
        const char* key;
        SyncJson value;
        qint64 generation;
    };
    const Case cases[] = {
        {"bootstrap id", "bootstrap_id", "b0000000-0000-4000-8000-000000000009", 1},
        {"snapshot sequence", "snapshot_sequence", 99, 1},
        {"generation", "snapshot_sequence", second.at("snapshot_sequence"), 2},
    };
    for (const auto& c : cases) {
        SyncJson other = second;
        other[c.key] = c.value;
        try {
            runTask(d.f.sync->stageBootstrapPage(other, c.generation));
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const StateError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Bootstrap identity changed while resuming"))
                << c.name;
        }
        EXPECT_EQ(d.f.count("SELECT count(*) FROM bootstrap_entities"), 100) << c.name;
    }
    // The same page twice changes nothing; the last page installs.
    ASSERT_FALSE(runTask(d.f.sync->stageBootstrapPage(first, 1)));
    EXPECT_EQ(d.f.count("SELECT count(*) FROM bootstrap_entities"), 100);
    EXPECT_TRUE(runTask(d.f.sync->stageBootstrapPage(second, 1)));
    EXPECT_EQ(d.f.count("SELECT count(*) FROM people"), 60);
}

TEST_F(BootstrapRoundTest, RowsOfOneKeyInTheSnapshotAreInstalledAndTheServerFollows) {
    // Two devices created pages of one title and notes at one position; the server kept both.
    const std::string content = PageContent::fromText(QStringLiteral("x")).toStdString();
    // One change in braces would be the change itself to one compiler and an array of it to
    // another: the array is spelled out.
    submit(SyncJson::array({upsert("document", bootstrapId('c', 2),
                                   {{"content", content},
                                    {"document_type", "page"},
                                    {"journal_date", nullptr},
                                    {"title", "Ideas"}})}));
    submit(SyncJson::array({upsert("document", bootstrapId('c', 1),
                                   {{"content", content},
                                    {"document_type", "page"},
                                    {"journal_date", nullptr},
                                    {"title", "IDEAS"}})}));
    d.bootstrap();
    const SqlRows pages = d.f.rows("SELECT id, title FROM documents ORDER BY id");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].text("title"), "IDEAS");
    EXPECT_EQ(pages[1].text("title"), "Ideas (2)");
    // A search finds each page under the title it has here.
    const SqlRows found = d.f.rows(
        "SELECT entity_id, title FROM plaintext_fts WHERE entity_type = 'document' ORDER BY "
        "entity_id");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].text("title"), "IDEAS");
    EXPECT_EQ(found[1].text("title"), "Ideas (2)");
    // The page that gave way is renamed on the server too, by the next push.
    EXPECT_EQ(d.f.count("SELECT count(*) FROM sync_outbox"), 1);
    d.push();
    EXPECT_EQ(d.f.count("SELECT count(*) FROM sync_outbox"), 0);
    const auto renamed =
        server.entity(kBootstrapAccountId, "document", bootstrapId('c', 2).toStdString());
    ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ(renamed->payload.at("title"), "Ideas (2)");
    EXPECT_EQ(renamed->serverVersion, 2);
}

}  // namespace

/*
 * Follows a device whose replica belongs to an older generation of the account's personal data
 * than the server holds. The first test walks the full path: a push reports the stale generation,
 * the write gate is paused, the reset round sends the settings and empties the personal tables,
 * and a new bootstrap installs the current data and opens the gate. The others look at single
 * steps: which outbox changes survive the reset, when a reset is refused, and what each kind of
 * reset removes. The device and a fake server are shared through the fixture.
 */
#include "data/sync/sync_v5_replica_reset_round.h"

#include <gtest/gtest.h>

#include "data/repositories/drift_account_settings_repository.h"
#include "support/sync_device.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// The settings entity has no id of its own; the account id serves as its entity id in changes and
// on the server.
const std::string kResetAccountId = kAccountUuid.toStdString();
const QString kResetDevice = QStringLiteral("d0000000-0000-4000-8000-0000000000aa");

// Builds a readable id from a prefix and a number padded to twelve digits: resetId('b', 1) is
// "b0000000-0000-4000-8000-000000000001". The prefix should be a hex digit to keep the UUID form.
QString resetId(char prefix, int n) {
    return QString(QLatin1Char(prefix)) +
           QStringLiteral("0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// A settings upsert in the form the outbox stores. The offset is the only part that varies.
SyncJson settingsChange(const std::string& offset) {
    return {{"entity_type", "account_setting"},
            {"entity_id", kResetAccountId},
            {"operation", "upsert"},
            {"base_server_version", 0},
            {"client_modified_at", "2024-03-05T07:00:00.000Z"},
            {"payload",
             {{"utc_offset", offset},
              {"morning_reminder_time", "08:00"},
              {"evening_reminder_time", "20:00"},
              {"locale", nullptr}}}};
}

SyncJson personChange(const QString& personId, const std::string& name) {
    // The helper makes a payload as the server sends it. A change made on the device carries
    // client_modified_at outside the payload instead, so the two time fields are taken out.
    SyncJson payload = replica::person(name);
    payload.erase("created_at");
    payload.erase("updated_at");
    return {{"entity_type", "person"},
            {"entity_id", personId.toStdString()},
            {"operation", "upsert"},
            {"base_server_version", 0},
            {"client_modified_at", "2024-03-05T07:00:00.000Z"},
            {"payload", payload}};
}

class ReplicaResetTest : public ::testing::Test {
protected:
    // The account must exist on the server before the device can bootstrap from it. Each test thus
    // begins with an installed snapshot.
    void SetUp() override {
        addSyncAccount(server);
        d.bootstrap();
    }

    // An outbox row as a write of this device leaves it, in the given state.
    void queue(const QString& mutationId, std::vector<SyncJson> changes,
               const QString& state = QStringLiteral("pending"), int attempts = 0,
               const QString& lastError = {}) {
        // The rollback list gets one entry for each change, in the same order. Code that drops a
        // change has to drop its entry too, which the tests check by looking at both lists.
        SyncJson list = SyncJson::array();
        SyncJson rollback = SyncJson::array();
        for (auto& c : changes) {
            rollback.push_back({{"entity_type", c.at("entity_type")},
                                {"entity_id", c.at("entity_id")},
                                {"row", nullptr}});
            list.push_back(c);
        }
        // Only a failed row that may be retried gets a next attempt: "timeout" is due 1000 ms from
        // now, while "conflict" and "stale_generation" get null. The clock moves on by one with
        // each row, so rows queued later have a later created_at.
        d.f.exec(
            "INSERT INTO sync_outbox (mutation_id, schema_version, ordered_changes_json, "
            "personal_data_generation, rollback_snapshot_json, state, attempt_count, "
            "next_attempt_at, last_error_code, created_at) VALUES (?, 2, ?, 1, ?, ?, ?, ?, "
            "?, ?)",
            {mutationId, QString::fromStdString(list.dump()),
             QString::fromStdString(rollback.dump()), state, attempts,
             state == QLatin1String("failed") && lastError != QLatin1String("stale_generation") &&
                     lastError != QLatin1String("conflict")
                 ? SqlValue(d.f.nowMs + 1000)
                 : SqlValue(),
             lastError.isEmpty() ? SqlValue() : SqlValue(lastError), d.f.nowMs++});
    }
    // Joins the stored text of changes and rollbacks, so that a comparison notices even a rewrite
    // with the same meaning.
    QString outboxText() {
        QString text;
        for (const auto& row : d.f.outbox()) text += row.changesText + row.rollbackText;
        return text;
    }

    FakeAccountServer server;
    // Declared after the server because it is constructed from it.
    SyncDevice d{server, kResetDevice};
};

TEST_F(ReplicaResetTest, AStaleReplicaSendsItsSettingsFirstThenIsResetAndBootstrappedAgain) {
    // This person reaches the server before the data is replaced. The settings and the second
    // person below stay in the outbox and belong to the old generation.
    runTask(d.people.savePerson(PersonRecord{resetId('b', 1), "Ann"}));
    d.sync();
    DriftAccountSettingsRepository settings(d.f.store);
    auto record = AccountSettingsRecord::defaults();
    record.utcOffset = QStringLiteral("+02:00");
    runTask(settings.saveSettings(record));
    runTask(d.people.savePerson(PersonRecord{resetId('b', 2), "Old generation"}));
    // Another device replaces the account's personal data.
    server.replacePersonalData(kResetAccountId, {{{"entity_type", "person"},
                                                  {"entity_id", resetId('b', 3).toStdString()},
                                                  {"payload", replica::person("New generation")}}});

    auto& gate = d.f.database->repositoryWriteGate();
    // The push has to come first: its answer is how the device learns that its generation is
    // stale.
    const auto pushed = runTask(SyncV5PushRound::run(d.f.sync, d.transport, kResetDevice));
    ASSERT_TRUE(pushed);
    EXPECT_TRUE(pushed->summary.staleGeneration);
    // Repository writes are stopped and finished before the tables are emptied, so none can land
    // in the middle of the reset.
    runTask(gate.pauseAndDrain());
    EXPECT_TRUE(runTask(SyncV5ReplicaResetRound::run(d.f.sync, d.transport, kResetDevice)));
    // The settings reached the server; the personal change of the old generation did not.
    EXPECT_EQ(server.entity(kResetAccountId, "account_setting", kResetAccountId)
                  ->payload.at("utc_offset"),
              "+02:00");
    EXPECT_FALSE(server.entity(kResetAccountId, "person", resetId('b', 2).toStdString()));
    for (const auto& entry : server.ledger(kResetAccountId))
        EXPECT_EQ(entry.changes.dump().find("Old generation"), std::string::npos)
            << entry.changes.dump();
    // Without an installed snapshot the replica counts as empty and needs a bootstrap. Ann is gone
    // as well, although she had been synced, while the settings row stays.
    EXPECT_FALSE(runTask(d.f.sync->hasInstalledSnapshot()));
    EXPECT_EQ(d.f.count("SELECT count(*) FROM people"), 0);
    EXPECT_EQ(d.f.count("SELECT count(*) FROM sync_outbox"), 0);
    EXPECT_EQ(d.f.row("SELECT utc_offset FROM account_settings_cache")->text("utc_offset"),
              "+02:00");
    // The round leaves the gate closed, since a write now would go into a replica without data.
    // The bootstrap below opens it.
    EXPECT_TRUE(gate.paused());

    d.bootstrap();
    EXPECT_FALSE(gate.paused());
    EXPECT_EQ(runTask(d.f.sync->personalDataGeneration()), server.generation(kResetAccountId));
    // Only the person of the new generation is left, so nothing from the old one was merged in.
    const SqlRows people = d.f.rows("SELECT id FROM people WHERE deleted_at IS NULL");
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0].text("id"), resetId('b', 3));
    EXPECT_FALSE(runTask(d.f.sync->requiresReplicaReset()));
}

TEST_F(ReplicaResetTest, ANeverSentMixedMutationKeepsOnlyItsSettingsUnderANewId) {
    // Queued as pending with no attempts, so the server cannot know this mutation and it may be
    // changed freely.
    queue(resetId('9', 1), {personChange(resetId('b', 1), "Ann"), settingsChange("+03:00")});
    runTask(d.f.sync->markReplicaResetRequired());
    runTask(d.f.sync->prepareSettingsForReplicaReset());
    const auto rows = d.f.outbox();
    ASSERT_EQ(rows.size(), 1u);
    // The remaining content is no longer what was queued under the old id, so it gets a new one.
    EXPECT_NE(rows[0].mutationId, resetId('9', 1));
    ASSERT_EQ(rows[0].changes.size(), 1u);
    EXPECT_EQ(rows[0].changes[0].at("entity_type"), "account_setting");
    ASSERT_EQ(rows[0].rollback.size(), 1u);
    EXPECT_EQ(rows[0].rollback[0].at("entity_type"), "account_setting");
    EXPECT_EQ(d.f.row("SELECT attempt_count, state FROM sync_outbox")->integer("attempt_count"), 0);
}

// A mixed mutation sent without an answer that settled it (the server may hold it) is left as it
// is, for the settings flush to send again as it was. One refused with a conflict was taken by
// no one: over a person, the conflict goes with the replaced data and the row keeps its settings
// under a new id, to be sent; over the settings, the conflict stays for the user's decision and
// the row keeps its id and state, cut down to its settings.
TEST_F(ReplicaResetTest, AMixedMutationWaitsForItsAnswerOrIsCutDownToItsSettings) {
    // The expected outcome: left alone until answered, rewritten and ready to send, or kept for
    // the user to decide.
    enum class Then { waits, sent, decided };
    struct Case {
        const char* name;
        QString state;
        int attempts;
        QString error;
        const char* conflictOn;  // entity type, or none
        Then then;
    };
    const Case cases[] = {
        {"retryable failure", QStringLiteral("failed"), 1, QStringLiteral("timeout"), nullptr,
         Then::waits},
        {"pending again after a try", QStringLiteral("pending"), 1, QStringLiteral("interrupted"),
         nullptr, Then::waits},
        {"in conflict over a person", QStringLiteral("failed"), 1, QStringLiteral("conflict"),
         "person", Then::sent},
        {"in conflict over the settings", QStringLiteral("failed"), 1, QStringLiteral("conflict"),
         "account_setting", Then::decided},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one device and use the same mutation id, so each has to start without
        // the rows of the one before.
        d.f.exec("DELETE FROM sync_conflicts");
        d.f.exec("DELETE FROM sync_outbox");
        queue(resetId('9', 1), {personChange(resetId('b', 1), "Ann"), settingsChange("+03:00")},
              c.state, c.attempts, c.error);
        // The conflict is tied to the outbox row by the mutation id, and its entity id must be
        // that of one of the two queued changes: the person or the account.
        if (c.conflictOn) {
            d.f.exec(
                "INSERT INTO sync_conflicts (conflict_id, mutation_id, kind, entity_type, "
                "entity_id, base_server_version, current_server_version, local_change_json, "
                "server_change_json, local_changed_at, server_changed_at, created_at) VALUES "
                "(?, ?, 'edit_edit', ?, ?, 1, 2, '{}', '{}', 1, 1, 1)",
                {resetId('5', 1), resetId('9', 1), QString::fromLatin1(c.conflictOn),
                 QString::fromLatin1(c.conflictOn) == QLatin1String("person") ? resetId('b', 1)
                                                                              : kAccountUuid});
        }
        runTask(d.f.sync->markReplicaResetRequired());
        const QString before = outboxText();
        // The result counts the mutations that still wait for an answer, here 1 or 0. As long as
        // it is not 0, the settings have not been separated from the personal changes.
        EXPECT_EQ(runTask(d.f.sync->prepareSettingsForReplicaReset()),
                  c.then == Then::waits ? 1 : 0);
        if (c.then == Then::waits) {
            EXPECT_EQ(outboxText(), before);
            continue;
        }
        const auto rows = d.f.outbox();
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_EQ(rows[0].changes.size(), 1u);
        EXPECT_EQ(rows[0].changes[0].at("entity_type"), "account_setting");
        ASSERT_EQ(rows[0].rollback.size(), 1u);
        EXPECT_EQ(rows[0].rollback[0].at("entity_type"), "account_setting");
        const auto row = d.f.row("SELECT state, last_error_code FROM sync_outbox");
        // The id, the state and the conflict go together. When the user has to decide, the id
        // stays, the state stays "failed" and the conflict remains; otherwise there is a new id,
        // "pending" and no conflict.
        const bool decided = c.then == Then::decided;
        EXPECT_EQ(rows[0].mutationId == resetId('9', 1), decided);
        EXPECT_EQ(row->text("state"), decided ? "failed" : "pending");
        EXPECT_EQ(d.f.count("SELECT count(*) FROM sync_conflicts"), decided ? 1 : 0);
    }
}

TEST_F(ReplicaResetTest, TheResetsCheckTheirPreconditions) {
    try {
        runTask(d.f.sync->resetStaleReplica());
        ADD_FAILURE() << "reset";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Replica is not marked stale"));
    }
    try {
        // The caller names the generation it expects. The device is at 1 after its bootstrap, so 3
        // is refused.
        runTask(d.f.sync->resetPersonalReplica(3));
        ADD_FAILURE() << "reset";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Replica generation changed before reset"));
    }
    // Here the generation is right, but unsent settings would be at risk, so the reset asks for
    // them to be sent first.
    queue(resetId('9', 1), {settingsChange("+03:00")});
    EXPECT_THROW(runTask(d.f.sync->resetPersonalReplica(1)), PendingSettingsReplicaReset);
    // The snapshot is still installed after three refusals: the conditions are checked before
    // anything is removed.
    EXPECT_TRUE(runTask(d.f.sync->hasInstalledSnapshot()));
}

TEST_F(ReplicaResetTest, ThePersonalResetKeepsSettingsAndTheFullResetDropsEverything) {
    // Written straight into the table, so no outbox row for settings exists that would block the
    // personal reset.
    d.f.exec(
        "INSERT INTO account_settings_cache (singleton_id, utc_offset, morning_reminder_time, "
        "evening_reminder_time, locale, updated_at, server_version, local_revision) VALUES "
        "(1, '+01:00', '08:00', '20:00', NULL, 1, 3, 0)");
    d.f.exec(
        "INSERT INTO shared_page_cache (shared_page_id, title, content, current_version, "
        "access_role, subscribed, updated_at) VALUES (?, 'Shared', '{}', 1, 'owner', 1, 1)",
        {resetId('a', 1)});
    // An unsent person, unlike unsent settings, does not hold up the personal reset.
    runTask(d.people.savePerson(PersonRecord{resetId('b', 1), "Ann"}));
    runTask(d.f.sync->resetPersonalReplica(1));
    EXPECT_EQ(d.f.count("SELECT count(*) FROM people"), 0);
    EXPECT_EQ(
        d.f.row("SELECT server_version FROM account_settings_cache")->integer("server_version"), 3);
    EXPECT_EQ(d.f.count("SELECT count(*) FROM shared_page_cache"), 1);

    // The personal reset took the snapshot away, so the device needs a new one before further
    // people are saved.
    d.bootstrap();
    runTask(d.people.savePerson(PersonRecord{resetId('b', 2), "Bea"}));
    runTask(d.people.savePerson(PersonRecord{resetId('b', 3), "Cy"}));
    // The result matches the two people saved since the bootstrap and not yet pushed. Ann, saved
    // before the first reset, is not counted.
    EXPECT_EQ(runTask(d.f.sync->resetLocalData()), 2);
    // The list includes the settings and the shared pages, which the personal reset had kept, as
    // well as the cursor, so the next sync has to start from the beginning.
    for (const char* table :
         {"people", "account_settings_cache", "shared_page_cache", "sync_outbox", "sync_cursor"}) {
        EXPECT_EQ(d.f.count(QStringLiteral("SELECT count(*) FROM ") + QLatin1String(table)), 0)
            << table;
    }
}

}  // namespace

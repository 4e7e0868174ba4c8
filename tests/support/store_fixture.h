#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <memory>
#include <nlohmann/json.hpp>

#include "data/repositories/drift_repository_store.h"
#include "support/database_fixture.h"
#include "support/test_constants.h"

namespace vellumby::test {

// 2024-03-05T10:15:30.123Z

// A scope database with a repository store on a fixed clock, counting local-change calls.
class StoreFixture {
public:
    explicit StoreFixture(bool account) {
        database = account ? fixture.openAccount() : fixture.openProfile();
        store = std::make_shared<DriftRepositoryStore>(database, [this] { return nowMs; });
        store->setLocalChangeCallback([this]() -> QCoro::Task<void> {
            ++notifications;
            co_return;
        });
    }
    ~StoreFixture() { runTask(database->close()); }

    struct OutboxRow {
        QString mutationId;
        nlohmann::ordered_json changes;
        nlohmann::ordered_json rollback;
        qint64 generation;
        qint64 createdAt;
        QString changesText;
        QString rollbackText;
    };

    // The outbox rows in order; none in a local profile, which has no outbox.
    std::vector<OutboxRow> outbox() {
        if (!store->isAccount()) return {};
        return onWorker(*database, [](SqliteConnection& c) {
            std::vector<OutboxRow> rows;
            for (const auto& row :
                 c.select("SELECT * FROM sync_outbox ORDER BY created_at, rowid")) {
                rows.push_back(
                    {row.text("mutation_id"),
                     nlohmann::ordered_json::parse(row.text("ordered_changes_json").toStdString()),
                     nlohmann::ordered_json::parse(
                         row.text("rollback_snapshot_json").toStdString()),
                     row.integer("personal_data_generation"), row.integer("created_at"),
                     row.text("ordered_changes_json"), row.text("rollback_snapshot_json")});
            }
            return rows;
        });
    }

    // The one outbox row that `operation` adds, as {changes, rollback}; a test failure (and
    // null) when it adds none or several.
    template <typename F>
    nlohmann::ordered_json onlyMutationOf(F operation) {
        const size_t before = outbox().size();
        operation();
        const auto rows = outbox();
        EXPECT_EQ(rows.size(), before + 1);
        if (rows.size() != before + 1) return nullptr;
        return {{"changes", rows.back().changes}, {"rollback", rows.back().rollback}};
    }

    // The number of linked-delete intents; none in a local profile, which has no such table.
    int intents() {
        return store->isAccount() ? count("SELECT count(*) FROM linked_delete_intents") : 0;
    }

    // From now on the store's connection refuses, with a constraint error ("refused by the
    // test"), each `event` ("INSERT", "UPDATE") on `table` for which `condition` (SQL over NEW
    // and the tables) holds: a write that fails in the middle. Until stopFailing.
    void failWhen(const QString& event, const QString& table, const QString& condition) {
        stopFailing();
        const QString sql = QStringLiteral(
                                "CREATE TEMP TRIGGER store_fixture_failure BEFORE %1 ON %2 WHEN %3 "
                                "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")
                                .arg(event, table, condition);
        onWorker(*database, [sql](SqliteConnection& c) { c.executeScript(sql); });
    }
    void stopFailing() {
        onWorker(*database, [](SqliteConnection& c) {
            c.executeScript(QStringLiteral("DROP TRIGGER IF EXISTS temp.store_fixture_failure"));
        });
    }

    int count(const QString& sql) {
        return int(onWorker(
            *database, [sql](SqliteConnection& c) { return c.selectOne(sql)->at(0).toInt64(); }));
    }

    DatabaseFixture fixture;
    std::shared_ptr<SyncV5Database> database;
    std::shared_ptr<DriftRepositoryStore> store;
    qint64 nowMs = kFixedNowMs;
    int notifications = 0;
};

}  // namespace vellumby::test

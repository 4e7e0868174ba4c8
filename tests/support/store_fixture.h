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

    std::vector<OutboxRow> outbox() {
        return onWorker(*database, [](SqliteConnection& c) {
            std::vector<OutboxRow> rows;
            // A local profile has no outbox table: no row, ever.
            if (c.select("SELECT 1 FROM sqlite_master WHERE name = 'sync_outbox'").empty())
                return rows;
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

/*
 * Tests saving and watching account settings against a database, above all how a new UTC offset
 * moves the tasks already scheduled. A save checks the record, then writes the task rows, the
 * settings row and, for an account, the outbox mutations in one transaction. The parameterised
 * tests run once for an account and once for a local profile, whose outbox must stay empty.
 * Results are read back through the settings stream, by SQL, from the outbox and from the captured
 * timing log.
 */
#include "data/repositories/drift_account_settings_repository.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <set>

#include "data/database/sqlite_error.h"
#include "data/repositories/drift_tasks_repository.h"
#include "support/golden.h"
#include "support/log_capture.h"
#include "support/store_fixture.h"
#include "sync/contracts/sync_v5_contract.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const QString kDoc = QStringLiteral("d0000000-0000-4000-8000-000000000001");

// Pads the number to twelve decimal digits to fill the last group of the UUID: 1 gives
// `a0000000-0000-4000-8000-000000000001`.
QString taskId(int n) {
    return QStringLiteral("a0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc());
}

// The times differ from the defaults 09:00 and 21:00, so a read that fell back to the defaults
// would not pass for a stored record.
AccountSettingsRecord settingsRecord(const QString& offset, std::optional<QString> locale = {}) {
    return AccountSettingsRecord{
        .utcOffset = offset, .reminderTimes = {"08:30", "20:00"}, .locale = std::move(locale)};
}

// `count` active tasks at 10:00 on 6 March at +03:00 (07:00 UTC), plus a completed timed task
// and an undated one, which a new offset leaves alone.
void insertTimedTasks(StoreFixture& f, int count) {
    onWorker(*f.database, [count](SqliteConnection& c) {
        // One transaction for all the rows; outside of one, SQLite would commit each of the up to
        // 252 inserts on its own.
        c.transaction([&] {
            c.execute(
                "INSERT INTO documents (id, document_type, journal_date, created_at, updated_at, "
                "server_version, local_revision) VALUES (?, 'journal', '2024-03-06', 1, 1, 1, 1)",
                {kDoc});
            for (int i = 1; i <= count + 2; ++i) {
                // With a `count` of 3, rows 1 to 3 are active and timed, row 4 is completed and
                // row 5 is undated. The undated row is active too, so only its missing schedule
                // can keep it from being moved.
                const bool undated = i == count + 2;
                c.execute(
                    "INSERT INTO notes (id, document_id, raw_content, kind, task_status, "
                    "scheduled_at, scheduled_local_date, scheduled_local_time, utc_offset, "
                    "has_explicit_time, position, created_at, updated_at, server_version, "
                    "local_revision) VALUES (?, ?, 'task', 'task', ?, ?, ?, ?, ?, ?, ?, 1, 1, 2, "
                    "1)",
                    {taskId(i), kDoc, i == count + 1 ? "completed" : "active",
                     undated ? SqlValue() : SqlValue(utc(2024, 3, 6, 7).toMSecsSinceEpoch()),
                     undated ? SqlValue() : SqlValue("2024-03-06"),
                     undated ? SqlValue() : SqlValue("10:00"),
                     undated ? SqlValue() : SqlValue("+03:00"), undated ? 0 : 1, i * 1024});
            }
        });
    });
}

class AccountSettingsRepositoryTest : public ::testing::TestWithParam<bool> {
protected:
    AccountSettingsRepositoryTest() : f(GetParam()), repository(f.store) {}

    // Takes the first record of the watching stream, which makes this a single read of the current
    // settings.
    AccountSettingsRecord read() { return runTask(firstOf(repository.watchSettings())); }
    void save(AccountSettingsRecord record, AccountLocalePatch patch = {}, bool mark = false) {
        runTask(repository.saveSettings(std::move(record), patch, mark));
    }
    // Tasks by (offset, scheduled_at) as "offset@HH:MM" of the UTC instant.
    QStringList taskSchedules() {
        // Tasks without a schedule are left out, and the completed one is counted. After
        // `insertTimedTasks(f, 3)` the result is the single entry `+03:00@07:00 x4`.
        return onWorker(*f.database, [](SqliteConnection& c) {
            QStringList list;
            for (const auto& row :
                 c.select("SELECT utc_offset, scheduled_at, count(*) AS n FROM notes WHERE "
                          "scheduled_at IS NOT NULL GROUP BY 1, 2 ORDER BY 1, 2")) {
                list << QStringLiteral("%1@%2 x%3")
                            .arg(row.text("utc_offset"), QDateTime::fromMSecsSinceEpoch(
                                                             row.integer("scheduled_at"), Qt::UTC)
                                                             .toString("HH:mm"))
                            .arg(row.integer("n"));
            }
            return list;
        });
    }
    bool account() const { return GetParam(); }

    // Must stay declared before `repository`, which is built from `f.store`: members are
    // initialised in the order of their declaration.
    StoreFixture f;
    DriftAccountSettingsRepository repository;
};

INSTANTIATE_TEST_SUITE_P(Scopes, AccountSettingsRepositoryTest, ::testing::Values(true, false),
                         [](const auto& info) {
                             return std::string(info.param ? "Account" : "LocalProfile");
                         });

}  // namespace

TEST(AccountSettingsRepositoryGolden, EachSaveLeavesTheGoldenMutation) {
    // An account scope, since a local profile leaves no mutation to compare.
    StoreFixture f(true);
    DriftAccountSettingsRepository repository(f.store);
    DriftTasksRepository tasks(f.store, QTimeZone::utc());
    EXPECT_TRUE(matchesGolden("account_settings/save_new.json", f.onlyMutationOf([&] {
        runTask(repository.saveSettings(settingsRecord("+03:00", "de-DE")));
    })));

    RepositoryTaskRecord task{.id = taskId(1), .documentId = kDoc, .rawContent = "Dentist"};
    task.position = 1024;
    // The instant has to agree with the local time and offset set below: 10:00 at +03:00 is 07:00
    // UTC. The new offset keeps the 10:00, which at +01:00 is 09:00 UTC.
    task.scheduledAt = utc(2024, 3, 6, 7, 0);
    task.scheduledLocalDate = QDate(2024, 3, 6);
    task.scheduledLocalTime = "10:00";
    task.utcOffset = "+03:00";
    task.createdAt = utc(2024, 3, 5, 8, 0);
    runTask(tasks.saveTask(task));

    // The task set for 10:00 local time moves from 07:00 to 09:00 UTC in the same mutation.
    f.nowMs += 60000;
    EXPECT_TRUE(matchesGolden("account_settings/save_changed_offset.json", f.onlyMutationOf([&] {
        runTask(repository.saveSettings(settingsRecord("+01:00"), {}, true));
    })));
}

TEST_P(AccountSettingsRepositoryTest, ANewScopeReadsTheDefaults) {
    const auto record = read();
    EXPECT_EQ(record.utcOffset, "+00:00");
    EXPECT_EQ(record.reminderTimes, (QStringList{"09:00", "21:00"}));
    EXPECT_FALSE(record.locale);
    EXPECT_FALSE(record.timezoneFirstRunHandled);
}

TEST_P(AccountSettingsRepositoryTest, AnInvalidRecordIsRefusedBeforeAnyDatabaseWork) {
    // A valid save leaves a timing line in this category, so an empty capture shows that the
    // record was refused before any timed database work.
    LogCapture log("sync_v5.observability");
    EXPECT_THROW(save(settingsRecord("+05:45")), ArgumentError);
    // The offset is valid here, so the refusal can only come from the second time, `24:00`.
    auto times = settingsRecord("+01:00");
    times.reminderTimes = {"09:00", "24:00"};
    EXPECT_THROW(save(times), ArgumentError);
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(f.count("SELECT count(*) FROM account_settings_cache"), 0);
}

TEST_P(AccountSettingsRepositoryTest, TheLocaleAndTheFirstRunFlagAreKept) {
    struct Step {
        std::optional<QString> locale;
        AccountLocalePatchKind patch;
        bool mark;
        std::optional<QString> storedLocale;
        bool storedFlag;
    };
    // The record's locale counts only while none is stored. In the second step `fr-FR` meets the
    // stored `de-DE` and is ignored; the fourth clears the stored one without taking the new one;
    // only the fifth, with nothing stored, takes `fr-FR`.
    const Step steps[] = {
        {"de-DE", AccountLocalePatchKind::preserve, false, "de-DE", false},
        // A stored locale survives a save with another locale; the flag can only be set.
        {"fr-FR", AccountLocalePatchKind::preserve, true, "de-DE", true},
        {"fr-FR", AccountLocalePatchKind::preserve, false, "de-DE", true},
        {"fr-FR", AccountLocalePatchKind::clear, false, std::nullopt, true},
        {"fr-FR", AccountLocalePatchKind::preserve, false, "fr-FR", true},
    };
    int revision = 0;
    for (const auto& step : steps) {
        save(settingsRecord("+02:00", step.locale), AccountLocalePatch{step.patch}, step.mark);
        const auto record = read();
        EXPECT_EQ(record.locale, step.storedLocale);
        EXPECT_EQ(record.timezoneFirstRunHandled, step.storedFlag);
        EXPECT_EQ(record.utcOffset, "+02:00");
        EXPECT_EQ(record.reminderTimes, (QStringList{"08:30", "20:00"}));
        // Each save raises the revision by one, from 1 up to 5, even though the offset and the
        // times stay the same.
        EXPECT_EQ(f.count("SELECT local_revision FROM account_settings_cache"), ++revision);
    }
    // There are no tasks to move, so each of the five saves leaves just one mutation.
    EXPECT_EQ(f.outbox().size(), account() ? 5u : 0u);
}

TEST_P(AccountSettingsRepositoryTest, TheFirstSaveReschedulesNothing) {
    // The scope has no saved offset yet, so there is no change of offset to apply: the tasks keep
    // +03:00 although +01:00 is saved. The four are the three active tasks and the completed one.
    insertTimedTasks(f, 3);
    save(settingsRecord("+01:00"));
    EXPECT_EQ(taskSchedules(), (QStringList{"+03:00@07:00 x4"}));
    save(settingsRecord("+01:00"));  // the same offset again
    EXPECT_EQ(taskSchedules(), (QStringList{"+03:00@07:00 x4"}));
}

// One mutation holds at most 100 changes: the settings change and the task changes. With more
// timed tasks than fit, the save is spread over several writes, each its own mutation.
TEST_P(AccountSettingsRepositoryTest, ANewOffsetMovesEveryActiveTimedTask) {
    struct Case {
        int tasks;
        std::vector<std::size_t> mutations;  // changes of each outbox row the save adds
    };
    // The settings change takes one of the 100 places. With 99 tasks all fit into one mutation,
    // with 100 the settings change moves to a second, and with 250 the 251 changes split into 100,
    // 100 and 51.
    const Case cases[] = {{1, {2}}, {99, {100}}, {100, {100, 1}}, {250, {100, 100, 51}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tasks << " tasks");
        // Each row gets its own database; tasks and outbox rows of an earlier row would spoil the
        // counts.
        StoreFixture fixture(account());
        DriftAccountSettingsRepository settingsRepository(fixture.store);
        insertTimedTasks(fixture, c.tasks);
        // Sets the offset to move away from. As a first save it reschedules nothing, and `before`
        // keeps its own outbox row out of the sizes below.
        runTask(settingsRepository.saveSettings(settingsRecord("+03:00")));
        const auto before = fixture.outbox().size();

        runTask(settingsRepository.saveSettings(settingsRecord("+01:00")));
        EXPECT_EQ(runTask(firstOf(settingsRepository.watchSettings())).utcOffset, "+01:00");
        // Every active timed task once, moved to 09:00 UTC; the completed one stays.
        EXPECT_EQ(fixture.count("SELECT count(*) FROM notes WHERE utc_offset = '+01:00' AND "
                                "scheduled_at = " +
                                QString::number(utc(2024, 3, 6, 9).toMSecsSinceEpoch()) +
                                " AND local_revision = 2"),
                  c.tasks);
        // Only the completed task is left at the old offset; the undated one has no offset and is
        // not counted.
        EXPECT_EQ(fixture.count("SELECT count(*) FROM notes WHERE utc_offset = '+03:00'"), 1);
        if (!account()) {
            EXPECT_EQ(fixture.outbox().size(), 0u);
            continue;
        }
        const auto outbox = fixture.outbox();
        std::vector<std::size_t> sizes;
        for (auto i = before; i < outbox.size(); ++i) sizes.push_back(outbox[i].changes.size());
        EXPECT_EQ(sizes, c.mutations);
        // The settings change comes last, after every task.
        EXPECT_EQ(outbox.back().changes.back()["entity_type"], "account_setting");
        // A set ignores repeats, so its size shows that no task is missing. The sizes checked
        // above add up to the tasks plus one, which leaves no room for a task sent twice.
        std::set<std::string> moved;
        for (auto i = before; i < outbox.size(); ++i) {
            for (const auto& change : outbox[i].changes)
                if (change["entity_type"] == "note") moved.insert(change["entity_id"]);
        }
        EXPECT_EQ(moved.size(), std::size_t(c.tasks));
    }
}

// A failure after the save's first mutation (here its second outbox row is refused) stores
// nothing of the save: the settings keep their offset and every task its schedule. Saving
// again then moves them all.
TEST(AccountSettingsRepositorySeries, AFailureInTheMiddleOfTheMoveStoresNothingOfTheSave) {
    StoreFixture f(true);
    DriftAccountSettingsRepository repository(f.store);
    insertTimedTasks(f, 250);
    runTask(repository.saveSettings(settingsRecord("+03:00")));
    const auto before = f.outbox().size();
    // With `before` rows present, the save's first outbox row still passes, as the count is not
    // above `before`. The second finds one row more and is refused.
    f.failWhen("INSERT", "sync_outbox",
               QStringLiteral("(SELECT count(*) FROM sync_outbox) > %1").arg(before));
    EXPECT_THROW(runTask(repository.saveSettings(settingsRecord("+01:00"))), SqliteError);
    EXPECT_EQ(runTask(firstOf(repository.watchSettings())).utcOffset, "+03:00");
    // Either a new offset or a raised revision would count, so zero also covers the hundred tasks
    // of the first mutation, which had already gone through.
    EXPECT_EQ(f.count("SELECT count(*) FROM notes WHERE utc_offset = '+01:00' OR local_revision "
                      "<> 1"),
              0);
    EXPECT_EQ(f.outbox().size(), before);

    f.stopFailing();
    runTask(repository.saveSettings(settingsRecord("+01:00")));
    EXPECT_EQ(runTask(firstOf(repository.watchSettings())).utcOffset, "+01:00");
    EXPECT_EQ(f.count("SELECT count(*) FROM notes WHERE utc_offset = '+01:00' AND "
                      "local_revision = 2"),
              250);
    const auto outbox = f.outbox();
    // Three rows of 100, 100 and 51 changes, exactly as if the failed attempt had never been made.
    ASSERT_EQ(outbox.size(), before + 3);
    EXPECT_EQ(outbox[before].changes.size(), 100u);
    EXPECT_EQ(outbox[before + 2].changes.size(), 51u);
}

// One mutation carries at most 1 MiB: tasks with long texts are moved in mutations cut by
// size as well as by number, all in one transaction; a local profile moves them alike.
TEST_P(AccountSettingsRepositoryTest, ANewOffsetMovesTasksWithLongTextsInMutationsOfAtMostOneMiB) {
    insertTimedTasks(f, 250);
    onWorker(*f.database, [](SqliteConnection& c) {
        // Each text takes 12,000 bytes in UTF-8, so a hundred tasks would need at least 1,200,000
        // bytes, more than the 1,048,576 of 1 MiB. The size limit is therefore reached before the
        // limit of 100 changes.
        c.execute("UPDATE notes SET raw_content = ?", {QString(12000, QLatin1Char('w'))});
    });
    save(settingsRecord("+03:00"));
    const auto before = f.outbox().size();
    // Started after the first save so that only the transaction of the save under test is counted.
    LogCapture log("sync_v5.observability");

    save(settingsRecord("+01:00"));

    EXPECT_EQ(read().utcOffset, "+01:00");
    EXPECT_EQ(f.count("SELECT count(*) FROM notes WHERE utc_offset = '+01:00' AND "
                      "local_revision = 2"),
              250);
    EXPECT_EQ(log.lines().filter("repositoryTransactionDuration").size(), 1);
    if (!account()) return;
    const auto outbox = f.outbox();
    // The exact number depends on the encoded size of the changes, so the test asks only for more
    // than one mutation.
    ASSERT_GT(outbox.size(), before + 1);
    std::set<std::string> moved;
    for (auto i = before; i < outbox.size(); ++i) {
        // Measured in UTF-8 bytes, because the length of a `QString` counts UTF-16 units and would
        // be too small for text outside ASCII.
        EXPECT_LE(outbox[i].changesText.toUtf8().size(),
                  qsizetype(SyncV5Contract::maxMutationBytes));
        // The mutations of one save share a single creation time, however many rows it is cut
        // into.
        EXPECT_EQ(outbox[i].createdAt, outbox[before].createdAt);
        for (const auto& change : outbox[i].changes)
            if (change["entity_type"] == "note") moved.insert(change["entity_id"]);
    }
    EXPECT_EQ(moved.size(), 250u);
    EXPECT_EQ(outbox.back().changes.back()["entity_type"], "account_setting");
}

TEST_P(AccountSettingsRepositoryTest, TheSettingsFollowCommittedSaves) {
    // Declared before the subscription, whose callback refers to it, so it is destroyed after it.
    std::vector<QString> seen;
    auto subscription = repository.watchSettings().listen(
        [&](const AccountSettingsRecord& record) { seen.push_back(record.utcOffset); });
    // Waits for the settings as they were before the save. This also makes sure that `seen` is not
    // empty when `back()` is called below.
    ASSERT_TRUE(processEventsUntil([&] { return seen.size() == 1; }));
    save(settingsRecord("+09:30"));
    ASSERT_TRUE(processEventsUntil([&] { return seen.back() == "+09:30"; }));
}

TEST_P(AccountSettingsRepositoryTest, ReadsAndWritesAreTimedOnTheirSurfaces) {
    LogCapture log("sync_v5.observability");
    save(settingsRecord("+01:00"));
    read();
    const QString mode = account() ? "onlineAccount" : "localProfile";
    // One line for the save and one for the read, in that order; whatever the save reads within
    // its transaction adds no line of its own.
    ASSERT_EQ(log.lines().size(), 2);
    // Only this part of the line is compared, not the rest of its content.
    EXPECT_TRUE(log.lines()[0].contains(
        R"("metric":"repositoryTransactionDuration","kind":"observation","mode":")" + mode +
        R"(","surface":"database")"));
    EXPECT_TRUE(log.lines()[1].contains(
        R"("metric":"repositoryQueryDuration","kind":"observation","mode":")" + mode +
        R"(","surface":"accountSettings")"));
}

/*
 * Tests that drive the store through a fixture whose flag chooses an account database (true) or a
 * local profile (false). Writes run as a lambda on a write context. The context collects changes,
 * which in an account end up as one outbox row per write, holding the changes and the rows needed
 * to undo them. Results and errors come back through runTask, but notifications and live query
 * rows arrive through the event loop, so the tests pump it before they count. Tables are also read
 * or altered directly on the worker connection, which stands in for what a server would cause.
 */
#include "data/repositories/drift_repository_store.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "data/repositories/note_rows.h"
#include "domain/repositories/change_too_large.h"
#include "support/log_capture.h"
#include "support/store_fixture.h"
#include "sync/contracts/sync_v5_contract.h"
#include "utils/errors.h"
#include "utils/format_error.h"

using namespace vellumby;
using namespace vellumby::test;
using json = nlohmann::ordered_json;

namespace {

const QString kStoreDoc = QStringLiteral("10000000-0000-4000-8000-000000000001");
const QString kStoreNote = QStringLiteral("20000000-0000-4000-8000-000000000001");

// Inserts the document that plainNote names as its parent. It counts as one recorded change, so it
// shifts the indexes and totals the tests expect.
void insertJournalDay(DriftWriteContext& context) {
    NoteRows::insertJournalDocument(context, kStoreDoc, QDate(2024, 3, 5));
}

// The id is fixed, so repeated upserts with other text edit one row instead of adding rows. A test
// that needs several notes must set its own ids.
NoteWrite plainNote(const QString& text, qint64 position = 1024) {
    NoteWrite note;
    note.id = kStoreNote;
    note.documentId = kStoreDoc;
    note.rawContent = text;
    note.kind = QStringLiteral("note");
    note.position = position;
    return note;
}

}  // namespace

TEST(DriftRepositoryStore, LocalProfileWritesRecordNoOutboxAndSendNoNotification) {
    StoreFixture f(false);
    runTask(f.store->write([](DriftWriteContext& c) {
        insertJournalDay(c);
        NoteRows::upsertNote(c, plainNote("hello"));
        // The context records changes in a local profile too: one for the document and one for the
        // note. The profile therefore makes its difference after recording, not during it.
        EXPECT_EQ(c.changes().size(), 2u);
    }));
    EXPECT_EQ(f.count("SELECT count(*) FROM notes"), 1);
    EXPECT_EQ(f.notifications, 0);
}

TEST(DriftRepositoryStore, AccountWriteLeavesOneOutboxRowAndNotifiesAfterCommit) {
    StoreFixture f(true);
    runTask(f.store->write([](DriftWriteContext& c) {
        insertJournalDay(c);
        NoteRows::upsertNote(c, plainNote("first"));
        NoteRows::upsertNote(c, plainNote("second"));
    }));
    // The notification is delivered by the event loop after the write has returned. Three recorded
    // changes in one write still give a count of 1.
    ASSERT_TRUE(processEventsUntil([&] { return f.notifications == 1; }));
    const auto rows = f.outbox();
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    // This test inserts no sync_cursor row, and the generation then comes out as 0.
    EXPECT_EQ(row.generation, 0);
    EXPECT_EQ(row.createdAt, kFixedNowMs);
    // Document, then the note twice; one rollback entry per entity, null for new rows.
    ASSERT_EQ(row.changes.size(), 3u);
    EXPECT_EQ(row.changes[0]["entity_type"], "document");
    EXPECT_EQ(row.changes[1]["entity_type"], "note");
    EXPECT_EQ(row.changes[2]["entity_type"], "note");
    // Both rows are new to the database, so the first change to the note is based on version 0.
    EXPECT_EQ(row.changes[1]["base_server_version"], 0);
    // The two note upserts are not merged: index 1 keeps the first edit and index 2 carries the
    // second.
    EXPECT_EQ(row.changes[2]["payload"]["raw_content"], "second");
    EXPECT_EQ(row.changes[0]["client_modified_at"], "2024-03-05T10:15:30.123Z");
    ASSERT_EQ(row.rollback.size(), 2u);
    EXPECT_TRUE(row.rollback[1]["row"].is_null());
    // Stored canonically: keys sorted.
    EXPECT_TRUE(row.changesText.startsWith(
        R"([{"base_server_version":0,"client_modified_at":"2024-03-05T10:15:30.123Z","entity_id":")"));
    // Compared as text, because looking keys up in parsed JSON would not reveal their order.
    EXPECT_TRUE(row.rollbackText.startsWith(R"([{"entity_id":")"));
}

TEST(DriftRepositoryStore, RollbackKeepsTheRowFromBeforeTheFirstChange) {
    StoreFixture f(true);
    runTask(f.store->write([](DriftWriteContext& c) {
        insertJournalDay(c);
        NoteRows::upsertNote(c, plainNote("original"));
    }));
    // Moving the clock between the writes lets createdAt show that the second outbox row took its
    // own time.
    f.nowMs += 1000;
    runTask(f.store->write([](DriftWriteContext& c) {
        NoteRows::upsertNote(c, plainNote("edit one"));
        NoteRows::upsertNote(c, plainNote("edit two"));
    }));
    const auto rows = f.outbox();
    ASSERT_EQ(rows.size(), 2u);
    const auto& second = rows[1];
    // Two edits of one note share one snapshot, taken before the first of them. Its text must be
    // "original"; "edit one" would mean that the second edit had replaced it, and a rollback would
    // then stop halfway.
    ASSERT_EQ(second.rollback.size(), 1u);
    EXPECT_EQ(second.rollback[0]["row"]["raw_content"], "original");
    EXPECT_EQ(second.rollback[0]["row"]["local_revision"], 1);
    // The insert was based on version 0, and the stored row then counts as version 1, which is the
    // base of the next edit.
    EXPECT_EQ(second.changes[0]["base_server_version"], 1);
    EXPECT_EQ(second.createdAt, kFixedNowMs + 1000);
}

TEST(DriftRepositoryStore, OutboxCopiesTheCursorGeneration) {
    StoreFixture f(true);
    // Plain SQL on the worker connection bypasses the store, so it adds no outbox row and the
    // single row expected below belongs to the write.
    onWorker(*f.database, [](SqliteConnection& c) {
        c.execute(
            "INSERT INTO sync_cursor (personal_data_generation, singleton_id, after_sequence, "
            "updated_at) VALUES (7, 1, 0, 1)");
    });
    runTask(f.store->write([](DriftWriteContext& c) { insertJournalDay(c); }));
    ASSERT_EQ(f.outbox().size(), 1u);
    EXPECT_EQ(f.outbox()[0].generation, 7);
}

TEST(DriftRepositoryStore, AWriteWithoutChangesLeavesNoOutboxRow) {
    StoreFixture f(true);
    // The action's return value is handed back through the task. No notes exist, so the result is
    // 0 + 42.
    const int result = runTask(f.store->write(
        [](DriftWriteContext& c) { return int(c.select("SELECT * FROM notes").size()) + 42; }));
    EXPECT_EQ(result, 42);
    // Absence can only be checked after pending events have had their turn; a notification still
    // in the queue would otherwise be missed.
    settle();
    EXPECT_TRUE(f.outbox().empty());
    EXPECT_EQ(f.notifications, 0);
}

TEST(DriftRepositoryStore, AFailedWriteLeavesNoTrace) {
    StoreFixture f(true);
    // The error is thrown after two successful upserts, so there is work to undo, and it must
    // reach the caller with its own type.
    EXPECT_THROW(runTask(f.store->write([](DriftWriteContext& c) {
                     insertJournalDay(c);
                     NoteRows::upsertNote(c, plainNote("doomed"));
                     throw StateError("action failed");
                 })),
                 StateError);
    settle();
    EXPECT_EQ(f.count("SELECT count(*) FROM documents"), 0);
    // The full-text table has to roll back together with the rows, or a search could find text of
    // a note that was never stored.
    EXPECT_EQ(f.count("SELECT count(*) FROM plaintext_fts"), 0);
    EXPECT_TRUE(f.outbox().empty());
    EXPECT_EQ(f.notifications, 0);
}

// In an account a write whose changes no outbox mutation can carry (one change over what one
// entity may carry, or changes that one write records together over what one mutation may)
// fails with ChangeTooLarge and stores nothing; a local profile has no such limit.
TEST(DriftRepositoryStore, ChangesTooLargeForOneMutationFailTheWriteInAnAccountOnly) {
    // The limit is the exact figure the error must report, which tells the two kinds of overflow
    // apart.
    struct Case {
        const char* name;
        int notes;
        int length;
        std::size_t limit;
    };
    // Each z is one byte in UTF-8. A note of 300,000 exceeds 256 KiB (262,144) alone. Notes of
    // 250,000 each stay below that, but five make 1,250,000 bytes of text, so only the limit for a
    // whole mutation can stop them.
    const Case cases[] = {
        {"one note over 256 KiB", 1, 300000, SyncV5Contract::maxPayloadBytes},
        {"five notes of 250,000 characters", 5, 250000, SyncV5Contract::maxMutationBytes}};
    for (const auto& c : cases) {
        for (const bool account : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (account ? ", account" : ", local profile"));
            // A new fixture for each combination keeps the counts independent of the round before.
            StoreFixture f(account);
            auto write = [&c](DriftWriteContext& context) {
                insertJournalDay(context);
                for (int n = 0; n < c.notes; ++n) {
                    // Positions run 1024, 2048 and so on, one step for each note.
                    NoteWrite note = plainNote(QString(c.length, QLatin1Char('z')), 1024 * (n + 1));
                    // The number is padded to 12 digits, so n = 0 ends in 000000000001. Distinct
                    // ids make these separate rows, where a shared id would be repeated edits of
                    // one note.
                    note.id = QStringLiteral("20000000-0000-4000-8000-%1")
                                  .arg(n + 1, 12, 10, QLatin1Char('0'));
                    NoteRows::upsertNote(context, note);
                }
            };
            if (!account) {
                runTask(f.store->write(write));
                EXPECT_EQ(f.count("SELECT count(*) FROM notes"), c.notes);
                continue;
            }
            // Caught by hand instead of with EXPECT_THROW, because the sizes inside the error are
            // checked as well.
            try {
                runTask(f.store->write(write));
                // Records the failure without leaving the test, so the row counts below are still
                // reported.
                ADD_FAILURE() << "stored";
            } catch (const ChangeTooLarge& error) {
                EXPECT_GT(error.bytes(), c.limit);
                EXPECT_EQ(error.limitBytes(), c.limit);
            }
            EXPECT_EQ(f.count("SELECT count(*) FROM notes"), 0);
            // The document went in before the notes and was small enough by itself, yet it must
            // vanish with the rest of the write.
            EXPECT_EQ(f.count("SELECT count(*) FROM documents"), 0);
            EXPECT_TRUE(f.outbox().empty());
        }
    }
}

TEST(DriftRepositoryStore, ChangesNeedAPriorCaptureInAnAccount) {
    StoreFixture f(true);
    try {
        runTask(f.store->write([](DriftWriteContext& c) {
            // No earlier step captured this tag's row, so there would be nothing to restore if the
            // change were rejected. The write ends in a StateError that names the entity as
            // type:id.
            c.upsertChange(SyncV5EntityType::tag, kStoreNote, 0, json{{"name", "x"}});
        }));
        FAIL() << "no error";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "Missing pre-write rollback snapshot for tag:" + kStoreNote);
    }
}

TEST(DriftRepositoryStore, PausedWritesFailWithoutTouchingTheDatabase) {
    StoreFixture f(true);
    // The gate belongs to the database, not to one store, and it stays paused for the rest of this
    // test.
    runTask(f.database->repositoryWriteGate().pauseAndDrain());
    EXPECT_THROW(runTask(f.store->write([](DriftWriteContext& c) { insertJournalDay(c); })),
                 RepositoryWritesPaused);
    // A bare statement and a local write must respect the same gate as a full write, or a pause
    // would not hold back all three paths.
    EXPECT_THROW(runTask(f.store->execute("DELETE FROM tags", {"tags"})), RepositoryWritesPaused);
    EXPECT_THROW(runTask(f.store->localWrite([](SqliteConnection&) {})), RepositoryWritesPaused);
    settle();
    EXPECT_EQ(f.count("SELECT count(*) FROM documents"), 0);
    EXPECT_EQ(f.notifications, 0);
}

TEST(DriftRepositoryStore, DeferredDeletesQueueOneMutationWithAPendingIntent) {
    StoreFixture f(true);
    runTask(f.store->write([](DriftWriteContext& c) {
        insertJournalDay(c);
        NoteRows::upsertNote(c, plainNote("to delete"));
    }));
    // Consuming the first notification here means that a count of 2 later can only come from the
    // queued delete.
    ASSERT_TRUE(processEventsUntil([&] { return f.notifications == 1; }));
    // Reads the version of the live row and records a delete based on it. If the note is missing
    // or already deleted, it records nothing.
    auto findLive = [](DriftWriteContext& c) {
        if (auto note =
                c.selectOne("SELECT server_version FROM notes WHERE id = ? AND deleted_at IS NULL",
                            {kStoreNote}))
            c.deleteChange(SyncV5EntityType::note, kStoreNote, note->at(0).toInt64());
    };
    // Yields the id of the queued mutation, which is the handle for asking about the outcome
    // later.
    const auto mutation = runTask(f.store->queueDeferredDelete(findLive, kStoreNote, "note"));
    ASSERT_TRUE(mutation.has_value());
    ASSERT_TRUE(processEventsUntil([&] { return f.notifications == 2; }));
    // The live row is untouched until the server confirms.
    EXPECT_EQ(f.count("SELECT count(*) FROM notes WHERE deleted_at IS NULL"), 1);
    // The live row was not changed, so there is nothing to restore and the rollback list is empty.
    // The delete also needed no prior capture, unlike a change in an ordinary write.
    EXPECT_EQ(f.outbox().back().rollback, json::array());
    const auto result = runTask(f.store->deferredDeleteResult(*mutation));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->state, DeferredDeleteState::pending);
    EXPECT_FALSE(result->errorCode.has_value());
    EXPECT_TRUE(result->errorDetails.empty());

    // Rejected with details.
    onWorker(*f.database, [m = *mutation](SqliteConnection& c) {
        c.execute(
            "UPDATE linked_delete_intents SET state = 'rejected', error_code = "
            "'reference_conflict', "
            "error_details_json = '{\"entity\":\"note\"}', completed_at = 5 WHERE mutation_id = ?",
            {m});
    });
    const auto rejected = runTask(f.store->deferredDeleteResult(*mutation));
    EXPECT_EQ(rejected->state, DeferredDeleteState::rejected);
    EXPECT_EQ(rejected->errorCode, QString("reference_conflict"));
    EXPECT_EQ(rejected->errorDetails["entity"], "note");

    // Details that nest deeper than any outside text may are refused, not parsed.
    const QString deep = QStringLiteral("{\"a\":") + QString(200, QLatin1Char('[')) +
                         QString(200, QLatin1Char(']')) + QLatin1Char('}');
    onWorker(*f.database, [m = *mutation, deep](SqliteConnection& c) {
        c.execute("UPDATE linked_delete_intents SET error_details_json = ? WHERE mutation_id = ?",
                  {deep, m});
    });
    EXPECT_THROW(runTask(f.store->deferredDeleteResult(*mutation)), FormatError);

    // Nothing to delete: nothing queued.
    const QString missing = QStringLiteral("30000000-0000-4000-8000-000000000009");
    // An action that records no change gives an empty result instead of an error, and the intent
    // count stays at 1.
    EXPECT_FALSE(runTask(f.store->queueDeferredDelete([](DriftWriteContext&) {}, missing, "note"))
                     .has_value());
    EXPECT_EQ(f.count("SELECT count(*) FROM linked_delete_intents"), 1);
    // An id that matches no intent gives an empty result too, so callers must check before reading
    // the state.
    EXPECT_FALSE(runTask(f.store->deferredDeleteResult(missing)).has_value());
}

TEST(DriftRepositoryStore, ADeferredDeleteSeriesIsDecidedByAllItsIntents) {
    StoreFixture f(true);
    // Two writes, each recording the delete of one tag: two mutations, two intents.
    auto series = [&f]() {
        // The counter is shared, so copies of the step function continue one count. Each call of
        // series makes a new counter, and both series therefore delete the same two tag ids.
        auto writes = std::make_shared<int>(0);
        std::function<bool(DriftWriteContext&)> step = [writes](DriftWriteContext& c) {
            c.deleteChange(SyncV5EntityType::tag,
                           QStringLiteral("90000000-0000-4000-8000-%1")
                               .arg(++*writes, 12, 10, QLatin1Char('0')),
                           1);
            // The step runs once per write, and true ends the series: the first call sees 1 and
            // returns false, the second sees 2 and returns true.
            return *writes == 2;
        };
        return *runTask(f.store->queueDeferredDeleteSeries(step, kStoreNote, "note"));
    };
    const QString first = series();
    f.nowMs += 1;  // the same entity deleted again later: another series
    const QString second = series();
    EXPECT_EQ(f.outbox().size(), 4u);
    // The id that stands for a series is that of its last mutation, here the second outbox row.
    EXPECT_EQ(f.outbox()[1].mutationId, first);
    // Intents are addressed by rowid in the order they were queued: 1 and 2 belong to the first
    // series, 3 and 4 to the second.
    auto decide = [&f](int intent, const char* state, const SqlValue& code) {
        onWorker(*f.database, [=](SqliteConnection& c) {
            c.execute(
                "UPDATE linked_delete_intents SET state = ?, error_code = ?, completed_at = 5 "
                "WHERE rowid = ?",
                {state, code, intent});
        });
    };
    auto state = [&f](const QString& mutation) {
        return runTask(f.store->deferredDeleteResult(mutation))->state;
    };
    // Intent 2 is the one whose mutation id is being asked about, yet its success alone leaves the
    // series pending while intent 1 is open.
    decide(2, "applied", {});
    EXPECT_EQ(state(first), DeferredDeleteState::pending);
    // One rejection decides the whole series although the other intent was applied, and its error
    // code is reported under the series id.
    decide(1, "rejected", SqlValue("not_found"));
    EXPECT_EQ(state(first), DeferredDeleteState::rejected);
    EXPECT_EQ(runTask(f.store->deferredDeleteResult(first))->errorCode, QString("not_found"));
    // Both series concern the same note, so this shows that intents are grouped by series and not
    // merely by entity.
    EXPECT_EQ(state(second), DeferredDeleteState::pending);
    decide(3, "applied", {});
    decide(4, "applied", {});
    EXPECT_EQ(state(second), DeferredDeleteState::applied);
}

TEST(DriftRepositoryStore, DeferredDeletesNeedAnAccount) {
    StoreFixture f(false);
    try {
        // The same empty action gives an empty result in an account. Here the error must come
        // first, whether or not there is anything to delete.
        runTask(f.store->queueDeferredDelete([](DriftWriteContext&) {}, kStoreNote, "note"));
        FAIL() << "no error";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "Deferred deletes require an online account database");
    }
}

TEST(DriftRepositoryStore, LiveQueriesSeeStatementsAndWrites) {
    StoreFixture f(false);
    // Gains one entry per delivery, so its size tells how often the query ran and its last value
    // how many rows it found.
    std::vector<size_t> counts;
    // The first result arrives without any write. Naming a table that does not exist must not
    // break the subscription.
    auto subscription = f.store->watch("SELECT id FROM tags", {"tags", "no_such_table"})
                            .listen([&](const SqlRows& rows) { counts.push_back(rows.size()); });
    ASSERT_TRUE(processEventsUntil([&] { return counts.size() == 1; }));
    // The set of tables tells which live queries to run again; the result is the number of rows
    // changed.
    EXPECT_EQ(runTask(f.store->execute("INSERT INTO tags (id, name, name_key, created_at, "
                                       "updated_at, server_version) VALUES (?, 'a', 'a', 1, 1, 1)",
                                       {"tags"}, {kStoreNote})),
              1);
    ASSERT_TRUE(processEventsUntil([&] { return counts.size() == 2; }));
    EXPECT_EQ(counts.back(), 1u);
    // UNION ALL keeps duplicates, so the single tag is returned twice, and selectOne refuses more
    // than one row.
    EXPECT_THROW(runTask(f.store->selectOne("SELECT id FROM documents UNION ALL SELECT id FROM "
                                            "tags UNION ALL SELECT id FROM tags")),
                 StateError);
}

TEST(DriftRepositoryStore, LiveQueriesShareRunsOnlyForTheSameStatementAndArguments) {
    // Pairs of argument lists that an ambiguous sharing key would confuse.
    const QString unitSeparator(QChar(0x1f));
    // In the first pair, writing a 3 before each value and joining them with the separator turns
    // both lists into 3a, 3b, 3c with separators between, although the values differ. In the
    // second pair neither byte is valid UTF-8, so decoding both to text would give the same
    // replacement character.
    const std::vector<std::pair<SqlArgs, SqlArgs>> pairs = {
        {{QString("a") + unitSeparator + "3b", "c"}, {"a", QString("b") + unitSeparator + "3c"}},
        {{QByteArray("\xff"), "c"}, {QByteArray("\xfe"), "c"}},
    };
    // The first two columns echo the arguments, showing whose run a row came from; n grows with
    // each insert, showing that the query ran again.
    const QString sql = "SELECT ? AS a, ? AS b, (SELECT count(*) FROM tags) AS n";
    StoreFixture f(false);
    int inserted = 0;
    for (const auto& [firstArgs, secondArgs] : pairs) {
        // Declared before the subscriptions whose callbacks write to them, so they are destroyed
        // after those.
        std::optional<SqlRow> first, second;
        auto a = f.store->watch(sql, {"tags"}, firstArgs).listen([&](const SqlRows& rows) {
            first = rows.at(0);
        });
        auto b = f.store->watch(sql, {"tags"}, secondArgs).listen([&](const SqlRows& rows) {
            second = rows.at(0);
        });
        ASSERT_TRUE(processEventsUntil([&] { return first && second; }));
        // After a commit both re-run together, each with its own arguments.
        const QString id = QStringLiteral("40000000-0000-4000-8000-00000000000%1").arg(++inserted);
        runTask(
            f.store->execute("INSERT INTO tags (id, name, name_key, created_at, updated_at, "
                             "server_version) VALUES (?, ?, ?, 1, 1, 1)",
                             {"tags"}, {id, id, id}));
        // The fixture is shared by the pairs, so tags accumulate: n must reach 1 in the first
        // round and 2 in the second.
        ASSERT_TRUE(processEventsUntil(
            [&] { return first->integer("n") == inserted && second->integer("n") == inserted; }));
        // Had the two queries shared a run, one listener would have received the other's
        // arguments.
        EXPECT_EQ((std::vector<SqlValue>{first->at(0), first->at(1)}), firstArgs);
        EXPECT_EQ((std::vector<SqlValue>{second->at(0), second->at(1)}), secondArgs);
    }
}

TEST(DriftRepositoryStore, TheClockIsReadOnTheCallersThread) {
    StoreFixture f(true);
    // Guarded by a mutex because a clock read on the worker, which is the failure looked for here,
    // would touch the list from a second thread.
    struct Reads {
        std::mutex mutex;
        std::vector<std::thread::id> threads;
    };
    auto reads = std::make_shared<Reads>();
    DriftRepositoryStore store(f.database, [reads] {
        std::lock_guard lock(reads->mutex);
        reads->threads.push_back(std::this_thread::get_id());
        return kFixedNowMs;
    });
    // The action gets the time from its context, which must hand over the value already read by
    // the caller and not ask the clock again.
    const qint64 seen = runTask(store.write([](DriftWriteContext& c) { return c.nowEpochMs(); }));
    EXPECT_EQ(seen, kFixedNowMs);
    EXPECT_FALSE(runTask(store.queueDeferredDelete([](DriftWriteContext&) {}, kStoreNote, "note"))
                     .has_value());
    std::lock_guard lock(reads->mutex);
    // Exactly two reads are expected, one for the write and one for the deferred delete, even
    // though the latter queued nothing.
    EXPECT_EQ(reads->threads, std::vector<std::thread::id>(2, std::this_thread::get_id()));
}

TEST(DriftRepositoryStore, MetricSurfaceComesFromTheStatement) {
    // Some statements fit more than one surface, and the narrower one wins: notes count as pages,
    // but as tasks with kind = 'task' and as search when joined to the full-text table. Table
    // names match in any letter case, and a statement naming no known table falls back to
    // database.
    const std::vector<std::pair<QString, SyncV5RepositorySurface>> cases = {
        {"SELECT id FROM documents WHERE document_type = 'journal'",
         SyncV5RepositorySurface::journal},
        {"SELECT * FROM notes WHERE kind = 'task'", SyncV5RepositorySurface::tasks},
        {"SELECT * FROM person_events", SyncV5RepositorySurface::people},
        {"SELECT * FROM sync_outbox", SyncV5RepositorySurface::sync},
        {"SELECT rowid FROM plaintext_fts JOIN notes", SyncV5RepositorySurface::search},
        {"SELECT * FROM attachment_links", SyncV5RepositorySurface::attachments},
        {"SELECT * FROM shared_page_cache", SyncV5RepositorySurface::sharedPages},
        {"SELECT * FROM category_local_order", SyncV5RepositorySurface::categories},
        {"SELECT * FROM account_settings_cache", SyncV5RepositorySurface::accountSettings},
        {"SELECT * FROM NOTES", SyncV5RepositorySurface::pages},
        {"SELECT 1", SyncV5RepositorySurface::database},
    };
    for (const auto& [sql, surface] : cases) {
        EXPECT_EQ(DriftRepositoryStore::repositorySurface(sql), surface) << sql.toStdString();
    }
}

TEST(DriftRepositoryStore, ReadsAndWritesAreTimed) {
    StoreFixture f(false);
    LogCapture log("sync_v5.observability");
    runTask(f.store->select("SELECT * FROM notes WHERE kind = 'task'"));
    runTask(f.store->write([](DriftWriteContext&) {}));
    // One line per operation, in call order. The size is asserted first because the lines are then
    // read by index.
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_TRUE(log.lines()[0].contains(
        R"("metric":"repositoryQueryDuration","kind":"observation","mode":"localProfile","surface":"tasks")"));
    // A write has no single statement to derive a surface from, so it is reported under database.
    EXPECT_TRUE(log.lines()[1].contains(
        R"("metric":"repositoryTransactionDuration","kind":"observation","mode":"localProfile","surface":"database")"));
}

TEST(DriftRepositoryStore, MakingRoomMovesLiveRowsAboveTheNewPositions) {
    StoreFixture f(false);
    const QString person = QStringLiteral("40000000-0000-4000-8000-000000000001");
    onWorker(*f.database, [person](SqliteConnection& c) {
        c.execute(
            "INSERT INTO people (id, display_name, created_at, updated_at, server_version, "
            "local_revision) VALUES (?, 'A', 1, 1, 1, 1)",
            {person});
        // The facts start at positions 0, 1 and 2.
        for (int i = 0; i < 3; ++i)
            c.execute(
                "INSERT INTO person_facts (id, person_id, value, position, created_at, updated_at, "
                "server_version) VALUES (?, ?, 'f', ?, 1, 1, 1)",
                {QStringLiteral("50000000-0000-4000-8000-00000000000%1").arg(i), person, i});
    });
    // Asks for two free positions, 0 and 1. The lowest fact moves from 0 to 5, so all three now
    // lie beyond the requested slots and beyond the old maximum of 2.
    runTask(f.store->write(
        [person](DriftWriteContext& c) { c.makeRoomForPositions(2, person, "person_facts"); }));
    EXPECT_EQ(f.count("SELECT MIN(position) FROM person_facts"), 5);
    // SQL cannot bind a table name as a parameter, so the name has to be checked as text; anything
    // but an accepted name ends in ArgumentError.
    EXPECT_THROW(runTask(f.store->write([person](DriftWriteContext& c) {
                     c.makeRoomForPositions(2, person, "notes; DROP TABLE notes");
                 })),
                 ArgumentError);
}

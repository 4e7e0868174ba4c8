/*
 * Saves notes through NoteRows into a fixture store and checks what reaches the tables and the
 * outbox. The flag given to StoreFixture picks an account, whose saves are recorded as outbox
 * mutations, or a local profile, which has none. A write runs as an action on a DriftWriteContext,
 * and the results are then read back with plain SQL. Together the tests cover the limit on new
 * tags per save, the matching of hashtags to stored tags, and saves over a row that already
 * exists.
 */
#include "data/repositories/note_rows.h"

#include <gtest/gtest.h>

#include "support/store_fixture.h"
#include "sync/contracts/sync_v5_title_key.h"

using namespace vellumby;
using namespace vellumby::test;
using json = nlohmann::ordered_json;

namespace {

const QString kRowsDoc = QStringLiteral("10000000-0000-4000-8000-000000000001");
const QString kRowsNote = QStringLiteral("20000000-0000-4000-8000-000000000001");
const QString kCopiedTag = QStringLiteral("30000000-0000-4000-8000-000000000001");

// Id and document are fixed, so a second upsert of this note lands on the row of the first. Tests
// that need another kind, day or place change the returned value.
NoteWrite plainRowsNote(const QString& text) {
    NoteWrite note;
    note.id = kRowsNote;
    note.documentId = kRowsDoc;
    note.rawContent = text;
    note.kind = QStringLiteral("note");
    note.position = 1024;
    return note;
}

// Each word is different, so each counts as one new tag: hashtags(3) gives "#t0 #t1 #t2".
QString hashtags(int count) {
    QStringList words;
    for (int i = 0; i < count; ++i) words << QStringLiteral("#t%1").arg(i);
    return words.join(QLatin1Char(' '));
}

// Creates the day and saves one note into it, in one write.
void saveNoteOfNewDay(StoreFixture& f, const QString& text) {
    // The day goes in before the note that names it as its document. Sharing one write puts both
    // into the same mutation as the tags, which is where the 2 in the change counts below comes
    // from.
    auto action = [text](DriftWriteContext& c) {
        NoteRows::insertJournalDocument(c, kRowsDoc, QDate(2024, 3, 5));
        NoteRows::upsertNote(c, plainRowsNote(text));
    };
    runTask(f.store->write(action));
}

}  // namespace

TEST(NoteRows, ASaveWhoseNewTagsDoNotFitOneMutationIsRefusedBeforeWriting) {
    struct Case {
        bool account;
        int tags;
        // The limit the exception must report, not the number of tags tried.
        int refusedWithMax;  // -1: saved
    };
    // In an account the day, the note and two changes per new tag make one mutation of at most
    // 100 changes; a local profile has no outbox and no such limit.
    for (const Case c : {Case{true, 49, -1}, Case{true, 50, 49}, Case{false, 50, -1}}) {
        // With 49 tags the mutation has 2 + 2 * 49 = 100 changes and just fits. With 50 it would
        // have 102, so the save is refused and (100 - 2) / 2 = 49 is reported as the most it could
        // take.
        SCOPED_TRACE(testing::Message() << "account " << c.account << ", tags " << c.tags);
        StoreFixture f(c.account);
        if (c.refusedWithMax < 0) {
            saveNoteOfNewDay(f, hashtags(c.tags));
            EXPECT_EQ(f.count("SELECT count(*) FROM note_tags WHERE deleted_at IS NULL"), c.tags);
            if (c.account) {
                const auto outbox = f.outbox();
                ASSERT_EQ(outbox.size(), 1u);
                EXPECT_EQ(outbox[0].changes.size(), 2u + 2u * c.tags);
            }
            continue;
        }
        try {
            saveNoteOfNewDay(f, hashtags(c.tags));
            // This records a failure without leaving the test, so the table counts below are still
            // checked.
            ADD_FAILURE() << "saved";
        } catch (const TooManyNewTags& e) {
            EXPECT_EQ(e.maxNewTags(), c.refusedWithMax);
            EXPECT_EQ(e.message(),
                      QStringLiteral("One save can add at most %1 new tags").arg(c.refusedWithMax));
        }
        // The day was inserted earlier in the same action, so an empty documents table shows that
        // the refusal undoes the whole write and not just the note.
        for (const char* table : {"documents", "notes", "tags", "note_tags", "sync_outbox"})
            EXPECT_EQ(f.count(QStringLiteral("SELECT count(*) FROM %1").arg(table)), 0) << table;
    }
}

TEST(NoteRows, ASaveThatRemovesTagsMayAddFewerNewOnes) {
    StoreFixture f(true);
    // This first save makes 2 + 2 * 40 = 82 changes and fits.
    saveNoteOfNewDay(f, hashtags(40));
    // Dropping 40 links and adding 30 new tags makes 1 + 40 + 60 changes.
    QStringList others;
    // The "#n" words share nothing with the "#t" words, so every old link is dropped and every new
    // word needs a tag of its own.
    for (int i = 0; i < 30; ++i) others << QStringLiteral("#n%1").arg(i);
    auto action = [&](DriftWriteContext& c) {
        NoteRows::upsertNote(c, plainRowsNote(others.join(QLatin1Char(' '))));
    };
    try {
        runTask(f.store->write(action));
        ADD_FAILURE() << "saved";
    } catch (const TooManyNewTags& e) {
        // The note and the 40 dropped links take 41 of the 100 changes. The 59 left hold 29 new
        // tags at two changes each, with one change to spare.
        EXPECT_EQ(e.maxNewTags(), 29);
    }
    // The old links are still live and the outbox holds just the first save.
    EXPECT_EQ(f.count("SELECT count(*) FROM note_tags WHERE deleted_at IS NULL"), 40);
    EXPECT_EQ(f.outbox().size(), 1u);
}

TEST(NoteRows, AHashtagLinksToTheLiveTagOfItsKeyWhateverItsId) {
    StoreFixture f(true);
    // A live tag of the key "home" under an id that is not the one derived from the key.
    onWorker(*f.database, [](SqliteConnection& c) {
        // Written with plain SQL, so the tag itself leaves no outbox row. The capital in 'Home'
        // and the version 4 are there to be found unchanged at the end.
        c.execute(
            "INSERT INTO tags (id, name, name_key, created_at, updated_at, deleted_at, "
            "server_version) VALUES (?, 'Home', ?, 1, 1, NULL, 4)",
            {kCopiedTag, normalizeSyncV5TitleKey(QStringLiteral("home"))});
    });
    saveNoteOfNewDay(f, QStringLiteral("Clean up #home"));

    EXPECT_EQ(f.count("SELECT count(*) FROM tags"), 1);
    const auto links = onWorker(*f.database, [](SqliteConnection& c) {
        return c.select("SELECT tag_id FROM note_tags WHERE deleted_at IS NULL");
    });
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].text("tag_id"), kCopiedTag);
    // The live tag is used as it is: no change of it, name included.
    const auto changes = f.outbox().at(0).changes;
    // The day, the note and the link. A new or changed tag would add a fourth.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[2]["entity_type"], "note_tag");
    EXPECT_EQ(changes[2]["payload"]["tag_id"], kCopiedTag.toStdString());
    EXPECT_EQ(f.count("SELECT count(*) FROM tags WHERE name = 'Home' AND server_version = 4"), 1);
}

TEST(NoteRows, ASaveOverAStoredNoteLeavesTheRowAndItsIndexesAsWritten) {
    StoreFixture f(true);
    saveNoteOfNewDay(f, QStringLiteral("first"));
    // Deleting with plain SQL goes around NoteRows, so local_revision below counts just the three
    // saves.
    onWorker(*f.database, [](SqliteConnection& c) {
        c.execute(QStringLiteral("UPDATE notes SET deleted_at = 5 WHERE id = ?"), {kRowsNote});
    });
    auto save = [&](const NoteWrite& note) {
        runTask(f.store->write([note](DriftWriteContext& c) { NoteRows::upsertNote(c, note); }));
    };
    auto rowOf = [&] {
        return onWorker(*f.database, [](SqliteConnection& c) {
            return *c.selectOne(QStringLiteral("SELECT * FROM notes WHERE id = ?"), {kRowsNote});
        });
    };
    // Over the deleted note: a task on a new day, at a new place.
    NoteWrite task = plainRowsNote(QStringLiteral("second"));
    task.kind = QStringLiteral("task");
    task.taskStatus = QStringLiteral("active");
    task.scheduledOn = QDate(2024, 3, 6);
    task.position = 2048;
    // The clock moves on before each save, so updated_at tells which save wrote it while
    // created_at must keep the first time.
    f.nowMs = kFixedNowMs + 1000;
    save(task);
    // Then only its text.
    task.rawContent = QStringLiteral("third");
    f.nowMs = kFixedNowMs + 2000;
    save(task);

    const SqlRow row = rowOf();
    EXPECT_EQ(row.text("raw_content"), QStringLiteral("third"));
    EXPECT_EQ(row.text("kind"), QStringLiteral("task"));
    EXPECT_EQ(row.text("task_status"), QStringLiteral("active"));
    EXPECT_EQ(row.text("scheduled_on"), QStringLiteral("2024-03-06"));
    EXPECT_EQ(row.integer("position"), 2048);
    EXPECT_TRUE(row["deleted_at"].isNull());
    EXPECT_EQ(row.integer("created_at"), kFixedNowMs);
    EXPECT_EQ(row.integer("updated_at"), kFixedNowMs + 2000);
    EXPECT_EQ(row.integer("server_version"), 1);
    EXPECT_EQ(row.integer("local_revision"), 3);
    // Each index finds the row by its stored values.
    for (const QString& lookup :
         {QStringLiteral("notes_date_tasks WHERE kind = 'task' AND task_status = 'active' AND "
                         "scheduled_on = '2024-03-06'"),
          QStringLiteral("notes_active_document_position WHERE document_id = '%1' AND position "
                         "= 2048 AND deleted_at IS NULL")
              .arg(kRowsDoc),
          QStringLiteral("notes_document_ordering WHERE document_id = '%1' AND deleted_at IS "
                         "NULL AND position = 2048")
              .arg(kRowsDoc),
          QStringLiteral("notes_deleted_at WHERE deleted_at IS NULL"),
          QStringLiteral("notes_updated_at WHERE updated_at = %1").arg(kFixedNowMs + 2000)}) {
        SCOPED_TRACE(lookup.toStdString());
        // INDEXED BY makes SQLite use the named index or fail the statement. A stale index entry
        // therefore shows up as a wrong count instead of being hidden by a table scan.
        EXPECT_EQ(f.count(QStringLiteral("SELECT count(*) FROM notes INDEXED BY ") + lookup), 1);
    }
    // The lookups above search for current values and would miss entries left under old ones. The
    // integrity check compares the indexes with the table and gives the single row "ok" when they
    // agree.
    EXPECT_EQ(
        onWorker(*f.database,
                 [](SqliteConnection& c) {
                     return c.selectOne(QStringLiteral("PRAGMA integrity_check"))->at(0).toText();
                 }),
        QStringLiteral("ok"));
}

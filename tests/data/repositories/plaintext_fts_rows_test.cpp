/*
 * Checks that the full-text rows of plaintext_fts sit at rowids derived from entity type and id,
 * so that a row can be found again without a search by id. Each entity has a range of slots
 * starting at firstRowid, and entities that share a range take different slots in it. The tests
 * write rows through a repository write, a bare connection or a batch, then compare the whole
 * table, rowids included, and query it with MATCH. Others edit a closed database file by hand and
 * reopen it, to see how the marker in application_id decides whether the rows are keyed anew.
 */
#include "data/repositories/plaintext_fts_rows.h"

#include <gtest/gtest.h>

#include "support/store_fixture.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const QString kFtsNoteA = QStringLiteral("20000000-0000-4000-8000-00000000000a");
const QString kFtsNoteB = QStringLiteral("20000000-0000-4000-8000-00000000000b");
// Two note ids whose rowid ranges are the same.
const QString kCollidingA = QStringLiteral("00000000-0000-4000-8000-000003646644");
const QString kCollidingB = QStringLiteral("00000000-0000-4000-8000-000009449627");

// The rowid is part of the comparison, so equal vectors mean the same texts in the same slots.
struct FtsRow {
    qint64 rowid;
    QString type, id, title, body;
    bool operator==(const FtsRow&) const = default;
};

// Lets GoogleTest print readable rows when a comparison fails.
std::ostream& operator<<(std::ostream& out, const FtsRow& row) {
    return out << row.rowid << " " << row.type.toStdString() << ":" << row.id.toStdString() << " ["
               << row.title.toStdString() << "] " << row.body.toStdString();
}

// The rows come in rowid order, so an expected list must be in that order too, or both must be
// sorted alike.
std::vector<FtsRow> ftsRows(SqliteConnection& c) {
    std::vector<FtsRow> rows;
    for (const auto& row :
         c.select("SELECT rowid, entity_type, entity_id, title, body FROM plaintext_fts "
                  "ORDER BY rowid")) {
        rows.push_back({row.at(0).toInt64(), row.at(1).toText(), row.at(2).toText(),
                        row.at(3).toText(), row.at(4).toText()});
    }
    return rows;
}

std::vector<FtsRow> ftsRows(SyncV5Database& db) {
    return onWorker(db, [](SqliteConnection& c) { return ftsRows(c); });
}

// MATCH goes through the term index, so this shows terms left behind by a replaced or removed row,
// which reading the rows alone would not. The ids come in rowid order.
QStringList matching(SyncV5Database& db, const QString& expression) {
    return onWorker(db, [expression](SqliteConnection& c) {
        QStringList ids;
        for (const auto& row : c.select(
                 "SELECT entity_id FROM plaintext_fts WHERE plaintext_fts MATCH ? ORDER BY rowid",
                 {expression}))
            ids << row.at(0).toText();
        return ids;
    });
}

// SQLite keeps this integer in the header of the database file. Here it holds the marker that
// tells how the rows are keyed.
qint64 applicationId(SqliteConnection& c) {
    return c.selectOne("PRAGMA application_id")->at(0).toInt64();
}

// The three ways in which the rows are written: inside a repository write of either kind of
// scope, and on a bare connection.
struct Writer {
    const char* name;
    bool account;
    // Chooses the overload taking a SqliteConnection over the one taking a DriftWriteContext; the
    // account flag then just picks the kind of database.
    bool bare;
};
const Writer kWriters[] = {{"account write", true, false},
                           {"profile write", false, false},
                           {"bare connection", true, true}};

// The title is a null QString, which compares equal to the "" in the expected rows.
void replaceRow(StoreFixture& f, const Writer& writer, const QString& id, const QString& body) {
    const QString type = QStringLiteral("note");
    if (writer.bare) {
        onWorker(*f.database, [=](SqliteConnection& c) {
            // A bare connection has no repository write around it, so the transaction is opened
            // here.
            c.transaction([&] { PlaintextFtsRows::replace(c, type, id, QString(), body); });
        });
    } else {
        runTask(f.store->write([=](DriftWriteContext& context) {
            PlaintextFtsRows::replace(context, type, id, QString(), body);
        }));
    }
}

void removeRow(StoreFixture& f, const Writer& writer, const QString& id) {
    const QString type = QStringLiteral("note");
    if (writer.bare) {
        onWorker(*f.database, [=](SqliteConnection& c) {
            c.transaction([&] { PlaintextFtsRows::remove(c, type, id); });
        });
    } else {
        runTask(f.store->write(
            [=](DriftWriteContext& context) { PlaintextFtsRows::remove(context, type, id); }));
    }
}

}  // namespace

TEST(PlaintextFtsRows, ReplacesAndRemovesTheRowAtTheEntitysRowid) {
    for (const auto& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        StoreFixture f(writer.account);
        const qint64 a = PlaintextFtsRows::firstRowid("note", kFtsNoteA);
        const qint64 b = PlaintextFtsRows::firstRowid("note", kFtsNoteB);
        // If both notes shared a range, one of them would sit in a later slot and the rowids
        // expected below would be wrong.
        ASSERT_NE(a, b);

        replaceRow(f, writer, kFtsNoteA, "alpha words");
        replaceRow(f, writer, kFtsNoteB, "bravo words");
        // Note A is written a second time after B, so its old row must go and the new one must
        // return to the same rowid.
        replaceRow(f, writer, kFtsNoteA, "charlie words");
        auto rows = ftsRows(*f.database);
        // Which of the two rowids is smaller depends on how they are derived, so the rows are put
        // in id order to match the expected list.
        std::sort(rows.begin(), rows.end(),
                  [](const FtsRow& x, const FtsRow& y) { return x.id < y.id; });
        EXPECT_EQ(rows, (std::vector<FtsRow>{{a, "note", kFtsNoteA, "", "charlie words"},
                                             {b, "note", kFtsNoteB, "", "bravo words"}}));
        // The replaced text must be gone from the term index as well as from the row.
        EXPECT_EQ(matching(*f.database, "alpha"), QStringList());
        EXPECT_EQ(matching(*f.database, "charlie"), QStringList{kFtsNoteA});

        removeRow(f, writer, kFtsNoteA);
        removeRow(f, writer, kFtsNoteA);  // nothing left to remove
        EXPECT_EQ(ftsRows(*f.database),
                  (std::vector<FtsRow>{{b, "note", kFtsNoteB, "", "bravo words"}}));
        EXPECT_EQ(matching(*f.database, "words"), QStringList{kFtsNoteB});
    }
}

TEST(PlaintextFtsRows, EntitiesWhoseRangesCollideAreEachKeptAndReplaced) {
    const qint64 first = PlaintextFtsRows::firstRowid("note", kCollidingA);
    // The rest of the test rests on this collision. If the derivation of rowids changes, a new
    // pair of colliding ids is needed.
    ASSERT_EQ(PlaintextFtsRows::firstRowid("note", kCollidingB), first);
    // The type is part of the key: the same id as another type lies elsewhere.
    ASSERT_NE(PlaintextFtsRows::firstRowid("document", kCollidingA), first);
    for (const auto& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        StoreFixture f(writer.account);
        // A takes the slot at first. B finds it held by another entity and goes to first + 1.
        replaceRow(f, writer, kCollidingA, "first");
        replaceRow(f, writer, kCollidingB, "second");
        EXPECT_EQ(ftsRows(*f.database),
                  (std::vector<FtsRow>{{first, "note", kCollidingA, "", "first"},
                                       {first + 1, "note", kCollidingB, "", "second"}}));

        // With the first slot free again, B is still found in its own slot, and A takes the
        // free one when it comes back.
        removeRow(f, writer, kCollidingA);
        // The search for B must go on past the empty first slot. Stopping there would write a
        // second row for B and leave the old one at first + 1.
        replaceRow(f, writer, kCollidingB, "second again");
        EXPECT_EQ(ftsRows(*f.database),
                  (std::vector<FtsRow>{{first + 1, "note", kCollidingB, "", "second again"}}));
        replaceRow(f, writer, kCollidingA, "first again");
        // The second replacement must find A in the slot it has just taken again, and not move on
        // to a free one after B.
        replaceRow(f, writer, kCollidingA, "first once more");
        EXPECT_EQ(ftsRows(*f.database),
                  (std::vector<FtsRow>{{first, "note", kCollidingA, "", "first once more"},
                                       {first + 1, "note", kCollidingB, "", "second again"}}));

        // Removing B from the second slot must leave its neighbour in the first alone.
        removeRow(f, writer, kCollidingB);
        EXPECT_EQ(ftsRows(*f.database),
                  (std::vector<FtsRow>{{first, "note", kCollidingA, "", "first once more"}}));
    }
}

TEST(PlaintextFtsRows, ANewFileIsMarkedAtCreation) {
    for (const bool account : {true, false}) {
        StoreFixture f(account);
        // A new file has no rows to move, so it carries the marker from the start in both kinds of
        // database.
        EXPECT_EQ(onWorker(*f.database, [](SqliteConnection& c) { return applicationId(c); }),
                  PlaintextFtsRows::kKeyedMarker);
    }
}

TEST(PlaintextFtsRows, AnOpeningReKeysTheRowsOfAnEarlierBuildOnce) {
    for (const bool account : {true, false}) {
        SCOPED_TRACE(account ? "account" : "profile");
        DatabaseFixture fixture;
        auto db = account ? fixture.openAccount() : fixture.openProfile();
        const QString file = db->databaseFile();
        // The first opening just creates the file with its tables. It is closed before the rows
        // are changed through a connection of the test's own.
        runTask(db->close());
        {
            // Rows as an earlier build left them: rowids of their own, and an entity whose
            // older row was left behind.
            SqliteConnection c(file);
            // Zero is SQLite's default for this field, so the file now counts as unmarked.
            c.executeScript("PRAGMA application_id = 0");
            for (const auto& [rowid, id, body] :
                 std::vector<std::tuple<int, QString, QString>>{{1, kFtsNoteA, "old alpha"},
                                                                {2, kCollidingA, "collider"},
                                                                {5, kFtsNoteB, "bravo"},
                                                                {9, kFtsNoteA, "new alpha"},
                                                                {12, kCollidingB, "other"}}) {
                // Note A is there twice, at rowids 1 and 9, and the later row must win. The
                // colliding pair is there at 2 and 12, so the note met first gets the first slot
                // and the other the next one.
                c.execute(
                    "INSERT INTO plaintext_fts (rowid, entity_type, entity_id, title, body) "
                    "VALUES (?, 'note', ?, '', ?)",
                    {rowid, id, body});
            }
        }
        // This opening finds no marker and moves the rows to their derived rowids.
        db = account ? fixture.openAccount() : fixture.openProfile();
        const qint64 collided = PlaintextFtsRows::firstRowid("note", kCollidingA);
        std::vector<FtsRow> expected = {
            {PlaintextFtsRows::firstRowid("note", kFtsNoteA), "note", kFtsNoteA, "", "new alpha"},
            {collided, "note", kCollidingA, "", "collider"},
            {PlaintextFtsRows::firstRowid("note", kFtsNoteB), "note", kFtsNoteB, "", "bravo"},
            {collided + 1, "note", kCollidingB, "", "other"}};
        // The order of the derived rowids is not known here, so the list is sorted the way ftsRows
        // reads the table.
        std::sort(expected.begin(), expected.end(),
                  [](const FtsRow& x, const FtsRow& y) { return x.rowid < y.rowid; });
        EXPECT_EQ(ftsRows(*db), expected);
        // Both old rows of note A held the word "alpha". A single hit shows that the older row is
        // gone from the term index too.
        EXPECT_EQ(matching(*db, "alpha"), QStringList{kFtsNoteA});
        EXPECT_EQ(onWorker(*db, [](SqliteConnection& c) { return applicationId(c); }),
                  PlaintextFtsRows::kKeyedMarker);

        // A marked file is not re-keyed again: a row written around the component stays
        // where it was put.
        runTask(db->close());
        {
            SqliteConnection c(file);
            // A second row for note B, at a rowid outside its range. Keying the file again would
            // move or drop it.
            c.execute(
                "INSERT INTO plaintext_fts (rowid, entity_type, entity_id, title, body) "
                "VALUES (3, 'note', ?, '', 'stray')",
                {kFtsNoteB});
        }
        db = account ? fixture.openAccount() : fixture.openProfile();
        // The row at rowid 3 sorts first, so finding it at the front shows that this opening left
        // the table as it was.
        EXPECT_EQ(ftsRows(*db).front(), (FtsRow{3, "note", kFtsNoteB, "", "stray"}));
        runTask(db->close());
    }
}

TEST(PlaintextFtsRows, AWriteToAnUnmarkedTableReKeysItFirst) {
    StoreFixture f(true);
    const auto rows = onWorker(*f.database, [](SqliteConnection& c) {
        c.executeScript("PRAGMA application_id = 0");
        c.execute(
            "INSERT INTO plaintext_fts (rowid, entity_type, entity_id, title, body) "
            "VALUES (7, 'note', ?, '', 'old text')",
            {kFtsNoteA});
        // The old row lies at 7, where a search of the note's range would not find it. Without
        // keying the table first, the write would leave "old text" beside the new row.
        c.transaction([&] { PlaintextFtsRows::replace(c, "note", kFtsNoteA, "", "new text"); });
        // The same write also sets the marker, so later writes need not key the table again.
        EXPECT_TRUE(PlaintextFtsRows::isKeyed(c));
        return ftsRows(c);
    });
    EXPECT_EQ(rows, (std::vector<FtsRow>{{PlaintextFtsRows::firstRowid("note", kFtsNoteA), "note",
                                          kFtsNoteA, "", "new text"}}));
}

TEST(PlaintextFtsRows, TheSqlFunctionGivesTheSameFirstRowid) {
    StoreFixture f(false);
    // The texts include letters outside ASCII, a character beyond 16 bits and empty strings, where
    // two ways of encoding the key could come apart.
    for (const auto& [type, id] : std::vector<std::pair<QString, QString>>{
             {"note", kFtsNoteA}, {"document", kFtsNoteB}, {"person", "Ёжик ß 😀"}, {"", ""}}) {
        const qint64 inSql = onWorker(*f.database, [type = type, id = id](SqliteConnection& c) {
            return c.selectOne("SELECT plaintext_fts_first_rowid(?, ?)", {type, id})
                ->at(0)
                .toInt64();
        });
        EXPECT_EQ(inSql, PlaintextFtsRows::firstRowid(type, id)) << id.toStdString();
        // A range starts at a multiple of its size, which leaves the low bits of the rowid for the
        // slot. A colliding entity can then be at first + 1 without entering the next range.
        EXPECT_EQ(inSql % PlaintextFtsRows::kSlotsPerRange, 0);
        // A negative multiple would pass the remainder check above, so the sign is checked on its
        // own.
        EXPECT_GE(inSql, 0);
    }
}

TEST(PlaintextFtsRows, AFileKeyedByTheFirstRangesIsReKeyed) {
    DatabaseFixture fixture;
    auto db = fixture.openProfile();
    const QString file = db->databaseFile();
    runTask(db->close());
    {
        // A row at the rowid that the first form of the ranges gave this note, and that form's
        // marker.
        SqliteConnection c(file);
        // The marker is not zero but differs from kKeyedMarker, so a check for just any marker
        // would wrongly take this file as up to date.
        c.executeScript("PRAGMA application_id = 1447839316");
        // The rowid is aligned like the start of a range but is not the one firstRowid gives this
        // note, so the row has to move when the file is opened.
        c.execute(
            "INSERT INTO plaintext_fts (rowid, entity_type, entity_id, title, body) "
            "VALUES (?, 'note', ?, '', 'old keying')",
            {qint64(123456) << PlaintextFtsRows::kSlotBits, kFtsNoteA});
    }
    db = fixture.openProfile();
    EXPECT_EQ(ftsRows(*db), (std::vector<FtsRow>{{PlaintextFtsRows::firstRowid("note", kFtsNoteA),
                                                  "note", kFtsNoteA, "", "old keying"}}));
    runTask(db->close());
}

TEST(PlaintextFtsRows, ABatchLeavesTheRowsOfOneAtATimeInOneSegment) {
    // Notes whose ranges lie in no order of their ids, a colliding pair among them (B after A),
    // and a note whose row is there already.
    std::vector<std::pair<QString, QString>> notes;
    // The number is padded with zeros to 12 digits, so i = 7 ends in 000000000007 and the ids rise
    // with i.
    for (int i = 0; i < 40; ++i) {
        notes.emplace_back(QStringLiteral("30000000-0000-4000-8000-%1").arg(i, 12, 10, QChar(u'0')),
                           QStringLiteral("note number %1").arg(i));
    }
    // The next insertion, at index 3, pushes this entry from 7 to 8. The other note of the pair is
    // appended last, so A comes before B and should get the first slot. In all there are 43 notes.
    notes.insert(notes.begin() + 7, {kCollidingA, QStringLiteral("first of a range")});
    notes.insert(notes.begin() + 3, {kFtsNoteA, QStringLiteral("alpha again")});
    notes.emplace_back(kCollidingB, QStringLiteral("second of a range"));
    // The rows, and the segments that the replacements added (each segment has a row of its
    // first term in the index of segments).
    const auto write = [&notes](SqliteConnection& c, bool batched) {
        // Counts the distinct segments listed in the index table that FTS5 keeps beside
        // plaintext_fts.
        const auto segments = [&c] {
            return c.selectOne("SELECT count(DISTINCT segid) FROM plaintext_fts_idx")
                ->at(0)
                .toInt64();
        };
        // Committed on its own and before the first count, so the batch has a stored row to
        // replace and the segment of this row is not counted as added.
        c.transaction([&] { PlaintextFtsRows::replace(c, "note", kFtsNoteA, "", "alpha"); });
        const qint64 before = segments();
        c.transaction([&] {
            // The second argument sets how many rows the batch may gather before it writes them.
            // With 1 the rows go in one at a time; with the full count they wait for the flush.
            PlaintextFtsRows::Batch batch(c, batched ? notes.size() : 1);
            for (const auto& [id, body] : notes) batch.replace("note", id, "", body);
            // Rows still held by the batch are written here, which has to happen before the
            // transaction ends.
            batch.flush();
        });
        return std::pair(ftsRows(c), segments() - before);
    };
    // Each way of writing gets its own database, so neither the rows nor the segments of one run
    // affect the other.
    StoreFixture oneAtATime(true);
    StoreFixture batched(true);
    const auto single =
        onWorker(*oneAtATime.database, [&](SqliteConnection& c) { return write(c, false); });
    const auto together =
        onWorker(*batched.database, [&](SqliteConnection& c) { return write(c, true); });
    const std::vector<FtsRow>& batchedRows = together.first;

    // Batching may change the order of writing but not the outcome: texts and slots must be the
    // same as one at a time.
    EXPECT_EQ(batchedRows, single.first);
    // Every id in the list is different, so an equal count also shows that the earlier "alpha" row
    // was replaced and not kept as an extra.
    ASSERT_EQ(batchedRows.size(), notes.size());
    const qint64 range = PlaintextFtsRows::firstRowid("note", kCollidingA);
    const auto at = [&batchedRows](qint64 rowid) {
        return std::find_if(batchedRows.begin(), batchedRows.end(),
                            [rowid](const FtsRow& row) { return row.rowid == rowid; });
    };
    EXPECT_EQ(at(range)->id, kCollidingA);
    // B keeps the second slot although both notes of the pair are written by the same batch, so
    // the batch must take account of slots given to its own rows.
    EXPECT_EQ(at(range + 1)->id, kCollidingB);
    EXPECT_EQ(at(PlaintextFtsRows::firstRowid("note", kFtsNoteA))->body, "alpha again");
    EXPECT_EQ(together.second, 1);
    // Shows that the count can tell the two ways apart; without it, the 1 above might hold for any
    // way of writing.
    EXPECT_GT(single.second, 1);
    EXPECT_EQ(matching(*batched.database, "range"), (QStringList{kCollidingA, kCollidingB}));
}

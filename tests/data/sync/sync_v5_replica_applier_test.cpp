/*
 * Checks how changes pulled from the server land in the local tables, and in the full-text rows
 * kept for some of them. A parameterized suite runs the same version rules over a table of entity
 * types: a higher version writes, while an equal or lower one is skipped and reported as false.
 * The plain suite covers what spans several rows: positions among notes of one day, children of
 * deleted parents, the search text of a person, acknowledged versions and refused payloads. Both
 * suites build their rows through a store fixture and read them back with SQL.
 */
#include "data/sync/sync_v5_replica_applier.h"

#include <gtest/gtest.h>

#include <functional>

#include "data/repositories/drift_people_repository.h"
#include "support/sync_store_fixture.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// The day that the notes here belong to. Both suites insert it in SetUp, because a note payload
// names its day.
const QString kApplierDay = QStringLiteral("d1000000-0000-4000-8000-000000000001");
const QString kApplierPerson = QStringLiteral("b1000000-0000-4000-8000-000000000001");
const QString kOtherPerson = QStringLiteral("b1000000-0000-4000-8000-000000000002");
const QString kNote = QStringLiteral("e1000000-0000-4000-8000-000000000001");
const QString kTag = QStringLiteral("f1000000-0000-4000-8000-000000000001");
const QString kOtherTag = QStringLiteral("f1000000-0000-4000-8000-000000000002");
const QString kAttachment = QStringLiteral("a1000000-0000-4000-8000-000000000001");
// The row under test in the parameterized suite. It differs from the parent ids, so a case for
// notes or tags works beside the parent note and tags instead of overwriting them.
const QString kSubject = QStringLiteral("c9000000-0000-4000-8000-000000000001");
// No test inserts a row with this id, so a tombstone for it has nothing to delete.
const QString kUnknown = QStringLiteral("c9000000-0000-4000-8000-0000000000ff");

// One entity type: a payload per variant, the column whose value tells the variants apart,
// and the full-text row that the type keeps.
struct TypeCase {
    std::string type;
    QString table;
    QString column;
    std::function<SyncJson(int)> payload;
    std::function<QString(int)> value;
    // True when the payload carries a position. Variant n then uses 1000 + n, and expectVariant
    // checks exactly that number.
    bool positioned = false;
    QString ftsType;  // empty: no full-text row of its own
    // The expected full-text content in the form f.fts returns it, two parts joined by "|". For a
    // note the first part is empty, so variant 1 reads "|buy milk 1".
    std::function<QString(int)> fts;
};

// Makes the text of a variant: v("Garden", 2) gives "Garden 2". Payloads and expected values share
// it, so the two cannot drift apart.
std::string v(const char* text, int variant) {
    return std::string(text) + " " + std::to_string(variant);
}
QString q(const char* text, int variant) { return QString::fromStdString(v(text, variant)); }

// A new entity type needs one entry here and, if it refers to another row, a parent in SetUp. The
// column must change with the variant, or a wrongly applied replay would go unseen. For note_tag
// the parity picks the tag: variant 1 gives kTag and variant 2 gives kOtherTag. The settings
// offset is built as "+0n:00", so variants there have to stay single digits; the tests use 1 to 5.
std::vector<TypeCase> typeCases() {
    return {
        {"document", "documents", "title",
         [](int n) { return replica::page(v("Garden", n), q("roses", n)); },
         [](int n) { return q("Garden", n); }, false, "document",
         [](int n) { return q("Garden", n) + "|" + q("roses", n); }},
        {"note", "notes", "raw_content",
         [](int n) { return replica::note(kApplierDay, v("buy milk", n), 1000 + n); },
         [](int n) { return q("buy milk", n); }, true, "note",
         [](int n) { return "|" + q("buy milk", n); }},
        {"person", "people", "display_name", [](int n) { return replica::person(v("Ann", n)); },
         [](int n) { return q("Ann", n); }, false, "person",
         [](int n) { return q("Ann", n) + "| "; }},
        {"person_alias",
         "person_aliases",
         "alias",
         [](int n) { return replica::alias(kApplierPerson, v("Bobby", n), 1000 + n); },
         [](int n) { return q("Bobby", n); },
         true,
         {},
         {}},
        {"person_fact",
         "person_facts",
         "value",
         [](int n) { return replica::fact(kApplierPerson, v("likes tea", n), 1000 + n); },
         [](int n) { return q("likes tea", n); },
         true,
         {},
         {}},
        {"person_important_date",
         "person_important_dates",
         "label",
         [](int n) { return replica::date(kApplierPerson, v("wedding", n), 1000 + n); },
         [](int n) { return q("wedding", n); },
         true,
         {},
         {}},
        {"person_event", "person_events", "title",
         [](int n) { return replica::event(kApplierPerson, v("Met", n), 1000 + n); },
         [](int n) { return q("Met", n); }, true, "person_event",
         [](int n) { return q("Met", n) + "|at the market"; }},
        {"tag",
         "tags",
         "name",
         [](int n) { return replica::tag(v("home", n)); },
         [](int n) { return q("home", n); },
         false,
         {},
         {}},
        {"note_tag",
         "note_tags",
         "tag_id",
         [](int n) { return replica::noteTag(kNote, n % 2 ? kTag : kOtherTag); },
         [](int n) { return n % 2 ? kTag : kOtherTag; },
         false,
         {},
         {}},
        {"category",
         "categories",
         "name",
         [](int n) { return replica::category(v("Work", n)); },
         [](int n) { return q("Work", n); },
         false,
         {},
         {}},
        {"attachment",
         "attachments",
         "original_name",
         [](int n) { return replica::attachment(v("photo", n)); },
         [](int n) { return q("photo", n); },
         false,
         {},
         {}},
        {"attachment_link",
         "attachment_links",
         "position",
         [](int n) { return replica::link(kAttachment, kNote, 1000 + n); },
         [](int n) { return QString::number(1000 + n); },
         true,
         {},
         {}},
        {"account_setting",
         "account_settings_cache",
         "utc_offset",
         [](int n) { return replica::settings("+0" + std::to_string(n) + ":00"); },
         [](int n) { return QStringLiteral("+0%1:00").arg(n); },
         false,
         {},
         {}},
    };
}

// Each test runs once for each entry of typeCases(), with a new store every time. The settings row
// is the exception the helpers handle: it is found by its singleton id, not by kSubject.
class ApplierTypes : public ::testing::TestWithParam<TypeCase> {
protected:
    // A failed ASSERT here keeps the test body from running, so a missing parent shows up as a
    // setup failure and not as a confusing result later. The order matters where one row names
    // another: the day comes before its note.
    void SetUp() override {
        // The parents that the entities of the table refer to.
        ASSERT_TRUE(
            f.apply(replica::upsert("document", kApplierDay, 1, replica::journal("2024-03-05"))));
        ASSERT_TRUE(f.apply(replica::upsert("person", kApplierPerson, 1, replica::person("Bob"))));
        // Position 1 keeps this note apart from the 1001 to 1005 that the variants take in the
        // same day.
        ASSERT_TRUE(f.apply(replica::upsert("note", kNote, 1, replica::note(kApplierDay, "x", 1))));
        ASSERT_TRUE(f.apply(replica::upsert("tag", kTag, 1, replica::tag("a"))));
        // Two tags are needed because the note_tag variants switch between them.
        ASSERT_TRUE(f.apply(replica::upsert("tag", kOtherTag, 1, replica::tag("b"))));
        ASSERT_TRUE(
            f.apply(replica::upsert("attachment", kAttachment, 1, replica::attachment("p"))));
    }

    bool settings() const { return GetParam().type == "account_setting"; }
    // Goes together with key(): the settings clause has no placeholder and key() is then empty,
    // while the other clause has one placeholder and key() gives one argument. Change both or
    // neither.
    QString where() const {
        return settings() ? QStringLiteral(" WHERE singleton_id = 1")
                          : QStringLiteral(" WHERE id = ?");
    }
    SqlArgs key() const { return settings() ? SqlArgs{} : SqlArgs{kSubject}; }
    // Reads the whole row, deleted or not, so the tombstone test can still look at a soft-deleted
    // one. The result is empty when there is no such row.
    std::optional<SqlRow> stored() {
        return f.row(QStringLiteral("SELECT * FROM ") + GetParam().table + where(), key());
    }
    // Passes on the answer of the applier: true when the change was written, false when the stored
    // version was already as high.
    bool upsert(qint64 version, int variant) {
        return f.apply(
            replica::upsert(GetParam().type, kSubject, version, GetParam().payload(variant)));
    }
    // The row holds the variant at that version, live, with its full-text row.
    void expectVariant(int variant, qint64 version) {
        const auto row = stored();
        // A failed ASSERT leaves only this helper, and the calling test goes on with its next
        // line.
        ASSERT_TRUE(row);
        // Compared as text so that one check serves every type: the position of an attachment link
        // is expected as "1001" for variant 1.
        EXPECT_EQ((*row)[GetParam().column].toText(), GetParam().value(variant));
        EXPECT_EQ(row->integer("server_version"), version);
        // The settings table is left out because its row is removed outright and not marked as
        // deleted.
        if (!settings()) {
            EXPECT_TRUE((*row)["deleted_at"].isNull());
        }
        // Not each table has this column. Where it exists, a row written from the server counts as
        // having no local edits, hence 0.
        if (row->has("local_revision")) {
            EXPECT_EQ(row->integer("local_revision"), 0);
        }
        if (GetParam().positioned) {
            EXPECT_EQ(row->integer("position"), 1000 + variant);
        }
        if (!GetParam().ftsType.isEmpty()) {
            EXPECT_EQ(f.fts(GetParam().ftsType, kSubject), GetParam().fts(variant));
        }
    }

    SyncStoreFixture f;
};

// The skipped calls bring other content on purpose. After version 2 with variant 1, version 2 with
// variant 2 has to return false; had it been written, the column would show the second variant. An
// equal version therefore counts as already held, and only version 3 gets through.
TEST_P(ApplierTypes, OnlyAHigherVersionReplacesTheRowAndItsFullTextRow) {
    EXPECT_TRUE(upsert(2, 1));
    expectVariant(1, 2);
    // Our own echo and a replayed page: row, position and full-text row stay.
    EXPECT_FALSE(upsert(2, 2));
    expectVariant(1, 2);
    EXPECT_FALSE(upsert(1, 3));
    expectVariant(1, 2);
    EXPECT_TRUE(upsert(3, 4));
    expectVariant(4, 3);
}

// A tombstone follows the same rule as an upsert: at version 2 it loses to the live row of version
// 2, at version 4 it wins. Versions may skip numbers, as 3 is missing here.
TEST_P(ApplierTypes, TombstonesDeleteByVersionAndANewerUpsertRevives) {
    ASSERT_TRUE(upsert(2, 1));
    EXPECT_FALSE(f.apply(replica::tombstone(GetParam().type, kSubject, 2)));
    expectVariant(1, 2);
    EXPECT_TRUE(f.apply(replica::tombstone(GetParam().type, kSubject, 4)));
    // Read after the deletion: a soft-deleted row is still there and carries the version of the
    // tombstone, which is what later changes are compared with.
    const auto row = stored();
    if (settings()) {
        EXPECT_FALSE(row);  // settings have no soft delete
    } else {
        ASSERT_TRUE(row);
        EXPECT_EQ(row->integer("server_version"), 4);
        // A fixed value, so the deletion time does not come from the clock of the test run.
        EXPECT_EQ(row->integer("deleted_at"), 1709366400000);
    }
    // Search must not find a deleted entity, so its full-text row is gone although the table row
    // remains.
    if (!GetParam().ftsType.isEmpty()) {
        EXPECT_FALSE(f.fts(GetParam().ftsType, kSubject));
    }
    // Version 5 is above the tombstone's 4. The soft-deleted row becomes live again with its
    // full-text row, while the settings row is inserted anew.
    EXPECT_TRUE(upsert(5, 5));
    expectVariant(5, 5);
}

TEST_P(ApplierTypes, ATombstoneOfAnUnknownEntityWritesNothing) {
    if (settings()) GTEST_SKIP() << "the settings row has no id of its own";
    // Counted before and after, because SetUp leaves parents in some of these tables; tags, for
    // one, already holds two rows. No placeholder row may be left behind for the unknown id.
    const int before = f.count(QStringLiteral("SELECT count(*) FROM ") + GetParam().table);
    EXPECT_FALSE(f.apply(replica::tombstone(GetParam().type, kUnknown, 3)));
    EXPECT_EQ(f.count(QStringLiteral("SELECT count(*) FROM ") + GetParam().table), before);
}

// The type becomes the last part of the test name. It must therefore be unique in the table and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryType, ApplierTypes, ::testing::ValuesIn(typeCases()),
                         [](const auto& info) { return info.param.type; });

// Starts with only the day in the store. The tests add what else they need, and the last one
// relies on the tags table being empty.
class ApplierTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(
            f.apply(replica::upsert("document", kApplierDay, 1, replica::journal("2024-03-05"))));
    }
    // The note must already be in the store, since the row is read without asking whether it was
    // found.
    qint64 position(const QString& id) {
        return f.row("SELECT position FROM notes WHERE id = ?", {id})->integer("position");
    }
    // Hands over the changes as one list, to one applier, in one store unit. Changes that depend
    // on each other, such as two notes trading places, have to go through here and not one by one
    // through f.apply.
    void applyEntry(std::vector<SyncJson> changes) {
        f.unit([changes](SyncV5StoreUnit& u) {
            SyncV5ReplicaApplier applier(u);
            applier.applyLedgerChanges(changes);
        });
    }

    SyncStoreFixture f;
};

const QString kNoteA = QStringLiteral("e1000000-0000-4000-8000-00000000000a");
const QString kNoteB = QStringLiteral("e1000000-0000-4000-8000-00000000000b");

TEST_F(ApplierTest, AnEchoOfOurOwnChangeMovesNoPosition) {
    // Making room for incoming positions must leave out rows whose change will be skipped. By the
    // rule tested below, top position plus one, note A would be lifted by 4097 to 5121, and the
    // skipped upsert would not bring it back to 1024.
    applyEntry({replica::upsert("note", kNoteA, 3, replica::note(kApplierDay, "a", 1024)),
                replica::upsert("note", kNoteB, 1, replica::note(kApplierDay, "b", 4096))});
    // The ledger brings back the version that this device's push already recorded.
    applyEntry({replica::upsert("note", kNoteA, 3, replica::note(kApplierDay, "a", 1024))});
    EXPECT_EQ(position(kNoteA), 1024);
    // The same for a version below the stored one: 2 against 3.
    applyEntry({replica::upsert("note", kNoteA, 2, replica::note(kApplierDay, "a", 1024))});
    EXPECT_EQ(position(kNoteA), 1024);
    EXPECT_EQ(position(kNoteB), 4096);
}

TEST_F(ApplierTest, SwappedPositionsApplyWithoutMeetingTheUniqueIndex) {
    applyEntry({replica::upsert("note", kNoteA, 1, replica::note(kApplierDay, "a", 1024)),
                replica::upsert("note", kNoteB, 1, replica::note(kApplierDay, "b", 2048))});
    // Applied one after the other, note A would take 2048 while note B still holds it. Lifting
    // both first by 2049, the top position plus one, puts them at 3073 and 4097 and leaves 1024
    // and 2048 free for the final values.
    applyEntry({replica::upsert("note", kNoteA, 2, replica::note(kApplierDay, "a", 2048)),
                replica::upsert("note", kNoteB, 2, replica::note(kApplierDay, "b", 1024))});
    EXPECT_EQ(position(kNoteA), 2048);
    EXPECT_EQ(position(kNoteB), 1024);
}

TEST_F(ApplierTest, PreparationMovesTheWrittenRowsAboveEveryPosition) {
    const QString third = QStringLiteral("e1000000-0000-4000-8000-00000000000c");
    applyEntry({replica::upsert("note", kNoteA, 1, replica::note(kApplierDay, "a", 1024)),
                replica::upsert("note", kNoteB, 1, replica::note(kApplierDay, "b", 2048)),
                replica::upsert("note", third, 1, replica::note(kApplierDay, "c", 3072))});
    // This list has no note in it, so preparing it must not shift the notes of the day it names.
    // Any shift would add to the one of the second call and break the sums below.
    const std::vector<SyncJson> documentsOnly{
        replica::upsert("document", kApplierDay, 2, replica::journal("2024-03-05"))};
    const std::vector<SyncJson> notes{
        replica::upsert("note", kNoteA, 2, replica::note(kApplierDay, "a", 1024)),
        replica::upsert("note", kNoteB, 2, replica::note(kApplierDay, "b", 2048))};
    // Only the preparation runs, without the applier, so the temporary positions remain visible.
    f.unit([&](SyncV5StoreUnit& u) {
        SyncV5Positions::prepare(u, documentsOnly);
        SyncV5Positions::prepare(u, notes);
    });
    // The top position is 3072, so the shift is 3073: 1024 becomes 4097 and 2048 becomes 5121.
    // Both end above the third note, which is not in the list and keeps its place, and their order
    // and distance stay the same.
    EXPECT_EQ(position(kNoteA), 1024 + 3073);
    EXPECT_EQ(position(kNoteB), 2048 + 3073);
    EXPECT_EQ(position(third), 3072);
}

// A live note or person's child under a parent deleted here (the server's tombstone of the parent
// taken in place of a refused revival) takes its own pulled tombstone, although the schema refuses
// any change of it while its parent is not live: kept live, it would come back with its parent.
// The parents stay deleted as they were, and a live day of the same date made since stays live.
TEST_F(ApplierTest, ALiveChildUnderADeletedParentTakesItsTombstone) {
    const QString otherDay = QStringLiteral("d1000000-0000-4000-8000-000000000002");
    const QString alias = QStringLiteral("c1000000-0000-4000-8000-000000000001");
    const QString event = QStringLiteral("c1000000-0000-4000-8000-000000000002");
    ASSERT_TRUE(
        f.apply(replica::upsert("note", kNote, 1, replica::note(kApplierDay, "milk", 1024))));
    ASSERT_TRUE(f.apply(replica::upsert("person", kApplierPerson, 1, replica::person("Ann"))));
    ASSERT_TRUE(f.apply(
        replica::upsert("person_alias", alias, 1, replica::alias(kApplierPerson, "Annie", 1024))));
    ASSERT_TRUE(f.apply(
        replica::upsert("person_event", event, 1, replica::event(kApplierPerson, "Met", 1024))));
    // Plain SQL marks just the parents as deleted and leaves the children live, which is the state
    // this test needs. The value 1000 differs from the time a tombstone writes, so the later check
    // can tell whether the parents were touched.
    f.exec("UPDATE documents SET deleted_at = 1000 WHERE id = ?", {kApplierDay});
    f.exec("UPDATE people SET deleted_at = 1000 WHERE id = ?", {kApplierPerson});
    // The update above does not go through the applier, so the text of the deleted person is
    // removed by hand. The last check then shows that the tombstones of the children do not bring
    // it back.
    f.exec("DELETE FROM plaintext_fts WHERE entity_type = 'person'");
    // The date can be used again because the first day with it is deleted.
    ASSERT_TRUE(f.apply(replica::upsert("document", otherDay, 1, replica::journal("2024-03-05"))));

    EXPECT_TRUE(f.apply(replica::tombstone("note", kNote, 2)));
    EXPECT_TRUE(f.apply(replica::tombstone("person_alias", alias, 2)));
    EXPECT_TRUE(f.apply(replica::tombstone("person_event", event, 2)));
    // An older tombstone leaves the deleted row as it is.
    EXPECT_FALSE(f.apply(replica::tombstone("note", kNote, 1)));
    for (const auto& [table, id] : {std::pair{"notes", kNote}, std::pair{"person_aliases", alias},
                                    std::pair{"person_events", event}}) {
        SCOPED_TRACE(table);
        const auto row =
            f.row(QStringLiteral("SELECT * FROM %1 WHERE id = ?").arg(QLatin1String(table)), {id});
        ASSERT_TRUE(row);
        EXPECT_EQ(row->integer("server_version"), 2);
        EXPECT_EQ(row->integer("deleted_at"), 1709366400000);
    }
    const auto deletedAt = [this](const QString& table, const QString& id) {
        return f.row(QStringLiteral("SELECT deleted_at FROM %1 WHERE id = ?").arg(table), {id})
            ->at(0);
    };
    EXPECT_EQ(deletedAt("documents", kApplierDay).toInt64(), 1000);
    EXPECT_EQ(deletedAt("people", kApplierPerson).toInt64(), 1000);
    EXPECT_TRUE(deletedAt("documents", otherDay).isNull());
    EXPECT_FALSE(f.fts("note", kNote));
    EXPECT_FALSE(f.fts("person_event", event));
    EXPECT_FALSE(f.fts("person", kApplierPerson));
}

// Both ways of writing a person have to give the same search text, or a search would depend on
// which device made the edit. The second date has no label here; the pulled one below carries
// "tessmark:birthday" instead.
TEST_F(ApplierTest, APersonsTextFollowsTheRepositoryRuleWithDateLabels) {
    // The same person written by the people repository and by the applier.
    DriftPeopleRepository people(f.store);
    PersonRecord local;
    local.id = kOtherPerson;
    local.displayName = QStringLiteral("Ann");
    local.howWeMet = QStringLiteral("school");
    local.aliases = {QStringLiteral("Annie")};
    local.facts = {QStringLiteral("likes tea")};
    local.importantDates = {
        PersonImportantDateRecord{QStringLiteral("b2000000-0000-4000-8000-000000000001"),
                                  QStringLiteral("wedding"), 10, 3, std::nullopt},
        PersonImportantDateRecord{QStringLiteral("b2000000-0000-4000-8000-000000000002"), QString(),
                                  4, 5, std::nullopt}};
    runTask(people.savePerson(local));

    applyEntry(
        {replica::upsert("person", kApplierPerson, 1, replica::person("Ann", "school")),
         replica::upsert("person_alias", QStringLiteral("b3000000-0000-4000-8000-000000000001"), 1,
                         replica::alias(kApplierPerson, "Annie", 0)),
         replica::upsert("person_fact", QStringLiteral("b3000000-0000-4000-8000-000000000002"), 1,
                         replica::fact(kApplierPerson, "likes tea", 0)),
         replica::upsert("person_important_date",
                         QStringLiteral("b3000000-0000-4000-8000-000000000003"), 1,
                         replica::date(kApplierPerson, "wedding", 0)),
         replica::upsert("person_important_date",
                         QStringLiteral("b3000000-0000-4000-8000-000000000004"), 1,
                         replica::date(kApplierPerson, "tessmark:birthday", 1))});
    // The label "wedding" is part of the text, but "tessmark:birthday" is not, just as the empty
    // label of the local record adds nothing.
    EXPECT_EQ(f.fts("person", kApplierPerson),
              QStringLiteral("Ann|Annie school  likes tea wedding "));
    // Compares with what the repository really wrote, so a change of the rule on one side alone
    // fails here even if the literal above is adapted.
    EXPECT_EQ(f.fts("person", kApplierPerson), f.fts("person", kOtherPerson));
    // A deleted date takes its label out.
    applyEntry({replica::tombstone("person_important_date",
                                   QStringLiteral("b3000000-0000-4000-8000-000000000003"), 2)});
    EXPECT_EQ(f.fts("person", kApplierPerson), QStringLiteral("Ann|Annie school  likes tea "));
}

TEST_F(ApplierTest, AnAliasMovedToAnotherPersonRefreshesBoth) {
    const QString alias = QStringLiteral("b3000000-0000-4000-8000-000000000001");
    applyEntry(
        {replica::upsert("person", kApplierPerson, 1, replica::person("Ann")),
         replica::upsert("person", kOtherPerson, 1, replica::person("Bea")),
         replica::upsert("person_alias", alias, 1, replica::alias(kApplierPerson, "Sunny", 0))});
    EXPECT_EQ(f.fts("person", kApplierPerson), QStringLiteral("Ann|Sunny  "));
    // The change names only the new person. The former one can be learned only from the stored
    // alias row, so it has to be read before it is overwritten; otherwise "Sunny" would stay in
    // the text of Ann.
    applyEntry(
        {replica::upsert("person_alias", alias, 2, replica::alias(kOtherPerson, "Sunny", 0))});
    EXPECT_EQ(f.fts("person", kApplierPerson), QStringLiteral("Ann| "));
    EXPECT_EQ(f.fts("person", kOtherPerson), QStringLiteral("Bea|Sunny  "));
}

TEST_F(ApplierTest, AcknowledgingAVersionChangesOnlyThatRowsVersion) {
    applyEntry(
        {replica::upsert("note", kNoteA, 1, replica::note(kApplierDay, "a", 1024)),
         replica::upsert("attachment", kAttachment, 1, replica::attachment("p")),
         replica::upsert("attachment_link", kSubject, 1, replica::link(kAttachment, kNoteA, 0))});
    // An acknowledgement brings an id and a version but no payload, so the text of the note has to
    // stay "a". Version 4 is taken, and 3 after it is ignored.
    f.unit([](SyncV5StoreUnit& u) {
        SyncV5ReplicaApplier applier(u);
        applier.acknowledgeVersion(QStringLiteral("note"), kNoteA, 4);
        applier.acknowledgeVersion(QStringLiteral("note"), kNoteA, 3);  // never downwards
    });
    const auto note = f.row("SELECT * FROM notes WHERE id = ?", {kNoteA});
    EXPECT_EQ(note->integer("server_version"), 4);
    EXPECT_EQ(note->text("raw_content"), "a");
    // The link refers to the note but has a version of its own, which stays at 1.
    EXPECT_EQ(f.row("SELECT server_version FROM attachment_links WHERE id = ?", {kSubject})
                  ->integer("server_version"),
              1);
}

TEST_F(ApplierTest, RefusedPayloadsFailTheWholeCall) {
    struct Case {
        const char* name;
        SyncJson change;
        QString message;
    };
    // Complete except for the one missing field, so that nothing else can be the reason for the
    // refusal.
    SyncJson noCreated = replica::tag("home");
    noCreated.erase("created_at");
    // The first name is a zero-width space: not an empty string, but nothing is left of it after
    // normalizing. The last case has a valid tag payload, so only its type can be refused.
    const std::vector<Case> cases{
        {"empty title key", replica::upsert("tag", kTag, 1, replica::tag("\u200b")),
         "title must not normalize to an empty key"},
        {"missing created_at", replica::upsert("tag", kTag, 1, noCreated),
         "Missing instant created_at"},
        {"unknown type", replica::upsert("shared_page", kTag, 1, replica::tag("x")),
         "Unsupported replica entity type shared_page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            f.apply(c.change);
            // Reached only when apply returns without throwing.
            ADD_FAILURE() << "applied";
        } catch (const Error& error) {
            EXPECT_EQ(error.message(), c.message);
        }
        // SetUp inserts no tag, so zero means that the refused change left no partial row behind.
        EXPECT_EQ(f.count("SELECT count(*) FROM tags"), 0);
    }
}

}  // namespace

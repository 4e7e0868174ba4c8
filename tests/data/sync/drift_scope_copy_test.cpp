/*
 * Checks the copy of a local profile's rows into an online account scope, from reading the source
 * to the final check of asset links. DriftScopeCopyReader turns the database into a snapshot,
 * DriftScopeCopyRemap::prepare() builds new rows and id maps from that snapshot for the target
 * scope, and validateAssetLinks() is then called on the result. The first test runs the reader
 * against a seeded database; the others build small snapshots by hand that hold just the rows one
 * rule needs. Refusals are checked by their message text, so rewording one breaks these tests too.
 */
#include "data/sync/drift_scope_copy.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "support/transfer_fixture.h"
#include "utils/name_based_uuid.h"
#include "utils/unsupported_operation_error.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// The source scope of the hand-built snapshots. Passed as the target as well, it makes the
// same-scope case that prepare() refuses.
const RepositoryScope kProfile = RepositoryScope::localProfile(kProfileUuid);
const RepositoryScope kTarget = RepositoryScope::onlineAccount(QString::fromStdString(kAccount));

QString id(char kind, int n) { return TransferWorld::idOf(kind, n); }

// Columns stand in the order of the pairs, and one loop fills names and values so that column i
// and value i stay together. The cells are taken by value, so moving the values out leaves the
// caller's list alone.
SqlRow rowOf(std::vector<std::pair<QString, SqlValue>> cells) {
    QStringList columns;
    std::vector<SqlValue> values;
    for (auto& [column, value] : cells) {
        columns << column;
        values.push_back(std::move(value));
    }
    return SqlRow(std::make_shared<const QStringList>(columns), std::move(values));
}

// A notes row whose four optional references start as null, so a test names only those it cares
// about in `more`, for example {"category_id", id('c', 9)} for a note in a category.
SqlRow note(const QString& noteId, const QString& document,
            std::vector<std::pair<QString, SqlValue>> more = {},
            const QString& text = QStringLiteral("text")) {
    std::vector<std::pair<QString, SqlValue>> cells = {{"id", noteId},
                                                       {"document_id", document},
                                                       {"raw_content", text},
                                                       {"category_id", nullptr},
                                                       {"person_id", nullptr},
                                                       {"reminder_id", nullptr},
                                                       {"important_date_id", nullptr}};
    // An override replaces the value of a column listed above and keeps the column order. A name
    // that is not among those seven matches nothing and is dropped without an error, so a new
    // column has to be added to the list first.
    for (auto& [column, value] : more)
        for (auto& cell : cells)
            if (cell.first == column) cell.second = value;
    return rowOf(cells);
}

SqlRow document(const QString& documentId, const QString& content = {}) {
    return rowOf({{"id", documentId}, {"content", content}});
}

DriftScopeCopySnapshot snapshotOf(std::vector<DriftScopeCopyTable> tables) {
    return DriftScopeCopySnapshot(kProfile, std::move(tables));
}

// Runs the call and turns its outcome into one string to compare. A failure of type E, or of a
// type derived from it, gives its own text. Another std::exception gives "other: " and its
// message, and a call that returns gives "(no failure)", so a wrong outcome shows in the test
// output instead of ending the test.
template <typename E, typename F>
QString copyFailureText(F call) {
    // E is caught first: where E derives from std::exception, the wider handler would otherwise
    // take it and add the "other: " prefix.
    try {
        call();
    } catch (const E& error) {
        return error.toString();
    } catch (const std::exception& other) {
        return QStringLiteral("other: ") + QString::fromUtf8(other.what());
    }
    return QStringLiteral("(no failure)");
}

}  // namespace

// The reader takes live rows only, and of them only what the copy can carry.
TEST(DriftScopeCopyReader, TakesTheLiveRowsThatTheCopyCanCarry) {
    QTemporaryDir dir;
    TransferWorld world(dir.path(), QUrl(QStringLiteral("http://127.0.0.1:1")));
    world.seed();
    // An attachment linked only to a note that is then deleted, and a link of a copied
    // attachment to that note.
    onWorker(*world.profile, [](SqliteConnection& c) {
        // Attachment 500 is new here, and its only link is made below, to note 100. Once that note
        // is gone nothing that is copied names the attachment, so it has to stay behind with its
        // link.
        c.execute(
            "INSERT INTO attachments (id, content_hash, kind, size_bytes, created_at, "
            "server_version) "
            "VALUES (?, ?, 'other', 5, 1, 1)",
            {id('a', 500), QString(64, QLatin1Char('c'))});
        // Link 500 joins attachment 500 to note 100, and link 501 joins attachment 0 to the same
        // note. Attachment 0 is still expected in the snapshot, so for it only the link may drop
        // out.
        for (int n : {500, 501}) {
            c.execute(
                "INSERT INTO attachment_links (id, attachment_id, parent_type, parent_id, "
                "position, created_at, server_version) "
                "VALUES (?, ?, 'note', ?, ?, 1, 1)",
                {id('8', n), n == 500 ? id('a', 500) : id('a', 0), id('e', 100), n});
        }
        // The deletion only sets deleted_at, so the note's row is still in the table and the
        // reader has to leave it out by that mark.
        c.execute("UPDATE notes SET deleted_at = 1 WHERE id = ?", {id('e', 100)});
    });
    const auto snapshot = runTask(DriftScopeCopyReader(world.profile).read());
    EXPECT_EQ(snapshot.scope(), kProfile);
    std::vector<QString> names;
    for (const auto& table : snapshot.tables()) names.push_back(table.name);
    // An assertion that ends the test, since the checks below look tables up by name and mean
    // little if the set of tables is wrong.
    ASSERT_EQ(names.size(), 13u);
    // Lists the ids in the order the reader gave them, which the list comparisons below rely on.
    // Rows of category_local_order are identified by category_id instead of an id of their own.
    const auto ids = [&](const QString& table) {
        QStringList list;
        for (const SqlRow& row : snapshot.rows(table))
            list << row.text(table == "category_local_order" ? "category_id" : "id");
        return list;
    };
    // 3 days of 4 notes plus the page's note; the deleted notes stay behind.
    EXPECT_EQ(ids("notes").size(), 12);
    // The count above is 3 * 4 + 1 = 13 live notes in the seed, less note 100 deleted in this
    // test.
    EXPECT_FALSE(ids("notes").contains(id('e', 900000)));
    EXPECT_FALSE(ids("notes").contains(id('e', 100)));
    // Note tags: one per copied note; those of the deleted tag stay behind.
    EXPECT_EQ(ids("note_tags").size(), 11);
    EXPECT_EQ(ids("tags"), QStringList({id('9', 1), id('9', 2)}));
    // The deleted category's order row stays behind; the rest in position order.
    EXPECT_EQ(ids("category_local_order"), QStringList({id('c', 2), id('c', 1)}));
    // Links to the deleted note stay behind, and so does the attachment only they name.
    EXPECT_EQ(ids("attachments"), QStringList({id('a', 0), id('a', 1), id('a', 2)}));
    EXPECT_FALSE(ids("attachment_links").contains(id('8', 500)));
    EXPECT_FALSE(ids("attachment_links").contains(id('8', 501)));
    EXPECT_EQ(ids("attachment_links").size(), 4);
    // Columns in their order.
    EXPECT_EQ(snapshot.rows("person_events").front().columns(),
              QStringList({"id", "person_id", "occurred_on", "title", "details", "position",
                           "created_at", "updated_at"}));
}

TEST(DriftScopeCopyRemap, GivesFreshIdsAndRewritesEveryReference) {
    // `gone` gets no attachments row below, so it stands for an image whose attachment is not
    // copied. `reminder` appears only inside notes; no table of the snapshot lists it.
    const QString page = id('d', 1), day = id('d', 2), person = id('b', 1), event = id('b', 2),
                  category = id('c', 1), tag = id('9', 1), file = id('a', 1), gone = id('a', 9),
                  reminder = id('e', 50);
    const QString content = QStringLiteral(
                                "[{\"insert\":{\"source\":\"attachment:%1\"}},{\"insert\":{"
                                "\"source\":\"attachment:%2\"}}]")
                                .arg(file, gone);
    // Notes 1 and 2 share a reminder and note 3 has none. The three links take one parent type
    // each, and these lead to different tables: page to documents, person_event to person_events
    // and note to notes.
    const auto snapshot = snapshotOf({
        {"documents", {document(page, content), document(day)}},
        {"people", {rowOf({{"id", person}})}},
        {"categories", {rowOf({{"id", category}})}},
        {"category_local_order", {rowOf({{"category_id", category}, {"position", 0}})}},
        {"person_events", {rowOf({{"id", event}, {"person_id", person}})}},
        {"notes",
         {note(id('e', 1), day,
               {{"reminder_id", reminder}, {"person_id", person}, {"category_id", category}}),
          note(id('e', 2), day, {{"reminder_id", reminder}, {"person_id", person}}),
          note(id('e', 3), page)}},
        {"tags", {rowOf({{"id", tag}})}},
        {"note_tags", {rowOf({{"id", id('f', 1)}, {"note_id", id('e', 3)}, {"tag_id", tag}})}},
        {"attachments", {rowOf({{"id", file}, {"storage_key", id('5', 1)}})}},
        {"attachment_links",
         {rowOf({{"id", id('8', 1)},
                 {"attachment_id", file},
                 {"parent_type", "page"},
                 {"parent_id", page}}),
          rowOf({{"id", id('8', 2)},
                 {"attachment_id", file},
                 {"parent_type", "person_event"},
                 {"parent_id", event}}),
          rowOf({{"id", id('8', 3)},
                 {"attachment_id", file},
                 {"parent_type", "note"},
                 {"parent_id", id('e', 3)}})}},
    });
    const auto remap = DriftScopeCopyRemap::prepare(snapshot, kTarget);
    EXPECT_EQ(remap.sourceScope(), kProfile);
    EXPECT_EQ(remap.targetScope(), kTarget);
    // Looks up what a source id became, so the checks below hold whatever ids were drawn.
    const auto newId = [&](const char* map, const QString& old) {
        return remap.idMap(map).value(old);
    };
    // The set spans the maps of all tables, so an id handed out twice, even in two different
    // tables, would make it smaller than the number of ids drawn.
    QSet<QString> fresh;
    for (const auto& map : remap.idMaps())
        map.forEach([&](const QString&, const QString& value) {
            EXPECT_TRUE(RepositoryScope::isCanonicalUuid(value));
            fresh.insert(value);
        });
    // The 14 rows are 2 documents, 1 person, 1 category, 1 person event, 3 notes, 1 tag, 1 note
    // tag, 1 attachment and 3 links.
    EXPECT_EQ(fresh.size(), 15);  // 14 rows with ids and one reminder
    // An order row has no id of its own, so no new one is drawn for it. Its category_id is
    // rewritten through the categories map instead, as checked further down.
    EXPECT_TRUE(remap.idMap("category_local_order").isEmpty());

    const auto& notes = remap.rows("notes");
    EXPECT_EQ(notes[0].text("id"), newId("notes", id('e', 1)));
    EXPECT_EQ(notes[0].text("document_id"), newId("documents", day));
    EXPECT_EQ(notes[0].text("category_id"), newId("categories", category));
    EXPECT_EQ(notes[0].text("person_id"), newId("people", person));
    // Two notes with the same reminder share its new id; a note without one keeps null.
    EXPECT_EQ(notes[0].text("reminder_id"), newId("reminders", reminder));
    EXPECT_EQ(notes[1].text("reminder_id"), notes[0].text("reminder_id"));
    EXPECT_NE(notes[0].text("reminder_id"), reminder);
    EXPECT_TRUE(notes[2]["reminder_id"].isNull());
    // The image shows the attachment's new id; one of an attachment that is not copied keeps
    // its source.
    EXPECT_EQ(remap.rows("documents")[0].text("content"),
              QString(content).replace(file, newId("attachments", file)));
    // The source row has a storage key, so the null comes from the remap and not from the input.
    EXPECT_TRUE(remap.rows("attachments")[0]["storage_key"].isNull());
    EXPECT_EQ(remap.rows("category_local_order")[0].text("category_id"),
              newId("categories", category));
    // Each parent_id has to go through the map its parent_type selects. With one link per type, a
    // lookup in the wrong map would find nothing to match.
    const auto& links = remap.rows("attachment_links");
    EXPECT_EQ(links[0].text("parent_id"), newId("documents", page));
    EXPECT_EQ(links[1].text("parent_id"), newId("person_events", event));
    EXPECT_EQ(links[2].text("parent_id"), newId("notes", id('e', 3)));
    EXPECT_EQ(links[2].text("attachment_id"), newId("attachments", file));
    EXPECT_EQ(remap.rows("note_tags")[0].text("tag_id"), newId("tags", tag));
    // The snapshot itself is unchanged.
    EXPECT_EQ(snapshot.rows("notes")[0].text("id"), id('e', 1));
}

// An id is matched by its exact text, whatever its form: an upper-case twin of an id and an id
// that is no UUID at all are ids of their own.
TEST(DriftScopeCopyRemap, MatchesIdsOfEveryFormByTheirExactText) {
    // `lower` and `upper` differ only in case, so a lookup that folds case would merge two
    // documents into one.
    const QString lower = id('d', 1), upper = id('d', 1).toUpper(),
                  other = QStringLiteral("page one");
    const auto remap = DriftScopeCopyRemap::prepare(
        snapshotOf({{"documents", {document(lower), document(upper), document(other)}},
                    {"notes",
                     {note(id('e', 1), upper), note(id('e', 2), other), note(id('e', 3), lower)}}}),
        kTarget);
    const auto& documents = remap.idMap("documents");
    EXPECT_EQ(documents.size(), 3);
    QSet<QString> fresh;
    for (const QString& source : {lower, upper, other}) {
        EXPECT_TRUE(RepositoryScope::isCanonicalUuid(documents.value(source)))
            << qPrintable(source);
        fresh.insert(documents.value(source));
    }
    EXPECT_EQ(fresh.size(), 3);
    // The notes name the documents in another order than the documents are listed, so matching by
    // position instead of by id would show here.
    const auto& notes = remap.rows("notes");
    EXPECT_EQ(notes[0].text("document_id"), documents.value(upper));
    EXPECT_EQ(notes[1].text("document_id"), documents.value(other));
    EXPECT_EQ(notes[2].text("document_id"), documents.value(lower));
    // Only the lower-case document exists, and the note names its upper-case twin. A missing
    // reference is caught as a StateError here, so its type has to stay derived from that one.
    EXPECT_EQ(copyFailureText<StateError>([&] {
                  DriftScopeCopyRemap::prepare(snapshotOf({{"documents", {document(lower)}},
                                                           {"notes", {note(id('e', 1), upper)}}}),
                                               kTarget);
              }),
              QStringLiteral("Copy has a missing documents reference"));
}

TEST(DriftScopeCopyRemap, RefusesWhatItCannotCopyWithTheExactText) {
    const QString day = id('d', 1);
    struct Case {
        const char* name;
        std::vector<DriftScopeCopyTable> tables;
        QString error;
        // Table and row are set only for a missing reference, which reports where it was found.
        // Left empty, they mean that a plain StateError is expected.
        QString table{};
        QString row{};
    };
    // The deleted rows are simply absent from these snapshots, just as the reader leaves them out.
    // The unknown table is refused although it has no rows, and the shared page by its parent
    // type, with no missing reference reported.
    const std::vector<Case> cases = {
        {"deleted category",
         {{"documents", {document(day)}},
          {"notes", {note(id('e', 1), day, {{"category_id", id('c', 9)}})}}},
         "Copy has a missing categories reference",
         "notes",
         id('e', 1)},
        {"deleted person",
         {{"documents", {document(day)}},
          {"notes", {note(id('e', 2), day, {{"person_id", id('b', 9)}})}}},
         "Copy has a missing people reference",
         "notes",
         id('e', 2)},
        {"link to a parent not copied",
         {{"attachments", {rowOf({{"id", id('a', 1)}, {"storage_key", nullptr}})}},
          {"attachment_links",
           {rowOf({{"id", id('8', 1)},
                   {"attachment_id", id('a', 1)},
                   {"parent_type", "note"},
                   {"parent_id", id('e', 7)}})}}},
         "Copy has a missing notes reference",
         "attachment_links",
         id('8', 1)},
        {"shared page parent",
         {{"attachments", {rowOf({{"id", id('a', 1)}, {"storage_key", nullptr}})}},
          {"attachment_links",
           {rowOf({{"id", id('8', 1)},
                   {"attachment_id", id('a', 1)},
                   {"parent_type", "shared_page"},
                   {"parent_id", id('e', 7)}})}}},
         "Unsupported copy attachment parent"},
        {"unknown table", {{"sync_outbox", {}}}, "Unsupported copy table"},
        {"duplicate id", {{"documents", {document(day), document(day)}}}, "Duplicate source ID"},
    };
    for (const Case& c : cases) {
        try {
            DriftScopeCopyRemap::prepare(snapshotOf(c.tables), kTarget);
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const ScopeCopyMissingReference& missing) {
            // The handler for a missing reference has to precede the one for StateError, its base,
            // or the table and row would never be compared.
            EXPECT_EQ(missing.toString(), c.error) << c.name;
            EXPECT_EQ(missing.table(), c.table) << c.name;
            EXPECT_EQ(missing.rowId(), c.row) << c.name;
        } catch (const StateError& error) {
            EXPECT_EQ(error.toString(), c.error) << c.name;
            // Fails when a case that names a table gets a plain StateError with the right text but
            // no place.
            EXPECT_TRUE(c.table.isEmpty()) << c.name;
        }
    }
    // The snapshot is empty, so the scopes alone cause the refusal.
    EXPECT_TRUE(copyFailureText<ArgumentError>([] {
                    DriftScopeCopyRemap::prepare(snapshotOf({}), kProfile);
                }).contains(QStringLiteral("Copy requires a different scope")));
    // One document needs one new id, so a generator that repeats itself cannot fail for giving two
    // rows the same id. The values tried are no UUID, the document's own id, that id in upper
    // case, and a string in UUID form whose version digit, the first of the third group, is 0.
    const auto snapshot = snapshotOf({{"documents", {document(day)}}});
    for (const QString& drawn : {QStringLiteral("not-a-uuid"), day, day.toUpper(),
                                 QStringLiteral("0f8fad5b-d9cb-069f-a165-70867728950e")}) {
        EXPECT_EQ(copyFailureText<StateError>([&] {
                      DriftScopeCopyRemap::prepare(snapshot, kTarget, [drawn] { return drawn; });
                  }),
                  QStringLiteral("Copy ID generator returned an invalid or occupied ID"))
            << qPrintable(drawn);
    }
}

TEST(DriftScopeCopyRemap, AcceptsOnlyLegacyAssetLinksOfNotesBackedByACopiedAttachment) {
    const QString day = id('d', 1), noteId = id('e', 1);
    // The attachment id is derived from the profile's UUID and the asset path, so the same path in
    // a note leads back to this id. The path has to be written here in its reduced form,
    // assets/p.png.
    const QString legacy = nameBasedUuid(kProfileUuid, QStringLiteral("attachment:assets/p.png"));
    const auto withNote = [&](const QString& text, bool attached) {
        std::vector<DriftScopeCopyTable> tables = {{"documents", {document(day)}},
                                                   {"notes", {note(noteId, day, {}, text)}}};
        // Adds both the attachment and its link to the note, the proof that the asset in the text
        // was copied along with it.
        if (attached) {
            tables.push_back({"attachments", {rowOf({{"id", legacy}, {"storage_key", nullptr}})}});
            tables.push_back({"attachment_links",
                              {rowOf({{"id", id('8', 1)},
                                      {"attachment_id", legacy},
                                      {"parent_type", "note"},
                                      {"parent_id", noteId}})}});
        }
        // prepare() has to accept these snapshots, bad asset links included; the refusals are
        // expected from validateAssetLinks() alone.
        return DriftScopeCopyRemap::prepare(snapshotOf(tables), kTarget);
    };
    // Both spellings lead to the same asset: in the second, "./" drops out and "x/.." cancels,
    // which leaves assets/p.png.
    EXPECT_NO_THROW(withNote(QStringLiteral("see ![p](assets/p.png)"), true).validateAssetLinks());
    EXPECT_NO_THROW(
        withNote(QStringLiteral("see ![p](./assets/x/../p.png)"), true).validateAssetLinks());
    // The escaping path has its attachment in place, so only the path can be at fault: from assets
    // the first ".." reaches the root and the second climbs above it. The person fact has no
    // attachment either, yet gets a message of its own because a fact cannot be an attachment's
    // parent.
    const std::vector<std::tuple<const char*, DriftScopeCopyRemap, QString>> cases = {
        {"not attached", withNote(QStringLiteral("see ![p](assets/p.png)"), false),
         "Legacy asset link has no proven copied attachment"},
        {"escaping", withNote(QStringLiteral("see ![p](assets/../../p.png)"), true),
         "Legacy asset path escapes assets"},
        {"in a person fact",
         DriftScopeCopyRemap::prepare(snapshotOf({{"people", {rowOf({{"id", id('b', 1)}})}},
                                                  {"person_facts",
                                                   {rowOf({{"id", id('b', 2)},
                                                           {"person_id", id('b', 1)},
                                                           {"value", "![p](assets/p.png)"}})}}}),
                                      kTarget),
         "Legacy asset link has no supported attachment parent"},
    };
    // The capture gives `remap` a name of its own in the lambda, since C++17 does not let a lambda
    // capture a structured binding directly.
    for (const auto& [name, remap, error] : cases)
        EXPECT_EQ(copyFailureText<UnsupportedOperationError>(
                      [&remap = remap] { remap.validateAssetLinks(); }),
                  error)
            << name;
}

/*
 * Fills a store with four entities of 250 dependents each and states, for each of them, how it is
 * deleted and which outbox series must come of it. The seeded rows and the cases meet in the
 * shared id constants, so seed() has to run on a fixture before a case deletes anything. A case
 * carries two delete functions, one through the entity's own repository and one through the linked
 * delete, with one expected result for both. What is left afterwards is read by counting rows with
 * SQL, and the queued mutations are checked change by change.
 */
#pragma once

#include <functional>
#include <set>
#include <utility>

#include "data/repositories/drift_categories_repository.h"
#include "data/repositories/drift_linked_delete_repository.h"
#include "data/repositories/drift_pages_repository.h"
#include "data/repositories/drift_people_repository.h"
#include "data/repositories/drift_tasks_repository.h"
#include "support/log_capture.h"
#include "support/store_fixture.h"

namespace vellumby::test {

// Entities with more dependents than one outbox mutation can delete (it holds at most 100
// changes), written by statement:
// - the category kCategory of kDependents tasks of the journal day kDay;
// - the page kPage of kDependents notes, each with a link to the tag "big";
// - the person kPerson with kDependents events;
// - the task kTask of kDay with kDependents files (uploaded in an account).
namespace large {
// Not free to change alone: the case names and the mutation sizes in largeDeletes() are written
// out for 250. With the entity itself, 250 dependents make 251 changes (100 + 100 + 51), and two
// rows per dependent make 501.
inline constexpr int kDependents = 250;

// The number is padded with zeros to 12 decimal digits, so id('e', 1001) ends in 000000001001. The
// kind becomes the first digit and has to be a hexadecimal one for the result to look like a UUID.
inline QString id(char kind, int n) {
    return QLatin1Char(kind) +
           QStringLiteral("0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}
// The day and the page share the letter d because both are rows of documents; their numbers keep
// them apart.
inline const QString kDay = id('d', 1);
inline const QString kPage = id('d', 2);
inline const QString kCategory = id('c', 1);
inline const QString kPerson = id('b', 1);
inline const QString kTask = id('e', 1);
inline const QString kTag = id('9', 1);

// Writes straight to the tables and adds nothing to the outbox itself. Parents go in before the
// rows that name them: documents, category, person and tag first, then notes, then the links to
// those notes.
inline void seed(StoreFixture& f) {
    // Read before the work is handed over, so that the lambda takes a plain bool with it and does
    // not touch the fixture.
    const bool account = f.store->isAccount();
    onWorker(*f.database, [account](SqliteConnection& c) {
        c.transaction([&] {
            c.execute(
                "INSERT INTO documents (id, document_type, journal_date, title, title_key, "
                "content, created_at, updated_at, server_version, local_revision) VALUES (?, "
                "'journal', '2024-03-05', NULL, NULL, '', 1, 1, 2, 1), (?, 'page', NULL, 'Big', "
                "'big', '', 1, 1, 2, 1)",
                {kDay, kPage});
            c.execute(
                "INSERT INTO categories (id, name, name_key, created_at, updated_at, "
                "server_version) VALUES (?, 'Home', 'home', 1, 1, 2)",
                {kCategory});
            c.execute(
                "INSERT INTO people (id, display_name, created_at, updated_at, server_version, "
                "local_revision) VALUES (?, 'Bob', 1, 1, 2, 1)",
                {kPerson});
            c.execute(
                "INSERT INTO tags (id, name, name_key, created_at, updated_at, server_version) "
                "VALUES (?, 'big', 'big', 1, 1, 2)",
                {kTag});
            // Shared by tasks and plain notes; the placeholders are id, document, text, kind,
            // status, position and category.
            const QString insertNote = QStringLiteral(
                "INSERT INTO notes (id, document_id, raw_content, kind, task_status, "
                "has_explicit_time, position, category_id, created_at, updated_at, "
                "server_version, local_revision) VALUES (?, ?, ?, ?, ?, 0, ?, ?, 1, 1, 2, 1)");
            // This task has no category, so the category's delete detaches exactly the 250 tasks
            // below and not 251. It takes position 1024, and the numbered tasks follow from 2048
            // on.
            c.execute(insertNote, {kTask, kDay, "Photos", "task", "active", 1024, SqlValue()});
            for (int i = 1; i <= kDependents; ++i) {
                // The offsets keep the note ids apart: tasks run from 1001 to 1250, page notes
                // from 2001 to 2250, and kTask is number 1.
                c.execute(insertNote, {id('e', 1000 + i), kDay, QStringLiteral("Task %1").arg(i),
                                       "task", "active", 1024 * (i + 1), kCategory});
                c.execute(insertNote, {id('e', 2000 + i), kPage, "Note #big", "note", SqlValue(),
                                       1024 * i, SqlValue()});
                // One tag link per page note, numbered like its note. The page's delete therefore
                // covers 250 notes and 250 links.
                c.execute(
                    "INSERT INTO note_tags (id, note_id, tag_id, created_at, server_version) "
                    "VALUES (?, ?, ?, 1, 2)",
                    {id('f', 2000 + i), id('e', 2000 + i), kTag});
                c.execute(
                    "INSERT INTO person_events (id, person_id, occurred_on, title, details, "
                    "position, created_at, updated_at, server_version) VALUES (?, ?, "
                    "'2024-02-01', 'Met', '', ?, 1, 1, 2)",
                    {id('b', 1000 + i), kPerson, i});
                // The files share one content hash but are separate rows. Outside an account the
                // storage key stays null.
                c.execute(
                    "INSERT INTO attachments (id, content_hash, storage_key, original_name, "
                    "mime_type, kind, size_bytes, created_at, server_version) VALUES (?, ?, ?, "
                    "'a.png', 'image/png', 'image', 10, 1, 2)",
                    {id('a', i), QString(64, QLatin1Char('a')),
                     account ? SqlValue(id('5', i)) : SqlValue()});
                // Every file has this one link, so once the task goes no live link holds the file,
                // and the delete covers 250 links and 250 files.
                c.execute(
                    "INSERT INTO attachment_links (id, attachment_id, parent_type, parent_id, "
                    "position, created_at, server_version) VALUES (?, ?, 'note', ?, ?, 1, 2)",
                    {id('6', i), id('a', i), kTask, i});
            }
        });
    });
}

// One kind of entity with many dependents.
struct LargeDelete {
    const char* name;
    // The table and the type differ in spelling ("people" and "person"): the first fits
    // isLiveRow(), the second is compared with the queued changes in expectSeries().
    const char* table;       // the entity's table
    const char* entityType;  // its entity type on the wire
    QString id;
    LinkedDeleteKind kind;
    // The live rows that the delete removes or detaches (the entity's own row excluded).
    QString dependents;
    // The changes of each mutation in an account, in order.
    std::vector<std::size_t> mutations;
    // Builds its repository on the given store and waits for the task to end; the linked variant
    // below takes a ready repository and hands back the ticket.
    std::function<void(const std::shared_ptr<DriftRepositoryStore>&)> repositoryDelete;
    std::function<LinkedDeleteTicket(DriftLinkedDeleteRepository&)> linkedDelete;
};

// The dependents queries mostly count whole tables rather than one entity's rows, so their numbers
// hold for a store with nothing but the seeded graph in it.
inline std::vector<LargeDelete> largeDeletes() {
    // Two rows for each of 250 dependents plus the entity make 501 changes: five full mutations
    // and a last one with the entity alone.
    const std::vector<std::size_t> linkAndNoteEach = {100, 100, 100, 100, 100, 1};
    return {
        {"category of 250 tasks",
         "categories",
         "category",
         kCategory,
         LinkedDeleteKind::category,
         "SELECT count(*) FROM notes WHERE category_id IS NOT NULL AND deleted_at IS NULL",
         {100, 100, 51},
         [](const auto& store) {
             runTask(DriftCategoriesRepository(store).deleteCategory(kCategory));
         },
         [](auto& linked) { return runTask(linked.deleteCategory(kCategory)); }},
        {"page of 250 tagged notes", "documents", "document", kPage, LinkedDeleteKind::page,
         "SELECT (SELECT count(*) FROM notes WHERE document_id = '" + kPage +
             "' AND deleted_at IS NULL) + (SELECT count(*) FROM note_tags WHERE deleted_at IS "
             "NULL)",
         linkAndNoteEach,
         [](const auto& store) { runTask(DriftPagesRepository(store).deletePage(kPage)); },
         [](auto& linked) { return runTask(linked.deletePage(kPage)); }},
        {"person of 250 events",
         "people",
         "person",
         kPerson,
         LinkedDeleteKind::person,
         "SELECT count(*) FROM person_events WHERE deleted_at IS NULL",
         {100, 100, 51},
         [](const auto& store) { runTask(DriftPeopleRepository(store).deletePerson(kPerson)); },
         [](auto& linked) { return runTask(linked.deletePerson(kPerson)); }},
        {"task with 250 files", "notes", "note", kTask, LinkedDeleteKind::task,
         "SELECT (SELECT count(*) FROM attachments WHERE deleted_at IS NULL) + (SELECT count(*) "
         "FROM attachment_links WHERE deleted_at IS NULL)",
         linkAndNoteEach,
         [](const auto& store) {
             runTask(DriftTasksRepository(store, QTimeZone::utc()).deleteTask(kTask));
         },
         [](auto& linked) { return runTask(linked.deleteTask(kTask)); }},
    };
}

// Rows left live although what they hang on is deleted; 0 in a consistent scope.
inline int danglingRows(StoreFixture& f) {
    // Adds up seven counts: six look for a live row under a deleted parent, the last for a live
    // file without a live link. A row can count more than once, for instance a note whose document
    // and category are both deleted, so read the sum as zero or not zero.
    return f.count(
        "SELECT (SELECT count(*) FROM note_tags t JOIN notes n ON n.id = t.note_id WHERE "
        "t.deleted_at IS NULL AND n.deleted_at IS NOT NULL) + (SELECT count(*) FROM notes n JOIN "
        "documents d ON d.id = n.document_id WHERE n.deleted_at IS NULL AND d.deleted_at IS NOT "
        "NULL) + (SELECT count(*) FROM notes n JOIN categories c ON c.id = n.category_id WHERE "
        "n.deleted_at IS NULL AND c.deleted_at IS NOT NULL) + (SELECT count(*) FROM "
        "person_events e JOIN people p ON p.id = e.person_id WHERE e.deleted_at IS NULL AND "
        "p.deleted_at IS NOT NULL) + (SELECT count(*) FROM attachment_links l JOIN attachments a "
        "ON a.id = l.attachment_id WHERE l.deleted_at IS NULL AND a.deleted_at IS NOT NULL) + "
        "(SELECT count(*) FROM attachment_links l JOIN notes n ON n.id = l.parent_id WHERE "
        "l.deleted_at IS NULL AND n.deleted_at IS NOT NULL) + (SELECT count(*) FROM attachments "
        "a WHERE a.deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM attachment_links l WHERE "
        "l.attachment_id = a.id AND l.deleted_at IS NULL))");
}

// Whether the row of `table` with `id` is live.
inline bool isLiveRow(StoreFixture& f, const QString& table, const QString& id) {
    // A row that is missing and one that is marked deleted both give false.
    return f.count(QStringLiteral("SELECT count(*) FROM %1 WHERE id = '%2' AND deleted_at IS NULL")
                       .arg(table, id)) == 1;
}

// The repository writes (transactions) logged since `log` began.
inline int transactions(const LogCapture& log) {
    // Adds one for a line that holds the metric, however often it appears in that line.
    int count = 0;
    for (const auto& line : log.lines())
        count += line.contains(QLatin1String(R"("metric":"repositoryTransactionDuration")"));
    return count;
}

// Checks the outbox rows of one operation: their sizes, each entity changed once over all
// of them, and the entity itself deleted in the last change of the last row.
inline void expectSeries(const std::vector<StoreFixture::OutboxRow>& rows, const LargeDelete& c) {
    // Compared as a whole list, so the number of rows, their sizes and their order must all agree
    // with the case.
    std::vector<std::size_t> sizes;
    std::set<std::pair<std::string, std::string>> entities;
    std::size_t total = 0;
    for (const auto& row : rows) {
        sizes.push_back(row.changes.size());
        total += row.changes.size();
        for (const auto& change : row.changes)
            entities.emplace(change["entity_type"].get<std::string>(),
                             change["entity_id"].get<std::string>());
    }
    EXPECT_EQ(sizes, c.mutations);
    // The set drops repeats. An entity changed twice, in one row or in two, makes it smaller than
    // the total.
    EXPECT_EQ(entities.size(), total);
    // back() on an empty list is undefined, so the check ends here without rows. The assertion
    // leaves this function only; the caller goes on.
    ASSERT_FALSE(rows.empty());
    // The entity goes last, after its dependents, so a series that has been sent in part has not
    // yet deleted the parent.
    const auto& last = rows.back().changes.back();
    EXPECT_EQ(last["entity_type"], c.entityType);
    EXPECT_EQ(last["entity_id"], c.id.toStdString());
    EXPECT_EQ(last["operation"], "delete");
}

}  // namespace large
}  // namespace vellumby::test

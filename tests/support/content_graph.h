/*
 * Fills a store with one fixed, linked set of content and offers the means to see what a later
 * operation did to it. Seeding writes the rows that others name first, then the person, the tasks,
 * the notes and the files, and raises the server versions at the end. A test can take a snapshot
 * before and after an operation to prove that nothing changed, or ask for single rows whether they
 * are still live. The fixed ids let tests name a row without looking it up.
 */
#pragma once

#include <QTimeZone>

#include "data/repositories/drift_attachments_repository.h"
#include "data/repositories/drift_people_repository.h"
#include "data/repositories/drift_tasks_repository.h"
#include "data/repositories/note_rows.h"
#include "domain/documents/page_content.h"
#include "domain/entities/private_page_record.h"
#include "support/store_fixture.h"

namespace vellumby::test {

// A scope's content with everything that the linked deletes follow, made through the
// repositories (pages and categories by statement):
// - the journal day kDay holds the task kTask (category kCategory, tag "#home", files
//   kTaskFile and kDraftFile), the reminder kReminder of kPerson's birthday kDate, and the
//   plain note kPersonNote linked to kPerson;
// - kPerson has an alias, a fact, the birthday kDate and the event kEvent;
// - the page kPage holds the note kPageNote and the file kPageFile;
// - kSharedFile is placed under kEvent and under kPageNote.
// In an account every file but kDraftFile is uploaded (has a storage key); kTaskFile has a
// download queued.
namespace graph {
// The start of an id tells its sort: d1 for documents, e1 for notes and tasks, c1 for the
// category, b1, b2 and b3 for the person, its date and its event, a1 for files.
inline const QString kDay = QStringLiteral("d1000000-0000-4000-8000-000000000001");
inline const QString kPage = QStringLiteral("d1000000-0000-4000-8000-000000000002");
inline const QString kTask = QStringLiteral("e1000000-0000-4000-8000-000000000001");
inline const QString kReminder = QStringLiteral("e1000000-0000-4000-8000-000000000002");
inline const QString kPersonNote = QStringLiteral("e1000000-0000-4000-8000-000000000003");
inline const QString kPageNote = QStringLiteral("e1000000-0000-4000-8000-000000000004");
// Not the id of a row in notes: kReminder is that, and this value goes into its reminderId field.
inline const QString kReminderId = QStringLiteral("e2000000-0000-4000-8000-000000000001");
inline const QString kCategory = QStringLiteral("c1000000-0000-4000-8000-000000000001");
inline const QString kPerson = QStringLiteral("b1000000-0000-4000-8000-000000000001");
inline const QString kDate = QStringLiteral("b2000000-0000-4000-8000-000000000001");
inline const QString kEvent = QStringLiteral("b3000000-0000-4000-8000-000000000001");
inline const QString kSharedFile = QStringLiteral("a1000000-0000-4000-8000-000000000001");
inline const QString kTaskFile = QStringLiteral("a1000000-0000-4000-8000-000000000002");
inline const QString kDraftFile = QStringLiteral("a1000000-0000-4000-8000-000000000003");
inline const QString kPageFile = QStringLiteral("a1000000-0000-4000-8000-000000000004");

// The tables whose rows a delete may change.
inline const QStringList kContentTables = {"documents",
                                           "notes",
                                           "people",
                                           "person_aliases",
                                           "person_facts",
                                           "person_important_dates",
                                           "person_events",
                                           "categories",
                                           "tags",
                                           "note_tags",
                                           "attachments",
                                           "attachment_links",
                                           "attachment_transfers",
                                           "plaintext_fts"};
}  // namespace graph

inline QDateTime utcAt(int y, int mo, int d, int h = 0, int mi = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc());
}

inline AttachmentRecord fileRecord(const QString& id, const QString& parentId,
                                   RepositoryAttachmentParentType parentType, int number,
                                   bool uploaded = true) {
    AttachmentRecord file;
    file.id = id;
    file.parentId = parentId;
    file.parentType = parentType;
    file.displayName = QStringLiteral("file-%1.png").arg(number);
    file.kind = RepositoryAttachmentKind::image;
    file.sizeBytes = 1000 + number;
    // The number picks the repeated letter: 1 gives 64 times "b", 4 gives 64 times "e". Numbers
    // from 0 to 5 keep the text within the hexadecimal digits.
    file.contentHash = QString(64, QLatin1Char('a' + char(number)));
    file.mimeType = QStringLiteral("image/png");
    // Without an upload the storage key stays unset, which is what sets kDraftFile apart from the
    // other files. For number 2 the key ends in 000000000002.
    if (uploaded)
        file.storageKey =
            QStringLiteral("5a000000-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0'));
    return file;
}

inline RepositoryTaskRecord taskRecord(const QString& id, const QString& text, qint64 position) {
    RepositoryTaskRecord task;
    task.id = id;
    // Tasks made here belong to the journal day; a caller that needs a category, a person or a
    // reminder adds it to the returned record.
    task.documentId = graph::kDay;
    task.rawContent = text;
    task.position = position;
    // A fixed time instead of the current one keeps the seeded rows the same from run to run.
    task.createdAt = utcAt(2024, 3, 5, 8, 0);
    return task;
}

// A private page with one paragraph of plain `text`.
inline PrivatePageRecord pageRecord(const QString& id, const QString& title, const QString& text) {
    PrivatePageRecord page;
    page.id = id;
    page.title = title;
    page.content = PageContent::fromText(text);
    return page;
}

inline void seedContentGraph(StoreFixture& f) {
    using namespace graph;
    DriftTasksRepository tasks(f.store, QTimeZone::utc());
    DriftPeopleRepository people(f.store);
    DriftAttachmentsRepository attachments(f.store);

    // These two rows come first because later ones name them: the task has the category, and a
    // note and a file lie under the page.
    onWorker(*f.database, [](SqliteConnection& c) {
        c.execute(
            "INSERT INTO categories (id, name, name_key, color, created_at, updated_at, "
            "server_version) VALUES (?, 'Home', 'home', '#4CAF50', 1, 1, 1)",
            {kCategory});
        // A page has no journal date, hence the NULL.
        c.execute(
            "INSERT INTO documents (id, document_type, journal_date, title, title_key, content, "
            "created_at, updated_at, server_version, local_revision) VALUES (?, 'page', NULL, "
            "'Garden', 'garden', '', 1, 1, 1, 1)",
            {kPage});
    });

    PersonRecord person;
    person.id = kPerson;
    person.displayName = QStringLiteral("Bob");
    person.aliases = {QStringLiteral("Bobby")};
    person.facts = {QStringLiteral("Likes tea")};
    person.importantDates = {PersonImportantDateRecord{kDate, QString(), 10, 3, std::nullopt}};
    // Saved before the event, the reminder and the linked note, which all refer to this person;
    // the reminder also names the date kDate stored with it.
    runTask(people.savePerson(person));
    runTask(people.saveEvent(
        PersonEventRecord{kEvent, kPerson, QDate(2024, 2, 1), QStringLiteral("Met"), {}, 0}));

    // The tag is given only as "#home" in the text; no statement in this function inserts rows
    // into tags or note_tags.
    auto task = taskRecord(kTask, QStringLiteral("Buy paint #home"), 1024);
    task.categoryId = kCategory;
    runTask(tasks.saveTask(task));
    auto reminder = taskRecord(kReminder, QStringLiteral("Call · Bob"), 2048);
    // Three fields tie the reminder to its origin: the person, the reminder's own id and the
    // important date.
    reminder.personId = kPerson;
    reminder.reminderId = kReminderId;
    reminder.importantDateId = kDate;
    runTask(tasks.saveTask(reminder));
    // Both notes are written by one callback and so go into the store in a single write.
    auto notes = [](DriftWriteContext& c) {
        NoteWrite personNote;
        personNote.id = kPersonNote;
        personNote.documentId = kDay;
        personNote.rawContent = QStringLiteral("Bob likes green tea");
        personNote.kind = QStringLiteral("note");
        // Continues the day's positions after the tasks at 1024 and 2048. The page's note begins
        // again at 1024, since positions count within one document.
        personNote.position = 3072;
        personNote.personId = kPerson;
        NoteRows::upsertNote(c, personNote);
        NoteWrite pageNote;
        pageNote.id = kPageNote;
        pageNote.documentId = kPage;
        pageNote.rawContent = QStringLiteral("Plant roses #garden");
        pageNote.kind = QStringLiteral("note");
        pageNote.position = 1024;
        NoteRows::upsertNote(c, pageNote);
    };
    runTask(f.store->write(notes));

    using Parent = RepositoryAttachmentParentType;
    // The same id and number are saved twice with different parents: one file with two placements,
    // so removing one parent leaves the other placement to be considered.
    runTask(attachments.saveMetadata(fileRecord(kSharedFile, kEvent, Parent::personEvent, 1)));
    runTask(attachments.saveMetadata(fileRecord(kSharedFile, kPageNote, Parent::note, 1)));
    runTask(attachments.saveMetadata(fileRecord(kTaskFile, kTask, Parent::note, 2)));
    // The last argument leaves this file without a storage key, while the other files take the
    // default and get one.
    runTask(attachments.saveMetadata(fileRecord(kDraftFile, kTask, Parent::note, 3, false)));
    runTask(attachments.saveMetadata(fileRecord(kPageFile, kPage, Parent::page, 4)));
    // Runs after the saves, because the transfer names a file saved above and the versions must
    // also reach the rows that the repositories wrote.
    onWorker(*f.database, [](SqliteConnection& c) {
        c.execute(
            "INSERT INTO attachment_transfers (attachment_id, direction, local_path, state, "
            "attempt_count, created_at, updated_at) VALUES (?, 'download', ?, 'pending', 0, 1, 1)",
            {kTaskFile, QStringLiteral("blobs/a1/%1.blob").arg(kTaskFile)});
        // Versions as the server would have raised them, different per table, so that each
        // change shows where its base version came from.
        int version = 2;
        // Leaves out attachment_transfers and plaintext_fts, the two tables of kContentTables that
        // get no version here.
        for (const char* table : {"documents", "notes", "people", "person_aliases", "person_facts",
                                  "person_important_dates", "person_events", "categories", "tags",
                                  "note_tags", "attachments", "attachment_links"}) {
            // Has no WHERE, so all rows of a table share one version: documents get 2, notes 3,
            // people 4, and so on up to 13 for attachment_links. The table name goes in as text
            // because SQL cannot bind it as a parameter.
            c.execute(QStringLiteral("UPDATE %1 SET server_version = ?").arg(QLatin1String(table)),
                      {version++});
        }
    });
}

// Every row of the content tables, as text: equal snapshots mean that nothing changed.
inline QString contentSnapshot(StoreFixture& f) {
    return onWorker(*f.database, [](SqliteConnection& c) {
        QString text;
        for (const auto& table : graph::kContentTables) {
            text += table + QLatin1Char('\n');
            // The order by rowid makes two snapshots of unchanged tables equal; without it SQL
            // promises no order.
            for (const auto& row :
                 c.select(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table))) {
                // NULL is written out to differ from an empty text: a row of 7, NULL and an empty
                // text becomes "7|NULL||".
                for (const auto& value : row.values())
                    text += (value.isNull() ? QStringLiteral("NULL") : value.toText()) +
                            QLatin1Char('|');
                text += QLatin1Char('\n');
            }
        }
        return text;
    });
}

// Whether the row of `table` with `id` is live.
inline bool isLive(StoreFixture& f, const QString& table, const QString& id) {
    // Gives false both for a row marked as deleted and for one that is absent. The table must have
    // the columns id and deleted_at, and both arguments go into the statement as plain text, so
    // they must hold no quotes.
    return f.count(QStringLiteral("SELECT count(*) FROM %1 WHERE id = '%2' AND deleted_at IS NULL")
                       .arg(table, id)) == 1;
}

}  // namespace vellumby::test

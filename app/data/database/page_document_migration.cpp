/*
 * Folds the notes of each page document into one text in the document's content column and carries
 * links, tags, search rows and queued mutations over to that model. PageMigration first reads the
 * old rows into maps and then changes the tables. The outbox rewrite at the end uses both: the
 * maps for the state before a mutation, the tables for final positions. Live tasks are treated
 * apart: the note lives on in a journal document, and its text is copied into the page unless a
 * delete is pending. The steps of run build on each other and must keep their order.
 */
#include "data/database/page_document_migration.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <optional>

#include "data/database/data_migration_support.h"
#include "data/database/schema_definition.h"
#include "data/database/sqlite_connection.h"
#include "data/repositories/plaintext_fts_rows.h"
#include "utils/format_error.h"
#include "utils/name_based_uuid.h"
#include "utils/utf8_text.h"

namespace vellumby {

namespace {

using data_migration::Json;

const QString kBackupTable = QStringLiteral(
    "CREATE TABLE page_document_migration_backup (\n  entity_type TEXT NOT NULL,\n  entity_id "
    "TEXT NOT NULL,\n  row_json TEXT NOT NULL,\n  PRIMARY KEY (entity_type, entity_id)\n) "
    "STRICT;\n");

// The link table's indexes and parent triggers as a new file has them, made again after the
// rebuild. The parent index comes back first, right after the rebuild, so that moving the
// links of every page note finds them by parent.
const QString kLinkParentIndex = QStringLiteral("attachment_links_parent");
const QStringList kLinkEntities = {QStringLiteral("attachment_links_active_parent"),
                                   QStringLiteral("attachment_links_active_position"),
                                   QStringLiteral("attachment_links_attachment"),
                                   QStringLiteral("attachment_links_deleted_at"),
                                   QStringLiteral("attachment_links_server_version"),
                                   QStringLiteral("attachment_links_parent_insert"),
                                   QStringLiteral("attachment_links_parent_update")};

// An empty result stands for a missing member, a null, a non-string or a value that is no object.
// Callers use it to fall back to another source, as clientTime and entryId do.
QString text(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return textFromUtf8(it->get<std::string>());
}

bool isNull(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null();
}

qint64 integer(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

std::string utf8(const QString& value) { return value.toStdString(); }

// An image gets the leading exclamation mark of Markdown: for the id a1 that is
// ![attachment](attachment:a1), and for another kind [attachment](attachment:a1).
QString attachmentBlock(const QString& attachmentId, const QString& kind) {
    return (kind == QLatin1String("image") ? QStringLiteral("!") : QString()) +
           QStringLiteral("[attachment](attachment:") + attachmentId + QLatin1Char(')');
}

// Empty blocks are dropped so that they leave no extra blank lines: A, an empty text and B give A,
// one blank line, B.
QString joinBlocks(const QStringList& blocks) {
    QStringList kept;
    for (const auto& block : blocks)
        if (!block.isEmpty()) kept << block;
    return kept.join(QStringLiteral("\n\n"));
}

Json arrayOfObjects(const QString& stored, const char* what) {
    Json value = data_migration::parseStored(stored);
    bool valid = value.is_array();
    if (valid)
        for (const auto& element : value) valid = valid && element.is_object();
    if (!valid)
        throw FormatError(QStringLiteral("Outbox ") + QLatin1String(what) +
                          QStringLiteral(" must be an array of objects"));
    return value;
}

// Rows of one table as they were before one mutation: the rows first read, with the
// mutation's rollback entries laid over them (a null entry means the row did not exist).
class RowsBefore {
public:
    // Keeps a reference, so the map must outlive this object; rewriteRollback passes members of
    // PageMigration.
    explicit RowsBefore(const QHash<QString, Json>& base) : base_(base) {}
    // A row may be partial: its members overwrite those of the current row and the rest stays.
    // With a base of position 2 and raw_content x, laying position 5 gives position 5 and
    // raw_content x. After a null entry the next row starts from an empty object, because current
    // then reports no row.
    void lay(const QString& id, const Json& row) {
        if (row.is_null()) {
            over_.insert(id, std::nullopt);
            return;
        }
        Json merged = current(id).value_or(Json::object());
        for (auto it = row.begin(); it != row.end(); ++it) merged[it.key()] = it.value();
        over_.insert(id, merged);
    }
    // An id laid as null is found in the overlay with an empty value, which hides the base row
    // instead of falling through to it.
    std::optional<Json> current(const QString& id) const {
        const auto over = over_.find(id);
        if (over != over_.end()) return *over;
        const auto base = base_.find(id);
        if (base != base_.end()) return *base;
        return std::nullopt;
    }
    QList<QString> laidIds() const { return over_.keys(); }

private:
    const QHash<QString, Json>& base_;
    QHash<QString, std::optional<Json>> over_;
};

class PageMigration {
public:
    // The time is taken once, so the deletion and completion stamps of a run are equal. now_ must
    // stay declared ahead of nowText_, which is computed from it.
    PageMigration(SqliteConnection& c, bool account)
        : c_(c),
          account_(account),
          schema_(account ? SchemaDefinition::account() : SchemaDefinition::localProfile()),
          now_(QDateTime::currentMSecsSinceEpoch()),
          nowText_(QDateTime::fromMSecsSinceEpoch(now_, Qt::UTC).toString(Qt::ISODateWithMs)) {}

    // Folding comes first because it reads the attachments while they still hang on the notes.
    // Links are moved and renumbered before their remaining indexes and triggers return. The
    // outbox comes last, since rewritten changes take their positions from the finished notes and
    // links.
    void run() {
        c_.executeScript(kBackupTable);
        // SQLite refuses to add a NOT NULL column without a non-null default, hence the empty
        // text.
        if (!hasColumn(QStringLiteral("documents"), QStringLiteral("content")))
            c_.executeScript(QStringLiteral(
                "ALTER TABLE documents ADD COLUMN content TEXT NOT NULL DEFAULT ''"));
        readPages();
        readLinksAndTags();
        for (const auto& page : pageOrder_) foldPage(page);
        rebuildLinks();
        moveLinks();
        renumberPageLinks();
        restoreLinkSchema();
        retirePageNotes();
        refreshPageIndex();
        if (!account_) return;
        backUpOutbox();
        rebuildOutbox();
        for (const auto& row : c_.select(QStringLiteral("SELECT * FROM sync_outbox")))
            rewriteMutation(row);
        c_.execute(QStringLiteral("DELETE FROM bootstrap_entities"));
        c_.execute(QStringLiteral("DELETE FROM bootstrap_state"));
    }

private:
    bool hasColumn(const QString& table, const QString& column) {
        for (const auto& row : c_.select(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
            if (row.text(QStringLiteral("name")) == column) return true;
        return false;
    }

    bool isPageNote(const QString& id) const { return pageOfNote_.contains(id); }
    bool isMoved(const QString& id) const { return journalOfTask_.contains(id); }
    bool isPendingDelete(const QString& id) const { return pendingDeletes_.contains(id); }
    // A page note whose text now lives in the page's content.
    bool isFolded(const QString& id) const {
        return isPageNote(id) && !isMoved(id) && !isPendingDelete(id);
    }

    void readPages() {
        for (const auto& row :
             c_.select(QStringLiteral("SELECT * FROM documents WHERE document_type = 'page'"))) {
            const QString id = row.text(QStringLiteral("id"));
            pageOrder_ << id;
            pageRows_.insert(id, data_migration::rowObject(row));
        }
    }

    // Runs before anything is moved, because bodyBefore needs each link under its old parent.
    // Deleted links are read as well, since a rollback row can bring one back. The added
    // attachment_kind lets bodyBefore write a link's block without another query.
    void readLinksAndTags() {
        for (const auto& row : c_.select(QStringLiteral("SELECT id,note_id FROM note_tags")))
            noteOfTag_.insert(row.at(0).toText(), row.at(1).toText());
        for (const auto& row : c_.select(
                 QStringLiteral("SELECT l.*, a.kind AS attachment_kind FROM attachment_links l "
                                "JOIN attachments a ON a.id=l.attachment_id"))) {
            const QString id = row.text(QStringLiteral("id"));
            const Json link = data_migration::rowObject(row);
            linkRows_.insert(id, link);
            if (text(link, "parent_type") == QLatin1String("note"))
                linksOfNote_[text(link, "parent_id")] << id;
        }
        if (!account_) return;
        // Deletes that still wait for the server's verdict: such a note is on its way out.
        for (const auto& row : c_.select(QStringLiteral(
                 "SELECT entity_id FROM linked_delete_intents WHERE state = 'pending' AND "
                 "entity_kind IN ('note', 'task', 'reminder')")))
            pendingDeletes_.insert(row.at(0).toText());
    }

    // Builds the page's body from its live notes in order of position, each followed by its live
    // attachments. The first pass records every note of the page, deleted ones included, as the
    // outbox may still refer to them; the second gathers the text.
    void foldPage(const QString& page) {
        const SqlRows notes = c_.select(
            QStringLiteral("SELECT * FROM notes WHERE document_id = ? ORDER BY position, id"),
            {page});
        for (const auto& row : notes) {
            const QString id = row.text(QStringLiteral("id"));
            pageOfNote_.insert(id, page);
            pageNoteOrder_ << id;
            noteRows_.insert(id, data_migration::rowObject(row));
            notesOfPage_[page] << id;
        }
        QStringList blocks;
        for (const auto& row : notes) {
            if (!row[QStringLiteral("deleted_at")].isNull()) continue;
            const QString id = row.text(QStringLiteral("id"));
            // The move comes ahead of the pending-delete test, so a task on its way out still goes
            // to a journal while its text stays out of the page. For other live tasks both happen:
            // the note moves and its text is added below.
            if (row.text(QStringLiteral("kind")) == QLatin1String("task")) moveToJournal(row);
            if (isPendingDelete(id)) continue;
            blocks << row.text(QStringLiteral("raw_content"));
            for (const auto& link : c_.select(
                     QStringLiteral("SELECT l.attachment_id, a.kind FROM attachment_links l JOIN "
                                    "attachments a ON a.id = l.attachment_id WHERE l.parent_type "
                                    "= 'note' AND l.parent_id = ? AND l.deleted_at IS NULL AND "
                                    "a.deleted_at IS NULL ORDER BY l.position, l.id"),
                     {id}))
                blocks << attachmentBlock(link.at(0).toText(), link.at(1).toText());
        }
        const QString body = joinBlocks(blocks);
        bodyOfPage_.insert(page, body);
        c_.execute(QStringLiteral("UPDATE documents SET content = ? WHERE id = ?"), {body, page});
    }

    // Puts the task at the end of the journal of its scheduled day or, when it has none, of the
    // UTC day it was created on. A created_at of 1700000000000 is 2023-11-14T22:13:20Z, whose
    // first ten characters give 2023-11-14.
    void moveToJournal(const SqlRow& task) {
        const QString id = task.text(QStringLiteral("id"));
        QString day = task[QStringLiteral("scheduled_on")].toText();
        if (task[QStringLiteral("scheduled_on")].isNull())
            day =
                QDateTime::fromMSecsSinceEpoch(task.integer(QStringLiteral("created_at")), Qt::UTC)
                    .toString(Qt::ISODate)
                    .left(10);
        QString journal;
        // A deleted journal is not reused. One made for an earlier task of the same day is found
        // here, so the day does not get a second one.
        if (const auto found = c_.selectOne(
                QStringLiteral("SELECT id FROM documents WHERE document_type = 'journal' AND "
                               "journal_date = ? AND deleted_at IS NULL"),
                {day})) {
            journal = found->at(0).toText();
        } else {
            const QString scope =
                c_.selectOne(QStringLiteral("SELECT scope_uuid FROM database_header"))
                    ->at(0)
                    .toText();
            // Name-based, so the same scope and day give the same id again. The payload is
            // remembered so that rewriteChanges can send the journal along with the task.
            journal = nameBasedUuid(scope, QStringLiteral("page-migration-journal:") + day);
            createdJournals_.insert(journal, Json{{"document_type", "journal"},
                                                  {"journal_date", utf8(day)},
                                                  {"title", nullptr},
                                                  {"content", ""}});
            c_.execute(QStringLiteral("INSERT INTO documents(id,document_type,journal_date,content,"
                                      "created_at,updated_at,server_version,local_revision) "
                                      "VALUES (?,'journal',?,'',?,?,1,0)"),
                       {journal, day, task[QStringLiteral("created_at")],
                        task[QStringLiteral("updated_at")]});
        }
        journalOfTask_.insert(id, journal);
        // One past the highest live position: an empty journal gives -1 + 1 = 0, and positions 0,
        // 1 and 4 give 5.
        const SqlValue next =
            c_.selectOne(QStringLiteral("SELECT coalesce(max(position), -1) + 1 AS next FROM notes "
                                        "WHERE document_id = ? AND deleted_at IS NULL"),
                         {journal})
                ->at(0);
        c_.execute(QStringLiteral("UPDATE notes SET document_id = ?, position = ? WHERE id = ?"),
                   {journal, next, id});
    }

    void createFromSchema(const QString& name) {
        const SchemaEntity* entity = schema_.entity(name);
        if (!entity) throw StateError(QStringLiteral("Unknown schema entity ") + name);
        c_.executeScript(entity->statement);
    }

    // Replaces the links table by one built from the schema definition, under a temporary name at
    // first. Dropping a table in SQLite drops its triggers and indexes too, so the triggers that
    // kLinkEntities does not cover are saved as SQL here and run again by restoreLinkSchema.
    void rebuildLinks() {
        for (const auto& row : c_.select(QStringLiteral(
                 "SELECT sql FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = "
                 "'attachment_links' AND name NOT IN "
                 "('attachment_links_parent_insert','attachment_links_parent_update')")))
            otherLinkTriggers_ << row.at(0).toText();
        TableDefinition links = schemaTable(QStringLiteral("attachment_links"));
        links.name = QStringLiteral("page_migration_links");
        c_.executeScript(links.createStatement());
        // SELECT * copies by place, so the old table and the schema's table need the same columns
        // in the same order.
        c_.execute(
            QStringLiteral("INSERT INTO page_migration_links SELECT * FROM attachment_links"));
        c_.executeScript(QStringLiteral("DROP TABLE attachment_links"));
        c_.executeScript(
            QStringLiteral("ALTER TABLE page_migration_links RENAME TO attachment_links"));
        createFromSchema(kLinkParentIndex);
    }

    // A moved task gives the page copies of its live links, a folded note hands its links over,
    // and a note that has a pending delete and was not moved keeps them. The update for folded
    // notes does not filter on deleted_at, so their deleted links move along.
    void moveLinks() {
        for (const auto& note : pageNoteOrder_) {
            const QString page = pageOfNote_.value(note);
            if (isMoved(note)) {
                // The task keeps its own links; the page gets copies under name-based ids.
                for (const auto& link :
                     c_.select(QStringLiteral("SELECT * FROM attachment_links WHERE parent_type = "
                                              "'note' AND parent_id = ? AND deleted_at IS NULL"),
                               {note})) {
                    // The copy starts from the whole row, so columns not named here are carried
                    // over. Its id is derived from the old link's id and is therefore repeatable.
                    Json copy = data_migration::rowObject(link);
                    copy["id"] = utf8(nameBasedUuid(link.text(QStringLiteral("id")),
                                                    QStringLiteral("page-document")));
                    copy["parent_type"] = "page";
                    copy["parent_id"] = utf8(page);
                    QStringList columns, marks;
                    SqlArgs args;
                    for (auto it = copy.begin(); it != copy.end(); ++it) {
                        columns << QString::fromStdString(it.key());
                        marks << QStringLiteral("?");
                        args.push_back(data_migration::sqlValue(it.value()));
                    }
                    c_.execute(QStringLiteral("INSERT INTO attachment_links (") +
                                   columns.join(QStringLiteral(", ")) +
                                   QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) +
                                   QLatin1Char(')'),
                               args);
                }
            } else if (isFolded(note)) {
                c_.execute(QStringLiteral("UPDATE attachment_links SET parent_type = 'page', "
                                          "parent_id = ? WHERE parent_type = 'note' AND "
                                          "parent_id = ?"),
                           {page, note});
            }
        }
    }

    // Numbers the live links of each page from 0, which closes the gaps and clashes left by
    // joining several notes. The rows come sorted by page, so the counter and the set of seen
    // attachments start anew when the page changes.
    void renumberPageLinks() {
        QString page;
        qint64 position = 0;
        QSet<QString> seen;
        for (const auto& row : c_.select(QStringLiteral(
                 "SELECT id, parent_id, attachment_id FROM attachment_links WHERE parent_type = "
                 "'page' AND deleted_at IS NULL ORDER BY parent_id, position, id"))) {
            if (row.at(1).toText() != page) {
                page = row.at(1).toText();
                position = 0;
                seen.clear();
            }
            const QString attachment = row.at(2).toText();
            const bool duplicate = seen.contains(attachment);
            seen.insert(attachment);
            // A repeated attachment is marked deleted but still takes a number: links to A, B and
            // A get 0, 1 and 2, and the third is the deleted one.
            c_.execute(QStringLiteral(
                           "UPDATE attachment_links SET position = ?, deleted_at = ? WHERE id = ?"),
                       {position++, duplicate ? SqlValue(now_) : SqlValue(), row.at(0)});
        }
    }

    void restoreLinkSchema() {
        for (const auto& name : kLinkEntities) createFromSchema(name);
        for (const auto& statement : otherLinkTriggers_) c_.executeScript(statement);
    }

    void retirePageNotes() {
        // The first full-text write keys the old file's rows; so does this, for a file without
        // page notes, before the page rows are looked up by their range below.
        PlaintextFtsRows::ensureKeyed(c_);
        // The notes still on a page are exactly its notes that were not moved. A note keeps
        // the time it was deleted at; the notes of a deleted page stay as they are (its
        // deletion hides them, and the note triggers refuse any change of a note whose
        // document is deleted).
        for (const auto& page : pageOrder_) {
            c_.execute(
                QStringLiteral("UPDATE note_tags SET deleted_at = ? WHERE deleted_at IS NULL "
                               "AND note_id IN (SELECT id FROM notes WHERE document_id = ?)"),
                {now_, page});
            if (isNull(pageRows_.value(page), "deleted_at"))
                c_.execute(
                    QStringLiteral("UPDATE notes SET deleted_at = ? WHERE document_id = ? AND "
                                   "deleted_at IS NULL"),
                    {now_, page});
        }
        // Moved tasks keep their search rows because they live on as notes. The rows of the other
        // page notes go, even under a deleted page, where the notes themselves stay unchanged.
        for (const auto& note : pageNoteOrder_)
            if (!isMoved(note)) PlaintextFtsRows::remove(c_, QStringLiteral("note"), note);
    }

    // The title is taken over from the page's present index row and the body is replaced. A page
    // without such a row is skipped, so this adds no page to the index.
    void refreshPageIndex() {
        for (const auto& page : pageOrder_) {
            const qint64 first = PlaintextFtsRows::firstRowid(QStringLiteral("document"), page);
            const auto row = c_.selectOne(
                QStringLiteral("SELECT title FROM plaintext_fts WHERE rowid BETWEEN ? AND ? AND "
                               "entity_type = 'document' AND entity_id = ?"),
                {first, first + PlaintextFtsRows::kSlotsPerRange - 1, page});
            if (!row) continue;
            PlaintextFtsRows::replace(c_, QStringLiteral("document"), page, row->at(0).toText(),
                                      bodyOfPage_.value(page));
        }
    }

    // Runs before rebuildOutbox, while the rows still have their old schema_version, and files
    // them under their old mutation id, which rewriteMutation may replace.
    void backUpOutbox() {
        for (const auto& row : c_.select(QStringLiteral("SELECT * FROM sync_outbox"))) {
            c_.execute(
                QStringLiteral("INSERT INTO page_document_migration_backup VALUES (?, ?, ?)"),
                {QStringLiteral("outbox"), row[QStringLiteral("mutation_id")],
                 data_migration::compact(data_migration::rowObject(row))});
        }
    }

    // Copies the outbox into a table built from the schema definition, with schema_version set to
    // 2. Columns are matched by name, so their order may differ, but each old column must exist in
    // the new table or the insert fails.
    void rebuildOutbox() {
        QStringList columns, values;
        for (const auto& row : c_.select(QStringLiteral("PRAGMA table_info(sync_outbox)"))) {
            const QString name = row.text(QStringLiteral("name"));
            columns << name;
            values << (name == QLatin1String("schema_version") ? QStringLiteral("2") : name);
        }
        TableDefinition outbox = schemaTable(QStringLiteral("sync_outbox"));
        outbox.name = QStringLiteral("page_migration_outbox");
        c_.executeScript(outbox.createStatement());
        c_.execute(QStringLiteral("INSERT INTO page_migration_outbox (") +
                   columns.join(QLatin1Char(',')) + QStringLiteral(") SELECT ") +
                   values.join(QLatin1Char(',')) + QStringLiteral(" FROM sync_outbox"));
        c_.executeScript(QStringLiteral("DROP TABLE sync_outbox"));
        c_.executeScript(QStringLiteral("ALTER TABLE page_migration_outbox RENAME TO sync_outbox"));
        createFromSchema(QStringLiteral("sync_outbox_retry"));
    }

    QString clientTime(const Json& change) const {
        const QString time = text(change, "client_modified_at");
        return time.isEmpty() ? nowText_ : time;
    }

    // Sends the page's whole body, not the part a note change touched. It is the body foldPage
    // stored, so several mutations on notes of the same page carry the same final text. The base
    // version is the server_version read with the page at the start.
    Json pageUpsert(const QString& page, const Json& change) const {
        const Json& row = pageRows_.value(page);
        return Json{{"entity_type", "document"},
                    {"entity_id", utf8(page)},
                    {"operation", "upsert"},
                    {"base_server_version", integer(row, "server_version")},
                    {"client_modified_at", utf8(clientTime(change))},
                    {"payload", Json{{"document_type", "page"},
                                     {"journal_date", nullptr},
                                     {"title", row.value("title", Json())},
                                     {"content", utf8(bodyOfPage_.value(page))}}}};
    }

    std::optional<qint64> currentLinkPosition(const QString& link) {
        const auto row = c_.selectOne(
            QStringLiteral("SELECT position FROM attachment_links WHERE id = ?"), {link});
        if (!row) return std::nullopt;
        return row->at(0).toInt64();
    }

    // Moves a link (payload or row) from a folded note to its page.
    void reparent(Json& link, const QString& linkId) {
        // parent_id is read as a note id and then overwritten with the page id, so a second call
        // for the same link would find no page. A link that is not in the table keeps the position
        // it carried.
        link["parent_type"] = "page";
        link["parent_id"] = utf8(pageOfNote_.value(text(link, "parent_id")));
        if (const auto position = currentLinkPosition(linkId)) link["position"] = *position;
    }

    bool isFoldedLinkParent(const Json& link) const {
        return text(link, "parent_type") == QLatin1String("note") &&
               isFolded(text(link, "parent_id"));
    }

    // The mutation's changes in terms of page documents; `coveredPages` receives the pages
    // whose notes' changes became one page upsert.
    Json rewriteChanges(const Json& changes, QStringList& coveredPages) {
        Json rewritten = Json::array();
        for (const auto& change : changes) {
            const QString type = text(change, "entity_type");
            const QString id = text(change, "entity_id");
            const Json stored = change.value("payload", Json());
            Json payload = stored.is_object() ? stored : Json::object();
            // Tag changes of a folded note are dropped. The note comes from the payload or, when
            // that names none, from noteOfTag_; a dropped tag's note is stored there because
            // rewriteRollback or a later mutation may meet the tag without its note id.
            if (type == QLatin1String("note_tag")) {
                QString note = text(payload, "note_id");
                if (note.isEmpty()) note = noteOfTag_.value(id);
                if (isFolded(note)) {
                    noteOfTag_.insert(id, note);
                    continue;
                }
            }
            // The first change to a folded note, be it an upsert or a delete, is replaced by the
            // page upsert; later changes to notes of that page are dropped, because the upsert
            // holds the full body. Changes to two notes of one page thus become one.
            if (type == QLatin1String("note") && isFolded(id)) {
                const QString page = pageOfNote_.value(id);
                if (!coveredPages.contains(page)) {
                    coveredPages << page;
                    rewritten.push_back(pageUpsert(page, change));
                }
                continue;
            }
            Json kept = change;
            if (text(change, "operation") == QLatin1String("upsert")) {
                if (type == QLatin1String("note") && isMoved(id)) {
                    const QString journal = journalOfTask_.value(id);
                    payload["document_id"] = utf8(journal);
                    payload["position"] =
                        c_.selectOne(QStringLiteral("SELECT position FROM notes WHERE id = ?"),
                                     {id})
                            ->at(0)
                            .toInt64();
                    kept["payload"] = payload;
                    // A journal made by this migration is sent ahead of the task that belongs to
                    // it. Two tasks of one mutation in the same journal add it twice, and
                    // mergeByEntity then leaves one, in the first place.
                    if (createdJournals_.contains(journal)) {
                        rewritten.push_back(Json{{"entity_type", "document"},
                                                 {"entity_id", utf8(journal)},
                                                 {"operation", "upsert"},
                                                 {"base_server_version", 0},
                                                 {"client_modified_at", utf8(clientTime(change))},
                                                 {"payload", createdJournals_.value(journal)}});
                    }
                } else if (type == QLatin1String("document")) {
                    // A journal has no entry in bodyOfPage_, so its content becomes the empty
                    // text.
                    payload["content"] = utf8(bodyOfPage_.value(id));
                    kept["payload"] = payload;
                } else if (type == QLatin1String("attachment_link") &&
                           isFoldedLinkParent(payload)) {
                    reparent(payload, id);
                    kept["payload"] = payload;
                }
            }
            rewritten.push_back(kept);
        }
        return rewritten;
    }

    // One change per entity: the last one, in the place of the first, with the smaller base
    // version when both carry one.
    static Json mergeByEntity(const Json& changes) {
        Json merged = Json::array();
        QHash<QString, std::size_t> placeOf;
        for (const auto& change : changes) {
            // A page can turn up twice in one mutation, as its own document change and as the
            // upsert made from its notes; both give the same key.
            const QString key =
                text(change, "entity_type") + QLatin1Char(':') + text(change, "entity_id");
            const auto place = placeOf.find(key);
            if (place == placeOf.end()) {
                placeOf.insert(key, merged.size());
                merged.push_back(change);
                continue;
            }
            Json next = change;
            const Json& earlier = merged[*place];
            // Base versions 7 and then 4 leave 4, with the rest taken from the later change. When
            // either change has no integer base version, the later one stands as it is.
            const auto a = earlier.find("base_server_version");
            const auto b = change.find("base_server_version");
            if (a != earlier.end() && b != change.end() && a->is_number_integer() &&
                b->is_number_integer())
                next["base_server_version"] = std::min(a->get<qint64>(), b->get<qint64>());
            merged[*place] = next;
        }
        return merged;
    }

    // The page's body as it was before the mutation (attachments are not checked for
    // deletion here, unlike the folding).
    QString bodyBefore(const QString& page, const RowsBefore& notes,
                       const RowsBefore& links) const {
        struct Entry {
            qint64 position;
            QString id;
            Json row;
        };
        auto candidates = [](const QStringList& base, const QList<QString>& laid) {
            QStringList all = base;
            for (const auto& id : laid)
                if (!all.contains(id)) all << id;
            return all;
        };
        std::vector<Entry> pageNotes;
        // Notes with a rollback entry are tried besides those read from the page, since a note may
        // have been here before the mutation and be gone since. The laid row then decides: it must
        // exist, be undeleted and name this page. The base rows were read before the tasks moved,
        // so tasks still count as notes of the page.
        for (const auto& id : candidates(notesOfPage_.value(page), notes.laidIds())) {
            const auto row = notes.current(id);
            if (!row || text(*row, "document_id") != page || !isNull(*row, "deleted_at") ||
                isPendingDelete(id))
                continue;
            pageNotes.push_back({integer(*row, "position"), id, *row});
        }
        // Follows the ORDER BY position, id of foldPage: the entries (1, b), (0, z) and (1, a)
        // come out as z, a, b.
        auto byPlace = [](const Entry& a, const Entry& b) {
            return a.position != b.position ? a.position < b.position : a.id < b.id;
        };
        std::sort(pageNotes.begin(), pageNotes.end(), byPlace);
        QStringList blocks;
        for (const auto& note : pageNotes) {
            blocks << text(note.row, "raw_content");
            std::vector<Entry> noteLinks;
            // Links go through the same kind of test as the notes. Because lay merges into the
            // base row, a rollback row for a known link need not carry attachment_kind itself.
            for (const auto& id : candidates(linksOfNote_.value(note.id), links.laidIds())) {
                const auto row = links.current(id);
                if (!row || text(*row, "parent_type") != QLatin1String("note") ||
                    text(*row, "parent_id") != note.id || !isNull(*row, "deleted_at"))
                    continue;
                noteLinks.push_back({integer(*row, "position"), id, *row});
            }
            std::sort(noteLinks.begin(), noteLinks.end(), byPlace);
            for (const auto& link : noteLinks)
                blocks << attachmentBlock(text(link.row, "attachment_id"),
                                          text(link.row, "attachment_kind"));
        }
        return joinBlocks(blocks);
    }

    static QString entryId(const Json& entry) {
        const QString id = text(entry, "entity_id");
        return id.isEmpty() ? text(entry.value("row", Json()), "id") : id;
    }

    // Works in two passes, because a page body may depend on note and link entries that come later
    // in the list. The first lays them over the rows read at the start; the second rewrites the
    // entries. A last step adds the pages whose notes' changes became a page upsert.
    Json rewriteRollback(const Json& entries, const QStringList& coveredPages) {
        RowsBefore notes(noteRows_);
        RowsBefore links(linkRows_);
        for (const auto& entry : entries) {
            const QString type = text(entry, "entity_type");
            const QString id = entryId(entry);
            if (id.isEmpty()) continue;
            if (type == QLatin1String("note")) notes.lay(id, entry.value("row", Json()));
            if (type == QLatin1String("attachment_link")) links.lay(id, entry.value("row", Json()));
        }
        Json rewritten = Json::array();
        QSet<QString> documentsWithEntry;
        for (const auto& entry : entries) {
            const QString type = text(entry, "entity_type");
            const QString id = entryId(entry);
            Json row = entry.value("row", Json());
            if (type == QLatin1String("note_tag")) {
                QString note = text(row, "note_id");
                if (note.isEmpty()) note = noteOfTag_.value(id);
                if (isFolded(note)) continue;
            }
            if (type == QLatin1String("note") && isFolded(id)) continue;
            if (type == QLatin1String("document")) {
                documentsWithEntry.insert(id);
                // A null row means the document did not exist before the mutation, and it stays
                // null. Documents other than pages get an empty content.
                if (row.is_object())
                    row["content"] = utf8(text(row, "document_type") == QLatin1String("page")
                                              ? bodyBefore(id, notes, links)
                                              : QString());
            }
            if (type == QLatin1String("note") && isMoved(id) && row.is_object())
                row["document_id"] = utf8(journalOfTask_.value(id));
            if (type == QLatin1String("attachment_link") && row.is_object() &&
                isFoldedLinkParent(row))
                reparent(row, id);
            Json kept = entry;
            kept["row"] = row;
            rewritten.push_back(kept);
        }
        // The page upsert needs a state to roll back to, and the entries of folded notes have been
        // dropped above. A page with its own document entry already got its earlier body there;
        // for the others the row read at the start is used with that body put in.
        for (const auto& page : coveredPages) {
            if (documentsWithEntry.contains(page)) continue;
            Json row = pageRows_.value(page);
            row["content"] = utf8(bodyBefore(page, notes, links));
            rewritten.push_back(
                Json{{"entity_type", "document"}, {"entity_id", utf8(page)}, {"row", row}});
        }
        return rewritten;
    }

    // Leaves the outbox row in one of four ways: untouched, deleted, updated under its id, or
    // queued again under a new id. rewriteChanges has to run before rewriteRollback, which needs
    // the covered pages and the tag owners it collects.
    void rewriteMutation(const SqlRow& row) {
        const QString id = row.text(QStringLiteral("mutation_id"));
        const Json changes =
            arrayOfObjects(row.text(QStringLiteral("ordered_changes_json")), "changes");
        const Json rollback =
            arrayOfObjects(row.text(QStringLiteral("rollback_snapshot_json")), "rollback snapshot");
        QStringList coveredPages;
        const Json merged = mergeByEntity(rewriteChanges(changes, coveredPages));
        const Json entries = rewriteRollback(rollback, coveredPages);
        const bool keeps = data_migration::keepsOutboxIdentity(
            c_, id, row.text(QStringLiteral("state")), row[QStringLiteral("next_attempt_at")]);
        if (merged.empty()) {
            // Nothing left to send. A mutation that a conflict names, or that failed for good,
            // stays as it was: it is never sent again and its conflict still points to it.
            if (keeps) return;
            // A mutation that held nothing but tag changes of folded notes ends here, for example.
            // Its intents are closed as applied, since the mutation they wait for is removed.
            c_.execute(QStringLiteral("UPDATE linked_delete_intents SET state='applied',"
                                      "completed_at=? WHERE mutation_id=?"),
                       {now_, id});
            c_.execute(QStringLiteral("DELETE FROM sync_outbox WHERE mutation_id=?"), {id});
            return;
        }
        if (keeps) {
            c_.execute(QStringLiteral("UPDATE sync_outbox SET schema_version = 2, "
                                      "ordered_changes_json = ?, rollback_snapshot_json = ? WHERE "
                                      "mutation_id = ?"),
                       {data_migration::compact(merged), data_migration::compact(entries), id});
            return;
        }
        // The changes are no longer those queued before, so the mutation starts over with a new
        // id, no attempts, no error and no waiting time.
        const QString newId = data_migration::randomMutationId();
        data_migration::moveIntents(c_, id, newId);
        c_.execute(QStringLiteral("UPDATE sync_outbox SET mutation_id = ?, schema_version = 2, "
                                  "ordered_changes_json = ?, rollback_snapshot_json = ?, state = "
                                  "'pending', attempt_count = 0, next_attempt_at = NULL, "
                                  "last_error_code = NULL WHERE mutation_id = ?"),
                   {newId, data_migration::compact(merged), data_migration::compact(entries), id});
    }

    SqliteConnection& c_;
    const bool account_;
    const SchemaDefinition& schema_;
    const qint64 now_;
    const QString nowText_;

    QStringList pageOrder_;
    QHash<QString, Json> pageRows_;
    QStringList pageNoteOrder_;
    // Holds moved tasks and deleted notes as well; being listed here is what makes a note a page
    // note.
    QHash<QString, QString> pageOfNote_;
    QHash<QString, QStringList> notesOfPage_;
    QHash<QString, Json> noteRows_;
    QHash<QString, QString> bodyOfPage_;
    // A note listed here counts as moved and therefore not as folded.
    QHash<QString, QString> journalOfTask_;
    QHash<QString, Json> createdJournals_;
    QHash<QString, QString> noteOfTag_;
    QHash<QString, Json> linkRows_;
    QHash<QString, QStringList> linksOfNote_;
    // Stays empty in a local profile, where readLinksAndTags returns before filling it.
    QSet<QString> pendingDeletes_;
    QStringList otherLinkTriggers_;
};

}  // namespace

void migratePageDocuments(SqliteConnection& connection, bool account) {
    PageMigration(connection, account).run();
}

}  // namespace vellumby

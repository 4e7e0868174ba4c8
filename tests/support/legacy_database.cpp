/*
 * Writes SQLite databases in the form of an earlier schema version, fills them with a fixed set of
 * rows or with a large volume of them, and turns a schema into text that can be compared. An old
 * schema is derived from today's SchemaDefinition: lists of differences say which tables, columns,
 * constraints and triggers to leave out, add or swap for a version. Builder then writes the rows
 * and drops the values whose columns the version lacks, so one description of the content serves
 * all versions. From version 18 on the same content is written as it stands after the page
 * migration, with the notes of a page folded into its body. The schema must be complete before the
 * first insert, and the content must be there before the sync state, which takes snapshots of its
 * rows.
 */
#include "support/legacy_database.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>
#include <utility>

#include "data/database/schema_definition.h"
#include "data/database/sqlite_connection.h"
#include "support/test_constants.h"
#include "utils/name_based_uuid.h"

namespace vellumby::test {

namespace {

using Json = nlohmann::ordered_json;

// --- Table forms by version -------------------------------------------------------------
//
// Every entity of today's schema existed from version 1 in today's form, except where
// one of these lists says otherwise.

// Tables that a step creates: the first version that has them.
const QHash<QString, int> kTableSince = {
    {"plaintext_fts", 2},        {"bootstrap_entities", 4},  {"linked_delete_intents", 6},
    {"category_local_order", 8}, {"sync_replica_reset", 16}, {"page_document_migration_backup", 18},
};

// The default matters: the inserts here do not name the column, and 0 is what the older triggers
// on notes ask of the parent document.
const char* const kEncrypted = "INTEGER NOT NULL DEFAULT 0 CHECK (encrypted IN (0, 1))";

// Columns that came or went: [since, until) (until 0: still there). A column with a
// definition of its own is one that today's schema no longer has.
struct ColumnEra {
    // One entry stands for one column of one table, since columnEra() stops at the first match.
    const char* table;
    const char* column;
    int since;
    // The first version without the column: encrypted with until 13 is there in version 12 and
    // gone in 13.
    int until;
    // Type and constraint without the name. Null means that the definition comes from today's
    // schema.
    const char* definition;
};
// A column added to today's schema needs an entry here; without one tableStatement() takes it to
// be there since version 1 and old databases get it too.
const ColumnEra kColumnEras[] = {
    {"documents", "content", 13, 0, nullptr},
    {"documents", "encrypted", 1, 13, kEncrypted},
    {"people", "encrypted", 1, 13, kEncrypted},
    {"attachments", "encrypted", 1, 13, kEncrypted},
    {"attachment_links", "encrypted", 1, 13, kEncrypted},
    {"sync_conflicts", "encrypted", 1, 12, kEncrypted},
    {"sync_outbox", "conflict_resolution_json", 5, 0, nullptr},
    {"sync_outbox", "rollback_snapshot_json", 9, 0, nullptr},
    {"sync_outbox", "personal_data_generation", 14, 0, nullptr},
    {"shared_page_cache", "owner_id", 7, 0, nullptr},
    {"account_settings_cache", "timezone_first_run_handled", 10, 0, nullptr},
    {"sync_cursor", "personal_data_generation", 14, 0, nullptr},
    {"bootstrap_state", "personal_data_generation", 15, 0, nullptr},
};

// From these versions the table has today's column order (it was rebuilt); a column added
// since an earlier rebuild (or since version 1) comes last, as ALTER TABLE adds it.
const std::pair<const char*, int> kRebuilds[] = {
    {"documents", 13}, {"people", 13},           {"attachments", 13}, {"attachment_links", 13},
    {"notes", 17},     {"attachment_links", 18}, {"sync_outbox", 18},
};

// Column constraints that were wider before the given version.
struct OldConstraint {
    // The text replaces the whole constraint of today's column, so it must repeat parts that did
    // not change, such as NOT NULL.
    const char* table;
    const char* column;
    int until;
    const char* constraint;
};
// The wider task_status is what lets the story store cancelled tasks below version 17.
const OldConstraint kOldConstraints[] = {
    {"notes", "task_status", 17,
     "CHECK (task_status IS NULL OR task_status IN ('active', 'completed', 'cancelled'))"},
    {"attachment_links", "parent_type", 18,
     "NOT NULL CHECK (parent_type IN ('note', 'person_event', 'shared_page'))"},
    {"sync_outbox", "schema_version", 18, "NOT NULL CHECK (schema_version >= 1)"},
};

// Triggers in an older form, until the given version.
struct OldTrigger {
    // Matched by name with a trigger of today's schema. An entry whose name is no longer in that
    // schema would have no effect.
    const char* name;
    int until;
    const char* statement;
};
// The statements are whole, not patches. The two for the parent of a note read
// documents.encrypted, a column that leaves at version 13, so they have to end at that same
// version.
const OldTrigger kOldTriggers[] = {
    {"notes_plaintext_parent_insert", 13,
     "CREATE TRIGGER notes_plaintext_parent_insert BEFORE INSERT ON notes WHEN NOT EXISTS "
     "(SELECT 1 FROM documents WHERE id = NEW.document_id AND deleted_at IS NULL AND encrypted "
     "= 0) BEGIN SELECT RAISE (ABORT, 'note parent must be an active document'); END"},
    {"notes_plaintext_parent_update", 13,
     "CREATE TRIGGER notes_plaintext_parent_update BEFORE UPDATE ON notes WHEN NOT EXISTS "
     "(SELECT 1 FROM documents WHERE id = NEW.document_id AND deleted_at IS NULL AND encrypted "
     "= 0) BEGIN SELECT RAISE (ABORT, 'note parent must be an active document'); END"},
    {"note_tags_plaintext_note_insert", 19,
     "CREATE TRIGGER note_tags_plaintext_note_insert BEFORE INSERT ON note_tags WHEN "
     "NEW.deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM notes WHERE id = NEW.note_id AND "
     "deleted_at IS NULL) BEGIN SELECT RAISE (ABORT, 'tag links require an active note'); END"},
    {"note_tags_plaintext_note_update", 19,
     "CREATE TRIGGER note_tags_plaintext_note_update BEFORE UPDATE ON note_tags WHEN "
     "NEW.deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM notes WHERE id = NEW.note_id AND "
     "deleted_at IS NULL) BEGIN SELECT RAISE (ABORT, 'tag links require an active note'); END"},
    {"attachment_links_parent_insert", 18,
     "CREATE TRIGGER attachment_links_parent_insert BEFORE INSERT ON attachment_links WHEN "
     "NEW.deleted_at IS NULL AND ((NEW.parent_type = 'note' AND NOT EXISTS (SELECT 1 FROM notes "
     "WHERE id = NEW.parent_id AND deleted_at IS NULL)) OR (NEW.parent_type = 'person_event' AND "
     "NOT EXISTS (SELECT 1 FROM person_events WHERE id = NEW.parent_id AND deleted_at IS NULL)) "
     "OR (NEW.parent_type = 'shared_page' AND (SELECT scope_type FROM database_header WHERE "
     "singleton_id = 1) != 'account')) BEGIN SELECT RAISE (ABORT, 'attachment link parent is "
     "invalid for this scope'); END"},
    {"attachment_links_parent_update", 18,
     "CREATE TRIGGER attachment_links_parent_update BEFORE UPDATE ON attachment_links WHEN "
     "NEW.deleted_at IS NULL AND ((NEW.parent_type = 'note' AND NOT EXISTS (SELECT 1 FROM notes "
     "WHERE id = NEW.parent_id AND deleted_at IS NULL)) OR (NEW.parent_type = 'person_event' AND "
     "NOT EXISTS (SELECT 1 FROM person_events WHERE id = NEW.parent_id AND deleted_at IS NULL)) "
     "OR (NEW.parent_type = 'shared_page' AND (SELECT scope_type FROM database_header WHERE "
     "singleton_id = 1) != 'account')) BEGIN SELECT RAISE (ABORT, 'attachment link parent is "
     "invalid for this scope'); END"},
};

// Triggers that a step creates: the first version that has them.
const QHash<QString, int> kTriggerSince = {
    {"attachment_transfers_local_profile_upload_insert", 3},
    {"attachment_transfers_local_profile_upload_update", 3},
};

// Entities that today's schema no longer has, before the given version.
const char* const kEncryptedDocumentTrigger =
    "CREATE TRIGGER documents_encrypted_immutable BEFORE UPDATE OF encrypted ON documents WHEN "
    "NEW.encrypted != OLD.encrypted BEGIN SELECT RAISE (ABORT, 'document encryption cannot "
    "change'); END";
// Unlike the lists above, this constant and the one before it carry no version; createSchema()
// holds their limits, 11 for this table and 13 for the trigger.
const char* const kEncryptionTransitions =
    "CREATE TABLE encryption_transitions (id TEXT NOT NULL PRIMARY KEY, entity_type TEXT NOT "
    "NULL, entity_id TEXT NOT NULL, target_state TEXT NOT NULL CHECK (target_state IN "
    "('encrypted', 'plaintext')), created_at INTEGER NOT NULL) STRICT";

// Null means that the column has been there since version 1 in its present place. The pointer
// leads into the static list and stays valid.
const ColumnEra* columnEra(const QString& table, const QString& column) {
    for (const auto& era : kColumnEras)
        if (table == QLatin1String(era.table) && column == QLatin1String(era.column)) return &era;
    return nullptr;
}

// Rebuilds the CREATE TABLE of an old version with its column order: today's columns first, then
// the ones that are gone, then those added since the last rebuild. For sync_outbox at version 17
// the columns of versions 5, 9 and 14 come last in that order; at 18, a rebuild, they stand in
// today's places.
QString tableStatement(const TableDefinition& table, int version) {
    int rebuilt = 1;
    // Takes the latest rebuild not after the version. For attachment_links that is 13 at versions
    // 13 to 17 and 18 from there on; a table without one counts as built at version 1.
    for (const auto& [name, at] : kRebuilds)
        if (table.name == QLatin1String(name) && at <= version) rebuilt = std::max(rebuilt, at);
    QStringList front, old;
    std::vector<std::pair<int, QString>> added;
    for (const auto& column : table.columns) {
        const ColumnEra* era = columnEra(table.name, column.name);
        const int since = era ? era->since : 1;
        // The column arrives later than this version, such as documents.content before 13.
        if (since > version) continue;
        QString constraint = column.constraint;
        // Swaps in the older constraint while the version is below its limit; the column's name
        // and type stay.
        for (const auto& o : kOldConstraints)
            if (table.name == QLatin1String(o.table) && column.name == QLatin1String(o.column) &&
                version < o.until)
                constraint = QString::fromLatin1(o.constraint);
        const QString definition =
            column.name + QLatin1Char(' ') + column.type +
            (constraint.isEmpty() ? QString() : QLatin1Char(' ') + constraint);
        // A column without an era has since 1 and rebuilt is at least 1, so it lands here, in
        // schema order.
        if (since <= rebuilt) {
            front << definition;
        } else {
            added.emplace_back(since, definition);
        }
    }
    // Columns that are gone have no place in today's order, so they follow the ones that remain.
    // Documents at version 12 therefore ends its columns with encrypted and has no content.
    for (const auto& era : kColumnEras)
        if (era.definition && table.name == QLatin1String(era.table) && era.since <= version &&
            version < era.until)
            old << QLatin1String(era.column) + QLatin1Char(' ') + QLatin1String(era.definition);
    // Ordered by the version that added them. Being stable, the sort keeps columns of one version
    // in schema order.
    std::stable_sort(added.begin(), added.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList parts = front + old;
    // SQL wants table constraints after the last column, so they are appended when the column list
    // is complete.
    for (const auto& [since, definition] : added) parts << definition;
    parts << table.constraints;
    // The three texts go in with one arg() call, so a percent sign inside a constraint is not
    // taken for a placeholder.
    return QStringLiteral("CREATE TABLE %1 (%2) %3")
        .arg(table.name, parts.join(QStringLiteral(", ")),
             table.options.join(QStringLiteral(", ")));
}

// An empty result means that the entity does not exist at this version, and the caller skips it.
QString entityStatement(const SchemaEntity& entity, int version) {
    switch (entity.kind) {
        case SchemaEntity::Kind::table:
            if (version < kTableSince.value(entity.name, 1)) return {};
            // The full-text table keeps its statement as it is; it is not put together from column
            // definitions like the others.
            if (entity.name == QLatin1String("plaintext_fts")) return entity.statement;
            return tableStatement(schemaTable(entity.name), version);
        case SchemaEntity::Kind::index:
            // An index goes by the version of its table: those on category_local_order start at 8
            // with it.
            if (version < kTableSince.value(entity.table, 1)) return {};
            return entity.statement;
        case SchemaEntity::Kind::trigger:
            // A trigger has a starting version of its own, since it can come later than its table.
            // The old forms are looked at after that check.
            if (version < kTriggerSince.value(entity.name, 1)) return {};
            for (const auto& old : kOldTriggers)
                if (entity.name == QLatin1String(old.name) && version < old.until)
                    return QString::fromLatin1(old.statement);
            return entity.statement;
    }
    // Reached for no listed kind, as each case returns; it gives the function a value on every
    // path.
    return {};
}

// Walks the schema in its own order, so a table has to be listed there before the indexes and
// triggers on it.
void createSchema(SqliteConnection& c, LegacyKind kind, int version) {
    const auto& schema = kind == LegacyKind::account ? SchemaDefinition::account()
                                                     : SchemaDefinition::localProfile();
    for (const auto& entity : schema.entities()) {
        const QString statement = entityStatement(entity, version);
        if (!statement.isEmpty()) c.executeScript(statement);
        // Placed right after the table, because the trigger names documents and its encrypted
        // column and neither may be missing.
        if (entity.name == QLatin1String("documents") && version < 13)
            c.executeScript(QString::fromLatin1(kEncryptedDocumentTrigger));
    }
    // Not in today's schema, so the loop above cannot produce it.
    if (version < 11) c.executeScript(QString::fromLatin1(kEncryptionTransitions));
}

// --- The story ----------------------------------------------------------------------------

using Values = std::vector<std::pair<QString, SqlValue>>;

// The JSON library works on std::string in UTF-8, so every QString passes through here on its way
// in.
std::string utf8(const QString& text) { return text.toStdString(); }

// UTC with milliseconds: 0 gives 1970-01-01T00:00:00.000Z.
QString isoTime(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Describes a note once, for its table row as well as for its outbox payload, so that the two
// agree. The constructor takes what each note needs; unless set afterwards, the rest makes a plain
// note without status or schedule.
struct NoteSpec {
    NoteSpec(QString id, QString document, QString text, qint64 position)
        : id(std::move(id)),
          document(std::move(document)),
          text(std::move(text)),
          position(position) {}
    QString id;
    QString document;
    QString text;
    qint64 position;
    QString kind = QStringLiteral("note");
    QString status;  // empty: none
    QString scheduledOn;
    QString recurrence;
    // Stands for the whole set of time columns: Builder::note() fills them with fixed values when
    // it is true and with null otherwise.
    bool timed = false;
    qint64 createdAt = legacy::kCreatedAt;
};

// Writes rows into one database of a given kind and version. It owns its connection and remembers
// the columns of the tables it has written to; the tables themselves must exist already.
class Builder {
public:
    Builder(const QString& file, LegacyKind kind, int version)
        : c_(file), kind_(kind), v_(version) {
        c_.executeScript(QStringLiteral("PRAGMA foreign_keys = ON"));
    }

    SqliteConnection& connection() { return c_; }
    bool account() const { return kind_ == LegacyKind::account; }
    int version() const { return v_; }
    // Folded page notes are gone and the page holds its body (the page migration ran).
    bool pagesHoldContent() const { return v_ >= 18; }
    // The table of the intents exists from version 6; the story uses it in accounts only.
    bool hasLinkedDeletes() const { return account() && v_ >= 6; }

    // Inserts the values whose columns the table has at this version.
    void insert(const QString& table, const Values& values) {
        // Asks SQLite for the table's columns at the first insert and keeps them for the life of
        // the builder. A column created after that would be taken as unknown and its value
        // dropped.
        QStringList& columns = columns_[table];
        if (columns.isEmpty())
            for (const auto& row : c_.select(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
                columns << row.text(QStringLiteral("name"));
        QStringList names, marks;
        SqlArgs args;
        for (const auto& [name, value] : values) {
            // Skips a value without a word, which is how content is left out of documents at
            // version 12. A misspelt column name is dropped just as silently.
            if (!columns.contains(name)) continue;
            names << name;
            marks << QStringLiteral("?");
            args.push_back(value);
        }
        // Names, marks and arguments grew in step, so the order matches. For a table that does not
        // exist the column list is empty and this statement fails, hence the version checks at the
        // callers.
        c_.execute(
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(table, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
            args);
    }

    void update(const QString& sql, const SqlArgs& args) { c_.execute(sql, args); }

    // Empty texts for the day and the title are stored as null; the content is stored as given.
    // The title key is the title in lower case.
    void document(const QString& id, const QString& type, const QString& journalDate,
                  const QString& title, const QString& content, qint64 createdAt,
                  qint64 localRevision = 1) {
        insert(QStringLiteral("documents"),
               {{"id", id},
                {"document_type", type},
                {"journal_date", journalDate.isEmpty() ? SqlValue() : SqlValue(journalDate)},
                {"title", title.isEmpty() ? SqlValue() : SqlValue(title)},
                {"title_key", title.isEmpty() ? SqlValue() : SqlValue(title.toLower())},
                {"content", content},
                {"created_at", createdAt},
                {"updated_at", createdAt},
                {"server_version", 1},
                {"local_revision", localRevision}});
    }

    void note(const NoteSpec& n) {
        // The status is written for tasks only; a plain note gets null even if its spec has one.
        const bool task = n.kind == QLatin1String("task");
        // A timed note is set 5,400,000 ms, an hour and a half, after kCreatedAt. Its local date,
        // local time and offset are fixed texts, so a change of kCreatedAt has to be carried over
        // to them by hand.
        insert(QStringLiteral("notes"),
               {{"id", n.id},
                {"document_id", n.document},
                {"raw_content", n.text},
                {"kind", n.kind},
                {"task_status", task ? SqlValue(n.status) : SqlValue()},
                {"scheduled_at", n.timed ? SqlValue(legacy::kCreatedAt + 5400000) : SqlValue()},
                {"scheduled_on", n.scheduledOn.isEmpty() ? SqlValue() : SqlValue(n.scheduledOn)},
                {"scheduled_local_date", n.timed ? SqlValue("2024-03-01") : SqlValue()},
                {"scheduled_local_time", n.timed ? SqlValue("09:30") : SqlValue()},
                {"utc_offset", n.timed ? SqlValue("+01:00") : SqlValue()},
                {"has_explicit_time", n.timed ? 1 : 0},
                {"recurrence_rule", n.recurrence.isEmpty() ? SqlValue() : SqlValue(n.recurrence)},
                {"position", n.position},
                {"created_at", n.createdAt},
                {"updated_at", n.createdAt},
                {"server_version", 1},
                {"local_revision", 1}});
    }

    // Marks the row and keeps it. Below version 13 a trigger checks the parent on each update of a
    // note, so the note's document must still be live at this point.
    void deleteNote(const QString& id, qint64 at) {
        update(QStringLiteral("UPDATE notes SET deleted_at = ? WHERE id = ?"), {at, id});
    }

    // With a null deletedAt the link is live, and the triggers before version 18 then demand a
    // live note or event as its parent. Parents are therefore written first.
    void link(const QString& id, const QString& attachment, const QString& parentType,
              const QString& parent, qint64 position, SqlValue deletedAt = {}) {
        insert(QStringLiteral("attachment_links"), {{"id", id},
                                                    {"attachment_id", attachment},
                                                    {"parent_type", parentType},
                                                    {"parent_id", parent},
                                                    {"position", position},
                                                    {"created_at", legacy::kCreatedAt},
                                                    {"deleted_at", deletedAt},
                                                    {"server_version", 1}});
    }

    void fts(const QString& type, const QString& id, const QString& title, const QString& body) {
        // The table comes with version 2; before that there is nothing to fill.
        if (v_ < 2) return;
        insert(QStringLiteral("plaintext_fts"),
               {{"entity_type", type}, {"entity_id", id}, {"title", title}, {"body", body}});
    }

    // The changes and the rollback are stored as JSON text. The schema version is 2 from version
    // 18 on, where changes speak of page content, and 1 before; the resolution and rollback
    // columns drop out by themselves in versions without them.
    void outbox(const QString& id, const Json& changes, const Json& rollback, const QString& state,
                SqlValue nextAttemptAt, int attempts, SqlValue lastError, qint64 createdAt) {
        insert(QStringLiteral("sync_outbox"),
               {{"personal_data_generation", 0},
                {"mutation_id", id},
                {"schema_version", pagesHoldContent() ? 2 : 1},
                {"ordered_changes_json", QString::fromStdString(changes.dump())},
                {"conflict_resolution_json", SqlValue()},
                {"rollback_snapshot_json", QString::fromStdString(rollback.dump())},
                {"state", state},
                {"attempt_count", attempts},
                {"next_attempt_at", nextAttemptAt},
                {"last_error_code", lastError},
                {"created_at", createdAt}});
    }

private:
    SqliteConnection c_;
    LegacyKind kind_;
    int v_;
    QHash<QString, QStringList> columns_;
};

// This note and the second one are functions because the table rows and the outbox payloads both
// need them with the same values.
NoteSpec firstNote() {
    return {legacy::kFirstNote, legacy::kPage, QStringLiteral("First line"), 1024};
}
NoteSpec secondNote() {
    return {legacy::kSecondNote, legacy::kPage, QStringLiteral("Second line"), 2048};
}
// Document and position are left to the caller, as the migrated story moves the task: from the
// page at 3072 to the journal day 2024-03-02 at 0.
NoteSpec datedTask(const QString& document, qint64 position) {
    NoteSpec n{legacy::kDatedTask, document, QStringLiteral("Buy seeds"), position};
    n.kind = QStringLiteral("task");
    n.status = QStringLiteral("active");
    n.scheduledOn = QStringLiteral("2024-03-02");
    return n;
}
NoteSpec undatedTask(const QString& document, qint64 position) {
    NoteSpec n{legacy::kUndatedTask, document, QStringLiteral("Call plumber"), position};
    n.kind = QStringLiteral("task");
    n.status = QStringLiteral("active");
    // Created later than the other notes, whose specs keep kCreatedAt.
    n.createdAt = legacy::kLateCreatedAt;
    return n;
}
// A cancelled task, or the plain note it became.
NoteSpec retiredTask(const QString& id, const QString& text, qint64 position, bool cancelled) {
    // Text and position are the same in both forms. Without the flag the status, the day and the
    // recurrence stay empty, which is the form from version 17 on.
    NoteSpec n{id, legacy::kJournal, text, position};
    if (cancelled) {
        n.kind = QStringLiteral("task");
        n.status = QStringLiteral("cancelled");
        n.scheduledOn = QStringLiteral("2024-03-01");
        n.recurrence = QStringLiteral("weekly");
    }
    return n;
}

// The payload of a note upsert.
Json notePayload(const NoteSpec& n) {
    // The time fields below are always null, so this suits specs with timed false, which is what
    // the callers pass.
    const bool task = n.kind == QLatin1String("task");
    // Tells an absent text from an empty one: the specs mark "none" with an empty string, the
    // payload with a JSON null.
    auto textOrNull = [](const QString& text) {
        return text.isEmpty() ? Json() : Json(utf8(text));
    };
    return Json{{"category_id", nullptr},
                {"document_id", utf8(n.document)},
                {"has_explicit_time", n.timed},
                {"important_date_id", nullptr},
                {"kind", utf8(n.kind)},
                {"person_id", nullptr},
                {"position", n.position},
                {"raw_content", utf8(n.text)},
                {"recurrence_rule", textOrNull(n.recurrence)},
                {"reminder_id", nullptr},
                {"scheduled_at", nullptr},
                {"scheduled_local_date", nullptr},
                {"scheduled_local_time", nullptr},
                {"scheduled_on", textOrNull(n.scheduledOn)},
                {"task_status", task ? textOrNull(n.status) : Json()},
                {"utc_offset", nullptr}};
}

// The payload decides the operation: a null one makes a delete, anything else an upsert. The base
// version is 1, like the rows of the story; 0 is passed for a document the server does not know
// yet.
Json change(const QString& type, const QString& id, const Json& payload, qint64 base = 1) {
    return Json{{"base_server_version", base},
                {"client_modified_at", utf8(isoTime(legacy::kCreatedAt + 100))},
                {"entity_id", utf8(id)},
                {"entity_type", utf8(type)},
                {"operation", payload.is_null() ? "delete" : "upsert"},
                {"payload", payload}};
}

// Copies the stored row with the columns of this version, so a snapshot from version 12 differs
// from one of today. The row must exist, since the result is used without a check.
Json noteRowSnapshot(SqliteConnection& c, const QString& id) {
    const auto row = c.selectOne(QStringLiteral("SELECT * FROM notes WHERE id = ?"), {id});
    Json object = Json::object();
    for (int i = 0; i < row->size(); ++i) {
        const SqlValue& value = row->at(i);
        const std::string key = utf8(row->columns().at(i));
        if (value.isInteger()) {
            object[key] = value.toInt64();
        } else if (value.isText()) {
            object[key] = utf8(value.toText());
        } else {
            // Whatever is neither an integer nor a text becomes null.
            object[key] = nullptr;
        }
    }
    return Json{{"entity_id", utf8(id)}, {"entity_type", "note"}, {"row", object}};
}

// The document upsert of the page in the form from version 18 on, with its content.
Json pagePayload(const QString& content) {
    Json payload{{"document_type", "page"}, {"journal_date", nullptr}, {"title", "Garden"}};
    payload["content"] = utf8(content);
    return payload;
}

// Writes the entities both scopes share, in one of two layouts. Before version 18 the page is
// empty and its text, tasks and files hang on notes; from 18 on the body holds the text, the page
// holds the links, the tasks sit on journal days and the folded notes are deleted.
void writeContent(Builder& b) {
    const bool folded = b.pagesHoldContent();
    // Version 17 is where the wide task_status constraint ends, so a cancelled task could not be
    // inserted from there on.
    const bool cancelled = b.version() < 17;
    b.document(legacy::kJournal, "journal", "2024-03-01", {}, {}, legacy::kCreatedAt);
    b.document(legacy::kPage, "page", {}, "Garden", folded ? legacy::pageBody() : QString(),
               legacy::kCreatedAt);
    // Inserted live although it is to be deleted: a note cannot be added below a deleted document,
    // and this page gets one further down.
    b.document(legacy::kDeletedPage, "page", {}, "Archive", {}, legacy::kCreatedAt);
    b.insert("categories", {{"id", "c1000000-0000-4000-8000-000000000001"},
                            {"name", "Errands"},
                            {"name_key", "errands"},
                            {"color", "#4CAF50"},
                            {"created_at", legacy::kCreatedAt},
                            {"updated_at", legacy::kCreatedAt},
                            {"server_version", 1}});
    // Guarded because the table itself is missing below version 8; dropping unknown columns does
    // not help with that.
    if (b.version() >= 8)
        b.insert("category_local_order",
                 {{"category_id", "c1000000-0000-4000-8000-000000000001"}, {"position", 0}});

    // The journal day.
    b.note({legacy::kJournalNote, legacy::kJournal, "Morning pages", 1024});
    b.note(retiredTask(legacy::kCancelledTask, "Old errand", 2048, cancelled));
    b.note(retiredTask(legacy::kDeletedCancelledTask, "Gone errand", 3072, cancelled));
    // Deleted in both layouts and in either form, so it can show that a note which was already
    // gone is still treated as such.
    b.deleteNote(legacy::kDeletedCancelledTask, legacy::kDeletedAt);
    NoteSpec timed{legacy::kTimedTask, legacy::kJournal, "Dentist", 4096};
    timed.kind = QStringLiteral("task");
    timed.status = QStringLiteral("active");
    timed.timed = true;
    b.note(timed);

    // The page, its notes, and the deleted page with its deleted note.
    const QString journal2 =
        legacy::createdJournal(b.account() ? LegacyKind::account : LegacyKind::localProfile);
    // The day has to exist before the dated task is written to it. Its local revision is 0, unlike
    // the other documents here.
    if (folded) {
        b.document(journal2, "journal", "2024-03-02", {}, {}, legacy::kCreatedAt, 0);
    }
    b.note(firstNote());
    b.note(secondNote());
    // Moves with the layout: third on the page at 3072 before, first on its own day at 0 after.
    b.note(datedTask(folded ? journal2 : legacy::kPage, folded ? 0 : 3072));
    b.note({legacy::kDeletedNote, legacy::kPage, "Old line", 4096});
    b.deleteNote(legacy::kDeletedNote, legacy::kDeletedAt);
    // Takes part only where its pending delete can be queued as well; elsewhere position 5120
    // stays free.
    if (b.hasLinkedDeletes())
        b.note({legacy::kPendingDeleteNote, legacy::kPage, "Delete me", 5120});
    // In the migrated layout it goes behind the last note of the journal day: the timed task is at
    // 4096, so it gets 4097.
    b.note(undatedTask(folded ? legacy::kJournal : legacy::kPage, folded ? 4097 : 6144));
    b.note({legacy::kArchivedNote, legacy::kDeletedPage, "Archived line", 1024});
    b.deleteNote(legacy::kArchivedNote, legacy::kDeletedAt);
    // The page is deleted after its note. The other way round, the update of the note would be
    // refused below version 13, whose trigger wants a live parent.
    b.update("UPDATE documents SET deleted_at = ? WHERE id = ?",
             {legacy::kDeletedAt, legacy::kDeletedPage});

    b.insert("tags", {{"id", legacy::kTag},
                      {"name", "home"},
                      {"name_key", "home"},
                      {"created_at", legacy::kCreatedAt},
                      {"updated_at", legacy::kCreatedAt},
                      {"server_version", 1}});
    // Both links are written while their notes are live, as the triggers before version 19
    // require; the folded layout deletes the first link later.
    for (const auto& [id, note] : {std::pair{legacy::kPageNoteTag, legacy::kFirstNote},
                                   std::pair{legacy::kJournalNoteTag, legacy::kJournalNote}})
        b.insert("note_tags", {{"id", id},
                               {"note_id", note},
                               {"tag_id", legacy::kTag},
                               {"created_at", legacy::kCreatedAt},
                               {"server_version", 1}});

    b.insert("people", {{"id", legacy::kPerson},
                        {"display_name", "Ada"},
                        {"circle", "friends"},
                        {"created_at", legacy::kCreatedAt},
                        {"updated_at", legacy::kCreatedAt},
                        {"server_version", 1},
                        {"local_revision", 1}});
    b.insert("person_aliases", {{"id", "b2000000-0000-4000-8000-000000000001"},
                                {"person_id", legacy::kPerson},
                                {"alias", "Ada L."},
                                {"alias_key", "ada l."},
                                {"position", 0},
                                {"created_at", legacy::kCreatedAt},
                                {"updated_at", legacy::kCreatedAt},
                                {"server_version", 1}});
    b.insert("person_events", {{"id", legacy::kEvent},
                               {"person_id", legacy::kPerson},
                               {"occurred_on", "2024-02-01"},
                               {"title", "Met"},
                               {"details", ""},
                               {"position", 0},
                               {"created_at", legacy::kCreatedAt},
                               {"updated_at", legacy::kCreatedAt},
                               {"server_version", 1}});

    const std::tuple<QString, const char*, const char*> files[] = {
        {legacy::kImage, "image", "image/png"},
        {legacy::kDocument, "document", "application/pdf"},
        {legacy::kOtherFile, "other", "application/octet-stream"}};
    // Counts from 1, so the hashes are 64 times b, c and d, and no two files share one.
    int n = 0;
    for (const auto& [id, kind, mime] : files) {
        ++n;
        // In an account the first two files have a storage key. The third has none in either scope
        // and gets a pending download below.
        const bool uploaded = b.account() && n <= 2;
        b.insert("attachments",
                 {{"id", id},
                  {"content_hash", QString(64, QLatin1Char('a' + n))},
                  {"storage_key",
                   uploaded ? SqlValue(QStringLiteral("f2000000-0000-4000-8000-00000000000") +
                                       QString::number(n))
                            : SqlValue()},
                  {"original_name", QStringLiteral("file%1").arg(n)},
                  {"mime_type", mime},
                  {"kind", kind},
                  {"size_bytes", 10},
                  {"created_at", legacy::kCreatedAt},
                  {"server_version", 1}});
    }
    b.insert("attachment_transfers", {{"attachment_id", legacy::kOtherFile},
                                      {"direction", "download"},
                                      {"local_path", "blobs/f1/" + legacy::kOtherFile + ".blob"},
                                      {"state", "pending"},
                                      {"attempt_count", 0},
                                      {"created_at", legacy::kCreatedAt},
                                      {"updated_at", legacy::kCreatedAt}});
    // These two links are the same in both layouts: the event's image and the dated task's
    // document, which stays with the task wherever it goes.
    b.link(legacy::kEventLink, legacy::kImage, "person_event", legacy::kEvent, 0);
    b.link(legacy::kTaskLink, legacy::kDocument, "note", legacy::kDatedTask, 0);
    if (folded) {
        // The page's links, renumbered, the duplicate deleted; the task keeps its own link and
        // the page a copy of it.
        const QStringList order = legacy::pageLinkOrder();
        // The order of the links depends on their ids, so each one's file is looked up by id and
        // not by place.
        const QHash<QString, QString> fileOf = {{legacy::kImageLink, legacy::kImage},
                                                {legacy::kFirstNoteLink, legacy::kOtherFile},
                                                {legacy::kDuplicateLink, legacy::kOtherFile},
                                                {legacy::copiedTaskLink(), legacy::kDocument}};
        // The index becomes the position. The last of the four, at position 3, is the duplicate
        // and is written as deleted.
        for (int i = 0; i < order.size(); ++i)
            b.link(order[i], fileOf.value(order[i]), "page", legacy::kPage, i,
                   i + 1 == order.size() ? SqlValue(legacy::kRetiredAt) : SqlValue());
        // The text of these notes is now in the page body. The two tasks are not among them, since
        // they live on as rows of the journal days.
        for (const auto& id : {legacy::kFirstNote, legacy::kSecondNote})
            b.deleteNote(id, legacy::kRetiredAt);
        if (b.hasLinkedDeletes()) b.deleteNote(legacy::kPendingDeleteNote, legacy::kRetiredAt);
        // The tag belonged to the first note. Setting deleted_at passes the trigger on note_tags,
        // which looks at live links only.
        b.update("UPDATE note_tags SET deleted_at = ? WHERE id = ?",
                 {legacy::kRetiredAt, legacy::kPageNoteTag});
    } else {
        // The other file hangs on the first note and again, at position 1, on the second. Folded
        // into one page, these become two placements of the same file, the case of the duplicate
        // link.
        b.link(legacy::kImageLink, legacy::kImage, "note", legacy::kSecondNote, 0);
        b.link(legacy::kFirstNoteLink, legacy::kOtherFile, "note", legacy::kFirstNote, 0);
        b.link(legacy::kDuplicateLink, legacy::kOtherFile, "note", legacy::kSecondNote, 1);
    }

    // Full-text rows of the live entities, with the rowids SQLite gave them.
    QStringList indexed = {legacy::kJournalNote, legacy::kCancelledTask, legacy::kTimedTask,
                           legacy::kDatedTask, legacy::kUndatedTask};
    // Folded notes are deleted, so they leave the index and the page's own row below carries their
    // text.
    if (!folded) {
        indexed << legacy::kFirstNote << legacy::kSecondNote;
        if (b.hasLinkedDeletes()) indexed << legacy::kPendingDeleteNote;
    }
    // Reads the text back from the table, so the index cannot differ from the row. An id listed
    // here must have been written before.
    for (const auto& id : indexed) {
        const QString text = b.connection()
                                 .selectOne("SELECT raw_content FROM notes WHERE id = ?", {id})
                                 ->at(0)
                                 .toText();
        b.fts("note", id, {}, text);
    }
    // Before version 18 the body is empty, and the lines are found through the note rows instead.
    b.fts("document", legacy::kPage, "Garden", folded ? legacy::pageBody() : QString());
    b.fts("person", legacy::kPerson, "Ada", "Ada L.");

    b.insert("account_settings_cache", {{"singleton_id", 1},
                                        {"utc_offset", "+01:00"},
                                        {"morning_reminder_time", "08:00"},
                                        {"evening_reminder_time", "21:00"},
                                        {"locale", "en"},
                                        {"timezone_first_run_handled", 1},
                                        {"updated_at", legacy::kCreatedAt},
                                        {"server_version", 1},
                                        {"local_revision", 0}});
    // The reverse of the other guards: the table exists only below version 11.
    if (b.version() < 11)
        b.insert("encryption_transitions", {{"id", "e9000000-0000-4000-8000-000000000001"},
                                            {"entity_type", "document"},
                                            {"entity_id", legacy::kPage},
                                            {"target_state", "plaintext"},
                                            {"created_at", legacy::kCreatedAt}});
}

// Writes the outbox and the rest of the sync tables of an account. The layout follows the version
// as in writeContent(), which must have run, because the rollback snapshots are read from its
// rows.
void writeSyncState(Builder& b) {
    SqliteConnection& c = b.connection();
    const bool folded = b.pagesHoldContent();
    const bool cancelled = b.version() < 17;
    // The same spec as the stored row, so payload and snapshot show the same form of the task at
    // each version.
    const NoteSpec retired = retiredTask(legacy::kCancelledTask, "Old errand", 2048, cancelled);
    const Json none = Json::array();
    // Each mutation is created one millisecond after the one before, from t to t + 8, which gives
    // the queue a definite order.
    const qint64 t = legacy::kCreatedAt + 100;
    auto id = [](int n) {
        return QStringLiteral("70000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
    };

    // An edit of the first note and its tag, and an edit of the tag alone.
    if (folded) {
        // From version 18 on a single change of the page stands for the two mutations of the other
        // branch. Rewritten mutations have numbers from 11 up, so they cannot be confused with 1
        // to 9.
        b.outbox(id(11),
                 Json::array({change("document", legacy::kPage, pagePayload(legacy::pageBody()))}),
                 Json::array({Json{{"entity_id", utf8(legacy::kPage)},
                                   {"entity_type", "document"},
                                   {"row", nullptr}}}),
                 "pending", {}, 0, {}, t);
    } else {
        const Json tag{{"note_id", utf8(legacy::kFirstNote)}, {"tag_id", utf8(legacy::kTag)}};
        // The mutation changes a note and its tag link, while the rollback holds the note's row
        // alone.
        b.outbox(id(1),
                 Json::array({change("note", legacy::kFirstNote, notePayload(firstNote())),
                              change("note_tag", legacy::kPageNoteTag, tag)}),
                 Json::array({noteRowSnapshot(c, legacy::kFirstNote)}), "pending", {}, 0, {}, t);
        b.outbox(id(2), Json::array({change("note_tag", legacy::kPageNoteTag, tag)}), none,
                 "pending", {}, 0, {}, t + 1);
    }
    // Refused for good (already undone): an edit of the second note and the retired task.
    b.outbox(
        legacy::kFailedMutation,
        Json::array({folded ? change("document", legacy::kPage, pagePayload(legacy::pageBody()))
                            : change("note", legacy::kSecondNote, notePayload(secondNote())),
                     change("note", legacy::kCancelledTask, notePayload(retired))}),
        none, "failed", {}, 3, "validation_failed", t + 2);
    // In conflict, and queued: edits of the retired task.
    b.outbox(legacy::kConflictMutation,
             Json::array({change("note", legacy::kCancelledTask, notePayload(retired))}),
             Json::array({noteRowSnapshot(c, legacy::kCancelledTask)}), "failed", {}, 1, "conflict",
             t + 3);
    // A second edit of the same task, still waiting behind the one in conflict.
    b.outbox(folded ? id(15) : legacy::kCancelledMutation,
             Json::array({change("note", legacy::kCancelledTask, notePayload(retired))}),
             Json::array({noteRowSnapshot(c, legacy::kCancelledTask)}), "pending", {}, 0, {},
             t + 4);
    // The pending delete of a page note.
    if (b.hasLinkedDeletes()) {
        // The intent below refers to the mutation by this id, so both rows must take the same one.
        const QString mutation = folded ? id(16) : legacy::kPendingDeleteMutation;
        b.outbox(mutation, Json::array({change("note", legacy::kPendingDeleteNote, Json())}), none,
                 "pending", {}, 0, {}, t + 5);
        b.insert("linked_delete_intents", {{"mutation_id", mutation},
                                           {"entity_kind", "note"},
                                           {"entity_id", legacy::kPendingDeleteNote},
                                           {"state", "pending"},
                                           {"created_at", t + 5}});
    }
    // A retitled page, the dated task's edit, and the image link's edit.
    Json page{{"document_type", "page"}, {"journal_date", nullptr}, {"title", "Garden"}};
    // Earlier versions have no content in a page's payload, so the key is left out there rather
    // than set to null.
    if (folded) page["content"] = utf8(legacy::pageBody());
    b.outbox(id(folded ? 17 : 7), Json::array({change("document", legacy::kPage, page)}), none,
             "pending", {}, 0, {}, t + 6);
    // Computed again, not passed on: the id follows from the scope and the date, so it equals the
    // one writeContent() used.
    const QString journal2 =
        legacy::createdJournal(b.account() ? LegacyKind::account : LegacyKind::localProfile);
    Json taskChanges = Json::array();
    // The new day goes before the task that names it, in the same mutation, so the document is
    // there when the note is applied. Its base version is 0 because it was created locally.
    if (folded)
        taskChanges.push_back(change("document", journal2,
                                     Json{{"document_type", "journal"},
                                          {"journal_date", "2024-03-02"},
                                          {"title", nullptr},
                                          {"content", ""}},
                                     0));
    taskChanges.push_back(
        change("note", legacy::kDatedTask,
               notePayload(datedTask(folded ? journal2 : legacy::kPage, folded ? 0 : 3072))));
    b.outbox(id(folded ? 18 : 8), taskChanges, none, "pending", {}, 0, {}, t + 7);
    // The place of the image among the page's links, 0 to 2 depending on the ids; used as the
    // position from version 18 on, while the link has position 0 on its note before.
    const qint64 imagePosition = legacy::pageLinkOrder().indexOf(legacy::kImageLink);
    b.outbox(
        id(folded ? 19 : 9),
        Json::array({change("attachment_link", legacy::kImageLink,
                            Json{{"attachment_id", utf8(legacy::kImage)},
                                 {"display_mime_type", nullptr},
                                 {"display_name", nullptr},
                                 {"parent_id", utf8(folded ? legacy::kPage : legacy::kSecondNote)},
                                 {"parent_type", folded ? "page" : "note"},
                                 {"position", folded ? imagePosition : 0}})}),
        none, "pending", {}, 0, {}, t + 8);
    // One backup row for each of the numbers 1 to 9. The content is an empty object, as the rows
    // stand for their presence.
    if (folded) {
        for (int n = 1; n <= 9; ++n)
            b.insert("page_document_migration_backup",
                     {{"entity_type", "outbox"}, {"entity_id", id(n)}, {"row_json", "{}"}});
    }

    // Two conflicts raised by the conflicting mutation.
    const Json server{
        {"payload", notePayload(retiredTask(legacy::kCancelledTask, "Old errand", 2048, false))}};
    // Below version 17 this side is the cancelled task and the server's is the plain note. From 17
    // on both sides are the same plain note.
    const Json local{{"payload", notePayload(retired)}};
    const Json localPage{{"payload", pagePayload("Local text")}};
    const Json serverPage{{"payload", pagePayload("Server text")}};
    // Both conflicts name the one failed mutation, so whatever settles or removes it has two rows
    // to deal with.
    const std::tuple<QString, QString, QString, Json, Json> conflicts[] = {
        {legacy::kNoteConflict, "note", legacy::kCancelledTask, local, server},
        {legacy::kPageConflict, "document", legacy::kPage, localPage, serverPage}};
    for (const auto& [conflict, type, entity, localSide, serverSide] : conflicts)
        b.insert("sync_conflicts",
                 {{"conflict_id", conflict},
                  {"mutation_id", legacy::kConflictMutation},
                  {"kind", "edit_edit"},
                  {"entity_type", type},
                  {"entity_id", entity},
                  {"base_server_version", 1},
                  {"current_server_version", 2},
                  {"local_change_json", QString::fromStdString(localSide.dump())},
                  {"server_change_json", QString::fromStdString(serverSide.dump())},
                  {"local_changed_at", t},
                  {"server_changed_at", t},
                  {"created_at", t + 10}});

    b.insert("sync_cursor", {{"singleton_id", 1},
                             {"after_sequence", 42},
                             {"updated_at", t},
                             {"personal_data_generation", 0}});
    // A bootstrap caught halfway: its snapshot is at 40 while the cursor above is at 42, and there
    // is a next page to fetch.
    b.insert("bootstrap_state", {{"singleton_id", 1},
                                 {"bootstrap_id", "73000000-0000-4000-8000-000000000001"},
                                 {"snapshot_sequence", 40},
                                 {"page_cursor", "next"},
                                 {"state", "in_progress"},
                                 {"updated_at", t},
                                 {"personal_data_generation", 0}});
    // A received note that is not among the rows of notes. From version 17 on its payload is a
    // plain note, before that a cancelled task.
    if (b.version() >= 4)
        b.insert("bootstrap_entities",
                 {{"entity_type", "note"},
                  {"entity_id", "74000000-0000-4000-8000-000000000001"},
                  {"server_version", 2},
                  {"payload_json", QString::fromStdString(notePayload(retired).dump())}});
    // The owner is dropped by insert() below version 7, where the column does not exist yet.
    b.insert("shared_page_cache", {{"shared_page_id", legacy::kSharedPage},
                                   {"owner_id", QString::fromStdString(kAccount)},
                                   {"title", "Shared"},
                                   {"content", "Shared text"},
                                   {"current_version", 3},
                                   {"access_role", "owner"},
                                   {"subscribed", 1},
                                   {"updated_at", t}});
}

}  // namespace

namespace legacy {

// Goes into the header and serves as the namespace of createdJournal(), so accounts and local
// profiles get different ids for the same day.
QString scopeUuid(LegacyKind kind) {
    return kind == LegacyKind::account ? kAccountUuid : kProfileUuid;
}

// What the page's notes give when joined by blank lines, each followed by its files in the order
// of their positions: the other file after the first line, the image and the other file after the
// second. Images have the leading exclamation mark. The deleted note and the one whose delete is
// pending do not appear.
QString pageBody() {
    return QStringLiteral("First line\n\n[attachment](attachment:") + kOtherFile +
           QStringLiteral(")\n\nSecond line\n\n![attachment](attachment:") + kImage +
           QStringLiteral(")\n\n[attachment](attachment:") + kOtherFile +
           QStringLiteral(")\n\nBuy seeds\n\n[attachment](attachment:") + kDocument +
           QStringLiteral(")\n\nCall plumber");
}

// The same scope and name give the same id on each call, so the journal of the migrated layout can
// be named in advance. The date in the name is the dated task's day.
QString createdJournal(LegacyKind kind) {
    return nameBasedUuid(scopeUuid(kind), QStringLiteral("page-migration-journal:2024-03-02"));
}

// Derived from the task's own link, so the copy has an id of its own that is the same in both
// scopes.
QString copiedTaskLink() { return nameBasedUuid(kTaskLink, QStringLiteral("page-document")); }

QStringList pageLinkOrder() {
    // Renumbered by (old position, id); the other file's second placement is the duplicate.
    QStringList first = {kImageLink, kFirstNoteLink, copiedTaskLink()};
    // These three links were all at position 0, the copy counting with its task link, so the id
    // alone decides. The duplicate was at position 1 and follows them.
    std::sort(first.begin(), first.end());
    return first << kDuplicateLink;
}

}  // namespace legacy

// Expects a file without these tables, since the CREATE statements have no IF NOT EXISTS. Schema,
// rows and version number are written in one transaction.
void writeLegacyDatabase(const QString& file, LegacyKind kind, int version) {
    Builder b(file, kind, version);
    b.connection().transaction([&] {
        createSchema(b.connection(), kind, version);
        // Comes before the content because the old triggers on attachment_links read the scope
        // type from this row.
        b.insert("database_header",
                 {{"singleton_id", 1},
                  {"schema_version", version},
                  {"scope_type", kind == LegacyKind::account ? "account" : "local_profile"},
                  {"scope_uuid", legacy::scopeUuid(kind)},
                  {"created_at", legacy::kCreatedAt}});
        writeContent(b);
        if (b.account()) writeSyncState(b);
        b.connection().executeScript(QStringLiteral("PRAGMA user_version = %1").arg(version));
    });
}

// Adds rows to a database that already has its schema, so kind and version must be those it was
// written with. Pages get their text as notes and files hang on notes, the layout from before
// version 18.
void addLegacyVolume(const QString& file, LegacyKind kind, int version,
                     const LegacyVolume& volume) {
    Builder b(file, kind, version);
    // The group is the first two digits and tells the kinds of rows apart: uuid(11, 5) starts with
    // 11000000 and ends in 000000000005. Groups 10 to 17 are in use.
    auto uuid = [](int group, qint64 n) {
        return QStringLiteral("%1").arg(group, 2, 10, QLatin1Char('0')) +
               QStringLiteral("000000-0000-4000-8000-") +
               QStringLiteral("%1").arg(n, 12, 10, QLatin1Char('0'));
    };
    const bool cancelled = version < 17;
    b.connection().transaction([&] {
        // Journal days of 100 notes each; every tenth note a cancelled task.
        const int days = (volume.journalNotes + 99) / 100;
        // The number of days is rounded up, so 250 notes need three. The dates run backwards from
        // the day before kCreatedAt, one document for each.
        for (int d = 0; d < days; ++d) {
            const QString day = QDateTime::fromMSecsSinceEpoch(legacy::kCreatedAt, Qt::UTC)
                                    .addDays(-(d + 1))
                                    .toString(QStringLiteral("yyyy-MM-dd"));
            b.document(uuid(10, d), "journal", day, {}, {}, legacy::kCreatedAt);
        }
        // Note 250 belongs to day 2 and has position 50 * 1024 = 51200; positions start again at 0
        // on each day.
        for (int n = 0; n < volume.journalNotes; ++n) {
            NoteSpec note{uuid(11, n), uuid(10, n / 100), QStringLiteral("Journal line %1").arg(n),
                          qint64(n % 100) * 1024};
            if (cancelled && n % 10 == 0)
                note = retiredTask(note.id, note.text, note.position, true);
            // retiredTask() puts its note on the story's journal day, so the document has to be
            // set back to the day of this note.
            note.document = uuid(10, n / 100);
            b.note(note);
            b.fts("note", note.id, {}, note.text);
        }
        for (int p = 0; p < volume.pages; ++p) {
            b.document(uuid(12, p), "page", {}, QStringLiteral("Page %1").arg(p), {},
                       legacy::kCreatedAt);
            b.fts("document", uuid(12, p), QStringLiteral("Page %1").arg(p), {});
            for (int k = 0; k < volume.notesPerPage; ++k) {
                const qint64 n = qint64(p) * volume.notesPerPage + k;
                const NoteSpec note{uuid(13, n), uuid(12, p),
                                    QStringLiteral("Page %1 line %2").arg(p).arg(k),
                                    qint64(k + 1) * 1024};
                b.note(note);
                b.fts("note", note.id, {}, note.text);
            }
        }
        // Links and outbox rows pick their notes from this range, so both need a volume with page
        // notes.
        const qint64 pageNotes = qint64(volume.pages) * volume.notesPerPage;
        for (int l = 0; l < volume.links; ++l) {
            b.insert("attachments", {{"id", uuid(14, l)},
                                     {"content_hash", QString(64, QLatin1Char('c'))},
                                     {"kind", l % 2 ? "image" : "document"},
                                     {"size_bytes", 100},
                                     {"created_at", legacy::kCreatedAt},
                                     {"server_version", 1}});
            // The remainder starts again at the first note when there are more links than notes;
            // the test for zero avoids a division by it.
            b.link(uuid(15, l), uuid(14, l), "note", uuid(13, pageNotes ? l % pageNotes : 0), 0);
        }
        // Leaves the lambda, not the transaction by an error; the sync rows below are for
        // accounts.
        if (kind != LegacyKind::account) return;
        for (int m = 0; m < volume.outboxRows; ++m) {
            // Steps of 37 spread the edits over the pages: with 1000 notes the first are 0, 37 and
            // 74, and number 28 wraps round to 36. The product is widened before it can overflow.
            const qint64 n = pageNotes ? (qint64(m) * 37) % pageNotes : 0;
            // Dividing by the notes per page gives the page that holds the note, so with 50 of
            // them note 74 is on page 1. The lower bound of 1 prevents a division by zero.
            const NoteSpec note{uuid(13, n), uuid(12, int(n / std::max(1, volume.notesPerPage))),
                                QStringLiteral("Edited %1").arg(m), 1024};
            // The first mutations, as many as there are conflicts, are the failed ones; the rest
            // stay pending.
            const bool conflicted = m < volume.conflicts;
            // The payload carries the edited text while the snapshot is read from the row, which
            // has to exist.
            b.outbox(uuid(16, m), Json::array({change("note", note.id, notePayload(note))}),
                     Json::array({noteRowSnapshot(b.connection(), note.id)}),
                     conflicted ? "failed" : "pending", {}, conflicted ? 1 : 0,
                     conflicted ? SqlValue("conflict") : SqlValue(), legacy::kCreatedAt + m);
            if (conflicted)
                b.insert("sync_conflicts",
                         {{"conflict_id", uuid(17, m)},
                          {"mutation_id", uuid(16, m)},
                          {"kind", "edit_edit"},
                          {"entity_type", "note"},
                          {"entity_id", note.id},
                          {"base_server_version", 1},
                          {"current_server_version", 2},
                          {"local_change_json",
                           QString::fromStdString(Json{{"payload", notePayload(note)}}.dump())},
                          {"server_change_json", "{}"},
                          {"local_changed_at", legacy::kCreatedAt},
                          {"server_changed_at", legacy::kCreatedAt},
                          {"created_at", legacy::kCreatedAt}});
        }
    });
}

// Gives one text per table, index and trigger, so two schemas are alike when their maps are equal.
// A table's column order counts. Its CHECK constraints and options are not part of the text, so a
// difference there does not show.
std::map<QString, QString> describeSchema(SqliteConnection& c) {
    // Removes what may differ in writing but not in meaning. White space goes first, which is why
    // the next pattern is spelled IFNOTEXISTS. Spaces inside quoted messages vanish too, so texts
    // that differ in those alone count as equal.
    auto bare = [](QString sql) {
        static const QRegularExpression space(QStringLiteral("\\s+"));
        sql.remove(space).remove(QLatin1Char('"'));
        sql.remove(QStringLiteral("IFNOTEXISTS"));
        while (sql.endsWith(QLatin1Char(';'))) sql.chop(1);
        return sql;
    };
    // By name: the column numbers follow the table's column order.
    auto indexColumns = [&](const QString& index) {
        QStringList names;
        for (const auto& row : c.select(QStringLiteral("PRAGMA index_info(\"%1\")").arg(index)))
            names << row.text("name");
        return names.join(QStringLiteral(", "));
    };
    std::map<QString, QString> shape;
    // Internal names are left out except for indexes: the automatic ones stand for UNIQUE and
    // PRIMARY KEY constraints, which would otherwise be missed.
    for (const auto& entity : c.select(QStringLiteral(
             "SELECT type, name, tbl_name, sql FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' "
             "OR type = 'index'"))) {
        const QString type = entity.at(0).toText();
        const QString name = entity.at(1).toText();
        QString description;
        if (type == QLatin1String("table")) {
            QStringList columns;
            for (const auto& row : c.select(QStringLiteral("PRAGMA table_info(\"%1\")").arg(name)))
                columns << QStringLiteral("%1 %2 %3 %4 %5")
                               .arg(row.text("name"), row.text("type"), row.text("notnull"),
                                    row["dflt_value"].isNull() ? QStringLiteral("NULL")
                                                               : row.text("dflt_value"),
                                    row.text("pk"));
            description = QStringLiteral("columns: ") + columns.join(QStringLiteral("; ")) +
                          QStringLiteral(" | foreign keys: ");
            QStringList keys;
            for (const auto& row :
                 c.select(QStringLiteral("PRAGMA foreign_key_list(\"%1\")").arg(name)))
                keys << QStringLiteral("%1 -> %2(%3) %4 %5 %6")
                            .arg(row.text("from"), row.text("table"), row.text("to"),
                                 row.text("on_update"), row.text("on_delete"), row.text("match"));
            // Sorted because the order in which SQLite lists foreign keys follows the way the
            // table was declared.
            keys.sort();
            description += keys.join(QStringLiteral("; "));
        } else if (type == QLatin1String("index")) {
            QStringList listed;
            // The list covers all indexes of the table, so the row of this one is picked by name.
            // Its origin tells a CREATE INDEX from a constraint.
            for (const auto& row :
                 c.select(QStringLiteral("PRAGMA index_list(\"%1\")").arg(entity.at(2).toText())))
                if (row.text("name") == name)
                    listed << QStringLiteral("unique %1 origin %2 partial %3")
                                  .arg(row.text("unique"), row.text("origin"), row.text("partial"));
            // Automatic indexes have no statement of their own, so their SQL part is empty and the
            // columns and flags have to tell them apart.
            description =
                QStringLiteral("on %1: %2 | columns: %3 | sql: %4")
                    .arg(entity.at(2).toText(), listed.join(QLatin1Char(',')), indexColumns(name),
                         entity.at(3).isNull() ? QString() : bare(entity.at(3).toText()));
        } else {
            description =
                QStringLiteral("on %1: %2").arg(entity.at(2).toText(), bare(entity.at(3).toText()));
        }
        // The type is part of the key, so entities of different types are kept apart and listed by
        // type.
        shape[type + QLatin1Char(' ') + name] = description;
    }
    return shape;
}

}  // namespace vellumby::test

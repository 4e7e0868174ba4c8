/*
 * Saves and deletes notes together with what hangs on them: tags, attachment links and search
 * entries, plus the journal documents that hold notes. A save first plans its tag refresh by reads
 * alone, checks that the result fits one mutation, then writes the note, reads it back to record
 * the change, and last updates the search entry and the tags. A deletion runs the other way, from
 * attachments and tag links to the note row. Synced rows are captured for rollback before the
 * statement that changes them. The deletions also come as steps that can be divided into smaller
 * ones.
 */
#include "data/repositories/note_rows.h"

#include <QRegularExpression>
#include <algorithm>

#include "data/repositories/plaintext_fts_rows.h"
#include "data/sync/sync_v5_replica_applier.h"
#include "domain/entities/record_values.h"
#include "sync/contracts/sync_v5_contract.h"
#include "sync/contracts/sync_v5_title_key.h"
#include "utils/errors.h"
#include "utils/format_error.h"
#include "utils/list_positions.h"
#include "utils/name_based_uuid.h"

namespace vellumby {

namespace {

SqlValue optionalText(const std::optional<QString>& value) {
    return value ? SqlValue(*value) : SqlValue();
}

nlohmann::ordered_json jsonText(const SqlValue& value) {
    return value.isNull() ? nlohmann::ordered_json(nullptr)
                          : nlohmann::ordered_json(value.toText().toStdString());
}

// Writes a note over its stored row (live or deleted): the given columns, updated_at, a live
// deleted_at and the next local revision; created_at and server_version stay. SQLite rewrites
// the entries of every index over a column named in SET, changed or not, and each rewritten
// entry dirties a page that the commit writes to the log and syncs, so the columns of the
// notes indexes are named only when a column of their group changes. The groups keep the
// number of statement texts small.
void updateStoredNote(DriftWriteContext& context, const SqlRow& stored, const QStringList& columns,
                      const SqlArgs& values, qint64 updatedAt) {
    // A group is named or left out as a whole. When only position moves from 1024 to 2048,
    // document_id is set too, although it is the same, while kind, category_id, person_id and the
    // others of their groups stay out of the statement.
    static const QList<QStringList> indexedGroups = {
        {QStringLiteral("document_id"), QStringLiteral("position")},
        {QStringLiteral("kind"), QStringLiteral("task_status"), QStringLiteral("scheduled_at"),
         QStringLiteral("scheduled_on")},
        {QStringLiteral("category_id")},
        {QStringLiteral("person_id")}};
    // Finds the new value through the column's place in `columns`, so each column of a group must
    // be in that list, and `values` must run parallel to it: for a missing column indexOf gives
    // -1, which is no index into `values`.
    auto changed = [&](const QString& column) {
        return !(stored[column] == values[size_t(columns.indexOf(column))]);
    };
    QStringList sets;
    SqlArgs args;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const QString& column = columns[i];
        const auto group = std::find_if(
            indexedGroups.begin(), indexedGroups.end(),
            [&](const QStringList& columnsOfIndex) { return columnsOfIndex.contains(column); });
        // Columns outside the groups, such as raw_content, are set on each save whether they
        // changed or not.
        if (group != indexedGroups.end() && std::none_of(group->begin(), group->end(), changed))
            continue;
        sets << column + QStringLiteral(" = ?");
        args.push_back(values[size_t(i)]);
    }
    sets << QStringLiteral("updated_at = ?");
    args.push_back(updatedAt);
    // A live row already has NULL here, so deleted_at is named only for a row that this save
    // brings back.
    if (!stored[QStringLiteral("deleted_at")].isNull()) sets << QStringLiteral("deleted_at = NULL");
    sets << QStringLiteral("local_revision = local_revision + 1");
    // The id is bound last because its placeholder stands in the WHERE clause; the deleted_at and
    // local_revision parts bind no argument.
    args.push_back(stored[QStringLiteral("id")]);
    context.execute(QStringLiteral("UPDATE notes SET ") + sets.join(QStringLiteral(", ")) +
                        QStringLiteral(" WHERE id = ?"),
                    args, {QStringLiteral("notes")});
}

// One hashtag's tag in a tag refresh.
struct WantedTag {
    QString id;
    QString name;
    QString key;
    bool writeTag = false;  // no live tag has the key: the tag row is inserted or revived
    // The server_version of the stored row with this id, or 0 when there is no such row. It is
    // filled only together with `writeTag`, since it serves only as the base of the tag's own
    // change.
    qint64 tagServerVersion = 0;
    bool linked = false;  // the note already has a live link to the tag
};

// What a tag refresh of one note will change, read before anything is written.
struct TagRefresh {
    std::vector<WantedTag> wanted;
    // The note's live links to tags that its text no longer names, each with the id and
    // server_version that deleteTagLink reads.
    SqlRows staleLinks;

    std::size_t changeCount() const {
        std::size_t count = staleLinks.size();
        // A text with one new tag and one live but unlinked tag, on a note with one stale link,
        // counts 1 + 2 + 1 = 4: the stale link, the new tag with its link, and the link to the
        // live tag.
        for (const auto& tag : wanted) count += (tag.writeTag ? 1 : 0) + (tag.linked ? 0 : 1);
        return count;
    }
};

// Compares the hashtags of `text` with the live tags and the note's live links and only reads, so
// the caller can still refuse the save. The plan holds as long as nothing else changes the tag and
// link tables before applyTagRefresh runs.
TagRefresh planTagRefresh(DriftWriteContext& context, const QString& noteId, const QString& text) {
    TagRefresh refresh;
    // Tags by key in order of first occurrence; the last hashtag of a key names the tag.
    for (const auto& tag : NoteRows::hashtags(text)) {
        QString key;
        try {
            key = normalizeSyncV5TitleKey(tag);
        } catch (const FormatError&) {
            // A hashtag made only of characters that the key removes names no tag; it must
            // not make the whole note unsaveable.
            continue;
        }
        const auto same = std::find_if(refresh.wanted.begin(), refresh.wanted.end(),
                                       [&](const WantedTag& wanted) { return wanted.key == key; });
        if (same != refresh.wanted.end()) {
            // The id was found or derived from the key alone, so it stays. The name reaches the
            // table only when the tag row is written; a tag that is already live keeps the name it
            // has.
            same->name = tag;
            continue;
        }
        WantedTag wanted;
        wanted.name = tag;
        wanted.key = key;
        // A live tag of the key is used whatever its id (tags copied from another scope keep
        // their own ids); only one live tag per key can exist.
        if (const auto live = context.selectOne(
                QStringLiteral("SELECT id FROM tags WHERE name_key = ? AND deleted_at IS NULL"),
                {key})) {
            wanted.id = live->text(QStringLiteral("id"));
        } else {
            // The id follows from the scope and the key, so the same hashtag gives the same id
            // again after its tag was deleted. The read below therefore does not filter on
            // deleted_at: it finds the old row, whose version becomes the base of the change that
            // revives it.
            wanted.id = nameBasedUuid(context.scope().uuid(), QStringLiteral("tag:") + key);
            const auto row = context.selectOne(
                QStringLiteral("SELECT server_version FROM tags WHERE id = ?"), {wanted.id});
            wanted.writeTag = true;
            wanted.tagServerVersion = row ? row->at(0).toInt64() : 0;
        }
        refresh.wanted.push_back(std::move(wanted));
    }

    const auto links = context.select(
        QStringLiteral(
            "SELECT nt.id, nt.tag_id, nt.server_version FROM note_tags nt WHERE nt.note_id = ? AND "
            "nt.deleted_at IS NULL"),
        {noteId});
    for (const auto& link : links) {
        const QString tagId = link.text(QStringLiteral("tag_id"));
        const auto wanted = std::find_if(refresh.wanted.begin(), refresh.wanted.end(),
                                         [&](const WantedTag& tag) { return tag.id == tagId; });
        // A tag whose row must be revived can match too, if a live link to it is still there; then
        // the tag row is written and the link is left as it is.
        if (wanted != refresh.wanted.end()) {
            wanted->linked = true;
        } else {
            refresh.staleLinks.push_back(link);
        }
    }
    return refresh;
}

// In an account the whole write becomes one outbox mutation, which holds at most
// `SyncV5Contract::maxChangesPerMutation` changes; `otherChanges` are those the save records
// besides the tag refresh (the write's earlier changes included).
void checkTagRefreshFits(const DriftWriteContext& context, const TagRefresh& refresh,
                         std::size_t otherChanges) {
    if (!context.isAccount()) return;
    constexpr std::size_t limit = SyncV5Contract::maxChangesPerMutation;
    if (otherChanges + refresh.changeCount() <= limit) return;
    // A new tag costs two changes (the tag and the note's link to it).
    const std::size_t fixed = otherChanges + refresh.staleLinks.size();
    // With a limit of 10, 3 other changes and 2 stale links, `fixed` is 5 and (10 - 5) / 2 gives 2
    // new tags. The test for `fixed >= limit` comes first because the sizes are unsigned and the
    // subtraction would wrap round instead of going below zero.
    throw TooManyNewTags(fixed >= limit ? 0 : int((limit - fixed) / 2));
}

// Deletes one live tag link, read with its id and server_version.
void deleteTagLink(DriftWriteContext& context, const SqlRow& link) {
    const QString linkId = link.text(QStringLiteral("id"));
    context.captureRollback(SyncV5EntityType::noteTag, linkId);
    context.execute(QStringLiteral("UPDATE note_tags SET deleted_at = ? WHERE id = ?"),
                    {context.nowEpochMs(), linkId}, {QStringLiteral("note_tags")});
    context.deleteChange(SyncV5EntityType::noteTag, linkId,
                         link.integer(QStringLiteral("server_version")));
}

// Carries out the plan: stale links go first, then each tag is written before the link that refers
// to its id. In an account the caller checks the size beforehand with checkTagRefreshFits.
void applyTagRefresh(DriftWriteContext& context, const QString& noteId, const TagRefresh& refresh) {
    for (const auto& link : refresh.staleLinks) deleteTagLink(context, link);

    for (const auto& tag : refresh.wanted) {
        if (tag.writeTag) {
            context.captureRollback(SyncV5EntityType::tag, tag.id);
            // One statement serves both cases: an unknown id is inserted, a stored one gets the
            // new name and key and becomes live. On a conflict created_at and server_version keep
            // their stored values, as the update does not name them.
            context.execute(
                QStringLiteral(
                    "INSERT INTO tags (id, name, name_key, created_at, updated_at, deleted_at, "
                    "server_version) VALUES (?, ?, ?, ?, ?, NULL, 1) ON CONFLICT(id) DO UPDATE SET "
                    "name = excluded.name, name_key = excluded.name_key, updated_at = "
                    "excluded.updated_at, deleted_at = NULL"),
                {tag.id, tag.name, tag.key, context.nowEpochMs(), context.nowEpochMs()},
                {QStringLiteral("tags")});
            nlohmann::ordered_json payload;
            payload["name"] = tag.name.toStdString();
            // The base is the version found while planning, so a tag that had no row is recorded
            // with 0, not with the 1 that the INSERT puts into the column.
            context.upsertChange(SyncV5EntityType::tag, tag.id, tag.tagServerVersion, payload);
        }
        if (tag.linked) continue;
        // Derived from the note and the tag, so tagging a note again with a tag it once had meets
        // the earlier row and revives it through ON CONFLICT.
        const QString linkId = nameBasedUuid(noteId, QStringLiteral("tag:") + tag.id);
        // Read before the INSERT: afterwards a new link would show version 1, and its change would
        // no longer be based on 0.
        const auto link = context.selectOne(
            QStringLiteral("SELECT server_version FROM note_tags WHERE id = ?"), {linkId});
        context.captureRollback(SyncV5EntityType::noteTag, linkId);
        context.execute(
            QStringLiteral("INSERT INTO note_tags (id, note_id, tag_id, created_at, deleted_at, "
                           "server_version) VALUES (?, ?, ?, ?, NULL, 1) ON CONFLICT(id) DO UPDATE "
                           "SET deleted_at = NULL"),
            {linkId, noteId, tag.id, context.nowEpochMs()}, {QStringLiteral("note_tags")});
        nlohmann::ordered_json payload;
        payload["note_id"] = noteId.toStdString();
        payload["tag_id"] = tag.id.toStdString();
        context.upsertChange(SyncV5EntityType::noteTag, linkId, link ? link->at(0).toInt64() : 0,
                             payload);
    }
}

}  // namespace

std::optional<QString> NoteRows::nullableCalendarDate(const std::optional<QDate>& date) {
    if (!date) return std::nullopt;
    return calendarDateText(*date);
}

std::optional<QDate> NoteRows::optionalCalendarDate(const SqlValue& value) {
    if (value.isNull()) return std::nullopt;
    return calendarDateFromText(value.toText());
}

// True when either date column holds a text that listedCalendarDate does not accept. A null column
// means that there is no date and does not count.
bool NoteRows::scheduledOnUnlistedDate(const SqlRow& row) {
    for (const QString& column :
         {QStringLiteral("scheduled_on"), QStringLiteral("scheduled_local_date")}) {
        const SqlValue& value = row[column];
        if (!value.isNull() && !listedCalendarDate(value.toText())) return true;
    }
    return false;
}

// Builds the synced form of a note from its stored columns. Each key is set on each call and in
// the same order, with JSON null for a null column, so two rows with equal values give equal
// payloads; recordNoteUpsert relies on that. Columns such as updated_at and local_revision are
// left out, so a difference in them alone is no change.
nlohmann::ordered_json NoteRows::notePayloadFromRow(const SqlRow& row) {
    nlohmann::ordered_json payload;
    payload["document_id"] = jsonText(row["document_id"]);
    payload["raw_content"] = jsonText(row["raw_content"]);
    payload["kind"] = jsonText(row["kind"]);
    payload["task_status"] = jsonText(row["task_status"]);
    const auto& at = row["scheduled_at"];
    // The column holds milliseconds since the epoch while the payload carries a UTC instant as
    // text: 0 becomes midnight at the start of 1970.
    payload["scheduled_at"] =
        at.isNull() ? nlohmann::ordered_json(nullptr)
                    : nlohmann::ordered_json(
                          SyncV5Contract::canonicalUtcInstantOfEpochMs(at.toInt64()).toStdString());
    payload["scheduled_on"] = jsonText(row["scheduled_on"]);
    payload["scheduled_local_date"] = jsonText(row["scheduled_local_date"]);
    payload["scheduled_local_time"] = jsonText(row["scheduled_local_time"]);
    payload["utc_offset"] = jsonText(row["utc_offset"]);
    payload["has_explicit_time"] = row["has_explicit_time"].toInt64() == 1;
    payload["recurrence_rule"] = jsonText(row["recurrence_rule"]);
    payload["category_id"] = jsonText(row["category_id"]);
    payload["person_id"] = jsonText(row["person_id"]);
    payload["reminder_id"] = jsonText(row["reminder_id"]);
    payload["important_date_id"] = jsonText(row["important_date_id"]);
    payload["position"] = row["position"].toInt64();
    return payload;
}

void NoteRows::recordNoteUpsert(DriftWriteContext& context, const std::optional<SqlRow>& before,
                                const SqlRow& written) {
    nlohmann::ordered_json payload = notePayloadFromRow(written);
    // Saving a live note with the same synced values records nothing, even though updated_at and
    // local_revision have moved on. If the earlier row was deleted, the change is recorded despite
    // equal payloads, because the note coming back is itself the change.
    if (before && (*before)[QStringLiteral("deleted_at")].isNull() &&
        notePayloadFromRow(*before) == payload)
        return;
    context.upsertChange(SyncV5EntityType::note, written.text(QStringLiteral("id")),
                         before ? before->integer(QStringLiteral("server_version")) : 0,
                         std::move(payload));
}

// An absent title or journal date is written as JSON null, so the keys are the same for each
// document; an empty title stays an empty string and is not turned into null.
nlohmann::ordered_json NoteRows::documentPayload(const QString& documentType,
                                                 const std::optional<QString>& title,
                                                 const QString& content,
                                                 const std::optional<QString>& journalDate) {
    nlohmann::ordered_json payload;
    payload["document_type"] = documentType.toStdString();
    payload["content"] = content.toStdString();
    payload["journal_date"] = journalDate ? nlohmann::ordered_json(journalDate->toStdString())
                                          : nlohmann::ordered_json(nullptr);
    payload["title"] =
        title ? nlohmann::ordered_json(title->toStdString()) : nlohmann::ordered_json(nullptr);
    return payload;
}

// Inserts the note or writes it over the stored row of the same id. With `preserveTaskMetadata`, a
// stored row of kind "task" keeps its task columns, kind included, and the corresponding values in
// `note` are ignored; for a new note or another kind the flag has no effect.
void NoteRows::upsertNote(DriftWriteContext& context, const NoteWrite& note,
                          bool preserveTaskMetadata) {
    if (!context.selectOne(
            QStringLiteral("SELECT id FROM documents WHERE id = ? AND deleted_at IS NULL"),
            {note.documentId})) {
        throw StateError(QStringLiteral("Document ") + note.documentId +
                         QStringLiteral(" does not exist"));
    }
    // Everything the tag refresh will change is known before the first statement runs, so a
    // save that cannot become one outbox mutation is refused with nothing written.
    const TagRefresh tagRefresh = planTagRefresh(context, note.id, note.rawContent);
    // The 1 stands for the note's own change, counted before it is known whether recordNoteUpsert
    // will need it. With 4 changes already recorded and a refresh of 3, the sum held against the
    // limit is 4 + 1 + 3 = 8.
    checkTagRefreshFits(context, tagRefresh, context.changes().size() + 1);
    // Deleted rows are read as well, so saving a deleted note's id updates that row and makes it
    // live again instead of inserting a second one with the same id.
    const auto existing =
        context.selectOne(QStringLiteral("SELECT * FROM notes WHERE id = ?"), {note.id});
    const bool keepTaskFields = preserveTaskMetadata && existing &&
                                existing->text(QStringLiteral("kind")) == QLatin1String("task");
    const qint64 createdAt = existing ? existing->integer(QStringLiteral("created_at"))
                                      : note.createdAtMs.value_or(context.nowEpochMs());
    const qint64 updatedAt = note.updatedAtMs.value_or(context.nowEpochMs());

    context.captureRollback(SyncV5EntityType::note, note.id, existing);

    // The 13 task columns, from the write or kept from the stored task.
    static const QStringList taskColumns = {"kind",
                                            "task_status",
                                            "scheduled_at",
                                            "scheduled_on",
                                            "scheduled_local_date",
                                            "scheduled_local_time",
                                            "utc_offset",
                                            "has_explicit_time",
                                            "recurrence_rule",
                                            "category_id",
                                            "person_id",
                                            "reminder_id",
                                            "important_date_id"};
    SqlArgs task;
    if (keepTaskFields) {
        for (const auto& column : taskColumns) task.push_back((*existing)[column]);
    } else {
        // The order must be that of `taskColumns`, since names and values are paired only by
        // index. has_explicit_time is derived, not given: it is 1 when the write has an instant in
        // `scheduledAtMs`, and 0 for a note with only a date or no schedule.
        task = {note.kind,
                optionalText(note.taskStatus),
                note.scheduledAtMs ? SqlValue(*note.scheduledAtMs) : SqlValue(),
                optionalText(nullableCalendarDate(note.scheduledOn)),
                optionalText(nullableCalendarDate(note.scheduledLocalDate)),
                optionalText(note.scheduledLocalTime),
                optionalText(note.utcOffset),
                note.scheduledAtMs ? 1 : 0,
                optionalText(note.recurrenceRule),
                optionalText(note.categoryId),
                optionalText(note.personId),
                optionalText(note.reminderId),
                optionalText(note.importantDateId)};
    }
    // The written columns after the id, with their values in the same order.
    static const QStringList columns =
        QStringList{"document_id", "raw_content"} + taskColumns + QStringList{"position"};
    SqlArgs values = {note.documentId, note.rawContent};
    values.insert(values.end(), task.begin(), task.end());
    values.push_back(note.position);
    if (existing) {
        updateStoredNote(context, *existing, columns, values, updatedAt);
    } else {
        // The counts must agree: `columns` has 2 + 13 + 1 = 16 names, so there are 1 + 16 + 2 = 19
        // arguments, and the text has one placeholder for the id and 16 + 2 repeated ones. A
        // column added to `columns` needs its value at the same place in `values`.
        SqlArgs args = {note.id};
        args.insert(args.end(), values.begin(), values.end());
        args.insert(args.end(), {createdAt, updatedAt});
        context.execute(QStringLiteral("INSERT INTO notes (id, ") +
                            columns.join(QStringLiteral(", ")) +
                            QStringLiteral(", created_at, updated_at, deleted_at, server_version, "
                                           "local_revision) VALUES (?") +
                            QStringLiteral(", ?").repeated(columns.size() + 2) +
                            QStringLiteral(", NULL, 1, 1)"),
                        args, {QStringLiteral("notes")});
    }

    // The change is built from the row as stored, so it also carries task columns kept from
    // before, and both sides of the comparison in recordNoteUpsert come from the same kind of row.
    const auto written =
        context.selectOne(QStringLiteral("SELECT * FROM notes WHERE id = ?"), {note.id});
    recordNoteUpsert(context, existing, *written);
    replaceFts(context, QStringLiteral("note"), note.id, QString(), note.rawContent);
    // Runs after the note has been written and its change recorded, because the new links name the
    // note's id.
    applyTagRefresh(context, note.id, tagRefresh);
}

// A tag runs from the # to the next white space, # or one of the listed punctuation marks, and
// needs at least one character: "#a#b, #c.d" gives a, b and c. The Unicode option widens \s to
// white space outside ASCII.
const QRegularExpression& NoteRows::hashtagPattern() {
    static const QRegularExpression pattern(QStringLiteral("#([^\\s#.,!?;:]+)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// Drops only exact repeats, in order of first occurrence: "#home #Home #home" gives home and Home.
// Spellings that share a key are brought together later, in planTagRefresh.
QStringList NoteRows::hashtags(const QString& text) {
    QStringList tags;
    auto it = hashtagPattern().globalMatch(text);
    while (it.hasNext()) {
        const QString tag = it.next().captured(1).trimmed();
        if (!tag.isEmpty() && !tags.contains(tag)) tags << tag;
    }
    return tags;
}

// Keeps the number apart from the message, so that a caller can use it without parsing text. It is
// 0 when the save's other changes already fill the mutation.
TooManyNewTags::TooManyNewTags(int maxNewTags)
    : Error(QStringLiteral("One save can add at most %1 new tags").arg(maxNewTags)),
      maxNewTags_(maxNewTags) {}

// Refreshes the tags without saving the note, so no 1 is added for a note change in the size
// check. It does not look whether the note exists or is live; that is up to the caller.
void NoteRows::updateNoteTags(DriftWriteContext& context, const QString& noteId,
                              const QString& text) {
    const TagRefresh refresh = planTagRefresh(context, noteId, text);
    checkTagRefreshFits(context, refresh, context.changes().size());
    applyTagRefresh(context, noteId, refresh);
}

void NoteRows::replaceFts(DriftWriteContext& context, const QString& entityType,
                          const QString& entityId, const QString& title, const QString& body) {
    PlaintextFtsRows::replace(context, entityType, entityId, title, body);
}

void NoteRows::deleteFts(DriftWriteContext& context, const QString& entityType,
                         const QString& entityId) {
    PlaintextFtsRows::remove(context, entityType, entityId);
}

// Expects an id that has no row yet and a day without a live journal document, which
// journalDocumentOfDay makes sure of before it calls. The recorded change is based on version 0,
// as for any new row.
void NoteRows::insertJournalDocument(DriftWriteContext& context, const QString& documentId,
                                     const QDate& date) {
    const QString journalDate = calendarDateText(date);
    context.captureRollback(SyncV5EntityType::document, documentId);
    context.execute(
        QStringLiteral(
            "INSERT INTO documents (id, document_type, journal_date, title, title_key, "
            "content, created_at, updated_at, deleted_at, server_version, local_revision) "
            "VALUES (?, 'journal', ?, NULL, NULL, '', ?, ?, NULL, 1, 1)"),
        {documentId, journalDate, context.nowEpochMs(), context.nowEpochMs()},
        {QStringLiteral("documents")});
    context.upsertChange(
        SyncV5EntityType::document, documentId, 0,
        documentPayload(QStringLiteral("journal"), std::nullopt, QString(), journalDate));
}

// Gives the id of the day's live journal document and creates the document when there is none. The
// result may differ from `documentId`, so the caller must go on with the returned id.
QString NoteRows::journalDocumentOfDay(DriftWriteContext& context, const QDate& date,
                                       const QString& documentId) {
    if (const auto day = context.selectOne(
            QStringLiteral("SELECT id FROM documents WHERE document_type = 'journal' AND "
                           "journal_date = ? AND deleted_at IS NULL"),
            {calendarDateText(date)})) {
        return day->text(QStringLiteral("id"));
    }
    QString id = documentId;
    // Looks at deleted rows too: an id that any document has used cannot be inserted again, so a
    // new random one takes its place.
    if (context.selectOne(QStringLiteral("SELECT id FROM documents WHERE id = ?"), {id}))
        id = context.nextUuid();
    insertJournalDocument(context, id, date);
    return id;
}

qint64 NoteRows::notePosition(DriftWriteContext& context, const QString& noteId,
                              const QString& documentId, qint64 requested) {
    if (context
            .select(QStringLiteral("SELECT id FROM notes WHERE document_id = ? AND position = ? "
                                   "AND deleted_at IS NULL AND id != ?"),
                    {documentId, requested, noteId})
            .empty()) {
        return requested;
    }
    // The place is another note's now (the record was read before a synchronization moved the
    // notes): a note of this document keeps its own place, any other goes to the end.
    if (const auto stored = context.selectOne(
            QStringLiteral("SELECT position FROM notes WHERE id = ? AND document_id = ? AND "
                           "deleted_at IS NULL"),
            {noteId, documentId}))
        return stored->at(0).toInt64();
    // MAX cannot be null here: this point is reached only when the first query found another live
    // note of the document.
    const auto max =
        context.selectOne(QStringLiteral("SELECT MAX(position) AS max_position FROM notes WHERE "
                                         "document_id = ? AND deleted_at IS NULL"),
                          {documentId});
    return positionAfter(max->at(0).toInt64(), 1024);
}

namespace {

// Gives no row for a deleted note, which makes a repeated deletion do nothing, and otherwise the
// version on which the deletion's change is based.
const QString kLiveNote =
    QStringLiteral("SELECT server_version FROM notes WHERE id = ? AND deleted_at IS NULL");

void deleteTagLinks(DriftWriteContext& context, const QString& noteId) {
    for (const auto& link :
         context.select(QStringLiteral("SELECT id, server_version FROM note_tags WHERE note_id = ? "
                                       "AND deleted_at IS NULL"),
                        {noteId})) {
        deleteTagLink(context, link);
    }
}

// The note row itself, once what hangs on it is gone; also while its document is deleted here
// until a pull settles it (the user's delete stays, whether the document comes back or not).
void deleteNoteRow(DriftWriteContext& context, const QString& noteId, qint64 serverVersion) {
    context.captureRollback(SyncV5EntityType::note, noteId);
    // The unit is built on the write's own connection and client time, so what it does belongs to
    // the same transaction. The callback performs the UPDATE and reports whether it changed a row.
    SyncV5StoreUnit unit(context.connection(), context.nowEpochMs());
    SyncV5LiveParents::deleteUnderDeletedParent(unit, SyncV5EntityType::note, noteId, [&] {
        return context.execute(QStringLiteral("UPDATE notes SET deleted_at = ?, updated_at = ?, "
                                              "local_revision = local_revision + 1 WHERE id = ?"),
                               {context.nowEpochMs(), context.nowEpochMs(), noteId},
                               {QStringLiteral("notes")}) > 0;
    });
    NoteRows::deleteFts(context, QStringLiteral("note"), noteId);
    context.deleteChange(SyncV5EntityType::note, noteId, serverVersion);
}

// The live links of the parents with their live attachments, in link id order; with
// `attachmentId`, only that attachment's.
SqlRows parentLinks(DriftWriteContext& context, const QList<QPair<QString, QString>>& parents,
                    const std::optional<QString>& attachmentId) {
    // Without parents, parentConditions would give an empty pair of parentheses, which is not
    // valid SQL.
    if (parents.isEmpty()) return {};
    SqlArgs args;
    QString sql = QStringLiteral(
                      "SELECT l.id AS link_id, l.server_version AS link_server_version, a.id AS "
                      "attachment_id, a.server_version AS attachment_server_version, "
                      "a.storage_key FROM attachment_links l JOIN attachments a ON a.id = "
                      "l.attachment_id WHERE l.deleted_at IS NULL AND a.deleted_at IS NULL AND ") +
                  NoteRows::parentConditions(QStringLiteral("l."), parents, args);
    // This condition comes after those of the parents, so its argument is appended after the ones
    // that parentConditions has added.
    if (attachmentId) {
        sql += QStringLiteral(" AND a.id = ?");
        args.push_back(*attachmentId);
    }
    return context.select(sql + QStringLiteral(" ORDER BY l.id"), args);
}

}  // namespace

// Attachments and tag links go first and the note row last. All of them are only marked as
// deleted, so their rows stay in the tables.
void NoteRows::deleteNoteWithLinks(DriftWriteContext& context, const QString& noteId) {
    const auto note = context.selectOne(kLiveNote, {noteId});
    if (!note) return;
    deleteAttachmentsForParents(context, {{QStringLiteral("note"), noteId}});
    deleteTagLinks(context, noteId);
    deleteNoteRow(context, noteId, note->at(0).toInt64());
}

// For the alias "l." and two parents the text is "((l.parent_type = ? AND l.parent_id = ?) OR
// (l.parent_type = ? AND l.parent_id = ?))", and four values are added to `args` in that order.
// The outer parentheses keep the OR together when the caller joins the text to other conditions
// with AND. Arguments of earlier placeholders must already be in `args`.
QString NoteRows::parentConditions(const QString& linkAlias,
                                   const QList<QPair<QString, QString>>& parents, SqlArgs& args) {
    QStringList conditions;
    for (const auto& [type, id] : parents) {
        conditions << QStringLiteral("(%1parent_type = ? AND %1parent_id = ?)").arg(linkAlias);
        args.push_back(type);
        args.push_back(id);
    }
    return QLatin1Char('(') + conditions.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

// Works in two passes: first the links of the given parents are marked as deleted, then each
// attachment they led to, if no live link is left. A file attached to notes A and B thus survives
// the deletion of A and goes with that of B. With `attachmentId`, only that attachment and its
// links to these parents are touched.
void NoteRows::deleteAttachmentsForParents(DriftWriteContext& context,
                                           const QList<QPair<QString, QString>>& parents,
                                           const std::optional<QString>& attachmentId) {
    if (parents.isEmpty()) return;
    const auto rows = parentLinks(context, parents, attachmentId);
    if (rows.empty()) return;
    // In an account, an attachment without a storage_key gets no recorded change, and neither do
    // its links; their rows are marked as deleted all the same. In a local profile this is true
    // for each row.
    auto recorded = [&](const SqlRow& row) {
        return !(context.isAccount() && row[QStringLiteral("storage_key")].isNull());
    };
    QStringList attachments;
    // The pointers lead into `rows`, which must stay unchanged until the second loop has finished.
    QHash<QString, const SqlRow*> attachmentRows;
    for (const auto& row : rows) {
        const QString linkId = row.text(QStringLiteral("link_id"));
        context.captureRollback(SyncV5EntityType::attachmentLink, linkId);
        context.execute(QStringLiteral("UPDATE attachment_links SET deleted_at = ? WHERE id = ?"),
                        {context.nowEpochMs(), linkId}, {QStringLiteral("attachment_links")});
        if (recorded(row))
            context.deleteChange(SyncV5EntityType::attachmentLink, linkId,
                                 row.integer(QStringLiteral("link_server_version")));
        const QString attachmentId = row.text(QStringLiteral("attachment_id"));
        if (!attachments.contains(attachmentId)) {
            attachments << attachmentId;
            attachmentRows[attachmentId] = &row;
        }
    }
    for (const auto& attachmentId : attachments) {
        // Asks for links from any parent, not only from those being deleted, since another note or
        // record may still use the attachment.
        if (context.selectOne(
                QStringLiteral(
                    "SELECT id FROM attachment_links WHERE attachment_id = ? AND deleted_at "
                    "IS NULL LIMIT 1"),
                {attachmentId})) {
            continue;
        }
        const SqlRow& row = *attachmentRows[attachmentId];
        // Transfer rows are removed outright, unlike the attachment, which is only marked, and no
        // change is recorded for them.
        context.execute(QStringLiteral("DELETE FROM attachment_transfers WHERE attachment_id = ?"),
                        {attachmentId}, {QStringLiteral("attachment_transfers")});
        context.captureRollback(SyncV5EntityType::attachment, attachmentId);
        context.execute(QStringLiteral("UPDATE attachments SET deleted_at = ? WHERE id = ?"),
                        {context.nowEpochMs(), attachmentId}, {QStringLiteral("attachments")});
        if (recorded(row))
            context.deleteChange(SyncV5EntityType::attachment, attachmentId,
                                 row.integer(QStringLiteral("attachment_server_version")));
    }
}

// Offers one deletion in two forms: `run` does it at once, and `parts` lists one step for each
// attachment, for a write that cannot hold them all. The lambdas hold their own copy of `parents`,
// because they run after this method has returned.
SeriesStep NoteRows::attachmentsDeletePiece(const QList<QPair<QString, QString>>& parents) {
    auto run = [parents](DriftWriteContext& context) {
        deleteAttachmentsForParents(context, parents);
    };
    auto parts = [parents](DriftWriteContext& context) {
        std::vector<SeriesStep> pieces;
        QStringList attachments;
        for (const auto& row : parentLinks(context, parents, std::nullopt)) {
            const QString attachmentId = row.text(QStringLiteral("attachment_id"));
            // An attachment linked to two of the parents comes back in two rows but gets one step,
            // as that step deletes both links.
            if (attachments.contains(attachmentId)) continue;
            attachments << attachmentId;
            pieces.push_back({[parents, attachmentId](DriftWriteContext& c) {
                deleteAttachmentsForParents(c, parents, attachmentId);
            }});
        }
        return pieces;
    };
    return {run, parts};
}

// The same deletion as deleteNoteWithLinks, whole or in parts. The parts must run in the listed
// order, so that the note row goes only after its attachments and tag links; the first can itself
// be divided further by attachment.
SeriesStep NoteRows::noteDeletePiece(const QString& noteId) {
    auto run = [noteId](DriftWriteContext& context) { deleteNoteWithLinks(context, noteId); };
    auto parts = [noteId](DriftWriteContext& context) -> std::vector<SeriesStep> {
        const auto note = context.selectOne(kLiveNote, {noteId});
        if (!note) return {};
        // Read when the parts are listed and carried into the last step, which does not read the
        // note's version again.
        const qint64 version = note->at(0).toInt64();
        return {attachmentsDeletePiece({{QStringLiteral("note"), noteId}}),
                {[noteId](DriftWriteContext& c) { deleteTagLinks(c, noteId); }},
                {[noteId, version](DriftWriteContext& c) { deleteNoteRow(c, noteId, version); }}};
    };
    return {run, parts};
}

}  // namespace vellumby

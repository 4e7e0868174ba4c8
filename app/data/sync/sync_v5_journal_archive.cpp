/*
 * Clears a refused journal day out of the local replica while saving the notes that later queued
 * changes still need. The work starts from the refused mutation's changes, where the journal
 * document is found, and from the conflict, which supplies the server's document for the same
 * date. Notes that other outbox mutations carry move to the server's document when there is a
 * usable one, and the rest are deleted with the day. The outbox is rewritten to match, so that
 * rows and queued changes name the same document. Everything goes through the caller's store unit,
 * and the refused document's own row is deleted last, once no note belongs to it.
 */
#include "data/sync/sync_v5_journal_archive.h"

#include <QSet>

#include "data/repositories/plaintext_fts_rows.h"
#include "data/sync/sync_v5_replica_applier.h"
#include "sync/contracts/canonical_json.h"
#include "sync/contracts/sync_v5_contract_exception.h"
#include "sync/contracts/sync_v5_entity_payloads.h"
#include "utils/errors.h"

namespace vellumby {

namespace {

namespace values = SyncV5StoreValues;
using Json = nlohmann::ordered_json;

const QString kNote = QStringLiteral("note");

// The notes of the document that outbox mutations other than the refused one carry.
QSet<QString> notesOfLaterMutations(SyncV5StoreUnit& unit, const QString& mutationId,
                                    const QSet<QString>& notes) {
    // A queued delete of a note counts like an upsert, since the operation is not looked at.
    QSet<QString> carried;
    if (notes.isEmpty()) return carried;
    for (const auto& row : unit.select(
             QStringLiteral("SELECT ordered_changes_json FROM sync_outbox WHERE mutation_id != ?"),
             {mutationId})) {
        for (const auto& change : values::decodeChanges(row.at(0).toText())) {
            if (values::optionalText(change, "entity_type") != kNote) continue;
            const auto id = values::optionalText(change, "entity_id");
            if (id && notes.contains(*id)) carried.insert(*id);
        }
    }
    return carried;
}

// The server's journal document of the day as a replica payload, or nothing when the
// conflict's server side is no such document.
std::optional<Json> serverDay(const Json& conflict, const QString& date) {
    // A server side that is a delete, or that has no operation, ends here: the default null never
    // equals "upsert".
    const Json& side = conflict.at("server_change");
    if (side.value("operation", Json()) != "upsert" || !side.at("payload").is_object())
        return std::nullopt;
    Json payload = side.at("payload");
    // The id and version are taken off this copy only. They reach the applier as separate
    // arguments, and the conflict itself stays unchanged.
    payload.erase("server_version");
    payload.erase("entity_id");
    try {
        SyncV5EntityPayloads::validate(SyncV5EntityType::document, payload,
                                       SyncV5PayloadForm::replica);
    } catch (const SyncV5ContractException&) {
        // A payload that breaks the contract counts as no server day, so the caller drops the
        // notes instead of failing.
        return std::nullopt;
    }
    if (values::optionalText(payload, "document_type") != QLatin1String("journal") ||
        values::optionalText(payload, "journal_date") != date) {
        return std::nullopt;
    }
    return payload;
}

// Replaces the document id in the changes and rollback rows of the later mutations.
void renameDocumentInOutbox(SyncV5StoreUnit& unit, const QString& mutationId, const QString& from,
                            const QString& to) {
    const std::string fromText = from.toStdString();
    const std::string toText = to.toStdString();
    // Edits the items in place and reports whether one changed. Items whose member is missing or
    // not an object are passed over, as are those that name another document.
    auto rewrite = [&](std::vector<Json>& items, const char* member) {
        bool changed = false;
        for (auto& item : items) {
            const auto found = item.find(member);
            if (found == item.end() || !found->is_object()) continue;
            const auto document = found->find("document_id");
            if (document == found->end() || *document != Json(fromText)) continue;
            *document = toText;
            changed = true;
        }
        return changed;
    };
    // The text search only narrows down the rows, as the id may stand anywhere in the changes. The
    // exact comparison is made in rewrite.
    for (const auto& row :
         unit.select(QStringLiteral("SELECT mutation_id, ordered_changes_json, "
                                    "rollback_snapshot_json FROM sync_outbox WHERE mutation_id != "
                                    "? AND instr(ordered_changes_json, ?) > 0"),
                     {mutationId, from})) {
        std::vector<Json> changes = values::decodeChanges(row.at(1).toText());
        std::vector<Json> rollback = values::decodeRollbackSnapshot(row.at(2).toText());
        // Both lists are rewritten before the results are combined; calling rewrite inside one ||
        // would skip the rollback rows whenever a change had matched.
        const bool changesChanged = rewrite(changes, "payload");
        const bool rollbackChanged = rewrite(rollback, "row");
        // A mutation that names the id only as an entity_id passes the text search but ends here
        // unwritten.
        if (!changesChanged && !rollbackChanged) continue;
        unit.execute(QStringLiteral("UPDATE sync_outbox SET ordered_changes_json = ?, "
                                    "rollback_snapshot_json = ? WHERE mutation_id = ?"),
                     {QStringLiteral("sync_outbox")},
                     {values::encodeList(changes), values::encodeList(rollback), row.at(0)});
    }
}

}  // namespace

// Takes the first journal upsert and then scans all changes again, so notes listed before their
// document are found too. For example, note A in D, document D, note B in E gives day D with note
// A alone. Without a journal upsert the result is empty.
std::optional<SyncV5JournalArchive::RejectedDay> SyncV5JournalArchive::rejectedDay(
    const std::vector<Json>& changes) {
    for (const auto& change : changes) {
        if (values::optionalText(change, "entity_type") != QLatin1String("document") ||
            values::optionalText(change, "operation") != QLatin1String("upsert")) {
            continue;
        }
        const auto payload = change.find("payload");
        if (payload == change.end() || !payload->is_object() ||
            values::optionalText(*payload, "document_type") != QLatin1String("journal")) {
            continue;
        }
        RejectedDay day;
        day.documentId = values::requiredText(change, "entity_id");
        day.date = values::optionalText(*payload, "journal_date").value_or(QString());
        day.document = *payload;
        for (const auto& note : changes) {
            if (values::optionalText(note, "entity_type") != kNote ||
                values::optionalText(note, "operation") != QLatin1String("upsert")) {
                continue;
            }
            const auto notePayload = note.find("payload");
            if (notePayload != note.end() && notePayload->is_object() &&
                values::optionalText(*notePayload, "document_id") == day.documentId) {
                day.notes.push_back(note);
            }
        }
        return day;
    }
    return std::nullopt;
}

// For an attachment link the result may be the id of a document, because parent_id is used for
// both kinds of parent. The caller has to compare it with the note ids it knows.
std::optional<QString> SyncV5JournalArchive::linkedNote(const Json& change) {
    const QString type = values::optionalText(change, "entity_type").value_or(QString());
    const char* parent = type == QLatin1String("note_tag")          ? "note_id"
                         : type == QLatin1String("attachment_link") ? "parent_id"
                                                                    : nullptr;
    const auto payload = change.find("payload");
    if (!parent || payload == change.end() || !payload->is_object()) return std::nullopt;
    return values::optionalText(*payload, parent);
}

// Deletes the rows outright, with no deletion mark and no outbox entry, so the server never hears
// of it. The search row, tags and links go before the note they hang on.
void SyncV5JournalArchive::removeUnsyncedNote(SyncV5StoreUnit& unit, const QString& noteId) {
    PlaintextFtsRows::remove(unit.connection(), kNote, noteId);
    unit.execute(QStringLiteral("DELETE FROM note_tags WHERE note_id = ?"),
                 {QStringLiteral("note_tags")}, {noteId});
    unit.execute(QStringLiteral("DELETE FROM attachment_links WHERE parent_id = ?"),
                 {QStringLiteral("attachment_links")}, {noteId});
    unit.execute(QStringLiteral("DELETE FROM notes WHERE id = ?"), {QStringLiteral("notes")},
                 {noteId});
}

// Example: day D holds notes A and B, a later mutation edits B, and the conflict names server day
// S. A is deleted, S is added if it is not live here, B moves to S, the later mutation's
// document_id changes from D to S, and D is deleted. A mutation without a journal upsert changes
// nothing.
void SyncV5JournalArchive::archiveRejectedJournal(SyncV5StoreUnit& unit,
                                                  const SyncOutboxMutation& mutation,
                                                  const Json& conflict) {
    const auto day = rejectedDay(mutation.changes);
    if (!day) return;
    const QString& documentId = day->documentId;
    const QString& date = day->date;
    SqliteConnection& connection = unit.connection();

    // Read from the table, not from the refused changes, so that notes added to the day afterwards
    // are covered as well.
    QSet<QString> notes;
    for (const auto& row :
         unit.select(QStringLiteral("SELECT id FROM notes WHERE document_id = ?"), {documentId}))
        notes.insert(row.at(0).toText());
    QSet<QString> kept = notesOfLaterMutations(unit, mutation.mutationId, notes);
    const QString survivor = values::requiredText(conflict, "entity_id");
    std::optional<Json> serverPayload;
    if (!kept.isEmpty() && survivor != documentId) serverPayload = serverDay(conflict, date);
    // Notes can be kept only if there is another document to hold them. If the conflict names the
    // same document id, or its server side is not this day, all notes of the day go.
    if (!serverPayload) kept.clear();

    for (const auto& note : notes) {
        if (!kept.contains(note)) removeUnsyncedNote(unit, note);
    }
    unit.execute(QStringLiteral("DELETE FROM attachment_links WHERE parent_id = ?"),
                 {QStringLiteral("attachment_links")}, {documentId});

    if (!kept.isEmpty()) {
        // The rejected day leaves the unique index of live days before the server's day comes.
        unit.execute(QStringLiteral("UPDATE documents SET deleted_at = ? WHERE id = ?"),
                     {QStringLiteral("documents")}, {unit.nowMs(), documentId});
        // A live server day already here stays as it is, since it may be newer than the copy in
        // the conflict. A row marked deleted does not count as present.
        const bool present =
            unit.selectOne(QStringLiteral("SELECT 1 FROM documents WHERE id = ? AND deleted_at IS "
                                          "NULL"),
                           {survivor})
                .has_value();
        if (!present) {
            SyncV5ReplicaApplier applier(unit);
            applier.applyUpsert(survivor, QStringLiteral("document"), *serverPayload,
                                conflict.at("current_server_version").get<qint64>());
        }
        // The notes move only once the server's document exists, and before the old one is
        // deleted.
        for (const auto& note : kept) {
            unit.execute(QStringLiteral("UPDATE notes SET document_id = ? WHERE id = ?"),
                         {QStringLiteral("notes")}, {survivor, note});
        }
        renameDocumentInOutbox(unit, mutation.mutationId, documentId, survivor);
    }
    PlaintextFtsRows::remove(connection, QStringLiteral("document"), documentId);
    unit.execute(QStringLiteral("DELETE FROM documents WHERE id = ?"),
                 {QStringLiteral("documents")}, {documentId});
}

}  // namespace vellumby

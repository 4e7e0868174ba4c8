#include "data/sync/sync_v5_conflicts.h"

#include <QDateTime>
#include <algorithm>
#include <map>
#include <memory>

#include "data/repositories/note_rows.h"
#include "data/sync/sync_v5_compensation.h"
#include "data/sync/sync_v5_journal_archive.h"
#include "data/sync/sync_v5_replica_snapshot.h"
#include "domain/entities/record_values.h"
#include "domain/sync/sync_conflict_errors.h"
#include "sync/contracts/canonical_json.h"
#include "sync/contracts/sync_v5_contract.h"
#include "sync/contracts/sync_v5_entity_type.h"
#include "utils/errors.h"

namespace vellumby {

namespace {

namespace values = SyncV5StoreValues;
using Json = nlohmann::ordered_json;

const QString kConflictsOutbox = QStringLiteral("sync_outbox");

// The key of a journal day's stored local side that lists the notes this device created in
// the server's day while the decision waited.
constexpr const char* kWrittenHere = "notes_written_here";

// The note ids that a journal day's stored local side lists as written here.
QSet<QString> notesWrittenHere(const QString& localChangeText) {
    QSet<QString> ids;
    const Json side = values::decodeObject(localChangeText);
    const auto listed = side.find(kWrittenHere);
    if (listed == side.end() || !listed->is_array()) return ids;
    for (const auto& id : *listed) {
        if (id.is_string()) ids.insert(QString::fromStdString(id.get<std::string>()));
    }
    return ids;
}

// Keys of a side's payload that a resolution change does not send.
constexpr const char* kServerOnlyKeys[] = {"created_at", "updated_at", "server_version",
                                           "entity_id"};

SyncConflictVersion decodeSide(const QString& text) {
    const Json side = values::decodeObject(text);
    const auto operation = values::optionalText(side, "operation");
    if (operation != QLatin1String("upsert") && operation != QLatin1String("delete"))
        throw StateError(QStringLiteral("Invalid conflict operation"));
    const auto payload = side.find("payload");
    const bool isObject = payload != side.end() && payload->is_object();
    const bool isNull = payload == side.end() || payload->is_null();
    if (!isObject && !isNull) throw StateError(QStringLiteral("Invalid conflict payload"));
    if (operation == QLatin1String("delete")) return SyncConflictVersion::deleted();
    if (!isObject) throw StateError(QStringLiteral("Invalid conflict payload"));
    return SyncConflictVersion::upsert(*payload);
}

qint64 positionOf(const Json& payload) {
    const auto position = payload.find("position");
    return position != payload.end() && position->is_number_integer() ? position->get<qint64>() : 0;
}

// The day that the refused mutation tried to create: its document's payload and its notes by
// position, each as this device holds it now. The archive of the refused day keeps a note that a
// later mutation changes (it stands in the server's day until the decision), so its row holds
// the user's latest text; a note kept nowhere else is the refused change's; a note deleted here
// since is none to keep. Nothing when the mutation has left the outbox or created no journal day.
void readRejectedDay(SyncV5StoreUnit& unit, const QString& mutationId, SyncConflictRecord& record) {
    const auto row = unit.selectOne(
        QStringLiteral("SELECT ordered_changes_json FROM sync_outbox WHERE mutation_id = ?"),
        {mutationId});
    if (!row) return;
    const auto day = SyncV5JournalArchive::rejectedDay(values::decodeChanges(row->at(0).toText()));
    if (!day) return;
    record.local = SyncConflictVersion::upsert(day->document);
    // The refused change of each note (its last), in the order of the refused day.
    std::vector<const Json*> changes;
    for (const auto& note : day->notes) {
        const QString id = values::requiredText(note, "entity_id");
        const auto same = std::find_if(changes.begin(), changes.end(), [&id](const Json* change) {
            return values::requiredText(*change, "entity_id") == id;
        });
        if (same != changes.end()) {
            *same = &note;
        } else {
            changes.push_back(&note);
        }
    }
    std::stable_sort(changes.begin(), changes.end(), [](const Json* a, const Json* b) {
        return positionOf(a->at("payload")) < positionOf(b->at("payload"));
    });
    for (const Json* change : changes) {
        const QString id = values::requiredText(*change, "entity_id");
        const auto base = change->find("base_server_version");
        SyncConflictJournalNote note{
            id, change->at("payload"),
            base != change->end() && base->is_number_integer() ? base->get<qint64>() : 0};
        if (const auto held =
                unit.selectOne(QStringLiteral("SELECT * FROM notes WHERE id = ?"), {id})) {
            if (!(*held)[QStringLiteral("deleted_at")].isNull()) continue;
            note.payload = NoteRows::notePayloadFromRow(*held);
        }
        record.localNotes.push_back(std::move(note));
    }
}

// The notes of the server's canonical day as the server holds them: the replica's live notes
// of the day, except where a pull held a newer version of a note back behind a change of it
// that waits here. The pull kept that version in the rollback snapshot of the change's
// mutation; it stands for the note, in this day or out of it, live or deleted, as the server
// has it, so that a decision that keeps or drops the note is based on the server's version.
// Notes of this device whose creation has not reached the server (queued, or in a refused
// mutation) are no notes of the server's day: a decision that named them as such would be
// refused for good.
// Notes this device created in the day while the decision waited (`writtenHere`) are no part of
// it either: no decision offers them, so none deletes them.
QList<SyncConflictJournalNote> serverDayNotes(SyncV5StoreUnit& unit, const QString& documentId,
                                              const QSet<QString>& writtenHere) {
    std::map<QString, Json> held;
    for (const auto& row : unit.select(
             QStringLiteral(
                 "SELECT json_extract(r.value, '$.row') FROM sync_outbox o, "
                 "json_each(o.rollback_snapshot_json) r JOIN notes n ON n.id = "
                 "json_extract(r.value, '$.entity_id') WHERE o.conflict_resolution_json IS NULL "
                 "AND json_extract(r.value, '$.entity_type') = 'note' AND json_type(r.value, "
                 "'$.row') = 'object' AND json_extract(r.value, '$.row.server_version') > "
                 "n.server_version AND (n.document_id = ? OR json_extract(r.value, "
                 "'$.row.document_id') = ?)"),
             {documentId, documentId})) {
        Json pulled = values::decodeObject(row.at(0).toText());
        const QString id = values::requiredText(pulled, "id");
        const auto known = held.find(id);
        if (known == held.end() || known->second.at("server_version").get<qint64>() <
                                       pulled.at("server_version").get<qint64>())
            held[id] = std::move(pulled);
    }
    QList<SyncConflictJournalNote> notes;
    for (const auto& row :
         unit.select(QStringLiteral(
                         "SELECT * FROM notes n WHERE document_id = ? AND deleted_at IS NULL "
                         "AND NOT EXISTS (SELECT 1 FROM sync_outbox o, "
                         "json_each(o.ordered_changes_json) c WHERE instr(o.ordered_changes_json, "
                         "n.id) > 0 AND json_extract(c.value, '$.entity_id') = n.id AND "
                         "json_extract(c.value, '$.operation') = 'upsert' AND "
                         "json_extract(c.value, '$.base_server_version') = 0)"),
                     {documentId})) {
        if (held.count(row.text(QStringLiteral("id")))) continue;
        notes.push_back({row.text(QStringLiteral("id")), NoteRows::notePayloadFromRow(row),
                         row.integer(QStringLiteral("server_version"))});
    }
    for (const auto& [id, pulled] : held) {
        if (values::optionalText(pulled, "document_id") != documentId ||
            !pulled.value("deleted_at", Json()).is_null())
            continue;
        const SqlRow row = values::storedRow(pulled);
        notes.push_back(
            {id, NoteRows::notePayloadFromRow(row), row.integer(QStringLiteral("server_version"))});
    }
    notes.removeIf([&writtenHere](const SyncConflictJournalNote& note) {
        return writtenHere.contains(note.entityId);
    });
    std::sort(notes.begin(), notes.end(),
              [](const SyncConflictJournalNote& a, const SyncConflictJournalNote& b) {
                  const qint64 left = positionOf(a.payload);
                  const qint64 right = positionOf(b.payload);
                  return left != right ? left < right : a.entityId < b.entityId;
              });
    return notes;
}

SyncConflictRecord decodeRow(SyncV5StoreUnit& unit, const SqlRow& row) {
    SyncConflictRecord record;
    record.conflictId = row.text(QStringLiteral("conflict_id"));
    record.local = decodeSide(row.text(QStringLiteral("local_change_json")));
    record.server = decodeSide(row.text(QStringLiteral("server_change_json")));
    const QString kindText = row.text(QStringLiteral("kind"));
    const auto kind = syncConflictKindFromText(kindText);
    if (!kind) throw StateError(QStringLiteral("Invalid conflict kind ") + kindText);
    record.kind = *kind;
    record.entityType = row.text(QStringLiteral("entity_type"));
    record.entityId = row.text(QStringLiteral("entity_id"));
    record.baseServerVersion = row.integer(QStringLiteral("base_server_version"));
    record.currentServerVersion = row.integer(QStringLiteral("current_server_version"));
    if (record.kind == SyncConflictKind::createCreateJournal) {
        readRejectedDay(unit, row.text(QStringLiteral("mutation_id")), record);
        record.serverNotes = serverDayNotes(
            unit, record.entityId, notesWrittenHere(row.text(QStringLiteral("local_change_json"))));
    }
    record.localChangedAt = instantFromEpochMs(row.integer(QStringLiteral("local_changed_at")));
    record.serverChangedAt = instantFromEpochMs(row.integer(QStringLiteral("server_changed_at")));
    const auto pending = row.optInteger(QStringLiteral("resolution_pending"));
    record.resolutionPending = pending && *pending != 0;
    return record;
}

Json changeMap(const QString& entityType, const QString& entityId, bool isDelete, qint64 base,
               const QString& changedAt, Json payload) {
    Json change = Json::object();
    change["entity_type"] = entityType.toStdString();
    change["entity_id"] = entityId.toStdString();
    change["operation"] = isDelete ? "delete" : "upsert";
    change["base_server_version"] = base;
    change["client_modified_at"] = changedAt.toStdString();
    change["payload"] = isDelete ? Json(nullptr) : std::move(payload);
    return change;
}

// The change that makes the chosen side the entity's state, based on the server's version.
Json versionChange(const SyncConflictRecord& record, const SyncConflictVersion& side,
                   const QString& changedAt) {
    Json payload = side.payload().value_or(Json());
    if (payload.is_object())
        for (const char* key : kServerOnlyKeys) payload.erase(key);
    return changeMap(record.entityType, record.entityId, side.isDelete(),
                     record.currentServerVersion, changedAt, std::move(payload));
}

std::vector<Json> journalChanges(const SyncConflictRecord& record,
                                 const SyncV5Conflicts::ResolutionRequest& request,
                                 const QString& changedAt) {
    const bool useLocal = request.resolution == SyncConflictResolution::useLocal;
    std::vector<Json> changes{
        versionChange(record, useLocal ? record.local : record.server, changedAt)};
    if (request.resolution == SyncConflictResolution::keepServer) return changes;

    if (!useLocal) {
        auto offered = [](const QList<SyncConflictJournalNote>& notes, const QSet<QString>& ids) {
            return std::all_of(ids.begin(), ids.end(), [&notes](const QString& id) {
                return std::any_of(
                    notes.begin(), notes.end(),
                    [&id](const SyncConflictJournalNote& n) { return n.entityId == id; });
            });
        };
        if (!offered(record.serverNotes, request.selectedServerNoteIds) ||
            !offered(record.localNotes, request.selectedLocalNoteIds)) {
            throw ConflictResolutionUnavailable(
                ConflictResolutionUnavailable::kUnknownNoteSelection);
        }
    }
    // A local resolution keeps every local note and drops every server note.
    auto keptServer = [&](const SyncConflictJournalNote& note) {
        return !useLocal && request.selectedServerNoteIds.contains(note.entityId);
    };
    auto keptLocal = [&](const SyncConflictJournalNote& note) {
        return useLocal || request.selectedLocalNoteIds.contains(note.entityId);
    };
    const QString note = QStringLiteral("note");
    for (const auto& server : record.serverNotes) {
        if (!keptServer(server))
            changes.push_back(
                changeMap(note, server.entityId, true, server.serverVersion, changedAt, nullptr));
    }
    qint64 position = 0;
    auto placed = [&](Json payload) {
        payload["document_id"] = record.entityId.toStdString();
        payload["position"] = position++;
        return payload;
    };
    for (const auto& server : record.serverNotes) {
        if (keptServer(server))
            changes.push_back(changeMap(note, server.entityId, false, server.serverVersion,
                                        changedAt, placed(server.payload)));
    }
    // A kept note of this device keeps its id, with what this device holds of it now; the
    // changes of it queued before the decision are settled by it (settleRejectedNotes).
    for (const auto& local : record.localNotes) {
        if (keptLocal(local))
            changes.push_back(changeMap(note, local.entityId, false, local.serverVersion, changedAt,
                                        placed(local.payload)));
    }
    return changes;
}

// The server's canonical day has reached this replica at the conflict's version.
void requireCanonicalJournalAvailable(SyncV5StoreUnit& unit, const SyncConflictRecord& record) {
    const SqlRows rows = unit.select(
        QStringLiteral("SELECT server_version FROM documents WHERE id = ? AND deleted_at IS NULL"),
        {record.entityId});
    if (rows.size() != 1 || rows.front().at(0).toInt64() < record.currentServerVersion) {
        throw ConflictResolutionUnavailable(
            ConflictResolutionUnavailable::kCanonicalJournalNotYetAvailable);
    }
}

QString canonicalText(const Json& value) {
    return QString::fromStdString(writeCanonicalJson(value));
}

}  // namespace

QStringList SyncV5Conflicts::watchedTables() {
    return {QStringLiteral("sync_conflicts"), kConflictsOutbox, QStringLiteral("documents"),
            QStringLiteral("notes"), QStringLiteral("sync_replica_reset")};
}

QList<SyncConflictRecord> SyncV5Conflicts::listUnresolved(SyncV5StoreUnit& unit) {
    QList<SyncConflictRecord> records;
    // Once another device replaced the account's data, the personal entities' conflicts go
    // with the replaced data at the reset, and no decision on them can be taken meanwhile
    // (writes wait for the reset): only those on the account's settings, which the reset
    // sends first, are the user's to decide.
    const bool replaced = SyncV5ReplicaSnapshot::requiresReplicaReset(unit);
    for (const auto& row : unit.select(QStringLiteral(
             "SELECT c.*, EXISTS(SELECT 1 FROM sync_outbox o WHERE "
             "json_extract(o.conflict_resolution_json, '$.conflict_id') = c.conflict_id) AS "
             "resolution_pending FROM sync_conflicts c ORDER BY c.created_at, c.conflict_id"))) {
        if (replaced && !isSyncV5AccountSetting(row.text(QStringLiteral("entity_type")))) continue;
        records.push_back(decodeRow(unit, row));
    }
    return records;
}

void SyncV5Conflicts::queueResolution(SyncV5StoreUnit& unit, const QString& mutationId,
                                      const ResolutionRequest& request, const QString& scopeUuid) {
    const auto conflict =
        unit.selectOne(QStringLiteral("SELECT c.*, 0 AS resolution_pending FROM sync_conflicts c "
                                      "WHERE c.conflict_id = ?"),
                       {request.conflictId});
    if (!conflict)
        throw ConflictResolutionUnavailable(ConflictResolutionUnavailable::kConflictNotFound);
    const qint64 queued =
        unit.selectOne(
                QStringLiteral("SELECT count(*) AS c FROM sync_outbox WHERE "
                               "json_extract(conflict_resolution_json, '$.conflict_id') = ?"),
                {request.conflictId})
            ->at(0)
            .toInt64();
    if (queued != 0) throw ConflictResolutionInProgress(request.conflictId);
    const SyncConflictRecord record = decodeRow(unit, *conflict);

    const bool journal = record.kind == SyncConflictKind::createCreateJournal;
    if (journal) requireCanonicalJournalAvailable(unit, record);
    if (!journal && request.resolution == SyncConflictResolution::mergePlaintextNotes) {
        throw ConflictResolutionUnavailable(
            ConflictResolutionUnavailable::kManualMergeRequiresPlaintextJournalCollision);
    }

    const QString changedAt = SyncV5Contract::canonicalUtcInstantOfEpochMs(unit.nowMs());
    std::vector<Json> changeList;
    if (journal) {
        changeList = journalChanges(record, request, changedAt);
    } else {
        const bool useLocal = request.resolution == SyncConflictResolution::useLocal;
        changeList.push_back(
            versionChange(record, useLocal ? record.local : record.server, changedAt));
    }
    Json changes = Json::array();
    for (auto& change : changeList) changes.push_back(std::move(change));
    Json resolution = Json::object();
    resolution["conflict_id"] = record.conflictId.toStdString();
    resolution["resolution"] = syncConflictResolutionText(request.resolution).toStdString();
    resolution["current_server_version"] = record.currentServerVersion;

    Json mutation = Json::object();
    mutation["mutation_id"] = mutationId.toStdString();
    mutation["device_id"] = scopeUuid.toStdString();
    mutation["schema_version"] = SyncV5Contract::schemaVersion;
    mutation["changes"] = changes;
    mutation["conflict_resolution"] = resolution;
    Json push = Json::object();
    push["schema_version"] = SyncV5Contract::schemaVersion;
    push["mutations"] = Json::array({std::move(mutation)});
    SyncV5Contract::validate(QStringLiteral("push_request"), push);

    unit.execute(
        QStringLiteral("INSERT INTO sync_outbox (mutation_id, schema_version, "
                       "ordered_changes_json, personal_data_generation, conflict_resolution_json, "
                       "state, attempt_count, next_attempt_at, last_error_code, created_at) "
                       "VALUES (?, ?, ?, COALESCE((SELECT personal_data_generation FROM "
                       "sync_cursor WHERE singleton_id = 1), 0), ?, 'pending', 0, NULL, NULL, ?)"),
        {kConflictsOutbox},
        {mutationId, qint64(SyncV5Contract::schemaVersion), canonicalText(changes),
         canonicalText(resolution), unit.nowMs()});
}

void SyncV5Conflicts::settleRejectedNotes(SyncV5StoreUnit& unit,
                                          const SyncOutboxMutation& resolution) {
    if (!resolution.conflictResolution) return;
    const auto refused = unit.selectOne(
        QStringLiteral(
            "SELECT c.kind, o.mutation_id, o.ordered_changes_json FROM sync_conflicts c "
            "JOIN sync_outbox o ON o.mutation_id = c.mutation_id WHERE c.conflict_id = ?"),
        {values::optionalText(*resolution.conflictResolution, "conflict_id").value_or(QString())});
    if (!refused || refused->text(QStringLiteral("kind")) != QLatin1String("create_create_journal"))
        return;
    const auto day = SyncV5JournalArchive::rejectedDay(
        values::decodeChanges(refused->text(QStringLiteral("ordered_changes_json"))));
    const auto decision =
        unit.selectOne(QStringLiteral("SELECT rowid FROM sync_outbox WHERE mutation_id = ?"),
                       {resolution.mutationId});
    if (!day || !decision) return;
    const QString refusedId = refused->text(QStringLiteral("mutation_id"));
    // The notes that the decision dropped: all but those it writes.
    QSet<QString> notes;
    for (const auto& note : day->notes) notes.insert(values::requiredText(note, "entity_id"));
    for (const auto& change : resolution.changes) {
        if (values::optionalText(change, "entity_type") == QLatin1String("note") &&
            values::optionalText(change, "operation") == QLatin1String("upsert"))
            notes.remove(values::requiredText(change, "entity_id"));
    }
    if (notes.isEmpty()) return;
    // The tag and attachment links of the dropped notes, with their notes: a link's delete names
    // the link alone.
    std::map<QString, QString> links;
    for (const auto& row :
         unit.select(QStringLiteral("SELECT ordered_changes_json FROM sync_outbox"))) {
        for (const auto& change : values::decodeChanges(row.at(0).toText())) {
            if (const auto note = SyncV5JournalArchive::linkedNote(change);
                note && notes.contains(*note))
                links[values::requiredText(change, "entity_id")] = *note;
        }
    }
    for (const auto& id : notes) {
        for (const auto& row : unit.select(
                 QStringLiteral("SELECT id FROM note_tags WHERE note_id = ? UNION SELECT id FROM "
                                "attachment_links WHERE parent_id = ?"),
                 {id, id}))
            links[row.at(0).toText()] = id;
    }
    // The dropped note that a change is of (itself, or a tag or attachment link of it).
    const auto droppedNote = [&notes, &links](const Json& change) -> std::optional<QString> {
        const QString id = values::optionalText(change, "entity_id").value_or(QString());
        if (values::optionalText(change, "entity_type") == QLatin1String("note")) {
            if (notes.contains(id)) return id;
            return std::nullopt;
        }
        if (const auto link = links.find(id); link != links.end()) return link->second;
        if (const auto note = SyncV5JournalArchive::linkedNote(change);
            note && notes.contains(*note))
            return note;
        return std::nullopt;
    };
    const auto namesDropped = [&droppedNote](const Json& change) {
        return droppedNote(change).has_value();
    };

    SqlArgs args{decision->at(0), refusedId};
    QStringList named(notes.cbegin(), notes.cend());
    for (const auto& [id, note] : links) named << id;
    const QString naming = values::namingAny(named, args);
    const SqlRows earlier = unit.select(
        QStringLiteral("SELECT mutation_id, ordered_changes_json, rollback_snapshot_json, "
                       "EXISTS(SELECT 1 FROM linked_delete_intents i WHERE i.mutation_id = "
                       "o.mutation_id) AS deferred FROM sync_outbox o WHERE rowid < ? AND "
                       "mutation_id != ? AND conflict_resolution_json IS NULL AND state != "
                       "'in_progress' AND %1")
            .arg(naming),
        args);
    for (const auto& row : earlier) {
        const QString mutationId = row.text(QStringLiteral("mutation_id"));
        std::vector<Json> changes =
            values::decodeChanges(row.text(QStringLiteral("ordered_changes_json")));
        QSet<QString> settled;
        for (const auto& change : changes) {
            if (namesDropped(change)) settled.insert(values::entityKey(change));
        }
        if (settled.isEmpty()) continue;
        const bool whole = std::all_of(changes.begin(), changes.end(), namesDropped);
        // A deferred delete goes as one whole: it is settled only when all of it is.
        if (row.integer(QStringLiteral("deferred")) != 0) {
            if (!whole) continue;
            SyncV5Compensation::completeDeferredDelete(unit, mutationId, true, std::nullopt,
                                                       Json::object());
        }
        if (whole) {
            unit.execute(QStringLiteral("DELETE FROM sync_outbox WHERE mutation_id = ?"),
                         {kConflictsOutbox}, {mutationId});
            continue;
        }
        const auto isSettled = [&settled](const Json& item) {
            return settled.contains(values::entityKey(item));
        };
        std::erase_if(changes, isSettled);
        std::vector<Json> rollback =
            values::decodeRollbackSnapshot(row.text(QStringLiteral("rollback_snapshot_json")));
        std::erase_if(rollback, isSettled);
        SyncV5OutboxRows::keepRemaining(unit, mutationId, changes, rollback);
    }

    // What still waits of the dropped notes was queued after the decision (or is part of a
    // larger deferred delete): such a note stays until that change meets the server.
    QSet<QString> waiting;
    args.erase(args.begin(), args.begin() + 2);
    args.insert(args.begin(), {refusedId, resolution.mutationId});
    for (const auto& row : unit.select(
             QStringLiteral("SELECT ordered_changes_json FROM sync_outbox WHERE mutation_id NOT "
                            "IN (?, ?) AND (%1)")
                 .arg(naming),
             args)) {
        for (const auto& change : values::decodeChanges(row.at(0).toText())) {
            if (const auto note = droppedNote(change)) waiting.insert(*note);
        }
    }
    for (const auto& id : notes) {
        if (!waiting.contains(id)) SyncV5JournalArchive::removeUnsyncedNote(unit, id);
    }
}

void SyncV5Conflicts::recordNotesWrittenHere(SyncV5StoreUnit& unit,
                                             const SyncOutboxMutation& acknowledged) {
    if (acknowledged.conflictResolution) return;
    std::map<QString, QStringList> created;  // by document
    for (const auto& change : acknowledged.changes) {
        const auto base = change.find("base_server_version");
        const auto payload = change.find("payload");
        if (values::optionalText(change, "entity_type") != QLatin1String("note") ||
            values::optionalText(change, "operation") != QLatin1String("upsert") ||
            base == change.end() || *base != Json(0) || payload == change.end() ||
            !payload->is_object())
            continue;
        if (const auto document = values::optionalText(*payload, "document_id"))
            created[*document] << values::requiredText(change, "entity_id");
    }
    for (const auto& [document, notes] : created) {
        for (const auto& row : unit.select(
                 QStringLiteral("SELECT conflict_id, local_change_json FROM sync_conflicts WHERE "
                                "kind = 'create_create_journal' AND entity_type = 'document' AND "
                                "entity_id = ?"),
                 {document})) {
            Json side = values::decodeObject(row.text(QStringLiteral("local_change_json")));
            Json& listed = side[kWrittenHere];
            if (!listed.is_array()) listed = Json::array();
            for (const QString& note : notes) {
                const Json id(note.toStdString());
                if (std::find(listed.begin(), listed.end(), id) == listed.end())
                    listed.push_back(id);
            }
            unit.execute(QStringLiteral("UPDATE sync_conflicts SET local_change_json = ? WHERE "
                                        "conflict_id = ?"),
                         {QStringLiteral("sync_conflicts")}, {canonicalText(side), row.at(0)});
        }
    }
}

std::map<QString, qint64> SyncV5Conflicts::decidedBases(SyncV5StoreUnit& unit,
                                                        const SyncOutboxMutation& resolution) {
    std::map<QString, qint64> bases;
    if (!resolution.conflictResolution) return bases;
    const auto conflict = unit.selectOne(
        QStringLiteral("SELECT entity_type, entity_id FROM sync_conflicts WHERE conflict_id = ?"),
        {values::optionalText(*resolution.conflictResolution, "conflict_id").value_or(QString())});
    if (!conflict) return bases;
    Json own = Json::object();
    own["entity_type"] = conflict->text(QStringLiteral("entity_type")).toStdString();
    own["entity_id"] = conflict->text(QStringLiteral("entity_id")).toStdString();
    const QString ownKey = values::entityKey(own);
    for (const auto& change : resolution.changes) {
        const QString key = values::entityKey(change);
        const auto base = change.find("base_server_version");
        if (key == ownKey || base == change.end() || !base->is_number_integer()) continue;
        bases[key] = base->get<qint64>();
    }
    return bases;
}

}  // namespace vellumby

#include "data/sync/sync_v5_collision_rules.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "data/database/schema_definition.h"
#include "data/database/sqlite_error.h"
#include "data/repositories/drift_people_repository.h"
#include "data/repositories/drift_write_context.h"
#include "data/repositories/note_rows.h"
#include "data/repositories/plaintext_fts_rows.h"
#include "data/sync/sync_v5_journal_archive.h"
#include "data/sync/sync_v5_queued_changes.h"
#include "data/sync/sync_v5_stored_payload.h"
#include "sync/contracts/canonical_json.h"
#include "sync/contracts/sync_v5_contract.h"
#include "sync/contracts/sync_v5_title_key.h"
#include "utils/errors.h"
#include "utils/list_positions.h"
#include "utils/name_based_uuid.h"

namespace vellumby {

namespace {

namespace values = SyncV5StoreValues;
using Json = nlohmann::ordered_json;
using Type = SyncV5EntityType;

// SQLITE_CONSTRAINT_UNIQUE
constexpr int kUniqueViolation = 2067;
constexpr qint64 kNoteStep = 1024;

enum class Rule { journalDay, position, title, merge };

const QString kPosition = QStringLiteral("position");

}  // namespace

struct SyncV5CollisionRules::Index {
    Type type;
    QString table;
    QStringList columns;
    // For documents: the document type that the partial index covers.
    QString documentType;
    Rule rule;
    // The title rule: the column of the text and the column of its title key.
    QString textColumn;
    QString keyColumn;
    qint64 step = 1;
};

namespace {

using Index = SyncV5CollisionRules::Index;

// Every unique index of live rows, with its rule.
const std::vector<Index>& uniqueIndexes() {
    static const std::vector<Index> all = {
        {Type::document,
         QStringLiteral("documents"),
         {QStringLiteral("journal_date")},
         QStringLiteral("journal"),
         Rule::journalDay,
         {},
         {}},
        {Type::document,
         QStringLiteral("documents"),
         {QStringLiteral("title_key")},
         QStringLiteral("page"),
         Rule::title,
         QStringLiteral("title"),
         QStringLiteral("title_key")},
        {Type::category,
         QStringLiteral("categories"),
         {QStringLiteral("name_key")},
         {},
         Rule::title,
         QStringLiteral("name"),
         QStringLiteral("name_key")},
        {Type::tag, QStringLiteral("tags"), {QStringLiteral("name_key")}, {}, Rule::merge, {}, {}},
        {Type::note,
         QStringLiteral("notes"),
         {QStringLiteral("document_id"), kPosition},
         {},
         Rule::position,
         {},
         {},
         kNoteStep},
        {Type::personAlias,
         QStringLiteral("person_aliases"),
         {QStringLiteral("person_id"), QStringLiteral("alias_key")},
         {},
         Rule::merge,
         {},
         {}},
        {Type::personAlias,
         QStringLiteral("person_aliases"),
         {QStringLiteral("person_id"), kPosition},
         {},
         Rule::position,
         {},
         {}},
        {Type::personFact,
         QStringLiteral("person_facts"),
         {QStringLiteral("person_id"), kPosition},
         {},
         Rule::position,
         {},
         {}},
        {Type::personImportantDate,
         QStringLiteral("person_important_dates"),
         {QStringLiteral("person_id"), kPosition},
         {},
         Rule::position,
         {},
         {}},
        {Type::personEvent,
         QStringLiteral("person_events"),
         {QStringLiteral("person_id"), kPosition},
         {},
         Rule::position,
         {},
         {}},
        {Type::noteTag,
         QStringLiteral("note_tags"),
         {QStringLiteral("note_id"), QStringLiteral("tag_id")},
         {},
         Rule::merge,
         {},
         {}},
        {Type::attachmentLink,
         QStringLiteral("attachment_links"),
         {QStringLiteral("attachment_id"), QStringLiteral("parent_type"),
          QStringLiteral("parent_id")},
         {},
         Rule::merge,
         {},
         {}},
        {Type::attachmentLink,
         QStringLiteral("attachment_links"),
         {QStringLiteral("parent_type"), QStringLiteral("parent_id"), kPosition},
         {},
         Rule::position,
         {},
         {}},
    };
    return all;
}

// The first numbered form "<title> (2)", "<title> (3)" ... whose key no live row of the index
// holds and that is not `takenKey` (nor one of `alsoTaken`).
QString firstFreeTitle(SyncV5StoreUnit& unit, const Index& index, const QString& title,
                       const QString& takenKey, const QSet<QString>& alsoTaken = {}) {
    QString condition = QStringLiteral("deleted_at IS NULL AND %1 = ?").arg(index.keyColumn);
    if (!index.documentType.isEmpty())
        condition += QStringLiteral(" AND document_type = '%1'").arg(index.documentType);
    for (int n = 2;; ++n) {
        // One call for both: a "%1" in the title itself stays as it is.
        const QString candidate = QStringLiteral("%1 (%2)").arg(title, QString::number(n));
        const QString key = normalizeSyncV5TitleKey(candidate);
        if (key == takenKey || alsoTaken.contains(key)) continue;
        if (unit.select(
                    QStringLiteral("SELECT 1 FROM %1 WHERE %2 LIMIT 1").arg(index.table, condition),
                    {key})
                .empty()) {
            return candidate;
        }
    }
}

// The payload text whose title key a derived column holds.
const char* titleSource(const QString& column) {
    if (column == QLatin1String("title_key")) return "title";
    if (column == QLatin1String("name_key")) return "name";
    if (column == QLatin1String("alias_key")) return "alias";
    return nullptr;
}

// The value that an incoming payload gives an index column; nothing for NULL, which meets no
// other row (and for a name without a key, which the applier refuses itself).
std::optional<SqlValue> indexValue(const QString& column, const Json& payload) {
    if (const char* source = titleSource(column)) {
        const auto text = values::optionalText(payload, source);
        if (!text) return std::nullopt;
        try {
            return SqlValue(normalizeSyncV5TitleKey(*text));
        } catch (const FormatError&) {
            return std::nullopt;
        }
    }
    const auto found = payload.find(column.toStdString());
    if (found == payload.end() || found->is_null()) return std::nullopt;
    return values::sqlValue(*found, column);
}

bool covers(const Index& index, const Json& payload) {
    return index.documentType.isEmpty() ||
           values::optionalText(payload, "document_type") == index.documentType;
}

QString tableOf(Type type) { return values::tableName(syncV5EntityTypeInfo(type)); }

bool hasColumn(Type type, const char* column) {
    return schemaTable(tableOf(type)).hasColumn(QLatin1String(column));
}

// Outbox rows that still carry a local change: all but the permanent failures whose local
// effect is undone (compensated or never made); a conflict waits for its resolution.
const QString kQueuedRow = QStringLiteral(
    "NOT (state = 'failed' AND next_attempt_at IS NULL AND coalesce(last_error_code, '') != "
    "'conflict' AND rollback_snapshot_json = '[]')");

using QueuedChanges = SyncV5QueuedChanges;

// Queues the stored row as it is now, as this device's own change.
void queueStoredRow(SyncV5StoreUnit& unit, const RepositoryScope& scope, Type type,
                    const QString& id) {
    QueuedChanges queued(unit, scope);
    SyncV5RestoredPositions::queueRow(unit, queued, type, id);
    queued.commit();
}

// Sets `columns` of a live row that gives way; with `queue`, as a local write of this device
// (updated_at, local_revision) recorded in an outbox mutation.
void changeRow(SyncV5StoreUnit& unit, const RepositoryScope& scope, Type type, const SqlRow& row,
               const std::vector<std::pair<QString, SqlValue>>& columns, bool queue) {
    const QString table = tableOf(type);
    const QString id = row.text(QStringLiteral("id"));
    QStringList sets;
    SqlArgs args;
    for (const auto& [column, value] : columns) {
        sets << column + QStringLiteral(" = ?");
        args.push_back(value);
    }
    if (queue && hasColumn(type, "updated_at")) {
        sets << QStringLiteral("updated_at = ?");
        args.push_back(unit.nowMs());
    }
    if (queue && hasColumn(type, "local_revision"))
        sets << QStringLiteral("local_revision = local_revision + 1");
    args.push_back(id);
    unit.execute(
        QStringLiteral("UPDATE %1 SET %2 WHERE id = ?").arg(table, sets.join(QStringLiteral(", "))),
        {table}, args);
    if (queue) queueStoredRow(unit, scope, type, id);
}

// Gives the free `title` to each upsert of the row, queued here and never sent, that sets the title
// whose key the pulled row took (`source` is the payload's title key): the server then never
// holds both rows under one title by this device's hand. Another device that pulled that would
// let a row of its own give way to this one, and then again to the free title this row takes
// after it, and no row would keep the title. (One that was sent may have been committed with an
// answer that was lost: its retry must stay what it was; the row's change queued after it gives
// the server the free title.)
void retitleUnsent(SyncV5StoreUnit& unit, Type type, const QString& id, const char* source,
                   const QString& takenKey, const QString& title) {
    const std::string wire(syncV5EntityTypeInfo(type).wireName);
    for (const auto& waiting : unit.select(
             QStringLiteral("SELECT mutation_id, ordered_changes_json FROM sync_outbox WHERE "
                            "state = 'pending' AND attempt_count = 0 AND conflict_resolution_json "
                            "IS NULL AND instr(ordered_changes_json, ?) > 0 ORDER BY rowid"),
             {id})) {
        std::vector<Json> changes = values::decodeChanges(waiting.at(1).toText());
        bool retitled = false;
        for (auto& change : changes) {
            if (change.value("entity_type", Json()) != wire ||
                change.value("entity_id", Json()) != id.toStdString() ||
                change.value("operation", Json()) != "upsert")
                continue;
            const auto payload = change.find("payload");
            if (payload == change.end() || !payload->is_object()) continue;
            const auto text = values::optionalText(*payload, source);
            if (!text || normalizeSyncV5TitleKey(*text) != takenKey) continue;
            (*payload)[source] = title.toStdString();
            retitled = true;
        }
        if (!retitled) continue;
        unit.execute(QStringLiteral("UPDATE sync_outbox SET ordered_changes_json = ? WHERE "
                                    "mutation_id = ?"),
                     {QStringLiteral("sync_outbox")}, {values::encodeList(changes), waiting.at(0)});
    }
}

// Marks a live row deleted; with `queue`, as a local delete recorded in an outbox mutation.
void deleteRow(SyncV5StoreUnit& unit, const RepositoryScope& scope, Type type, const SqlRow& row,
               bool queue) {
    const QString table = tableOf(type);
    const QString id = row.text(QStringLiteral("id"));
    QString sql = QStringLiteral("UPDATE %1 SET deleted_at = ?").arg(table);
    SqlArgs args{unit.nowMs()};
    if (hasColumn(type, "updated_at")) {
        sql += QStringLiteral(", updated_at = ?");
        args.push_back(unit.nowMs());
    }
    if (queue && hasColumn(type, "local_revision"))
        sql += QStringLiteral(", local_revision = local_revision + 1");
    sql += QStringLiteral(" WHERE id = ?");
    args.push_back(id);
    unit.execute(sql, {table}, args);
    if (queue) queueStoredRow(unit, scope, type, id);
}

// Links the notes of a tag that gave way to the tag of the same key that stays, and records
// the tag's delete (the row was marked deleted before the other tag was written).
void relinkTag(SyncV5StoreUnit& unit, const RepositoryScope& scope, const SqlRow& oldTag,
               const QString& newTag) {
    const QString oldId = oldTag.text(QStringLiteral("id"));
    const QString linksTable = QStringLiteral("note_tags");
    QueuedChanges queued(unit, scope);
    for (const auto& link : unit.select(QStringLiteral("SELECT * FROM note_tags WHERE tag_id = ? "
                                                       "AND deleted_at IS NULL ORDER BY id"),
                                        {oldId})) {
        const QString linkId = link.text(QStringLiteral("id"));
        const QString noteId = link.text(QStringLiteral("note_id"));
        DriftWriteContext& context = queued.next(2);
        context.captureRollback(Type::noteTag, linkId, link);
        context.execute(QStringLiteral("UPDATE note_tags SET deleted_at = ? WHERE id = ?"),
                        {unit.nowMs(), linkId}, {linksTable});
        context.deleteChange(Type::noteTag, linkId, link.integer(QStringLiteral("server_version")));
        const QString newLinkId = nameBasedUuid(noteId, QStringLiteral("tag:") + newTag);
        const auto existing =
            context.selectOne(QStringLiteral("SELECT * FROM note_tags WHERE id = ?"), {newLinkId});
        if (existing && (*existing)[QStringLiteral("deleted_at")].isNull()) continue;
        context.captureRollback(Type::noteTag, newLinkId, existing);
        context.execute(
            QStringLiteral("INSERT INTO note_tags (id, note_id, tag_id, created_at, deleted_at, "
                           "server_version) VALUES (?, ?, ?, ?, NULL, 1) ON CONFLICT(id) DO UPDATE "
                           "SET deleted_at = NULL"),
            {newLinkId, noteId, newTag, unit.nowMs()}, {linksTable});
        Json payload = Json::object();
        payload["note_id"] = noteId.toStdString();
        payload["tag_id"] = newTag.toStdString();
        context.upsertChange(Type::noteTag, newLinkId,
                             existing ? existing->integer(QStringLiteral("server_version")) : 0,
                             payload);
    }
    DriftWriteContext& context = queued.next(1);
    context.captureRollback(Type::tag, oldId, oldTag);
    context.deleteChange(Type::tag, oldId, oldTag.integer(QStringLiteral("server_version")));
    queued.commit();
}

// Rewrites the outbox rows that name a local journal day which the server never held: its own
// changes leave them, and its notes' changes name the server's day (at `positions`). A mutation
// refused because the server held a day of that date first is left as it is: it is the refused
// day, from which the conflict shows this device's notes and the decision settles them (the day
// is back here only because a save made it again before the server's day arrived).
void rewriteDayInOutbox(SyncV5StoreUnit& unit, const QString& localDay, const QString& serverDay,
                        const std::map<QString, qint64>& positions) {
    const std::string local = localDay.toStdString();
    const std::string server = serverDay.toStdString();
    auto isLocalDay = [&local](const Json& item) {
        return item.value("entity_type", Json()) == "document" &&
               item.value("entity_id", Json()) == local;
    };
    for (const auto& row : unit.select(
             QStringLiteral("SELECT o.mutation_id, o.ordered_changes_json, "
                            "o.rollback_snapshot_json, EXISTS(SELECT 1 FROM sync_conflicts c "
                            "WHERE c.mutation_id = o.mutation_id AND c.kind = "
                            "'create_create_journal') FROM sync_outbox o WHERE "
                            "instr(o.ordered_changes_json, ?) > 0 OR "
                            "instr(o.rollback_snapshot_json, ?) > 0"),
             {localDay, localDay})) {
        std::vector<Json> changes = values::decodeChanges(row.at(1).toText());
        if (row.at(3).toInt64() != 0) {
            const auto refused = SyncV5JournalArchive::rejectedDay(changes);
            if (refused && refused->documentId == localDay) continue;
        }
        std::vector<Json> rollback = values::decodeRollbackSnapshot(row.at(2).toText());
        std::erase_if(changes, isLocalDay);
        std::erase_if(rollback, isLocalDay);
        for (auto& change : changes) {
            auto payload = change.find("payload");
            if (change.value("entity_type", Json()) != "note" || payload == change.end() ||
                !payload->is_object() || payload->value("document_id", Json()) != local) {
                continue;
            }
            (*payload)["document_id"] = server;
            const auto position = positions.find(values::requiredText(change, "entity_id"));
            if (position != positions.end()) (*payload)["position"] = position->second;
        }
        for (auto& entry : rollback) {
            auto stored = entry.find("row");
            if (stored != entry.end() && stored->is_object() &&
                stored->value("document_id", Json()) == local) {
                (*stored)["document_id"] = server;
            }
        }
        SyncV5OutboxRows::keepRemaining(unit, row.at(0).toText(), changes, rollback);
    }
}

// Moves the notes of a local journal day into the server's day of the same date, after its
// last live note; the local day was marked deleted before the server's day was written. A day
// that the server never held (its creation still waits in the outbox) leaves the replica and
// the outbox; one the server holds is deleted by a queued mutation that also moves its notes.
void mergeDay(SyncV5StoreUnit& unit, const RepositoryScope& scope, const SqlRow& localDay,
              const QString& serverDay, bool rewrite) {
    const QString localId = localDay.text(QStringLiteral("id"));
    const QString notesTable = QStringLiteral("notes");
    const SqlRows notes =
        unit.select(QStringLiteral("SELECT * FROM notes WHERE document_id = ? "
                                   "AND deleted_at IS NULL ORDER BY position, id"),
                    {localId});
    const auto top = unit.selectOne(
        QStringLiteral(
            "SELECT MAX(position) FROM notes WHERE document_id = ? AND deleted_at IS NULL"),
        {serverDay});
    qint64 position = top && !top->at(0).isNull() ? top->at(0).toInt64() : 0;
    std::map<QString, qint64> positions;
    for (const auto& note : notes) {
        position = positionAfter(position, kNoteStep);
        positions[note.text(QStringLiteral("id"))] = position;
    }

    if (rewrite) {
        for (const auto& [noteId, notePosition] : positions) {
            unit.execute(
                QStringLiteral("UPDATE notes SET document_id = ?, position = ? WHERE id = ?"),
                {notesTable}, {serverDay, notePosition, noteId});
        }
        unit.execute(QStringLiteral("UPDATE notes SET document_id = ? WHERE document_id = ?"),
                     {notesTable}, {serverDay, localId});
        rewriteDayInOutbox(unit, localId, serverDay, positions);
        PlaintextFtsRows::remove(unit.connection(), QStringLiteral("document"), localId);
        unit.execute(QStringLiteral("DELETE FROM documents WHERE id = ?"),
                     {QStringLiteral("documents")}, {localId});
        return;
    }

    QueuedChanges queued(unit, scope);
    for (const auto& note : notes) {
        const QString noteId = note.text(QStringLiteral("id"));
        DriftWriteContext& context = queued.next(1);
        context.captureRollback(Type::note, noteId, note);
        context.execute(QStringLiteral("UPDATE notes SET document_id = ?, position = ?, updated_at "
                                       "= ?, local_revision = local_revision + 1 WHERE id = ?"),
                        {serverDay, positions.at(noteId), unit.nowMs(), noteId}, {notesTable});
        const auto fresh =
            context.selectOne(QStringLiteral("SELECT * FROM notes WHERE id = ?"), {noteId});
        context.upsertChange(Type::note, noteId, fresh->integer(QStringLiteral("server_version")),
                             NoteRows::notePayloadFromRow(*fresh));
    }
    DriftWriteContext& context = queued.next(1);
    context.captureRollback(Type::document, localId, localDay);
    context.deleteChange(Type::document, localId,
                         localDay.integer(QStringLiteral("server_version")));
    queued.commit();
}

}  // namespace

SyncV5CollisionRules::SyncV5CollisionRules(SyncV5StoreUnit& unit, RepositoryScope scope,
                                           bool queueChanges)
    : unit_(unit), scope_(std::move(scope)), queueChanges_(queueChanges) {}

void SyncV5CollisionRules::beginGroup(const std::vector<Json>& written,
                                      std::span<const Json> laterEntries) {
    group_ = written;
    laterEntries_ = laterEntries;
}

void SyncV5CollisionRules::write(SyncV5ReplicaApplier& applier, const Json& change) {
    if (values::optionalText(change, "operation") != QLatin1String("upsert")) {
        applier.applyLedgerChange(change);
        return;
    }
    // Most rows meet nothing: the write is tried first, and a refusal by a unique index of
    // live rows (which undoes that one statement only) is resolved and written again.
    try {
        applier.applyLedgerChange(change);
        return;
    } catch (const SqliteError& error) {
        if (error.extendedCode() != kUniqueViolation) throw;
    }
    // The resolution reads and changes other rows, their full-text rows too.
    applier.flushBulk();
    std::optional<qint64> mergedAt;
    std::vector<std::function<void()>> after;
    pulledGaveWay_ = false;
    const Json adjusted = resolve(change, mergedAt, after);
    const QString id = values::requiredText(adjusted, "entity_id");
    const QString typeName = values::requiredText(adjusted, "entity_type");
    if (mergedAt) {
        applier.applyUpsert(id, typeName, adjusted.at("payload"),
                            adjusted.at("server_version").get<qint64>(), mergedAt);
    } else {
        applier.applyLedgerChange(adjusted);
    }
    for (const auto& step : after) step();
    if (pulledGaveWay_) gaveWay(values::entityTable(typeName).type, id);
}

void SyncV5CollisionRules::gaveWay(Type type, const QString& entityId) {
    if (!queueChanges_) {
        unqueued_.emplace_back(type, entityId);
        return;
    }
    queueStoredRow(unit_, scope_, type, entityId);
}

void SyncV5CollisionRules::queueUnqueued() {
    SyncV5QueuedChanges queued(unit_, scope_);
    for (const auto& [type, entityId] : unqueued_)
        SyncV5RestoredPositions::queueRow(unit_, queued, type, entityId);
    queued.commit();
    unqueued_.clear();
}

Json SyncV5CollisionRules::resolve(const Json& change, std::optional<qint64>& mergedAt,
                                   std::vector<std::function<void()>>& after) {
    Json adjusted = change;
    Json& payload = adjusted["payload"];
    const QString id = values::requiredText(change, "entity_id");
    const Type type = values::entityTable(values::requiredText(change, "entity_type")).type;
    for (const Index& index : uniqueIndexes()) {
        if (index.type != type || !covers(index, payload)) continue;
        QStringList tests;
        SqlArgs args{id};
        bool comparable = true;
        for (const auto& column : index.columns) {
            const auto value = indexValue(column, payload);
            if (!value) {
                comparable = false;
                break;
            }
            tests << column + QStringLiteral(" = ?");
            args.push_back(*value);
        }
        if (!comparable) continue;
        if (!index.documentType.isEmpty()) {
            tests << QStringLiteral("document_type = ?");
            args.push_back(index.documentType);
        }
        const SqlRows found =
            unit_.select(QStringLiteral("SELECT * FROM %1 WHERE deleted_at IS NULL AND id != ? AND "
                                        "%2 LIMIT 1")
                             .arg(index.table, tests.join(QStringLiteral(" AND "))),
                         args);
        if (found.empty()) continue;
        const SqlRow& other = found.front();
        const QString otherId = other.text(QStringLiteral("id"));

        if (index.rule == Rule::journalDay) {
            // The server holds one live day per date: the pulled one keeps it.
            const bool neverSent = !queueChanges_ || isUnsent(type, otherId);
            unit_.execute(QStringLiteral("UPDATE documents SET deleted_at = ? WHERE id = ?"),
                          {QStringLiteral("documents")}, {unit_.nowMs(), otherId});
            after.push_back(
                [this, other, id, neverSent] { mergeDay(unit_, scope_, other, id, neverSent); });
            continue;
        }

        // A row of this device whose state here the server does not hold yet (a creation or
        // a change still queued) gives way whatever its id: no other device has seen it at this
        // place, so none has let the pulled row give way to it, and the pulled row would
        // otherwise keep a place here that the server never learns of if the queued change
        // never reaches the server as it stands (refused, or changed again before it is sent).
        const bool pending = queueChanges_ && index.rule != Rule::merge && hasQueuedChange(otherId);
        if (otherId < id && !pending) {
            // The pulled row gives way: written so here, and changed on the server by this
            // device's own mutation once it is written.
            pulledGaveWay_ = true;
            switch (index.rule) {
                case Rule::position:
                    payload[kPosition.toStdString()] = nextFreePosition(index, payload);
                    break;
                case Rule::title: {
                    const char* source = titleSource(index.keyColumn);
                    payload[source] =
                        freeTitle(index, values::requiredText(payload, source), QString())
                            .toStdString();
                    break;
                }
                case Rule::merge:
                    mergedAt = unit_.nowMs();
                    return adjusted;
                case Rule::journalDay:
                    break;
            }
            continue;
        }

        // The stored row gives way, by this device's own mutation (in a bootstrap install,
        // once the install is done).
        const bool queue = queueChanges_;
        if (!queue) unqueued_.emplace_back(type, otherId);
        switch (index.rule) {
            case Rule::position:
                changeRow(unit_, scope_, type, other,
                          {{kPosition, SqlValue(nextFreePosition(index, payload))}}, queue);
                break;
            case Rule::title: {
                const QString takenKey = indexValue(index.keyColumn, payload)->toText();
                const QString title = freeTitle(index, other.text(index.textColumn), takenKey);
                changeRow(unit_, scope_, type, other,
                          {{index.textColumn, SqlValue(title)},
                           {index.keyColumn, SqlValue(normalizeSyncV5TitleKey(title))}},
                          queue);
                if (pending)
                    retitleUnsent(unit_, type, otherId, titleSource(index.keyColumn), takenKey,
                                  title);
                if (type == Type::document) {
                    SyncV5ReplicaApplier applier(unit_);
                    applier.replaceFts(QStringLiteral("document"), otherId,
                                       other.text(QStringLiteral("content")), title);
                }
                break;
            }
            case Rule::merge:
                if (type == Type::tag) {
                    unit_.execute(
                        QStringLiteral(
                            "UPDATE tags SET deleted_at = ?, updated_at = ? WHERE id = ?"),
                        {QStringLiteral("tags")}, {unit_.nowMs(), unit_.nowMs(), otherId});
                    if (queue)
                        after.push_back([this, other, id] { relinkTag(unit_, scope_, other, id); });
                    break;
                }
                deleteRow(unit_, scope_, type, other, queue);
                if (type == Type::personAlias)
                    PersonSearchText::refresh(unit_.connection(),
                                              other.text(QStringLiteral("person_id")));
                break;
            case Rule::journalDay:
                break;
        }
    }
    return adjusted;
}

qint64 SyncV5CollisionRules::nextFreePosition(const Index& index, const Json& payload) {
    QStringList tests;
    SqlArgs args;
    std::vector<std::pair<std::string, Json>> scope;
    for (const auto& column : index.columns) {
        if (column == kPosition) continue;
        tests << column + QStringLiteral(" = ?");
        args.push_back(*indexValue(column, payload));
        scope.emplace_back(column.toStdString(), payload.at(column.toStdString()));
    }
    // Rows that the same ledger entry writes sit out of the way until they are written, above
    // every other row: the free position is above them too, and above their incoming positions.
    const QString wire = syncV5EntityTypeWireName(index.type);
    const auto row = unit_.selectOne(
        QStringLiteral("SELECT MAX(position) FROM %1 WHERE deleted_at IS NULL AND %2")
            .arg(index.table, tests.join(QStringLiteral(" AND "))),
        args);
    qint64 top = payload.at("position").get<qint64>();
    if (row && !row->at(0).isNull()) top = std::max(top, row->at(0).toInt64());
    for (const auto& item : group_) {
        if (values::optionalText(item, "entity_type") != wire) continue;
        const auto found = item.find("payload");
        if (found == item.end() || !found->is_object()) continue;
        const bool sameList = std::all_of(scope.begin(), scope.end(), [&](const auto& part) {
            return found->value(part.first, Json()) == part.second;
        });
        const auto position = found->find("position");
        if (sameList && position != found->end() && position->is_number_integer())
            top = std::max(top, position->get<qint64>());
    }
    return positionAfter(top, index.step);
}

QString SyncV5CollisionRules::freeTitle(const Index& index, const QString& title,
                                        const QString& takenKey) {
    // The titles that the server's rows of this entry and of the later entries of the page hold:
    // a row giving way here never takes one of them, to meet that row again once it is written.
    QSet<QString> coming;
    const char* source = titleSource(index.keyColumn);
    const std::string wire(syncV5EntityTypeInfo(index.type).wireName);
    const auto note = [&](const Json& change) {
        if (values::optionalText(change, "operation") != QLatin1String("upsert") ||
            change.value("entity_type", Json()) != wire)
            return;
        const auto payload = change.find("payload");
        if (payload == change.end() || !payload->is_object() || !covers(index, *payload)) return;
        if (const auto text = values::optionalText(*payload, source)) {
            try {
                coming.insert(normalizeSyncV5TitleKey(*text));
            } catch (const FormatError&) {
            }
        }
    };
    for (const auto& change : group_) note(change);
    for (const auto& entry : laterEntries_) {
        const auto changes = entry.find("changes");
        if (changes == entry.end() || !changes->is_array()) continue;
        for (const auto& change : *changes) note(change);
    }
    return firstFreeTitle(unit_, index, title, takenKey, coming);
}

bool SyncV5CollisionRules::isUnsent(Type type, const QString& entityId) {
    const std::string wire(syncV5EntityTypeInfo(type).wireName);
    for (const auto& row :
         unit_.select(QStringLiteral("SELECT ordered_changes_json FROM sync_outbox WHERE %1 AND "
                                     "instr(ordered_changes_json, ?) > 0")
                          .arg(kQueuedRow),
                      {entityId})) {
        for (const auto& queued : values::decodeChanges(row.at(0).toText())) {
            if (queued.value("entity_type", Json()) == wire &&
                queued.value("entity_id", Json()) == entityId.toStdString() &&
                queued.value("operation", Json()) == "upsert" &&
                queued.value("base_server_version", Json()) == Json(0)) {
                return true;
            }
        }
    }
    return false;
}

bool SyncV5CollisionRules::hasQueuedChange(const QString& entityId) {
    return !unit_
                .select(QStringLiteral("SELECT 1 FROM sync_outbox WHERE %1 AND "
                                       "instr(ordered_changes_json, ?) > 0 LIMIT 1")
                            .arg(kQueuedRow),
                        {entityId})
                .empty();
}

QString SyncV5RestoredPositions::freePageTitle(SyncV5StoreUnit& unit, const QString& title) {
    for (const Index& index : uniqueIndexes()) {
        if (index.rule == Rule::title && index.type == Type::document)
            return firstFreeTitle(unit, index, title, QString());
    }
    return title;
}

std::optional<Json> SyncV5RestoredPositions::freedTitle(SyncV5StoreUnit& unit,
                                                        const RepositoryScope& scope, Type type,
                                                        const Json& row) {
    if (!row.is_object() || !row.value("deleted_at", Json()).is_null()) return std::nullopt;
    for (const Index& index : uniqueIndexes()) {
        if (index.rule != Rule::title || index.type != type || !covers(index, row)) continue;
        const auto text = values::optionalText(row, index.textColumn.toUtf8().constData());
        const auto key = values::optionalText(row, index.keyColumn.toUtf8().constData());
        if (!text || !key) return std::nullopt;
        const QString id = values::requiredText(row, "id");
        QString condition =
            QStringLiteral("%1 = ? AND id != ? AND deleted_at IS NULL").arg(index.keyColumn);
        if (!index.documentType.isEmpty())
            condition += QStringLiteral(" AND document_type = '%1'").arg(index.documentType);
        const auto holder = unit.selectOne(
            QStringLiteral("SELECT * FROM %1 WHERE %2").arg(index.table, condition), {*key, id});
        if (!holder) return std::nullopt;
        // As between a pulled row and a stored one: a row with a change of this device's still
        // queued gives way, else the one with the larger id.
        const QString holderId = holder->text(QStringLiteral("id"));
        const bool holderQueued =
            !unit.select(QStringLiteral("SELECT 1 FROM sync_outbox WHERE %1 AND "
                                        "instr(ordered_changes_json, ?) > 0 LIMIT 1")
                             .arg(kQueuedRow),
                         {holderId})
                 .empty();
        const QString textColumn = index.textColumn;
        if (holderQueued || holderId > id) {
            const QString title = firstFreeTitle(unit, index, holder->text(textColumn), QString());
            changeRow(unit, scope, type, *holder,
                      {{textColumn, SqlValue(title)},
                       {index.keyColumn, SqlValue(normalizeSyncV5TitleKey(title))}},
                      true);
            if (type == Type::document) {
                SyncV5ReplicaApplier applier(unit);
                applier.replaceFts(QStringLiteral("document"), holderId,
                                   holder->text(QStringLiteral("content")), title);
            }
            return std::nullopt;
        }
        const QString title = firstFreeTitle(unit, index, *text, QString());
        Json moved = row;
        moved[textColumn.toStdString()] = title.toStdString();
        moved[index.keyColumn.toStdString()] = normalizeSyncV5TitleKey(title).toStdString();
        return moved;
    }
    return std::nullopt;
}

std::optional<Json> SyncV5RestoredPositions::merged(SyncV5StoreUnit& unit, Type type,
                                                    const Json& row, qint64 now) {
    if (!row.is_object() || !row.value("deleted_at", Json()).is_null()) return std::nullopt;
    for (const Index& index : uniqueIndexes()) {
        if (index.rule != Rule::merge || index.type != type || !covers(index, row)) continue;
        QStringList conditions;
        SqlArgs args;
        for (const QString& column : index.columns) {
            const auto value = row.find(column.toStdString());
            if (value == row.end() || value->is_null()) return std::nullopt;
            conditions << column + QStringLiteral(" = ?");
            args.push_back(values::sqlValue(*value, column));
        }
        args.push_back(values::requiredText(row, "id"));
        if (!unit.selectOne(QStringLiteral("SELECT 1 FROM %1 WHERE %2 AND id != ? AND deleted_at "
                                           "IS NULL")
                                .arg(index.table, conditions.join(QStringLiteral(" AND "))),
                            args))
            continue;
        Json gone = row;
        gone["deleted_at"] = now;
        return gone;
    }
    return std::nullopt;
}

std::optional<Json> SyncV5RestoredPositions::freed(SyncV5StoreUnit& unit, Type type,
                                                   const Json& row) {
    QString parent;
    qint64 step = 1;
    switch (type) {
        case Type::note:
            parent = QStringLiteral("document_id");
            step = 1024;
            break;
        case Type::personAlias:
        case Type::personFact:
        case Type::personImportantDate:
        case Type::personEvent:
            parent = QStringLiteral("person_id");
            break;
        default:
            return std::nullopt;
    }
    if (!row.is_object() || !row.value("deleted_at", Json()).is_null()) return std::nullopt;
    const auto position = row.find("position");
    const auto owner = values::optionalText(row, parent.toUtf8().constData());
    if (position == row.end() || !position->is_number_integer() || !owner) return std::nullopt;
    const QString table = tableOf(type);
    const QString id = values::requiredText(row, "id");
    const bool taken =
        unit.selectOne(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ? AND position = ? AND id != ? "
                                      "AND deleted_at IS NULL")
                           .arg(table, parent),
                       {*owner, position->get<qint64>(), id})
            .has_value();
    if (!taken) return std::nullopt;
    const auto top = unit.selectOne(
        QStringLiteral("SELECT MAX(position) FROM %1 WHERE %2 = ? AND deleted_at IS NULL")
            .arg(table, parent),
        {*owner});
    Json moved = row;
    moved["position"] = positionAfter(top->at(0).toInt64(), step);
    return moved;
}

void SyncV5RestoredPositions::queueRow(SyncV5StoreUnit& unit, SyncV5QueuedChanges& queued,
                                       Type type, const QString& entityId,
                                       const std::optional<SqlRow>& before) {
    const QString table = tableOf(type);
    const auto row =
        unit.selectOne(QStringLiteral("SELECT * FROM %1 WHERE id = ?").arg(table), {entityId});
    if (!row) return;
    // A change of the row that the sync engine queued before, has never sent and that no later
    // change of the row follows is rewritten instead: the row then goes to the server once, as
    // it is now. (One that was sent may have been committed with an answer that was lost: its
    // retry must stay what it was.)
    const std::string wire(syncV5EntityTypeInfo(type).wireName);
    for (const auto& waiting : unit.select(
             QStringLiteral(
                 "SELECT mutation_id, ordered_changes_json FROM sync_outbox WHERE "
                 "state = 'pending' AND attempt_count = 0 AND conflict_resolution_json IS NULL AND "
                 "json_array_length(ordered_changes_json) = 1 AND "
                 "instr(ordered_changes_json, ?) > 0 AND NOT EXISTS (SELECT 1 FROM "
                 "sync_outbox later WHERE later.rowid > sync_outbox.rowid AND "
                 "instr(later.ordered_changes_json, ?) > 0)"),
             {entityId, entityId})) {
        if (!SyncV5QueuedChanges::isOwnMutation(waiting.at(0).toText())) continue;
        std::vector<Json> changes = values::decodeChanges(waiting.at(1).toText());
        Json& change = changes.front();
        if (change.value("entity_type", Json()) != wire ||
            change.value("entity_id", Json()) != entityId.toStdString()) {
            continue;
        }
        if (!(*row)[QStringLiteral("deleted_at")].isNull()) {
            change["operation"] = "delete";
            change["payload"] = nullptr;
        } else {
            change["operation"] = "upsert";
            change["payload"] = sync_v5_stored_payload::payload(type, *row);
        }
        change["client_modified_at"] =
            SyncV5Contract::canonicalUtcInstantOfEpochMs(unit.nowMs()).toStdString();
        unit.execute(QStringLiteral("UPDATE sync_outbox SET ordered_changes_json = ? WHERE "
                                    "mutation_id = ?"),
                     {QStringLiteral("sync_outbox")}, {values::encodeList(changes), waiting.at(0)});
        return;
    }
    DriftWriteContext& context = queued.next(1);
    context.captureRollback(type, entityId, before ? before : row);
    const qint64 base = row->integer(QStringLiteral("server_version"));
    if (!(*row)[QStringLiteral("deleted_at")].isNull()) {
        context.deleteChange(type, entityId, base);
    } else {
        context.upsertChange(type, entityId, base, sync_v5_stored_payload::payload(type, *row));
    }
}

}  // namespace vellumby

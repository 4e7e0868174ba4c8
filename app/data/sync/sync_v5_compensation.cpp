#include "data/sync/sync_v5_compensation.h"

#include <QSet>
#include <QUuid>
#include <algorithm>

#include "data/database/schema_definition.h"
#include "data/repositories/drift_people_repository.h"
#include "data/repositories/plaintext_fts_rows.h"
#include "data/sync/sync_v5_collision_rules.h"
#include "data/sync/sync_v5_orphan_children.h"
#include "data/sync/sync_v5_queued_changes.h"
#include "data/sync/sync_v5_replica_applier.h"
#include "domain/documents/page_content.h"
#include "sync/contracts/canonical_json.h"
#include "sync/contracts/sync_v5_contract.h"
#include "utils/errors.h"

namespace vellumby {

namespace {

namespace values = SyncV5StoreValues;
using Json = nlohmann::ordered_json;
using Type = SyncV5EntityType;

const QString kCompensationOutbox = QStringLiteral("sync_outbox");

// The version that a row created by a local write carries until the server answers.
constexpr qint64 kLocalCreationVersion = 1;

QString quoted(const QString& identifier) {
    QString escaped = identifier;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

const SyncV5EntityTypeInfo& infoOf(const Json& entry) {
    const QString type = values::requiredText(entry, "entity_type");
    const auto found = syncV5EntityTypeFromWireName(type.toStdString());
    if (!found) throw StateError(QStringLiteral("Unsupported replica entity type ") + type);
    return syncV5EntityTypeInfo(*found);
}

SqlValue keyOf(const SyncV5EntityTypeInfo& info, const Json& entry) {
    if (info.singleRow) return SqlValue(kSingleRowKey);
    return values::requiredText(entry, "entity_id");
}

// The row's server version now, or nothing when there is no row.
std::optional<qint64> currentVersion(SyncV5StoreUnit& unit, const SyncV5EntityTypeInfo& info,
                                     const Json& entry) {
    const auto row =
        unit.selectOne(QStringLiteral("SELECT server_version FROM %1 WHERE %2 = ?")
                           .arg(quoted(values::tableName(info)), quoted(values::keyColumn(info))),
                       {keyOf(info, entry)});
    if (!row) return std::nullopt;
    return row->at(0).toInt64();
}

// Whether the entry's row is still this device's to undo: a pull has not made it newer.
bool stillLocal(SyncV5StoreUnit& unit, const SyncV5EntityTypeInfo& info, const Json& entry) {
    const auto current = currentVersion(unit, info, entry);
    if (!current) return true;
    const Json& row = entry.at("row");
    if (row.is_null()) return *current <= kLocalCreationVersion;
    const auto snapshotVersion = row.find("server_version");
    if (snapshotVersion == row.end() || !snapshotVersion->is_number_integer())
        throw StateError(QStringLiteral("Invalid rollback snapshot row"));
    return *current <= snapshotVersion->get<qint64>();
}

void deleteRollbackEntity(SyncV5StoreUnit& unit, const SyncV5EntityTypeInfo& info,
                          const Json& entry) {
    const QString table = values::tableName(info);
    if (info.type == Type::accountSetting) {
        unit.execute(QStringLiteral("DELETE FROM %1 WHERE singleton_id = 1").arg(quoted(table)),
                     {table});
        return;
    }
    const QString id = values::requiredText(entry, "entity_id");
    if (info.type == Type::category) {
        unit.execute(QStringLiteral("DELETE FROM category_local_order WHERE category_id = ?"),
                     {QStringLiteral("category_local_order")}, {id});
    }
    unit.execute(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(quoted(table)), {table}, {id});
}

// The entity (as an entity key) that a "version_conflict" rejection names: one that the
// server does not hold at the change's base version because it does not hold it at all.
std::optional<QString> unknownEntity(const QString& code, const Json& details) {
    if (code != QLatin1String("version_conflict") || !details.is_object()) return std::nullopt;
    const auto type = values::optionalText(details, "entity_type");
    const auto id = values::optionalText(details, "entity_id");
    if (!type || !id) return std::nullopt;
    Json key = Json::object();
    key["entity_type"] = type->toStdString();
    key["entity_id"] = id->toStdString();
    return values::entityKey(key);
}

// Marks a child row deleted, unless its parent is not live (the schema then refuses any
// change to it, and it is out of the live rows with its parent).
void markUnknownChildDeleted(SyncV5StoreUnit& unit, const SyncV5EntityTypeInfo& info,
                             const QString& id) {
    const QString table = values::tableName(info);
    const auto parent = SyncV5OrphanChildren::parentOf(info.type);
    unit.execute(QStringLiteral("UPDATE %1 SET deleted_at = ? WHERE id = ? AND deleted_at IS NULL "
                                "AND EXISTS (SELECT 1 FROM %2 p WHERE p.id = %1.%3 AND "
                                "p.deleted_at IS NULL)")
                     .arg(quoted(table), parent->table, parent->column),
                 {table}, {unit.nowMs(), id});
}

// The later queued mutations of the user or the engine that will still be sent, each with its
// changes, changed entities (as entity keys), footprint and rollback entries, in queue order. A
// deferred delete changes no row before the server takes it, and a decision carries its own
// rows.
struct LaterMutation {
    QString mutationId;
    std::vector<Json> changes;
    QSet<QString> entities;
    QSet<QString> footprint;
    std::vector<Json> rollback;
    bool changed = false;
    // Set for a new mutation, split off the end of the one before it: its place in the outbox.
    std::optional<QString> after;

    void setChanges(std::vector<Json> list) {
        changes = std::move(list);
        entities.clear();
        for (const auto& change : changes) entities.insert(values::entityKey(change));
        footprint = SyncOutboxFootprint::of(changes);
    }
};

std::vector<LaterMutation> laterQueuedMutations(SyncV5StoreUnit& unit, const QString& mutationId,
                                                std::optional<qint64> queuedAt) {
    std::vector<LaterMutation> later;
    for (const auto& row : unit.select(
             QStringLiteral("SELECT mutation_id, ordered_changes_json, rollback_snapshot_json FROM "
                            "sync_outbox WHERE rowid > coalesce(?, (SELECT rowid FROM sync_outbox "
                            "WHERE mutation_id = ?)) AND NOT (state = 'failed' AND "
                            "next_attempt_at IS NULL) AND conflict_resolution_json IS NULL AND "
                            "mutation_id NOT IN (SELECT mutation_id FROM linked_delete_intents) "
                            "ORDER BY rowid"),
             {queuedAt ? SqlValue(*queuedAt) : SqlValue(), mutationId})) {
        LaterMutation mutation;
        mutation.mutationId = row.at(0).toText();
        mutation.changes = values::decodeChanges(row.at(1).toText());
        for (const auto& change : mutation.changes)
            mutation.entities.insert(values::entityKey(change));
        mutation.footprint = SyncOutboxFootprint::of(mutation.changes);
        mutation.rollback = values::decodeRollbackSnapshot(row.at(2).toText());
        later.push_back(std::move(mutation));
    }
    return later;
}

// How many of `changes` go with `creation` in front of them in one mutation.
std::size_t fittingWith(const std::vector<Json>& changes, const Json& creation) {
    Json all = Json::array();
    all.push_back(creation);
    std::size_t bytes = SyncV5Contract::canonicalSize(all);
    std::size_t count = 0;
    for (const auto& change : changes) {
        // One more element: its text and a separating comma.
        bytes += SyncV5Contract::canonicalSize(change) + 1;
        if (count + 2 > SyncV5Contract::maxChangesPerMutation ||
            bytes > SyncV5Contract::maxMutationBytes)
            break;
        ++count;
    }
    return count;
}

// Carries `creation` in front of the changes of `later[index]`. When they do not all fit with
// it, the ones at the end that do not go on as a new mutation right after it (with their
// rollback entries), so that the creation still goes ahead of every change that needs it and
// the order of the changes stays as it was queued. A change of the later mutation always fits
// beside a creation (each payload is at most a quarter of a mutation), so a creation refused
// again is carried on with fewer changes each time.
void carryInFront(std::vector<LaterMutation>& later, std::size_t index, Json creation) {
    LaterMutation& mutation = later[index];
    const std::size_t fitting = fittingWith(mutation.changes, creation);
    std::vector<Json> kept{std::move(creation)};
    kept.insert(kept.end(), mutation.changes.begin(), mutation.changes.begin() + fitting);
    std::vector<Json> rest(mutation.changes.begin() + fitting, mutation.changes.end());
    mutation.setChanges(std::move(kept));
    if (rest.empty()) return;
    LaterMutation split;
    split.mutationId = SyncV5QueuedChanges::isOwnMutation(mutation.mutationId)
                           ? SyncV5QueuedChanges::newMutationId()
                           : QUuid::createUuid().toString(QUuid::WithoutBraces);
    split.after = mutation.mutationId;
    split.changed = true;
    split.setChanges(std::move(rest));
    std::vector<Json> rollback;
    for (auto& entry : mutation.rollback) {
        if (mutation.entities.contains(values::entityKey(entry))) {
            rollback.push_back(std::move(entry));
        } else {
            split.rollback.push_back(std::move(entry));
        }
    }
    mutation.rollback = std::move(rollback);
    later.insert(later.begin() + std::ptrdiff_t(index) + 1, std::move(split));
}

// Hands the refused mutation's rollback entry of an entity on to the first later queued mutation
// that changes it, or, for an entity the refused mutation created, that refers to it (a child
// added under a new parent): the row stays as it is, and undoing the later mutation in its turn
// brings back what the server holds. A changed entity goes to the server with the later change,
// which carries its synced fields as they stand. A created entity is unknown to the server: the
// later mutation's changes of it go on base 0, and one that only refers to it carries the
// refused creation in front of its own changes, so that the child does not reach the server
// without its parent. Gives whether a later mutation took the entry.
bool handOverToLaterChange(std::vector<LaterMutation>& later, const Json& entry,
                           const std::vector<Json>& refusedChanges) {
    const QString key = values::entityKey(entry);
    const bool created = entry.at("row").is_null();
    const QString id = values::requiredText(entry, "entity_id");
    for (std::size_t index = 0; index < later.size(); ++index) {
        LaterMutation& mutation = later[index];
        const bool changes = mutation.entities.contains(key);
        if (!changes && !(created && mutation.footprint.contains(id))) continue;
        if (created && changes) {
            for (auto& change : mutation.changes) {
                if (values::entityKey(change) == key) change["base_server_version"] = 0;
            }
        } else if (created) {
            const auto creation =
                std::find_if(refusedChanges.begin(), refusedChanges.end(), [&key](const Json& c) {
                    return values::entityKey(c) == key &&
                           values::optionalText(c, "operation") == QLatin1String("upsert");
                });
            if (creation == refusedChanges.end()) return false;
            Json carried = *creation;
            carried["base_server_version"] = 0;
            carryInFront(later, index, std::move(carried));
        }
        LaterMutation& taking = later[index];
        const auto own =
            std::find_if(taking.rollback.begin(), taking.rollback.end(),
                         [&key](const Json& item) { return values::entityKey(item) == key; });
        if (own == taking.rollback.end()) {
            taking.rollback.push_back(entry);
        } else {
            (*own)["row"] = entry.at("row");
        }
        taking.changed = true;
        return true;
    }
    return false;
}

const Type kDeleteOrder[] = {Type::attachmentLink,
                             Type::noteTag,
                             Type::note,
                             Type::tag,
                             Type::personAlias,
                             Type::personFact,
                             Type::personImportantDate,
                             Type::personEvent,
                             Type::attachment,
                             Type::document,
                             Type::person,
                             Type::category,
                             Type::accountSetting};
const Type kRestoreOrder[] = {
    Type::document,       Type::person,      Type::category,   Type::attachment,
    Type::accountSetting, Type::personAlias, Type::personFact, Type::personImportantDate,
    Type::note,           Type::personEvent, Type::tag,        Type::noteTag,
    Type::attachmentLink};

}  // namespace

bool SyncV5Compensation::isDeferredDelete(SyncV5StoreUnit& unit, const QString& mutationId) {
    return unit
        .selectOne(
            QStringLiteral("SELECT 1 FROM linked_delete_intents WHERE mutation_id = ? LIMIT 1"),
            {mutationId})
        .has_value();
}

void SyncV5Compensation::completeDeferredDelete(SyncV5StoreUnit& unit, const QString& mutationId,
                                                bool accepted,
                                                const std::optional<QString>& errorCode,
                                                const Json& errorDetails) {
    SqlValue code;
    SqlValue details;
    if (!accepted) {
        code = errorCode.value_or(QStringLiteral("rejected"));
        if (errorDetails.is_object() && !errorDetails.empty())
            details = QString::fromStdString(writeCanonicalJson(errorDetails));
    }
    unit.execute(QStringLiteral("UPDATE linked_delete_intents SET state = ?, error_code = ?, "
                                "error_details_json = ?, completed_at = ? WHERE mutation_id = ? "
                                "AND state = ?"),
                 {QStringLiteral("linked_delete_intents")},
                 {accepted ? QStringLiteral("applied") : QStringLiteral("rejected"), code, details,
                  unit.nowMs(), mutationId, QStringLiteral("pending")});
}

void SyncV5Compensation::compensate(SyncV5StoreUnit& unit, const RepositoryScope& scope,
                                    const SyncOutboxMutation& mutation, const QString& code,
                                    const Json& details, LaterChanges laterChanges,
                                    std::optional<qint64> queuedAt) {
    const bool deferred = isDeferredDelete(unit, mutation.mutationId);
    if (!deferred) {
        // The entries that are still this device's to undo.
        // A note or a person's child that the server does not know at all (its creation was
        // refused, and the decision on that conflict dropped it) does not come back: undoing
        // the change marks its row deleted, whatever it was before.
        const std::optional<QString> unknown = unknownEntity(code, details);
        std::vector<LaterMutation> later;
        if (laterChanges == LaterChanges::keep)
            later = laterQueuedMutations(unit, mutation.mutationId, queuedAt);
        std::vector<Json> undo;
        for (const auto& entry : mutation.rollbackSnapshot) {
            if (!entry.contains("row"))
                throw StateError(QStringLiteral("Invalid rollback snapshot row"));
            const SyncV5EntityTypeInfo& info = infoOf(entry);
            if (!stillLocal(unit, info, entry)) continue;
            if (unknown && values::entityKey(entry) == *unknown &&
                SyncV5OrphanChildren::parentOf(info.type)) {
                markUnknownChildDeleted(unit, info, values::requiredText(entry, "entity_id"));
                continue;
            }
            if (handOverToLaterChange(later, entry, mutation.changes)) continue;
            undo.push_back(entry);
        }
        for (const auto& taking : later) {
            if (taking.after) {
                SyncV5OutboxRows::insertAfter(unit, *taking.after, taking.mutationId,
                                              taking.changes, taking.rollback);
            } else if (taking.changed) {
                SyncV5OutboxRows::keepRemaining(unit, taking.mutationId, taking.changes,
                                                taking.rollback);
            }
        }
        std::vector<std::pair<const SyncV5EntityTypeInfo*, const Json*>> entries;
        for (const auto& entry : undo) entries.push_back({&infoOf(entry), &entry});
        const std::vector<Json>& moving = undo;
        SyncV5Positions::prepare(unit, moving);
        for (const Type type : kDeleteOrder) {
            for (const auto& [info, entry] : entries) {
                if (info->type == type && entry->at("row").is_null())
                    deleteRollbackEntity(unit, *info, *entry);
            }
        }
        for (const Type type : kRestoreOrder) {
            for (const auto& [info, entry] : entries) {
                // A child whose parent is not live (deleted by the server meanwhile) cannot be
                // written at all; the parent's delete wins over it.
                if (info->type != type || entry->at("row").is_null() ||
                    !SyncV5LiveParents::allowed(unit, type, entry->at("row")))
                    continue;
                // A row whose key a later write of this device's gave to a row of its own
                // merges into that one: it comes back deleted, and its delete goes to the server.
                auto freed =
                    SyncV5RestoredPositions::merged(unit, type, entry->at("row"), unit.nowMs());
                if (!freed) freed = SyncV5RestoredPositions::freed(unit, type, entry->at("row"));
                if (!freed)
                    freed =
                        SyncV5RestoredPositions::freedTitle(unit, scope, type, entry->at("row"));
                if (freed) {
                    Json moved = *entry;
                    moved["row"] = std::move(*freed);
                    SyncV5Compensation::restoreRow(unit, *info, moved);
                    SyncV5QueuedChanges queued(unit, scope);
                    SyncV5RestoredPositions::queueRow(unit, queued, type,
                                                      values::requiredText(*entry, "entity_id"));
                    queued.commit();
                } else {
                    SyncV5Compensation::restoreRow(unit, *info, *entry);
                }
            }
        }
        rebuildPlaintextFts(unit);
    }
    unit.execute(QStringLiteral("UPDATE sync_outbox SET state = 'failed', next_attempt_at = NULL, "
                                "last_error_code = ?, rollback_snapshot_json = '[]' WHERE "
                                "mutation_id = ?"),
                 {kCompensationOutbox}, {code, mutation.mutationId});
    if (deferred) completeDeferredDelete(unit, mutation.mutationId, false, code, details);
}

void SyncV5Compensation::restoreRow(SyncV5StoreUnit& unit, const SyncV5EntityTypeInfo& info,
                                    const Json& entry) {
    const QString table = values::tableName(info);
    const QString key = values::keyColumn(info);
    const TableDefinition& definition = schemaTable(table);
    const Json& row = entry.at("row");
    if (!row.is_object()) throw StateError(QStringLiteral("Invalid rollback snapshot row"));
    QStringList columns;
    QStringList marks;
    QStringList assignments;
    SqlArgs args;
    for (const auto& [name, value] : row.items()) {
        const QString column = QString::fromStdString(name);
        if (!definition.hasColumn(column)) {
            throw StateError(QStringLiteral("Rollback snapshot column %1 is not a column of %2")
                                 .arg(column, table));
        }
        columns << quoted(column);
        marks << QStringLiteral("?");
        if (column != key)
            assignments << quoted(column) + QStringLiteral(" = excluded.") + quoted(column);
        args.push_back(values::sqlValue(value, column));
    }
    if (!row.contains(key.toStdString()) || assignments.isEmpty())
        throw StateError(QStringLiteral("Invalid rollback snapshot row"));
    unit.execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT(%4) DO UPDATE SET %5")
                     .arg(quoted(table), columns.join(QStringLiteral(", ")),
                          marks.join(QStringLiteral(", ")), quoted(key),
                          assignments.join(QStringLiteral(", "))),
                 {table}, args);
}

void SyncV5Compensation::rebuildPlaintextFts(SyncV5StoreUnit& unit) {
    SqliteConnection& connection = unit.connection();
    unit.execute(QStringLiteral("DELETE FROM plaintext_fts"), {QStringLiteral("plaintext_fts")});
    const QString document = QStringLiteral("document");
    for (const auto& row : unit.select(
             QStringLiteral("SELECT id, title, content FROM documents WHERE document_type = "
                            "'page' AND deleted_at IS NULL"))) {
        PlaintextFtsRows::replace(connection, document, row.at(0).toText(), row.at(1).toText(),
                                  PageContent::plainText(row.at(2).toText()));
    }
    const QString note = QStringLiteral("note");
    for (const auto& row : unit.select(
             QStringLiteral("SELECT n.id, n.raw_content FROM notes n JOIN documents d ON d.id = "
                            "n.document_id WHERE n.deleted_at IS NULL AND d.deleted_at IS NULL"))) {
        PlaintextFtsRows::replace(connection, note, row.at(0).toText(), QString(),
                                  row.at(1).toText());
    }
    for (const auto& row :
         unit.select(QStringLiteral("SELECT id FROM people WHERE deleted_at IS NULL"))) {
        PersonSearchText::refresh(connection, row.at(0).toText());
    }
    const QString event = QStringLiteral("person_event");
    for (const auto& row : unit.select(QStringLiteral(
             "SELECT e.id, e.title, e.details FROM person_events e JOIN people p ON p.id = "
             "e.person_id WHERE e.deleted_at IS NULL AND p.deleted_at IS NULL"))) {
        PlaintextFtsRows::replace(connection, event, row.at(0).toText(), row.at(1).toText(),
                                  row.at(2).toText());
    }
}

}  // namespace vellumby

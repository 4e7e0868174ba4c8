#include "data/sync/drift_sync_v5_store.h"

#include <QDateTime>
#include <QSet>
#include <QUuid>
#include <algorithm>
#include <limits>
#include <map>

#include "data/repositories/note_rows.h"
#include "data/sync/sync_v5_compensation.h"
#include "data/sync/sync_v5_conflicts.h"
#include "data/sync/sync_v5_journal_archive.h"
#include "data/sync/sync_v5_orphan_children.h"
#include "data/sync/sync_v5_pull_application.h"
#include "data/sync/sync_v5_queued_changes.h"
#include "data/sync/sync_v5_replica_applier.h"
#include "data/sync/sync_v5_stored_payload.h"
#include "sync/contracts/canonical_json.h"
#include "sync/contracts/sync_v5_contract.h"
#include "sync/contracts/sync_v5_entity_payloads.h"
#include "sync/contracts/sync_v5_entity_type.h"
#include "sync/contracts/sync_v5_title_key.h"
#include "utils/errors.h"

namespace vellumby {

namespace {

namespace values = SyncV5StoreValues;
using Json = nlohmann::ordered_json;

const QString kOutbox = QStringLiteral("sync_outbox");
const QString kConflicts = QStringLiteral("sync_conflicts");

// Outbox rows are read a page at a time, so that taking a batch stops once it is full.
constexpr int kBatchReadPage = 128;

// The longest wait before a retry: 2^8 seconds.
constexpr qint64 kMaxBackoffExponent = 8;

QString text(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

bool allAccountSettings(const std::vector<Json>& changes) {
    return std::all_of(changes.begin(), changes.end(), [](const Json& change) {
        return isSyncV5AccountSetting(values::optionalText(change, "entity_type"));
    });
}

bool anyAccountSetting(const std::vector<Json>& changes) {
    return std::any_of(changes.begin(), changes.end(), [](const Json& change) {
        return isSyncV5AccountSetting(values::optionalText(change, "entity_type"));
    });
}

// The parents (a note's document, the person of a person's list row) of the children that
// `changes` delete, as this replica stores them.
QSet<QString> parentsOfDeletedChildren(SyncV5StoreUnit& unit, const std::vector<Json>& changes) {
    QSet<QString> parents;
    for (const auto& change : changes) {
        if (values::optionalText(change, "operation") != QLatin1String("delete")) continue;
        const auto type = syncV5EntityTypeFromWireName(change.value("entity_type", std::string()));
        if (!type) continue;
        const auto parent = SyncV5OrphanChildren::parentOf(*type);
        if (!parent) continue;
        const auto row =
            unit.selectOne(QStringLiteral("SELECT %1 FROM %2 WHERE id = ?")
                               .arg(parent->column, values::tableName(syncV5EntityTypeInfo(*type))),
                           {values::requiredText(change, "entity_id")});
        if (row && !row->at(0).isNull()) parents.insert(row->at(0).toText());
    }
    return parents;
}

// Whether `changes` delete one of `ids`.
bool deletesAny(const std::vector<Json>& changes, const QSet<QString>& ids) {
    if (ids.isEmpty()) return false;
    return std::any_of(changes.begin(), changes.end(), [&ids](const Json& change) {
        return values::optionalText(change, "operation") == QLatin1String("delete") &&
               ids.contains(values::optionalText(change, "entity_id").value_or(QString()));
    });
}

// The encoded size of a push request without its mutations.
std::size_t pushRequestEnvelopeBytes() {
    Json request = Json::object();
    request["schema_version"] = SyncV5Contract::schemaVersion;
    request["mutations"] = Json::array();
    return SyncV5Contract::canonicalSize(request);
}

// The encoded size of a mutation as a push request carries it (a device id has 36
// characters).
std::size_t pushedBytes(const SyncOutboxMutation& mutation) {
    return SyncV5Contract::canonicalSize(mutation.toWire(QString(36, QLatin1Char('0'))));
}

// The outbox is read in the order its mutations were queued: by rowid, which SQLite gives every
// new row above the largest one in the table, and which a mutation queued again in place of a
// refused one keeps (`requeue`). Never by created_at, the device clock's stamp, which can step
// back and would then send a change ahead of the one it builds on.
std::vector<SyncOutboxMutation> takeBatch(SyncV5StoreUnit& unit, int limit, bool settingsOnly) {
    // A note, page or event brought back for files that the user has taken off since goes back
    // to its delete before anything is sent.
    if (!settingsOnly) {
        SyncV5ReplicaApplier applier(unit);
        SyncV5OrphanChildren::dropFilelessRevivals(unit, applier);
    }
    // Mutations whose conflict already has a queued resolution neither go nor hold back. Read
    // from the conflicts (few), so that the outbox is not read as a whole; a resolution whose
    // text is damaged fails when its row is taken.
    QSet<QString> superseded;
    for (const auto& row : unit.select(QStringLiteral(
             "SELECT c.mutation_id FROM sync_conflicts c WHERE EXISTS (SELECT 1 FROM sync_outbox "
             "o WHERE o.conflict_resolution_json IS NOT NULL AND "
             "json_valid(o.conflict_resolution_json) AND "
             "json_extract(o.conflict_resolution_json, '$.conflict_id') = c.conflict_id)"))) {
        superseded.insert(row.at(0).toText());
    }

    std::vector<SyncOutboxMutation> batch;
    std::size_t batchBytes = pushRequestEnvelopeBytes();
    QSet<QString> taken;
    QSet<QString> blocked;
    QSet<QString> awaitingResolution;
    // A parent's delete goes after the deletes of its children queued before it. A device
    // deletes the children it holds with their parent; another device that pulls the parent's
    // tombstone while a child of it is still live on the server keeps the parent for that child
    // (an add wins over a concurrent delete). So while a child's delete waits (for the user's
    // decision on its conflict, for a retry, behind another row), the later delete of its
    // parent waits too, and so do the later changes of that delete's rows; resolutions go all
    // the same (a decision on such a child names its parent).
    QSet<QString> heldParents;
    QSet<QString> waitingForChildren;
    auto meets = [](const QSet<QString>& ids, const QSet<QString>& set) {
        return std::any_of(ids.begin(), ids.end(),
                           [&set](const QString& id) { return set.contains(id); });
    };
    std::optional<qint64> after;  // the rowid of the last row read
    while (int(batch.size()) < limit) {
        SqlArgs args;
        QString where;
        if (after) {
            where = QStringLiteral("WHERE rowid > ? ");
            args = {*after};
        }
        args.push_back(kBatchReadPage);
        // The order is found on the rowid alone; the page's rows are read after.
        const SqlRows order = unit.select(QStringLiteral("SELECT rowid FROM sync_outbox ") + where +
                                              QStringLiteral("ORDER BY rowid LIMIT ?"),
                                          args);
        SqlRows rows;
        if (!order.empty()) {
            QStringList marks;
            SqlArgs rowids;
            for (const auto& entry : order) {
                marks << QStringLiteral("?");
                rowids.push_back(entry.at(0));
            }
            rows = unit.select(
                QStringLiteral("SELECT rowid, mutation_id, schema_version, ordered_changes_json, "
                               "personal_data_generation, conflict_resolution_json, state, "
                               "attempt_count, next_attempt_at, last_error_code, "
                               "rollback_snapshot_json FROM sync_outbox WHERE rowid IN (%1) "
                               "ORDER BY rowid")
                    .arg(marks.join(QLatin1Char(','))),
                rowids);
        }
        for (const auto& row : rows) {
            if (int(batch.size()) >= limit) break;
            after = row.integer(QStringLiteral("rowid"));
            const QString mutationId = row.text(QStringLiteral("mutation_id"));
            std::vector<Json> changes =
                values::decodeChanges(row.text(QStringLiteral("ordered_changes_json")));
            const QSet<QString> footprint = SyncOutboxFootprint::of(changes);
            // A mixed mutation that awaits its answer goes as it is, due or not: the answer
            // settles it before the reset.
            const bool unansweredMixed = settingsOnly && anyAccountSetting(changes) &&
                                         !allAccountSettings(changes) &&
                                         SyncV5ReplicaSnapshot::awaitsItsAnswer(row);
            if (settingsOnly && !unansweredMixed) {
                if (!anyAccountSetting(changes)) continue;
                if (!allAccountSettings(changes)) {
                    blocked.unite(footprint);
                    continue;
                }
            }
            const bool resolution = !row[QStringLiteral("conflict_resolution_json")].isNull();
            // A refused mutation whose resolution is queued goes no more; until the resolution
            // is acknowledged, the later changes of its entities wait (their base versions are
            // set by that acknowledgement, and an entity that only the refused mutation
            // created is unknown to the server until then), but the resolutions go.
            if (superseded.contains(mutationId)) {
                awaitingResolution.unite(footprint);
                heldParents.unite(parentsOfDeletedChildren(unit, changes));
                continue;
            }
            if (!resolution && meets(footprint, awaitingResolution)) {
                awaitingResolution.unite(footprint);
                heldParents.unite(parentsOfDeletedChildren(unit, changes));
                continue;
            }
            const QString state = row.text(QStringLiteral("state"));
            const auto nextAttempt = row.optInteger(QStringLiteral("next_attempt_at"));
            const auto lastError = row.optText(QStringLiteral("last_error_code"));
            const bool eligible =
                unansweredMixed || state == QLatin1String("pending") ||
                (state == QLatin1String("failed") && nextAttempt && unit.nowMs() >= *nextAttempt) ||
                (settingsOnly && state == QLatin1String("failed") &&
                 lastError == QLatin1String("stale_generation"));
            if (!eligible) {
                if (!SyncV5OutboxRows::refusedAndSettled(row)) {
                    blocked.unite(footprint);
                    heldParents.unite(parentsOfDeletedChildren(unit, changes));
                }
                continue;
            }
            if (!resolution &&
                (meets(footprint, waitingForChildren) || deletesAny(changes, heldParents))) {
                waitingForChildren.unite(footprint);
                heldParents.unite(parentsOfDeletedChildren(unit, changes));
                continue;
            }
            if (meets(footprint, blocked) || meets(footprint, taken)) {
                blocked.unite(footprint);
                heldParents.unite(parentsOfDeletedChildren(unit, changes));
                continue;
            }
            SyncOutboxMutation mutation;
            mutation.mutationId = mutationId;
            mutation.schemaVersion = row.integer(QStringLiteral("schema_version"));
            mutation.changes = std::move(changes);
            mutation.attemptCount = row.integer(QStringLiteral("attempt_count")) + 1;
            mutation.personalDataGeneration =
                row.integer(QStringLiteral("personal_data_generation"));
            if (const auto resolution = row.optText(QStringLiteral("conflict_resolution_json")))
                mutation.conflictResolution = values::decodeObject(*resolution);
            mutation.rollbackSnapshot =
                values::decodeRollbackSnapshot(row.text(QStringLiteral("rollback_snapshot_json")));
            // One push request carries at most maxBatchBytes: a mutation that would bring the
            // batch past it waits for the next batch, and so does what shares an id with it.
            const std::size_t bytes = pushedBytes(mutation) + (batch.empty() ? 0 : 1);
            if (!batch.empty() && batchBytes + bytes > SyncV5Contract::maxBatchBytes) {
                blocked.unite(footprint);
                heldParents.unite(parentsOfDeletedChildren(unit, mutation.changes));
                continue;
            }
            batchBytes += bytes;
            taken.unite(footprint);
            batch.push_back(std::move(mutation));
        }
        if (int(order.size()) < kBatchReadPage) break;
    }
    for (const auto& mutation : batch) {
        unit.execute(QStringLiteral("UPDATE sync_outbox SET state = 'in_progress', attempt_count = "
                                    "?, next_attempt_at = NULL, last_error_code = NULL WHERE "
                                    "mutation_id = ?"),
                     {kOutbox}, {mutation.attemptCount, mutation.mutationId});
    }
    return batch;
}

void failMutations(SyncV5StoreUnit& unit, const std::vector<SyncOutboxMutation>& mutations,
                   const QString& code, bool retryable, bool authFailure, bool terminalPause) {
    for (const auto& mutation : mutations) {
        QString state = QStringLiteral("failed");
        SqlValue nextAttempt;
        if (authFailure || terminalPause) {
            state = QStringLiteral("pending");
        } else if (retryable) {
            const qint64 exponent =
                std::clamp<qint64>(mutation.attemptCount - 1, 0, kMaxBackoffExponent);
            nextAttempt = unit.nowMs() + (qint64(1) << exponent) * 1000;
        }
        // Only a row still in flight: a result already applied (acknowledged, compensated,
        // in conflict) keeps its outcome.
        unit.execute(QStringLiteral("UPDATE sync_outbox SET state = ?, next_attempt_at = ?, "
                                    "last_error_code = ? WHERE mutation_id = ? AND state = "
                                    "'in_progress'"),
                     {kOutbox}, {state, nextAttempt, code, mutation.mutationId});
    }
}

// The results of a push answer, checked against the batch before anything is written.
std::vector<Json> validatedPushResults(const std::vector<SyncOutboxMutation>& batch,
                                       const Json& response) {
    if (!response.is_object() || response.size() != 2 || !response.contains("schema_version") ||
        response.at("schema_version") != Json(2) || !response.contains("results") ||
        !response.at("results").is_array()) {
        throw StateError(QStringLiteral("Invalid push response envelope"));
    }
    std::vector<Json> results;
    for (const auto& result : response.at("results")) {
        if (!result.is_object()) throw StateError(QStringLiteral("Invalid mutation result"));
        SyncV5Contract::validate(QStringLiteral("mutation_result"), result);
        results.push_back(result);
    }
    std::map<QString, const SyncOutboxMutation*> byId;
    for (const auto& mutation : batch) byId[mutation.mutationId] = &mutation;
    QSet<QString> seen;
    for (const auto& result : results) {
        const QString id = text(result.at("mutation_id"));
        if (seen.contains(id) || !byId.count(id)) {
            throw StateError(QStringLiteral("Push response does not match the requested batch"));
        }
        seen.insert(id);
    }
    if (seen.size() != qsizetype(byId.size()) || results.size() != batch.size())
        throw StateError(QStringLiteral("Push response does not match the requested batch"));
    for (const auto& result : results) {
        if (result.at("status") != "applied") continue;
        const SyncOutboxMutation& mutation = *byId.at(text(result.at("mutation_id")));
        QStringList acknowledged;
        for (const auto& change : result.at("applied_changes"))
            acknowledged << values::entityKey(change);
        QStringList changed;
        for (const auto& change : mutation.changes) changed << values::entityKey(change);
        acknowledged.sort();
        changed.sort();
        changed.removeDuplicates();
        if (acknowledged != changed) {
            throw StateError(
                QStringLiteral("Applied result does not acknowledge the complete mutation"));
        }
    }
    return results;
}

// Sets the base version of the acknowledged entities in every other pending mutation; a
// change based on an older version than `bases` gives for its entity keeps its base, and so
// does a change of an entity of `kept` in a row queued before the rowid `keptBefore`. A deferred
// delete there keeps its base only for an entity of `keptLive` (one whose kept version is live):
// on a kept delete it only repeats that delete.
void rebasePendingChanges(SyncV5StoreUnit& unit, const QString& mutationId,
                          const std::map<QString, qint64>& versions,
                          const std::map<QString, qint64>& bases = {},
                          const QSet<QString>& kept = {}, qint64 keptBefore = 0,
                          const QSet<QString>& keptLive = {}) {
    if (versions.empty()) return;
    // Only rows whose text names one of the entities can change.
    QSet<QString> ids;
    for (const auto& [key, version] : versions) ids.insert(key.section(QChar(u'\0'), 1));
    SqlArgs args{keptBefore, mutationId};
    const QString naming = values::namingAny(QStringList(ids.cbegin(), ids.cend()), args);
    const SqlRows rows = unit.select(
        QStringLiteral("SELECT mutation_id, ordered_changes_json, rowid < ?, mutation_id IN "
                       "(SELECT mutation_id FROM linked_delete_intents) FROM sync_outbox WHERE "
                       "mutation_id != ? AND state = 'pending' AND %1 ORDER BY rowid")
            .arg(naming),
        args);
    for (const auto& row : rows) {
        std::vector<Json> changes = values::decodeChanges(row.at(1).toText());
        const bool before = row.at(2).toInt64() != 0;
        const bool deferred = row.at(3).toInt64() != 0;
        bool changed = false;
        for (auto& change : changes) {
            const auto found = versions.find(values::entityKey(change));
            if (found == versions.end()) continue;
            if (change.value("base_server_version", Json()) == Json(found->second)) continue;
            if (before && kept.contains(found->first) &&
                (!deferred || keptLive.contains(found->first)))
                continue;
            const auto base = bases.find(found->first);
            if (base != bases.end() &&
                change.value("base_server_version", Json(0)).get<qint64>() < base->second)
                continue;
            change["base_server_version"] = found->second;
            changed = true;
        }
        if (!changed) continue;
        unit.execute(QStringLiteral("UPDATE sync_outbox SET ordered_changes_json = ? WHERE "
                                    "mutation_id = ?"),
                     {kOutbox}, {values::encodeList(changes), row.at(0)});
    }
}

// An acknowledgement moves the version of the rows here that took it (SyncV5ReplicaApplier::
// acknowledgeVersion); the rows that later mutations keep to undo their changes of those
// entities move with them. Such a row is the entity as this device held it on top of the
// acknowledged change, and an undo (a keep-server decision, a permanent refusal) writes it back
// only when it is not older than the row here. Left at the version before the acknowledgement,
// it was not written back: a task's tag link, sent again with the revival of the task's page and
// then deleted here with the page, stayed deleted when the user gave up that delete, while the
// task came back and the server and the other device kept the link.
void acknowledgeRollbackRows(SyncV5StoreUnit& unit, const QString& mutationId,
                             const std::map<QString, qint64>& versions) {
    if (versions.empty()) return;
    QSet<QString> ids;
    for (const auto& [key, version] : versions) ids.insert(key.section(QChar(u'\0'), 1));
    SqlArgs args{mutationId};
    const QString naming = values::namingAny(QStringList(ids.cbegin(), ids.cend()), args);
    const SqlRows rows = unit.select(
        QStringLiteral("SELECT mutation_id, rollback_snapshot_json FROM sync_outbox WHERE "
                       "mutation_id != ? AND %1 ORDER BY rowid")
            .arg(naming),
        args);
    for (const auto& row : rows) {
        std::vector<Json> rollback = values::decodeRollbackSnapshot(row.at(1).toText());
        bool changed = false;
        for (auto& entry : rollback) {
            const auto found = versions.find(values::entityKey(entry));
            const auto stored = entry.find("row");
            if (found == versions.end() || stored == entry.end() || !stored->is_object()) continue;
            const auto version = stored->find("server_version");
            if (version == stored->end() || !version->is_number_integer() ||
                version->get<qint64>() >= found->second)
                continue;
            // Only where the row here took the version (a child frozen under a deleted parent
            // keeps its own, and a pull brings the newer row into the rollback snapshot).
            const QString type = values::requiredText(entry, "entity_type");
            if (isSyncV5AccountSetting(type)) continue;
            const SyncV5EntityTypeInfo& info = values::entityTable(type);
            const auto held =
                unit.selectOne(QStringLiteral("SELECT server_version FROM %1 WHERE %2 = ?")
                                   .arg(values::tableName(info), values::keyColumn(info)),
                               {values::requiredText(entry, "entity_id")});
            if (!held || held->at(0).toInt64() != found->second) continue;
            *version = found->second;
            changed = true;
        }
        if (!changed) continue;
        unit.execute(QStringLiteral("UPDATE sync_outbox SET rollback_snapshot_json = ? WHERE "
                                    "mutation_id = ?"),
                     {kOutbox}, {values::encodeList(rollback), row.at(0)});
    }
}

// The created_at of a stored row as an instant, or nothing.
std::optional<QString> existingCreatedAt(SyncV5StoreUnit& unit, const QString& entityType,
                                         const QString& entityId) {
    if (isSyncV5AccountSetting(entityType)) return std::nullopt;
    const auto row = unit.selectOne(QStringLiteral("SELECT created_at FROM %1 WHERE id = ?")
                                        .arg(values::tableName(values::entityTable(entityType))),
                                    {entityId});
    if (!row) return std::nullopt;
    return values::instantText(row->at(0).toInt64());
}

// Whether a change of the user's of the row waits in an outbox row queued before the rowid
// `before` (the rows `settled` aside).
bool userChangeQueuedBefore(SyncV5StoreUnit& unit, const QString& type, const QString& id,
                            qint64 before, const QStringList& settled) {
    for (const auto& queued : SyncV5OutboxRows::queuedChangesOf(unit, type, id)) {
        if (settled.contains(queued.mutationId) ||
            SyncV5QueuedChanges::isOwnMutation(queued.mutationId))
            continue;
        const auto row =
            unit.selectOne(QStringLiteral("SELECT rowid FROM sync_outbox WHERE mutation_id = ?"),
                           {queued.mutationId});
        if (row && row->at(0).toInt64() < before) return true;
    }
    return false;
}

// A resolution's own changes reach the replica with the versions the server gave them; an
// entity that later local changes hold keeps its row (those changes were made on top of it
// and go next, on the resolution's version) and only takes the version, as a pull holds it
// back: the resolution's row goes into the rollback snapshot of the earliest such change.
// An entity of `kept` (a keep-server decision, queued at the rowid `keptBefore`) held by a
// change of the user's queued before the decision does not take the version either: that
// change was made on the version the user decided against and keeps its base, also when it
// goes again with the rest of a refused mutation (it meets the server's version as a conflict
// of its own); with the row at the decided version it went again on that version and undid
// the decision.
void applyAcknowledgedResolution(SyncV5StoreUnit& unit, const RepositoryScope& scope,
                                 SyncV5ReplicaApplier& applier, const SyncOutboxMutation& mutation,
                                 const std::map<QString, qint64>& versions,
                                 const std::map<QString, qint64>& bases, const QSet<QString>& kept,
                                 qint64 keptBefore) {
    std::vector<Json> ledger;
    for (const auto& change : mutation.changes) {
        const QString type = values::requiredText(change, "entity_type");
        const QString id = values::requiredText(change, "entity_id");
        const QString changedAt = values::requiredText(change, "client_modified_at");
        Json entry = Json::object();
        entry["entity_type"] = type.toStdString();
        entry["entity_id"] = id.toStdString();
        entry["server_version"] = versions.at(values::entityKey(change));
        if (values::optionalText(change, "operation") == QLatin1String("delete")) {
            entry["operation"] = "delete";
            entry["payload"] = Json{{"deleted_at", changedAt.toStdString()}};
        } else {
            Json payload = change.at("payload");
            payload["created_at"] =
                existingCreatedAt(unit, type, id).value_or(changedAt).toStdString();
            payload["updated_at"] = changedAt.toStdString();
            entry["operation"] = "upsert";
            entry["payload"] = std::move(payload);
        }
        ledger.push_back(std::move(entry));
    }
    SyncV5OrphanChildren::dropDecidedRevivals(unit, ledger);
    QStringList settled{mutation.mutationId};
    if (const auto conflict = unit.selectOne(
            QStringLiteral("SELECT mutation_id FROM sync_conflicts WHERE conflict_id = ?"),
            {values::optionalText(*mutation.conflictResolution, "conflict_id")
                 .value_or(QString())}))
        settled << conflict->at(0).toText();
    const QSet<QString> held = SyncV5PullApplication::holdBack(unit, applier, ledger, settled);
    for (const auto& change : ledger) {
        const QString key = values::entityKey(change);
        if (!held.contains(key)) continue;
        const QString type = values::requiredText(change, "entity_type");
        const QString id = values::requiredText(change, "entity_id");
        // A row older than the version the decision was based on holds nothing of it: its
        // waiting change meets the server's version (see SyncV5Conflicts::decidedBases).
        if (const auto base = bases.find(key); base != bases.end()) {
            const auto row =
                unit.selectOne(QStringLiteral("SELECT server_version FROM %1 WHERE id = ?")
                                   .arg(values::tableName(values::entityTable(type))),
                               {id});
            if (!row || row->at(0).toInt64() < base->second) continue;
        }
        if (kept.contains(key) && userChangeQueuedBefore(unit, type, id, keptBefore, settled))
            continue;
        applier.acknowledgeVersion(type, id, change.at("server_version").get<qint64>());
    }
    // The user decided about the parent: the children this device holds go with its delete.
    SyncV5PullApplication::writeChanges(unit, scope, applier, ledger, held,
                                        SyncV5PullApplication::ParentDeletes::deleteLiveChildren);
}

// The refused mutation `mutationId` gives its row to a new mutation `requeuedId` that carries
// `changes` (those of its changes that go again): the row keeps its rowid, which is its place in
// the outbox's order, so the changes still go ahead of every change queued after the refused
// mutation. With no change to go again the row leaves the outbox.
void requeue(SyncV5StoreUnit& unit, const QString& mutationId, std::vector<Json>& changes,
             const QString& requeuedId) {
    const auto refused = unit.selectOne(
        QStringLiteral("SELECT rollback_snapshot_json FROM sync_outbox WHERE mutation_id = ?"),
        {mutationId});
    if (!refused) return;
    if (changes.empty()) {
        unit.execute(QStringLiteral("DELETE FROM sync_outbox WHERE mutation_id = ?"), {kOutbox},
                     {mutationId});
        return;
    }
    QSet<QString> kept;
    for (auto& change : changes) {
        kept.insert(values::entityKey(change));
        // A creation stays one (a row made here holds version 1 before the server has it).
        const QString type = values::requiredText(change, "entity_type");
        const qint64 base = change.value("base_server_version", Json(0)).get<qint64>();
        if (isSyncV5AccountSetting(type) || base == 0) continue;
        const auto row =
            unit.selectOne(QStringLiteral("SELECT server_version, deleted_at FROM %1 WHERE id = ?")
                               .arg(values::tableName(values::entityTable(type))),
                           {values::requiredText(change, "entity_id")});
        if (!row || row->at(0).toInt64() <= base) continue;
        // An upsert of a row deleted here since (by a later delete of this device's, with the
        // server's delete pulled on top of it) is not this device's state on that version: it
        // keeps its base and meets the server's version as a conflict of its own (moved onto the
        // tombstone's version, it brought back a row the other device deleted, unasked).
        if (values::optionalText(change, "operation") == QLatin1String("upsert") &&
            !row->at(1).isNull())
            continue;
        change["base_server_version"] = row->at(0).toInt64();
    }
    std::vector<Json> rollback = values::decodeRollbackSnapshot(refused->at(0).toText());
    std::erase_if(rollback,
                  [&](const Json& entry) { return !kept.contains(values::entityKey(entry)); });
    unit.execute(
        QStringLiteral("UPDATE sync_outbox SET mutation_id = ?, ordered_changes_json = ?, "
                       "rollback_snapshot_json = ?, conflict_resolution_json = NULL, "
                       "state = 'pending', attempt_count = 0, next_attempt_at = NULL, "
                       "last_error_code = NULL WHERE mutation_id = ?"),
        {kOutbox},
        {requeuedId, values::encodeList(changes), values::encodeList(rollback), mutationId});
}

// A decision that keeps an entity this device deleted (the server's side, live) keeps what
// hangs under it as the server holds it: the changes that the delete made with it to the rows
// under it (a person's lists and events deleted, its notes detached; a page's tasks and their
// links deleted) were that delete, not changes of their own. Gives their rollback entries, from
// which those rows come back; nothing when the decision does not keep such a delete's entity.
std::vector<Json> rowsUnderKeptEntity(const std::vector<Json>& changes,
                                      const std::vector<Json>& rollback, const Json& entity,
                                      const std::vector<Json>& decision) {
    const QString key = values::entityKey(entity);
    const auto operation = [&key](const std::vector<Json>& list) {
        for (const auto& change : list) {
            if (values::entityKey(change) == key)
                return values::optionalText(change, "operation").value_or(QString());
        }
        return QString();
    };
    std::vector<Json> under;
    if (operation(changes) != QLatin1String("delete") ||
        operation(decision) != QLatin1String("upsert"))
        return under;
    QSet<QString> changed;
    for (const auto& change : changes) changed.insert(values::entityKey(change));
    // The rows whose row before the write names the entity, or a row found so, and so on down.
    QSet<QString> parents{values::requiredText(entity, "entity_id")};
    QSet<QString> taken{key};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& entry : rollback) {
            const QString entryKey = values::entityKey(entry);
            const auto row = entry.find("row");
            if (taken.contains(entryKey) || !changed.contains(entryKey) || row == entry.end() ||
                !row->is_object())
                continue;
            bool named = false;
            for (const auto& [column, value] : row->items()) {
                named =
                    named || (column != "id" && value.is_string() &&
                              parents.contains(QString::fromStdString(value.get<std::string>())));
            }
            if (!named) continue;
            taken.insert(entryKey);
            parents.insert(values::requiredText(entry, "entity_id"));
            under.push_back(entry);
            grew = true;
        }
    }
    return under;
}

// The rows under a kept entity come back under it, unless this device deleted the entity again
// since (it came back here for another device's child, and the user deleted it once more): that
// later delete, which the server has not taken yet, would have taken them had they been live
// here. They go with it (their deletes ahead of the entity's, their rows as its rollback rows),
// so that a decision on it keeps them or lets them go with the entity; they leave `under`. Left
// as they are, they stayed deleted here for good while the server kept them.
void joinLaterDelete(SyncV5StoreUnit& unit, const QString& refusedId, const Json& entity,
                     std::vector<Json>& under) {
    if (under.empty()) return;
    const QString type = values::requiredText(entity, "entity_type");
    const QString id = values::requiredText(entity, "entity_id");
    const auto held = unit.selectOne(QStringLiteral("SELECT deleted_at FROM %1 WHERE id = ?")
                                         .arg(values::tableName(values::entityTable(type))),
                                     {id});
    if (!held || held->at(0).isNull()) return;
    // Rows the server holds live (a row its tombstone reached meanwhile has nothing to come back).
    std::vector<Json> live;
    std::vector<Json> rest;
    for (auto& entry : under) {
        const Json& row = entry.at("row");
        (row.value("deleted_at", Json()).is_null() ? live : rest).push_back(std::move(entry));
    }
    under = std::move(rest);
    if (live.empty()) return;
    // The rows were found from the entity down.
    if (!SyncV5OrphanChildren::joinQueuedDelete(unit, type, id, live, refusedId))
        under.insert(under.end(), live.begin(), live.end());
}

// The rows of the entities that `changes` name as this replica holds them now, as rollback
// entries: a deferred delete changed no row and took none, and what hangs under its entity is
// found in the rows as they stand.
std::vector<Json> heldRows(SyncV5StoreUnit& unit, const std::vector<Json>& changes) {
    std::vector<Json> rows;
    for (const auto& change : changes) {
        const QString type = values::requiredText(change, "entity_type");
        if (isSyncV5AccountSetting(type)) continue;
        const auto row = unit.selectOne(QStringLiteral("SELECT * FROM %1 WHERE id = ?")
                                            .arg(values::tableName(values::entityTable(type))),
                                        {values::requiredText(change, "entity_id")});
        if (!row) continue;
        Json entry = Json::object();
        entry["entity_type"] = change.at("entity_type");
        entry["entity_id"] = change.at("entity_id");
        entry["row"] = DriftWriteContext::rowJson(*row);
        rows.push_back(std::move(entry));
    }
    return rows;
}

// A decision that leaves a note deleted (the server's delete kept, or this device's delete
// used) discards the links that the refused mutation gave the note (the tag links of a hashtag
// that an edit added, an attachment placed under it): sent again, they would stand live under a
// deleted note on the server. Gives their rollback entries (an empty row for a link the write
// made), from which their rows here come back as they were before the write.
std::vector<Json> linksOfDeletedNote(const std::vector<Json>& changes,
                                     const std::vector<Json>& rollback, const Json& entity,
                                     const std::vector<Json>& decision) {
    std::vector<Json> links;
    if (entity.value("entity_type", std::string()) != "note") return links;
    const QString key = values::entityKey(entity);
    const bool deleted = std::any_of(decision.begin(), decision.end(), [&key](const Json& change) {
        return values::entityKey(change) == key &&
               values::optionalText(change, "operation") == QLatin1String("delete");
    });
    if (!deleted) return links;
    const QString noteId = values::requiredText(entity, "entity_id");
    for (const auto& change : changes) {
        if (SyncV5JournalArchive::linkedNote(change) != noteId) continue;
        const QString link = values::entityKey(change);
        const auto entry = std::find_if(rollback.begin(), rollback.end(), [&link](const Json& e) {
            return values::entityKey(e) == link;
        });
        if (entry != rollback.end()) {
            links.push_back(*entry);
        } else {
            Json made = Json::object();
            made["entity_type"] = change.at("entity_type");
            made["entity_id"] = change.at("entity_id");
            made["row"] = nullptr;
            links.push_back(std::move(made));
        }
    }
    return links;
}

// A link that the server never had, discarded with its note (`linksOfDeletedNote`), takes every
// change of it still waiting with it (its delete by a later save would be refused for good, as a
// change of a row the server does not know).
void forgetUnsentLink(SyncV5StoreUnit& unit, const Json& link) {
    const QString key = values::entityKey(link);
    const auto isLink = [&key](const Json& item) { return values::entityKey(item) == key; };
    const SqlRows rows = unit.select(
        QStringLiteral("SELECT mutation_id, ordered_changes_json, rollback_snapshot_json, "
                       "EXISTS (SELECT 1 FROM sync_conflicts c WHERE c.mutation_id = "
                       "o.mutation_id) FROM sync_outbox o WHERE state != 'in_progress' AND "
                       "instr(ordered_changes_json, ?) > 0 ORDER BY rowid"),
        {values::requiredText(link, "entity_id")});
    for (const auto& row : rows) {
        std::vector<Json> changes = values::decodeChanges(row.at(1).toText());
        if (std::erase_if(changes, isLink) == 0) continue;
        // A refused mutation stays for its conflict's decision.
        if (changes.empty() && row.at(3).toInt64() != 0) continue;
        std::vector<Json> rollback = values::decodeRollbackSnapshot(row.at(2).toText());
        std::erase_if(rollback, isLink);
        SyncV5OutboxRows::keepRemaining(unit, row.at(0).toText(), changes, rollback);
    }
}

// Once a conflict's decision is acknowledged, the refused mutation leaves the outbox; the other
// changes it carried (a person deleted together with the event that conflicted, notes saved
// with a task) were refused only because they came with it, and they are still this device's
// state. They go again as a mutation of their own (`requeuedId`), based on the versions this
// replica holds now; those that a decision keeping the entity covers (`rowsUnderKeptEntity`) go no
// more, and their rows come back.
void requeueUndecidedChanges(SyncV5StoreUnit& unit, const RepositoryScope& scope,
                             const QString& conflictId, const std::vector<Json>& decision,
                             const QString& requeuedId) {
    const auto refused = unit.selectOne(
        QStringLiteral("SELECT o.mutation_id, o.ordered_changes_json, o.rollback_snapshot_json, "
                       "c.kind, c.entity_type, c.entity_id FROM sync_conflicts c JOIN sync_outbox "
                       "o ON o.mutation_id = c.mutation_id WHERE c.conflict_id = ?"),
        {conflictId});
    if (!refused) return;
    const QString mutationId = refused->text(QStringLiteral("mutation_id"));
    // What the decision covered: the conflicting entity; for two devices' days of one date,
    // the refused day and every note it carried for that day.
    const Json entity{{"entity_type", refused->text(QStringLiteral("entity_type")).toStdString()},
                      {"entity_id", refused->text(QStringLiteral("entity_id")).toStdString()}};
    QSet<QString> decided{values::entityKey(entity)};
    std::vector<Json> changes =
        values::decodeChanges(refused->text(QStringLiteral("ordered_changes_json")));
    SyncOutboxMutation restored;
    restored.mutationId = mutationId;
    // A deferred delete changed no row here; any other write's rows come back as this device
    // held them before it (or as a pull held them back since), once the refused row has given
    // its place to what goes again (the undo then finds no row of the refused mutation to mark).
    const bool deferred = SyncV5Compensation::isDeferredDelete(unit, mutationId);
    const std::vector<Json> rollback = deferred ? heldRows(unit, changes)
                                                : values::decodeRollbackSnapshot(refused->text(
                                                      QStringLiteral("rollback_snapshot_json")));
    restored.rollbackSnapshot = rowsUnderKeptEntity(changes, rollback, entity, decision);
    for (const auto& entry : restored.rollbackSnapshot) decided.insert(values::entityKey(entry));
    if (!deferred) joinLaterDelete(unit, mutationId, entity, restored.rollbackSnapshot);
    std::vector<Json> unsentLinks;
    for (auto& entry : linksOfDeletedNote(changes, rollback, entity, decision)) {
        decided.insert(values::entityKey(entry));
        if (entry.at("row").is_null()) unsentLinks.push_back(entry);
        restored.rollbackSnapshot.push_back(std::move(entry));
    }
    if (refused->text(QStringLiteral("kind")) == QLatin1String("create_create_journal")) {
        QSet<QString> days;
        for (const auto& change : changes) {
            const auto payload = change.find("payload");
            if (values::optionalText(change, "entity_type") == QLatin1String("document") &&
                payload != change.end() && payload->is_object() &&
                values::optionalText(*payload, "document_type") == QLatin1String("journal")) {
                days.insert(values::requiredText(change, "entity_id"));
                decided.insert(values::entityKey(change));
            }
        }
        // The day's notes that the decision does not write are dropped, with their tag and
        // attachment links (which would otherwise reach the server without their note).
        QSet<QString> kept;
        // The keys of the hashtags of each kept note's text, as the decision writes it.
        std::map<QString, QSet<QString>> keptTags;
        for (const auto& change : decision) {
            if (values::optionalText(change, "entity_type") != QLatin1String("note") ||
                values::optionalText(change, "operation") != QLatin1String("upsert"))
                continue;
            const QString id = values::requiredText(change, "entity_id");
            kept.insert(id);
            QSet<QString>& keys = keptTags[id];
            const auto payload = change.find("payload");
            if (payload == change.end() || !payload->is_object()) continue;
            for (const auto& tag : NoteRows::hashtags(
                     values::optionalText(*payload, "raw_content").value_or(QString()))) {
                try {
                    keys.insert(normalizeSyncV5TitleKey(tag));
                } catch (const FormatError&) {
                    // names no tag
                }
            }
        }
        // The key of a tag the refused mutation links to: as held here, or as it wrote it.
        const auto tagKey = [&](const QString& tagId) -> std::optional<QString> {
            if (const auto row = unit.selectOne(
                    QStringLiteral("SELECT name_key FROM tags WHERE id = ?"), {tagId}))
                return row->at(0).toText();
            for (const auto& change : changes) {
                const auto payload = change.find("payload");
                if (values::optionalText(change, "entity_type") != QLatin1String("tag") ||
                    values::optionalText(change, "entity_id") != tagId || payload == change.end() ||
                    !payload->is_object())
                    continue;
                try {
                    return normalizeSyncV5TitleKey(
                        values::optionalText(*payload, "name").value_or(QString()));
                } catch (const FormatError&) {
                    return std::nullopt;
                }
            }
            return std::nullopt;
        };
        QSet<QString> dropped;
        for (const auto& change : changes) {
            const auto payload = change.find("payload");
            if (values::optionalText(change, "entity_type") == QLatin1String("note") &&
                payload != change.end() && payload->is_object() &&
                days.contains(values::optionalText(*payload, "document_id").value_or(QString()))) {
                decided.insert(values::entityKey(change));
                const QString id = values::requiredText(change, "entity_id");
                if (!kept.contains(id)) dropped.insert(id);
            }
        }
        for (const auto& change : changes) {
            const auto note = SyncV5JournalArchive::linkedNote(change);
            if (!note) continue;
            if (dropped.contains(*note)) {
                decided.insert(values::entityKey(change));
                continue;
            }
            // A kept note goes with the text the decision wrote: a tag link of the refused save
            // whose hashtag that text no longer has (the note saved again without it, from a
            // screen that still showed it once the archive had taken the day) goes no more,
            // unless a later change of the link waits (its delete, which needs it sent first).
            if (!kept.contains(*note) ||
                values::optionalText(change, "entity_type") != QLatin1String("note_tag"))
                continue;
            const auto payload = change.find("payload");
            const auto key = tagKey(values::optionalText(*payload, "tag_id").value_or(QString()));
            if (!key || keptTags[*note].contains(*key)) continue;
            const QString linkId = values::requiredText(change, "entity_id");
            if (!unit.selectOne(QStringLiteral("SELECT 1 FROM sync_outbox WHERE mutation_id != ? "
                                               "AND instr(ordered_changes_json, ?) > 0"),
                                {mutationId, linkId}))
                decided.insert(values::entityKey(change));
        }
    }
    std::erase_if(changes,
                  [&](const Json& change) { return decided.contains(values::entityKey(change)); });
    // The refused row's place in the queue, which it may leave now.
    const auto place = unit.selectOne(
        QStringLiteral("SELECT rowid FROM sync_outbox WHERE mutation_id = ?"), {mutationId});
    requeue(unit, mutationId, changes, requeuedId);
    for (const auto& link : unsentLinks) forgetUnsentLink(unit, link);
    // A row that a later change of this device's changes again (the user edited a task after
    // deleting its category) stays as that change left it, and the change takes over its
    // rollback row: written back, it undid that edit here while the edit still went to the
    // server, and the replica then held the older row at the server's version for good.
    if (!restored.rollbackSnapshot.empty() && !deferred)
        SyncV5Compensation::compensate(
            unit, scope, restored, QStringLiteral("superseded"), Json::object(),
            SyncV5Compensation::LaterChanges::keep,
            place ? std::optional<qint64>(place->at(0).toInt64()) : std::nullopt);
}

// A pull that ran while the mutation's answer was lost held back a newer server version of
// its rows (another device changed or deleted them after the server committed this one); that
// row went into the mutation's rollback snapshot. Once the mutation is acknowledged with an
// older version, such a row is written as the server holds it, unless a later local change of
// the row itself still waits (that change then meets the newer version when it is pushed).
void restoreNewerServerRows(SyncV5StoreUnit& unit, const RepositoryScope& scope,
                            const SyncOutboxMutation& mutation,
                            const std::map<QString, qint64>& versions) {
    const auto stored = unit.selectOne(
        QStringLiteral("SELECT rollback_snapshot_json FROM sync_outbox WHERE mutation_id = ?"),
        {mutation.mutationId});
    if (!stored) return;
    std::vector<Json> newer;
    for (auto& entry : values::decodeRollbackSnapshot(stored->at(0).toText())) {
        const auto acknowledged = versions.find(values::entityKey(entry));
        const auto row = entry.find("row");
        if (acknowledged == versions.end() || row == entry.end() || !row->is_object()) continue;
        const auto version = row->find("server_version");
        if (version == row->end() || !version->is_number_integer() ||
            version->get<qint64>() <= acknowledged->second) {
            continue;
        }
        // A later change of the row itself: a mutation that only names it (a task added to the page
        // since) does not meet the newer version.
        const auto queued =
            SyncV5OutboxRows::queuedChangesOf(unit, values::requiredText(entry, "entity_type"),
                                              values::requiredText(entry, "entity_id"));
        const bool waiting =
            std::any_of(queued.begin(), queued.end(), [&](const SyncV5OutboxRows::QueuedChange& q) {
                return q.mutationId != mutation.mutationId;
            });
        if (!waiting) newer.push_back(std::move(entry));
    }
    if (newer.empty()) return;
    SyncOutboxMutation superseded = mutation;
    superseded.rollbackSnapshot = std::move(newer);
    SyncV5Compensation::compensate(unit, scope, superseded, QStringLiteral("superseded"),
                                   Json::object());
}

// The entities whose moves of the sync engine's own the acknowledged mutation makes moot, and
// the rowid before which such moves were queued: rows that were live here while the server's
// delete or change stood. A deferred delete left its rows live until now; a pull held the
// server's version of a conflict's entity back behind the refused change, and the user kept
// that version. A move queued meanwhile carries the row as this device held it, which the
// server no longer has (or the user decided against): sent on top of the acknowledged version,
// it would bring back a deleted row or undo the decision.
std::pair<QSet<QString>, qint64> mootMoves(SyncV5StoreUnit& unit,
                                           const SyncOutboxMutation& mutation, bool deferred) {
    QSet<QString> entities;
    if (deferred) {
        for (const auto& change : mutation.changes) {
            if (values::optionalText(change, "operation") == QLatin1String("delete"))
                entities.insert(values::entityKey(change));
        }
        return {entities, std::numeric_limits<qint64>::max()};
    }
    if (!mutation.conflictResolution ||
        values::optionalText(*mutation.conflictResolution, "resolution") !=
            QLatin1String("keep_server"))
        return {entities, 0};
    const auto conflict = unit.selectOne(
        QStringLiteral("SELECT entity_type, entity_id FROM sync_conflicts WHERE conflict_id = ? "
                       "AND kind IN ('edit_edit', 'edit_delete')"),
        {values::optionalText(*mutation.conflictResolution, "conflict_id").value_or(QString())});
    const auto row =
        unit.selectOne(QStringLiteral("SELECT rowid FROM sync_outbox WHERE mutation_id = ?"),
                       {mutation.mutationId});
    if (!conflict || !row) return {entities, 0};
    entities.insert(values::entityKey(
        Json{{"entity_type", conflict->text(QStringLiteral("entity_type")).toStdString()},
             {"entity_id", conflict->text(QStringLiteral("entity_id")).toStdString()}}));
    return {entities, row->at(0).toInt64()};
}

// Takes the sync engine's own upserts of `entities` out of the pending rows queued before
// `beforeRow` (a row left without changes leaves the outbox). An entity that a change of the
// user's still carries to the server (in a row other than the `settled` ones) keeps its moves:
// they go after that change, and place the row as it stands here.
void dropOwnUpserts(SyncV5StoreUnit& unit, QSet<QString> entities, qint64 beforeRow,
                    const QStringList& settled) {
    if (entities.isEmpty()) return;
    // The ids of the entities, named by their keys.
    const auto idsOf = [](const QSet<QString>& keys) {
        QStringList ids;
        for (const auto& key : keys) ids << key.section(QChar(u'\0'), 1);
        return ids;
    };
    SqlArgs ids;
    const QString naming = values::namingAny(idsOf(entities), ids);
    for (const auto& row : unit.select(
             QStringLiteral("SELECT mutation_id, ordered_changes_json FROM sync_outbox WHERE %1")
                 .arg(naming),
             ids)) {
        const QString mutationId = row.at(0).toText();
        if (settled.contains(mutationId) || SyncV5QueuedChanges::isOwnMutation(mutationId))
            continue;
        for (const auto& change : values::decodeChanges(row.at(1).toText()))
            entities.remove(values::entityKey(change));
    }
    if (entities.isEmpty()) return;
    SqlArgs args{beforeRow};
    const QString stillNaming = values::namingAny(idsOf(entities), args);
    const SqlRows rows = unit.select(
        QStringLiteral("SELECT mutation_id, ordered_changes_json, rollback_snapshot_json FROM "
                       "sync_outbox WHERE rowid < ? AND state = 'pending' AND "
                       "conflict_resolution_json IS NULL AND %1 ORDER BY rowid")
            .arg(stillNaming),
        args);
    for (const auto& row : rows) {
        const QString mutationId = row.at(0).toText();
        if (!SyncV5QueuedChanges::isOwnMutation(mutationId)) continue;
        std::vector<Json> changes = values::decodeChanges(row.at(1).toText());
        const auto dropped = std::erase_if(changes, [&](const Json& change) {
            return entities.contains(values::entityKey(change)) &&
                   values::optionalText(change, "operation") == QLatin1String("upsert");
        });
        if (dropped == 0) continue;
        std::vector<Json> rollback = values::decodeRollbackSnapshot(row.at(2).toText());
        std::erase_if(rollback, [&](const Json& entry) {
            return entities.contains(values::entityKey(entry));
        });
        SyncV5OutboxRows::keepRemaining(unit, mutationId, changes, rollback);
    }
}

// The live children (a document's notes, a person's lists) of the parents that the decision's
// changes delete, as (wire type, id): the acknowledgement deletes them with their parents.
std::vector<std::pair<QString, QString>> childrenOfDecidedDeletes(
    SyncV5StoreUnit& unit, const std::vector<Json>& decision) {
    std::vector<std::pair<QString, QString>> children;
    for (const auto& change : decision) {
        const QString parentType = values::requiredText(change, "entity_type");
        if (values::optionalText(change, "operation") != QLatin1String("delete") ||
            !SyncV5OrphanChildren::isParentType(parentType))
            continue;
        const QString parentTable = values::tableName(values::entityTable(parentType));
        for (const auto& info : syncV5EntityTypes()) {
            const auto parent = SyncV5OrphanChildren::parentOf(info.type);
            if (!parent || parent->table != parentTable) continue;
            for (const auto& row :
                 unit.select(QStringLiteral("SELECT id FROM %1 WHERE %2 = ? AND deleted_at IS NULL")
                                 .arg(values::tableName(info), parent->column),
                             {values::requiredText(change, "entity_id")}))
                children.emplace_back(values::wireName(info), row.at(0).toText());
        }
    }
    return children;
}

// A decision that deletes a parent deletes the children this device holds of it (their deletes
// queued after it). A child that this device created and the server never had (its creation,
// like every change of it, still unsent) goes nowhere: each change of it leaves the outbox. Sent,
// the new rows would reach the server under the deleted parent ahead of their deletes, and a
// device pulling between the two brings the parent back for them, where it stays once their
// deletes come. A child that a deferred delete or another row's payload names (a link of it, a
// note's important date) is left as it is.
void dropUnsentChildrenOfDecidedDeletes(SyncV5StoreUnit& unit,
                                        const std::vector<std::pair<QString, QString>>& children) {
    for (const auto& [type, id] : children) {
        const SyncV5EntityTypeInfo& info = values::entityTable(type);
        const auto deleted = unit.selectOne(
            QStringLiteral("SELECT 1 FROM %1 WHERE id = ? AND deleted_at IS NOT NULL")
                .arg(values::tableName(info)),
            {id});
        if (!deleted) continue;
        const SqlRows rows = unit.select(
            QStringLiteral("SELECT mutation_id, ordered_changes_json, rollback_snapshot_json, "
                           "state = 'pending' AND attempt_count = 0 AND "
                           "conflict_resolution_json IS NULL AND mutation_id NOT IN (SELECT "
                           "mutation_id FROM linked_delete_intents) AS unsent FROM sync_outbox "
                           "WHERE instr(ordered_changes_json, ?) > 0 ORDER BY rowid"),
            {id});
        Json self = Json::object();
        self["entity_type"] = type.toStdString();
        self["entity_id"] = id.toStdString();
        const QString key = values::entityKey(self);
        const std::string named = id.toStdString();
        bool created = false;
        bool alone = true;
        for (const auto& row : rows) {
            alone = alone && row.integer(QStringLiteral("unsent")) != 0;
            for (const auto& change : values::decodeChanges(row.at(1).toText())) {
                if (values::entityKey(change) != key) {
                    alone = alone &&
                            change.value("payload", Json()).dump().find(named) == std::string::npos;
                    continue;
                }
                if (values::optionalText(change, "operation") == QLatin1String("upsert") &&
                    change.value("base_server_version", Json(-1)) == Json(0))
                    created = true;
            }
        }
        if (!created || !alone) continue;
        const auto isChild = [&key](const Json& item) { return values::entityKey(item) == key; };
        for (const auto& row : rows) {
            const QString mutationId = row.at(0).toText();
            std::vector<Json> changes = values::decodeChanges(row.at(1).toText());
            std::erase_if(changes, isChild);
            std::vector<Json> rollback = values::decodeRollbackSnapshot(row.at(2).toText());
            std::erase_if(rollback, isChild);
            SyncV5OutboxRows::keepRemaining(unit, mutationId, changes, rollback);
        }
    }
}

// The entities that an acknowledged mutation deleted over another device's delete that this
// device had not pulled yet (both deleted, the server takes the second: its version went more
// than one past the delete's base), each with the version acknowledged, where a later change of
// the entity waits here. Such a change (the engine's revival of a parent for children pulled
// since, or an edit made on it) was made without that other delete: it keeps its base and meets
// the delete as a conflict of its own, and the row here keeps its version for it, as a pull holds
// a row back behind a queued change. Moved onto the acknowledged version, a revival went on top
// of this device's own delete and brought the parent back everywhere for children that the
// other delete had taken.
std::map<QString, qint64> overUnseenVersions(SyncV5StoreUnit& unit,
                                             const SyncOutboxMutation& mutation,
                                             const std::map<QString, qint64>& versions) {
    std::map<QString, qint64> unseen;
    for (const auto& change : mutation.changes) {
        const QString key = values::entityKey(change);
        const auto version = versions.find(key);
        const auto base = change.find("base_server_version");
        if (values::optionalText(change, "operation") != QLatin1String("delete") ||
            version == versions.end() || base == change.end() || !base->is_number_integer() ||
            version->second <= base->get<qint64>() + 1)
            continue;
        const auto queued =
            SyncV5OutboxRows::queuedChangesOf(unit, values::requiredText(change, "entity_type"),
                                              values::requiredText(change, "entity_id"));
        if (std::any_of(queued.begin(), queued.end(),
                        [&](const SyncV5OutboxRows::QueuedChange& later) {
                            return later.mutationId != mutation.mutationId;
                        }))
            unseen[key] = version->second;
    }
    return unseen;
}

void applyAcknowledgement(SyncV5StoreUnit& unit, const RepositoryScope& scope,
                          const SyncOutboxMutation& mutation, const Json& result,
                          const QString& requeuedId) {
    SyncV5ReplicaApplier applier(unit);
    const bool deferred = SyncV5Compensation::isDeferredDelete(unit, mutation.mutationId);
    std::map<QString, qint64> versions;
    for (const auto& change : result.at("applied_changes"))
        versions[values::entityKey(change)] = change.at("server_version").get<qint64>();
    const std::map<QString, qint64> decided = SyncV5Conflicts::decidedBases(unit, mutation);
    const auto [moot, mootBefore] = mootMoves(unit, mutation, deferred);
    {
        QStringList settled{mutation.mutationId};
        if (const auto conflict = unit.selectOne(
                QStringLiteral("SELECT mutation_id FROM sync_conflicts WHERE conflict_id = ?"),
                {mutation.conflictResolution
                     ? values::optionalText(*mutation.conflictResolution, "conflict_id")
                           .value_or(QString())
                     : QString()}))
            settled << conflict->at(0).toText();
        dropOwnUpserts(unit, moot, mootBefore, settled);
    }
    std::vector<std::pair<QString, QString>> deletedChildren;
    if (mutation.conflictResolution) {
        SyncV5Conflicts::settleRejectedNotes(unit, mutation);
        deletedChildren = childrenOfDecidedDeletes(unit, mutation.changes);
        applyAcknowledgedResolution(unit, scope, applier, mutation, versions, decided, moot,
                                    mootBefore);
        // A decision that deletes a child may leave a parent that an unsent change of the
        // engine's own brings back for it (queued while the refused change held the child live)
        // without a live child: the revival goes, as after a pulled delete. A parent that a change
        // of the user's queued before the decision still upserts stays with it (that change goes
        // after the decision): the decision, leaving the outbox now, is no change still waiting.
        if (std::any_of(mutation.changes.begin(), mutation.changes.end(), [](const Json& change) {
                return values::optionalText(change, "operation") == QLatin1String("delete");
            }))
            SyncV5OrphanChildren::dropChildlessRevivals(unit, applier, {mutation.mutationId});
    }
    const std::map<QString, qint64> unseen = mutation.conflictResolution
                                                 ? std::map<QString, qint64>()
                                                 : overUnseenVersions(unit, mutation, versions);
    // A deferred delete changed no local row and a resolution has just written its own: their
    // echoes in the ledger must still apply, so their versions are not recorded here.
    if (!mutation.conflictResolution && !deferred) {
        for (const auto& change : result.at("applied_changes")) {
            if (unseen.contains(values::entityKey(change))) continue;
            applier.acknowledgeVersion(text(change.at("entity_type")), text(change.at("entity_id")),
                                       change.at("server_version").get<qint64>());
        }
        acknowledgeRollbackRows(unit, mutation.mutationId, versions);
    }
    // The user's changes of the entity queued before a keep-server decision were made on the
    // version the user decided against, not on the server's: they meet it as a conflict of
    // their own (based on it, they would undo the decision unasked).
    if (deferred) {
        // A change left on an older base than the delete's (a keep-server decision moved the
        // delete onto the server's version and left the change on the version the user decided
        // against) was not made on what the delete replaced: it keeps its base and meets the
        // server's version as a conflict of its own.
        std::map<QString, qint64> deleteBases = decided;
        for (const auto& change : mutation.changes) {
            const auto base = change.find("base_server_version");
            if (base != change.end() && base->is_number_integer())
                deleteBases[values::entityKey(change)] = base->get<qint64>();
        }
        // A change made while the delete waited was not made on another device's delete that
        // the server held already (the delete went over it): it meets that delete as a conflict
        // of its own, moved onto this one it would undo both unasked.
        for (const auto& [key, version] : unseen) deleteBases[key] = version;
        rebasePendingChanges(unit, mutation.mutationId, versions, deleteBases);
    } else {
        // A delete the user asked the server for before the decision was asked for on the
        // version before the other device's change, too: kept live, that change meets the
        // delete as a conflict of its own (moved onto it, the delete went unasked).
        QSet<QString> keptLive;
        for (const auto& change : mutation.changes) {
            const QString key = values::entityKey(change);
            if (moot.contains(key) &&
                values::optionalText(change, "operation") == QLatin1String("upsert"))
                keptLive.insert(key);
        }
        std::map<QString, qint64> bases = decided;
        bases.insert(unseen.begin(), unseen.end());
        rebasePendingChanges(unit, mutation.mutationId, versions, bases, moot, mootBefore,
                             keptLive);
    }
    if (!mutation.conflictResolution && !deferred)
        restoreNewerServerRows(unit, scope, mutation, versions);
    for (const auto& change : result.at("applied_changes")) {
        if (change.at("entity_type") != "attachment") continue;
        unit.execute(QStringLiteral("DELETE FROM attachment_transfers WHERE attachment_id = ? AND "
                                    "direction = 'upload'"),
                     {QStringLiteral("attachment_transfers")}, {text(change.at("entity_id"))});
    }
    SyncV5Conflicts::recordNotesWrittenHere(unit, mutation);
    unit.execute(QStringLiteral("DELETE FROM sync_outbox WHERE mutation_id = ?"), {kOutbox},
                 {mutation.mutationId});
    if (deferred)
        SyncV5Compensation::completeDeferredDelete(unit, mutation.mutationId, true, std::nullopt,
                                                   Json::object());
    if (mutation.conflictResolution) {
        const auto conflictId = values::optionalText(*mutation.conflictResolution, "conflict_id");
        const auto conflict =
            unit.selectOne(QStringLiteral("SELECT mutation_id FROM sync_conflicts WHERE "
                                          "conflict_id = ?"),
                           {conflictId.value_or(QString())});
        // A note that the decision keeps over the server's delete: that delete took its tag
        // links on the server (and here with the pull), which the text still names.
        std::optional<QString> keptOverDelete;
        if (conflict) {
            const auto decided = unit.selectOne(
                QStringLiteral("SELECT entity_id FROM sync_conflicts WHERE conflict_id = ? AND "
                               "entity_type = 'note' AND json_extract(server_change_json, "
                               "'$.operation') = 'delete'"),
                {*conflictId});
            if (decided &&
                std::any_of(mutation.changes.begin(), mutation.changes.end(), [&](const Json& c) {
                    return values::optionalText(c, "entity_type") == QLatin1String("note") &&
                           values::optionalText(c, "entity_id") == decided->at(0).toText() &&
                           values::optionalText(c, "operation") == QLatin1String("upsert");
                }))
                keptOverDelete = decided->at(0).toText();
            requeueUndecidedChanges(unit, scope, *conflictId, mutation.changes, requeuedId);
            unit.execute(QStringLiteral("DELETE FROM sync_conflicts WHERE conflict_id = ?"),
                         {kConflicts}, {*conflictId});
        }
        dropUnsentChildrenOfDecidedDeletes(unit, deletedChildren);
        if (keptOverDelete) {
            if (const auto note = unit.selectOne(
                    QStringLiteral("SELECT n.raw_content FROM notes n JOIN documents d ON d.id = "
                                   "n.document_id WHERE n.id = ? AND n.deleted_at IS NULL AND "
                                   "d.deleted_at IS NULL"),
                    {*keptOverDelete})) {
                SyncV5QueuedChanges queued(unit, scope);
                SyncV5OrphanChildren::relinkHashtags(queued, *keptOverDelete, note->at(0).toText());
                queued.commit();
            }
        }
    }
}

// Whether a conflict's two sides are the same upsert: the server already holds what this device
// sent (two devices that write the same new hashtag make the same tag, whose id comes from its
// name), so there is nothing to decide.
bool sameUpsert(const Json& conflict) {
    const Json& local = conflict.at("local_change");
    const Json& server = conflict.at("server_change");
    if (local.value("operation", Json()) != "upsert" ||
        server.value("operation", Json()) != "upsert")
        return false;
    const auto type = syncV5EntityTypeFromWireName(conflict.at("entity_type").get<std::string>());
    const Json mine = local.value("payload", Json());
    const Json theirs = server.value("payload", Json());
    if (!type || !mine.is_object() || !theirs.is_object()) return false;
    const auto keys = syncV5EntityTypeInfo(*type).payloadKeys;
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) {
        const std::string name(key);
        return mine.value(name, Json()) == theirs.value(name, Json());
    });
}

// Whether the server's version of a conflict holds the synced fields that the row had at the
// version the refused change was made on (its rollback row, when still at that version): the
// server's changes since then left it as it was (another device sent it again unchanged: a
// child restated with its parent's revival, a version kept by a decision), so this device's
// change was made on what the server holds, and there is nothing to decide.
bool serverHoldsBase(const SyncOutboxMutation& mutation, const Json& conflict) {
    const Json& server = conflict.at("server_change");
    if (server.value("operation", Json()) != "upsert") return false;
    const auto type = syncV5EntityTypeFromWireName(conflict.at("entity_type").get<std::string>());
    const Json theirs = server.value("payload", Json());
    if (!type || isSyncV5AccountSetting(text(conflict.at("entity_type"))) || !theirs.is_object())
        return false;
    const QString key =
        text(conflict.at("entity_type")) + QChar(u'\0') + text(conflict.at("entity_id"));
    const auto entry =
        std::find_if(mutation.rollbackSnapshot.begin(), mutation.rollbackSnapshot.end(),
                     [&key](const Json& item) { return values::entityKey(item) == key; });
    if (entry == mutation.rollbackSnapshot.end()) return false;
    const Json row = entry->value("row", Json());
    // The row a pull brought in since is the server's newer one, not the one the change saw.
    if (!row.is_object() || !row.value("deleted_at", Json()).is_null() ||
        row.value("server_version", Json()) != conflict.at("base_server_version"))
        return false;
    const Json base = sync_v5_stored_payload::payload(*type, values::storedRow(row));
    const auto keys = syncV5EntityTypeInfo(*type).payloadKeys;
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view name) {
        const std::string member(name);
        return base.value(member, Json()) == theirs.value(member, Json());
    });
}

// A change refused over a version that holds what it was made on goes again, with the rest of
// its mutation, on that version; the user is asked nothing.
void rebaseOnServerVersion(SyncV5StoreUnit& unit, const SyncOutboxMutation& mutation,
                           const Json& conflict, const QString& requeuedId) {
    std::vector<Json> changes = mutation.changes;
    const QString type = text(conflict.at("entity_type"));
    const QString id = text(conflict.at("entity_id"));
    for (auto& change : changes) {
        if (values::optionalText(change, "entity_type") == type &&
            values::optionalText(change, "entity_id") == id)
            change["base_server_version"] = conflict.at("current_server_version");
    }
    requeue(unit, mutation.mutationId, changes, requeuedId);
}

// A version conflict that no one needs to decide: on a mutation of the sync engine's own
// (SyncV5QueuedChanges), where the other device changed the row first, or on a change that the
// server already holds as it is. The server's row is written as a pulled one (it may give way
// again), the mutation's other changes go again, and the user is asked nothing.
void takeServerRow(SyncV5StoreUnit& unit, const RepositoryScope& scope,
                   const SyncOutboxMutation& mutation, const Json& conflict,
                   const QString& requeuedId) {
    const Json& side = conflict.at("server_change");
    Json change = Json::object();
    change["entity_type"] = conflict.at("entity_type");
    change["entity_id"] = conflict.at("entity_id");
    change["server_version"] = conflict.at("current_server_version");
    if (side.value("operation", Json()) == "delete") {
        change["operation"] = "delete";
        change["payload"] = Json{{"deleted_at", conflict.at("server_changed_at")}};
    } else {
        Json payload = side.at("payload");
        payload.erase("server_version");
        payload.erase("entity_id");
        // Written as a pulled change is: it meets the rules that a pulled one meets, or the
        // whole answer is refused (the unit leaves nothing written).
        SyncV5EntityPayloads::validate(conflict.at("entity_type").get<std::string>(), payload,
                                       SyncV5PayloadForm::replica);
        change["operation"] = "upsert";
        change["payload"] = std::move(payload);
    }
    std::vector<Json> others = mutation.changes;
    std::erase_if(others, [key = values::entityKey(change)](const Json& other) {
        return values::entityKey(other) == key;
    });
    SyncV5ReplicaApplier applier(unit);
    // A revival of a parent that the server holds live at a newer version (the other device
    // brought it back first, or changed it) goes back to the tombstone it revived: the pull
    // brings the server's version with what it is.
    const bool leftToPull = SyncV5OrphanChildren::leaveRefusedRevivalToPull(
        unit, applier, mutation.mutationId, conflict);
    requeue(unit, mutation.mutationId, others, requeuedId);
    if (leftToPull) return;
    const std::vector<Json> ledger{change};
    const QSet<QString> held = SyncV5PullApplication::holdBack(unit, applier, ledger, {});
    SyncV5PullApplication::writeChanges(unit, scope, applier, ledger, held,
                                        SyncV5PullApplication::ParentDeletes::settleAfterPull);
    // A child's delete taken so may leave a parent that the mutation brings back (its upsert
    // goes again with the other changes) without a live child: the revival goes, as after a
    // pulled delete.
    if (change.at("operation") == "delete")
        SyncV5OrphanChildren::dropChildlessRevivals(unit, applier);
}

// Records the conflict for the user; false when the sync engine settled it itself.
bool saveConflict(SyncV5StoreUnit& unit, const RepositoryScope& scope,
                  const SyncOutboxMutation& mutation, const Json& result,
                  const QString& requeuedId) {
    const Json& conflict = result.at("conflict");
    if (!mutation.conflictResolution && conflict.at("kind") != "create_create_journal" &&
        (SyncV5QueuedChanges::isOwnMutation(mutation.mutationId) ||
         (sameUpsert(conflict) &&
          !SyncV5Compensation::isDeferredDelete(unit, mutation.mutationId)))) {
        takeServerRow(unit, scope, mutation, conflict, requeuedId);
        return false;
    }
    // A deferred delete keeps its mutation id, which its intent and the screen's ticket name.
    if (!mutation.conflictResolution && conflict.at("kind") != "create_create_journal" &&
        !SyncV5Compensation::isDeferredDelete(unit, mutation.mutationId) &&
        serverHoldsBase(mutation, conflict)) {
        rebaseOnServerVersion(unit, mutation, conflict, requeuedId);
        return false;
    }
    const auto canonical = [](const Json& value) {
        return QString::fromStdString(writeCanonicalJson(value));
    };
    if (mutation.conflictResolution) {
        // The server answered the resolution with a new conflict: the user sees it again with
        // the fresh server side; the local side and the refused mutation stay. A new conflict
        // about another entity (a note of a resolved journal day) takes that entity's local side
        // too: the stored one belongs to the first entity and cannot be sent for this one.
        const QString entityType = text(conflict.at("entity_type"));
        const QString entityId = text(conflict.at("entity_id"));
        const QString previousId =
            values::optionalText(*mutation.conflictResolution, "conflict_id").value_or(QString());
        const auto previous = unit.selectOne(
            QStringLiteral("SELECT kind, entity_type, entity_id FROM sync_conflicts WHERE "
                           "conflict_id = ?"),
            {previousId});
        const bool journalDay = previous && previous->text(QStringLiteral("kind")) ==
                                                QLatin1String("create_create_journal");
        const bool sameEntity = previous &&
                                previous->text(QStringLiteral("entity_type")) == entityType &&
                                previous->text(QStringLiteral("entity_id")) == entityId;
        if (journalDay && sameEntity && conflict.at("kind") == "edit_edit") {
            // A decision on a journal day refused because the server's day moved on meanwhile
            // (another device decided about the same day first): the day is decided again as a
            // whole, against the server's day as it now stands (its notes from the replica once
            // the pull has brought them), so that the rejected notes stay on offer. Taken as a
            // conflict about the day's document alone, it left them out: no decision could keep
            // them any more.
            unit.execute(
                QStringLiteral("UPDATE sync_conflicts SET conflict_id = ?, current_server_version "
                               "= ?, server_change_json = ?, server_changed_at = ? WHERE "
                               "conflict_id = ?"),
                {kConflicts},
                {text(conflict.at("conflict_id")),
                 conflict.at("current_server_version").get<qint64>(),
                 canonical(conflict.at("server_change")),
                 values::instantEpochMs(conflict, "server_changed_at"), previousId});
            unit.execute(QStringLiteral("DELETE FROM sync_outbox WHERE mutation_id = ?"), {kOutbox},
                         {mutation.mutationId});
            return true;
        }
        if (journalDay && !sameEntity) {
            // A decision on a journal day refused over one of the day's notes: the day is
            // decided again as a whole (its rejected notes are rebuilt from the refused
            // mutation, the server's from the replica once the pull has brought the note), so
            // that nothing of the first decision but that note is lost. Only the id of the
            // conflict the server issued now changes.
            unit.execute(QStringLiteral("UPDATE sync_conflicts SET conflict_id = ? WHERE "
                                        "conflict_id = ?"),
                         {kConflicts}, {text(conflict.at("conflict_id")), previousId});
            unit.execute(QStringLiteral("DELETE FROM sync_outbox WHERE mutation_id = ?"), {kOutbox},
                         {mutation.mutationId});
            return true;
        }
        unit.execute(
            QStringLiteral("UPDATE sync_conflicts SET local_change_json = CASE WHEN entity_type "
                           "= ? AND entity_id = ? THEN local_change_json ELSE ? END, "
                           "local_changed_at = CASE WHEN entity_type = ? AND entity_id = ? THEN "
                           "local_changed_at ELSE ? END, conflict_id = ?, kind = ?, entity_type = "
                           "?, entity_id = ?, base_server_version = ?, current_server_version = ?, "
                           "server_change_json = ?, server_changed_at = ? WHERE conflict_id = ?"),
            {kConflicts},
            {entityType, entityId, canonical(conflict.at("local_change")), entityType, entityId,
             values::instantEpochMs(conflict, "local_changed_at"), text(conflict.at("conflict_id")),
             text(conflict.at("kind")), entityType, entityId,
             conflict.at("base_server_version").get<qint64>(),
             conflict.at("current_server_version").get<qint64>(),
             canonical(conflict.at("server_change")),
             values::instantEpochMs(conflict, "server_changed_at"),
             values::optionalText(*mutation.conflictResolution, "conflict_id")
                 .value_or(QString())});
        unit.execute(QStringLiteral("DELETE FROM sync_outbox WHERE mutation_id = ?"), {kOutbox},
                     {mutation.mutationId});
        return true;
    }
    unit.execute(
        QStringLiteral("INSERT INTO sync_conflicts (conflict_id, mutation_id, kind, entity_type, "
                       "entity_id, base_server_version, current_server_version, "
                       "local_change_json, server_change_json, local_changed_at, "
                       "server_changed_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                       "?) ON CONFLICT(conflict_id) DO NOTHING"),
        {kConflicts},
        {text(conflict.at("conflict_id")), mutation.mutationId, text(conflict.at("kind")),
         text(conflict.at("entity_type")), text(conflict.at("entity_id")),
         conflict.at("base_server_version").get<qint64>(),
         conflict.at("current_server_version").get<qint64>(),
         canonical(conflict.at("local_change")), canonical(conflict.at("server_change")),
         values::instantEpochMs(conflict, "local_changed_at"),
         values::instantEpochMs(conflict, "server_changed_at"), unit.nowMs()});
    unit.execute(QStringLiteral("UPDATE sync_outbox SET state = 'failed', next_attempt_at = NULL, "
                                "last_error_code = 'conflict' WHERE mutation_id = ?"),
                 {kOutbox}, {mutation.mutationId});
    SyncV5Compensation::completeDeferredDelete(unit, mutation.mutationId, false,
                                               QStringLiteral("version_conflict"), Json::object());
    if (conflict.at("kind") == "create_create_journal")
        SyncV5JournalArchive::archiveRejectedJournal(unit, mutation, conflict);
    return true;
}

}  // namespace

DriftSyncV5Store::DriftSyncV5Store(std::shared_ptr<SyncV5Database> database, Clock clock,
                                   UuidSource uuids)
    : database_(std::move(database)), clock_(std::move(clock)), uuids_(std::move(uuids)) {
    if (!clock_) clock_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
    if (!uuids_) uuids_ = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
}

QCoro::Task<std::vector<SyncOutboxMutation>> DriftSyncV5Store::takeOutboxBatch(int limit,
                                                                               bool settingsOnly) {
    auto unit = [limit, settingsOnly](SyncV5StoreUnit& u) {
        return takeBatch(u, limit, settingsOnly);
    };
    co_return co_await transaction(std::move(unit));
}

QCoro::Task<void> DriftSyncV5Store::failOutboxBatch(std::vector<SyncOutboxMutation> mutations,
                                                    QString code, bool retryable, bool authFailure,
                                                    bool terminalPause) {
    auto unit = [mutations, code, retryable, authFailure, terminalPause](SyncV5StoreUnit& u) {
        failMutations(u, mutations, code, retryable, authFailure, terminalPause);
    };
    co_await transaction(std::move(unit));
}

QCoro::Task<void> DriftSyncV5Store::makeRetriesDue() {
    auto unit = [](SyncV5StoreUnit& u) {
        u.execute(QStringLiteral("UPDATE sync_outbox SET next_attempt_at = ? WHERE state = "
                                 "'failed' AND next_attempt_at > ?"),
                  {kOutbox}, {u.nowMs(), u.nowMs()});
    };
    co_await transaction(std::move(unit));
}

QCoro::Task<std::optional<qint64>> DriftSyncV5Store::nextRetryTime() {
    auto unit = [](SyncV5StoreUnit& u) -> std::optional<qint64> {
        // A retry time already past is not one to wait for: its mutation either went with the
        // last push or waits for something else (an earlier change of its entity, a conflict).
        const auto row = u.selectOne(
            QStringLiteral("SELECT min(next_attempt_at) FROM sync_outbox WHERE state = 'failed' "
                           "AND next_attempt_at > ?"),
            {u.nowMs()});
        if (!row) return std::nullopt;
        return row->at(0).toOptionalInt64();
    };
    co_return co_await transaction(std::move(unit));
}

QCoro::Task<void> DriftSyncV5Store::recoverInterruptedWork() {
    auto unit = [](SyncV5StoreUnit& u) {
        u.execute(QStringLiteral("UPDATE sync_outbox SET state = 'pending', last_error_code = "
                                 "'interrupted' WHERE state = 'in_progress'"),
                  {kOutbox});
        u.execute(QStringLiteral("UPDATE bootstrap_state SET state = 'in_progress', updated_at = ? "
                                 "WHERE state = 'installing'"),
                  {QStringLiteral("bootstrap_state")}, {u.nowMs()});
    };
    co_await transaction(std::move(unit));
}

QCoro::Task<SyncPushApplySummary> DriftSyncV5Store::applyPushResponse(
    std::vector<SyncOutboxMutation> batch, Json response) {
    const std::vector<Json> results = validatedPushResults(batch, response);
    SyncPushApplySummary summary;
    const bool stale = std::any_of(results.begin(), results.end(), [](const Json& result) {
        return result.at("status") == "rejected" &&
               result.at("error").at("code") == "stale_generation";
    });
    if (stale) {
        co_await failOutboxBatch(batch, QStringLiteral("stale_generation"), false);
        summary.permanentFailures = int(batch.size());
        summary.staleGeneration = true;
        co_return summary;
    }
    for (const auto& result : results) {
        const QString id = text(result.at("mutation_id"));
        const SyncOutboxMutation mutation =
            *std::find_if(batch.begin(), batch.end(),
                          [&id](const SyncOutboxMutation& m) { return m.mutationId == id; });
        const std::string status = result.at("status").get<std::string>();
        if (status == "applied") {
            auto unit = [scope = database_->scope(), mutation, result,
                         requeuedId = uuids_()](SyncV5StoreUnit& u) {
                applyAcknowledgement(u, scope, mutation, result, requeuedId);
            };
            co_await transaction(std::move(unit));
        } else if (status == "conflict") {
            // The other changes of a settled conflict go again as a mutation of the same kind:
            // the engine's own, or the user's.
            const QString requeuedId = SyncV5QueuedChanges::isOwnMutation(mutation.mutationId)
                                           ? SyncV5QueuedChanges::newMutationId()
                                           : uuids_();
            auto unit = [scope = database_->scope(), mutation, result,
                         requeuedId](SyncV5StoreUnit& u) {
                return saveConflict(u, scope, mutation, result, requeuedId);
            };
            if (co_await transaction(std::move(unit))) ++summary.permanentFailures;
        } else {
            const Json& error = result.at("error");
            const QString code = text(error.at("code"));
            std::vector<SyncOutboxMutation> one{mutation};
            if (code == QLatin1String("unauthenticated")) {
                co_await failOutboxBatch(one, code, false, true);
                summary.authFailure = true;
            } else if (error.at("retryable").get<bool>()) {
                co_await failOutboxBatch(one, code, true);
                ++summary.retryableFailures;
            } else {
                co_await compensatePermanentRejection(mutation, code, error.at("details"));
                ++summary.permanentFailures;
            }
        }
    }
    co_return summary;
}

QCoro::Task<void> DriftSyncV5Store::compensatePermanentRejection(SyncOutboxMutation mutation,
                                                                 QString code, Json details) {
    auto unit = [scope = database_->scope(), mutation, code, details](SyncV5StoreUnit& u) {
        SyncV5Compensation::compensate(u, scope, mutation, code, details,
                                       SyncV5Compensation::LaterChanges::keep);
        // A decision that the server refuses for good leaves its conflict to be decided again.
        if (mutation.conflictResolution) {
            u.execute(QStringLiteral("DELETE FROM sync_outbox WHERE mutation_id = ?"), {kOutbox},
                      {mutation.mutationId});
        }
    };
    co_await transaction(std::move(unit));
}

QCoro::Task<SyncV5ClientStateMetrics> DriftSyncV5Store::observabilityState() {
    auto unit = [](SyncV5StoreUnit& u) {
        const auto row = u.selectOne(QStringLiteral(
            "SELECT (SELECT count(*) FROM sync_outbox) AS outbox_size, (SELECT min(created_at) "
            "FROM sync_outbox) AS oldest_mutation, (SELECT count(*) FROM sync_conflicts) AS "
            "conflicts, (SELECT count(*) FROM attachment_transfers) AS attachment_queue_size, "
            "(SELECT coalesce(sum(attempt_count - 1), 0) FROM attachment_transfers WHERE "
            "attempt_count > 1) AS attachment_retries"));
        SyncV5ClientStateMetrics metrics;
        metrics.outboxSize = row->integer(QStringLiteral("outbox_size"));
        if (const auto oldest = row->optInteger(QStringLiteral("oldest_mutation")))
            metrics.oldestMutationAgeMs = std::max<qint64>(0, u.nowMs() - *oldest);
        metrics.conflicts = row->integer(QStringLiteral("conflicts"));
        metrics.attachmentQueueSize = row->integer(QStringLiteral("attachment_queue_size"));
        metrics.attachmentRetries = row->integer(QStringLiteral("attachment_retries"));
        return metrics;
    };
    co_return co_await transaction(std::move(unit));
}

QCoro::Task<bool> DriftSyncV5Store::hasPermanentFailures() {
    auto unit = [](SyncV5StoreUnit& u) {
        return u.selectOne(QStringLiteral("SELECT count(*) AS c FROM sync_outbox WHERE state = "
                                          "'failed' AND next_attempt_at IS NULL"))
                   ->at(0)
                   .toInt64() > 0;
    };
    co_return co_await transaction(std::move(unit));
}

QCoro::Task<std::optional<QString>> DriftSyncV5Store::firstPermanentFailureCode() {
    auto unit = [](SyncV5StoreUnit& u) -> std::optional<QString> {
        const auto row = u.selectOne(
            QStringLiteral("SELECT last_error_code FROM sync_outbox WHERE state = 'failed' AND "
                           "next_attempt_at IS NULL ORDER BY rowid LIMIT 1"));
        if (!row) return std::nullopt;
        const auto code = row->at(0).toOptionalText();
        if (code == QLatin1String("conflict")) return QStringLiteral("version_conflict");
        return code;
    };
    co_return co_await transaction(std::move(unit));
}

QCoro::Task<qint64> DriftSyncV5Store::pendingOutboxCount() {
    auto unit = [](SyncV5StoreUnit& u) { return u.scalarCount(kOutbox); };
    co_return co_await transaction(std::move(unit));
}

Stream<QList<SyncConflictRecord>> DriftSyncV5Store::watchConflicts() {
    QSet<QString> tables;
    for (const auto& table : SyncV5Conflicts::watchedTables()) tables.insert(table);
    std::function<QList<SyncConflictRecord>(SqliteConnection&)> query = [](SqliteConnection& c) {
        SyncV5StoreUnit unit(c, 0);
        return SyncV5Conflicts::listUnresolved(unit);
    };
    return database_->connection().watch<QList<SyncConflictRecord>>(tables, std::move(query));
}

QCoro::Task<QString> DriftSyncV5Store::queueConflictResolution(
    QString conflictId, SyncConflictResolution resolution, QSet<QString> selectedLocalNoteIds,
    QSet<QString> selectedServerNoteIds) {
    const QString mutationId = uuids_();
    SyncV5Conflicts::ResolutionRequest request{
        conflictId, resolution, std::move(selectedLocalNoteIds), std::move(selectedServerNoteIds)};
    const QString scopeUuid = database_->scope().uuid();
    std::function<QCoro::Task<QString>(WriteLeaseContext)> write =
        [this, mutationId, request, scopeUuid](WriteLeaseContext) -> QCoro::Task<QString> {
        auto unit = [mutationId, request, scopeUuid](SyncV5StoreUnit& u) {
            SyncV5Conflicts::queueResolution(u, mutationId, request, scopeUuid);
        };
        co_await transaction(std::move(unit));
        co_return mutationId;
    };
    RepositoryWriteGate& gate = database_->repositoryWriteGate();
    if (gate.paused() && !gate.closed()) {
        // Writes wait for the reset of a stale replica, which sends the queued settings first
        // and so cannot go before a conflict on them is decided: that decision goes all the
        // same (the reset sends it with the settings).
        auto settingsWaitForReset = [conflictId](SyncV5StoreUnit& u) {
            return SyncV5ReplicaSnapshot::requiresReplicaReset(u) &&
                   u.selectOne(QStringLiteral("SELECT 1 FROM sync_conflicts WHERE conflict_id = "
                                              "? AND entity_type = 'account_setting'"),
                               {conflictId})
                       .has_value();
        };
        if (co_await transaction(std::move(settingsWaitForReset))) co_return co_await write({});
    }
    co_return co_await gate.run<QString>(std::move(write));
}

QCoro::Task<qint64> DriftSyncV5Store::cursor() {
    auto unit = [](SyncV5StoreUnit& u) {
        const SqlRows rows = u.select(QStringLiteral("SELECT after_sequence FROM sync_cursor"));
        if (rows.size() != 1)
            throw StateError(QStringLiteral("A complete account snapshot is not installed"));
        return rows.front().at(0).toInt64();
    };
    co_return co_await transaction(std::move(unit));
}

QCoro::Task<qint64> DriftSyncV5Store::personalDataGeneration() {
    auto unit = [](SyncV5StoreUnit& u) {
        const auto row = u.selectOne(QStringLiteral(
            "SELECT personal_data_generation FROM sync_cursor WHERE singleton_id = 1"));
        if (!row) throw StateError(QStringLiteral("A complete account snapshot is not installed"));
        return row->at(0).toInt64();
    };
    co_return co_await transaction(std::move(unit));
}

QCoro::Task<bool> DriftSyncV5Store::hasInstalledSnapshot() {
    auto unit = [](SyncV5StoreUnit& u) {
        return u.scalarCount(QStringLiteral("sync_cursor")) == 1;
    };
    co_return co_await transaction(std::move(unit));
}

QCoro::Task<void> DriftSyncV5Store::applyPullPage(Json page) {
    SyncV5Contract::validate(QStringLiteral("pull_page"), page);
    const qint64 after = page.at("after_sequence").get<qint64>();
    if (co_await cursor() != after)
        throw StateError(QStringLiteral("Pull page does not continue the installed cursor"));
    const Json& entries = page.at("entries");
    if (!entries.empty() && entries.back().at("sequence") != page.at("cursor"))
        throw StateError(QStringLiteral("Pull cursor must identify the last complete mutation"));
    // More announced but nothing brought: the next page would be asked for after the same
    // cursor, again and again.
    if (entries.empty() && page.at("has_more").get<bool>())
        throw StateError(QStringLiteral("A pull page that announces more must bring an entry"));
    const RepositoryScope scope = database_->scope();
    const qint64 nowMs = clock_();
    auto unit = [scope, page = std::move(page), after, nowMs](SqliteConnection& c) {
        SyncV5PullApplication::applyEntries(c, scope, page.at("entries"), after, nowMs);
    };
    co_await database_->connection().run(std::move(unit));
}

QCoro::Task<bool> DriftSyncV5Store::stageBootstrapPage(Json page, qint64 personalDataGeneration) {
    if (personalDataGeneration < 0) {
        throw ArgumentError(QStringLiteral("personalDataGeneration"),
                            QStringLiteral("must not be negative"),
                            QString::number(personalDataGeneration));
    }
    SyncV5Contract::validate(QStringLiteral("bootstrap_page"), page);
    if (page.at("has_more").get<bool>() && page.at("page_cursor").is_null())
        throw StateError(QStringLiteral("A continuing bootstrap page requires a cursor"));
    const RepositoryScope scope = database_->scope();
    auto unit = [scope, page = std::move(page), personalDataGeneration](SyncV5StoreUnit& u) {
        return SyncV5ReplicaSnapshot::stagePage(u, scope, page, personalDataGeneration);
    };
    co_return co_await transaction(std::move(unit));
}

QCoro::Task<std::optional<BootstrapProgress>> DriftSyncV5Store::bootstrapProgress() {
    auto unit = [](SyncV5StoreUnit& u) { return SyncV5ReplicaSnapshot::progress(u); };
    co_return co_await transaction(std::move(unit));
}

QCoro::Task<void> DriftSyncV5Store::discardBootstrap() {
    auto unit = [](SyncV5StoreUnit& u) { SyncV5ReplicaSnapshot::discard(u); };
    co_await transaction(std::move(unit));
}

QCoro::Task<void> DriftSyncV5Store::markReplicaResetRequired() {
    auto unit = [](SyncV5StoreUnit& u) {
        u.execute(
            QStringLiteral("INSERT OR IGNORE INTO sync_replica_reset (singleton_id) VALUES (1)"),
            {QStringLiteral("sync_replica_reset")});
    };
    co_await transaction(std::move(unit));
}

QCoro::Task<bool> DriftSyncV5Store::requiresReplicaReset() {
    auto unit = [](SyncV5StoreUnit& u) { return SyncV5ReplicaSnapshot::requiresReplicaReset(u); };
    co_return co_await transaction(std::move(unit));
}

QCoro::Task<int> DriftSyncV5Store::prepareSettingsForReplicaReset() {
    const RepositoryScope scope = database_->scope();
    auto unit = [scope](SyncV5StoreUnit& u) {
        return SyncV5ReplicaSnapshot::prepareSettingsForReplicaReset(u, scope);
    };
    co_return co_await transaction(std::move(unit));
}

QCoro::Task<bool> DriftSyncV5Store::settingsWaitForRetry() {
    auto unit = [](SyncV5StoreUnit& u) {
        return u
            .selectOne(
                QStringLiteral("SELECT 1 FROM sync_outbox o, json_each(o.ordered_changes_json) c "
                               "WHERE o.state = 'failed' AND o.next_attempt_at > ? AND "
                               "json_extract(c.value, '$.entity_type') = 'account_setting' AND NOT "
                               "EXISTS(SELECT 1 FROM sync_conflicts WHERE entity_type = "
                               "'account_setting') LIMIT 1"),
                {u.nowMs()})
            .has_value();
    };
    co_return co_await transaction(std::move(unit));
}

QCoro::Task<void> DriftSyncV5Store::resetStaleReplica() {
    auto unit = [](SyncV5StoreUnit& u) { SyncV5ReplicaSnapshot::resetStaleReplica(u); };
    co_await transaction(std::move(unit));
}

QCoro::Task<void> DriftSyncV5Store::resetPersonalReplica(qint64 personalDataGeneration) {
    if (personalDataGeneration < 0) {
        throw ArgumentError(QStringLiteral("personalDataGeneration"),
                            QStringLiteral("must not be negative"),
                            QString::number(personalDataGeneration));
    }
    auto unit = [personalDataGeneration](SyncV5StoreUnit& u) {
        SyncV5ReplicaSnapshot::resetPersonalReplica(u, personalDataGeneration);
    };
    co_await transaction(std::move(unit));
}

QCoro::Task<qint64> DriftSyncV5Store::resetLocalData() {
    auto unit = [](SyncV5StoreUnit& u) { return SyncV5ReplicaSnapshot::resetLocalData(u); };
    co_return co_await transaction(std::move(unit));
}

}  // namespace vellumby

#include "data/sync/sync_v5_pull_application.h"

#include <QSet>
#include <algorithm>
#include <map>

#include "data/repositories/drift_write_context.h"
#include "data/sync/sync_v5_collision_rules.h"
#include "data/sync/sync_v5_orphan_children.h"
#include "data/sync/sync_v5_queued_changes.h"
#include "data/sync/sync_v5_replica_applier.h"
#include "sync/contracts/canonical_json.h"
#include "sync/contracts/sync_v5_entity_type.h"
#include "utils/errors.h"

namespace vellumby {

namespace {

namespace values = SyncV5StoreValues;
using Json = nlohmann::ordered_json;

// The row that the pulled change makes of the entity, worked out inside a savepoint that is
// rolled back; nothing when the change cannot be applied on its own.
std::optional<Json> pulledRow(SyncV5StoreUnit& unit, SyncV5ReplicaApplier& applier,
                              const Json& change) {
    SqliteConnection& connection = unit.connection();
    connection.execute(QStringLiteral("SAVEPOINT pulled_row"));
    std::optional<Json> row;
    try {
        applier.applyLedgerChange(change);
        const QString type = values::requiredText(change, "entity_type");
        const auto stored =
            isSyncV5AccountSetting(type)
                ? unit.selectOne(
                      QStringLiteral("SELECT * FROM account_settings_cache WHERE singleton_id = 1"))
                : unit.selectOne(QStringLiteral("SELECT * FROM %1 WHERE id = ?")
                                     .arg(values::tableName(values::entityTable(type))),
                                 {values::requiredText(change, "entity_id")});
        if (stored) {
            row = DriftWriteContext::rowJson(*stored);
        }
    } catch (const Error&) {
        row.reset();
    }
    connection.execute(QStringLiteral("ROLLBACK TO pulled_row"));
    connection.execute(QStringLiteral("RELEASE pulled_row"));
    // A row that the schema keeps as it is here (a child deleted with its parent) takes the
    // pulled upsert as it stands, so that the version the server gave it is not lost.
    const qint64 version = change.value("server_version", Json(0)).get<qint64>();
    if (values::optionalText(change, "operation") == QLatin1String("upsert") &&
        !isSyncV5AccountSetting(values::optionalText(change, "entity_type")) &&
        (!row || row->value("server_version", Json(0)).get<qint64>() < version)) {
        try {
            row = applier.storedRow(change);
        } catch (const Error&) {
            row.reset();
        }
    }
    return row;
}

}  // namespace

QSet<QString> SyncV5PullApplication::holdBack(SyncV5StoreUnit& unit, SyncV5ReplicaApplier& applier,
                                              const std::vector<Json>& changes,
                                              const QStringList& excludedMutations) {
    QSet<QString> held;
    std::map<QString, const Json*> incoming;
    QStringList named;
    for (const auto& change : changes) {
        incoming[values::entityKey(change)] = &change;
        named << values::requiredText(change, "entity_id");
    }
    if (incoming.empty()) return held;
    SqlArgs args;
    const QString naming = values::namingAny(named, args);
    QString excluded;
    for (const auto& id : excludedMutations) {
        excluded += QStringLiteral(" AND mutation_id != ?");
        args.push_back(id);
    }
    const SqlRows rows = unit.select(
        QStringLiteral("SELECT mutation_id, ordered_changes_json, rollback_snapshot_json, state = "
                       "'pending' AND attempt_count = 0 AS unsent FROM "
                       "sync_outbox WHERE NOT (state = 'failed' AND next_attempt_at IS NULL AND "
                       "coalesce(last_error_code, '') != 'conflict' AND rollback_snapshot_json = "
                       "'[]') AND conflict_resolution_json IS NULL AND mutation_id NOT IN (SELECT "
                       "mutation_id FROM linked_delete_intents) AND %1%2 ORDER BY rowid")
            .arg(naming, excluded),
        args);
    // Pulled deletes that an unsent upsert of the sync engine's own does not hold back.
    QSet<QString> released;
    // Rows that a queued delete of this device and a pulled one both delete.
    QSet<QString> deletedTwice;
    for (const auto& row : rows) {
        const bool ownUnsent = SyncV5QueuedChanges::isOwnMutation(row.at(0).toText()) &&
                               row.integer(QStringLiteral("unsent")) != 0;
        for (const auto& queued : values::decodeChanges(row.at(1).toText())) {
            const QString key = values::entityKey(queued);
            const auto found = incoming.find(key);
            if (found == incoming.end() || held.contains(key)) continue;
            // A pulled delete waits only for a queued upsert: the server then decides between
            // the two (a conflict), and until then the row stays as the user left it. A queued
            // delete meets the pulled one.
            const bool pulledDelete =
                values::optionalText(*found->second, "operation") != QLatin1String("upsert");
            if (pulledDelete &&
                values::optionalText(queued, "operation") != QLatin1String("upsert")) {
                deletedTwice.insert(key);
                continue;
            }
            if (!applier.willWrite(*found->second)) continue;
            // The engine's own restatement of a row that is not a parent (a child that goes
            // with its parent's revival, a move of a collision) carries no change of the user's:
            // the server would refuse it for the delete, and the engine would take the delete
            // then. It takes it now, so that the children a pull page deletes no longer keep
            // their parent (SyncV5OrphanChildren::dropChildlessRevivals).
            if (pulledDelete && ownUnsent &&
                !SyncV5OrphanChildren::isParentType(values::requiredText(queued, "entity_type"))) {
                released.insert(key);
                continue;
            }
            held.insert(key);
        }
    }
    // The earliest rollback row of each held entity that is older than the pulled version. A
    // row deleted both here and by the pulled change takes the server's tombstone there (the
    // row here may not take it, frozen under a parent deleted here): undoing the queued delete
    // leaves it deleted, as the server holds it.
    QSet<QString> recorded;
    for (const auto& row : rows) {
        std::vector<Json> rollback = values::decodeRollbackSnapshot(row.at(2).toText());
        bool changed = false;
        for (auto& entry : rollback) {
            const QString key = values::entityKey(entry);
            if (recorded.contains(key)) continue;
            const auto stored = entry.find("row");
            if (stored == entry.end()) continue;
            if (deletedTwice.contains(key)) {
                recorded.insert(key);
                const Json& change = *incoming.at(key);
                const qint64 version = change.at("server_version").get<qint64>();
                const Json payload = change.value("payload", Json());
                if (!stored->is_object() || !payload.is_object() ||
                    stored->value("server_version", Json(version)).get<qint64>() >= version)
                    continue;
                (*stored)["deleted_at"] = values::instantEpochMs(payload, "deleted_at");
                (*stored)["server_version"] = version;
                changed = true;
                continue;
            }
            if (!held.contains(key)) continue;
            const Json& change = *incoming.at(key);
            // A row that the mutation created (no row before it) is older than any pulled one.
            if (!stored->is_null()) {
                if (!stored->is_object()) continue;
                const auto version = stored->find("server_version");
                if (version == stored->end() || !version->is_number_integer() ||
                    version->get<qint64>() >= change.at("server_version").get<qint64>()) {
                    continue;
                }
            }
            recorded.insert(key);
            if (auto pulled = pulledRow(unit, applier, change)) {
                *stored = std::move(*pulled);
                changed = true;
            }
        }
        if (!changed) continue;
        unit.execute(QStringLiteral("UPDATE sync_outbox SET rollback_snapshot_json = ? WHERE "
                                    "mutation_id = ?"),
                     {QStringLiteral("sync_outbox")}, {values::encodeList(rollback), row.at(0)});
    }
    // The released restatements leave their mutations: the delete is written in their place.
    released.subtract(held);
    if (released.isEmpty()) return held;
    for (const auto& row : rows) {
        const QString mutationId = row.at(0).toText();
        if (!SyncV5QueuedChanges::isOwnMutation(mutationId) ||
            row.integer(QStringLiteral("unsent")) == 0)
            continue;
        const auto stored = unit.selectOne(
            QStringLiteral("SELECT ordered_changes_json, rollback_snapshot_json FROM sync_outbox "
                           "WHERE mutation_id = ?"),
            {mutationId});
        if (!stored) continue;
        std::vector<Json> queued = values::decodeChanges(stored->at(0).toText());
        const auto isReleased = [&released](const Json& item) {
            return released.contains(values::entityKey(item));
        };
        if (std::erase_if(queued, [&](const Json& change) {
                return isReleased(change) &&
                       values::optionalText(change, "operation") == QLatin1String("upsert");
            }) == 0)
            continue;
        std::vector<Json> rollback = values::decodeRollbackSnapshot(stored->at(1).toText());
        std::erase_if(rollback, isReleased);
        SyncV5OutboxRows::keepRemaining(unit, mutationId, queued, rollback);
    }
    return held;
}

void SyncV5PullApplication::writeChanges(SyncV5StoreUnit& unit, const RepositoryScope& scope,
                                         SyncV5ReplicaApplier& applier,
                                         const std::vector<Json>& changes,
                                         const QSet<QString>& held, ParentDeletes parentDeletes,
                                         std::span<const Json> laterEntries) {
    SyncV5QueuedChanges queued(unit, scope);
    // Parents that a live upsert of the group brings back here itself (another device's revival
    // of a parent deleted here, with the children it came back for).
    QSet<QString> broughtBack;
    for (const auto& change : changes) {
        if (values::optionalText(change, "operation") == QLatin1String("upsert") &&
            !held.contains(values::entityKey(change)) && applier.willWrite(change))
            broughtBack.insert(values::requiredText(change, "entity_id"));
    }
    // A child of a parent that is not live here cannot be stored: the parent deleted here comes
    // back for it (an add wins over a concurrent delete of its parent), before anything moves
    // in its lists; unless the group brings the parent back.
    for (const auto& change : changes) {
        if (held.contains(values::entityKey(change)) || !applier.parentNotLive(change) ||
            !applier.willWrite(change))
            continue;
        const auto parent = SyncV5OrphanChildren::parentOf(
            values::entityTable(values::requiredText(change, "entity_type")).type);
        const auto parentId =
            parent ? values::optionalText(change.at("payload"), parent->column.toUtf8().constData())
                   : std::nullopt;
        if (parentId && broughtBack.contains(*parentId)) continue;
        SyncV5OrphanChildren::reviveDeletedParent(unit, applier, queued, change);
    }
    // A stored row still live under a parent deleted here (one that did not come back) cannot
    // change: it takes no new place, and its change is left out below.
    std::vector<Json> written;
    for (const auto& change : changes) {
        if (!held.contains(values::entityKey(change)) && applier.willWrite(change) &&
            !applier.frozenUnderDeletedParent(values::requiredText(change, "entity_type"),
                                              values::requiredText(change, "entity_id"), false))
            written.push_back(change);
    }
    SyncV5Positions::prepare(unit, written);
    SyncV5CollisionRules rules(unit, scope, true);
    rules.beginGroup(written, laterEntries);
    auto mode = SyncV5OrphanChildren::LiveChildren::keepParent;
    if (parentDeletes == ParentDeletes::deleteLiveChildren)
        mode = SyncV5OrphanChildren::LiveChildren::deleteChildren;
    if (parentDeletes == ParentDeletes::settleAfterPull)
        mode = SyncV5OrphanChildren::LiveChildren::leave;
    for (const auto& change : changes) {
        if (held.contains(values::entityKey(change))) continue;
        // A child whose parent is not live (deleted by an earlier change of the same group)
        // brings it back too; one whose parent does not come back is left out; a link whose note
        // is gone is deleted on the server too. A link of a note left out here (never stored,
        // under a parent deleted here) is left out with it: the note is live on the server, and
        // the device that holds it sends it again with its links when it brings the parent back.
        // So is a file attached to a note deleted here: the device that attached it brings the
        // note back for it.
        if (applier.parentNotLive(change)) {
            if (!applier.willWrite(change)) continue;
            if (!SyncV5OrphanChildren::reviveDeletedParent(unit, applier, queued, change)) {
                const QString type = values::requiredText(change, "entity_type");
                if (!SyncV5OrphanChildren::parentOf(values::entityTable(type).type) &&
                    !SyncV5OrphanChildren::noteLeftOut(unit, change) &&
                    !SyncV5OrphanChildren::deleteWithQueuedNoteDelete(unit, applier, change) &&
                    !SyncV5OrphanChildren::fileOfDeletedNote(unit, change)) {
                    SyncV5OrphanChildren::deleteUnstoredChild(
                        unit, queued, type, values::requiredText(change, "entity_id"),
                        change.at("server_version").get<qint64>());
                }
                continue;
            }
        }
        if (SyncV5OrphanChildren::meetLiveChildren(unit, applier, queued, change, mode)) continue;
        rules.write(applier, change);
    }
    queued.commit();
}

void SyncV5PullApplication::applyEntry(SyncV5StoreUnit& unit, const RepositoryScope& scope,
                                       const Json& entry, qint64 previousSequence,
                                       std::span<const Json> laterEntries) {
    const auto cursor = unit.selectOne(QStringLiteral("SELECT after_sequence FROM sync_cursor"));
    if (!cursor) throw StateError(QStringLiteral("A complete account snapshot is not installed"));
    if (cursor->at(0).toInt64() != previousSequence)
        throw StateError(QStringLiteral("Pull page does not continue the installed cursor"));

    std::vector<Json> changes;
    for (const auto& change : entry.at("changes")) changes.push_back(change);
    SyncV5ReplicaApplier applier(unit);
    const QSet<QString> held = holdBack(unit, applier, changes, {});
    writeChanges(unit, scope, applier, changes, held, ParentDeletes::keepParentOfLiveChildren,
                 laterEntries);
    // A parent that came back for a child that the entry deleted again goes with it.
    if (std::any_of(changes.begin(), changes.end(), [](const Json& change) {
            return values::optionalText(change, "operation") == QLatin1String("delete");
        })) {
        SyncV5OrphanChildren::dropChildlessRevivals(unit, applier);
    }
    unit.execute(QStringLiteral("UPDATE sync_cursor SET after_sequence = ?, updated_at = ? WHERE "
                                "singleton_id = 1"),
                 {QStringLiteral("sync_cursor")},
                 {entry.at("sequence").get<qint64>(), unit.nowMs()});
}

void SyncV5PullApplication::applyEntries(SqliteConnection& connection, const RepositoryScope& scope,
                                         const Json& entries, qint64 previousSequence,
                                         qint64 nowMs) {
    static const QString mark = QStringLiteral("SAVEPOINT pulled_entry");
    static const QString undo = QStringLiteral("ROLLBACK TO pulled_entry");
    static const QString release = QStringLiteral("RELEASE pulled_entry");
    // Pulled entries change rows all over the tables, page after page: the log keeps them until
    // a later unit's checkpoint (a larger log, whose frames of one page are written back into
    // the database once, not once per pull page).
    static const QString roomy = QStringLiteral("PRAGMA wal_autocheckpoint = 1000000");
    static const QString usual = QStringLiteral("PRAGMA wal_autocheckpoint = 1000");
    connection.executeScript(roomy);
    std::exception_ptr failure;
    try {
        connection.transaction([&] {
            qint64 previous = previousSequence;
            // Parents deleted here that the page's entries bring back for another device.
            std::vector<SyncV5OrphanChildren::PulledRevival> revivals;
            const std::span<const Json> page(entries.get_ref<const Json::array_t&>());
            for (std::size_t i = 0; i < page.size(); ++i) {
                const Json& entry = page[i];
                connection.execute(mark);
                try {
                    SyncV5StoreUnit unit(connection, nowMs);
                    auto revived = SyncV5OrphanChildren::pulledRevivals(unit, entry);
                    applyEntry(unit, scope, entry, previous, page.subspan(i + 1));
                    revivals.insert(revivals.end(), revived.begin(), revived.end());
                } catch (...) {
                    // The entries before it stay applied, with their cursor move.
                    connection.execute(undo);
                    connection.execute(release);
                    failure = std::current_exception();
                    return;
                }
                connection.execute(release);
                previous = entry.at("sequence").get<qint64>();
            }
            // What the page leaves: parents deleted here that hold live children come back.
            SyncV5StoreUnit unit(connection, nowMs);
            SyncV5ReplicaApplier applier(unit);
            SyncV5QueuedChanges queued(unit, scope);
            SyncV5OrphanChildren::reviveParentsOfLiveChildren(unit, applier, queued);
            SyncV5OrphanChildren::deleteChildlessRevivals(unit, applier, queued, revivals);
            queued.commit();
        });
    } catch (...) {
        connection.executeScript(usual);
        connection.takeTouchedTables();
        throw;
    }
    connection.executeScript(usual);
    // The live queries hear of the committed entries' tables (a failed entry's too, harmless).
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vellumby

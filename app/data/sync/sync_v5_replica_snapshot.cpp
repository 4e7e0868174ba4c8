#include "data/sync/sync_v5_replica_snapshot.h"

#include <QUuid>
#include <algorithm>
#include <iterator>

#include "data/sync/sync_outbox_mutation.h"
#include "data/sync/sync_v5_collision_rules.h"
#include "data/sync/sync_v5_orphan_children.h"
#include "data/sync/sync_v5_queued_changes.h"
#include "data/sync/sync_v5_replica_applier.h"
#include "data/sync/sync_v5_reset_errors.h"
#include "sync/contracts/canonical_json.h"
#include "sync/contracts/sync_v5_contract.h"
#include "sync/contracts/sync_v5_contract_exception.h"
#include "sync/contracts/sync_v5_entity_type.h"
#include "utils/errors.h"

namespace vellumby {

namespace {

namespace values = SyncV5StoreValues;
using Json = nlohmann::ordered_json;

const QString kBootstrapState = QStringLiteral("bootstrap_state");
const QString kBootstrapEntities = QStringLiteral("bootstrap_entities");

// Full-text rows that the install writes together (a few hundred kilobytes of text).
constexpr std::size_t kFullTextBatch = 500;

// Lower ranks are installed first, so that every row's parents are there before it.
const std::pair<const char*, int> kInstallRanks[] = {{"document", 0},
                                                     {"person", 1},
                                                     {"category", 2},
                                                     {"person_important_date", 3},
                                                     {"note", 4},
                                                     {"person_alias", 5},
                                                     {"person_fact", 5},
                                                     {"person_event", 5},
                                                     {"tag", 6},
                                                     {"note_tag", 7},
                                                     {"attachment", 8},
                                                     {"attachment_link", 9},
                                                     {"account_setting", 10}};

// One staged entity as the install reads it.
struct StagedEntity {
    QString type;
    QString id;
    qint64 serverVersion = 0;
    // The payload's text as stored (UTF-8).
    QByteArray payload;
};

// The staged entities in install order (rank, then id, then type), a batch at a time: the
// snapshot is never held whole. Each type's rows are read through the table's key in id order
// (a range of the key, never a scan and sort of the whole table per batch), and the types of one
// rank are merged.
class StagedEntities {
public:
    explicit StagedEntities(SyncV5StoreUnit& unit) : unit_(unit) {
        for (const auto& [type, rank] : kInstallRanks) {
            if (ranks_.empty() || ranks_.back().rank != rank) ranks_.push_back({rank, {}});
            ranks_.back().types.push_back({QLatin1String(type), {}, 0, QString(), false});
        }
    }

    // The next entity, or nothing once every rank is read.
    std::optional<StagedEntity> next() {
        for (; rank_ < ranks_.size(); ++rank_) {
            TypeCursor* first = nullptr;
            for (TypeCursor& cursor : ranks_[rank_].types) {
                if (!fill(cursor)) continue;
                if (!first || before(cursor, *first)) first = &cursor;
            }
            if (!first) continue;
            const SqlRow& row = first->batch[first->at++];
            return StagedEntity{first->type, row.at(0).toText(), row.at(1).toInt64(),
                                row.at(2).toBlob()};
        }
        return std::nullopt;
    }

private:
    static constexpr int kBatch = 1000;

    struct TypeCursor {
        QString type;
        SqlRows batch;
        std::size_t at;
        QString lastId;
        bool done;
    };
    struct Rank {
        int rank;
        std::vector<TypeCursor> types;
    };

    // Whether the cursor has a row at hand, reading its next batch when it needs one.
    bool fill(TypeCursor& cursor) {
        if (cursor.at < cursor.batch.size()) return true;
        if (cursor.done) return false;
        static const QString query =
            QStringLiteral(
                "SELECT entity_id, server_version, CAST(payload_json AS BLOB) FROM "
                "bootstrap_entities WHERE entity_type = ? AND entity_id > ? ORDER BY entity_id "
                "LIMIT %1")
                .arg(kBatch);
        cursor.batch = unit_.select(query, {cursor.type, cursor.lastId});
        cursor.at = 0;
        if (cursor.batch.size() < std::size_t(kBatch)) cursor.done = true;
        if (cursor.batch.empty()) return false;
        cursor.lastId = cursor.batch.back().at(0).toText();
        return true;
    }

    // Whether the row at hand of `a` comes before the one of `b` (id, then type).
    static bool before(const TypeCursor& a, const TypeCursor& b) {
        const QString& aId = a.batch[a.at].at(0).toText();
        const QString& bId = b.batch[b.at].at(0).toText();
        const int byId = aId.compare(bId);
        return byId < 0 || (byId == 0 && a.type.compare(b.type) < 0);
    }

    SyncV5StoreUnit& unit_;
    std::vector<Rank> ranks_;
    std::size_t rank_ = 0;
};

// The indexes of the live tables that hold no unique key, as the file declares them: the
// install makes them once its rows are in, which sorts each one's keys once, instead of
// placing every row's key at its place in each of them (a page of each index changed, and
// written to the log, per row). The unique indexes stay: a collision of two rows is found by
// them as the rows go in, and every row, parent and collision that the install looks for is
// found by id or through them. Dropped and made again in the install's transaction, so an
// install cut off anywhere leaves them as they were.
class DeferredIndexes {
public:
    explicit DeferredIndexes(SyncV5StoreUnit& unit) : unit_(unit) {
        QStringList marks;
        SqlArgs tables;
        for (const auto& info : syncV5EntityTypes()) {
            if (info.singleRow) continue;
            marks << QStringLiteral("?");
            tables.push_back(values::tableName(info));
        }
        for (const auto& row : unit_.select(
                 QStringLiteral("SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND "
                                "sql IS NOT NULL AND sql NOT LIKE 'CREATE UNIQUE %' AND "
                                "tbl_name IN (%1) ORDER BY name")
                     .arg(marks.join(QLatin1Char(','))),
                 tables)) {
            indexes_.emplace_back(row.at(0).toText(), row.at(1).toText());
        }
        for (const auto& [name, sql] : indexes_)
            unit_.connection().executeScript(QStringLiteral("DROP INDEX \"%1\"").arg(name));
    }

    // Makes every dropped index again, as it was declared.
    void create() {
        for (const auto& [name, sql] : indexes_) unit_.connection().executeScript(sql);
        indexes_.clear();
    }

private:
    SyncV5StoreUnit& unit_;
    std::vector<std::pair<QString, QString>> indexes_;
};

bool isAccountSetting(const Json& item) {
    return isSyncV5AccountSetting(values::optionalText(item, "entity_type"));
}

void install(SyncV5StoreUnit& unit, const RepositoryScope& scope, qint64 snapshotSequence,
             qint64 generation) {
    unit.execute(QStringLiteral("UPDATE bootstrap_state SET state = 'installing', updated_at = ? "
                                "WHERE singleton_id = 1"),
                 {kBootstrapState}, {unit.nowMs()});
    SyncV5ReplicaSnapshot::wipeLiveGraph(unit, true);
    DeferredIndexes deferred(unit);
    SyncV5ReplicaApplier applier(unit);
    applier.beginBulkWrite(kFullTextBatch);
    // Two live rows on one key in the snapshot: the one with the smaller id comes first and
    // keeps it; the other is changed on the server too, once the cursor is written.
    SyncV5CollisionRules rules(unit, scope, false);
    struct Link {
        QString type;
        QString id;
        qint64 version;
    };
    std::vector<Link> links;
    StagedEntities staged(unit);
    while (const std::optional<StagedEntity> entity = staged.next()) {
        Json change = Json::object();
        change["entity_type"] = entity->type.toStdString();
        change["entity_id"] = entity->id.toStdString();
        change["operation"] = "upsert";
        change["server_version"] = entity->serverVersion;
        change["payload"] = values::decodeObject(entity->payload);
        // A child whose parent the snapshot does not hold live (the server keeps no rule
        // between them) is refused by the schema: left out, so that the install goes
        // through. A note or a person's child is not deleted: another device added it while
        // the parent was deleted, and that device brings the parent back together with it. So
        // is a note's tag or file link, or a page's file link (linkOfNote). Any other link whose
        // parent is gone is deleted on the server, as a pull deletes it.
        if (applier.parentNotLive(change)) {
            if (!SyncV5OrphanChildren::parentOf(values::entityTable(entity->type).type) &&
                !SyncV5OrphanChildren::linkOfNote(change))
                links.push_back({entity->type, entity->id, entity->serverVersion});
            continue;
        }
        rules.write(applier, change);
    }
    applier.flushBulk();
    deferred.create();
    unit.execute(
        QStringLiteral("INSERT INTO sync_cursor (singleton_id, after_sequence, updated_at, "
                       "personal_data_generation) VALUES (1, ?, ?, ?)"),
        {QStringLiteral("sync_cursor")}, {snapshotSequence, unit.nowMs(), generation});
    // Queued once the cursor names the snapshot's generation, which the mutations carry.
    SyncV5QueuedChanges queued(unit, scope);
    for (const Link& link : links)
        SyncV5OrphanChildren::deleteUnstoredChild(unit, queued, link.type, link.id, link.version);
    queued.commit();
    rules.queueUnqueued();
    unit.execute(QStringLiteral("DELETE FROM bootstrap_entities"), {kBootstrapEntities});
    unit.execute(QStringLiteral("DELETE FROM bootstrap_state"), {kBootstrapState});
}

// The generation of the installed snapshot, else of the running download, else none.
std::optional<qint64> currentGeneration(SyncV5StoreUnit& unit) {
    if (const auto cursor = unit.selectOne(QStringLiteral(
            "SELECT personal_data_generation FROM sync_cursor WHERE singleton_id = 1"))) {
        return cursor->at(0).toInt64();
    }
    if (const auto progress = SyncV5ReplicaSnapshot::progress(unit))
        return progress->personalDataGeneration;
    return std::nullopt;
}

void deleteSyncState(SyncV5StoreUnit& unit) {
    for (const char* table :
         {"sync_replica_reset", "sync_outbox", "linked_delete_intents", "sync_conflicts",
          "bootstrap_entities", "bootstrap_state", "sync_cursor"}) {
        const QString name = QLatin1String(table);
        unit.execute(QStringLiteral("DELETE FROM ") + name, {name});
    }
}

}  // namespace

bool SyncV5ReplicaSnapshot::stagePage(SyncV5StoreUnit& unit, const RepositoryScope& scope,
                                      const Json& page, qint64 personalDataGeneration) {
    if (unit.selectOne(QStringLiteral("SELECT 1 FROM sync_cursor LIMIT 1")))
        throw StateError(QStringLiteral("An installed account cannot bootstrap again"));
    const QString bootstrapId = values::requiredText(page, "bootstrap_id");
    const qint64 snapshotSequence = page.at("snapshot_sequence").get<qint64>();
    const auto pageCursor = values::optionalText(page, "page_cursor");
    const auto state = unit.selectOne(
        QStringLiteral("SELECT bootstrap_id, snapshot_sequence, state, personal_data_generation "
                       "FROM bootstrap_state WHERE singleton_id = 1"));
    if (!state) {
        unit.execute(
            QStringLiteral("INSERT INTO bootstrap_state (singleton_id, bootstrap_id, "
                           "snapshot_sequence, page_cursor, state, updated_at, "
                           "personal_data_generation) VALUES (1, ?, ?, ?, 'in_progress', "
                           "?, ?)"),
            {kBootstrapState},
            {bootstrapId, snapshotSequence, pageCursor ? SqlValue(*pageCursor) : SqlValue(),
             unit.nowMs(), personalDataGeneration});
    } else if (state->at(0).toText() != bootstrapId ||
               state->at(3).toInt64() != personalDataGeneration ||
               state->at(1).toInt64() != snapshotSequence ||
               state->at(2).toText() != QLatin1String("in_progress")) {
        throw StateError(QStringLiteral("Bootstrap identity changed while resuming"));
    }
    // The payload's text goes in as the UTF-8 it is written in (bound as bytes and cast to the
    // text the column holds), never through a string of UTF-16 and back.
    static const QString stage = QStringLiteral(
        "INSERT INTO bootstrap_entities (entity_type, entity_id, server_version, "
        "payload_json) VALUES (?, ?, ?, CAST(? AS TEXT)) ON CONFLICT(entity_type, entity_id) "
        "DO UPDATE SET server_version = excluded.server_version, payload_json = "
        "excluded.payload_json WHERE excluded.server_version > "
        "bootstrap_entities.server_version");
    for (const auto& entity : page.at("entities")) {
        const std::string payload = writeCanonicalJson(entity.at("payload"));
        unit.execute(
            stage, {kBootstrapEntities},
            {values::requiredText(entity, "entity_type"), values::requiredText(entity, "entity_id"),
             entity.at("server_version").get<qint64>(),
             QByteArray::fromRawData(payload.data(), qsizetype(payload.size()))});
    }
    unit.execute(QStringLiteral("UPDATE bootstrap_state SET page_cursor = ?, updated_at = ? WHERE "
                                "singleton_id = 1"),
                 {kBootstrapState},
                 {pageCursor ? SqlValue(*pageCursor) : SqlValue(), unit.nowMs()});
    if (page.at("has_more").get<bool>()) return false;
    if (const qint64 pending = unit.scalarCount(QStringLiteral("sync_outbox")); pending > 0)
        throw PendingOutboxConfirmationRequired(pending);
    install(unit, scope, snapshotSequence, personalDataGeneration);
    return true;
}

std::optional<BootstrapProgress> SyncV5ReplicaSnapshot::progress(SyncV5StoreUnit& unit) {
    const auto row = unit.selectOne(
        QStringLiteral("SELECT bootstrap_id, snapshot_sequence, page_cursor, "
                       "personal_data_generation FROM bootstrap_state WHERE singleton_id = 1"));
    if (!row) return std::nullopt;
    return BootstrapProgress{row->at(2).toOptionalText(), row->at(3).toInt64()};
}

void SyncV5ReplicaSnapshot::discard(SyncV5StoreUnit& unit) {
    unit.execute(QStringLiteral("DELETE FROM bootstrap_entities"), {kBootstrapEntities});
    unit.execute(QStringLiteral("DELETE FROM bootstrap_state"), {kBootstrapState});
}

void SyncV5ReplicaSnapshot::wipeLiveGraph(SyncV5StoreUnit& unit, bool preserveSharedAndSettings) {
    const QString sharedAttachments = QStringLiteral(
        "(SELECT attachment_id FROM attachment_links WHERE parent_type = 'shared_page')");
    const std::pair<const char*, QString> tables[] = {
        {"attachment_transfers",
         QStringLiteral(" WHERE attachment_id NOT IN ") + sharedAttachments},
        {"attachment_links", QStringLiteral(" WHERE parent_type != 'shared_page'")},
        {"note_tags", {}},
        {"notes", {}},
        {"person_aliases", {}},
        {"person_facts", {}},
        {"person_events", {}},
        {"person_important_dates", {}},
        {"attachments", QStringLiteral(" WHERE id NOT IN ") + sharedAttachments},
        {"tags", {}},
        {"category_local_order", {}},
        {"categories", {}},
        {"people", {}},
        {"documents", {}},
        {"account_settings_cache", {}},
    };
    for (const auto& [table, preserved] : tables) {
        const QString name = QLatin1String(table);
        if (preserveSharedAndSettings && name == QLatin1String("account_settings_cache")) continue;
        unit.execute(QStringLiteral("DELETE FROM ") + name +
                         (preserveSharedAndSettings ? preserved : QString()),
                     {name});
    }
    unit.connection().execute(QStringLiteral("DELETE FROM plaintext_fts"));
}

bool SyncV5ReplicaSnapshot::requiresReplicaReset(SyncV5StoreUnit& unit) {
    return unit
               .selectOne(QStringLiteral(
                   "SELECT (EXISTS(SELECT 1 FROM sync_replica_reset) OR EXISTS(SELECT 1 FROM "
                   "sync_outbox WHERE last_error_code = 'stale_generation')) AS c"))
               ->at(0)
               .toInt64() != 0;
}

bool SyncV5ReplicaSnapshot::awaitsItsAnswer(const SqlRow& row) {
    if (!row[QStringLiteral("conflict_resolution_json")].isNull()) return false;
    const QString state = row.text(QStringLiteral("state"));
    if (state == QLatin1String("failed")) return !row[QStringLiteral("next_attempt_at")].isNull();
    return state == QLatin1String("pending") && row.integer(QStringLiteral("attempt_count")) > 0;
}

int SyncV5ReplicaSnapshot::prepareSettingsForReplicaReset(SyncV5StoreUnit& unit,
                                                          const RepositoryScope& scope) {
    if (!requiresReplicaReset(unit))
        throw StateError(QStringLiteral("Replica is not marked stale"));
    int unanswered = 0;
    for (const auto& row :
         unit.select(QStringLiteral("SELECT * FROM sync_outbox ORDER BY rowid"))) {
        const std::vector<Json> changes =
            values::decodeChanges(row.text(QStringLiteral("ordered_changes_json")));
        std::vector<Json> settings;
        std::copy_if(changes.begin(), changes.end(), std::back_inserter(settings),
                     isAccountSetting);
        // Refused for good and undone here, a row has nothing left to send.
        if (settings.empty() || settings.size() == changes.size() ||
            SyncV5OutboxRows::refusedAndSettled(row))
            continue;
        const QString mutationId = row.text(QStringLiteral("mutation_id"));
        const QString state = row.text(QStringLiteral("state"));
        const auto lastError = row.optText(QStringLiteral("last_error_code"));
        const bool neverSent =
            state == QLatin1String("pending") && row.integer(QStringLiteral("attempt_count")) == 0;
        const bool stale =
            state == QLatin1String("failed") && lastError == QLatin1String("stale_generation");
        const bool conflicted =
            unit.selectOne(QStringLiteral("SELECT 1 FROM sync_conflicts WHERE mutation_id = ? "
                                          "LIMIT 1"),
                           {mutationId})
                .has_value();
        if (!conflicted && awaitsItsAnswer(row)) {
            ++unanswered;
            continue;
        }
        if ((!neverSent && !stale && !conflicted) ||
            !row[QStringLiteral("conflict_resolution_json")].isNull()) {
            throw PendingSettingsReplicaReset();
        }
        // A row refused with a conflict: the server took none of it. A conflict over one of its
        // personal entities goes with the replaced data, which hold neither of its sides; a
        // conflict over the settings stays for the user, whose decision goes while the reset
        // waits, and the row keeps its id and state for it.
        bool settingsConflicted = false;
        if (conflicted) {
            unit.execute(QStringLiteral("DELETE FROM sync_conflicts WHERE mutation_id = ? AND "
                                        "entity_type != 'account_setting'"),
                         {QStringLiteral("sync_conflicts")}, {mutationId});
            settingsConflicted =
                unit.selectOne(QStringLiteral("SELECT 1 FROM sync_conflicts WHERE mutation_id = ? "
                                              "LIMIT 1"),
                               {mutationId})
                    .has_value();
        }
        SyncOutboxMutation rewritten;
        rewritten.mutationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        rewritten.schemaVersion = row.integer(QStringLiteral("schema_version"));
        rewritten.personalDataGeneration = row.integer(QStringLiteral("personal_data_generation"));
        rewritten.changes = changes;
        Json request = Json::object();
        request["schema_version"] = 2;
        request["mutations"] = Json::array({rewritten.toWire(scope.uuid())});
        try {
            SyncV5Contract::validate(QStringLiteral("push_request"), request);
        } catch (const SyncV5ContractException&) {
            throw PendingSettingsReplicaReset();
        }
        std::vector<Json> rollback;
        for (const auto& entry :
             values::decodeRollbackSnapshot(row.text(QStringLiteral("rollback_snapshot_json")))) {
            if (isAccountSetting(entry)) rollback.push_back(entry);
        }
        if (settingsConflicted) {
            unit.execute(QStringLiteral("UPDATE sync_outbox SET ordered_changes_json = ?, "
                                        "rollback_snapshot_json = ? WHERE mutation_id = ?"),
                         {QStringLiteral("sync_outbox")},
                         {values::encodeList(settings), values::encodeList(rollback), mutationId});
            continue;
        }
        unit.execute(
            QStringLiteral("UPDATE sync_outbox SET mutation_id = ?, ordered_changes_json = "
                           "?, rollback_snapshot_json = ?, state = 'pending', "
                           "attempt_count = 0, next_attempt_at = NULL, last_error_code = "
                           "NULL WHERE mutation_id = ?"),
            {QStringLiteral("sync_outbox")},
            {rewritten.mutationId, values::encodeList(settings), values::encodeList(rollback),
             mutationId});
    }
    return unanswered;
}

void SyncV5ReplicaSnapshot::resetStaleReplica(SyncV5StoreUnit& unit) {
    if (!requiresReplicaReset(unit))
        throw StateError(QStringLiteral("Replica is not marked stale"));
    resetPersonalReplica(unit, currentGeneration(unit));
}

void SyncV5ReplicaSnapshot::resetPersonalReplica(SyncV5StoreUnit& unit,
                                                 std::optional<qint64> expected) {
    if (currentGeneration(unit) != expected)
        throw StateError(QStringLiteral("Replica generation changed before reset"));
    if (unit.selectOne(QStringLiteral(
            "SELECT 1 FROM sync_conflicts WHERE entity_type = 'account_setting' LIMIT 1"))) {
        throw PendingSettingsReplicaReset();
    }
    // A settings change still to be sent; one refused for good has been undone here and goes
    // with the reset.
    for (const auto& row : unit.select(QStringLiteral(
             "SELECT * FROM sync_outbox o WHERE EXISTS(SELECT 1 FROM "
             "json_each(o.ordered_changes_json) c WHERE json_extract(c.value, '$.entity_type') = "
             "'account_setting')"))) {
        if (!SyncV5OutboxRows::refusedAndSettled(row)) throw PendingSettingsReplicaReset();
    }
    deleteSyncState(unit);
    wipeLiveGraph(unit, true);
}

qint64 SyncV5ReplicaSnapshot::resetLocalData(SyncV5StoreUnit& unit) {
    const qint64 discarded = unit.scalarCount(QStringLiteral("sync_outbox"));
    deleteSyncState(unit);
    unit.execute(QStringLiteral("DELETE FROM shared_page_cache"),
                 {QStringLiteral("shared_page_cache")});
    wipeLiveGraph(unit, false);
    return discarded;
}

}  // namespace vellumby

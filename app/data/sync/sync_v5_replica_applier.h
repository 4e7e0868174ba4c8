#pragma once

#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "data/repositories/plaintext_fts_rows.h"
#include "data/sync/sync_v5_store_unit.h"

namespace vellumby {

namespace SyncV5LiveParents {

// Parents found live, each by the query that found it.
using Known = std::set<std::pair<const QString*, QString>>;

}  // namespace SyncV5LiveParents

// Writes server versions of entities into the live tables of an account replica, with their
// full-text rows, inside the caller's unit. Only a higher server version replaces a row; an
// equal or lower one (an echo of this device's own change, a replayed page) leaves the row
// and its full-text row exactly as they are.
class SyncV5ReplicaApplier {
public:
    using Json = nlohmann::ordered_json;

    explicit SyncV5ReplicaApplier(SyncV5StoreUnit& unit) : unit_(unit) {}

    // One ledger change {entity_type, entity_id, operation, server_version, payload}: an
    // "upsert" with its replica payload, anything else a delete whose payload is a tombstone.
    // Gives whether a row was written.
    bool applyLedgerChange(const Json& change);
    // The changes of one ledger entry (or of an acknowledged resolution), in order: the
    // positions of the rows that they will really write are prepared first (an echo of this
    // device's own change moves nothing), then each change is applied.
    void applyLedgerChanges(const std::vector<Json>& changes);
    // Versioned upsert of one entity from its replica payload; gives whether it was written.
    // With `deletedAtMs` the row is written marked deleted at that time (a row that a
    // collision rule merges into another live row of the same key on this device).
    bool applyUpsert(const QString& entityId, const QString& entityType, const Json& payload,
                     qint64 serverVersion, std::optional<qint64> deletedAtMs = std::nullopt);
    // Versioned soft delete (a hard delete for account settings); gives whether a row changed.
    bool applyDelete(const QString& deletedAt, const QString& entityId, const QString& entityType,
                     qint64 serverVersion);
    // Records a version that the server gave to this device's own change, on the row only,
    // and only upwards.
    void acknowledgeVersion(const QString& entityType, const QString& entityId,
                            qint64 serverVersion);

    // Whether applying the ledger change would write a row: an upsert of an unknown entity or
    // of a higher version, a delete of a stored row with a lower version.
    bool willWrite(const Json& change);

    void replaceFts(const QString& entityType, const QString& entityId, const QString& body,
                    const QString& title);
    void deleteFts(const QString& entityType, const QString& entityId);
    void refreshPersonFts(const QString& personId);
    // For a writer of many rows whose own writes leave every live row live (the install of a
    // snapshot, where every row goes in live): from here on, the full-text rows that
    // `replaceFts` writes wait in a batch of `fullTextBatch` (PlaintextFtsRows::Batch), and
    // the parents that `parentNotLive` finds live (and the notes written live) are
    // remembered. The applier's other full-text steps write the batch first. `flushBulk`
    // writes it and forgets the parents: the caller flushes before it reads or changes other
    // rows itself (a collision's resolution) and before its transaction ends.
    void beginBulkWrite(std::size_t fullTextBatch);
    void flushBulk();

    // Whether the stored row is one that the schema refuses to change while its parent is not
    // live: a note or a person's child (any change), a live tag or attachment link (any change
    // that keeps it live; `deleting`: the change marks the row deleted). Versions and
    // tombstones leave such a row as it is, except a tombstone of a live note or person's child
    // under a deleted parent stored here: `applyDelete` writes it with the parent live for that
    // one statement (kept live, the row would come back with its parent).
    bool frozenUnderDeletedParent(const QString& entityType, const QString& entityId,
                                  bool deleting = false);

    // Whether the change is an upsert of a child (a note, a person's child, a tag link, an
    // attachment link) whose parent is not live here (deleted by a change of this device that
    // waits in the outbox, or by the server): the schema refuses to store such a row.
    bool parentNotLive(const Json& change);

    // The row that the ledger upsert `change` of an entity with an id stores, as a rollback
    // snapshot holds rows, made without writing it (it may be one the schema refuses here).
    Json storedRow(const Json& change);

private:
    void flushFullText();
    std::optional<qint64> storedVersion(const QString& entityType, const QString& entityId);
    std::optional<QString> currentPerson(const QString& table, const QString& entityId);

    SyncV5StoreUnit& unit_;
    std::optional<PlaintextFtsRows::Batch> fullText_;
    // In a bulk write: the parents found live, by the query that found them.
    std::optional<SyncV5LiveParents::Known> liveParents_;
};

// The parents that the schema's triggers ask of a child row before it is written.
namespace SyncV5LiveParents {

// Whether rows of `type` have a parent that the schema requires to be live.
bool hasParent(SyncV5EntityType type);
// Whether the schema lets a row of `type` with `fields` (an upsert's payload or a stored row, by
// column) be written: a note needs a live document and a person's child a live person, whatever
// its own state; a live tag link needs a live note of a live document, a live attachment link a
// live parent of its kind (a shared page: one in the cache). A row without a parent id is left to
// the schema.
// With `known`, a parent found there is taken as live without a query, and one that the query
// finds live is added to it.
bool allowed(SyncV5StoreUnit& unit, SyncV5EntityType type, const nlohmann::ordered_json& fields,
             Known* known = nullptr);
// Runs `write`, a change that marks the stored row `entityId` of `type` deleted, and gives what it
// gives. A live note or person's child whose parent is deleted here (the parent's tombstone taken
// in place of a refused revival, until the pull brings the server's version) is written with its
// parent live for it, as the schema asks of any change of such a row, and the parent deleted again
// after it: kept live, the row would come back with its parent.
bool deleteUnderDeletedParent(SyncV5StoreUnit& unit, SyncV5EntityType type, const QString& entityId,
                              const std::function<bool()>& write);
// Adds a note that was just written live (the schema's trigger found its document live) to
// `known`, as the parent of links that the note query would find live.
void noteWrittenLive(Known& known, const QString& noteId);

}  // namespace SyncV5LiveParents

// A deleted row that stands for a category, person or important date that a note names and that
// this replica never received: the server deleted it before the replica took the account (or learnt
// of it), while another device put the note under it. It holds the note's reference as the server
// holds it, so that the note can be stored, shown under nothing and changed without losing the
// reference, until the server's row arrives: any version of that replaces it (it is at version 1).
// Its fields are unknown: it was created, changed and deleted at 0, no revival takes it (nothing of
// it could be sent), and no screen lists it.
namespace SyncV5StandIns {

// Inserts a stand-in for each category, person and important date (of the note's person) that the
// note payload `notePayload` names and the replica holds no row of.
void keepNamedRows(SyncV5StoreUnit& unit, const nlohmann::ordered_json& notePayload);
// The SQL condition that the "categories" or "people" row `alias` (or the statement's one table,
// without an alias) was received, not a stand-in.
QString received(const QString& alias = {});

}  // namespace SyncV5StandIns

namespace SyncV5Positions {

// Moves the live rows that `items` are about to write (deletes aside) above every position that a
// live row of the same parent (document, person, attachment parent) or an incoming item holds, so
// that the writes that follow cannot meet the unique position indexes in between. `items` are
// change maps (position read from "payload") or rollback entries (from "row"); the caller passes
// only the items that will really be written, so that rows left as they are keep their positions.
void prepare(SyncV5StoreUnit& unit, const std::vector<nlohmann::ordered_json>& items);

}  // namespace SyncV5Positions

}  // namespace vellumby

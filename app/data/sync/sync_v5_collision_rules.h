#pragma once

#include <QSet>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <vector>

#include "data/sync/sync_v5_queued_changes.h"
#include "data/sync/sync_v5_replica_applier.h"
#include "data/sync/sync_v5_store_unit.h"
#include "domain/repositories/repository_scope.h"

namespace vellumby {

// What a replica does with a server row that meets another live row on one of the unique
// indexes of live rows. The server stores what two devices send, so two devices that choose
// the same note position, page title or category name at once leave two live rows on one key
// there; a replica that refused the second would never get past it. Every device applies the
// same rule to the same pair, so the result does not depend on which row a device saw first:
//
// - a journal day: the server holds one live day per date, so the pulled day keeps it and a
//   local day of that date, which the server does not hold, is merged into it (its notes move
//   to the end of the pulled day; the outbox mutations that create the local day are rewritten
//   to name the pulled day);
// - a position (notes of a document, the four lists of a person, the attachment links of a
//   parent): the row with the smaller id keeps the position (a row of this device with a
//   change still queued always gives way); the other moves after the last
//   live row of its list (1024 further for notes, 1 for the others);
// - a page title or a category name: the row with the smaller id keeps it (but for a row of
//   this device with a change still queued, as above); the other takes the
//   first free numbered form "<title> (2)", "<title> (3)" ...;
// - a tag name, a person's alias, a note's tag link, an attachment's link to one parent: two
//   rows of one key are the same thing; the row with the smaller id stays, the other is deleted
//   (a tag's notes are linked to the tag that stays, as saves link a hashtag to the live tag
//   of its key).
//
// Every row that gives way is changed on the server too, by a mutation of this device's own
// (SyncV5QueuedChanges), so that the server and every replica follow: a stored row as it is
// changed, a pulled row once it is written. Both devices of a collision may change the same
// row; the one that comes second meets a version conflict, takes the server's row (which may
// meet another row again) and asks the user nothing.
class SyncV5CollisionRules {
public:
    using Json = nlohmann::ordered_json;

    // `queueChanges` is false in a bootstrap install: the mutations carry the generation of the
    // cursor that the install writes last, so the rows that gave way are queued by
    // `queueUnqueued` once it is written.
    SyncV5CollisionRules(SyncV5StoreUnit& unit, RepositoryScope scope, bool queueChanges);

    // The changes that one ledger entry is about to write: their incoming positions count as
    // taken where a free position is looked for, and their titles, with those of the later
    // entries of the same pull page (`laterEntries`), where a free numbered title is.
    void beginGroup(const std::vector<Json>& written, std::span<const Json> laterEntries = {});
    // Writes one ledger change through `applier`; a live upsert that meets another live row
    // on a unique index is first resolved by the rules above.
    void write(SyncV5ReplicaApplier& applier, const Json& change);
    // Queues the rows that gave way while `queueChanges` was false, as they are stored now.
    void queueUnqueued();

    struct Index;

private:
    // The change to write in place of `change`; `mergedAt` set: write it marked deleted;
    // `after`: steps to run once it is written.
    Json resolve(const Json& change, std::optional<qint64>& mergedAt,
                 std::vector<std::function<void()>>& after);
    qint64 nextFreePosition(const Index& index, const Json& payload);
    QString freeTitle(const Index& index, const QString& title, const QString& takenKey);
    // Queues the stored row of a pulled change that gave way (or keeps it for `queueUnqueued`).
    void gaveWay(SyncV5EntityType type, const QString& entityId);
    bool hasQueuedChange(const QString& entityId);
    // Whether the row's creation waits in the outbox (queued, or in a refused mutation).
    bool isUnsent(SyncV5EntityType type, const QString& entityId);

    SyncV5StoreUnit& unit_;
    RepositoryScope scope_;
    bool queueChanges_;
    std::vector<Json> group_;
    std::span<const Json> laterEntries_;
    bool pulledGaveWay_ = false;
    std::vector<std::pair<SyncV5EntityType, QString>> unqueued_;
};

// Rows that this device writes back as they were, undoing a change the server refused for
// good: one whose position another live row of its list holds now gives way, after the last
// live row of its list (as a row of this device's own, by an ordinary outbox mutation); a page
// title or a category name that another live row holds now goes to one of the two as between a
// pulled row and a stored one.
namespace SyncV5RestoredPositions {

// `row` (a stored row as a rollback snapshot holds it, of `type`) with a free position when its
// own is taken by another live row of its list, else nothing.
std::optional<nlohmann::ordered_json> freed(SyncV5StoreUnit& unit, SyncV5EntityType type,
                                            const nlohmann::ordered_json& row);
// For a page or a category `row` about to be written back whose title or name another live row
// holds now: the row that has a change of this device's still queued, else the one with the
// larger id, gives way and takes the first free numbered form. The other row giving way is
// changed here and queued in `scope`'s outbox (nothing is given); `row` giving way is given
// back with its new title, for the caller to write and queue.
std::optional<nlohmann::ordered_json> freedTitle(SyncV5StoreUnit& unit,
                                                 const RepositoryScope& scope,
                                                 SyncV5EntityType type,
                                                 const nlohmann::ordered_json& row);
// For `row` (of `type`, about to be written back live) whose key of a merging unique index (a
// tag's name, a person's alias, a note's tag, a file's link) another live row holds now (made by
// a later write of this device's): `row` marked deleted at `now`, merged into that row, for the
// caller to write and queue; else nothing.
std::optional<nlohmann::ordered_json> merged(SyncV5StoreUnit& unit, SyncV5EntityType type,
                                             const nlohmann::ordered_json& row, qint64 now);
// The title that a page of `title` takes when another live page holds its title: the first
// numbered form "<title> (2)", "<title> (3)" ... that no live page holds, as a pulled page that
// gives way takes it.
QString freePageTitle(SyncV5StoreUnit& unit, const QString& title);
// Queues the stored row of `type` and `entityId` as it is now (an upsert, or a delete when it
// is marked deleted) in `queued`. `before` is the row that undoing the change restores (by
// default the row as it is now).
void queueRow(SyncV5StoreUnit& unit, SyncV5QueuedChanges& queued, SyncV5EntityType type,
              const QString& entityId, const std::optional<SqlRow>& before = std::nullopt);

}  // namespace SyncV5RestoredPositions

}  // namespace vellumby

#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

#include "data/sync/sync_v5_queued_changes.h"
#include "data/sync/sync_v5_replica_applier.h"
#include "data/sync/sync_v5_store_unit.h"
#include "sync/contracts/sync_v5_entity_type.h"

namespace vellumby {

// Children (the notes of a document, the aliases, facts, important dates and events of a
// person) of a parent that is deleted. The server stores what devices send, so a device that
// adds or edits a child while another deletes its parent leaves a live child under a deleted
// parent there, which no replica can store. Every device applies one rule: the parent's delete
// wins. A device that learns a parent is deleted while it holds live children of it, or that
// receives a live child under a parent that is not live here, deletes the child through an
// ordinary outbox mutation of its own; the server, and through it every replica, follows.
// Two devices that both send such a delete do no harm: the server keeps a deleted entity
// deleted.
namespace SyncV5OrphanChildren {

// The parent of a child type: the parent table and the child's column that names the parent;
// nothing for a type without such a parent.
struct Parent {
    QString table;
    QString column;
};
std::optional<Parent> parentOf(SyncV5EntityType type);

// Before the ledger `change` is written: when it is a delete of a document or person that will
// be written here, the parent's live children are
// marked deleted (with their full-text rows) and their deletes queued. The schema refuses any
// change to a child once its parent is deleted, so this must come first.
void deleteLiveChildren(SyncV5StoreUnit& unit, SyncV5ReplicaApplier& applier,
                        SyncV5QueuedChanges& queued, const nlohmann::ordered_json& change);

// A live child at `serverVersion` on the server that this device cannot store, because its
// parent is not live here: its delete is queued (a row stored here, deleted with its parent,
// stays as it is).
void deleteUnstoredChild(SyncV5StoreUnit& unit, SyncV5QueuedChanges& queued,
                         const QString& entityType, const QString& entityId, qint64 serverVersion);

}  // namespace SyncV5OrphanChildren

}  // namespace vellumby

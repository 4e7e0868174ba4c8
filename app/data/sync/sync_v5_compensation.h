#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

#include "data/sync/sync_outbox_mutation.h"
#include "data/sync/sync_v5_store_unit.h"
#include "domain/repositories/repository_scope.h"

namespace vellumby {

// The undo of a mutation that the server refused for good, inside the caller's unit.
namespace SyncV5Compensation {

// Restores the rows that the mutation's write changed from its rollback snapshot and removes
// the rows it created, then rebuilds the full-text rows; rows that a pull has since made newer
// (their server_version has moved past the snapshot's, or past 1 for a created row) are left
// as they are. A deferred delete changed no row and is only completed as rejected. The outbox
// row stays as a permanent failure with the code, its snapshot spent ("[]"), and so it holds
// back no later mutation.
//
// What cannot be written back as it was gives way: a child whose parent is no longer live stays
// as it is (the parent's delete wins); an entity that a "version_conflict" rejection names is
// unknown to the server, so a note or person's child of that kind is marked deleted; a restored row
// whose position another live row holds moves after its list's last row, by an outbox mutation of
// this device.
//
// With `laterChanges` keep, a row that a later queued mutation (one still to be sent, not a
// deferred delete or a decision) changes again is not undone: that change carries the
// entity's synced fields as the user left them and goes to the server yet, so the row stays as
// it is, and the later mutation takes the refused one's rollback row of it, so that undoing
// the later one too brings back the row the server holds. A row the refused mutation created
// stays too when a later mutation only refers to it (a child added under it since): that
// mutation carries the creation in front of its own changes.
// The later mutations are those queued after the refused one's row, or after the rowid
// `queuedAt` when the refused row has already left the outbox (or given its place to what
// goes again).
enum class LaterChanges { undo, keep };
void compensate(SyncV5StoreUnit& unit, const RepositoryScope& scope,
                const SyncOutboxMutation& mutation, const QString& code,
                const nlohmann::ordered_json& details,
                LaterChanges laterChanges = LaterChanges::undo,
                std::optional<qint64> queuedAt = std::nullopt);

// Writes a rollback snapshot entry's row back, every column of it (its keys must be columns of
// the entity's table).
void restoreRow(SyncV5StoreUnit& unit, const SyncV5EntityTypeInfo& info,
                const nlohmann::ordered_json& entry);

// Rebuilds every full-text row from the live tables: page documents, notes of live documents,
// live people and live events of live people.
void rebuildPlaintextFts(SyncV5StoreUnit& unit);

// Completes a deferred delete's pending intent as applied or rejected (error code, else
// "rejected"; details as canonical JSON when there are any). Nothing without an intent.
void completeDeferredDelete(SyncV5StoreUnit& unit, const QString& mutationId, bool accepted,
                            const std::optional<QString>& errorCode,
                            const nlohmann::ordered_json& errorDetails);
bool isDeferredDelete(SyncV5StoreUnit& unit, const QString& mutationId);

}  // namespace SyncV5Compensation

}  // namespace vellumby

#pragma once

#include <QByteArray>
#include <compare>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fake_account_server/fake_server_json.h"

namespace vellumby::test {

struct FakeEntityKey {
    std::string type;
    std::string id;
    auto operator<=>(const FakeEntityKey&) const = default;
};

// One entity of an account as the server holds it: a live payload (the synced fields) or a
// tombstone.
struct FakeEntity {
    std::string type;
    std::string id;
    std::int64_t serverVersion = 0;
    bool deleted = false;
    FakeJson payload;  // push form; null for a tombstone
    std::string createdAt;
    std::string updatedAt;
    std::string deletedAt;

    // The payload plus created_at and updated_at, as ledger upserts and bootstrap pages carry it.
    FakeJson replicaPayload() const;
    // {entity_type, entity_id, server_version, deleted_at}
    FakeJson tombstone() const;
    // The server side of a conflict: {operation, payload}; a live payload adds created_at,
    // updated_at, server_version and entity_id.
    FakeJson conflictSide() const;
    // A ledger change of this version.
    FakeJson ledgerChange() const;
    // Its compact text in a bootstrap page: {entity_type, entity_id, server_version, payload}.
    std::string bootstrapText() const;
};

// One committed mutation.
struct FakeLedgerEntry {
    std::int64_t sequence = 0;
    std::string mutationId;
    std::string deviceId;
    std::string committedAt;
    std::int64_t generation = 0;
    FakeJson changes = FakeJson::array();
    std::size_t canonicalSize = 0;  // of the wire entry

    // {sequence, mutation_id, committed_at, changes}
    FakeJson toWire() const;
};

struct FakeBlob {
    std::string attachmentId;
    std::string storageKey;
    std::string contentHash;
    QByteArray bytes;
    std::int64_t uploadOrder = 0;
};

struct FakeAllocation {
    std::string attachmentId;
    std::string storageKey;
    std::string token;
    std::string contentHash;
    std::int64_t sizeBytes = 0;
    qint64 expiresAtMs = 0;
};

struct FakeBootstrapSnapshot {
    std::string bootstrapId;
    std::int64_t snapshotSequence = 0;
    std::int64_t generation = 0;
    qint64 expiresAtMs = 0;
    // The live entities when the snapshot was taken, in the order the pages give them.
    std::vector<FakeEntityKey> keys;
    // Each entity's bootstrap text, by key: written when a page first gives it, or for all of
    // them at once before the account's entities change (`FakeAccount::freezeSnapshots`), so a
    // page joins the texts of its entities as they were when the snapshot was taken. Empty:
    // not written yet.
    std::vector<std::string> entities;
    std::map<std::size_t, std::string> cursorByOffset;  // one opaque cursor per page start
};

struct FakeBootstrapCursor {
    std::string bootstrapId;
    std::size_t offset = 0;
};

struct FakeReplacementRecord {
    std::string operationId;
    QByteArray body;
    FakeJson receipt;
};

// Everything the server keeps for one account.
struct FakeAccount {
    std::string id;
    std::int64_t generation = 1;
    // The generation the account was made with: a mutation that names no generation belongs to it.
    std::int64_t firstGeneration = 1;
    std::map<FakeEntityKey, FakeEntity> entities;
    std::vector<FakeLedgerEntry> ledger;
    std::int64_t lastSequence = 0;
    std::map<std::string, FakeJson> mutationResults;
    std::set<std::string> issuedConflicts;  // every conflict id the server has answered with
    std::map<std::string, FakeBootstrapSnapshot> snapshots;
    std::map<std::string, FakeBootstrapCursor> bootstrapCursors;
    std::map<std::string, FakeAllocation> allocations;  // by storage key
    std::map<std::string, FakeBlob> blobs;              // by storage key
    std::int64_t uploads = 0;
    std::map<std::string, FakeReplacementRecord> replacements;  // by operation id

    // Drops every frozen snapshot (a new generation, or an expiry forced by a test).
    void expireSnapshots();
    // The bootstrap text of the snapshot's entity at `index`, written from the account's
    // entities when not yet written.
    const std::string& snapshotText(FakeBootstrapSnapshot& snapshot, std::size_t index) const;
    // Writes every text of every snapshot not written yet: called before the entities change.
    void freezeSnapshots();
};

}  // namespace vellumby::test

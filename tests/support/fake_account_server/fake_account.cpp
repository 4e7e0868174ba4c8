/*
 * Turns the stored state of an account into the JSON that the server sends. Ledger changes,
 * conflict sides and bootstrap items take their fields from the same replica payload, so a live
 * entity looks alike in the three. Bootstrap texts are written late and kept in the snapshot,
 * which is why the snapshots have to be frozen before the entities change.
 */
#include "support/fake_account_server/fake_account.h"

namespace vellumby::test {

FakeJson FakeEntity::replicaPayload() const {
    // A tombstone's payload is null, so an empty object takes its place before the two times are
    // set.
    FakeJson result = payload.is_object() ? payload : FakeJson::object();
    result["created_at"] = createdAt;
    result["updated_at"] = updatedAt;
    return result;
}

FakeJson FakeEntity::tombstone() const {
    FakeJson result = FakeJson::object();
    result["entity_type"] = type;
    result["entity_id"] = id;
    result["server_version"] = serverVersion;
    result["deleted_at"] = deletedAt;
    return result;
}

FakeJson FakeEntity::conflictSide() const {
    FakeJson side = FakeJson::object();
    if (deleted) {
        side["operation"] = "delete";
        side["payload"] = nullptr;
        return side;
    }
    FakeJson sidePayload = replicaPayload();
    sidePayload["server_version"] = serverVersion;
    sidePayload["entity_id"] = id;
    side["operation"] = "upsert";
    side["payload"] = std::move(sidePayload);
    return side;
}

FakeJson FakeEntity::ledgerChange() const {
    FakeJson change = FakeJson::object();
    change["entity_type"] = type;
    change["entity_id"] = id;
    change["operation"] = deleted ? "delete" : "upsert";
    change["server_version"] = serverVersion;
    change["payload"] = deleted ? tombstone() : replicaPayload();
    return change;
}

std::string FakeEntity::bootstrapText() const {
    FakeJson item = FakeJson::object();
    item["entity_type"] = type;
    item["entity_id"] = id;
    item["server_version"] = serverVersion;
    item["payload"] = replicaPayload();
    return item.dump(-1, ' ', false, FakeJson::error_handler_t::strict);
}

FakeJson FakeLedgerEntry::toWire() const {
    FakeJson entry = FakeJson::object();
    entry["sequence"] = sequence;
    entry["mutation_id"] = mutationId;
    entry["committed_at"] = committedAt;
    entry["changes"] = changes;
    return entry;
}

void FakeAccount::expireSnapshots() {
    snapshots.clear();
    bootstrapCursors.clear();
}

const std::string& FakeAccount::snapshotText(FakeBootstrapSnapshot& snapshot,
                                             std::size_t index) const {
    std::string& text = snapshot.entities.at(index);
    // An empty string marks a text not yet written; a written one holds at least an object's
    // braces. The entity is looked up by key as it is now, so one that has left the account makes
    // at() throw.
    if (text.empty()) text = entities.at(snapshot.keys.at(index)).bootstrapText();
    return text;
}

void FakeAccount::freezeSnapshots() {
    for (auto& [id, snapshot] : snapshots)
        for (std::size_t i = 0; i < snapshot.keys.size(); ++i) snapshotText(snapshot, i);
}

}  // namespace vellumby::test

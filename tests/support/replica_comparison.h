#pragma once

#include <QStringList>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "data/database/sync_v5_database.h"
#include "support/fake_account_server/fake_account_server.h"

namespace vellumby::test {

// The live synced entities of a replica or of the server (account settings aside): for each
// (entity type, id), the server version and the synced fields.
using SyncedEntities =
    std::map<std::pair<std::string, std::string>, std::pair<qint64, std::string>>;

SyncedEntities syncedEntities(SyncV5Database& database);
SyncedEntities syncedEntities(const FakeAccountServer& server, const std::string& accountId);
// A row of the wire type `entityType` as a rollback snapshot holds it (its columns), as
// `syncedEntities` gives it; nothing for a deleted row or one of a type it leaves out.
std::optional<SyncedEntities::mapped_type> syncedEntity(const std::string& entityType,
                                                        const nlohmann::ordered_json& row);
// The entities that differ between the two, one line each ("" when none).
QStringList entityDifferences(const SyncedEntities& left, const QString& leftName,
                              const SyncedEntities& right, const QString& rightName);
// The full-text rows that a rebuild from the live rows would write and the replica lacks, and
// those it holds beyond them, one line each.
QStringList fullTextDifferences(SyncV5Database& database);

}  // namespace vellumby::test

#pragma once

#include <nlohmann/json.hpp>

namespace vellumby {

class SqliteConnection;

// Tasks once had a third status, "cancelled"; such a task becomes a plain note with the same
// id, text and place. Runs inside the upgrade step to schema 17, on the upgrade's connection:
// no write gate, no new outbox mutation, no change of updated_at, local_revision or
// server_version. In an account database the queued and recorded sync JSON (outbox,
// conflicts, bootstrap staging) is converted the same way, so that nothing sent or installed
// later brings the status back.
void migrateRetiredTaskStatus(SqliteConnection& connection, bool account);

// The conversion of one decoded JSON value, at every depth.
nlohmann::ordered_json withoutRetiredTaskStatus(const nlohmann::ordered_json& value);

}  // namespace vellumby

#pragma once

#include <functional>

#include "diagnostics/sync_v5_client_observability.h"

namespace vellumby {

class SchemaDefinition;
class SqliteConnection;

// Brings a file written by an earlier schema (versions 1 to 19) to the current one, one step
// per version. Every step (its statements, its data migration and the header row's
// `schema_version`) commits as one transaction, so an interrupted upgrade leaves the file at
// the last step that committed. The SQLite user version moves only when the whole opening
// has succeeded, so the header row names the point to go on from: the ladder starts from
// the header's version when it lies above the stored user version.
namespace SchemaLadder {

struct Target {
    const SchemaDefinition& schema;
    bool account;
    SyncV5ClientMode clientMode;
};

// Runs the steps from `fromVersion` (the stored user version) to `toVersion`; a version it
// cannot reach (any above `toVersion`) fails with UnsupportedSyncV5DatabaseVersion without
// changing anything. The migration span is recorded once, whatever happens.
void run(SqliteConnection& connection, const Target& target,
         const SyncV5ClientObservability& observability, int fromVersion, int toVersion);

// For tests: called inside every step's transaction after the step's work, before its
// header update, with the version the step leads to; may throw to simulate a crash there.
std::function<void(int)>& stepHook();

}  // namespace SchemaLadder

}  // namespace vellumby

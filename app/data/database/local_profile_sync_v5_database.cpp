/*
 * Opens a sync database for a local profile on the local profile schema, after checking that the
 * scope is one.
 */
#include "data/database/local_profile_sync_v5_database.h"

#include "utils/errors.h"

namespace vellumby {

namespace {
// Runs in the argument list of the base constructor, so a wrong scope throws before the base is
// constructed.
const RepositoryScope& requireLocalProfile(const RepositoryScope& scope) {
    if (!scope.isLocalProfile())
        throw ArgumentError(QStringLiteral("scope"), QStringLiteral("must be a local profile"),
                            scope.toString());
    return scope;
}
}  // namespace

LocalProfileSyncV5Database::LocalProfileSyncV5Database(
    QString databaseFile, const SyncV5ClientObservability& observability, RepositoryScope scope)
    : SyncV5Database(std::move(databaseFile), observability, requireLocalProfile(scope)) {
    startConnection(&SchemaDefinition::localProfile);
}

}  // namespace vellumby

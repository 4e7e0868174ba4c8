/*
 * Sets up an online account's replica: the scope is checked first, then the shared base is built,
 * then the connection starts with the account schema.
 */
#include "data/database/account_sync_v5_database.h"

#include "utils/errors.h"

namespace vellumby {

namespace {
// Gives the scope back so that the check fits in the initializer list, where a refused scope
// throws before the base constructor runs.
const RepositoryScope& requireOnlineAccount(const RepositoryScope& scope) {
    if (!scope.isOnlineAccount())
        throw ArgumentError(QStringLiteral("scope"), QStringLiteral("must be an online account"),
                            scope.toString());
    return scope;
}
}  // namespace

AccountSyncV5Database::AccountSyncV5Database(QString databaseFile,
                                             const SyncV5ClientObservability& observability,
                                             RepositoryScope scope)
    : SyncV5Database(std::move(databaseFile), observability, requireOnlineAccount(scope)) {
    startConnection(&SchemaDefinition::account);
}

}  // namespace vellumby

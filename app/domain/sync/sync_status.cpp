/*
 * Turns sync phases into text and error codes into phases. Both functions are stateless and end in
 * failed when nothing else matches. The names repeat the enumerators, not the error codes:
 * database_unavailable becomes "databaseUnavailable" in two steps, first the phase, then its name.
 */
#include "domain/sync/sync_status.h"

namespace vellumby {

QString syncPhaseName(SyncPhase phase) {
    switch (phase) {
        case SyncPhase::idle:
            return QStringLiteral("idle");
        case SyncPhase::bootstrapRequired:
            return QStringLiteral("bootstrapRequired");
        case SyncPhase::bootstrapping:
            return QStringLiteral("bootstrapping");
        case SyncPhase::synchronizing:
            return QStringLiteral("synchronizing");
        case SyncPhase::offline:
            return QStringLiteral("offline");
        case SyncPhase::authRequired:
            return QStringLiteral("authRequired");
        case SyncPhase::updateRequired:
            return QStringLiteral("updateRequired");
        case SyncPhase::migrationRequired:
            return QStringLiteral("migrationRequired");
        case SyncPhase::databaseUnavailable:
            return QStringLiteral("databaseUnavailable");
        case SyncPhase::schemaUnavailable:
            return QStringLiteral("schemaUnavailable");
        case SyncPhase::quotaExceeded:
            return QStringLiteral("quotaExceeded");
        case SyncPhase::storageUnavailable:
            return QStringLiteral("storageUnavailable");
        case SyncPhase::failed:
            return QStringLiteral("failed");
    }
    // Reached only by a value outside the enumerators, such as a cast integer; with no default
    // above, a compiler can warn when a new phase lacks its case.
    return QStringLiteral("failed");
}

SyncPhase syncPhaseForErrorCode(const QString& code, std::optional<int> httpStatus) {
    // Codes are checked before the status, so quota_exceeded with 426 gives quotaExceeded, not
    // updateRequired.
    if (code == QLatin1String("minimum_client_version")) return SyncPhase::updateRequired;
    if (code == QLatin1String("migration_required")) return SyncPhase::migrationRequired;
    if (code == QLatin1String("database_unavailable")) return SyncPhase::databaseUnavailable;
    if (code == QLatin1String("schema_unavailable")) return SyncPhase::schemaUnavailable;
    if (code == QLatin1String("quota_exceeded") ||
        code == QLatin1String("attachment_quota_exceeded")) {
        return SyncPhase::quotaExceeded;
    }
    if (code == QLatin1String("storage_unavailable") ||
        code == QLatin1String("object_storage_unavailable")) {
        return SyncPhase::storageUnavailable;
    }
    // An unknown or empty code ends here. An absent status never equals 426, so it gives failed.
    return httpStatus == 426 ? SyncPhase::updateRequired : SyncPhase::failed;
}

}  // namespace vellumby

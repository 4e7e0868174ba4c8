/*
 * Gives two state errors about a local reset their message texts; the first also keeps the number
 * of waiting mutations, so callers need not parse it out.
 */
#include "data/sync/sync_v5_reset_errors.h"

namespace vellumby {

PendingOutboxConfirmationRequired::PendingOutboxConfirmationRequired(qint64 pendingMutations)
    : StateError(QStringLiteral("Local reset requires confirmation for %1 pending mutations")
                     .arg(pendingMutations)),
      pendingMutations_(pendingMutations) {}

PendingSettingsReplicaReset::PendingSettingsReplicaReset()
    : StateError(
          QStringLiteral("Pending account settings must be resolved before personal reset")) {}

}  // namespace vellumby

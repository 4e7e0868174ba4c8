#pragma once

#include <QString>

#include "utils/errors.h"

namespace vellumby {

// A bootstrap's last page found queued local changes: installing the snapshot would wipe
// the replica they belong to. Nothing of that page is kept; the download stays resumable.
// The way out is the confirmed full local reset (`DriftSyncV5Store::resetLocalData`), which
// discards them; `code()` is the status code under which the coordinator reports this.
class PendingOutboxConfirmationRequired : public StateError {
public:
    explicit PendingOutboxConfirmationRequired(qint64 pendingMutations);

    qint64 pendingMutations() const { return pendingMutations_; }
    static QString code() { return QStringLiteral("pending_outbox_confirmation_required"); }

private:
    qint64 pendingMutations_;
};

// Queued account settings cannot be sent before the personal replica is reset; `code()` is
// the status code under which the coordinator reports this.
class PendingSettingsReplicaReset : public StateError {
public:
    PendingSettingsReplicaReset();

    static QString code() { return QStringLiteral("pending_settings_replica_reset"); }
};

}  // namespace vellumby

#pragma once

#include <QCoro/QCoroTask>

#include "domain/repositories/repository_scope.h"
#include "domain/sync/sync_status.h"
#include "utils/stream.h"

namespace vellumby {

// A synchronization or reset asked of a local profile, whose data never leave the device.
class SyncUnavailableForScope : public UnavailableForScope {
public:
    SyncUnavailableForScope()
        : UnavailableForScope(
              QStringLiteral("Server synchronization is unavailable in local mode")) {}
};

// The one sync coordinator of an open scope, through which the rest of the app asks for
// synchronizations, reports local writes and watches the sync status.
class SyncCoordinator {
public:
    virtual ~SyncCoordinator() = default;

    // Fixed for the coordinator's life.
    virtual SyncCoordinatorMode mode() const = 0;
    // The last published status.
    virtual SyncStatus status() const = 0;
    // Every status published from now on (read `status` for the current one).
    virtual Stream<SyncStatus> statuses() const = 0;
    // Starts periodic work (the online coordinator only, after a confirmed session).
    virtual QCoro::Task<void> start() = 0;
    // Stops periodic work (a container closes, the user logs out).
    virtual QCoro::Task<void> stop() = 0;
    // Whether the app is in the foreground.
    virtual void setAppActive(bool active) = 0;
    // Completes when the requested synchronization has run.
    virtual QCoro::Task<void> synchronize() = 0;
    // A repository write committed a change that has to be pushed.
    virtual void notifyLocalChange() = 0;
    // Drops the personal replica and bootstraps it again.
    virtual QCoro::Task<void> resetLocalData() = 0;
    // A condition found outside the sync cycle ("minimum_client_version",
    // "migration_required", "database_unavailable", "schema_unavailable").
    virtual void reportRuntimeFailure(QString code) = 0;
    // Ends the coordinator.
    virtual QCoro::Task<void> close() = 0;
};

}  // namespace vellumby

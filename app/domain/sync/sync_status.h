#pragma once

#include <QString>
#include <optional>

namespace vellumby {

// What a sync coordinator is doing, or why it stopped.
enum class SyncPhase {
    idle,
    bootstrapRequired,
    bootstrapping,
    synchronizing,
    offline,
    authRequired,
    updateRequired,
    migrationRequired,
    databaseUnavailable,
    schemaUnavailable,
    quotaExceeded,
    storageUnavailable,
    failed,
};

// The phase's name ("idle", "authRequired", ...), shown where no error code is set.
QString syncPhaseName(SyncPhase phase);

// The phase that an error code (with the HTTP status of the answer, when there was one)
// leads to. The code is compared exactly.
SyncPhase syncPhaseForErrorCode(const QString& code, std::optional<int> httpStatus = std::nullopt);

enum class SyncCoordinatorMode { online, localOnly };

// One published state of a sync coordinator. Every publication is a status of its own;
// nothing compares statuses by their fields.
class SyncStatus {
public:
    explicit SyncStatus(SyncPhase phase, std::optional<QString> errorCode = std::nullopt,
                        bool hasInstalledSnapshot = false)
        : phase_(phase),
          errorCode_(std::move(errorCode)),
          hasInstalledSnapshot_(hasInstalledSnapshot) {}

    SyncPhase phase() const { return phase_; }
    // The machine code that says why the phase was entered.
    const std::optional<QString>& errorCode() const { return errorCode_; }
    // Whether the account replica holds a complete snapshot.
    bool hasInstalledSnapshot() const { return hasInstalledSnapshot_; }

private:
    SyncPhase phase_;
    std::optional<QString> errorCode_;
    bool hasInstalledSnapshot_;
};

}  // namespace vellumby

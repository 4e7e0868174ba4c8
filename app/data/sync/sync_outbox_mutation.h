#pragma once

#include <QSet>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace vellumby {

// One outbox row taken into a push batch.
struct SyncOutboxMutation {
    using Json = nlohmann::ordered_json;

    QString mutationId;
    qint64 schemaVersion = 2;
    // The change maps, in stored order.
    std::vector<Json> changes;
    // The stored attempt count plus one: this attempt counts.
    qint64 attemptCount = 1;
    qint64 personalDataGeneration = 0;
    std::optional<Json> conflictResolution;
    // The rollback entries {entity_type, entity_id, row}.
    std::vector<Json> rollbackSnapshot;

    // The mutation map of a push request: mutation_id, device_id, schema_version,
    // personal_data_generation, changes and, when the mutation carries one, conflict_resolution.
    Json toWire(const QString& deviceId) const;
};

// What applying one push answer came to.
struct SyncPushApplySummary {
    // Some result was rejected as "unauthenticated".
    bool authFailure = false;
    int retryableFailures = 0;
    // Conflicts and permanent rejections; the whole batch for a stale generation.
    int permanentFailures = 0;
    bool staleGeneration = false;
};

// The outbox numbers that the state metrics record.
struct SyncV5ClientStateMetrics {
    qint64 outboxSize = 0;
    // Milliseconds since the oldest outbox row was made; 0 for an empty outbox.
    qint64 oldestMutationAgeMs = 0;
    qint64 conflicts = 0;
    qint64 attachmentQueueSize = 0;
    qint64 attachmentRetries = 0;
};

namespace SyncOutboxFootprint {

// Every text anywhere inside the changes (values and list elements at any depth, never keys)
// that is a lower-case canonical UUID of versions 1 to 8: the changed entities and every id
// their payloads refer to. Two mutations whose footprints meet never travel in one batch, and
// the later one never overtakes the earlier.
QSet<QString> of(const std::vector<nlohmann::ordered_json>& changes);
bool isFootprintUuid(const std::string& text);

}  // namespace SyncOutboxFootprint

}  // namespace vellumby

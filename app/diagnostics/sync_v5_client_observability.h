#pragma once

#include <QLoggingCategory>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <variant>

namespace vellumby {

Q_DECLARE_LOGGING_CATEGORY(syncV5ObservabilityLog)

enum class SyncV5ClientMetric {
    pushMutations,
    pushChanges,
    pushDuration,
    pullMutations,
    pullChanges,
    pullDuration,
    outboxSize,
    oldestPendingMutationAge,
    conflicts,
    attachmentQueueSize,
    attachmentRetries,
    firstFrameDuration,
    firstLocalDataDuration,
    databaseOpenDuration,
    databaseMigrationDuration,
    repositoryQueryDuration,
    repositoryTransactionDuration,
};

enum class SyncV5MetricKind { observation, gauge };
enum class SyncV5ClientMode { onlineAccount, localProfile, unknown };
enum class SyncV5RepositorySurface {
    tasks,
    journal,
    pages,
    people,
    categories,
    attachments,
    search,
    accountSettings,
    sharedPages,
    sync,
    database,
};

QString syncV5ClientMetricName(SyncV5ClientMetric metric);
QString syncV5MetricKindName(SyncV5MetricKind kind);
QString syncV5ClientModeName(SyncV5ClientMode mode);
QString syncV5RepositorySurfaceName(SyncV5RepositorySurface surface);

// A count (written as a JSON integer) or a number of seconds (written as a real).
using SyncV5MetricValue = std::variant<qint64, double>;

// Microseconds on the process-wide monotonic stopwatch; only differences are meaningful.
qint64 syncV5MonotonicMicros();

class SyncV5ClientObservability;

// A measurement that records its elapsed seconds once, when first finished.
class SyncV5ClientMetricSpan {
public:
    SyncV5ClientMetricSpan(const SyncV5ClientObservability* recorder, SyncV5ClientMetric metric,
                           SyncV5ClientMode mode, SyncV5RepositorySurface surface);
    void finish();
    bool finished() const { return finished_; }

private:
    const SyncV5ClientObservability* recorder_;
    SyncV5ClientMetric metric_;
    SyncV5ClientMode mode_;
    SyncV5RepositorySurface surface_;
    qint64 startMicros_;
    bool finished_ = false;
};

// Finishes its span when it goes out of scope, whichever way the scope is left.
class ScopedMetricSpan {
public:
    explicit ScopedMetricSpan(SyncV5ClientMetricSpan span) : span_(std::move(span)) {}
    ~ScopedMetricSpan() { span_.finish(); }
    ScopedMetricSpan(const ScopedMetricSpan&) = delete;
    ScopedMetricSpan& operator=(const ScopedMetricSpan&) = delete;

private:
    SyncV5ClientMetricSpan span_;
};

// The one process-wide metrics recorder: every sample is one JSON line in the developer log
// under "sync_v5.observability".
class SyncV5ClientObservability {
public:
    static constexpr qint64 kQueueAlertThresholdSeconds = 86400;

    void observe(SyncV5ClientMetric metric, SyncV5MetricValue value, SyncV5ClientMode mode,
                 SyncV5RepositorySurface surface) const;
    void gauge(SyncV5ClientMetric metric, SyncV5MetricValue value, SyncV5ClientMode mode,
               SyncV5RepositorySurface surface) const;
    SyncV5ClientMetricSpan startSpan(SyncV5ClientMetric metric, SyncV5ClientMode mode,
                                     SyncV5RepositorySurface surface) const;
    // `ageSeconds`: age of the oldest outbox row.
    void evaluateQueueAlerts(double ageSeconds) const;

    // The text of a sample's log line, members in their fixed order.
    static QString sampleLine(SyncV5ClientMetric metric, SyncV5MetricKind kind,
                              SyncV5MetricValue value, SyncV5ClientMode mode,
                              SyncV5RepositorySurface surface);

private:
    void record(SyncV5ClientMetric metric, SyncV5MetricKind kind, SyncV5MetricValue value,
                SyncV5ClientMode mode, SyncV5RepositorySurface surface) const;
};

// The shared recorder.
SyncV5ClientObservability& syncV5ClientObservability();

}  // namespace vellumby

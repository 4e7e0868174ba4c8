#pragma once

#include "diagnostics/sync_v5_client_observability.h"

namespace vellumby {

// Measures how long the app module took to its first frame and its first local data.
class SyncV5StartupObservability {
public:
    explicit SyncV5StartupObservability(const SyncV5ClientObservability& recorder);

    void recordFirstFrame();
    void recordFirstLocalData(SyncV5ClientMode mode);

private:
    double secondsSinceBaseline() const;

    const SyncV5ClientObservability& recorder_;
    qint64 baselineMicros_;
    bool firstFrameRecorded_ = false;
    bool firstLocalDataRecorded_ = false;
};

// The shared start-up recorder; its baseline is taken on first use (the entry point's start).
SyncV5StartupObservability& syncV5StartupObservability();

enum class Stage0TraceOperation { startup };
enum class Stage0TracePhase { total, firstFrame };

// A switched-off tracer: its spans only mark themselves finished.
class Stage0PerformanceSpan {
public:
    Stage0PerformanceSpan(Stage0TracePhase phase, qint64 startMicros)
        : phase_(phase), startMicros_(startMicros) {}
    void finish() { finished_ = true; }
    bool finished() const { return finished_; }
    Stage0TraceOperation operation() const { return Stage0TraceOperation::startup; }
    Stage0TracePhase phase() const { return phase_; }
    qint64 startMicros() const { return startMicros_; }

private:
    Stage0TracePhase phase_;
    qint64 startMicros_;
    bool finished_ = false;
};

class Stage0PerformanceTracer {
public:
    Stage0PerformanceSpan startSpan(Stage0TracePhase phase) const {
        return Stage0PerformanceSpan(phase, syncV5MonotonicMicros());
    }
};

Stage0PerformanceTracer& stage0PerformanceTracer();

}  // namespace vellumby

/*
 * Turns two start-up moments into duration samples: the constructor reads the stopwatch once, and
 * the first call of each recording method sends the seconds since then to the client recorder.
 * Later calls return early, so repeated frames or data loads cannot add a second measurement.
 */
#include "diagnostics/sync_v5_startup_observability.h"

namespace vellumby {

SyncV5StartupObservability::SyncV5StartupObservability(const SyncV5ClientObservability& recorder)
    : recorder_(recorder), baselineMicros_(syncV5MonotonicMicros()) {}

double SyncV5StartupObservability::secondsSinceBaseline() const {
    // A difference of 1,500,000 microseconds gives 1.5; the double makes the sample a real rather
    // than a count.
    return std::max<double>(0.0, double(syncV5MonotonicMicros() - baselineMicros_) / 1e6);
}

void SyncV5StartupObservability::recordFirstFrame() {
    if (firstFrameRecorded_) return;
    firstFrameRecorded_ = true;
    recorder_.observe(SyncV5ClientMetric::firstFrameDuration, secondsSinceBaseline(),
                      SyncV5ClientMode::unknown, SyncV5RepositorySurface::database);
}

void SyncV5StartupObservability::recordFirstLocalData(SyncV5ClientMode mode) {
    if (firstLocalDataRecorded_) return;
    firstLocalDataRecorded_ = true;
    recorder_.observe(SyncV5ClientMetric::firstLocalDataDuration, secondsSinceBaseline(), mode,
                      SyncV5RepositorySurface::database);
}

SyncV5StartupObservability& syncV5StartupObservability() {
    static SyncV5StartupObservability recorder(syncV5ClientObservability());
    return recorder;
}

Stage0PerformanceTracer& stage0PerformanceTracer() {
    static Stage0PerformanceTracer tracer;
    return tracer;
}

}  // namespace vellumby

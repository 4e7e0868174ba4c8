/*
 * Turns client measurements into one-line JSON samples and writes them to a logging category.
 * `observe`, `gauge` and finished spans all go through `record`, which refuses invalid values and
 * then logs the line built by `sampleLine`. Spans take their times from one process-wide monotonic
 * clock, so changes to the system time do not affect them. The queue alert writes its own fixed
 * line and does not pass through `record`.
 */
#include "diagnostics/sync_v5_client_observability.h"

#include <QElapsedTimer>
#include <cmath>
#include <nlohmann/json.hpp>

#include "utils/errors.h"

namespace vellumby {

// Quiet unless the logging rules turn it on (QT_LOGGING_RULES="sync_v5.observability.info=true"):
// every repository query records a sample, which would otherwise fill standard error.
Q_LOGGING_CATEGORY(syncV5ObservabilityLog, "sync_v5.observability", QtWarningMsg)

QString syncV5ClientMetricName(SyncV5ClientMetric metric) {
    // These names go into the sample lines as they stand, so renaming one changes the log format.
    // There is no default case, which lets a compiler warn about an enumerator without a name; a
    // value outside the enum falls through to the empty text.
    switch (metric) {
        case SyncV5ClientMetric::pushMutations:
            return QStringLiteral("pushMutations");
        case SyncV5ClientMetric::pushChanges:
            return QStringLiteral("pushChanges");
        case SyncV5ClientMetric::pushDuration:
            return QStringLiteral("pushDuration");
        case SyncV5ClientMetric::pullMutations:
            return QStringLiteral("pullMutations");
        case SyncV5ClientMetric::pullChanges:
            return QStringLiteral("pullChanges");
        case SyncV5ClientMetric::pullDuration:
            return QStringLiteral("pullDuration");
        case SyncV5ClientMetric::outboxSize:
            return QStringLiteral("outboxSize");
        case SyncV5ClientMetric::oldestPendingMutationAge:
            return QStringLiteral("oldestPendingMutationAge");
        case SyncV5ClientMetric::conflicts:
            return QStringLiteral("conflicts");
        case SyncV5ClientMetric::attachmentQueueSize:
            return QStringLiteral("attachmentQueueSize");
        case SyncV5ClientMetric::attachmentRetries:
            return QStringLiteral("attachmentRetries");
        case SyncV5ClientMetric::firstFrameDuration:
            return QStringLiteral("firstFrameDuration");
        case SyncV5ClientMetric::firstLocalDataDuration:
            return QStringLiteral("firstLocalDataDuration");
        case SyncV5ClientMetric::databaseOpenDuration:
            return QStringLiteral("databaseOpenDuration");
        case SyncV5ClientMetric::databaseMigrationDuration:
            return QStringLiteral("databaseMigrationDuration");
        case SyncV5ClientMetric::repositoryQueryDuration:
            return QStringLiteral("repositoryQueryDuration");
        case SyncV5ClientMetric::repositoryTransactionDuration:
            return QStringLiteral("repositoryTransactionDuration");
    }
    return {};
}

QString syncV5MetricKindName(SyncV5MetricKind kind) {
    // Anything that is not an observation is named a gauge, so a third kind would need its own
    // branch here.
    return kind == SyncV5MetricKind::observation ? QStringLiteral("observation")
                                                 : QStringLiteral("gauge");
}

QString syncV5ClientModeName(SyncV5ClientMode mode) {
    switch (mode) {
        case SyncV5ClientMode::onlineAccount:
            return QStringLiteral("onlineAccount");
        case SyncV5ClientMode::localProfile:
            return QStringLiteral("localProfile");
        case SyncV5ClientMode::unknown:
            return QStringLiteral("unknown");
    }
    return {};
}

QString syncV5RepositorySurfaceName(SyncV5RepositorySurface surface) {
    switch (surface) {
        case SyncV5RepositorySurface::tasks:
            return QStringLiteral("tasks");
        case SyncV5RepositorySurface::journal:
            return QStringLiteral("journal");
        case SyncV5RepositorySurface::pages:
            return QStringLiteral("pages");
        case SyncV5RepositorySurface::people:
            return QStringLiteral("people");
        case SyncV5RepositorySurface::categories:
            return QStringLiteral("categories");
        case SyncV5RepositorySurface::attachments:
            return QStringLiteral("attachments");
        case SyncV5RepositorySurface::search:
            return QStringLiteral("search");
        case SyncV5RepositorySurface::accountSettings:
            return QStringLiteral("accountSettings");
        case SyncV5RepositorySurface::sharedPages:
            return QStringLiteral("sharedPages");
        case SyncV5RepositorySurface::sync:
            return QStringLiteral("sync");
        case SyncV5RepositorySurface::database:
            return QStringLiteral("database");
    }
    return {};
}

qint64 syncV5MonotonicMicros() {
    // The timer starts on the first call and is shared from then on; the initialisation of a local
    // static is thread-safe. Readings count from that first call, so only the difference between
    // two of them means anything.
    static const QElapsedTimer stopwatch = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    // Nanoseconds to whole microseconds, rounded down: 1999 ns gives 1.
    return stopwatch.nsecsElapsed() / 1000;
}

// The clock is read last, once the other members are set. The span keeps a plain pointer to the
// recorder and does not own it, so the recorder must outlive the span.
SyncV5ClientMetricSpan::SyncV5ClientMetricSpan(const SyncV5ClientObservability* recorder,
                                               SyncV5ClientMetric metric, SyncV5ClientMode mode,
                                               SyncV5RepositorySurface surface)
    : recorder_(recorder),
      metric_(metric),
      mode_(mode),
      surface_(surface),
      startMicros_(syncV5MonotonicMicros()) {}

void SyncV5ClientMetricSpan::finish() {
    // Only the first call records. The flag is set before the sample is written, so a repeated
    // call adds nothing, even if recording the first one threw.
    if (finished_) return;
    finished_ = true;
    // Microseconds to seconds, divided as doubles so that fractions survive: 1500000 gives 1.5.
    const double seconds = double(syncV5MonotonicMicros() - startMicros_) / 1e6;
    // The lower bound of zero keeps the value within what `record` accepts, since a negative
    // duration would throw there.
    recorder_->observe(metric_, std::max(0.0, seconds), mode_, surface_);
}

QString SyncV5ClientObservability::sampleLine(SyncV5ClientMetric metric, SyncV5MetricKind kind,
                                              SyncV5MetricValue value, SyncV5ClientMode mode,
                                              SyncV5RepositorySurface surface) {
    // An ordered object writes its members in the order they are set here, so each line starts
    // with the schema and ends with the value.
    nlohmann::ordered_json line;
    line["schema"] = "sync-v5-client-metric/v1";
    line["metric"] = syncV5ClientMetricName(metric).toStdString();
    line["kind"] = syncV5MetricKindName(kind).toStdString();
    line["mode"] = syncV5ClientModeName(mode).toStdString();
    line["surface"] = syncV5RepositorySurfaceName(surface).toStdString();
    // The two number types are written apart: the integer 3 comes out as 3, the double 3.0 as 3.0.
    // An integer is never passed through a double, so large counts keep their exact digits.
    if (auto integer = std::get_if<qint64>(&value)) {
        line["value"] = *integer;
    } else {
        line["value"] = std::get<double>(value);
    }
    return QString::fromStdString(line.dump());
}

void SyncV5ClientObservability::record(SyncV5ClientMetric metric, SyncV5MetricKind kind,
                                       SyncV5MetricValue value, SyncV5ClientMode mode,
                                       SyncV5RepositorySurface surface) const {
    // Zero is valid; NaN, the infinities and negative numbers are not. The conversion to double
    // serves this test alone, and the value that gets logged stays untouched.
    const bool valid = std::visit(
        [](auto v) {
            const double d = double(v);
            return std::isfinite(d) && d >= 0;
        },
        value);
    // This runs whether or not the category is switched on, so a bad value throws even when
    // nothing would be logged.
    if (!valid) {
        const QString text = std::visit([](auto v) { return QString::number(double(v)); }, value);
        throw ArgumentError(QStringLiteral("value"),
                            QStringLiteral("must be finite and non-negative"), text);
    }
    // The macro evaluates what is streamed only when the category is enabled, so a quiet run does
    // not pay for building the JSON. Without noquote, QDebug would put the text in quotes and
    // escape those inside it.
    qCInfo(syncV5ObservabilityLog).noquote() << sampleLine(metric, kind, value, mode, surface);
}

void SyncV5ClientObservability::observe(SyncV5ClientMetric metric, SyncV5MetricValue value,
                                        SyncV5ClientMode mode,
                                        SyncV5RepositorySurface surface) const {
    record(metric, SyncV5MetricKind::observation, value, mode, surface);
}

void SyncV5ClientObservability::gauge(SyncV5ClientMetric metric, SyncV5MetricValue value,
                                      SyncV5ClientMode mode,
                                      SyncV5RepositorySurface surface) const {
    record(metric, SyncV5MetricKind::gauge, value, mode, surface);
}

// The span starts timing here and reports back to this recorder with the same metric, mode and
// surface once `finish` is called.
SyncV5ClientMetricSpan SyncV5ClientObservability::startSpan(SyncV5ClientMetric metric,
                                                            SyncV5ClientMode mode,
                                                            SyncV5RepositorySurface surface) const {
    return SyncV5ClientMetricSpan(this, metric, mode, surface);
}

void SyncV5ClientObservability::evaluateQueueAlerts(double ageSeconds) const {
    // An age equal to the threshold already raises the alert. Nothing remembers that it was
    // raised, so each call with such an age logs the line again.
    if (ageSeconds < double(kQueueAlertThresholdSeconds)) return;
    // The line is written out whole because its kind "alert" and its threshold member are not
    // among what `sampleLine` produces. The threshold stands in it as a literal, so it has to be
    // kept in step with kQueueAlertThresholdSeconds by hand. The measured age is not part of the
    // line.
    qCInfo(syncV5ObservabilityLog).noquote() << QStringLiteral(
        R"({"schema":"sync-v5-client-metric/v1","metric":"oldestPendingMutationAge","kind":"alert","mode":"onlineAccount","threshold_seconds":86400})");
}

SyncV5ClientObservability& syncV5ClientObservability() {
    // Created on the first call and shared by all callers for the rest of the process, so spans
    // started from it can rely on it while the program runs.
    static SyncV5ClientObservability recorder;
    return recorder;
}

}  // namespace vellumby

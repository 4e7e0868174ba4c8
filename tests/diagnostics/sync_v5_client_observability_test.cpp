/*
 * Drives the shared client metrics recorder through gauges, observations, spans, queue alerts and
 * startup durations, and checks the JSON lines it logs under the sync_v5.observability category.
 * The tests that read every sample open a LogCapture before the first call, so their line counts
 * cover just their own samples. The test of the quiet default installs MetricLines as the Qt
 * message handler instead, because it must see what the logging rules let through. Logging rules
 * and the message handler are process-wide state, so whatever changes them here puts them back on
 * scope exit.
 */
#include "diagnostics/sync_v5_client_observability.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <cmath>
#include <limits>
#include <memory>

#include "diagnostics/sync_v5_startup_observability.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;

TEST(SyncV5ClientObservability, WritesOneLinePerSampleWithMembersInOrder) {
    LogCapture log("sync_v5.observability");
    const auto& recorder = syncV5ClientObservability();
    recorder.gauge(SyncV5ClientMetric::outboxSize, qint64(3), SyncV5ClientMode::onlineAccount,
                   SyncV5RepositorySurface::sync);
    recorder.observe(SyncV5ClientMetric::pushDuration, 0.25, SyncV5ClientMode::localProfile,
                     SyncV5RepositorySurface::tasks);
    ASSERT_EQ(log.lines().size(), 2);
    // Whole lines are compared, so a change in member order, spelling or number format fails here;
    // the integer gauge must print as 3, not 3.0.
    EXPECT_EQ(
        log.lines()[0],
        R"({"schema":"sync-v5-client-metric/v1","metric":"outboxSize","kind":"gauge","mode":"onlineAccount","surface":"sync","value":3})");
    EXPECT_EQ(
        log.lines()[1],
        R"({"schema":"sync-v5-client-metric/v1","metric":"pushDuration","kind":"observation","mode":"localProfile","surface":"tasks","value":0.25})");
}

// The metrics' tests read the lines whatever the logging rules say: the soak turns the category
// off, and a release build may make it quiet.
TEST(SyncV5ClientObservability, TheLinesAreReadEvenWhenTheLoggingRulesTurnTheCategoryOff) {
    QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability=false"));
    // A shared_ptr made from nullptr with a deleter still runs that deleter, so it serves as a
    // scope guard that clears the rules however the test ends. Being declared before the capture,
    // it runs after the capture is gone.
    const std::shared_ptr<void> restore(nullptr,
                                        [](void*) { QLoggingCategory::setFilterRules(QString()); });
    LogCapture log("sync_v5.observability");
    syncV5ClientObservability().gauge(SyncV5ClientMetric::outboxSize, qint64(1),
                                      SyncV5ClientMode::onlineAccount,
                                      SyncV5RepositorySurface::sync);
    EXPECT_EQ(log.lines().size(), 1);
}

namespace {

// The messages of the metrics' category that reach the process's message handler (which
// writes standard error) while it lives.
class MetricLines {
public:
    // The handler is a static function and previous is a static member, so one instance may live
    // at a time: a second one would save handle itself as previous, and forwarding would then call
    // itself without end.
    MetricLines() { previous = qInstallMessageHandler(&MetricLines::handle); }
    ~MetricLines() {
        qInstallMessageHandler(previous);
        // The list outlives the object, so it is emptied here to let the next instance start from
        // zero.
        lines().clear();
    }
    static QStringList& lines() {
        static QStringList seen;
        return seen;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        // The category pointer can be null, so it is tested before the comparison. Matching
        // messages are kept and not forwarded; the others go on to the earlier handler.
        if (context.category && QLatin1String(context.category) == "sync_v5.observability") {
            lines() << text;
            return;
        }
        if (previous) previous(type, context, text);
    }
    static inline QtMessageHandler previous = nullptr;
};

}  // namespace

// A repository query records a sample each time: the lines reach standard error only when the
// logging rules ask for them.
TEST(SyncV5ClientObservability, TheLinesStayQuietUnlessTheLoggingRulesEnableThem) {
    // Rules from this environment variable take precedence over setFilterRules in Qt, so the cases
    // below could not control the category.
    if (qEnvironmentVariable("QT_LOGGING_RULES").contains(QLatin1String("sync_v5")))
        GTEST_SKIP() << "QT_LOGGING_RULES names the category";
    const std::shared_ptr<void> restore(nullptr,
                                        [](void*) { QLoggingCategory::setFilterRules(QString()); });
    struct Case {
        QString rules;
        qsizetype lines;
    };
    // With no rules the info line is dropped, enabling the info level lets one line through, and
    // switching the category off drops it again. Each pass replaces the rules of the pass before.
    for (const Case& each :
         {Case{QString(), 0}, Case{QStringLiteral("sync_v5.observability.info=true"), 1},
          Case{QStringLiteral("sync_v5.observability=false"), 0}}) {
        QLoggingCategory::setFilterRules(each.rules);
        MetricLines seen;
        syncV5ClientObservability().observe(SyncV5ClientMetric::repositoryQueryDuration, 0.001,
                                            SyncV5ClientMode::localProfile,
                                            SyncV5RepositorySurface::tasks);
        EXPECT_EQ(MetricLines::lines().size(), each.lines) << each.rules.toStdString();
    }
}

TEST(SyncV5ClientObservability, RefusesNegativeAndNonFiniteValues) {
    LogCapture log("sync_v5.observability");
    const auto& recorder = syncV5ClientObservability();
    // NaN needs its own case because every ordered comparison with it is false, so a plain check
    // for value < 0 would let it through.
    for (double value : {-1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        try {
            recorder.observe(SyncV5ClientMetric::pullDuration, value, SyncV5ClientMode::unknown,
                             SyncV5RepositorySurface::sync);
            ADD_FAILURE() << "accepted " << value;
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.name(), "value");
            EXPECT_EQ(e.message(), "must be finite and non-negative");
        }
    }
    EXPECT_THROW(recorder.gauge(SyncV5ClientMetric::conflicts, qint64(-1),
                                SyncV5ClientMode::unknown, SyncV5RepositorySurface::sync),
                 ArgumentError);
    // Refused values must fail before anything is written, so the four attempts leave the log
    // empty.
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(SyncV5ClientObservability, ASpanRecordsOnceEvenWhenFinishedTwice) {
    LogCapture log("sync_v5.observability");
    auto span = syncV5ClientObservability().startSpan(SyncV5ClientMetric::pushDuration,
                                                      SyncV5ClientMode::onlineAccount,
                                                      SyncV5RepositorySurface::sync);
    // Follows a caller that finishes the span in its error handler and then again on the common
    // path; the second call must add nothing.
    try {
        throw std::runtime_error("push failed");
    } catch (...) {
        span.finish();
    }
    span.finish();
    ASSERT_EQ(log.lines().size(), 1);
    // The elapsed time differs from run to run, so just the fixed part of the line is compared.
    EXPECT_TRUE(log.lines()[0].contains(R"("metric":"pushDuration","kind":"observation")"));
}

TEST(SyncV5ClientObservability, QueueAlertFromOneDayOn) {
    LogCapture log("sync_v5.observability");
    // The threshold is 24 * 60 * 60 = 86400 seconds and is inclusive: a millisecond less writes
    // nothing, exactly 86400.0 writes one alert.
    syncV5ClientObservability().evaluateQueueAlerts(86399.999);
    EXPECT_TRUE(log.lines().isEmpty());
    syncV5ClientObservability().evaluateQueueAlerts(86400.0);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_EQ(
        log.lines()[0],
        R"({"schema":"sync-v5-client-metric/v1","metric":"oldestPendingMutationAge","kind":"alert","mode":"onlineAccount","threshold_seconds":86400})");
}

TEST(SyncV5StartupObservability, RecordsEachStartupDurationOnce) {
    LogCapture log("sync_v5.observability");
    SyncV5StartupObservability startup(syncV5ClientObservability());
    startup.recordFirstLocalData(SyncV5ClientMode::onlineAccount);
    // The first call wins: this repeat with another mode is ignored, and the recorded line keeps
    // onlineAccount.
    startup.recordFirstLocalData(SyncV5ClientMode::localProfile);
    startup.recordFirstFrame();
    startup.recordFirstFrame();
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_TRUE(log.lines()[0].contains(
        R"("metric":"firstLocalDataDuration","kind":"observation","mode":"onlineAccount","surface":"database")"));
    EXPECT_TRUE(log.lines()[1].contains(
        R"("metric":"firstFrameDuration","kind":"observation","mode":"unknown","surface":"database")"));
}

#pragma once

// Benchmarks that compare an operation with a baseline in the same run: the reporter keeps
// the per-iteration times of the two named benchmarks and prints their ratio at the end.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <cstdio>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter(std::string measured, std::string baseline, std::string label)
        : measured_(std::move(measured)),
          baseline_(std::move(baseline)),
          label_(std::move(label)) {}

    // One more benchmark to compare with the same baseline, printed after the first ratio.
    void addRatio(std::string measured, std::string label) {
        others_.push_back({std::move(measured), std::move(label), 0});
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            if (run.benchmark_name().rfind(measured_, 0) == 0)
                measuredTime_ = run.GetAdjustedRealTime();
            if (run.benchmark_name().rfind(baseline_, 0) == 0)
                baselineTime_ = run.GetAdjustedRealTime();
            for (auto& other : others_)
                if (run.benchmark_name().rfind(other.measured, 0) == 0)
                    other.time = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatio() const {
        if (measuredTime_ > 0 && baselineTime_ > 0) {
            std::printf("%s: %.2fx\n", label_.c_str(), measuredTime_ / baselineTime_);
        }
        for (const auto& other : others_)
            if (other.time > 0 && baselineTime_ > 0)
                std::printf("%s: %.2fx\n", other.label.c_str(), other.time / baselineTime_);
    }

private:
    struct Other {
        std::string measured, label;
        double time;
    };
    std::string measured_, baseline_, label_;
    double measuredTime_ = 0, baselineTime_ = 0;
    std::vector<Other> others_;
};

// The main of a ratio benchmark: runs the registered benchmarks without metric log lines and
// prints the ratio of `measured` to `baseline`.
inline int runRatioBenchmarks(int argc, char** argv, const char* measured, const char* baseline,
                              const char* label) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("sync_v5.observability.info=false"));
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(measured, baseline, label);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio();
    benchmark::Shutdown();
    return 0;
}

#pragma once

// Benchmarks that compare an operation with a baseline in the same run: the reporter keeps
// the per-iteration times of each named pair of benchmarks and prints their ratios at the end.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // One printed figure: the time of `measured` over the time of `baseline` (benchmark name
    // prefixes), printed as "<label>: N.NNx".
    struct Ratio {
        std::string measured, baseline, label;
    };

    explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {
        times_.resize(ratios_.size());
    }
    RatioReporter(std::string measured, std::string baseline, std::string label)
        : RatioReporter({{std::move(measured), std::move(baseline), std::move(label)}}) {}

    // One more benchmark to compare with the same baseline, printed after the first ratio.
    void addRatio(std::string measured, std::string label) {
        ratios_.push_back({std::move(measured), ratios_.front().baseline, std::move(label)});
        times_.resize(ratios_.size());
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.benchmark_name();
            for (size_t i = 0; i < ratios_.size(); ++i) {
                if (name.rfind(ratios_[i].measured, 0) == 0)
                    times_[i].first = run.GetAdjustedRealTime();
                if (name.rfind(ratios_[i].baseline, 0) == 0)
                    times_[i].second = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatio() const {
        for (size_t i = 0; i < ratios_.size(); ++i) {
            const auto [measured, baseline] = times_[i];
            if (measured > 0 && baseline > 0) {
                std::printf("%s: %.2fx\n", ratios_[i].label.c_str(), measured / baseline);
            }
        }
    }

private:
    std::vector<Ratio> ratios_;
    std::vector<std::pair<double, double>> times_;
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

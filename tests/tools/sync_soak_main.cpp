// Runs the two-device sync soak for a range of seeds, with server faults, and reports what
// failed to converge:
//   sync_soak --seeds 50 [--first 1] [--steps 80] [--no-faults] [--steps-only] [--verbose]
// The last line is "N seeds, M converged".

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStandardPaths>
#include <cstdio>

#include "support/sync_soak.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Two-device sync soak with server faults."));
    parser.addHelpOption();
    const QCommandLineOption seedsOption(QStringLiteral("seeds"), QStringLiteral("Seeds to run."),
                                         QStringLiteral("n"), QStringLiteral("50"));
    const QCommandLineOption firstOption(QStringLiteral("first"), QStringLiteral("First seed."),
                                         QStringLiteral("seed"), QStringLiteral("1"));
    const QCommandLineOption stepsOption(QStringLiteral("steps"),
                                         QStringLiteral("Random steps per seed."),
                                         QStringLiteral("n"), QStringLiteral("80"));
    const QCommandLineOption noFaultsOption(QStringLiteral("no-faults"),
                                            QStringLiteral("Run without server faults."));
    const QCommandLineOption stepsOnlyOption(
        QStringLiteral("steps-only"),
        QStringLiteral("Synchronize only at the soak's steps (coordinators not started)."));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                           QStringLiteral("Print the log of failed seeds."));
    parser.addOptions(
        {seedsOption, firstOption, stepsOption, noFaultsOption, stepsOnlyOption, verboseOption});
    parser.process(app);

    const unsigned seeds = parser.value(seedsOption).toUInt();
    const unsigned first = parser.value(firstOption).toUInt();
    vellumby::test::SyncSoakOptions options;
    options.steps = parser.value(stepsOption).toInt();
    options.faults = !parser.isSet(noFaultsOption);
    options.started = !parser.isSet(stepsOnlyOption);
    unsigned converged = 0;
    for (unsigned seed = first; seed < first + seeds; ++seed) {
        const auto result = vellumby::test::runSyncSoak(seed, options);
        if (result.converged) {
            ++converged;
            std::printf("seed %u: converged (%d faults, %d conflicts resolved)\n", seed,
                        result.faultsInjected, result.conflictsResolved);
        } else {
            std::printf("seed %u: DIVERGED (%d faults, %d conflicts resolved)\n", seed,
                        result.faultsInjected, result.conflictsResolved);
            for (const auto& problem : result.problems) std::printf("  %s\n", qPrintable(problem));
            if (parser.isSet(verboseOption)) {
                for (const auto& line : result.log) std::printf("    %s\n", qPrintable(line));
            }
        }
        std::fflush(stdout);
    }
    std::printf("%u seeds, %u converged\n", seeds, converged);
    return converged == seeds ? 0 : 1;
}

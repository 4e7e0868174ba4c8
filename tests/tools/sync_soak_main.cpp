// Runs the two-device sync soak for a range of seeds, with server faults, and reports what
// failed to converge and what the user lost:
//   sync_soak --seeds 50 [--first 1] [--steps 80] [--no-faults] [--steps-only] [--restarts]
//            [--verbose]
// Before the last line, the classes of what was lost with the seeds of each; the last line is
// "N seeds, M converged, P preserved". A user write that the database refused is no divergence
// (the user is told it failed): it is reported on its own, "refused by the database". The exit
// status is 0 when every seed converged and preserved and no write was refused by the database.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMap>
#include <QRegularExpression>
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
    const QCommandLineOption restartsOption(
        QStringLiteral("restarts"),
        QStringLiteral("Restart a device now and then between the steps."));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                           QStringLiteral("Print the log of failed seeds."));
    parser.addOptions({seedsOption, firstOption, stepsOption, noFaultsOption, stepsOnlyOption,
                       restartsOption, verboseOption});
    parser.process(app);

    const unsigned seeds = parser.value(seedsOption).toUInt();
    const unsigned first = parser.value(firstOption).toUInt();
    vellumby::test::SyncSoakOptions options;
    options.steps = parser.value(stepsOption).toInt();
    options.faults = !parser.isSet(noFaultsOption);
    options.started = !parser.isSet(stepsOnlyOption);
    options.restarts = parser.isSet(restartsOption);
    unsigned converged = 0;
    unsigned preserved = 0;
    unsigned refusing = 0;
    // Per class of problem (its first words), the seeds where it was met.
    QMap<QString, QList<unsigned>> classes;
    static const QRegularExpression kClass(QStringLiteral("^([a-z ]+):"));
    for (unsigned seed = first; seed < first + seeds; ++seed) {
        const auto result = vellumby::test::runSyncSoak(seed, options);
        if (result.converged) ++converged;
        if (result.preserved) ++preserved;
        if (!result.refusedWrites.isEmpty()) ++refusing;
        std::printf("seed %u: %s, %s%s (%d writes, %d faults, %d conflicts resolved)\n", seed,
                    result.converged ? "converged" : "DIVERGED",
                    result.preserved ? "preserved" : "NOT PRESERVED",
                    result.refusedWrites.isEmpty() ? "" : ", WRITES REFUSED BY THE DATABASE",
                    result.writes, result.faultsInjected, result.conflictsResolved);
        for (const auto& problem : result.problems) std::printf("  %s\n", qPrintable(problem));
        for (const auto& refusal : result.refusedWrites)
            std::printf("  refused by the database: %s\n", qPrintable(refusal));
        for (const auto& loss : result.losses) std::printf("  %s\n", qPrintable(loss));
        for (const auto& remark : result.remarks) std::printf("  remark: %s\n", qPrintable(remark));
        if (!result.converged) classes[QStringLiteral("not converged")] << seed;
        if (!result.refusedWrites.isEmpty())
            classes[QStringLiteral("refused by the database")] << seed;
        QSet<QString> met;
        for (const auto& loss : result.losses) {
            const auto match = kClass.match(loss);
            met.insert(match.hasMatch() ? match.captured(1) : QStringLiteral("other"));
        }
        if (!result.remarks.isEmpty()) met.insert(QStringLiteral("remark"));
        for (const auto& name : met) classes[name] << seed;
        if (parser.isSet(verboseOption) &&
            (!result.converged || !result.preserved || !result.refusedWrites.isEmpty())) {
            for (const auto& line : result.log) std::printf("    %s\n", qPrintable(line));
        }
        std::fflush(stdout);
    }
    for (auto it = classes.cbegin(); it != classes.cend(); ++it) {
        QStringList list;
        for (const unsigned seed : it.value()) list << QString::number(seed);
        std::printf("%s: %lld seeds: %s\n", qPrintable(it.key()),
                    static_cast<long long>(it.value().size()),
                    qPrintable(list.join(QLatin1Char(' '))));
    }
    if (refusing != 0) std::printf("%u seeds with writes refused by the database\n", refusing);
    std::printf("%u seeds, %u converged, %u preserved\n", seeds, converged, preserved);
    return converged == seeds && preserved == seeds && refusing == 0 ? 0 : 1;
}

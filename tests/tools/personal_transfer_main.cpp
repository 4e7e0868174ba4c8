// Runs a move of the local profile (or a save of its journal) in a process of its own, for the
// tests that kill it (SIGKILL) at a stage of the move:
//   personal_transfer move <application-support folder> <server base address> <stage>
//     stage: "none", or where to stop and wait to be killed: "account_opening" (the new
//     replica is installed, the account container is about to open) or "adopted" (the app
//     runs on the account, the journal is not yet deleted)
//   personal_transfer journal <application-support folder> <server base address> <step>
//     saves a large request; stops at the save's durability step ("file_synced", "renamed")
// The process prints "stage <name>" when it stops, and "done" when it finished.
#include <QApplication>
#include <QThread>
#include <cstdio>

#include "support/transfer_fixture.h"

namespace {

[[noreturn]] void stopAt(const QString& stage) {
    std::printf("stage %s\n", qPrintable(stage));
    std::fflush(stdout);
    for (;;) QThread::sleep(1);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) return 2;
    using namespace vellumby;
    using namespace vellumby::test;
    try {
        const QString stage = args[4];
        if (args[1] == QLatin1String("journal")) {
            PersonalReplacementJournal::Options options;
            options.onStep = [stage](const QString& step, const QString&) {
                if (step == stage) stopAt(stage);
            };
            PersonalReplacementJournal journal(
                args[2] + QStringLiteral("/personal_replacement.json"), QUrl(args[3]),
                RepositoryScope::localProfile(kProfileUuid), options);
            runTask(journal.save(largeReplacementRequest()), 120000);
        } else {
            TransferWorld world(args[2], QUrl(args[3]));
            world.beforeAccountOpens = [stage] {
                if (stage == QLatin1String("account_opening")) stopAt(stage);
            };
            world.coordinator->onAdopted = [stage] {
                if (stage == QLatin1String("adopted")) stopAt(stage);
            };
            runTask(world.move(), 120000);
        }
        std::printf("done\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
    return 0;
}

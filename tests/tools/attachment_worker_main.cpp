// Runs one transfer pass of kAccount's scope, as the app does, for the tests that end the
// worker's process in the middle of a transfer:
//   attachment_worker <application-support folder> <server base address>
#include <QApplication>
#include <cstdio>

#include "support/attachment_server_fixture.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) return 2;
    using namespace vellumby;
    using namespace vellumby::test;
    try {
        AttachmentScope scope(SyncV5DatabasePaths(args[1]),
                              RepositoryScope::onlineAccount(QString::fromStdString(kAccount)),
                              attachmentTransport(QUrl(args[2])));
        std::printf("finished %d\n", runTask(scope.worker->runOnce(), 120000));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pass failed: %s\n", error.what());
        return 1;
    }
    return 0;
}

/*
 * Carries Unix signals into the Qt event loop: the handler writes a byte to one end of a socket
 * pair, and a notifier on the other end runs the callback as ordinary code.
 */
#include "quit_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <csignal>

namespace vellumby::launcher {

namespace {

Q_LOGGING_CATEGORY(quitSignalLog, "vellumby.launcher")

int quitSignalSockets[2] = {-1, -1};

void onQuitSignal(int) {
    const char byte = 1;
    // A handler may use only async-signal-safe calls; write is one, Qt's are not.
    [[maybe_unused]] const auto written = ::write(quitSignalSockets[0], &byte, 1);
}

}  // namespace

void routeQuitSignals(QObject* context, std::function<void()> onQuit) {
    // The pair is made once and reused by later calls.
    if (quitSignalSockets[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, quitSignalSockets) != 0) {
        qCWarning(quitSignalLog) << "quit signals cannot be routed";
        return;
    }
    auto* notifier = new QSocketNotifier(quitSignalSockets[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onQuit = std::move(onQuit)] {
        char byte;
        [[maybe_unused]] const auto read = ::read(quitSignalSockets[1], &byte, 1);
        onQuit();
    });
    // The handlers come last, when the notifier is already watching.
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace vellumby::launcher

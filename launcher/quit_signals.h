#pragma once

#include <functional>

class QObject;

namespace vellumby::launcher {

// Routes SIGTERM, SIGINT and SIGHUP to `onQuit`, run on the UI thread from the event loop while
// `context` lives (the handler only writes a byte to a socket pair that the loop watches).
void routeQuitSignals(QObject* context, std::function<void()> onQuit);

}  // namespace vellumby::launcher

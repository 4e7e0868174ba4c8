#pragma once

#include <windows.h>

#include "vellumby_engine.h"

namespace vellumby::host {

// The whole program: loads the app module from "data", opens the window, runs the message
// loop until the window is gone, and answers the exit code (0, or 1 when nothing could start).
int runHost(const wchar_t* commandLine);

// Attaches to the parent's console (or, under a debugger, a new one) and points the standard
// streams at it; the engine then re-attaches its output.
void attachConsole(const VellumbyEngineApi& api);

}  // namespace vellumby::host

/*
 * Passes the full command line, program name included, to runHost.
 */
#include <windows.h>

#include "host_main.h"

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
    return vellumby::host::runHost(GetCommandLineW());
}

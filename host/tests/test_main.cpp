#include <windows.h>
#include <objbase.h>

#include "harness.h"

int wmain(int argc, wchar_t** argv) {
    // The program's own thread model: one single-threaded COM apartment.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int result = harness::runAll(argc, argv);
    CoUninitialize();
    return result;
}

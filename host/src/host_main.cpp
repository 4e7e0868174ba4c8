/*
 * Starts and runs the program: loads the module, attaches a console, initialises COM, opens the
 * window and pumps messages. The window works through the module's function table, so the module
 * is declared first and unloaded last.
 */
#include "host_main.h"

#include <fcntl.h>
#include <io.h>
#include <objbase.h>

#include <cstdio>
#include <iostream>

#include "engine_project.h"
#include "engine_window.h"
#include "text_conversion.h"

namespace vellumby::host {

void attachConsole(const VellumbyEngineApi& api) {
    // Redirects the streams only for a console made here: an attached parent console, or no
    // debugger, ends the call.
    if (AttachConsole(ATTACH_PARENT_PROCESS) || !IsDebuggerPresent()) return;
    if (!AllocConsole()) return;
    FILE* stream = nullptr;
    if (freopen_s(&stream, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
    if (freopen_s(&stream, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
    api.resync_output_streams();
}

int runHost(const wchar_t* commandLine) {
    const std::wstring folder = L"data";
    EngineProject project = engineProjectFromFolder(folder);
    const auto module = EngineModule::load(project.appModulePath);
    if (!module) return 1;
    const VellumbyEngineApi& api = module->api();

    attachConsole(api);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    project.entryPointArguments = entryPointArgumentsFrom(commandLine);
    auto window = std::make_unique<EngineWindow>(api, std::move(project));
    if (!window->create(L"Vellumby", {10, 10}, {1280, 720})) {
        window.reset();
        CoUninitialize();
        return 1;
    }
    window->setQuitWhenClosed(true);

    MSG message;
    // Zero means WM_QUIT and -1 an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    CoUninitialize();
    window.reset();
    return 0;
}

}  // namespace vellumby::host

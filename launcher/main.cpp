// The Linux program `vellumby`: loads the app module beside it through the engine interface
// (host/include/vellumby_engine.h) and runs it, as the Windows host does with its module.
#include <cstdio>

#include "app_module.h"
#include "linux_host.h"

int main(int argc, char** argv) {
    using namespace vellumby::launcher;
    std::string error;
    const auto module = AppModule::load(appModuleBesideProgram(), &error);
    if (!module) {
        std::fprintf(stderr, "vellumby: the app module cannot be loaded: %s\n", error.c_str());
        return 1;
    }
    LinuxHost host(module->api());
    if (!host.start(std::vector<std::string>(argv + 1, argv + argc))) {
        std::fprintf(stderr, "vellumby: the app could not start\n");
        return 1;
    }
    return host.run();
}

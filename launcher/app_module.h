#pragma once

// The app module loaded at run time, and its engine interface.
#include <memory>
#include <string>

#include "vellumby_engine.h"

namespace vellumby::launcher {

class AppModule {
public:
    // Loads the module at `path` with dlopen. Null, with the reason in `error`, when it cannot
    // be loaded, has no entry, or does not serve this interface version.
    static std::unique_ptr<AppModule> load(const std::string& path, std::string* error);
    // The module stays loaded until the process ends: its toolkit's registrations and exit
    // handlers point into it.
    ~AppModule() = default;
    AppModule(const AppModule&) = delete;
    AppModule& operator=(const AppModule&) = delete;

    const VellumbyEngineApi& api() const { return api_; }

private:
    explicit AppModule(const VellumbyEngineApi& api) : api_(api) {}

    VellumbyEngineApi api_;
};

// The app module of the program: "libapp.so" in the folder of the running program.
std::string appModuleBesideProgram();

}  // namespace vellumby::launcher

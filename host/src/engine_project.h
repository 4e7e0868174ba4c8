#pragma once

// What the engine starts from, and the app module that drives it.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "vellumby_engine.h"

namespace vellumby::host {

struct EngineProject {
    std::wstring assetsPath;
    std::wstring icuDataPath;
    std::wstring appModulePath;
    std::string entryPoint;  // empty: the app module's default entry point
    std::vector<std::string> entryPointArguments;
    int gpuPreference = 0;
    int uiThreadPolicy = 0;
};

// The project of the engine files in `folder` (a path relative to the program's folder).
EngineProject engineProjectFromFolder(const std::wstring& folder);

// The project as the engine interface takes it: UTF-8 copies that live as long as this object.
class EngineProjectView {
public:
    explicit EngineProjectView(const EngineProject& project);
    const VellumbyEngineProject* get() const { return &project_; }

private:
    std::string assets_, icuData_, appModule_, entryPoint_;
    std::vector<std::string> arguments_;
    std::vector<const char*> argumentPointers_;
    VellumbyEngineProject project_{};
};

// The loaded app module and its engine interface.
class EngineModule {
public:
    // Loads the module at `path`; a relative path is taken from the program's folder, never
    // from the current folder. Null when it cannot be loaded or lacks this interface version.
    static std::unique_ptr<EngineModule> load(const std::wstring& path);
    ~EngineModule();
    EngineModule(const EngineModule&) = delete;
    EngineModule& operator=(const EngineModule&) = delete;

    const VellumbyEngineApi& api() const { return api_; }

private:
    EngineModule(HMODULE module, const VellumbyEngineApi& api) : module_(module), api_(api) {}

    HMODULE module_;
    VellumbyEngineApi api_;
};

// The folder that holds the running program, with its final separator.
std::wstring programFolder();

}  // namespace vellumby::host

/*
 * Prepares what the engine starts from: wide file paths under one folder, a UTF-8 view of them for
 * the C interface, and the loaded module with its function table. engineProjectFromFolder supplies
 * the module path that EngineModule::load takes, and EngineProjectView converts the whole project.
 */
#include "engine_project.h"

#include "text_conversion.h"

namespace vellumby::host {

EngineProject engineProjectFromFolder(const std::wstring& folder) {
    EngineProject project;
    project.assetsPath = folder + L"\\assets";
    project.icuDataPath = folder + L"\\icudtl.dat";
    project.appModulePath = folder + L"\\app.so";
    return project;
}

EngineProjectView::EngineProjectView(const EngineProject& project)
    : assets_(utf8FromWide(project.assetsPath).value_or(std::string())),
      icuData_(utf8FromWide(project.icuDataPath).value_or(std::string())),
      appModule_(utf8FromWide(project.appModulePath).value_or(std::string())),
      entryPoint_(project.entryPoint),
      arguments_(project.entryPointArguments) {
    // The pointers lead to this object's own strings, and the list is filled before data() is
    // taken, since growing it may move its storage.
    for (const auto& argument : arguments_) argumentPointers_.push_back(argument.c_str());
    project_.assets_path = assets_.c_str();
    project_.icu_data_path = icuData_.c_str();
    project_.app_module_path = appModule_.c_str();
    project_.entry_point = entryPoint_.c_str();
    project_.entry_point_arguments = argumentPointers_.data();
    project_.entry_point_argument_count = argumentPointers_.size();
    project_.gpu_preference = project.gpuPreference;
    project_.ui_thread_policy = project.uiThreadPolicy;
}

std::wstring programFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::wstring();
        // A truncated path gives a length equal to the buffer size, so the buffer doubles (260,
        // 520, 1040) until the length is smaller.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::unique_ptr<EngineModule> EngineModule::load(const std::wstring& path) {
    // C:\x\app.so and \\server\app.so count as full paths; data\app.so does not.
    const bool relative = path.size() < 2 || (path[1] != L':' && path[0] != L'\\');
    const std::wstring full = relative ? programFolder() + path : path;
    // With this flag the module's own dependencies are looked up beside it rather than beside the
    // program, which needs a full path.
    HMODULE module = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return nullptr;
    auto entry = reinterpret_cast<VellumbyGetEngineApi>(
        reinterpret_cast<void*>(GetProcAddress(module, VELLUMBY_ENGINE_ENTRY_NAME)));
    VellumbyEngineApi api{};
    // A longer table is accepted, a shorter one is not; callers use these functions without
    // testing them for null.
    if (!entry || !entry(VELLUMBY_ENGINE_API_VERSION, &api) ||
        api.version != VELLUMBY_ENGINE_API_VERSION || api.struct_size < sizeof(api) ||
        !api.create_view_controller || !api.destroy_view_controller || !api.controller_engine ||
        !api.view_window || !api.plugin_registrar || !api.set_message_handler || !api.send_reply ||
        !api.set_next_frame_callback || !api.force_redraw || !api.handle_top_level_message ||
        !api.reload_system_fonts || !api.monitor_dpi || !api.resync_output_streams ||
        !api.request_close || !api.set_close_request_callback) {
        FreeLibrary(module);
        return nullptr;
    }
    return std::unique_ptr<EngineModule>(new EngineModule(module, api));
}

// Pointers in api_ lead into the module, so its users must be gone by now.
EngineModule::~EngineModule() { FreeLibrary(module_); }

}  // namespace vellumby::host

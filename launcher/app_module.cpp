/*
 * Opens a shared library, has its entry function fill a table of function pointers, and hands the
 * table out only after checking it. A library whose table is refused is closed again; an accepted
 * one stays open, because the pointers lead into it.
 */
#include "app_module.h"

#include <dlfcn.h>

#include <filesystem>

namespace vellumby::launcher {

namespace {

// A larger struct_size is accepted, a smaller one would leave fields at the end unfilled.
bool complete(const VellumbyEngineApi& api) {
    return api.version == VELLUMBY_ENGINE_API_VERSION && api.struct_size >= sizeof(api) &&
           api.create_view_controller && api.destroy_view_controller && api.controller_engine &&
           api.view_window && api.plugin_registrar && api.set_message_handler && api.send_reply &&
           api.set_next_frame_callback && api.force_redraw && api.handle_top_level_message &&
           api.reload_system_fonts && api.monitor_dpi && api.resync_output_streams &&
           api.request_close && api.set_close_request_callback;
}

}  // namespace

std::unique_ptr<AppModule> AppModule::load(const std::string& path, std::string* error) {
    // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of at some later
    // call.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        if (error) *error = ::dlerror();
        return nullptr;
    }
    auto entry =
        reinterpret_cast<VellumbyGetEngineApi>(::dlsym(module, VELLUMBY_ENGINE_ENTRY_NAME));
    VellumbyEngineApi api{};
    if (!entry || !entry(VELLUMBY_ENGINE_API_VERSION, &api) || !complete(api)) {
        if (error)
            *error = path + ": no engine interface of version " +
                     std::to_string(VELLUMBY_ENGINE_API_VERSION);
        ::dlclose(module);
        return nullptr;
    }
    return std::unique_ptr<AppModule>(new AppModule(api));
}

std::string appModuleBesideProgram() {
    std::error_code failed;
    // The link names the running executable: /opt/app/vellumby gives /opt/app/libapp.so, whatever
    // the working directory is.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    return (failed ? std::filesystem::path() : program.parent_path()) / "libapp.so";
}

}  // namespace vellumby::launcher

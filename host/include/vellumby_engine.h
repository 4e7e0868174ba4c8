/*
 * The engine interface between a host program and the app module.
 *
 * The app module exports one function, VELLUMBY_ENGINE_ENTRY_NAME, that fills a function table
 * of the requested version. The Windows host loads the module with LoadLibraryW and the Linux
 * launcher with dlopen; both include this header. Plain C, no platform types: a native window
 * or monitor is a void pointer, a window message is three integers.
 *
 * Threads: every function is called on the host's UI thread, and every callback into the host
 * (next frame, channel messages, close done) arrives on that thread too.
 */
#ifndef VELLUMBY_ENGINE_H
#define VELLUMBY_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELLUMBY_ENGINE_API_VERSION 1u
#define VELLUMBY_ENGINE_ENTRY_NAME "vellumby_engine_get_api"

typedef struct VellumbyEngine VellumbyEngine;
typedef struct VellumbyViewController VellumbyViewController;
typedef struct VellumbyPluginRegistrar VellumbyPluginRegistrar;
/* One message awaiting its reply; answered exactly once with send_reply. */
typedef struct VellumbyReply VellumbyReply;

/* What the engine starts from. Texts are UTF-8; the paths are handed over as the host got them
   (relative paths are relative to the host program's folder). */
typedef struct VellumbyEngineProject {
    const char* assets_path;
    const char* icu_data_path;
    const char* app_module_path;
    const char* entry_point; /* empty: the module's default entry point */
    const char* const* entry_point_arguments;
    size_t entry_point_argument_count;
    int32_t gpu_preference;   /* 0: the engine's default */
    int32_t ui_thread_policy; /* 0: the engine's default */
} VellumbyEngineProject;

typedef void (*VellumbyCallback)(void* user_data);

/* A message on a named channel, encoded with the method codec. The message bytes live until
   the handler returns; the reply may be sent then or later. */
typedef void (*VellumbyMessageHandler)(const uint8_t* message, size_t size, VellumbyReply* reply,
                                       void* user_data);

typedef struct VellumbyEngineApi {
    uint32_t struct_size; /* sizeof(VellumbyEngineApi) of the module's version */
    uint32_t version;

    /* Starts an engine from the project and a view of width x height physical pixels over it.
       Null when nothing could be made; the controller owns the engine and the view. */
    VellumbyViewController* (*create_view_controller)(const VellumbyEngineProject* project,
                                                      int32_t width, int32_t height);
    /* Ends the engine and the view; no callback arrives afterwards. */
    void (*destroy_view_controller)(VellumbyViewController* controller);
    /* The controller's engine, or null when the engine did not start. */
    VellumbyEngine* (*controller_engine)(VellumbyViewController* controller);
    /* The view's native window (on Windows an HWND), or null when there is no view. */
    void* (*view_window)(VellumbyViewController* controller);

    /* The registrar under which the named plug-in registers itself. */
    VellumbyPluginRegistrar* (*plugin_registrar)(VellumbyEngine* engine, const char* plugin_name);
    /* Installs (or, with a null handler, removes) the handler of a named channel. */
    void (*set_message_handler)(VellumbyEngine* engine, const char* channel,
                                VellumbyMessageHandler handler, void* user_data);
    /* Answers a message; the engine copies the bytes before returning. */
    void (*send_reply)(VellumbyReply* reply, const uint8_t* data, size_t size);

    /* Runs the callback once, after the next frame has been drawn. */
    void (*set_next_frame_callback)(VellumbyEngine* engine, VellumbyCallback callback,
                                    void* user_data);
    void (*force_redraw)(VellumbyViewController* controller);
    /* Offers a message of the top-level window to the engine. Non-zero when the engine handled
       it; *result is then the message's result. */
    int32_t (*handle_top_level_message)(VellumbyViewController* controller, void* window,
                                        uint32_t message, uintptr_t wparam, intptr_t lparam,
                                        intptr_t* result);
    void (*reload_system_fonts)(VellumbyEngine* engine);
    /* The DPI of a monitor (on Windows an HMONITOR). */
    uint32_t (*monitor_dpi)(void* monitor);
    /* Re-attaches the engine's output to the standard streams after the console changed. */
    void (*resync_output_streams)(void);

    /* The user or the session asks the app to close: the app module finishes its work (closes
       its coordinator, bounded in time) and then calls done once. */
    void (*request_close)(VellumbyViewController* controller, VellumbyCallback done,
                          void* user_data);
} VellumbyEngineApi;

/* The module's one export. Fills *api for the requested version; answers non-zero when the
   module supports that version, zero otherwise (and leaves *api untouched). */
typedef int32_t (*VellumbyGetEngineApi)(uint32_t version, VellumbyEngineApi* api);

#ifdef __cplusplus
}
#endif

#endif

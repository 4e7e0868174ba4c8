/*
 * The engine interface between a host program and the app module.
 *
 * The app module exports one function, VELLUMBY_ENGINE_ENTRY_NAME, with VELLUMBY_ENGINE_EXPORT
 * (dllexport on Windows, default visibility elsewhere), that fills a function table of the
 * requested version. The Windows host loads the module with LoadLibraryW and the Linux
 * launcher with dlopen; both include this header. Plain C, no platform types: a native window
 * or monitor is a void pointer, a window message is three integers.
 *
 * Threads: every function is called on the host's UI thread, and every callback into the host
 * (next frame, channel messages, close requested, close done) arrives on that thread too.
 *
 * Version 2 (version 1 was only ever served by a stand-in module): the view is created inside
 * the host's window (parent_window), so that the module's toolkit makes it a child window with
 * a child's styles instead of a top-level window that the host reparents behind its back;
 * close_timeout_ms tells the host how long a requested close may take; and
 * set_close_request_callback lets the app ask its host to close (the app's own exit, or the
 * user closing a view that is a top-level window of its own).
 */
#ifndef VELLUMBY_ENGINE_H
#define VELLUMBY_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELLUMBY_ENGINE_API_VERSION 2u
#define VELLUMBY_ENGINE_ENTRY_NAME "vellumby_engine_get_api"

#if defined(_WIN32)
#define VELLUMBY_ENGINE_EXPORT __declspec(dllexport)
#else
#define VELLUMBY_ENGINE_EXPORT __attribute__((visibility("default")))
#endif

typedef struct VellumbyEngine VellumbyEngine;
typedef struct VellumbyViewController VellumbyViewController;
typedef struct VellumbyPluginRegistrar VellumbyPluginRegistrar;
/* One message awaiting its reply; answered exactly once with send_reply (also after the
   controller has been destroyed: the answer is then dropped). */
typedef struct VellumbyReply VellumbyReply;

/* What the engine starts from. Texts are UTF-8; the paths are handed over as the host got them
   (relative paths are relative to the host program's folder). A module that carries its assets
   and finds ICU by itself ignores the three paths. The arguments are the command-line words
   after the program's name; the app module hands them to its toolkit (options such as
   "-platform") and reads none itself. */
typedef struct VellumbyEngineProject {
    const char* assets_path;
    const char* icu_data_path;
    const char* app_module_path;
    const char* entry_point; /* empty: the module's default entry point; no other is known */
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
    /* The longest a requested close takes: done arrives within this many milliseconds. A host
       that ends the module sooner may cut off the app's last writes. */
    uint32_t close_timeout_ms;

    /* Starts an engine from the project and a view of width x height physical pixels over it,
       created as a visible child of parent_window (on Windows an HWND, on X11 a window id).
       With a null parent_window the view is a top-level window of its own, shown at once;
       0 x 0 then gives the module's own default size. Null when nothing could be made; the
       controller owns the engine and the view. */
    VellumbyViewController* (*create_view_controller)(const VellumbyEngineProject* project,
                                                      void* parent_window, int32_t width,
                                                      int32_t height);
    /* Ends the engine and the view; no callback arrives afterwards. */
    void (*destroy_view_controller)(VellumbyViewController* controller);
    /* The controller's engine, or null when the engine did not start. */
    VellumbyEngine* (*controller_engine)(VellumbyViewController* controller);
    /* The view's native window (on Windows an HWND, on X11 a window id), or null when there is
       no view. */
    void* (*view_window)(VellumbyViewController* controller);

    /* The registrar under which the named plug-in registers itself. */
    VellumbyPluginRegistrar* (*plugin_registrar)(VellumbyEngine* engine, const char* plugin_name);
    /* Installs (or, with a null handler, removes) the handler of a named channel. A message on
       a channel without a handler gets the empty reply (nothing answers it). */
    void (*set_message_handler)(VellumbyEngine* engine, const char* channel,
                                VellumbyMessageHandler handler, void* user_data);
    /* Answers a message; the engine copies the bytes before returning. */
    void (*send_reply)(VellumbyReply* reply, const uint8_t* data, size_t size);

    /* Runs the callback once, after the next frame has been drawn (also while the view is not
       on screen, for example inside a hidden parent window: the frame is then drawn off
       screen). A later call replaces a callback that has not run yet. */
    void (*set_next_frame_callback)(VellumbyEngine* engine, VellumbyCallback callback,
                                    void* user_data);
    /* Draws the view again (a next frame follows). */
    void (*force_redraw)(VellumbyViewController* controller);
    /* Offers a message of the host's top-level window to the engine. Non-zero when the engine
       handled it; *result is then the message's result. Hosts without window messages (Linux)
       do not call it. */
    int32_t (*handle_top_level_message)(VellumbyViewController* controller, void* window,
                                        uint32_t message, uintptr_t wparam, intptr_t lparam,
                                        intptr_t* result);
    /* The system's fonts changed: the engine reads them again and lays its text out anew. */
    void (*reload_system_fonts)(VellumbyEngine* engine);
    /* The DPI of a monitor (on Windows an HMONITOR; null: the primary monitor); 96 is a scale
       of 1. Zero when the module cannot tell that monitor. */
    uint32_t (*monitor_dpi)(void* monitor);
    /* Re-attaches the engine's output to the standard streams after the console changed. */
    void (*resync_output_streams)(void);

    /* The user or the session asks the app to close: the app module finishes its work (stores
       the text typed last, closes its coordinator and waits for the writes under way, within
       close_timeout_ms) and then calls done once, after this call has returned. The view stays
       until the host destroys the controller. */
    void (*request_close)(VellumbyViewController* controller, VellumbyCallback done,
                          void* user_data);
    /* Installs (or, with a null callback, removes) the callback through which the app asks its
       host to close: the app's own exit, or the user closing a view that is a top-level window
       of its own. The host answers it as it answers a close of its own window (request_close,
       then destroy_view_controller); the app module closes nothing by itself. */
    void (*set_close_request_callback)(VellumbyViewController* controller,
                                       VellumbyCallback callback, void* user_data);
} VellumbyEngineApi;

/* The module's one export. Fills *api for the requested version; answers non-zero when the
   module supports that version, zero otherwise (and leaves *api untouched). */
typedef int32_t (*VellumbyGetEngineApi)(uint32_t version, VellumbyEngineApi* api);

#ifdef __cplusplus
}
#endif

#endif

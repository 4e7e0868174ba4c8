// The app module's one export: the engine interface of host/include/vellumby_engine.h, served
// by the app itself (EngineViewController).
#include <map>
#include <memory>
#include <string>

#include "platform/engine_view_controller.h"
#include "platform/monitor_dpi.h"
#include "platform/output_streams.h"
#include "vellumby_engine.h"

// The host sees only a pointer to this; its address stays valid while the engine's map holds it.
struct VellumbyPluginRegistrar {
    std::string name;
};

// Borrows the controller that the enclosing VellumbyViewController owns. The registrars sit in a
// std::map because its entries do not move when others are added, so pointers already handed out
// stay valid.
struct VellumbyEngine {
    vellumby::EngineViewController* controller = nullptr;
    // No plug-in of the module registers anything; the registrars only exist for the host.
    std::map<std::string, VellumbyPluginRegistrar> registrars;
};

// The handle given to the host. The engine is a part of it, not a separate allocation, so an
// engine pointer is valid exactly as long as this handle.
struct VellumbyViewController {
    std::unique_ptr<vellumby::EngineViewController> controller;
    VellumbyEngine engine;
};

namespace vellumby {

namespace {

VellumbyViewController* createViewController(const VellumbyEngineProject* project,
                                             void* parentWindow, int32_t width, int32_t height) {
    if (!project) return nullptr;
    auto controller = EngineViewController::create(*project, parentWindow, width, height);
    if (!controller) return nullptr;
    auto* handle = new VellumbyViewController;
    // The bare pointer must be taken before the move on the next line, which leaves `controller`
    // null.
    handle->engine.controller = controller.get();
    handle->controller = std::move(controller);
    return handle;
}

// Also ends the engine and the registrars, so the host must not use pointers to them afterwards.
// Deleting null does nothing.
void destroyViewController(VellumbyViewController* controller) { delete controller; }

VellumbyEngine* controllerEngine(VellumbyViewController* controller) {
    return controller ? &controller->engine : nullptr;
}

void* viewWindow(VellumbyViewController* controller) {
    return controller ? controller->controller->viewWindow() : nullptr;
}

// Creates the registrar on the first request for a name; later requests with the same name return
// the same pointer.
VellumbyPluginRegistrar* pluginRegistrar(VellumbyEngine* engine, const char* name) {
    if (!engine || !name) return nullptr;
    VellumbyPluginRegistrar& registrar = engine->registrars[name];
    registrar.name = name;
    return &registrar;
}

void setMessageHandler(VellumbyEngine* engine, const char* channel, VellumbyMessageHandler handler,
                       void* userData) {
    if (!engine || !channel) return;
    // A null handler is passed on, since setHostHandler takes it as the removal of the channel's
    // handler.
    engine->controller->messenger().setHostHandler(QString::fromUtf8(channel), handler, userData);
}

void sendReply(VellumbyReply* reply, const uint8_t* data, size_t size) {
    // Null data counts as an empty answer whatever size is given. The call uses up the reply
    // handle.
    EngineMessenger::answer(reply, data, data ? size : 0);
}

void setNextFrameCallback(VellumbyEngine* engine, VellumbyCallback callback, void* userData) {
    if (engine) engine->controller->setNextFrameCallback(callback, userData);
}

void forceRedraw(VellumbyViewController* controller) {
    if (controller) controller->controller->forceRedraw();
}

// Qt's own windows receive the messages they need; nothing of the host's window is the app's.
int32_t handleTopLevelMessage(VellumbyViewController*, void*, uint32_t, uintptr_t, intptr_t,
                              intptr_t*) {
    return 0;
}

void reloadSystemFonts(VellumbyEngine* engine) {
    if (engine) engine->controller->reloadSystemFonts();
}

uint32_t monitorDpiOf(void* monitor) { return monitorDpi(monitor); }

void resyncOutputStreams() { reattachOutputStreams(); }

void requestClose(VellumbyViewController* controller, VellumbyCallback done, void* userData) {
    // Without a controller or a callback nothing is requested, and `done` is not called.
    if (controller && done) controller->controller->requestClose(done, userData);
}

void setCloseRequestCallback(VellumbyViewController* controller, VellumbyCallback callback,
                             void* userData) {
    if (controller) controller->controller->setCloseRequestCallback(callback, userData);
}

}  // namespace

}  // namespace vellumby

extern "C" VELLUMBY_ENGINE_EXPORT int32_t vellumby_engine_get_api(uint32_t version,
                                                                  VellumbyEngineApi* api) {
    using namespace vellumby;
    // The version must match exactly. On a mismatch the caller's table is left untouched and 0 is
    // returned.
    if (version != VELLUMBY_ENGINE_API_VERSION || !api) return 0;
    *api = VellumbyEngineApi{};
    // The table was cleared just above, so an entry added to the interface stays null until it is
    // assigned here.
    api->struct_size = sizeof(VellumbyEngineApi);
    api->version = VELLUMBY_ENGINE_API_VERSION;
    api->close_timeout_ms = EngineViewController::kCloseTimeoutMs;
    api->create_view_controller = &createViewController;
    api->destroy_view_controller = &destroyViewController;
    api->controller_engine = &controllerEngine;
    api->view_window = &viewWindow;
    api->plugin_registrar = &pluginRegistrar;
    api->set_message_handler = &setMessageHandler;
    api->send_reply = &sendReply;
    api->set_next_frame_callback = &setNextFrameCallback;
    api->force_redraw = &forceRedraw;
    api->handle_top_level_message = &handleTopLevelMessage;
    api->reload_system_fonts = &reloadSystemFonts;
    api->monitor_dpi = &monitorDpiOf;
    api->resync_output_streams = &resyncOutputStreams;
    api->request_close = &requestClose;
    api->set_close_request_callback = &setCloseRequestCallback;
    return 1;
}

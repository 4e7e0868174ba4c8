// A stand-in app module for the host's tests: it implements the engine interface with a plain
// child window, records every call, and is steered by environment variables read when its
// view controller is created:
//   VELLUMBY_STUB_FAIL=controller|engine|view   creation yields nothing / no engine / no view
//   VELLUMBY_STUB_NO_FRAME=1                    never reports a frame
//   VELLUMBY_STUB_CLOSE_AFTER_FRAME=1           asks the window to close after its first frame
//   VELLUMBY_STUB_EXIT_AFTER_FRAME=1            the app asks its host to close (its own exit)
//                                               after its first frame
//   VELLUMBY_STUB_CLOSE=hang                    never finishes a requested close
//   VELLUMBY_STUB_HANDLE=<message number>       handles that top-level message itself
//   VELLUMBY_STUB_DPI=<dpi>                     the DPI it reports for every monitor
//   VELLUMBY_STUB_LOG=<file>                    also appends every record to the file
// Tests in the same process read the records and call channel methods through the exports
// vellumby_stub_record_count, vellumby_stub_record, vellumby_stub_clear and vellumby_stub_call.
#include <windows.h>
#include <shellscalingapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "vellumby_engine.h"

// C linkage keeps the exported names undecorated, so a host can look them up by their plain text
// after loading the module.
#define STUB_EXPORT extern "C" VELLUMBY_ENGINE_EXPORT

namespace {

// Both messages lie in the WM_APP range, apart from the system's own numbers. They are posted to
// the view, so a frame or a finished close runs from the message loop and not inside the engine
// call that asked for it.
constexpr UINT kRenderMessage = WM_APP + 10;
constexpr UINT kCloseMessage = WM_APP + 11;
constexpr wchar_t kViewClass[] = L"VellumbyStubView";
// The stub closes at once; this is what it tells its host.
constexpr uint32_t kCloseTimeoutMs = 1000;

// Every engine call that leaves a trace appends here, in call order. Tests compare these texts, so
// changing the wording of an entry changes what they see.
std::vector<std::string> records;

// Unset, empty and overlong variables all come back as an empty text. When the buffer is too small
// the system returns the size it needs, which is not below 256, so the length test rejects it; the
// longest value accepted has 255 characters.
std::string environment(const char* name) {
    char value[256];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// The log variable is read again for each entry, and the file is opened and closed around each
// line, so the lines written so far are on file even if the process ends abruptly. When the file
// cannot be opened, the entry is still kept in memory.
void record(std::string entry) {
    const std::string log = environment("VELLUMBY_STUB_LOG");
    if (!log.empty()) {
        if (FILE* file = std::fopen(log.c_str(), "ab")) {
            std::fprintf(file, "%s\n", entry.c_str());
            std::fclose(file);
        }
    }
    records.push_back(std::move(entry));
}

}  // namespace

// Lives on the stack of vellumby_stub_call, so a handler has to answer before it returns. The flag
// is separate from the bytes because an answer of zero bytes is still an answer.
struct VellumbyReply {
    std::vector<std::uint8_t> bytes;
    bool answered = false;
};

struct VellumbyPluginRegistrar {
    std::string name;
};

struct Handler {
    VellumbyMessageHandler function;
    void* userData;
};

// The maps are keyed by name. A std::map does not move its elements when others are added, so a
// registrar pointer handed out earlier stays valid for as long as the engine does.
struct VellumbyEngine {
    std::map<std::string, Handler> handlers;
    std::map<std::string, VellumbyPluginRegistrar> registrars;
    VellumbyCallback nextFrame = nullptr;
    void* nextFrameData = nullptr;
};

// Holds its engine by value: the pointer that controllerEngine gives out dies with the controller,
// together with the handlers and registrars.
struct VellumbyViewController {
    VellumbyEngine engine;
    bool hasEngine = true;
    HWND view = nullptr;
    int frames = 0;
    bool noFrame = false;
    bool closeAfterFrame = false;
    bool exitAfterFrame = false;
    bool closeHangs = false;
    // Zero means that no message is handled here; handleTopLevelMessage tests for it explicitly,
    // so message number 0 cannot be chosen.
    UINT handledMessage = 0;
    // Set only between requestClose and the posted close message; null means that no close is
    // pending.
    VellumbyCallback closeDone = nullptr;
    void* closeDoneData = nullptr;
    VellumbyCallback closeRequest = nullptr;
    void* closeRequestData = nullptr;
};

namespace {

// The controller created last, which vellumby_stub_call uses to find handlers. It owns nothing and
// is cleared when that same controller is destroyed.
VellumbyViewController* liveController = nullptr;
// Keeps the latest answer's bytes alive after the call that fetched them, because the caller
// receives only a pointer into them.
std::vector<std::uint8_t> lastReply;

// The buffer starts zeroed, so a failed lookup reads as an empty text. Names longer than 63
// characters are cut.
std::string windowClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

// Pads to at least four digits, so WM_CLOSE is recorded as "0x0010".
std::string hex(UINT message) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", message);
    return text;
}

// The order matters: the frame is counted and recorded first, then the waiting callback runs, and
// only then come the steps that close the window. With noFrame set it returns before counting, so
// neither the callback nor the closing steps ever run.
void renderFrame(VellumbyViewController* controller) {
    if (controller->noFrame) return;
    ++controller->frames;
    if (controller->frames == 1) {
        // Records the outer rectangle of the top-level window in screen pixels, not that of the
        // view. Edges 10, 10, 1290, 730 give "frame 10,10,1280x720".
        RECT root{};
        GetWindowRect(GetAncestor(controller->view, GA_ROOT), &root);
        record("frame " + std::to_string(root.left) + "," + std::to_string(root.top) + "," +
               std::to_string(root.right - root.left) + "x" +
               std::to_string(root.bottom - root.top));
    }
    // The callback serves one frame. It is cleared before it is called, so a callback that
    // registers a successor keeps it; clearing afterwards would wipe the new one.
    if (auto callback = controller->engine.nextFrame) {
        controller->engine.nextFrame = nullptr;
        callback(controller->engine.nextFrameData);
    }
    // Posted and not sent, so the window handles WM_CLOSE after this frame has returned.
    if (controller->frames == 1 && controller->closeAfterFrame) {
        PostMessageW(GetAncestor(controller->view, GA_ROOT), WM_CLOSE, 0, 0);
    }
    // Called directly, and last, because the host may react at once; the controller is not touched
    // after this call.
    if (controller->frames == 1 && controller->exitAfterFrame && controller->closeRequest) {
        record("exit-requested");
        controller->closeRequest(controller->closeRequestData);
    }
}

void paint(HWND view) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(view, &ps);
    RECT area;
    GetClientRect(view, &area);
    HBRUSH background = CreateSolidBrush(RGB(0x1e, 0x1e, 0x2e));
    FillRect(dc, &area, background);
    DeleteObject(background);
    const UINT dpi = GetDpiForWindow(view);
    // One unit is 8 pixels at 96 DPI and grows with the view's DPI: at 144 it is 12, which makes
    // the bar 72 pixels high and the font 36. A DPI of 0 counts as 96.
    const int unit = MulDiv(8, dpi ? dpi : 96, 96);
    RECT bar{area.left, area.top, area.right, area.top + 6 * unit};
    HBRUSH accent = CreateSolidBrush(RGB(0x4f, 0x46, 0xe5));
    FillRect(dc, &bar, accent);
    DeleteObject(accent);
    // A negative height asks for the character height without the internal leading; a positive one
    // would mean the whole cell.
    HFONT font = CreateFontW(-3 * unit, 0, 0, 0, FW_SEMIBOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                             CLEARTYPE_QUALITY, 0, L"Tahoma");
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0xf0, 0xf0, 0xf5));
    wchar_t text[128];
    std::swprintf(text, 128, L"Vellumby stub app module  |  %u DPI  |  view %ld x %ld", dpi,
                  area.right - area.left, area.bottom - area.top);
    RECT line{area.left + 2 * unit, bar.bottom + 2 * unit, area.right, area.bottom};
    DrawTextW(dc, text, -1, &line, DT_LEFT | DT_TOP | DT_SINGLELINE);
    // The old font goes back first, because a font must not be deleted while it is selected into a
    // device context.
    SelectObject(dc, old);
    DeleteObject(font);
    EndPaint(view, &ps);
}

// The controller pointer is null for messages that arrive while CreateWindowExW is still running,
// since it is stored only afterwards. The cases that use it therefore check it; painting and focus
// do without it.
LRESULT CALLBACK viewProc(HWND view, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* controller =
        reinterpret_cast<VellumbyViewController*>(GetWindowLongPtrW(view, GWLP_USERDATA));
    switch (message) {
        case kRenderMessage:
            if (controller) renderFrame(controller);
            return 0;
        case kCloseMessage:
            if (controller && controller->closeDone) {
                record("close-done");
                // Copied and cleared before the call, so a second close message finds nothing to
                // do and the callback runs once per request.
                auto done = controller->closeDone;
                controller->closeDone = nullptr;
                done(controller->closeDoneData);
            }
            return 0;
        case WM_PAINT:
            paint(view);
            return 0;
        case WM_SETFOCUS:
            record("view-focused");
            return 0;
    }
    return DefWindowProcW(view, message, wparam, lparam);
}

// Registers the class once for the process, however many controllers are created. The instance
// handle must be the one createViewController passes to CreateWindowExW, or the class would not be
// found.
void registerClasses() {
    static bool registered = false;
    if (registered) return;
    WNDCLASSW viewClass{};
    viewClass.lpfnWndProc = &viewProc;
    viewClass.hInstance = GetModuleHandleW(nullptr);
    viewClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    viewClass.lpszClassName = kViewClass;
    RegisterClassW(&viewClass);
    registered = true;
}

// Records its input before it looks at the failure setting, so a failed creation still shows what
// it was given. "controller" returns null; "engine" returns a controller with neither engine nor
// view; "view" returns one with an engine only. In the last two cases the caller holds a
// controller that destroyViewController has to free.
VellumbyViewController* createViewController(const VellumbyEngineProject* project, void* parent,
                                             int32_t width, int32_t height) {
    record("create " + std::to_string(width) + "x" + std::to_string(height) +
           (parent ? " in " + windowClassOf(static_cast<HWND>(parent)) : std::string()));
    record(std::string("project ") + project->assets_path + "|" + project->icu_data_path + "|" +
           project->app_module_path + "|" + project->entry_point + "|" +
           std::to_string(project->gpu_preference) + "|" +
           std::to_string(project->ui_thread_policy));
    for (size_t i = 0; i < project->entry_point_argument_count; ++i) {
        record("argument [" + std::string(project->entry_point_arguments[i]) + "]");
    }
    const std::string fail = environment("VELLUMBY_STUB_FAIL");
    if (fail == "controller") {
        record("create-failed");
        return nullptr;
    }
    auto* controller = new VellumbyViewController;
    controller->hasEngine = fail != "engine";
    controller->noFrame = environment("VELLUMBY_STUB_NO_FRAME") == "1";
    controller->closeAfterFrame = environment("VELLUMBY_STUB_CLOSE_AFTER_FRAME") == "1";
    controller->exitAfterFrame = environment("VELLUMBY_STUB_EXIT_AFTER_FRAME") == "1";
    controller->closeHangs = environment("VELLUMBY_STUB_CLOSE") == "hang";
    // Base 0 takes decimal and hexadecimal alike: "16" and "0x0010" both select WM_CLOSE. An unset
    // variable gives 0, which means none.
    controller->handledMessage =
        static_cast<UINT>(std::strtoul(environment("VELLUMBY_STUB_HANDLE").c_str(), nullptr, 0));
    if (fail != "view" && fail != "engine") {
        registerClasses();
        // Inside the host's window as a child; without one, a window of its own.
        const DWORD style = parent ? WS_CHILD | WS_VISIBLE : WS_OVERLAPPEDWINDOW | WS_VISIBLE;
        controller->view =
            CreateWindowExW(0, kViewClass, L"", style, 0, 0, width, height,
                            static_cast<HWND>(parent), nullptr, GetModuleHandleW(nullptr), nullptr);
        // From here on viewProc can reach the controller. Render and close messages are posted by
        // later calls, so they find the pointer in place.
        SetWindowLongPtrW(controller->view, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(controller));
    }
    // Covers the forced failures and also a real failure of CreateWindowExW.
    if (!controller->hasEngine || !controller->view) record("create-failed");
    liveController = controller;
    return controller;
}

// The window goes first, because DestroyWindow calls viewProc before it returns and that reads the
// controller pointer; deleting first would leave it dangling.
void destroyViewController(VellumbyViewController* controller) {
    record("controller-destroyed");
    if (controller->view) DestroyWindow(controller->view);
    if (liveController == controller) liveController = nullptr;
    delete controller;
}

// A null engine is how the host learns that the engine did not start although a controller exists.
VellumbyEngine* controllerEngine(VellumbyViewController* controller) {
    return controller->hasEngine ? &controller->engine : nullptr;
}

void* viewWindow(VellumbyViewController* controller) { return controller->view; }

// Asking twice for one name records both requests but returns the same registrar.
VellumbyPluginRegistrar* pluginRegistrar(VellumbyEngine* engine, const char* name) {
    record(std::string("registrar ") + name);
    auto& registrar = engine->registrars[name];
    registrar.name = name;
    return &registrar;
}

// A null handler removes the channel's entry, and a new one replaces the old. The two cases are
// recorded under different words, so tests can check that the host takes its handlers back.
void setMessageHandler(VellumbyEngine* engine, const char* channel, VellumbyMessageHandler handler,
                       void* userData) {
    if (handler) {
        record(std::string("handler ") + channel);
        engine->handlers[channel] = Handler{handler, userData};
    } else {
        record(std::string("handler-removed ") + channel);
        engine->handlers.erase(channel);
    }
}

// Copies the bytes, so the handler may free its buffer as soon as this returns.
void sendReply(VellumbyReply* reply, const uint8_t* data, size_t size) {
    reply->bytes.assign(data, data + size);
    reply->answered = true;
}

// Holds a single callback, so a second registration replaces the first. Registering draws nothing;
// the callback waits for the next render message, which forceRedraw posts.
void setNextFrameCallback(VellumbyEngine* engine, VellumbyCallback callback, void* userData) {
    record("next-frame-callback");
    engine->nextFrame = callback;
    engine->nextFrameData = userData;
}

// The request is recorded even without a view; in that case no frame follows.
void forceRedraw(VellumbyViewController* controller) {
    record("redraw");
    if (!controller->view) return;
    InvalidateRect(controller->view, nullptr, FALSE);
    // Frames are drawn apart from painting: a view inside a hidden window gets no WM_PAINT.
    PostMessageW(controller->view, kRenderMessage, 0, 0);
}

// Returns 1 and sets the result only for the one message chosen by the environment. With
// VELLUMBY_STUB_HANDLE=0x0010, a WM_CLOSE leaves "message 0x0010" and then "handled 0x0010"; a
// chosen message outside the list below leaves only the second entry.
int32_t handleTopLevelMessage(VellumbyViewController* controller, void*, uint32_t message,
                              uintptr_t, intptr_t, intptr_t* result) {
    switch (message) {
        case WM_SIZE:
        case WM_ACTIVATE:
        case WM_FONTCHANGE:
        case WM_CLOSE:
        case WM_QUERYENDSESSION:
        case WM_ENDSESSION:
        case WM_DPICHANGED:
        case WM_SETTINGCHANGE:
        case WM_DWMCOLORIZATIONCOLORCHANGED:
            record("message " + hex(message));
            break;
    }
    if (controller->handledMessage != 0 && message == controller->handledMessage) {
        record("handled " + hex(message));
        *result = 0;
        return 1;
    }
    return 0;
}

void reloadSystemFonts(VellumbyEngine*) { record("fonts-reloaded"); }

// Reads its variable on each call, so a test can change the DPI between calls. A forced value is
// passed on as it is, and text that is not a number gives 0; 96 is used only when the system's
// query fails.
uint32_t monitorDpi(void* monitor) {
    const std::string forced = environment("VELLUMBY_STUB_DPI");
    uint32_t dpi = 0;
    if (!forced.empty()) {
        dpi = static_cast<uint32_t>(std::strtoul(forced.c_str(), nullptr, 10));
    } else {
        UINT x = 0, y = 0;
        dpi = SUCCEEDED(GetDpiForMonitor(static_cast<HMONITOR>(monitor), MDT_EFFECTIVE_DPI, &x, &y))
                  ? x
                  : 96;
    }
    record("dpi " + std::to_string(dpi));
    return dpi;
}

void resyncOutputStreams() { record("streams-resynced"); }

void requestClose(VellumbyViewController* controller, VellumbyCallback done, void* userData) {
    record("close-requested");
    // No callback is stored on this path, so done is never called and the caller has to end the
    // wait itself.
    if (controller->closeHangs || !controller->view) return;
    controller->closeDone = done;
    controller->closeDoneData = userData;
    // The app's own close runs on its event loop, after this call has returned.
    PostMessageW(controller->view, kCloseMessage, 0, 0);
}

// Null removes the callback. Its one use is in renderFrame, when the app is told to exit after its
// first frame.
void setCloseRequestCallback(VellumbyViewController* controller, VellumbyCallback callback,
                             void* userData) {
    record(callback ? "close-request-callback" : "close-request-callback-removed");
    controller->closeRequest = callback;
    controller->closeRequestData = userData;
}

}  // namespace

// An unknown version returns 0 and leaves the caller's table untouched. Otherwise the table is
// zeroed and then filled.
STUB_EXPORT int32_t vellumby_engine_get_api(uint32_t version, VellumbyEngineApi* api) {
    if (version != VELLUMBY_ENGINE_API_VERSION) return 0;
    *api = VellumbyEngineApi{};
    api->struct_size = sizeof(VellumbyEngineApi);
    api->version = VELLUMBY_ENGINE_API_VERSION;
    api->close_timeout_ms = kCloseTimeoutMs;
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
    api->monitor_dpi = &monitorDpi;
    api->resync_output_streams = &resyncOutputStreams;
    api->request_close = &requestClose;
    api->set_close_request_callback = &setCloseRequestCallback;
    return 1;
}

STUB_EXPORT size_t vellumby_stub_record_count() { return records.size(); }

// The text belongs to the record list: the pointer holds only until the next record is added or
// the list is cleared. An index past the end gives null, which ends a loop as well as the count
// does.
STUB_EXPORT const char* vellumby_stub_record(size_t index) {
    return index < records.size() ? records[index].c_str() : nullptr;
}

STUB_EXPORT void vellumby_stub_clear() { records.clear(); }

// Sends an encoded call on a channel of the live engine, as the app module would. Answers
// whether a reply came; the reply stays readable until the next call.
STUB_EXPORT int32_t vellumby_stub_call(const char* channel, const uint8_t* message, size_t size,
                                       const uint8_t** reply, size_t* replySize) {
    // Without a live controller, a handler for the channel or an answer, the call returns 0 and
    // leaves both output parameters as they were.
    if (!liveController) return 0;
    const auto handler = liveController->engine.handlers.find(channel);
    if (handler == liveController->engine.handlers.end()) return 0;
    VellumbyReply pending;
    // The handler runs on the caller's thread, inside this call.
    handler->second.function(message, size, &pending, handler->second.userData);
    if (!pending.answered) return 0;
    // Replaced only once an answer has come, so an unanswered call leaves the previous reply
    // readable.
    lastReply = std::move(pending.bytes);
    *reply = lastReply.data();
    *replySize = lastReply.size();
    return 1;
}

#include "engine_window.h"

namespace vellumby::host {
namespace {

constexpr UINT_PTR kFirstFrameTimer = 1;
constexpr UINT_PTR kCloseTimer = 2;
// Posted to the window when the app module has finished closing.
constexpr UINT kCloseFinishedMessage = WM_APP + 1;

UINT milliseconds(std::chrono::milliseconds duration) {
    return static_cast<UINT>(duration.count());
}

}  // namespace

EngineWindow::EngineWindow(const VellumbyEngineApi& api, EngineProject project, Timing timing)
    : Win32Window([&api](HMONITOR monitor) {
          // A module that cannot tell the monitor leaves it to the system.
          const unsigned dpi = api.monitor_dpi(monitor);
          return dpi != 0 ? dpi : systemMonitorDpi(monitor);
      }),
      api_(api),
      project_(std::move(project)),
      timing_(timing) {}

EngineWindow::~EngineWindow() { onDestroyed(); }

bool EngineWindow::onCreated() {
    if (!Win32Window::onCreated()) return false;

    const RECT frame = clientArea();
    if (controller_) {
        channel_.reset();
        api_.destroy_view_controller(controller_);
    }
    const EngineProjectView project(project_);
    // The view is made inside this window, as a child from the start.
    controller_ = api_.create_view_controller(project.get(), windowHandle(),
                                              frame.right - frame.left, frame.bottom - frame.top);
    if (!controller_) return false;
    VellumbyEngine* engine = api_.controller_engine(controller_);
    HWND view = static_cast<HWND>(api_.view_window(controller_));
    if (!engine || !view) return false;

    for (const char* name : kPluginNames) api_.plugin_registrar(engine, name);
    channel_ = std::make_unique<image_channel::EngineImageChannel>(api_, engine,
                                                                   clipboardReader(windowHandle()));
    setContent(view);
    api_.set_close_request_callback(controller_, &EngineWindow::onCloseRequested, this);
    api_.set_next_frame_callback(engine, &EngineWindow::onFirstFrame, this);
    // An app module that never draws must not leave a process without a window.
    SetTimer(windowHandle(), kFirstFrameTimer, milliseconds(timing_.firstFrameFallback), nullptr);
    api_.force_redraw(controller_);
    return true;
}

void EngineWindow::onDestroyed() {
    if (controller_) {
        channel_.reset();
        api_.destroy_view_controller(controller_);
        controller_ = nullptr;
    }
}

// The app asks to close (its own exit): as if the user closed the window, once the module's
// call has returned.
void EngineWindow::onCloseRequested(void* self) {
    PostMessageW(static_cast<EngineWindow*>(self)->windowHandle(), WM_CLOSE, 0, 0);
}

std::chrono::milliseconds EngineWindow::closeBound() const {
    if (timing_.closeBound.count() > 0) return timing_.closeBound;
    return std::chrono::milliseconds(api_.close_timeout_ms) + std::chrono::seconds(1);
}

void EngineWindow::onFirstFrame(void* self) {
    auto* window = static_cast<EngineWindow*>(self);
    KillTimer(window->windowHandle(), kFirstFrameTimer);
    window->show();
}

LRESULT EngineWindow::handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (controller_) {
        intptr_t result = 0;
        if (api_.handle_top_level_message(controller_, window, message, wparam, lparam, &result))
            return result;
    }
    switch (message) {
        case WM_FONTCHANGE:
            if (controller_) api_.reload_system_fonts(api_.controller_engine(controller_));
            break;
        case WM_TIMER:
            if (wparam == kFirstFrameTimer) {
                KillTimer(window, kFirstFrameTimer);
                show();
                return 0;
            }
            if (wparam == kCloseTimer) {
                KillTimer(window, kCloseTimer);
                if (closing_ == Closing::window) DestroyWindow(window);
                return 0;
            }
            break;
        case WM_CLOSE:
            // The app module finishes its work first; the window goes when it is done.
            if (controller_) {
                requestClose(Closing::window);
                return 0;
            }
            break;
        case kCloseFinishedMessage:
            if (closing_ == Closing::window) DestroyWindow(window);
            return 0;
        case WM_ENDSESSION:
            // The process ends soon after this returns: close the app module first.
            if (wparam && controller_) closeBeforeSessionEnds();
            return 0;
    }
    return Win32Window::handleMessage(window, message, wparam, lparam);
}

void EngineWindow::requestClose(Closing mode) {
    if (closing_ == Closing::no) {
        closing_ = mode;
        if (mode == Closing::window) {
            SetTimer(windowHandle(), kCloseTimer, milliseconds(closeBound()), nullptr);
        }
        api_.request_close(controller_, &EngineWindow::onCloseDone, this);
    } else if (mode == Closing::session) {
        // A close already under way goes on; the session's end now waits for it.
        closing_ = Closing::session;
    }
}

void EngineWindow::onCloseDone(void* self) {
    auto* window = static_cast<EngineWindow*>(self);
    window->closeDone_ = true;
    // The window is destroyed after the app module's call has returned.
    if (window->closing_ == Closing::window) {
        PostMessageW(window->windowHandle(), kCloseFinishedMessage, 0, 0);
    }
}

void EngineWindow::closeBeforeSessionEnds() {
    requestClose(Closing::session);
    KillTimer(windowHandle(), kCloseTimer);
    const auto deadline = std::chrono::steady_clock::now() + closeBound();
    bool quit = false;
    int quitCode = 0;
    while (!closeDone_ && !quit) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds(left), QS_ALLINPUT);
        MSG message;
        while (!closeDone_ && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quit = true;
                quitCode = static_cast<int>(message.wParam);
                break;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    if (quit) PostQuitMessage(quitCode);
}

}  // namespace vellumby::host

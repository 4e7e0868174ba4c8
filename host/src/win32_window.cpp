/*
 * Runs a top-level window and the content window that fills it. create() scales the size to the
 * monitor and makes the window; windowProc ties the handle to its object at WM_NCCREATE and sends
 * later messages to the virtual handleMessage. Closing may start from destroy() or from the
 * system's WM_DESTROY, and both meet in destroy(), which runs the onDestroyed hook. Objects share
 * one window class, registered at the first create() and removed with the last object.
 */
#include "win32_window.h"

#include <shellscalingapi.h>

#include "resource_ids.h"
#include "system_theme.h"

namespace vellumby::host {
namespace {

int liveWindowCount = 0;
bool classRegistered = false;

void registerWindowClass() {
    if (classRegistered) return;
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &Win32Window::windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(VELLUMBY_APP_ICON));
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
    windowClass.lpszClassName = Win32Window::kClassName;
    RegisterClassW(&windowClass);
    classRegistered = true;
}

void unregisterWindowClass() {
    UnregisterClassW(Win32Window::kClassName, GetModuleHandleW(nullptr));
    classRegistered = false;
}

// Scales a logical length, truncating toward zero.
int scaled(int value, double scale) { return static_cast<int>(value * scale); }

// The function is looked up at run time, so a system without it just goes without the scaling.
void enableNonClientDpiScaling(HWND window) {
    HMODULE user32 = LoadLibraryW(L"User32.dll");
    if (!user32) return;
    using Enable = BOOL(WINAPI*)(HWND);
    auto enable = reinterpret_cast<Enable>(
        reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (enable) enable(window);
    FreeLibrary(user32);
}

}  // namespace

unsigned systemMonitorDpi(HMONITOR monitor) {
    UINT x = 0, y = 0;
    if (SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x > 0) return x;
    return USER_DEFAULT_SCREEN_DPI;
}

Win32Window::Win32Window(DpiSource dpiSource)
    : dpiSource_(dpiSource ? std::move(dpiSource) : DpiSource(&systemMonitorDpi)) {
    ++liveWindowCount;
}

Win32Window::~Win32Window() {
    // Lowered first, so that destroy() can see 0 and unregister the class. Only this class's
    // onDestroyed runs from here, so a derived class must do its own cleanup in its own
    // destructor.
    --liveWindowCount;
    destroy();
}

bool Win32Window::create(const std::wstring& title, Point origin, Size size) {
    destroy();
    registerWindowClass();

    const HMONITOR monitor = MonitorFromPoint(POINT{origin.x, origin.y}, MONITOR_DEFAULTTONEAREST);
    unsigned dpi = dpiSource_(monitor);
    if (dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
    // At 144 dpi the scale is 1.5: a 1280 by 720 window becomes 1920 by 1080, and an origin of 10
    // becomes 15.
    const double scale = dpi / 96.0;

    HWND window = CreateWindowW(kClassName, title.c_str(), WS_OVERLAPPEDWINDOW,
                                scaled(origin.x, scale), scaled(origin.y, scale),
                                scaled(size.width, scale), scaled(size.height, scale), nullptr,
                                nullptr, GetModuleHandleW(nullptr), this);
    if (!window) return false;
    applySystemTheme(window);
    // The handle was stored during WM_NCCREATE, so the hook can use it; when the hook answers
    // false, the window stays until destroy().
    return onCreated();
}

bool Win32Window::show() { return ShowWindow(windowHandle_, SW_SHOWNORMAL) != FALSE; }

void Win32Window::destroy() {
    onDestroyed();
    if (windowHandle_) {
        HWND window = windowHandle_;
        // Cleared first, because DestroyWindow sends WM_DESTROY at once, which calls destroy()
        // again; the inner call then finds no window to destroy.
        windowHandle_ = nullptr;
        DestroyWindow(window);
    }
    if (liveWindowCount == 0) unregisterWindowClass();
}

void Win32Window::setContent(HWND content) {
    contentHandle_ = content;
    // A content window made as a child of this window stays as its maker made it.
    if (GetParent(content) != windowHandle_) SetParent(content, windowHandle_);
    const RECT frame = clientArea();
    MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
               TRUE);
    SetFocus(contentHandle_);
}

RECT Win32Window::clientArea() const {
    RECT frame{};
    GetClientRect(windowHandle_, &frame);
    return frame;
}

LRESULT CALLBACK Win32Window::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The first message that carries the object passed to CreateWindowW; earlier ones find no
    // object below and get the default handling.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* self = static_cast<Win32Window*>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        enableNonClientDpiScaling(window);
        self->windowHandle_ = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    if (auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        return self->handleMessage(window, message, wparam, lparam);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_DESTROY:
            // The system is already destroying this window, so destroy() must not do it again.
            windowHandle_ = nullptr;
            destroy();
            if (quitWhenClosed_) PostQuitMessage(0);
            return 0;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            // A changed size brings a WM_SIZE, which fits the content to it.
            SetWindowPos(window, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE: {
            if (contentHandle_) {
                const RECT frame = clientArea();
                MoveWindow(contentHandle_, frame.left, frame.top, frame.right - frame.left,
                           frame.bottom - frame.top, TRUE);
            }
            return 0;
        }
        case WM_ACTIVATE:
            // Keyboard input goes to the content, not to the frame around it.
            if (contentHandle_) SetFocus(contentHandle_);
            return 0;
        case WM_DWMCOLORIZATIONCOLORCHANGED:
            applySystemTheme(window);
            return 0;
        case WM_SETTINGCHANGE:
            // Switching between light and dark apps is announced here, not as a colour change.
            if (lparam && lstrcmpW(reinterpret_cast<LPCWSTR>(lparam), kColorSetChange) == 0) {
                applySystemTheme(window);
            }
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

bool Win32Window::onCreated() { return true; }

// Overrides can run more than once and before a window exists, as create() starts with destroy().
void Win32Window::onDestroyed() {}

}  // namespace vellumby::host

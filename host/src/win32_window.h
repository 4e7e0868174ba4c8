#pragma once

// A reusable top-level window: DPI-scaled creation, a content child that fills the client
// area, the system's title-bar theme, and hooks for what derives from it.
#include <windows.h>

#include <functional>
#include <string>

namespace vellumby::host {

class Win32Window {
public:
    struct Point {
        int x;
        int y;
    };
    struct Size {
        int width;
        int height;
    };
    // The DPI of a monitor; by default the system's.
    using DpiSource = std::function<unsigned(HMONITOR)>;

    static constexpr wchar_t kClassName[] = L"RUNNER_WIN32_WINDOW";

    explicit Win32Window(DpiSource dpiSource = {});
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Opens the window hidden; origin and size are logical pixels, scaled to the DPI of the
    // monitor nearest to the origin.
    bool create(const std::wstring& title, Point origin, Size size);
    // Shows the window normally; answers whether it was visible before.
    bool show();
    void destroy();
    void setContent(HWND content);
    HWND windowHandle() const { return windowHandle_; }
    RECT clientArea() const;
    void setQuitWhenClosed(bool quitWhenClosed) { quitWhenClosed_ = quitWhenClosed; }

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

protected:
    virtual LRESULT handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    virtual bool onCreated();
    virtual void onDestroyed();

private:
    bool quitWhenClosed_ = false;
    HWND windowHandle_ = nullptr;
    HWND contentHandle_ = nullptr;
    DpiSource dpiSource_;
};

// The system's DPI for a monitor (96 when it cannot be told).
unsigned systemMonitorDpi(HMONITOR monitor);

}  // namespace vellumby::host

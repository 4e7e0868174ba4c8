#pragma once

// The top-level window that hosts the engine's view and the host's clipboard channel.
#include <chrono>
#include <memory>

#include "engine_project.h"
#include "image_channel.h"
#include "win32_window.h"

namespace vellumby::host {

// The plug-ins registered at start, in this order.
inline constexpr const char* kPluginNames[] = {"cloud_core", "sqlite3_library", "url_launcher"};

struct EngineWindowTiming {
    // A window whose engine has drawn nothing by then is shown anyway.
    std::chrono::milliseconds firstFrameFallback{5000};
    // How long a close waits for the app module before the window goes regardless; zero: the
    // time the module names (close_timeout_ms) and a second more.
    std::chrono::milliseconds closeBound{0};
};

class EngineWindow : public Win32Window {
public:
    using Timing = EngineWindowTiming;

    EngineWindow(const VellumbyEngineApi& api, EngineProject project, Timing timing = {});
    ~EngineWindow() override;

protected:
    LRESULT handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool onCreated() override;
    void onDestroyed() override;

private:
    enum class Closing { no, window, session };

    static void onFirstFrame(void* self);
    static void onCloseRequested(void* self);
    static void onCloseDone(void* self);
    std::chrono::milliseconds closeBound() const;
    void requestClose(Closing mode);
    void closeBeforeSessionEnds();

    const VellumbyEngineApi& api_;
    EngineProject project_;
    Timing timing_;
    VellumbyViewController* controller_ = nullptr;
    std::unique_ptr<image_channel::EngineImageChannel> channel_;
    Closing closing_ = Closing::no;
    bool closeDone_ = false;
};

}  // namespace vellumby::host

#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <memory>
#include <vector>

#include "platform/engine_messenger.h"
#include "vellumby_engine.h"

class QWindow;

namespace vellumby {

class AppWindow;

// The app as a host runs it through the engine interface: the Qt application (made when the
// process has none), the app's main window as the view, inside the host's window or a
// top-level window of its own, and the messenger to the host's channels. Everything runs on
// the host's UI thread, which runs the event loop.
class EngineViewController {
public:
    // How long a requested close may take before `done` (the app's own shutdown bound, and a
    // second for the event loop to deliver it).
    static constexpr std::uint32_t kCloseTimeoutMs = 11000;

    // Null when the project names an entry point the module does not have, when the process
    // has a Qt application that is not a widget application, or when the parent window cannot
    // be used.
    static std::unique_ptr<EngineViewController> create(const VellumbyEngineProject& project,
                                                        void* parentWindow, int width, int height);
    ~EngineViewController();
    EngineViewController(const EngineViewController&) = delete;
    EngineViewController& operator=(const EngineViewController&) = delete;

    AppWindow* window() const { return window_; }
    EngineMessenger& messenger() const { return *messenger_; }
    void* viewWindow() const;

    // The callback runs once after the next frame (drawn off screen while the view is not on
    // screen); a later one replaces it.
    void setNextFrameCallback(VellumbyCallback callback, void* userData);
    void forceRedraw();
    // Reads the system's fonts again and has every widget lay its text out anew.
    void reloadSystemFonts();
    // Shuts the app down (text typed last stored, the open scope closed and its writes
    // drained, within kCloseTimeoutMs) and then calls `done`, from the event loop.
    void requestClose(VellumbyCallback done, void* userData);
    void setCloseRequestCallback(VellumbyCallback callback, void* userData);

private:
    struct Callback {
        VellumbyCallback function = nullptr;
        void* userData = nullptr;
        explicit operator bool() const { return function != nullptr; }
        void operator()() const { function(userData); }
    };
    class ApplicationLease;

    EngineViewController(std::shared_ptr<ApplicationLease> application, QWindow* parent, int width,
                         int height);
    void armFrameWatch();
    QCoro::Task<void> closeApp();

    std::shared_ptr<ApplicationLease> application_;
    // Lives while the controller does (and goes before the application): the context of its
    // timers, and what its callbacks check.
    QObject context_;
    std::shared_ptr<EngineMessenger> messenger_;
    QWindow* parent_ = nullptr;
    QPointer<AppWindow> window_;
    Callback nextFrame_;
    bool frameWatched_ = false;
    Callback closeRequest_;
    std::vector<Callback> closeDone_;
    bool closing_ = false;
    bool closed_ = false;
};

}  // namespace vellumby

#pragma once

// The Linux program's side of the engine interface: it runs the app module without a window
// of its own (the app's view is a top-level window), answers the clipboard channel, runs the
// event loop and closes the app through the close handshake.
#include <memory>
#include <string>
#include <vector>

#include "vellumby_engine.h"

class QObject;

namespace image_channel {
class EngineImageChannel;
}

namespace vellumby::launcher {

class LinuxHost {
public:
    explicit LinuxHost(const VellumbyEngineApi& api);
    // Removes the channel and ends the engine (the view goes with it).
    ~LinuxHost();
    LinuxHost(const LinuxHost&) = delete;
    LinuxHost& operator=(const LinuxHost&) = delete;

    // Starts the engine with the program's arguments (after its name): the view controller
    // without a parent window, the clipboard channel, the app's close requests and the first
    // frame asked for. False when the engine or its view could not be made.
    bool start(const std::vector<std::string>& arguments);
    // Asks the app to close through the handshake (repeated calls join the first); the close
    // is finished when the app is done, or after the time the module names and a second more.
    void requestClose();
    bool closeFinished() const { return closeFinished_; }
    // Whether the app said it was done (rather than the host giving up waiting).
    bool closeAnswered() const { return closeAnswered_; }
    bool hasFirstFrame() const { return firstFrame_; }
    // Runs the event loop until the close has finished (SIGTERM, SIGINT and SIGHUP ask for it;
    // a loop that ends before asks for it too) and gives the exit code.
    int run();

    VellumbyViewController* controller() const { return controller_; }
    VellumbyEngine* engine() const { return engine_; }

private:
    static void onFirstFrame(void* self);
    static void onCloseRequested(void* self);
    static void onCloseDone(void* self);
    void finishClose();

    const VellumbyEngineApi& api_;
    VellumbyViewController* controller_ = nullptr;
    VellumbyEngine* engine_ = nullptr;
    std::unique_ptr<image_channel::EngineImageChannel> channel_;
    // The host's Qt objects (signal notifier, timers); they go before the engine.
    std::unique_ptr<QObject> context_;
    bool firstFrame_ = false;
    bool closeRequested_ = false;
    bool closeFinished_ = false;
    bool closeAnswered_ = false;
};

}  // namespace vellumby::launcher

#include "linux_host.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include "clipboard_image_channel.h"
#include "quit_signals.h"

namespace vellumby::launcher {

LinuxHost::LinuxHost(const VellumbyEngineApi& api) : api_(api) {}

LinuxHost::~LinuxHost() {
    channel_.reset();
    context_.reset();
    if (controller_) api_.destroy_view_controller(controller_);
}

bool LinuxHost::start(const std::vector<std::string>& arguments) {
    std::vector<const char*> words;
    for (const std::string& argument : arguments) words.push_back(argument.c_str());
    VellumbyEngineProject project{};
    // The module carries its assets and finds ICU by itself.
    project.assets_path = "";
    project.icu_data_path = "";
    project.app_module_path = "";
    project.entry_point = "";
    project.entry_point_arguments = words.data();
    project.entry_point_argument_count = words.size();
    controller_ = api_.create_view_controller(&project, nullptr, 0, 0);
    if (!controller_) return false;
    engine_ = api_.controller_engine(controller_);
    if (!engine_ || !api_.view_window(controller_)) return false;
    // The engine made the Qt application: the host's Qt objects may exist from now on.
    context_ = std::make_unique<QObject>();
    channel_ = std::make_unique<image_channel::EngineImageChannel>(api_, engine_,
                                                                   applicationClipboardReader());
    api_.set_close_request_callback(controller_, &LinuxHost::onCloseRequested, this);
    api_.set_next_frame_callback(engine_, &LinuxHost::onFirstFrame, this);
    api_.force_redraw(controller_);
    return true;
}

void LinuxHost::onFirstFrame(void* self) { static_cast<LinuxHost*>(self)->firstFrame_ = true; }

void LinuxHost::onCloseRequested(void* self) { static_cast<LinuxHost*>(self)->requestClose(); }

void LinuxHost::onCloseDone(void* self) {
    auto* host = static_cast<LinuxHost*>(self);
    if (!host->closeFinished_) host->closeAnswered_ = true;
    host->finishClose();
}

void LinuxHost::requestClose() {
    if (closeRequested_ || !controller_) return;
    closeRequested_ = true;
    // A module that never finishes must not keep the process for ever.
    QTimer::singleShot(std::chrono::milliseconds(api_.close_timeout_ms) + std::chrono::seconds(1),
                       context_.get(), [this] { finishClose(); });
    api_.request_close(controller_, &LinuxHost::onCloseDone, this);
}

void LinuxHost::finishClose() {
    if (closeFinished_) return;
    closeFinished_ = true;
    QCoreApplication::exit(0);
}

int LinuxHost::run() {
    if (!controller_) return 1;
    routeQuitSignals(context_.get(), [this] { requestClose(); });
    while (!closeFinished_) {
        QCoreApplication::exec();
        // The loop ended some other way (a session's quit): the app closes first.
        if (!closeFinished_) requestClose();
    }
    return 0;
}

}  // namespace vellumby::launcher

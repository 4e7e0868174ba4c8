#pragma once

// What the host's tests share: the stub app module loaded through the engine interface, its
// records, environment settings for one test, and a message pump with a deadline.
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_project.h"
#include "engine_window.h"
#include "method_codec.h"

namespace host_test {

// The stub module (data\app.so beside the test program), loaded once.
const VellumbyEngineApi& stubApi();
std::vector<std::string> records();
void clearRecords();
// Whether `entries` appear in the records in this order (others may lie between them).
bool recordedInOrder(const std::vector<std::string>& entries);
bool recorded(const std::string& entry);
// The reply to a call on the image channel, sent as the app module sends it.
std::optional<method_codec::Reply> callImageChannel(const std::string& method);

// Sets an environment variable until the end of the scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const wchar_t* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> previous_;
};

// Dispatches the thread's messages until `done` holds; false when the deadline passed first
// (a generous one: it only stops a broken test from hanging).
bool pumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds deadline = std::chrono::seconds(20));
// Dispatches the thread's messages until the quit message arrives; answers its exit code, or
// nothing when the deadline passed first.
std::optional<int> pumpUntilQuit(std::chrono::milliseconds deadline = std::chrono::seconds(20));
// Dispatches what is queued now.
void pumpPending();

// An EngineWindow over the stub, created as the program creates it.
struct HostWindow {
    explicit HostWindow(vellumby::host::EngineWindow::Timing timing = {});
    bool create();
    HWND handle() const { return window->windowHandle(); }
    HWND view() const { return GetWindow(handle(), GW_CHILD); }
    bool waitUntilVisible();

    std::unique_ptr<vellumby::host::EngineWindow> window;
};

RECT windowRect(HWND window);

// A fresh folder under the system's temporary folder, removed with this object.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring write(const std::wstring& name, const std::string& bytes) const;

private:
    std::wstring path_;
};

}  // namespace host_test

/*
 * Reaches the stub module, searches its records, pumps window messages under a time limit, and
 * provides environment values and folders that are undone at the end of their scope. stubApi loads
 * the module, and the helpers that need further exports look them up by name in that loaded
 * module. The pumps see only the calling thread's messages, so they must run on the thread that
 * created the window.
 */
#include "host_test_support.h"

#include <filesystem>
#include <fstream>

#include "image_channel.h"

namespace host_test {
namespace {

using RecordCount = size_t (*)();
using Record = const char* (*)(size_t);
using Clear = void (*)();
using Call = int32_t (*)(const char*, const uint8_t*, size_t, const uint8_t**, size_t*);

// stubApi comes first because GetModuleHandleW finds only modules that are already loaded.
HMODULE stubModule() {
    stubApi();
    return GetModuleHandleW((vellumby::host::programFolder() + L"data\\app.so").c_str());
}

// F must match the real signature of the export: neither the lookup nor the casts check it.
template <typename F>
F stubExport(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(stubModule(), name)));
}

}  // namespace

// A failed load ends the whole run with exit code 2, apart from the 1 that runAll answers for
// failed tests.
const VellumbyEngineApi& stubApi() {
    static const auto module = vellumby::host::EngineModule::load(L"data\\app.so");
    if (!module) {
        std::fprintf(stderr, "the stub module data\\app.so could not be loaded\n");
        std::exit(2);
    }
    return module->api();
}

std::vector<std::string> records() {
    std::vector<std::string> out;
    const auto count = stubExport<RecordCount>("vellumby_stub_record_count")();
    const auto record = stubExport<Record>("vellumby_stub_record");
    // The texts are copied, so the returned list stays valid after clearRecords.
    for (size_t i = 0; i < count; ++i) out.emplace_back(record(i));
    return out;
}

void clearRecords() { stubExport<Clear>("vellumby_stub_clear")(); }

// One pass with a cursor: for the records a, x, b the entries a, b move it to 2 and match, while
// b, a stop at 1 and do not. An entry listed twice needs two records, and an empty list matches.
bool recordedInOrder(const std::vector<std::string>& entries) {
    const auto all = records();
    size_t next = 0;
    for (const auto& record : all) {
        if (next < entries.size() && record == entries[next]) ++next;
    }
    return next == entries.size();
}

// The whole record has to equal the entry; a prefix is not enough.
bool recorded(const std::string& entry) { return recordedInOrder({entry}); }

std::optional<method_codec::Reply> callImageChannel(const std::string& method) {
    const auto call = method_codec::encodeMethodCall(method, method_codec::Value());
    const uint8_t* reply = nullptr;
    size_t size = 0;
    if (!stubExport<Call>("vellumby_stub_call")(image_channel::kName, call.data(), call.size(),
                                                &reply, &size))
        return std::nullopt;
    return method_codec::decodeReply(reply, size);
}

ScopedEnvironment::ScopedEnvironment(const wchar_t* name, const wchar_t* value) : name_(name) {
    wchar_t buffer[512];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 512);
    // Only values of 1 to 511 characters are kept. Otherwise previous_ stays empty and the
    // destructor removes the variable, which is what a null value does.
    if (length > 0 && length < 512) previous_ = std::wstring(buffer, length);
    SetEnvironmentVariableW(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    SetEnvironmentVariableW(name_.c_str(), previous_ ? previous_->c_str() : nullptr);
}

void pumpPending() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// The condition is tested before the clock, so one that already holds succeeds whatever the
// deadline.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        // Wakes early for a message, but after 10 ms at the latest, so a condition that changes
        // without a message is noticed too.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        pumpPending();
    }
    return true;
}

std::optional<int> pumpUntilQuit(std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // The exit code travels in wParam. pumpPending would take the quit message off the
            // queue without reporting it, so it must not run between the quit and this loop.
            if (message.message == WM_QUIT) return static_cast<int>(message.wParam);
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return std::nullopt;
}

HostWindow::HostWindow(vellumby::host::EngineWindow::Timing timing)
    : window(std::make_unique<vellumby::host::EngineWindow>(
          stubApi(), vellumby::host::engineProjectFromFolder(L"data"), timing)) {}

// Position and size are meant for 96 DPI; at 144 DPI the tests expect 15,15 and 1920x1080.
bool HostWindow::create() { return window->create(L"Vellumby", {10, 10}, {1280, 720}); }

bool HostWindow::waitUntilVisible() {
    return pumpUntil([this] { return handle() && IsWindowVisible(handle()); });
}

RECT windowRect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

TemporaryFolder::TemporaryFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    static int counter = 0;
    // The process id and the counter keep folders of parallel runs and of one run apart. A folder
    // left by an earlier process with the same id is emptied below.
    path_ = std::wstring(base) + L"vellumby-host-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // The overload with an error code does not throw for a file that cannot be removed; an
    // exception leaving a destructor would end the test program.
    std::filesystem::remove_all(path_, ignored);
}

std::wstring TemporaryFolder::write(const std::wstring& name, const std::string& bytes) const {
    const std::wstring path = path_ + L"\\" + name;
    // Binary mode keeps line feeds from becoming CR LF, so the file holds exactly the given bytes.
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace host_test

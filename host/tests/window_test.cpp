// The window around the engine: hidden creation, DPI scaling, the content view, the messages
// the window manager sends, and how the window ends.
#include "harness.h"
#include "host_test_support.h"

using namespace host_test;
using vellumby::host::EngineWindow;

namespace {

std::vector<long> placement(HWND window) {
    const RECT r = windowRect(window);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Records whether a window of the host's class was ever shown on this thread.
HHOOK showHook = nullptr;
bool hostWindowShown = false;

LRESULT CALLBACK watchShow(int code, WPARAM wparam, LPARAM lparam) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (code == HC_ACTION && message->message == WM_SHOWWINDOW && message->wParam) {
        wchar_t name[64] = {};
        GetClassNameW(message->hwnd, name, 64);
        if (lstrcmpW(name, vellumby::host::Win32Window::kClassName) == 0) hostWindowShown = true;
    }
    return CallNextHookEx(showHook, code, wparam, lparam);
}

EngineWindow::Timing quick() {
    EngineWindow::Timing timing;
    timing.firstFrameFallback = std::chrono::milliseconds(50);
    timing.closeBound = std::chrono::milliseconds(50);
    return timing;
}

}  // namespace

HOST_TEST(Window, IsCreatedHiddenAndShownWithTheFirstFrame) {
    clearRecords();
    HostWindow host;
    ASSERT_TRUE(host.create());
    EXPECT_FALSE(IsWindowVisible(host.handle()));
    ASSERT_TRUE(host.waitUntilVisible());
    RECT client{}, view{};
    GetClientRect(host.handle(), &client);
    GetClientRect(host.view(), &view);
    // The engine starts with the client area's size inside the window, the plug-ins register
    // in order, then the channel and the app's close requests, then the first frame is asked for.
    EXPECT_TRUE(recordedInOrder({"create " + std::to_string(client.right) + "x" +
                                     std::to_string(client.bottom) + " in " + "RUNNER_WIN32_WINDOW",
                                 "registrar cloud_core", "registrar sqlite3_library",
                                 "registrar url_launcher", "handler tessmark/image_utils",
                                 "close-request-callback", "next-frame-callback", "redraw",
                                 "frame 10,10,1280x720"}));
    // The module made its view a child of the window (the host did not reparent a window of
    // the module's own).
    EXPECT_TRUE(GetParent(host.view()) == host.handle());
    EXPECT_EQ(GetWindowLongW(host.view(), GWL_STYLE) & (WS_CHILD | WS_CAPTION),
              static_cast<LONG>(WS_CHILD));
    EXPECT_TRUE(recorded("project data\\assets|data\\icudtl.dat|data\\app.so||0|0"));
    // The view fills the client area.
    EXPECT_EQ(std::vector<long>({view.right, view.bottom}),
              std::vector<long>({client.right, client.bottom}));
    wchar_t title[32] = {};
    GetWindowTextW(host.handle(), title, 32);
    EXPECT_EQ(std::wstring(title), std::wstring(L"Vellumby"));
    EXPECT_EQ(GetWindowLongW(host.handle(), GWL_STYLE) & WS_OVERLAPPEDWINDOW,
              static_cast<LONG>(WS_OVERLAPPEDWINDOW));
}

HOST_TEST(Window, ScalesOriginAndSizeByTheMonitorDpi) {
    struct Row {
        const wchar_t* dpi;
        std::vector<long> placement;
    };
    const Row rows[] = {
        {L"96", {10, 10, 1280, 720}},
        {L"120", {12, 12, 1600, 900}},
        {L"144", {15, 15, 1920, 1080}},
        {L"168", {17, 17, 2240, 1260}},  // 17.5 is cut toward zero
    };
    for (const auto& row : rows) {
        harness::Context context("stub DPI " + harness::describe(std::wstring(row.dpi)));
        ScopedEnvironment dpi(L"VELLUMBY_STUB_DPI", row.dpi);
        HostWindow host;
        ASSERT_TRUE(host.create());
        EXPECT_EQ(placement(host.handle()), row.placement);
    }
}

// The monitor's DPI as the system reports it; the test script runs this with LogPixels at
// 120 and 144 and names the expected DPI in VELLUMBY_TEST_SYSTEM_DPI.
HOST_TEST(Window, FollowsTheSystemDpi) {
    wchar_t expected[16] = {};
    if (!GetEnvironmentVariableW(L"VELLUMBY_TEST_SYSTEM_DPI", expected, 16)) {
        std::printf("  (the system DPI is not set for this run)\n");
        return;
    }
    const long dpi = std::wcstol(expected, nullptr, 10);
    HostWindow host;
    ASSERT_TRUE(host.create());
    const double scale = dpi / 96.0;
    EXPECT_EQ(placement(host.handle()),
              std::vector<long>({static_cast<long>(10 * scale), static_cast<long>(10 * scale),
                                 static_cast<long>(1280 * scale), static_cast<long>(720 * scale)}));
}

HOST_TEST(Window, MovesToTheRectangleSuggestedForANewDpi) {
    HostWindow host;
    ASSERT_TRUE(host.create());
    ASSERT_TRUE(host.waitUntilVisible());
    HWND other = CreateWindowW(L"STATIC", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 50, 50,
                               nullptr, nullptr, nullptr, nullptr);
    SetForegroundWindow(other);
    RECT suggested{40, 60, 40 + 1920, 60 + 1080};
    SendMessageW(host.handle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                 reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(placement(host.handle()), std::vector<long>({40, 60, 1920, 1080}));
    // No activation and no change of the z-order.
    EXPECT_TRUE(GetForegroundWindow() != host.handle());
    RECT client{}, view{};
    GetClientRect(host.handle(), &client);
    GetClientRect(host.view(), &view);
    EXPECT_EQ(std::vector<long>({view.right, view.bottom}),
              std::vector<long>({client.right, client.bottom}));
    DestroyWindow(other);
}

HOST_TEST(Window, ResizingKeepsTheViewFillingTheClientArea) {
    clearRecords();
    HostWindow host;
    ASSERT_TRUE(host.create());
    SetWindowPos(host.handle(), nullptr, 0, 0, 900, 500, SWP_NOMOVE | SWP_NOZORDER);
    RECT client{}, view{};
    GetClientRect(host.handle(), &client);
    GetClientRect(host.view(), &view);
    EXPECT_EQ(std::vector<long>({view.right, view.bottom}),
              std::vector<long>({client.right, client.bottom}));
    EXPECT_EQ(placement(host.handle())[2], 900L);
    EXPECT_TRUE(recorded("message 0x0005"));  // the engine saw WM_SIZE first
}

HOST_TEST(Window, ActivationFocusesTheView) {
    HostWindow host;
    ASSERT_TRUE(host.create());
    ASSERT_TRUE(host.waitUntilVisible());
    SetFocus(nullptr);
    clearRecords();
    SendMessageW(host.handle(), WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_TRUE(GetFocus() == host.view());
    EXPECT_TRUE(recordedInOrder({"message 0x0006", "view-focused"}));
}

HOST_TEST(Window, FontChangeReloadsTheEngineFonts) {
    HostWindow host;
    ASSERT_TRUE(host.create());
    clearRecords();
    SendMessageW(host.handle(), WM_FONTCHANGE, 0, 0);
    EXPECT_EQ(records(), std::vector<std::string>({"message 0x001d", "fonts-reloaded"}));
}

HOST_TEST(Window, AMessageTheEngineHandlesGoesNoFurther) {
    ScopedEnvironment handle(L"VELLUMBY_STUB_HANDLE", L"0x0010");  // WM_CLOSE
    HostWindow host;
    ASSERT_TRUE(host.create());
    clearRecords();
    EXPECT_EQ(SendMessageW(host.handle(), WM_CLOSE, 0, 0), 0);
    pumpPending();
    EXPECT_TRUE(IsWindow(host.handle()));
    EXPECT_FALSE(recorded("close-requested"));
}

HOST_TEST(Window, AnEngineThatFailsLeavesNoWindow) {
    for (const wchar_t* failure : {L"controller", L"engine", L"view"}) {
        harness::Context context("stub fails at " + harness::describe(std::wstring(failure)));
        ScopedEnvironment fail(L"VELLUMBY_STUB_FAIL", failure);
        hostWindowShown = false;
        showHook = SetWindowsHookExW(WH_CALLWNDPROC, &watchShow, nullptr, GetCurrentThreadId());
        {
            HostWindow host;
            EXPECT_FALSE(host.create());
            host.window.reset();
            pumpPending();
        }
        UnhookWindowsHookEx(showHook);
        EXPECT_FALSE(hostWindowShown);
        EXPECT_TRUE(FindWindowW(vellumby::host::Win32Window::kClassName, nullptr) == nullptr);
    }
}

// An app module that never draws still gets its window shown after a while.
HOST_TEST(Window, IsShownWithoutAFrameAfterTheFallback) {
    ScopedEnvironment noFrame(L"VELLUMBY_STUB_NO_FRAME", L"1");
    clearRecords();
    HostWindow host(quick());
    ASSERT_TRUE(host.create());
    EXPECT_FALSE(IsWindowVisible(host.handle()));
    EXPECT_TRUE(host.waitUntilVisible());
    EXPECT_FALSE(recorded("frame"));
}

// Closing lets the app module finish (close its coordinator) before the window and the engine
// go, and then ends the message loop.
HOST_TEST(Window, ClosingWaitsForTheAppModule) {
    clearRecords();
    HostWindow host;
    ASSERT_TRUE(host.create());
    ASSERT_TRUE(host.waitUntilVisible());
    host.window->setQuitWhenClosed(true);
    PostMessageW(host.handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(pumpUntilQuit(), std::optional<int>(0));
    EXPECT_TRUE(host.handle() == nullptr);
    EXPECT_TRUE(recordedInOrder({"message 0x0010", "close-requested", "close-done",
                                 "handler-removed tessmark/image_utils", "controller-destroyed"}));
}

// The app's own exit: the module asks its host, which closes as for the user's close.
HOST_TEST(Window, TheAppAskingToCloseClosesThroughTheHandshake) {
    ScopedEnvironment exit(L"VELLUMBY_STUB_EXIT_AFTER_FRAME", L"1");
    clearRecords();
    HostWindow host;
    ASSERT_TRUE(host.create());
    host.window->setQuitWhenClosed(true);
    EXPECT_EQ(pumpUntilQuit(), std::optional<int>(0));
    EXPECT_TRUE(host.handle() == nullptr);
    EXPECT_TRUE(recordedInOrder({"exit-requested", "message 0x0010", "close-requested",
                                 "close-done", "controller-destroyed"}));
}

HOST_TEST(Window, ClosingIsBoundedWhenTheAppModuleNeverFinishes) {
    ScopedEnvironment hang(L"VELLUMBY_STUB_CLOSE", L"hang");
    clearRecords();
    HostWindow host(quick());
    ASSERT_TRUE(host.create());
    PostMessageW(host.handle(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(pumpUntil([&] { return host.handle() == nullptr; }));
    EXPECT_TRUE(recordedInOrder({"close-requested", "controller-destroyed"}));
    EXPECT_FALSE(recorded("close-done"));
}

// A logoff ends the process right after WM_ENDSESSION: the app module closes before it returns.
HOST_TEST(Window, SessionEndClosesTheAppModuleBeforeReturning) {
    HostWindow host;
    ASSERT_TRUE(host.create());
    ASSERT_TRUE(host.waitUntilVisible());
    clearRecords();
    EXPECT_EQ(SendMessageW(host.handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), 1);
    EXPECT_EQ(records(), std::vector<std::string>({"message 0x0011"}));

    // The session goes on: nothing closes.
    SendMessageW(host.handle(), WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    EXPECT_FALSE(recorded("close-requested"));

    SendMessageW(host.handle(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_TRUE(recordedInOrder({"message 0x0016", "close-requested", "close-done"}));
}

HOST_TEST(Window, SessionEndIsBoundedWhenTheAppModuleNeverFinishes) {
    ScopedEnvironment hang(L"VELLUMBY_STUB_CLOSE", L"hang");
    HostWindow host(quick());
    ASSERT_TRUE(host.create());
    clearRecords();
    SendMessageW(host.handle(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_TRUE(recorded("close-requested"));
    EXPECT_FALSE(recorded("close-done"));
}

HOST_TEST(Window, TheClassIsRegisteredWhileAWindowObjectLives) {
    WNDCLASSW info{};
    {
        HostWindow host;
        ASSERT_TRUE(host.create());
        EXPECT_TRUE(GetClassInfoW(GetModuleHandleW(nullptr),
                                  vellumby::host::Win32Window::kClassName, &info));
        EXPECT_TRUE(info.hIcon != nullptr);
        EXPECT_EQ(info.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
    }
    EXPECT_FALSE(
        GetClassInfoW(GetModuleHandleW(nullptr), vellumby::host::Win32Window::kClassName, &info));
}

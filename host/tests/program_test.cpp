// The program itself, started as a user starts it, with the stub as its app module; the stub
// writes what it saw to a log file.
#include <filesystem>
#include <fstream>

#include "harness.h"
#include "host_test_support.h"

using namespace host_test;

namespace {

struct Run {
    // This start value differs from the 0 and 1 the tests expect, so a program that never started
    // cannot look like a finished one.
    DWORD exitCode = STILL_ACTIVE;
    std::vector<std::string> log;
};

// Starts the program with `arguments` after its quoted path and waits for it to end.
Run runProgram(const std::wstring& program, const std::wstring& arguments) {
    // Declared first and so destroyed last: the log inside is read before the folder goes.
    TemporaryFolder folder;
    const std::wstring log = folder.path() + L"\\stub.log";
    // Has to be set before CreateProcessW, which passes this process's environment on because its
    // environment argument is null.
    ScopedEnvironment logTo(L"VELLUMBY_STUB_LOG", log.c_str());
    // The quotes keep a path with spaces together as the first argument. The string is not const
    // because CreateProcessW may write into the buffer.
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    Run run;
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        harness::fail(__FILE__, __LINE__, "the program could not be started");
        return run;
    }
    // A program that hangs is reported and then ended, so that it does not outlive the test and
    // hold the log open.
    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 99);
        harness::fail(__FILE__, __LINE__, "the program did not end");
    }
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::ifstream in{std::filesystem::path(log)};
    for (std::string line; std::getline(in, line);) run.log.push_back(line);
    return run;
}

std::wstring program() { return vellumby::host::programFolder() + L"Vellumby.exe"; }

// The same cursor search as recordedInOrder, but over the log of another process, whose records
// this process cannot ask for.
bool inOrder(const std::vector<std::string>& log, const std::vector<std::string>& entries) {
    size_t next = 0;
    for (const auto& line : log)
        if (next < entries.size() && line == entries[next]) ++next;
    return next == entries.size();
}

bool contains(const std::vector<std::string>& log, const std::string& entry) {
    return inOrder(log, {entry});
}

}  // namespace

HOST_TEST(Program, EndsWithOneAndNoWindowWhenTheEngineFails) {
    // The started program inherits this setting, as it does the ones in the tests below. The
    // controller must be destroyed even though creation failed, and no first frame may be asked
    // for.
    ScopedEnvironment fail(L"VELLUMBY_STUB_FAIL", L"view");
    const auto run = runProgram(program(), L"");
    EXPECT_EQ(run.exitCode, DWORD{1});
    EXPECT_TRUE(contains(run.log, "create-failed"));
    EXPECT_FALSE(contains(run.log, "next-frame-callback"));
    EXPECT_TRUE(contains(run.log, "controller-destroyed"));
}

HOST_TEST(Program, EndsWithOneWithoutItsAppModule) {
    TemporaryFolder folder;
    // The copy stands alone in an empty folder, so there is no data\app.so beside it to load.
    const std::wstring copy = folder.path() + L"\\Vellumby.exe";
    ASSERT_TRUE(CopyFileW(program().c_str(), copy.c_str(), FALSE));
    EXPECT_EQ(runProgram(copy, L"").exitCode, DWORD{1});
}

HOST_TEST(Program, EndsWithZeroWhenClosedAfterTheAppModuleFinished) {
    ScopedEnvironment close(L"VELLUMBY_STUB_CLOSE_AFTER_FRAME", L"1");
    const auto run = runProgram(program(), L"");
    EXPECT_EQ(run.exitCode, DWORD{0});
    // 0x0010 is WM_CLOSE. The app module has to report that it is done before the channel handler
    // is removed and the controller destroyed.
    EXPECT_TRUE(
        inOrder(run.log, {"frame 10,10,1280x720", "message 0x0010", "close-requested", "close-done",
                          "handler-removed tessmark/image_utils", "controller-destroyed"}));
}

HOST_TEST(Program, OpensItsWindowScaledToTheMonitorDpi) {
    ScopedEnvironment close(L"VELLUMBY_STUB_CLOSE_AFTER_FRAME", L"1");
    ScopedEnvironment dpi(L"VELLUMBY_STUB_DPI", L"144");
    const auto run = runProgram(program(), L"");
    EXPECT_EQ(run.exitCode, DWORD{0});
    // 144 / 96 is 1.5, so 10 becomes 15, 1280 becomes 1920 and 720 becomes 1080.
    EXPECT_TRUE(contains(run.log, "frame 15,15,1920x1080"));
}

HOST_TEST(Program, HandsItsArgumentsToTheEngineInUtf8) {
    ScopedEnvironment close(L"VELLUMBY_STUB_CLOSE_AFTER_FRAME", L"1");
    // \xD800 is half of a surrogate pair and has no UTF-8 form. The argument holding it is
    // expected as an empty one, not dropped, so the later arguments keep their positions. The last
    // letter becomes the two bytes D0 B6.
    const auto run = runProgram(program(), L"one \"two words\" x\xD800 \u0436");
    EXPECT_EQ(run.exitCode, DWORD{0});
    EXPECT_TRUE(inOrder(
        run.log, {"argument [one]", "argument [two words]", "argument []", "argument [\xD0\xB6]"}));
    // inOrder lets other lines lie between, so the count is what proves that nothing more is
    // passed on, such as the program's own path.
    EXPECT_EQ(std::count_if(run.log.begin(), run.log.end(),
                            [](const std::string& line) { return line.rfind("argument", 0) == 0; }),
              4);
}

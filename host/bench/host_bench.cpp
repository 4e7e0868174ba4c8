// Benchmarks of the Windows host under the same conditions as their baselines, in one run:
// - start to visible window: Vellumby.exe (with the stub app module) against a bare program
//   that only shows a window;
// - "pasteImage" of a 4000 x 3000 bitmap against encoding the same bitmap to PNG directly.
// Prints the median times and their ratios. Run by scripts/bench-windows, never by CI.
#include <initguid.h>
#include <wincodec.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "clipboard_image.h"
#include "host_test_support.h"

using namespace host_test;
using Clock = std::chrono::steady_clock;

namespace {

// Odd counts give the median a true middle: of 21 sorted times, index 21 / 2 = 10 has ten on
// either side.
constexpr int kStartRounds = 21;
constexpr int kPasteRounds = 5;

// Takes a copy, so sorting leaves the caller's samples in order. The list must not be empty; an
// even count would give the upper of the two middle values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Carries the process to look for into findVisible and the window it found back out; window stays
// null until there is a match.
struct FoundWindow {
    DWORD process;
    HWND window;
};

// EnumWindows passes the top-level windows of every process, hence the check of the process id.
// FALSE stops the enumeration at the first match, TRUE goes on to the next window.
BOOL CALLBACK findVisible(HWND window, LPARAM found) {
    auto* target = reinterpret_cast<FoundWindow*>(found);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == target->process && IsWindowVisible(window)) {
        target->window = window;
        return FALSE;
    }
    return TRUE;
}

// Milliseconds from starting the program to its first visible top-level window.
double startToVisible(const std::wstring& program) {
    // Quoted so that a path with spaces stays one argument, and kept in a string of its own
    // because CreateProcessW may write to the command-line buffer.
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const auto start = Clock::now();
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        std::fprintf(stderr, "cannot start %ls\n", program.c_str());
        std::exit(2);
    }
    FoundWindow found{process.dwProcessId, nullptr};
    while (!found.window) {
        EnumWindows(&findVisible, reinterpret_cast<LPARAM>(&found));
        if (!found.window) {
            // The wait of 1 ms paces the polling, which bounds how finely the time is resolved,
            // and also notices a program that ended early, which would otherwise keep the loop
            // running forever.
            if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0) {
                std::fprintf(stderr, "%ls ended without a window\n", program.c_str());
                std::exit(2);
            }
        }
    }
    // Read before the window is closed, so that shutting down does not count. The wait of up to 30
    // s then lets the program end before the next one is started and timed.
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    PostMessageW(found.window, WM_CLOSE, 0, 0);
    WaitForSingleObject(process.hProcess, 30000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return elapsed;
}

HBITMAP largeBitmap(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height makes the rows run from the top down, so that pixel (x, y) lies at y *
    // width + x; at 32 bits a pixel the rows need no padding.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // For example, (0, 0) falls in a light tile, while (40, 0) gives 1 % 5, a dark one: 0x202830 +
    // 5 * 0x10101 = 0x252D35.
    auto* pixels = static_cast<std::uint32_t*>(bits);
    // A screenshot-like picture: flat areas with some detail.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[y * width + x] =
                ((x / 40 + y / 30) % 5 == 0) ? 0x00F0F0F0u : 0x00202830u + (x % 7) * 0x10101u;
    return bitmap;
}

// The baseline: the imaging component encodes the bitmap to PNG in memory.
std::size_t encodeDirectly(HBITMAP bitmap) {
    IWICImagingFactory* factory = nullptr;
    CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                     IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
    IWICBitmap* source = nullptr;
    // The pixels of largeBitmap have a zero top byte, so reading it as alpha would make the
    // picture fully transparent.
    factory->CreateBitmapFromHBITMAP(bitmap, nullptr, WICBitmapIgnoreAlpha, &source);
    IStream* stream = nullptr;
    // TRUE ties the memory to the stream: the last Release frees it, so the size has to be read
    // before that.
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    IWICBitmapEncoder* encoder = nullptr;
    factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder);
    encoder->Initialize(stream, WICBitmapEncoderNoCache);
    IWICBitmapFrameEncode* frame = nullptr;
    IPropertyBag2* options = nullptr;
    encoder->CreateNewFrame(&frame, &options);
    frame->Initialize(options);
    UINT width = 0, height = 0;
    source->GetSize(&width, &height);
    frame->SetSize(width, height);
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    // The format goes in and out: the encoder may replace it with the nearest one it supports.
    frame->SetPixelFormat(&format);
    frame->WriteSource(source, nullptr);
    // The frame is committed before the encoder, and the size is read only after both, when the
    // PNG is complete.
    frame->Commit();
    encoder->Commit();
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    frame->Release();
    options->Release();
    encoder->Release();
    stream->Release();
    source->Release();
    factory->Release();
    return static_cast<std::size_t>(stat.cbSize.QuadPart);
}

}  // namespace

int wmain() {
    // COM has to be initialised on this thread before encodeDirectly can create the imaging
    // factory.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::wstring folder = vellumby::host::programFolder();

    std::vector<double> host, bare;
    // The two programs take turns, so that a slow spell of the machine falls on both rather than
    // on one.
    for (int round = 0; round < kStartRounds; ++round) {
        bare.push_back(startToVisible(folder + L"bare_window.exe"));
        host.push_back(startToVisible(folder + L"Vellumby.exe"));
    }
    const double hostStart = median(host), bareStart = median(bare);
    std::printf("start to visible window: Vellumby %.1f ms, bare window %.1f ms\n", hostStart,
                bareStart);

    HostWindow window;
    if (!window.create()) return 2;
    std::vector<double> pasted, direct;
    std::size_t pastedSize = 0, directSize = 0;
    for (int round = 0; round < kPasteRounds; ++round) {
        HBITMAP bitmap = largeBitmap(4000, 3000);
        auto start = Clock::now();
        // Encoded before the bitmap goes to the clipboard, as it is no longer this program's to
        // use afterwards.
        directSize = encodeDirectly(bitmap);
        direct.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

        OpenClipboard(window.handle());
        // Also frees the bitmap that the previous round left on the clipboard.
        EmptyClipboard();
        SetClipboardData(CF_BITMAP, bitmap);  // the clipboard owns it from here
        // Closed before the timed call, since a clipboard held open can keep others from opening
        // it.
        CloseClipboard();
        start = Clock::now();
        const auto reply = callImageChannel("pasteImage");
        pasted.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // No reply, or one without "bytes", counts as size 0; the sizes printed and the exit code
        // come from the last round.
        const auto* bytes = reply && reply->value.find("bytes")
                                ? reply->value.find("bytes")->get<method_codec::Bytes>()
                                : nullptr;
        pastedSize = bytes ? bytes->size() : 0;
    }
    const double pasteTime = median(pasted), directTime = median(direct);
    std::printf(
        "pasteImage of 4000 x 3000: %.1f ms (%zu bytes), WIC directly %.1f ms (%zu bytes)\n",
        pasteTime, pastedSize, directTime, directSize);
    // The targets are only printed: 30 ms against 20 ms shows 1.50x, and missing a target does not
    // change the exit code.
    std::printf("start-up ratio (target 1.5x): %.2fx\n", hostStart / bareStart);
    std::printf("paste ratio (target 1.2x): %.2fx\n", pasteTime / directTime);
    CoUninitialize();
    return pastedSize > 0 ? 0 : 1;
}

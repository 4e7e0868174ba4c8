// "pasteImage" on the image channel, called through the stub as the app module calls it, over
// a clipboard that each test fills itself.
#include <initguid.h>
#include <shlobj.h>
#include <wincodec.h>

#include <cstring>
#include <thread>

#include "clipboard_image.h"
#include "harness.h"
#include "host_test_support.h"
#include "image_channel.h"

using namespace host_test;
using method_codec::ReplyKind;
using method_codec::Value;
namespace rules = image_source_rules;

namespace {

// One 32-bit value for each pixel, row after row without padding, so the pixel at (x, y) is at y *
// width + x.
struct Decoded {
    UINT width = 0;
    UINT height = 0;
    std::vector<std::uint32_t> pixels;  // BGRA
};

// Releases its interface when it goes out of scope. The pointer is public because the creation
// functions write through its address. Do not copy one: both copies would release the same
// reference.
template <typename T>
struct Com {
    T* p = nullptr;
    ~Com() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
};

// Decodes PNG bytes with the imaging component into 32-bit BGRA pixels.
std::optional<Decoded> decodePng(const std::vector<std::uint8_t>& png) {
    // This needs COM initialised on the calling thread; without it the factory cannot be created
    // and the function returns no value.
    Com<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&factory.p))))
        return std::nullopt;
    // The stream reads straight from the caller's vector without copying it, so the vector has to
    // outlive the stream.
    Com<IWICStream> stream;
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    Com<IWICFormatConverter> converter;
    Decoded out;
    // The chain stops at the first failure, so no step uses an interface that an earlier one did
    // not deliver. The order is fixed: stream, decoder, frame, then the converter to BGRA.
    if (FAILED(factory->CreateStream(&stream.p)) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(png.data()),
                                            static_cast<DWORD>(png.size()))) ||
        FAILED(factory->CreateDecoderFromStream(stream.p, &GUID_ContainerFormatPng,
                                                WICDecodeMetadataCacheOnDemand, &decoder.p)) ||
        FAILED(decoder->GetFrame(0, &frame.p)) || FAILED(frame->GetSize(&out.width, &out.height)) ||
        FAILED(factory->CreateFormatConverter(&converter.p)) ||
        FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                     nullptr, 0, WICBitmapPaletteTypeCustom)))
        return std::nullopt;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    // The stride is exactly four bytes a pixel, which matches the unpadded vector: a 37 pixel wide
    // image has rows of 148 bytes.
    if (FAILED(converter->CopyPixels(nullptr, out.width * 4,
                                     static_cast<UINT>(out.pixels.size() * 4),
                                     reinterpret_cast<BYTE*>(out.pixels.data()))))
        return std::nullopt;
    return out;
}

// The pixel of the test pattern at (x, y); its alpha is half, which a paste must not keep.
std::uint32_t patternPixel(int x, int y) {
    // Red follows x, green follows y and blue their sum, so swapped channels, flipped rows or
    // exchanged axes all show up as wrong pixels. The pixel at (1, 1) is 0x80070D02: red 7, green
    // 13, blue 2.
    return 0x80000000u | (static_cast<std::uint32_t>(x * 7 % 256) << 16) |
           (static_cast<std::uint32_t>(y * 13 % 256) << 8) |
           static_cast<std::uint32_t>((x + y) % 256);
}

// A top-down 32-bit DIB section with the test pattern.
HBITMAP patternBitmap(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height puts the top row first in memory, so the fill loop and expectPattern count
    // y in the same direction.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* pixels = static_cast<std::uint32_t*>(bits);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels[y * width + x] = patternPixel(x, y);
    return bitmap;
}

// The clipboard takes only movable memory for such data. After a successful SetClipboardData the
// block belongs to the system, so the tests do not free it.
HGLOBAL globalOf(const void* data, std::size_t size) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
    return block;
}

// A copied file list as Explorer puts it on the clipboard.
HGLOBAL dropFilesOf(const std::vector<std::wstring>& paths) {
    // Each path ends with a null, and one more null ends the list. A single path of 10 characters
    // becomes 12 characters, or 24 bytes, after the header.
    std::wstring list;
    for (const auto& path : paths) list += path + L'\0';
    list += L'\0';
    std::vector<std::uint8_t> block(sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
    auto* header = reinterpret_cast<DROPFILES*>(block.data());
    // The offset from the start of the block to the first path; the flag below says that the paths
    // are wide characters.
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    std::memcpy(block.data() + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
    return globalOf(block.data(), block.size());
}

struct ClipboardItem {
    UINT format;
    HANDLE data;
};

// The system gives the same number for the same name each time, so this can be called wherever the
// format is needed.
UINT pngFormat() { return RegisterClipboardFormatW(L"PNG"); }

void fillClipboard(HWND owner, const std::vector<ClipboardItem>& items) {
    ASSERT_TRUE(OpenClipboard(owner));
    // Emptying does more than clear: it makes the window the clipboard's owner, which must happen
    // before data is placed. An empty item list therefore leaves an empty clipboard.
    EmptyClipboard();
    for (const auto& item : items) SetClipboardData(item.format, item.data);
    CloseClipboard();
}

HGLOBAL textOf(const wchar_t* text) {
    // The length is in bytes and includes the closing null, which the text format requires.
    return globalOf(text, (lstrlenW(text) + 1) * sizeof(wchar_t));
}

// Both members are empty when the reply was null, and also when its form was wrong; in the second
// case an expectation has already failed.
struct Pasted {
    std::optional<std::vector<std::uint8_t>> bytes;
    std::optional<std::string> extension;
};

// Calls "pasteImage" and checks the reply's form: a success with null or with exactly a byte
// array under "bytes" and a text under "extension".
Pasted paste() {
    const auto reply = callImageChannel("pasteImage");
    Pasted pasted;
    // The expectations return whether they held, so a missing reply ends the function here instead
    // of being read.
    if (!EXPECT_TRUE(reply.has_value()) || !EXPECT_TRUE(reply->kind == ReplyKind::success))
        return pasted;
    if (reply->value.isNull()) return pasted;
    const auto* map = reply->value.get<method_codec::Map>();
    // Exactly two entries are allowed, so an extra key in the reply fails the test even if both
    // expected ones are right.
    if (!EXPECT_TRUE(map != nullptr) || !EXPECT_EQ(map->size(), std::size_t{2})) return pasted;
    const Value* bytes = reply->value.find("bytes");
    const Value* extension = reply->value.find("extension");
    if (!EXPECT_TRUE(bytes && bytes->get<method_codec::Bytes>()) ||
        !EXPECT_TRUE(extension && extension->get<std::string>()))
        return pasted;
    pasted.bytes = *bytes->get<method_codec::Bytes>();
    pasted.extension = *extension->get<std::string>();
    return pasted;
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

void expectPattern(const std::vector<std::uint8_t>& png, int width, int height) {
    const auto decoded = decodePng(png);
    if (!EXPECT_TRUE(decoded.has_value())) return;
    EXPECT_EQ(std::vector<UINT>({decoded->width, decoded->height}),
              std::vector<UINT>({static_cast<UINT>(width), static_cast<UINT>(height)}));
    // Wrong pixels are counted, so a broken image gives one failed expectation and not one for
    // each pixel.
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (decoded->pixels[y * width + x] != (patternPixel(x, y) | 0xFF000000u)) ++wrong;
    EXPECT_EQ(wrong, 0);
    // Nothing follows the PNG's closing chunk.
    const std::vector<std::uint8_t> iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    // The size check comes first, so that stepping back 12 bytes from the end stays inside the
    // data.
    EXPECT_TRUE(png.size() >= iend.size() &&
                std::equal(iend.begin(), iend.end(), png.end() - iend.size()));
}

}  // namespace

HOST_TEST(Clipboard, PngDataComesBeforeABitmap) {
    HostWindow host;
    ASSERT_TRUE(host.create());
    // Only the start looks like a PNG; the rest could not be decoded. Getting these bytes back
    // unchanged shows that they were passed on and not encoded again.
    const std::string png = "\x89PNG\r\n\x1a\n-the-clipboard's-own-bytes";
    fillClipboard(host.handle(), {{pngFormat(), globalOf(png.data(), png.size())},
                                  {CF_BITMAP, patternBitmap(8, 4)}});
    const auto pasted = paste();
    EXPECT_EQ(pasted.bytes, std::optional(bytesOf(png)));
    EXPECT_EQ(pasted.extension, std::optional<std::string>(".png"));
}

HOST_TEST(Clipboard, ABitmapBecomesAPngWithoutTransparency) {
    HostWindow host;
    ASSERT_TRUE(host.create());
    // Width and height differ, so an exchange of the two would be noticed.
    fillClipboard(host.handle(), {{CF_BITMAP, patternBitmap(37, 23)}});
    const auto pasted = paste();
    ASSERT_TRUE(pasted.bytes.has_value());
    EXPECT_EQ(pasted.extension, std::optional<std::string>(".png"));
    expectPattern(*pasted.bytes, 37, 23);
}

HOST_TEST(Clipboard, OversizePngDataIsSkippedForTheBitmap) {
    HostWindow host;
    ASSERT_TRUE(host.create());
    // One byte over the limit. The pattern in the result proves that the answer came from the
    // bitmap and that the oversize data did not end the search.
    const std::string png(rules::kMaxImageBytes + 1, 'P');
    fillClipboard(host.handle(), {{pngFormat(), globalOf(png.data(), png.size())},
                                  {CF_BITMAP, patternBitmap(5, 5)}});
    const auto pasted = paste();
    ASSERT_TRUE(pasted.bytes.has_value());
    expectPattern(*pasted.bytes, 5, 5);
}

HOST_TEST(Clipboard, CopiedFilesYieldTheFirstReadableImage) {
    TemporaryFolder folder;
    const auto jpeg = folder.write(L"HOLIDAY.JPG", "jpeg-bytes");
    const auto text = folder.write(L"notes.txt", "some text");
    const auto png = folder.write(L"shot.png", "png-bytes");
    const auto dotPng = folder.write(L".png", "hidden");
    const auto gif = folder.write(L"anim.gif", "gif-bytes");
    const auto empty = folder.write(L"empty.png", "");
    const auto huge = folder.write(L"huge.png", std::string(rules::kMaxImageBytes + 1, 'h'));
    const auto largest = folder.write(L"largest.bmp", std::string(rules::kMaxImageBytes, 'b'));
    const auto webp = folder.write(L"small.webp", "webp-bytes");
    // The name ends like an image's, so only the attempt to read it can rule the folder out.
    const std::wstring directory = folder.path() + L"\\folder.png";
    CreateDirectoryW(directory.c_str(), nullptr);
    const std::wstring missing = folder.path() + L"\\missing.png";

    struct Row {
        const char* name;
        std::vector<std::wstring> files;
        std::optional<std::string> bytes;
        std::optional<std::string> extension;
    };
    // The rows show the rules for a file list: the extension is matched without regard to case and
    // returned in lower case, a name that is nothing but ".png" does not count as having one, and
    // an empty, oversize or unreadable file is passed over for the next.
    const Row rows[] = {
        {"a JPEG in capitals", {jpeg}, "jpeg-bytes", ".jpg"},
        {"text first, then PNG", {text, png}, "png-bytes", ".png"},
        {"a file named only .png", {dotPng, gif}, "gif-bytes", ".gif"},
        {"0 bytes", {empty}, std::nullopt, std::nullopt},
        {"10 MiB + 1", {huge}, std::nullopt, std::nullopt},
        {"10 MiB + 1, then a small one", {huge, webp}, "webp-bytes", ".webp"},
        {"a folder and a missing file", {directory, missing}, std::nullopt, std::nullopt},
        {"only text", {text}, std::nullopt, std::nullopt},
    };
    HostWindow host;
    ASSERT_TRUE(host.create());
    for (const auto& row : rows) {
        harness::Context context(row.name);
        // Each fill empties the clipboard first, so nothing from the row before can answer for
        // this one.
        fillClipboard(host.handle(), {{CF_HDROP, dropFilesOf(row.files)}});
        const auto pasted = paste();
        EXPECT_EQ(pasted.bytes, row.bytes ? std::optional(bytesOf(*row.bytes)) : std::nullopt);
        EXPECT_EQ(pasted.extension, row.extension);
    }

    harness::Context context("exactly 10 MiB");
    // The limit itself is still accepted; together with the row one byte above it, this pins the
    // boundary down.
    fillClipboard(host.handle(), {{CF_HDROP, dropFilesOf({largest})}});
    const auto pasted = paste();
    // Only the length is compared, with 0 standing for no bytes at all.
    EXPECT_EQ(pasted.bytes ? pasted.bytes->size() : 0, rules::kMaxImageBytes);
    EXPECT_EQ(pasted.extension, std::optional<std::string>(".bmp"));
}

HOST_TEST(Clipboard, FilesWithoutAnImageLeaveTheBitmapToAnswer) {
    TemporaryFolder folder;
    const auto text = folder.write(L"notes.txt", "some text");
    HostWindow host;
    ASSERT_TRUE(host.create());
    // The text file alone yields nothing, so the search has to go on to the bitmap and not stop at
    // the first format present.
    fillClipboard(host.handle(),
                  {{CF_HDROP, dropFilesOf({text})}, {CF_BITMAP, patternBitmap(3, 2)}});
    const auto pasted = paste();
    ASSERT_TRUE(pasted.bytes.has_value());
    expectPattern(*pasted.bytes, 3, 2);
}

HOST_TEST(Clipboard, TextOrNothingAnswersNull) {
    HostWindow host;
    ASSERT_TRUE(host.create());
    fillClipboard(host.handle(), {{CF_UNICODETEXT, textOf(L"just words")}});
    EXPECT_FALSE(paste().bytes.has_value());
    fillClipboard(host.handle(), {});
    EXPECT_FALSE(paste().bytes.has_value());
}

// The clipboard is not filled here, since the answer depends on the method's name alone.
HOST_TEST(Clipboard, OtherMethodsAreNotImplemented) {
    HostWindow host;
    ASSERT_TRUE(host.create());
    const auto reply = callImageChannel("pasteFile");
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->kind == ReplyKind::notImplemented);
}

namespace {

// Another program holding the clipboard: a thread that opens it and lets go when told.
struct ClipboardHolder {
    // The events are manual-reset and start unset: once signalled they stay so, and a wait that
    // begins after the signal returns at once.
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread thread;

    // Returns only after the thread has tried to open the clipboard, so a paste that follows meets
    // it already held.
    ClipboardHolder() {
        thread = std::thread([this] {
            // The thread that opens the clipboard also has to close it, which is why the release
            // is signalled to this thread and not done by the test.
            OpenClipboard(nullptr);
            SetEvent(held);
            WaitForSingleObject(release, INFINITE);
            CloseClipboard();
            SetEvent(released);
        });
        WaitForSingleObject(held, INFINITE);
    }
    ~ClipboardHolder() {
        // Setting the event again does no harm if the test has already released the clipboard. The
        // join comes before the handles are closed, because the thread still uses them.
        SetEvent(release);
        thread.join();
        CloseHandle(held);
        CloseHandle(release);
        CloseHandle(released);
    }
};

// The pause hook is a plain function without captures, so the holder and the counter it works with
// are kept here.
ClipboardHolder* holder = nullptr;
int pauses = 0;

// The first pause between two tries is when the other program lets go.
void releaseOnFirstPause() {
    // Waits until the clipboard is really closed before returning. The next try then succeeds,
    // which is why the test can expect exactly one pause.
    if (++pauses == 1) {
        SetEvent(holder->release);
        WaitForSingleObject(holder->released, INFINITE);
    }
}

void countPause() { ++pauses; }

}  // namespace

HOST_TEST(Clipboard, ABrieflyBusyClipboardIsTriedAgain) {
    HostWindow host;
    ASSERT_TRUE(host.create());
    const std::string png = "\x89PNG-busy";
    // Filled before the holder starts, since the holder would keep the test itself from opening
    // the clipboard.
    fillClipboard(host.handle(), {{pngFormat(), globalOf(png.data(), png.size())}});

    ClipboardHolder busy;
    holder = &busy;
    pauses = 0;
    const auto previous = vellumby::host::replaceClipboardRetryPause(&releaseOnFirstPause);
    const auto pasted = paste();
    // The earlier pause is put back before anything is checked, so later tests do not run with
    // this one.
    vellumby::host::replaceClipboardRetryPause(previous);
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(pasted.bytes, std::optional(bytesOf(png)));
}

HOST_TEST(Clipboard, AClipboardThatStaysBusyAnswersNull) {
    HostWindow host;
    ASSERT_TRUE(host.create());
    const std::string png = "\x89PNG-busy";
    fillClipboard(host.handle(), {{pngFormat(), globalOf(png.data(), png.size())}});

    ClipboardHolder busy;
    pauses = 0;
    const auto previous = vellumby::host::replaceClipboardRetryPause(&countPause);
    const auto pasted = paste();
    vellumby::host::replaceClipboardRetryPause(previous);
    // Pauses lie only between tries, so there is one fewer: five tries would make four pauses.
    EXPECT_EQ(pauses, vellumby::host::kClipboardOpenTries - 1);
    EXPECT_FALSE(pasted.bytes.has_value());
}

// A memory stream's block may be longer than the stream: only the written bytes are the PNG.
HOST_TEST(Clipboard, StreamBytesEndWhereTheStreamEnds) {
    HBITMAP bitmap = patternBitmap(6, 6);
    const auto image = vellumby::host::imageFromBitmap(bitmap);
    // The bitmap is gone before the image is looked at, so the result has to stand on its own.
    DeleteObject(bitmap);
    ASSERT_TRUE(image.has_value());
    const auto& png = image->bytes;

    IStream* stream = nullptr;
    // TRUE hands the memory block to the stream, which frees it on its last release; the test must
    // not free it.
    ASSERT_TRUE(SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)));
    ULONG written = 0;
    stream->Write(png.data(), static_cast<ULONG>(png.size()), &written);
    HGLOBAL block = nullptr;
    GetHGlobalFromStream(stream, &block);
    // The block grows past the stream's end, as the system's allocator may leave it.
    ASSERT_TRUE(GlobalReAlloc(block, png.size() + 4096, GMEM_MOVEABLE) == block);
    // Checks the test's own setup: without a block longer than the stream, the comparison below
    // would prove nothing.
    EXPECT_TRUE(GlobalSize(block) > png.size());

    // Read before the stream is released, since the release also frees the block behind it.
    const auto bytes = vellumby::host::acceptedStreamBytes(stream);
    stream->Release();
    EXPECT_EQ(bytes, std::optional(png));
    expectPattern(png, 6, 6);
}

// Bytes that do not form a call must still produce a reply that can be decoded, carrying an error
// code, and not an empty answer.
HOST_TEST(Clipboard, AnUnreadableCallIsAnsweredWithAnError) {
    const std::vector<std::uint8_t> garbage = {0xFF, 0xFF, 0xFF, 0x7F, 'x'};
    const auto answer = vellumby::host::answerImageCall(garbage.data(), garbage.size(), nullptr);
    const auto reply = method_codec::decodeReply(answer.data(), answer.size());
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->kind == ReplyKind::error);
    EXPECT_EQ(reply->errorCode, std::string("malformed_call"));
}

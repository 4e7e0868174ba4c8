/*
 * Fetches an image from the Windows clipboard or encodes a bitmap handle as PNG.
 * readClipboardImage holds the clipboard open while firstImage calls the readers in turn; they
 * return copies, which stay valid after it closes. Bitmaps go through WIC into a memory stream, so
 * COM must be initialised on the calling thread. imageFromDroppedFiles does not open the clipboard
 * itself: its caller must have it open.
 */
#include "clipboard_image.h"

#include <initguid.h>
#include <shellapi.h>
#include <wincodec.h>

#include <string>

namespace vellumby::host {
namespace {

void sleepBetweenTries() { Sleep(kClipboardRetryPauseMs); }

ClipboardRetryPause retryPause = &sleepBetweenTries;

// The clipboard, open for as long as this object lives.
class OpenClipboardScope {
public:
    explicit OpenClipboardScope(HWND window) {
        // Opening fails while another window holds the clipboard. The pause comes before each try
        // but the first, so 3 tries would cost 2 pauses and the last failure returns at once.
        for (int attempt = 0; attempt < kClipboardOpenTries; ++attempt) {
            if (attempt > 0) retryPause();
            if (OpenClipboard(window)) {
                open_ = true;
                return;
            }
        }
    }
    ~OpenClipboardScope() {
        if (open_) CloseClipboard();
    }
    // A copy would close the clipboard a second time.
    OpenClipboardScope(const OpenClipboardScope&) = delete;
    OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;

    bool isOpen() const { return open_; }

private:
    bool open_ = false;
};

// Holds one COM reference.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() {
        if (p_) p_->Release();
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    // Overwrites the pointer without releasing it, so pass it only from a ComRef that is still
    // empty.
    T** put() { return &p_; }
    void** putVoid() { return reinterpret_cast<void**>(&p_); }

private:
    T* p_ = nullptr;
};

// Copies a locked global memory block of exactly `size` bytes (no more than it holds).
std::optional<std::vector<std::uint8_t>> copyGlobal(HGLOBAL block, SIZE_T size) {
    // GlobalSize gives 0 for an invalid handle, which is refused too because an accepted size is
    // at least 1.
    if (!image_source_rules::isAcceptedImageSize(size) || GlobalSize(block) < size)
        return std::nullopt;
    const void* data = GlobalLock(block);
    if (!data) return std::nullopt;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::vector<std::uint8_t> copy(bytes, bytes + size);
    GlobalUnlock(block);
    return copy;
}

std::optional<std::vector<std::uint8_t>> clipboardPngData() {
    // Registering a name that already exists returns its existing number, so this finds what other
    // programs put there under that name.
    const UINT format = RegisterClipboardFormatW(L"PNG");
    if (format == 0 || !IsClipboardFormatAvailable(format)) return std::nullopt;
    // The clipboard owns the handle, so it is copied from and never freed here.
    HANDLE data = GetClipboardData(format);
    if (!data) return std::nullopt;
    return copyGlobal(data, GlobalSize(data));
}

std::vector<std::filesystem::path> droppedFilePaths() {
    std::vector<std::filesystem::path> paths;
    if (!IsClipboardFormatAvailable(CF_HDROP)) return paths;
    auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
    if (!drop) return paths;
    // This index asks for the number of files instead of a name.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // The length leaves out the terminating null, hence the extra character. For "C:\a.png" it
        // is 8: the buffer holds 9, and the resize cuts it back to 8.
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        if (length == 0) continue;
        std::wstring path(length + 1, L'\0');
        const UINT copied = DragQueryFileW(drop, i, path.data(), length + 1);
        if (copied == 0) continue;
        path.resize(copied);
        paths.emplace_back(std::move(path));
    }
    return paths;
}

std::optional<std::vector<std::uint8_t>> clipboardBitmapAsPng() {
    auto bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    if (!bitmap) return std::nullopt;
    auto image = imageFromBitmap(bitmap);
    if (!image) return std::nullopt;
    return std::move(image->bytes);
}

}  // namespace

std::optional<ClipboardImage> readClipboardImage(HWND window) {
    OpenClipboardScope clipboard(window);
    if (!clipboard.isOpen()) return std::nullopt;
    // The order must follow the fields of ImageSources. The first and last have the same type, so
    // swapping them would still compile.
    const image_source_rules::ImageSources sources{&clipboardPngData, &droppedFilePaths,
                                                   &clipboardBitmapAsPng};
    return image_source_rules::firstImage(sources);
}

std::optional<ClipboardImage> imageFromDroppedFiles() {
    return image_source_rules::firstReadableImageFile(droppedFilePaths());
}

std::optional<ClipboardImage> imageFromBitmap(HBITMAP bitmap) {
    ComRef<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, factory.putVoid())))
        return std::nullopt;
    ComRef<IWICBitmap> source;
    // Alpha is ignored because GDI bitmaps often leave that byte at zero, which would read as
    // fully transparent.
    if (FAILED(
            factory->CreateBitmapFromHBITMAP(bitmap, nullptr, WICBitmapIgnoreAlpha, source.put())))
        return std::nullopt;
    ComRef<IStream> stream;
    // TRUE frees the memory block with the stream's last reference, so the bytes must be copied
    // out before `stream` goes.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) return std::nullopt;
    ComRef<IWICBitmapEncoder> encoder;
    if (FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put())) ||
        FAILED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)))
        return std::nullopt;
    ComRef<IWICBitmapFrameEncode> frame;
    ComRef<IPropertyBag2> options;
    if (FAILED(encoder->CreateNewFrame(frame.put(), options.put())) ||
        FAILED(frame->Initialize(options.get())))
        return std::nullopt;
    UINT width = 0, height = 0;
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    // WIC needs this order, and || keeps it: size and format before the pixels, the frame's commit
    // before the encoder's.
    if (FAILED(source->GetSize(&width, &height)) || FAILED(frame->SetSize(width, height)) ||
        FAILED(frame->SetPixelFormat(&format)) ||
        FAILED(frame->WriteSource(source.get(), nullptr)) || FAILED(frame->Commit()) ||
        FAILED(encoder->Commit()))
        return std::nullopt;
    auto bytes = acceptedStreamBytes(stream.get());
    if (!bytes) return std::nullopt;
    return ClipboardImage{std::move(*bytes), ".png"};
}

std::optional<std::vector<std::uint8_t>> acceptedStreamBytes(IStream* stream) {
    // The memory block may be longer than what was written: the stream knows the length.
    STATSTG stat{};
    // STATFLAG_NONAME leaves out the name, which would otherwise have to be freed.
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return std::nullopt;
    HGLOBAL block = nullptr;
    if (FAILED(GetHGlobalFromStream(stream, &block))) return std::nullopt;
    // Compared as 64 bits, before the cast to SIZE_T could cut the length on a 32-bit build.
    if (stat.cbSize.QuadPart > image_source_rules::kMaxImageBytes) return std::nullopt;
    return copyGlobal(block, static_cast<SIZE_T>(stat.cbSize.QuadPart));
}

// Returns the former pause so that the caller can put it back. `pause` must not be null, since it
// is called unchecked.
ClipboardRetryPause replaceClipboardRetryPause(ClipboardRetryPause pause) {
    const auto previous = retryPause;
    retryPause = pause;
    return previous;
}

}  // namespace vellumby::host

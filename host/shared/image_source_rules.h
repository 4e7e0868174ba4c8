#pragma once

// Which clipboard content becomes a pasted image, and how: the size limit, the accepted file
// extensions, the reading of image files and the order in which the sources are tried.
// Plain C++ (no toolkit, no platform API), so that every platform's clipboard reader shares it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace image_source_rules {

// An image is 1 to 10 MiB long; a larger one is never cut, its source is skipped.
inline constexpr std::uintmax_t kMaxImageBytes = 10'485'760;

struct ClipboardImage {
    std::vector<std::uint8_t> bytes;
    std::string extension;  // with its dot, lower case: ".png", ".jpg", ".gif", ".bmp", ".webp"

    friend bool operator==(const ClipboardImage&, const ClipboardImage&) = default;
};

bool isAcceptedImageSize(std::uintmax_t size);

// The image extension that a file name maps to, or nothing. The name is the last component
// after a drive prefix and the last "\" or "/", cut at its first ":"; its extension runs from
// the last "." (not a leading one) to the end, compared without case; ".jpeg" maps to ".jpg".
std::optional<std::string> imageExtensionOf(std::string_view path);
std::optional<std::string> imageExtensionOf(std::wstring_view path);

// The file's bytes when its name maps to an image extension and it is a readable file of an
// accepted size (following links); nothing otherwise.
std::optional<ClipboardImage> readImageFile(const std::filesystem::path& path);

// The first file of the list that readImageFile accepts; later files are not looked at.
std::optional<ClipboardImage> firstReadableImageFile(
    const std::vector<std::filesystem::path>& paths);

// The sources of a paste, each asked only when the ones before it yielded nothing.
struct ImageSources {
    std::function<std::optional<std::vector<std::uint8_t>>()> pngData;
    std::function<std::vector<std::filesystem::path>()> fileList;
    std::function<std::optional<std::vector<std::uint8_t>>()> bitmapAsPng;
};

// PNG data first, then the first readable image file of a copied file list, then a bitmap
// encoded as PNG. A source whose image is empty or over the limit is skipped.
std::optional<ClipboardImage> firstImage(const ImageSources& sources);

}  // namespace image_source_rules

/*
 * Turns file names and clipboard sources into at most one image of an accepted type and size.
 * Narrow, wide and native paths share one template and so the same rules. A file's name is judged
 * before the disk is touched, and a source that fails a check yields nothing, which lets
 * firstImage go on to the next.
 */
#include "image_source_rules.h"

#include <fstream>
#include <type_traits>

namespace image_source_rules {
namespace {

// Works on the characters alone. "C:\a\Photo.JPEG:x" loses "C:", then all up to the last
// backslash, then ":x"; the remaining "Photo.JPEG" gives ".jpg".
template <typename Char>
std::optional<std::string> extensionOf(std::basic_string_view<Char> path) {
    // A drive prefix ("C:") is the root name, not part of the file name.
    if (path.size() >= 2 && path[1] == Char(':') &&
        ((path[0] >= Char('a') && path[0] <= Char('z')) ||
         (path[0] >= Char('A') && path[0] <= Char('Z')))) {
        path.remove_prefix(2);
    }
    auto name = path;
    for (std::size_t i = path.size(); i > 0; --i) {
        if (path[i - 1] == Char('\\') || path[i - 1] == Char('/')) {
            name = path.substr(i);
            break;
        }
    }
    // A stream name ("photo.png:stream") is not part of the file name either.
    const auto colon = name.find(Char(':'));
    if (colon != name.npos) name = name.substr(0, colon);

    if (name == std::basic_string<Char>(1, Char('.')) ||
        name == std::basic_string<Char>(2, Char('.')))
        return std::nullopt;
    const auto dot = name.rfind(Char('.'));
    if (dot == name.npos || dot == 0) return std::nullopt;

    // Only ASCII letters are folded: no other character may turn into one of the extensions.
    std::string extension;
    for (auto c : name.substr(dot)) {
        // Without the unsigned cast, a byte such as 0xE9 would be negative where char is signed
        // and would pass as ASCII.
        if (static_cast<std::make_unsigned_t<Char>>(c) > 0x7F) return std::nullopt;
        auto ascii = static_cast<char>(c);
        if (ascii >= 'A' && ascii <= 'Z') ascii = static_cast<char>(ascii - 'A' + 'a');
        extension.push_back(ascii);
    }
    if (extension == ".jpg" || extension == ".jpeg") return ".jpg";
    if (extension == ".png" || extension == ".gif" || extension == ".bmp" || extension == ".webp")
        return extension;
    return std::nullopt;
}

std::optional<std::string> extensionOfPath(const std::filesystem::path& path) {
    const auto& native = path.native();
    return extensionOf(std::basic_string_view<std::filesystem::path::value_type>(native));
}

bool accepted(const std::optional<std::vector<std::uint8_t>>& bytes) {
    return bytes && isAcceptedImageSize(bytes->size());
}

}  // namespace

// Both ends are inclusive: 10,485,760 passes, 0 and 10,485,761 do not.
bool isAcceptedImageSize(std::uintmax_t size) { return size >= 1 && size <= kMaxImageBytes; }

std::optional<std::string> imageExtensionOf(std::string_view path) { return extensionOf(path); }

std::optional<std::string> imageExtensionOf(std::wstring_view path) { return extensionOf(path); }

std::optional<ClipboardImage> readImageFile(const std::filesystem::path& path) {
    auto extension = extensionOfPath(path);
    if (!extension) return std::nullopt;
    std::error_code error;
    // This overload reports failure through `error` instead of throwing. The size is checked
    // before the buffer is allocated, so an oversized file costs no memory.
    const auto size = std::filesystem::file_size(path, error);
    if (error || !isAcceptedImageSize(size)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    ClipboardImage image{std::vector<std::uint8_t>(size), std::move(*extension)};
    in.read(reinterpret_cast<char*>(image.bytes.data()), static_cast<std::streamsize>(size));
    // A file that shrank after its size was taken gives fewer bytes; it is refused rather than
    // returned with a tail of zeros.
    if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
    return image;
}

std::optional<ClipboardImage> firstReadableImageFile(
    const std::vector<std::filesystem::path>& paths) {
    for (const auto& path : paths) {
        if (auto image = readImageFile(path)) return image;
    }
    return std::nullopt;
}

std::optional<ClipboardImage> firstImage(const ImageSources& sources) {
    // An empty function stands for an absent source; calling it would throw.
    if (sources.pngData) {
        auto png = sources.pngData();
        if (accepted(png)) return ClipboardImage{std::move(*png), ".png"};
    }
    if (sources.fileList) {
        // No size check is needed here, because readImageFile has already made it.
        if (auto image = firstReadableImageFile(sources.fileList())) return image;
    }
    if (sources.bitmapAsPng) {
        auto png = sources.bitmapAsPng();
        if (accepted(png)) return ClipboardImage{std::move(*png), ".png"};
    }
    return std::nullopt;
}

}  // namespace image_source_rules

/*
 * Checks the rules that choose the image a paste gets: which names count as images, which files
 * may be read, and in which order the clipboard's sources are asked. Name checks pass plain
 * strings to imageExtensionOf. File checks write real files into a temporary directory and read
 * them back. The last group reuses that directory and gives firstImage three callbacks that log
 * their calls in one string, so a source asked needlessly shows up as well as a wrong answer.
 */
#include "image_source_rules.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

namespace fs = std::filesystem;
using image_source_rules::ClipboardImage;
using image_source_rules::kMaxImageBytes;

namespace {

struct ExtensionCase {
    const char* path;
    std::optional<std::string> extension;
};

class ImageExtensionOf : public testing::TestWithParam<ExtensionCase> {};

TEST_P(ImageExtensionOf, MapsTheLastNameToAnImageExtension) {
    EXPECT_EQ(image_source_rules::imageExtensionOf(std::string_view(GetParam().path)),
              GetParam().extension)
        << GetParam().path;
}

// Only the last name counts, and a colon cuts it in two ways: in "C:pic.png" it ends a drive
// prefix, in "dir/x.png:stream" it starts a suffix that is dropped, so "dir/x:y.png" leaves just
// "x". A name that is nothing but an extension is refused, and ".jpeg" comes back as ".jpg".
INSTANTIATE_TEST_SUITE_P(
    Names, ImageExtensionOf,
    testing::Values(
        ExtensionCase{"photo.png", ".png"}, ExtensionCase{"PHOTO.JPG", ".jpg"},
        ExtensionCase{"a.JpEg", ".jpg"}, ExtensionCase{"anim.gif", ".gif"},
        ExtensionCase{"x.BMP", ".bmp"}, ExtensionCase{"x.webp", ".webp"},
        ExtensionCase{"scan.tiff", std::nullopt}, ExtensionCase{"archive.png.txt", std::nullopt},
        ExtensionCase{"a.b.jpeg", ".jpg"}, ExtensionCase{".png", std::nullopt},
        ExtensionCase{"dir/.png", std::nullopt}, ExtensionCase{"C:\\Users\\me\\pic.png", ".png"},
        ExtensionCase{"C:pic.png", ".png"}, ExtensionCase{"C:\\dir.png\\file", std::nullopt},
        ExtensionCase{"\\\\server\\share\\p.gif", ".gif"},
        ExtensionCase{"/home/me/shot.WebP", ".webp"}, ExtensionCase{"dir/x.png:stream", ".png"},
        ExtensionCase{"dir/x:y.png", std::nullopt}, ExtensionCase{"name.", std::nullopt},
        ExtensionCase{".", std::nullopt}, ExtensionCase{"..", std::nullopt},
        ExtensionCase{"", std::nullopt}, ExtensionCase{"dir/", std::nullopt},
        // A non-ASCII letter never folds into an extension (U+0130 is "İ").
        ExtensionCase{"x.g\xC4\xB0"
                      "f",
                      std::nullopt}));

TEST(ImageExtensionOfWide, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(image_source_rules::imageExtensionOf(std::wstring_view(L"C:\\D\\PHOTO.JPEG")),
              std::optional<std::string>(".jpg"));
    // Here U+0130 is one wide unit, not two bytes; a locale-aware lower-casing could turn it into
    // an "i" and accept the name.
    EXPECT_EQ(image_source_rules::imageExtensionOf(std::wstring_view(L"x.g\u0130f")), std::nullopt);
    EXPECT_EQ(image_source_rules::imageExtensionOf(std::wstring_view(L"\\.png")), std::nullopt);
}

class ImageFiles : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temporary_.isValid());
        dir_ = fs::path(temporary_.path().toStdString());
    }

    // Fills the file with one repeated letter, so a test can tell which file was read. The stream
    // closes on return, before the caller reads the file; a size of 0 still creates it.
    fs::path write(const std::string& name, std::size_t size, char fill = 'x') {
        const auto path = dir_ / name;
        std::ofstream out(path, std::ios::binary);
        const std::string bytes(size, fill);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    QTemporaryDir temporary_;
    fs::path dir_;
};

TEST_F(ImageFiles, ReadsAFileOfAnAcceptedSizeAndName) {
    const auto jpeg = write("HOLIDAY.JPEG", 3, 'j');
    EXPECT_EQ(image_source_rules::readImageFile(jpeg), (ClipboardImage{{'j', 'j', 'j'}, ".jpg"}));
    // The limit itself is still accepted; one byte more is refused in the next test.
    const auto largest = write("largest.bmp", kMaxImageBytes);
    const auto image = image_source_rules::readImageFile(largest);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->bytes.size(), kMaxImageBytes);
    EXPECT_EQ(image->extension, ".bmp");
}

TEST_F(ImageFiles, SkipsWhatCannotBeAnImage) {
    fs::create_directories(dir_ / "folder.png");
    // Each entry breaks one rule: no bytes, one byte over the limit, no stem before the extension,
    // no image extension, a directory, a path that does not exist.
    const std::vector<fs::path> skipped = {
        write("empty.png", 0), write("huge.png", kMaxImageBytes + 1),
        write(".png", 10),     write("notes.txt", 10),
        dir_ / "folder.png",   dir_ / "missing.png",
    };
    for (const auto& path : skipped) {
        EXPECT_EQ(image_source_rules::readImageFile(path), std::nullopt) << path;
    }
    EXPECT_EQ(image_source_rules::firstReadableImageFile(skipped), std::nullopt);
}

TEST_F(ImageFiles, FirstReadableImageOfTheListWins) {
    // The text file fails by its name and the GIF by its size, so the search goes on past both.
    // The WebP is readable too but comes later.
    const auto text = write("readme.txt", 5, 't');
    const auto huge = write("huge.gif", kMaxImageBytes + 1);
    const auto png = write("shot.png", 2, 'p');
    const auto webp = write("later.webp", 2, 'w');
    EXPECT_EQ(image_source_rules::firstReadableImageFile({text, huge, png, webp}),
              (ClipboardImage{{'p', 'p'}, ".png"}));
}

TEST_F(ImageFiles, FollowsLinksForTheSize) {
    const auto target = write("target.bin", 4, 'l');
    const auto link = dir_ / "link.gif";
    fs::create_symlink(target, link);
    // The extension comes from the link's own name, the size and bytes from its target; target.bin
    // itself has no image extension.
    EXPECT_EQ(image_source_rules::readImageFile(link),
              (ClipboardImage{{'l', 'l', 'l', 'l'}, ".gif"}));
    const auto empty = write("empty.bin", 0);
    // A link's own length is that of the path it holds, not zero, so a size taken from the link
    // would let this one through.
    fs::create_symlink(empty, dir_ / "empty-link.png");
    EXPECT_EQ(image_source_rules::readImageFile(dir_ / "empty-link.png"), std::nullopt);
}

// Which sources a paste asked, in order, and what it answered.
struct OrderCase {
    const char* name;
    std::optional<std::size_t> pngSize;     // PNG data of this many bytes, or none
    bool fileInList;                        // the file list holds a readable image file
    std::optional<std::size_t> bitmapSize;  // the bitmap encodes to this many bytes, or none
    std::string asked;                      // p = PNG data, f = file list, b = bitmap
    std::optional<std::string> extension;
};

class FirstImage : public ImageFiles, public testing::WithParamInterface<OrderCase> {};

TEST_P(FirstImage, TriesTheSourcesInOrder) {
    const auto& c = GetParam();
    const auto file = write("copied.gif", 3, 'g');
    std::string asked;
    image_source_rules::ImageSources sources{
        [&]() -> std::optional<std::vector<std::uint8_t>> {
            asked += 'p';
            if (!c.pngSize) return std::nullopt;
            // A size of 0 gives an empty vector, not nullopt: the source answered, but with
            // nothing usable.
            return std::vector<std::uint8_t>(*c.pngSize, 'P');
        },
        [&] {
            asked += 'f';
            return c.fileInList ? std::vector<fs::path>{dir_ / "none.png", file}
                                : std::vector<fs::path>{};
        },
        [&]() -> std::optional<std::vector<std::uint8_t>> {
            asked += 'b';
            if (!c.bitmapSize) return std::nullopt;
            return std::vector<std::uint8_t>(*c.bitmapSize, 'B');
        }};
    const auto image = image_source_rules::firstImage(sources);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(image ? std::optional(image->extension) : std::nullopt, c.extension);
    // PNG data and an encoded bitmap both answer ".png", so the first byte tells them apart: 'P'
    // when only "p" was asked, 'B' after "pfb", as with the empty PNG.
    if (image && c.extension == ".png") {
        EXPECT_EQ(image->bytes.front(), c.asked == "p" ? 'P' : 'B');
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, FirstImage,
    testing::Values(OrderCase{"PngDataFirst", 5, true, 5, "p", ".png"},
                    OrderCase{"OversizePngSkipped", kMaxImageBytes + 1, true, 5, "pf", ".gif"},
                    OrderCase{"EmptyPngSkipped", 0, false, 5, "pfb", ".png"},
                    OrderCase{"FileBeforeBitmap", std::nullopt, true, 5, "pf", ".gif"},
                    OrderCase{"BitmapLast", std::nullopt, false, 5, "pfb", ".png"},
                    OrderCase{"OversizeBitmap", std::nullopt, false, kMaxImageBytes + 1, "pfb",
                              std::nullopt},
                    OrderCase{"Nothing", std::nullopt, false, std::nullopt, "pfb", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

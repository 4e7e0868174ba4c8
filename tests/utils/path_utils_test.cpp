/*
 * Pins down how paths and Markdown links to files under assets/ are recognised. Normalizing turns
 * a link target into a form that can start with assets/, and the extracting and removing tests
 * show which links count as managed. A target that does not reach that form is neither extracted
 * nor removed.
 */
#include "utils/path_utils.h"

#include <gtest/gtest.h>

#include "support/qt_printers.h"

using namespace vellumby;

TEST(PathUtils, NormalizePath) {
    const std::pair<const char*, const char*> cases[] = {
        {"./assets/a.png", "assets/a.png"},
        {"../assets/a.png", "assets/a.png"},
        {"././assets/a.png", "./assets/a.png"},  // only one leading part goes
        {"assets\\files\\a.pdf", "assets/files/a.pdf"},
        {".\\assets\\a.png",
         "./assets/a.png"},  // the leading part is checked before the backslashes
        {"docs/a.png", "docs/a.png"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(PathUtils::normalizePath(QString::fromLatin1(input)),
                  QString::fromLatin1(expected))
            << input;
    }
}

TEST(PathUtils, ExtractsManagedTargetsInOrderWithRepeats) {
    const QString text = QStringLiteral(
        "Look ![photo](./assets/photo.png?v=2) and [site](https://example.com/assets/x) "
        "then [file](assets\\files\\a.pdf#page=3), ![again](assets/photo.png), "
        "![other](.\\assets\\a.png) [rel](../assets/b.txt) [plain](notes/c.md)");
    // The targets lose ?v=2 and #page=3, and the photo is listed twice because repeats are kept.
    // The link written .\assets\a.png is left out: it normalizes to ./assets/a.png, which does not
    // start with assets/.
    EXPECT_EQ(PathUtils::extractManagedAssetPathsFromMarkdown(text),
              (QStringList{"assets/photo.png", "assets/files/a.pdf", "assets/photo.png",
                           "assets/b.txt"}));
    EXPECT_TRUE(PathUtils::extractManagedAssetPathsFromMarkdown(QStringLiteral("no links [x] (y)"))
                    .isEmpty());
}

TEST(PathUtils, RemovesOnlyManagedLinks) {
    // Only the link itself goes, so the spaces on both sides of it remain and Trip is followed by
    // two. White space at the ends of the result is trimmed, as the [doc] case shows.
    const std::pair<const char*, const char*> cases[] = {
        {"Trip ![photo](./assets/photo.png?v=2) see [site](https://example.com)",
         "Trip  see [site](https://example.com)"},
        {"![only](assets/img.png)", ""},
        {"  [doc](assets/a.pdf)\n\nText after  ", "Text after"},
        {"Keep ![x](.\\assets\\a.png)", "Keep ![x](.\\assets\\a.png)"},
        {"[a](assets/1.png)[b](assets/2.png) middle [c](other/3.png)", "middle [c](other/3.png)"},
        {"No links at all", "No links at all"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(PathUtils::removeManagedAttachmentLinks(QString::fromUtf8(input)),
                  QString::fromUtf8(expected))
            << input;
    }
}

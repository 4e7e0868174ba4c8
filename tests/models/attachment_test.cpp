#include "models/attachment.h"

#include <gtest/gtest.h>

using namespace vellumby;

TEST(Attachment, KindFromName) {
    using K = AttachmentKind;
    const std::pair<const char*, std::optional<K>> cases[] = {
        {"photo.jpg", K::image},
        {"photo.JPG?size=large", K::image},
        {"a.b.JPEG", K::image},
        {"x.png#frag", K::image},
        {"x.gif", K::image},
        {"x.bmp", K::image},
        {"x.webp", K::image},
        {"report.pdf", K::document},
        {"sheet.XLSX", K::document},
        {"notes.txt", K::document},
        {"data.csv", K::document},
        {"slides.odp", K::document},
        {"clip.mp4", K::video},
        {"clip.MOV", K::video},
        {"clip.m4v", K::video},
        {"clip.webm", K::video},
        {"archive.zip", std::nullopt},
        {"README", std::nullopt},
        {"", std::nullopt},
        {"photo.", std::nullopt},
        {"dir.png/file", std::nullopt},
        {"x.png?download=a.pdf", K::image},
        {"x.pdf#page.png", K::document},
        {"jpg", std::nullopt},
        {".png", K::image},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(kindFromName(QString::fromLatin1(name)), expected) << name;
    }
}

TEST(Attachment, PickResultOfNothingIsEmpty) {
    EXPECT_TRUE(AttachmentPickResult::empty().isEmpty());
    AttachmentPickResult result;
    result.rejected.append(RejectedAttachment{"big.mov"});
    EXPECT_FALSE(result.isEmpty());
    EXPECT_EQ(attachmentKindName(AttachmentKind::video), "video");
}

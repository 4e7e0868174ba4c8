/*
 * Checks how a selection of attachments is split into accepted and rejected files, by count, total
 * size, size per kind and the bytes actually held, and how a kind is derived from a file name. The
 * helpers build files with filler bytes and turn results into short string lists, so one
 * comparison covers both order and reason.
 */
#include "domain/attachments/attachment_policy.h"

#include <gtest/gtest.h>

using namespace vellumby;
using Reason = AttachmentRejectionReason;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// A negative held count fills the data with as many bytes as the stated size; any other value
// makes the two disagree, which the missing and empty data cases rely on.
PendingAttachment file(const QString& name, qint64 size,
                       AttachmentKind kind = AttachmentKind::image, qint64 held = -1) {
    return PendingAttachment{name, size, QByteArray(int(held < 0 ? size : held), 'x'), kind};
}

QStringList names(const QList<PendingAttachment>& files) {
    QStringList list;
    for (const auto& f : files) list << f.name;
    return list;
}

// Writes each refusal as name:number, where the number is the enum value of the reason. The reason
// is dereferenced unchecked, so every rejection must carry one.
QStringList refusals(const AttachmentPickResult& result) {
    QStringList list;
    for (const auto& r : result.rejected)
        list << r.name + QLatin1Char(':') + QString::number(int(*r.reason));
    return list;
}

// With 9 files already on the parent, a.png becomes the tenth and the two after it are refused.
TEST(AttachmentPolicy, CountsTheParentsFilesAndStopsAtTen) {
    const auto result = AttachmentPolicy::validateSelection(
        {file("a.png", 10), file("b.png", 10), file("c.png", 10)}, 0, 9);
    EXPECT_EQ(names(result.accepted), QStringList{"a.png"});
    EXPECT_EQ(refusals(result), (QStringList{QString("b.png:%1").arg(int(Reason::tooManyFiles)),
                                             QString("c.png:%1").arg(int(Reason::tooManyFiles))}));
}

// The running total grows only by accepted files: 95 + 6 = 101 MiB refuses the first, then 95 + 4
// = 99 MiB still fits. A total of exactly 100 MiB is accepted.
TEST(AttachmentPolicy, ARefusedFileLeavesRoomForALaterSmallerOne) {
    const auto result = AttachmentPolicy::validateSelection(
        {file("six.png", 6 * kMiB), file("four.png", 4 * kMiB)}, 95 * kMiB, 0);
    EXPECT_EQ(names(result.accepted), QStringList{"four.png"});
    EXPECT_EQ(refusals(result), QStringList{QString("six.png:%1").arg(int(Reason::totalTooLarge))});
    // The limit itself is allowed.
    EXPECT_EQ(AttachmentPolicy::validateSelection({file("x.png", 5 * kMiB)}, 95 * kMiB, 0)
                  .accepted.size(),
              1);
}

struct SizeCase {
    qint64 size;
    AttachmentKind kind;
    qint64 held;
    std::optional<Reason> reason;
};

class FileSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FileSizes, AreLimitedByKind) {
    const auto& c = GetParam();
    const auto result = AttachmentPolicy::validateSelection({file("f", c.size, c.kind, c.held)});
    if (!c.reason) {
        EXPECT_EQ(result.accepted.size(), 1);
        EXPECT_TRUE(result.rejected.isEmpty());
    } else {
        ASSERT_EQ(result.rejected.size(), 1);
        EXPECT_EQ(result.rejected[0].reason, c.reason);
    }
}

// Each kind is probed around its limit: images 10 * 1024 * 1024 = 10485760 bytes, documents
// 20971520, videos 52428800, each inclusive. Holding 99 of 100 bytes is missing data, but holding
// none counts as an empty file even when the stated size is 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileSizes,
    ::testing::Values(SizeCase{10'485'760, AttachmentKind::image, -1, std::nullopt},
                      SizeCase{10'485'761, AttachmentKind::image, -1, Reason::fileTooLarge},
                      SizeCase{10'485'761, AttachmentKind::document, -1, std::nullopt},
                      SizeCase{20'971'521, AttachmentKind::document, -1, Reason::fileTooLarge},
                      SizeCase{52'428'800, AttachmentKind::video, -1, std::nullopt},
                      SizeCase{52'428'801, AttachmentKind::video, -1, Reason::fileTooLarge},
                      SizeCase{100, AttachmentKind::image, 99, Reason::missingData},
                      SizeCase{0, AttachmentKind::image, 0, Reason::emptyFile},
                      SizeCase{5, AttachmentKind::image, 0, Reason::emptyFile}));

TEST(AttachmentPolicy, ExtensionsAreImagesThenDocumentsThenVideos) {
    const QStringList all = AttachmentPolicy::allowedExtensions();
    EXPECT_EQ(all.size(), 25);
    EXPECT_EQ(all.first(), QStringLiteral("jpg"));
    // Index 6 means six image extensions come before the first document one.
    EXPECT_EQ(all.indexOf("pdf"), 6);
    EXPECT_EQ(all.last(), QStringLiteral("m4v"));
    // The extension is matched without regard to case, and a query or fragment after it is
    // ignored.
    EXPECT_EQ(kindFromName(QStringLiteral("Scan.PDF?x=1#y")), AttachmentKind::document);
    EXPECT_EQ(kindFromName(QStringLiteral("setup.exe")), std::nullopt);
    EXPECT_EQ(kindFromName(QStringLiteral("README")), std::nullopt);
}

}  // namespace

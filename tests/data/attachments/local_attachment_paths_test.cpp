/*
 * Checks how LocalAttachmentPaths turns attachment ids, temporary names and stored relative paths
 * into absolute paths below one attachments root, and back again. The fixture makes a fresh scope
 * folder for each test, and paths() builds the object under test from it. Table-driven suites hold
 * accepted and refused inputs side by side, which works because a returned path and a thrown
 * AttachmentFileException are both turned into one string to compare. Most checks look at path
 * text alone; the tests on letter case and links also put real files, folders or links on the
 * disk.
 */
#include "data/attachments/local_attachment_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

#include "domain/attachments/attachment_errors.h"
#include "support/attachment_fixture.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// What a call gives: a path relative to the root ("<root>" for the root), or the error code.
template <typename F>
QString outcome(const LocalAttachmentPaths& paths, F call) {
    // Only AttachmentFileException becomes text. Another exception type leaves the helper and
    // fails the test instead of passing for a refusal.
    try {
        const QString path = call();
        if (path == paths.root()) return QStringLiteral("<root>");
        // The slash is part of the prefix, so a sibling folder such as "attachments2" is not taken
        // for a path inside the root.
        if (path.startsWith(paths.root() + QLatin1Char('/')))
            return path.mid(paths.root().size() + 1);
        return QStringLiteral("<outside> ") + path;
    } catch (const AttachmentFileException& error) {
        // The "!" keeps an error code apart from a file that happens to have the same name.
        return QStringLiteral("!") + error.code();
    }
}

class LocalAttachmentPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a folder
        // that could not be made.
        ASSERT_TRUE(dir_.isValid());
        // The capitals matter: the letter-case test needs a root that changes when it is lowered.
        folder_ = dir_.filePath(QStringLiteral("Scopes/Account-ABC"));
        // Only the scope folder is made here. A test that needs the attachments folder or
        // something below it has to create that itself.
        ASSERT_TRUE(QDir().mkpath(folder_));
    }
    // Reads folder_, so it gives a useful object only after SetUp has run.
    LocalAttachmentPaths paths() const { return LocalAttachmentPaths(folder_); }

    QTemporaryDir dir_;
    QString folder_;
};

TEST_F(LocalAttachmentPathsTest, FoldersLieBesideTheDatabaseWithTheirCaseKept) {
    const auto p = paths();
    EXPECT_EQ(p.root(), QDir::cleanPath(folder_ + QStringLiteral("/attachments")));
    EXPECT_TRUE(p.root().contains(QStringLiteral("Scopes/Account-ABC")));
    EXPECT_EQ(p.blobDirectory(), p.root() + QStringLiteral("/blobs"));
    EXPECT_EQ(p.temporaryDirectory(), p.root() + QStringLiteral("/temp"));
}

struct IdCase {
    const char* id;
    const char* expected;
};

class BlobFileIds : public LocalAttachmentPathsTest,
                    public ::testing::WithParamInterface<IdCase> {};

// The folder below blobs is the first two characters of the id: "0f1e2d3c-..." goes to blobs/0f
// and "ab000000-..." to blobs/ab.
TEST_P(BlobFileIds, NameTheBlobOrAreRefused) {
    const auto p = paths();
    EXPECT_EQ(outcome(p, [&] { return p.blobFile(QString::fromLatin1(GetParam().id)); }),
              QString::fromLatin1(GetParam().expected));
}

// The two accepted ids have version digits 4 and 1 and variant digits 8 and b. Each of the next
// four refusals changes one thing: capitals, version 0, version 9, variant c. The id with a
// trailing newline catches a pattern ending in "$", which in many regex engines also matches just
// before a final newline.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlobFileIds,
    ::testing::Values(IdCase{"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9",
                             "blobs/0f/0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.blob"},
                      IdCase{"ab000000-0000-1000-b000-000000000000",
                             "blobs/ab/ab000000-0000-1000-b000-000000000000.blob"},
                      IdCase{"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9", "!invalid_uuid"},
                      IdCase{"0f1e2d3c-4b5a-0978-8695-a4b3c2d1e0f9", "!invalid_uuid"},
                      IdCase{"0f1e2d3c-4b5a-9978-8695-a4b3c2d1e0f9", "!invalid_uuid"},
                      IdCase{"0f1e2d3c-4b5a-4978-c695-a4b3c2d1e0f9", "!invalid_uuid"},
                      IdCase{"../../../../etc/passwd", "!invalid_uuid"},
                      IdCase{"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\n", "!invalid_uuid"},
                      IdCase{"", "!invalid_uuid"}));

// Serves three suites. Both texts are read as UTF-8, and an expected value starting with "!" is an
// error code.
struct PathCase {
    const char* input;
    const char* expected;
};

class TemporaryNames : public LocalAttachmentPathsTest,
                       public ::testing::WithParamInterface<PathCase> {};

TEST_P(TemporaryNames, NameAFileOfTheTempFolderOrAreRefused) {
    const auto p = paths();
    EXPECT_EQ(outcome(p, [&] { return p.temporaryFile(QString::fromUtf8(GetParam().input)); }),
              QString::fromUtf8(GetParam().expected));
}

// Dots are allowed inside a name, as the first case shows, so "." and ".." need a refusal of their
// own. "é" is a letter in Unicode, so a check that merely asks for letters would let it through.
INSTANTIATE_TEST_SUITE_P(Cases, TemporaryNames,
                         ::testing::Values(PathCase{"0f.local.x-1_Y.part",
                                                    "temp/0f.local.x-1_Y.part"},
                                           PathCase{"..", "!invalid_temporary_name"},
                                           PathCase{".", "!invalid_temporary_name"},
                                           PathCase{"../blobs", "!invalid_temporary_name"},
                                           PathCase{"a/b", "!invalid_temporary_name"},
                                           PathCase{"a b", "!invalid_temporary_name"},
                                           PathCase{"", "!invalid_temporary_name"},
                                           PathCase{"é", "!invalid_temporary_name"}));

// Both sides of the limit are tried. The 120 characters count the name alone, without the "temp/"
// in front of it.
TEST_F(LocalAttachmentPathsTest, TemporaryNamesAreAtMost120Characters) {
    const auto p = paths();
    EXPECT_EQ(outcome(p, [&] { return p.temporaryFile(QString(120, QLatin1Char('a'))); }),
              QStringLiteral("temp/") + QString(120, QLatin1Char('a')));
    EXPECT_EQ(outcome(p, [&] { return p.temporaryFile(QString(121, QLatin1Char('a'))); }),
              QStringLiteral("!invalid_temporary_name"));
}

class RelativePaths : public LocalAttachmentPathsTest,
                      public ::testing::WithParamInterface<PathCase> {};

TEST_P(RelativePaths, ResolveInsideTheRootOrAreRefused) {
    const auto p = paths();
    EXPECT_EQ(
        outcome(p, [&] { return p.resolveManagedRelative(QString::fromUtf8(GetParam().input)); }),
        QString::fromUtf8(GetParam().expected));
}

// Backslashes count as separators before dot segments are resolved: "a\..\..\x" is read as
// "a/../../x", which climbs to "../x" and is refused, while "a/../b" stays inside and becomes "b".
// Empty and "." would name the root itself, which is no managed file. Drive and share forms are
// refused although "c:x" would be an ordinary file name on this system.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelativePaths,
    ::testing::Values(PathCase{"blobs/0f/0f1e0001-0000-4000-8000-000000000000.blob",
                               "blobs/0f/0f1e0001-0000-4000-8000-000000000000.blob"},
                      PathCase{"blobs\\0f\\x.blob", "blobs/0f/x.blob"}, PathCase{"a/../b", "b"},
                      PathCase{"./blobs//0f/x.blob", "blobs/0f/x.blob"},
                      PathCase{"Blobs/X.BLOB", "Blobs/X.BLOB"}, PathCase{"", "!path_outside_scope"},
                      PathCase{".", "!path_outside_scope"}, PathCase{"..", "!path_outside_scope"},
                      PathCase{"../x", "!path_outside_scope"},
                      PathCase{"a/../../x", "!path_outside_scope"},
                      PathCase{"a\\..\\..\\x", "!path_outside_scope"},
                      PathCase{"/etc/passwd", "!path_outside_scope"},
                      PathCase{"\\temp\\x", "!path_outside_scope"},
                      PathCase{"C:/Windows/x", "!path_outside_scope"},
                      PathCase{"c:x", "!path_outside_scope"},
                      PathCase{"\\\\server\\share\\x", "!path_outside_scope"},
                      PathCase{"//server/share/x", "!path_outside_scope"}));

// The two methods must be inverses for a blob path; otherwise a stored relative path would later
// lead to another file.
TEST_F(LocalAttachmentPathsTest, ARelativePathIsStoredWithSlashesAndResolvesToTheSameFile) {
    const auto p = paths();
    const QString blob = p.blobFile(attachmentId(7));
    const QString relative = p.relativeManagedPath(blob);
    EXPECT_EQ(relative, QStringLiteral("blobs/0f/") + attachmentId(7) + QStringLiteral(".blob"));
    EXPECT_EQ(p.resolveManagedRelative(relative), blob);
}

class ManagedFiles : public LocalAttachmentPathsTest,
                     public ::testing::WithParamInterface<PathCase> {};

// Inputs are relative to the scope folder; "<root>" stands for the attachments folder.
TEST_P(ManagedFiles, HaveARelativePathOnlyInsideTheRoot) {
    const auto p = paths();
    QString input = QString::fromUtf8(GetParam().input);
    // The root differs for each test run, so the static table can only carry a placeholder for it.
    input.replace(QStringLiteral("<root>"), p.root());
    // Must follow the replacement: "<root>/..." is absolute by now and stays, while
    // "attachments2/blobs/x" becomes a sibling of the attachments folder.
    if (!QDir::isAbsolutePath(input)) input = folder_ + QLatin1Char('/') + input;
    QString result;
    // The shared helper does not fit here: a successful result is already relative, and it would
    // be reported as outside.
    try {
        result = p.relativeManagedPath(input);
    } catch (const AttachmentFileException& error) {
        result = QStringLiteral("!") + error.code();
    }
    EXPECT_EQ(result, QString::fromUtf8(GetParam().expected));
}

// Dot segments are resolved before the comparison, so "<root>/temp/../blobs/x" gives "blobs/x".
// The attachments2 cases begin with the same text as the root and would pass a plain prefix test
// without the separator.
INSTANTIATE_TEST_SUITE_P(Cases, ManagedFiles,
                         ::testing::Values(PathCase{"<root>/blobs/0f/a.blob", "blobs/0f/a.blob"},
                                           PathCase{"<root>/temp/../blobs/x", "blobs/x"},
                                           PathCase{"<root>", "!path_outside_scope"},
                                           PathCase{"<root>/", "!path_outside_scope"},
                                           PathCase{"<root>/..", "!path_outside_scope"},
                                           PathCase{"<root>/../attachments2/x",
                                                    "!path_outside_scope"},
                                           PathCase{"attachments2/blobs/x", "!path_outside_scope"},
                                           PathCase{"/etc/passwd", "!path_outside_scope"}));

// The folder's path with other letter case names another folder on this file system: it is
// outside, and nothing is handed out under it.
TEST_F(LocalAttachmentPathsTest, ContainmentComparesLetterCaseAsTheFileSystemDoes) {
    const auto p = paths();
    const QString lowered = p.root().toLower();
    // Without a capital in the root, the lowered path would be the root itself and the refusal
    // below could not be expected.
    ASSERT_NE(lowered, p.root());
    EXPECT_EQ(
        outcome(p, [&] { return p.relativeManagedPath(lowered + QStringLiteral("/blobs/x")); }),
        QStringLiteral("!path_outside_scope"));
    EXPECT_EQ(
        outcome(p,
                [&] { return p.relativeManagedPath(p.root().toUpper() + QStringLiteral("/x")); }),
        QStringLiteral("!path_outside_scope"));
    // The handed-out blob path keeps the real case, so it names the real file.
    const QString blob = p.blobFile(attachmentId(1));
    EXPECT_TRUE(blob.startsWith(p.root()));
    writeFile(blob, "x");
    EXPECT_TRUE(QFile::exists(blob));
}

TEST_F(LocalAttachmentPathsTest, NoComponentBelowTheRootMayBeALink) {
    const auto p = paths();
    QTemporaryDir elsewhere;
    // Creates blobs but not blobs/0f, which leaves that name free for the link made below.
    ASSERT_TRUE(QDir().mkpath(p.blobDirectory()));
    const QString blob = p.blobFile(attachmentId(1));
    // Not there yet: nothing to refuse.
    EXPECT_NO_THROW(p.requireNoLinks(blob));
    // The link stands for a folder in the middle of the path, and the blob itself still does not
    // exist. The check therefore has to look at each component below the root, not just at the
    // last one.
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(),
                        QFile::encodeName(p.blobDirectory() + QStringLiteral("/0f")).constData()),
              0);
    // The lambda returns the blob so that a check that fails to throw shows up as a path instead
    // of the expected code.
    EXPECT_EQ(outcome(p,
                      [&] {
                          p.requireNoLinks(blob);
                          return blob;
                      }),
              QStringLiteral("!path_outside_scope"));
    // A link above the root (the user's own choice of folder) is no concern of ours.
    const QString linkedScope = dir_.filePath(QStringLiteral("linked"));
    ASSERT_EQ(::symlink(QFile::encodeName(folder_).constData(),
                        QFile::encodeName(linkedScope).constData()),
              0);
    // Here the link is the scope folder, so it lies above the root. The blobs folder made earlier
    // is reached through it and must be accepted.
    const LocalAttachmentPaths throughLink(linkedScope);
    EXPECT_NO_THROW(throughLink.requireNoLinks(throughLink.blobDirectory()));
}

}  // namespace

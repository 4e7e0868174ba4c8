#include "data/attachments/opened_file_name.h"

#include <gtest/gtest.h>

#include "data/attachments/local_attachment_paths.h"
#include "support/attachment_fixture.h"

using namespace vellumby;

namespace {

QString repeated(const QString& piece, int times) { return piece.repeated(times); }

}  // namespace

// A display name may come from another device or another member of a shared page: the copy's
// name keeps what lets the desktop choose the application and nothing that could name another
// place, hide the file, disguise its type or have it run.
TEST(OpenedFileNameTest, KeepsTheNameAndExtensionAndNothingThatCouldMisleadTheDesktop) {
    const struct {
        QString displayName;
        QString expected;
    } cases[] = {
        {"Report Q3.docx", "Report Q3.docx"},
        {"Бюджет 2026.xlsx", "Бюджет 2026.xlsx"},
        {"archive.tar.gz", "archive.tar_gz"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"..\\..\\Windows\\win.ini", "_.._Windows_win_ini"},
        {"a:b*c?d\"e<f>g|h.txt", "a_b_c_d_e_f_g_h.txt"},
        {QStringLiteral("invoice\u202Etxt.exe"), "invoicetxt_exe"},
        {QStringLiteral("photo\u200F\u2066\u2069.jpg"), "photo.jpg"},
        {QStringLiteral("line\nbreak\t\u0007.pdf"), "linebreak.pdf"},
        {QString("nul") + QChar(0) + "byte.odt", "nulbyte.odt"},
        {".bashrc", "bashrc"},
        {" . hidden.odt", "hidden.odt"},
        {"notes. . .", "notes"},
        {"...", "attachment"},
        {"", "attachment"},
        {"/", "_"},
        {".pdf", "pdf"},
        {QStringLiteral("\u202E.pdf"), "pdf"},
        {"CON", "_CON"},
        {"con.txt", "_con.txt"},
        {"Lpt1.tar.gz", "_Lpt1.tar_gz"},
        {"COM0.txt", "COM0.txt"},
        {"console.txt", "console.txt"},
        {repeated("a", 200) + ".pdf", repeated("a", 116) + ".pdf"},
        {repeated(QStringLiteral("ж"), 100) + ".odt", repeated(QStringLiteral("ж"), 58) + ".odt"},
        {repeated(QStringLiteral("😀"), 50) + ".png", repeated(QStringLiteral("😀"), 29) + ".png"},
        {"file." + repeated("x", 200), "file." + repeated("x", 115)},
        {repeated("a", 110) + "      .txt", repeated("a", 110) + ".txt"},
        // Only the extensions a user can attach reach the desktop as such: anything else could
        // be taken for a program or a launcher.
        {"Photo.JPG", "Photo.JPG"},
        {"setup.EXE", "setup_EXE"},
        {"open me.desktop", "open me_desktop"},
        {"report.pdf.lnk", "report.pdf_lnk"},
        {"report.exe.pdf", "report.exe.pdf"},
        {"script.sh", "script_sh"},
        {repeated("x", 116) + ".exe" + repeated("y", 50), repeated("x", 116) + "_exe"},
    };
    const LocalAttachmentPaths paths(QStringLiteral("/scopes/one"));
    for (const auto& each : cases) {
        const QString name = opened_file_name::fromDisplayName(each.displayName);
        EXPECT_EQ(name, each.expected) << each.displayName.toStdString();
        EXPECT_LE(name.toUtf8().size(), opened_file_name::kMaxBytes);
        // Always one plain name in the attachment's own folder.
        EXPECT_EQ(paths.openedFile(test::attachmentId(1), name),
                  paths.openedDirectory() + "/" + test::attachmentId(1) + "/" + name);
    }
}

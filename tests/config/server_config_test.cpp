/*
 * Checks that the app version is the product version cut at its build suffix, first on sample
 * strings and then on the values built into the program.
 */
#include "config/server_config.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "support/test_data_dir.h"

using namespace vellumby;

TEST(ServerConfigTest, TheAppVersionIsTheProductVersionWithoutItsBuildSuffix) {
    const struct {
        const char* product;
        const char* release;
    } cases[] = {
        {"0.3.1", "0.3.1"},
        {"0.3.1+40", "0.3.1"},
        {"1.2.3+4+5", "1.2.3"},
        {"", ""},
    };
    // The cut is at the first plus: 1.2.3+4+5 gives 1.2.3, where a cut at the last would leave
    // 1.2.3+4.
    for (const auto& c : cases) {
        EXPECT_EQ(server_config::releaseVersionOf(QString::fromLatin1(c.product)),
                  QString::fromLatin1(c.release));
    }
    // Three numbers without leading zeros; \z, unlike $, refuses a trailing newline.
    static const QRegularExpression release(
        QStringLiteral("^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\z"));
    EXPECT_TRUE(release.match(server_config::getAppVersion()).hasMatch())
        << server_config::getAppVersion().toStdString();
}

// The version the app reports is the release part of the product version "0.3.1+12", which
// the file VERSION of the source tree holds for the build.
TEST(ServerConfigTest, TheAppReportsTheReleaseOfItsProductVersion) {
    EXPECT_EQ(server_config::getAppVersion(), QStringLiteral("0.3.1"));
    EXPECT_EQ(server_config::productVersion(), QStringLiteral("0.3.1+12"));
    QFile file(QDir(test::testDataDir()).filePath(QStringLiteral("../VERSION")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Trimmed because a text file usually ends in a newline.
    EXPECT_EQ(QString::fromLatin1(file.readAll()).trimmed(), server_config::productVersion());
}

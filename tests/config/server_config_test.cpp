#include "config/server_config.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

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
    for (const auto& c : cases) {
        EXPECT_EQ(server_config::releaseVersionOf(QString::fromLatin1(c.product)),
                  QString::fromLatin1(c.release));
    }
    static const QRegularExpression release(
        QStringLiteral("^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\z"));
    EXPECT_TRUE(release.match(server_config::getAppVersion()).hasMatch())
        << server_config::getAppVersion().toStdString();
}

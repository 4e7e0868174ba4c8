// The leak check that ends every program of the sanitizer build: it must run to its verdict
// while a thread that uses dynamic thread-local storage is still running, report what leaked,
// and nothing else.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define VELLUMBY_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELLUMBY_LEAK_CHECKED 1
#endif
#endif

struct LeakCheckCase {
    const char* name;
    QStringList arguments;
    bool leaks;
};

class LeakCheckTest : public ::testing::TestWithParam<LeakCheckCase> {};

TEST_P(LeakCheckTest, ReachesItsVerdictWithAThreadStillUsingDynamicThreadLocalStorage) {
#ifndef VELLUMBY_LEAK_CHECKED
    GTEST_SKIP() << "built without AddressSanitizer";
#endif
    const QString bin = QCoreApplication::applicationDirPath();
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No spare room in the static thread-local storage: the module's variable goes to a block
    // of its own for each thread, as it does for a library loaded late in a busy program.
    environment.insert(QStringLiteral("GLIBC_TUNABLES"),
                       QStringLiteral("glibc.rtld.optional_static_tls=0"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=1"));
    environment.remove(QStringLiteral("LSAN_OPTIONS"));
    probe.setProcessEnvironment(environment);
    probe.start(
        bin + QStringLiteral("/leak_check_probe"),
        QStringList{bin + QStringLiteral("/libthread_local_module.so")} + GetParam().arguments);
    ASSERT_TRUE(probe.waitForFinished(120000)) << "the probe did not end";
    const QString out = QString::fromLocal8Bit(probe.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(probe.readAllStandardError());
    ASSERT_EQ(out, QStringLiteral("kept\n")) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("LeakSanitizer has encountered a fatal error")))
        << err.toStdString();
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    if (GetParam().leaks) {
        EXPECT_NE(probe.exitCode(), 0);
        EXPECT_TRUE(err.contains(QStringLiteral("LeakSanitizer: detected memory leaks")))
            << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("40 byte(s) leaked in 1 allocation(s)")))
            << err.toStdString();
    } else {
        EXPECT_EQ(probe.exitCode(), 0) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("LeakSanitizer"))) << err.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LeakCheckTest,
                         ::testing::Values(LeakCheckCase{"NothingLeaked", {}, false},
                                           LeakCheckCase{"ABlockLeaked", {"leak"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

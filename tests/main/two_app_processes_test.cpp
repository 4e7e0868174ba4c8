#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "config/server_config.h"
#include "data/network/online_http_client.h"
#include "support/fake_account_server/fake_account_server.h"
#include "support/run_task.h"
#include "support/test_constants.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const QString kProcessesEmail = QStringLiteral("ada@example.org");
// Every wait is bounded; the bounds are wide for two sanitized programs on two busy cores.
constexpr int kAnswerMs = 60000;
constexpr int kScreenMs = 120000;

// One app program (build/<kind>/bin/app_driver: the program's own entry with a driver on its
// standard input) with a data folder of its own, pointed at the fake server by the
// environment as a tester would point the program.
class AppProcess {
public:
    AppProcess(const QString& name, const QUrl& server) : name_(name) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data_.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           data_.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"),
                           data_.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The metrics' lines would drown the programs' own messages.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                           QStringLiteral("sync_v5.observability=false"));
        environment.insert(QString::fromLatin1(kAccountServerOverrideVariable), server.toString());
        process_.setProcessEnvironment(environment);
        // The program's own log stays visible in the test's output.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QCoreApplication::applicationDirPath() + QStringLiteral("/app_driver"),
                       QStringList());
    }
    ~AppProcess() {
        if (process_.state() == QProcess::NotRunning) return;
        // Quits as the user does; the window shuts down the open account first.
        ask(QStringLiteral("quit"));
        process_.closeWriteChannel();
        if (!processEventsUntil([this] { return process_.state() == QProcess::NotRunning; },
                                kAnswerMs)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
        // The program ends as it should: nothing left behind (the leak checker's findings
        // make the exit code another one).
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit) << who();
        EXPECT_EQ(process_.exitCode(), 0) << who();
    }

    bool started() { return process_.waitForStarted(kAnswerMs); }

    // Sends one command and gives its answer line ("" when none came in time).
    QString ask(const QString& command) {
        process_.write(command.toUtf8() + '\n');
        QString line;
        processEventsUntil(
            [&] {
                if (!process_.canReadLine()) return process_.state() == QProcess::NotRunning;
                line = QString::fromUtf8(process_.readLine()).trimmed();
                return true;
            },
            kAnswerMs);
        return line;
    }
    void click(const QString& name) {
        ASSERT_EQ(ask(QStringLiteral("click ") + name), QStringLiteral("ok")) << who();
    }
    void type(const QString& name, const QString& text) {
        ASSERT_EQ(ask(QStringLiteral("type %1 %2").arg(name, text)), QStringLiteral("ok")) << who();
    }
    // Waits until a widget of that name is shown.
    bool waitFor(const QString& name, int timeoutMs = kScreenMs) {
        return until([&] { return ask(QStringLiteral("shows ") + name) == QLatin1String("yes"); },
                     timeoutMs);
    }
    QStringList texts() {
        QStringList texts;
        for (const auto& value :
             QJsonDocument::fromJson(ask(QStringLiteral("texts")).toUtf8()).array())
            texts << value.toString();
        return texts;
    }
    bool showsText(const QString& text) {
        for (const auto& shown : texts())
            if (shown.contains(text)) return true;
        return false;
    }
    std::string who() const { return name_.toStdString(); }

    // Polls `condition` every quarter of a second until it holds or `timeoutMs` passes.
    template <typename F>
    bool until(F condition, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            if (process_.state() == QProcess::NotRunning) return false;
            if (condition()) return true;
            processEventsUntil([] { return false; }, 250);
        }
        return false;
    }

private:
    QString name_;
    QTemporaryDir data_;
    QProcess process_;
};

class TwoAppProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        server_.addAccount(kAccount, kToken);
        server_.online().setEmailAccount(kProcessesEmail.toStdString(), kAccount);
        server_.start();
    }
    void TearDown() override { server_.stop(); }

    // From the introduction, signs in by e-mail with the code the server mailed, up to the
    // account's shell with its journal.
    void signIn(AppProcess& app) {
        ASSERT_TRUE(app.waitFor(QStringLiteral("onboarding-skip"))) << app.who();
        app.click(QStringLiteral("onboarding-skip"));
        ASSERT_TRUE(app.waitFor(QStringLiteral("choose-email-login"))) << app.who();
        app.click(QStringLiteral("choose-email-login"));
        ASSERT_TRUE(app.waitFor(QStringLiteral("login-email"))) << app.who();
        app.type(QStringLiteral("login-email"), kProcessesEmail);
        app.click(QStringLiteral("submit-email-login"));
        ASSERT_TRUE(app.waitFor(QStringLiteral("login-otp"))) << app.who();
        const auto code = server_.online().mailedCode(kProcessesEmail.toStdString());
        ASSERT_TRUE(code.has_value());
        app.type(QStringLiteral("login-otp"), QString::fromStdString(*code));
        app.click(QStringLiteral("submit-email-login"));
        ASSERT_TRUE(app.waitFor(QStringLiteral("app-shell"))) << app.who();
        ASSERT_TRUE(app.waitFor(QStringLiteral("journal-note-input"))) << app.who();
    }

    FakeAccountServer server_;
};

// Two installations of the program, each with its own data folder, sign in to one account on
// the fake account server; a note written in one's journal shows in the other's.
TEST_F(TwoAppProcesses, ANoteWrittenOnOneShowsOnTheOther) {
    AppProcess first(QStringLiteral("first"), server_.baseUrl());
    AppProcess second(QStringLiteral("second"), server_.baseUrl());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(second.started());
    ASSERT_NO_FATAL_FAILURE(signIn(first));
    ASSERT_NO_FATAL_FAILURE(signIn(second));

    const QString text = QStringLiteral("Call the plumber about the kitchen tap");
    ASSERT_FALSE(second.showsText(text));
    first.type(QStringLiteral("journal-note-input"), text);
    first.click(QStringLiteral("journal-add-note"));
    ASSERT_TRUE(first.until([&] { return first.showsText(text); }, kScreenMs));
    // The note reaches the server by the first program's own synchronization.
    ASSERT_TRUE(first.until(
        [&] {
            for (const auto& entity : server_.entities(kAccount))
                if (!entity.deleted && entity.type == "note" &&
                    entity.payload.value("raw_content", std::string()) == text.toStdString())
                    return true;
            return false;
        },
        kScreenMs));
    // The second asks for a synchronization as its user does, until the note shows.
    EXPECT_TRUE(second.until(
        [&] {
            if (second.showsText(text)) return true;
            second.ask(QStringLiteral("click manual-sync"));
            return false;
        },
        kScreenMs));
    // The account's time zone was never set: the first program asks for it, and the question
    // is still open when the program quits.
    EXPECT_TRUE(first.waitFor(QStringLiteral("timezone-first-run-dialog")));
}

// The override of the account server takes an https origin or an http origin on a loopback
// host, and nothing else (the start-up error screen then says why).
TEST(AccountServerOverride, OnlyHttpsOrLoopbackHttpIsTaken) {
    struct Case {
        const char* value;
        bool taken;
    };
    const Case cases[] = {{"https://sync.example.org", true},
                          {"http://127.0.0.1:8080", true},
                          {"http://[::1]:8080", true},
                          {"http://localhost:8080", true},
                          {"http://sync.example.org", false},
                          {"http://10.0.0.2:8080", false},
                          {"ftp://127.0.0.1", false},
                          {"https://user:secret@sync.example.org", false},
                          {"not a url", false}};
    const std::shared_ptr<void> unset(nullptr,
                                      [](void*) { qunsetenv(kAccountServerOverrideVariable); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        qputenv(kAccountServerOverrideVariable, c.value);
        if (c.taken) {
            EXPECT_EQ(accountServerBaseUri().host(), QUrl(QString::fromLatin1(c.value)).host());
        } else {
            EXPECT_THROW(accountServerBaseUri(), StateError);
        }
    }
    qputenv(kAccountServerOverrideVariable, "");
    EXPECT_EQ(accountServerBaseUri(), server_config::serverBaseUri());
}

}  // namespace

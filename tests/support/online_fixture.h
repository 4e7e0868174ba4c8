#pragma once

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTimer>
#include <memory>
#include <typeinfo>

#include "application/analytics_service.h"
#include "data/network/http_online_app_services.h"
#include "data/network/online_http_client.h"
#include "data/preferences/memory_sync_v5_session.h"
#include "support/fake_account_server/fake_account_server.h"
#include "support/run_task.h"
#include "support/test_constants.h"

namespace vellumby::test {

// Runs `task` and gives the exception of type E it ended with; any other end is a test
// failure (and gives E built from `fallback`).
template <typename E, typename T, typename... Fallback>
E failureOf(QCoro::Task<T> task, Fallback&&... fallback) {
    try {
        runTask(std::move(task));
    } catch (const E& failure) {
        return failure;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "failed with " << typeid(other).name() << ": " << other.what();
        return E(std::forward<Fallback>(fallback)...);
    }
    ADD_FAILURE() << "succeeded";
    return E(std::forward<Fallback>(fallback)...);
}

// A base-address provider that yields `base`.
inline BaseUriProvider fixedBaseUri(QUrl base) {
    return [base]() -> QCoro::Task<QUrl> { co_return base; };
}

// The address of a port on 127.0.0.1 where nothing listens.
inline QUrl closedLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("cannot listen");
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

// Analytics that records what the online services asked of it. `initDelayMs` makes init wait
// on the event loop.
class RecordingAnalytics : public AnalyticsService {
public:
    QCoro::Task<void> init() override {
        ++inits;
        if (initDelayMs > 0) {
            AsyncEvent elapsed;
            QTimer::singleShot(initDelayMs, [elapsed]() mutable { elapsed.set(); });
            co_await elapsed;
        }
    }
    void setUserId(QString id) override { userIds.push_back(id); }
    void trackAppOpened(QString version) override { appOpened.push_back(version); }

    int inits = 0;
    int initDelayMs = 0;
    QStringList userIds;
    QStringList appOpened;
};

// A session whose clearing fails (its credential storage is gone).
class UnclearableSession : public MemorySyncV5Session {
public:
    QCoro::Task<void> clear() override {
        ++clears;
        throw SystemError(QStringLiteral("credential storage unreachable"));
        co_return;
    }
    int clears = 0;
};

// The fake account server with the signed-in account (kAccount, kToken) and a second one
// (kOtherAccount, kOtherToken), started.
class OnlineServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.addAccount(kAccount, kToken);
        server_.addAccount(kOtherAccount, kOtherToken);
        server_.setTime(1714554000000);  // 2024-05-01T09:00:00.000Z
        server_.start();
    }
    void TearDown() override { server_.stop(); }

    BaseUriProvider serverBase() const { return fixedBaseUri(server_.baseUrl()); }

    // The route's next answer: `status` with `body` (JSON content type).
    void answer(FakeServerRoute route, int status, const QByteArray& body) {
        server_.queueFault(route, FakeServerFault::rawStatus(status, body, "application/json"));
    }

    // The one request the server received (a test failure unless there was exactly one).
    FakeRequestRecord onlyRequest() const {
        const auto log = server_.requestLog();
        EXPECT_EQ(log.size(), 1u);
        return log.empty() ? FakeRequestRecord() : log.back();
    }

    FakeAccountServer server_;
};

// The account services of kAccount over the fake server, signed in.
class AppServicesTest : public OnlineServerTest {
protected:
    void SetUp() override {
        OnlineServerTest::SetUp();
        session_ = std::make_shared<MemorySyncV5Session>();
        runTask(session_->save(QString::fromStdString(kAccount), QString::fromStdString(kToken)));
        analytics_ = std::make_shared<RecordingAnalytics>();
        services_ = makeServices();
    }
    void TearDown() override {
        services_.reset();
        OnlineServerTest::TearDown();
    }

    std::unique_ptr<HttpOnlineAppServices> makeServices(
        OnlineTimeouts timeouts = {}, std::shared_ptr<SyncV5Session> session = nullptr,
        BaseUriProvider base = {}) {
        return std::make_unique<HttpOnlineAppServices>(session ? session : session_, analytics_,
                                                       base ? base : serverBase(), timeouts);
    }
    // Time-outs of 200 ms for every kind of call.
    static OnlineTimeouts quickTimeouts() {
        using namespace std::chrono_literals;
        OnlineTimeouts quick;
        quick.session = quick.account = quick.assistant = quick.interpretation = quick.appVersion =
            200ms;
        return quick;
    }

    void expectSignedIn() const {
        EXPECT_EQ(session_->token(), QString::fromStdString(kToken));
        EXPECT_EQ(session_->accountUuid(), QString::fromStdString(kAccount));
    }
    void signInAsOtherAccount() {
        runTask(session_->save(QString::fromStdString(kOtherAccount),
                               QString::fromStdString(kOtherToken)));
    }

    const RepositoryScope scope_ = RepositoryScope::onlineAccount(QString::fromStdString(kAccount));
    std::shared_ptr<MemorySyncV5Session> session_;
    std::shared_ptr<RecordingAnalytics> analytics_;
    std::unique_ptr<HttpOnlineAppServices> services_;
};

}  // namespace vellumby::test

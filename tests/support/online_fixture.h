#pragma once

#include <gtest/gtest.h>

#include <QTcpServer>
#include <memory>
#include <typeinfo>

#include "data/network/online_http_client.h"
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

    // The one request the server received (a test failure unless there was exactly one).
    FakeRequestRecord onlyRequest() const {
        const auto log = server_.requestLog();
        EXPECT_EQ(log.size(), 1u);
        return log.empty() ? FakeRequestRecord() : log.back();
    }

    FakeAccountServer server_;
};

}  // namespace vellumby::test

#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "data/network/http_shared_pages_transport.h"
#include "data/preferences/memory_sync_v5_session.h"
#include "domain/shared_pages/shared_pages_exception.h"
#include "support/online_fixture.h"

namespace vellumby::test {

// The fake account server with two signed-in accounts (kAccount, kOtherAccount), each with
// its own session and shared-pages transport.
class SharedPagesServerTest : public OnlineServerTest {
protected:
    void SetUp() override {
        OnlineServerTest::SetUp();
        session_ = signedIn(kAccount, kToken);
        otherSession_ = signedIn(kOtherAccount, kOtherToken);
        transport_ = makeTransport(session_);
        otherTransport_ = makeTransport(otherSession_);
    }
    void TearDown() override {
        transport_.reset();
        otherTransport_.reset();
        OnlineServerTest::TearDown();
    }

    static std::shared_ptr<MemorySyncV5Session> signedIn(const std::string& account,
                                                         const std::string& token) {
        auto session = std::make_shared<MemorySyncV5Session>();
        runTask(session->save(QString::fromStdString(account), QString::fromStdString(token)));
        return session;
    }

    // The app's own limit is 15 s per call; the tests that are not about time-outs allow far
    // more, so that an 8 MiB image sent from a sanitized build on a crowded machine still gets
    // its answer (the time-out tests give their own short limit).
    std::shared_ptr<HttpSharedPagesTransport> makeTransport(
        std::shared_ptr<SyncV5Session> session,
        std::chrono::milliseconds timeout = std::chrono::minutes(2)) const {
        return std::make_shared<HttpSharedPagesTransport>(std::move(session), serverBase(),
                                                          timeout);
    }

    // A page of kAccount made on the server directly; gives its id.
    QString serverPage(const std::string& title = "Plan", const std::string& content = "") {
        return QString::fromStdString(
            server_.withSharedPages([&](FakeSharedPages& pages, qint64 now) {
                return pages.addPage(kAccount, title, content, now);
            }));
    }

    void addServerMember(const QString& pageId, const std::string& account,
                         const std::string& role) {
        server_.withSharedPages([&](FakeSharedPages& pages, qint64 now) {
            pages.addMember(pageId.toStdString(), account, role, now);
        });
    }

    std::shared_ptr<MemorySyncV5Session> session_;
    std::shared_ptr<MemorySyncV5Session> otherSession_;
    std::shared_ptr<HttpSharedPagesTransport> transport_;
    std::shared_ptr<HttpSharedPagesTransport> otherTransport_;
};

// Runs `task` and gives the SharedPagesException it ended with.
template <typename T>
SharedPagesException sharedPagesFailure(QCoro::Task<T> task) {
    return failureOf<SharedPagesException>(std::move(task), QStringLiteral("(none)"), std::nullopt,
                                           false);
}

// The instant of a wire text (a test failure when it is not one).
inline QDateTime utc(const char* text) {
    QDateTime value = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
    EXPECT_TRUE(value.isValid()) << text;
    return value.toUTC();
}

}  // namespace vellumby::test

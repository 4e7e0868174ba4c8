#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "data/repositories/drift_shared_pages_repository.h"
#include "support/database_fixture.h"
#include "support/run_task.h"
#include "support/shared_pages_fixture.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/shared_pages/shared_page_editor_controller.h"
#include "utils/clock.h"

namespace vellumby::test {

// The fake account server with a shared page of kAccount ("Plan", version 1), kAccount's
// repository over its own database, and a clock standing at the server's time.
class SharedPageEditorTest : public SharedPagesServerTest {
protected:
    void SetUp() override {
        SharedPagesServerTest::SetUp();
        translations().setLocale(QStringLiteral("en"));
        database_ =
            databases_.open(RepositoryScope::onlineAccount(QString::fromStdString(kAccount)));
        store_ =
            std::make_shared<DriftRepositoryStore>(database_, [] { return qint64(1714554000000); });
        repository_ = std::make_shared<DriftSharedPagesRepository>(store_, transport_);
        const qint64 serverNow =
            server_.withSharedPages([](FakeSharedPages&, qint64 now) { return now; });
        clock_ = std::make_shared<FixedClock>(QDateTime::fromMSecsSinceEpoch(serverNow, Qt::UTC),
                                              QTimeZone::utc());
        pageId_ = serverPage("Plan", kFirstContent.toStdString());
    }
    void TearDown() override {
        repository_.reset();
        runTask(database_->close());
        SharedPagesServerTest::TearDown();
    }

    SharedPageEditorController::Options options() const {
        return {pageId_, QStringLiteral("Plan (cached)"), repository_, clock_};
    }

    // The page's content and version on the server.
    std::pair<std::string, qint64> onServer() {
        return server_.withSharedPages([&](FakeSharedPages& pages, qint64) {
            const FakeSharedPage* page = pages.page(pageId_.toStdString());
            return std::make_pair(page->content, qint64(page->version));
        });
    }
    std::optional<std::string> serverLeaseToken() {
        return server_.withSharedPages([&](FakeSharedPages& pages, qint64) {
            const FakeSharedPage* page = pages.page(pageId_.toStdString());
            return page->lease ? std::optional(page->lease->token) : std::nullopt;
        });
    }
    // kOtherAccount takes part in the page.
    void shareWithOther() { addServerMember(pageId_, kOtherAccount, "participant"); }
    // The other account's saved version (it takes and gives back the lease around it).
    qint64 otherSaves(const QString& content, qint64 expectedVersion) {
        const SharedPageLease lease = runTask(otherTransport_->acquireLease(pageId_));
        const SharedPageSaveResult result = runTask(otherTransport_->save(
            pageId_, QStringLiteral("Plan"), content, expectedVersion, lease.token));
        runTask(otherTransport_->releaseLease(pageId_, lease.token));
        return result.newVersion().value_or(-1);
    }
    static void waitLoaded(const SharedPageEditorController& controller) {
        ASSERT_TRUE(processEventsUntil([&] { return !controller.isLoading(); }));
    }

    inline static const QString kFirstContent =
        QStringLiteral(R"({"format":"vellumby-page","version":1,"ops":[{"insert":"First\n"}]})");

    DatabaseFixture databases_;
    std::shared_ptr<SyncV5Database> database_;
    std::shared_ptr<DriftRepositoryStore> store_;
    std::shared_ptr<DriftSharedPagesRepository> repository_;
    std::shared_ptr<FixedClock> clock_;
    QString pageId_;
};

// The same, with the app's look and a window the test shows the shared pages' screens in,
// closed before the server stops.
class SharedPagesWindowTest : public SharedPageEditorTest {
protected:
    void SetUp() override {
        SharedPageEditorTest::SetUp();
        theme::apply(*qApp);
    }
    void TearDown() override {
        window_.reset();
        settle(20);
        SharedPageEditorTest::TearDown();
    }

    std::unique_ptr<QWidget> window_;
};

}  // namespace vellumby::test

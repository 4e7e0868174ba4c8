/*
 * Runs a repository that keeps a local SQLite cache of shared pages against a fake server and
 * checks both ends after each call. Calls go through a transport to the server, and what it
 * accepts is then written to the cache, which feeds the watched list and the watched page. Two
 * accounts, each with its own database and transport, act on the same server, so one side can
 * change what the other has cached. Tests look at the raw cache row as well as the returned
 * records, because a row may stay behind with its subscribed flag cleared. Server faults are
 * queued before the call that is to meet them.
 */
#include "data/repositories/drift_shared_pages_repository.h"

#include <gtest/gtest.h>

#include "data/database/repository_write_gate.h"
#include "support/database_fixture.h"
#include "support/log_capture.h"
#include "support/shared_pages_fixture.h"

using namespace vellumby;
using namespace vellumby::test;
using namespace std::chrono_literals;

namespace {

using Fault = FakeServerFault;

// One cache row as stored.
struct CachedRow {
    // The fields mirror the columns rather than the public record, so a test can see what the
    // record hides, such as a page that is stored but no longer subscribed.
    QString title;
    QString content;
    qint64 version = 0;
    QString role;
    bool subscribed = false;
    qint64 updatedAt = 0;
};

// One account's side: its database, store and repository over its own transport.
struct Side {
    std::shared_ptr<SyncV5Database> database;
    std::shared_ptr<DriftRepositoryStore> store;
    std::unique_ptr<DriftSharedPagesRepository> repository;

    // Reads the table directly and not through the repository, so unsubscribed rows are found too;
    // nullopt means that there is no row at all. The lambda spells out its return type because one
    // branch returns nullopt and the other a CachedRow.
    std::optional<CachedRow> row(const QString& pageId) const {
        return onWorker(*database, [pageId](SqliteConnection& c) -> std::optional<CachedRow> {
            const auto row = c.selectOne(
                QStringLiteral("SELECT * FROM shared_page_cache WHERE shared_page_id = ?"),
                {pageId});
            if (!row) return std::nullopt;
            return CachedRow{row->text("title"),
                             row->text("content"),
                             row->integer("current_version"),
                             row->text("access_role"),
                             row->integer("subscribed") == 1,
                             row->integer("updated_at")};
        });
    }
    // Counts subscribed and unsubscribed rows alike. A bare count(*) yields one row even for an
    // empty table, so the result is dereferenced without a check.
    int rowCount() const {
        return int(onWorker(*database, [](SqliteConnection& c) {
            return c.selectOne(QStringLiteral("SELECT count(*) FROM shared_page_cache"))
                ->at(0)
                .toInt64();
        }));
    }
    // Waits until the gate has been paused before it returns, so a repository call made next finds
    // writes refused. Pair it with resumeWrites.
    void pauseWrites() { runTask(database->repositoryWriteGate().pauseAndDrain()); }
    void resumeWrites() { database->repositoryWriteGate().resume(); }
};

// The store's clock stands still at this value, so a cached time equal to it shows that the time
// came from the device and not from the server.
constexpr qint64 kStoreNow = 1714560000000;  // 2024-05-01T10:40:00Z, the device's clock

class DriftSharedPagesRepositoryTest : public SharedPagesServerTest {
protected:
    // The base class goes first because both sides are built on its transports.
    void SetUp() override {
        SharedPagesServerTest::SetUp();
        mine_ = side(kAccount, transport_);
        theirs_ = side(kOtherAccount, otherTransport_);
    }
    // Undoes SetUp in reverse: each repository goes before its database is closed, so that it
    // cannot work on a closed one, and the base class comes last.
    void TearDown() override {
        for (Side* s : {&mine_, &theirs_}) {
            s->repository.reset();
            runTask(s->database->close());
        }
        SharedPagesServerTest::TearDown();
    }

    // Builds the chain from database to store to repository for one account. The default interval
    // of 30 seconds is long enough to keep periodic fetches out of tests that do not ask for them;
    // the polling test passes 100 ms instead.
    Side side(const std::string& account, std::shared_ptr<SharedPagesTransport> transport,
              std::chrono::milliseconds interval = 30s) {
        Side s;
        s.database =
            databases_.open(RepositoryScope::onlineAccount(QString::fromStdString(account)));
        s.store = std::make_shared<DriftRepositoryStore>(s.database, [] { return kStoreNow; });
        s.repository =
            std::make_unique<DriftSharedPagesRepository>(s.store, std::move(transport), interval);
        return s;
    }

    // The list that `watchPages` shows now.
    static QList<SharedPageRecord> shown(DriftSharedPagesRepository& repository) {
        return runTask(firstOf(repository.watchPages()));
    }
    // Keeps the order of the list, which lets a test check sorting by comparing titles.
    static QStringList titles(const QList<SharedPageRecord>& pages) {
        QStringList result;
        for (const auto& page : pages) result << page.title;
        return result;
    }

    // Declared before the sides so that it is destroyed after them, as members are destroyed in
    // reverse order.
    DatabaseFixture databases_;
    Side mine_;
    Side theirs_;
};

}  // namespace

TEST_F(DriftSharedPagesRepositoryTest, ServesTheAccountScopeAndIsAvailable) {
    EXPECT_EQ(mine_.repository->scope(),
              RepositoryScope::onlineAccount(QString::fromStdString(kAccount)));
    EXPECT_TRUE(mine_.repository->isAvailable());
}

TEST_F(DriftSharedPagesRepositoryTest, CreatedPagesAreCachedAndWatched) {
    const SharedPageRecord first = runTask(mine_.repository->createPage(QStringLiteral("First")));
    // One second between the two creations gives them different update times; without it the
    // newest-first order checked below would rest on a tie.
    server_.advanceTime(1000);
    const SharedPageRecord second = runTask(mine_.repository->createPage(QStringLiteral("Second")));

    const auto row = mine_.row(second.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, QStringLiteral("Second"));
    EXPECT_EQ(row->version, 1);
    EXPECT_EQ(row->role, QStringLiteral("owner"));
    EXPECT_TRUE(row->subscribed);
    // A created page is cached with the time in the returned record, not with the store's clock. A
    // save does the opposite, see SavesUpdateTheCachedCopyOnlyWhenAccepted.
    EXPECT_EQ(row->updatedAt, second.updatedAt.toMSecsSinceEpoch());

    const QList<SharedPageRecord> pages = shown(*mine_.repository);
    EXPECT_EQ(titles(pages), QStringList({"Second", "First"}));  // newest update first
    EXPECT_EQ(pages[0].id, second.id);
    EXPECT_EQ(pages[0].ownerId, QString::fromStdString(kAccount));
    EXPECT_TRUE(pages[0].canEdit);
    // Nobody has taken a lease on the page, so the holder is absent.
    EXPECT_FALSE(pages[0].leaseHolderId);
    EXPECT_EQ(runTask(firstOf(mine_.repository->watchPage(first.id)))->title,
              QStringLiteral("First"));
}

TEST_F(DriftSharedPagesRepositoryTest, RefreshFollowsTheServersList) {
    const SharedPageRecord kept = runTask(mine_.repository->createPage(QStringLiteral("Kept")));
    const SharedPageRecord gone = runTask(mine_.repository->createPage(QStringLiteral("Gone")));
    const QString joined = serverPage("Joined");  // made elsewhere, not yet cached
    server_.withSharedPages([&](FakeSharedPages& pages, qint64) {
        pages.page(gone.id.toStdString())->members.clear();  // the account was removed
    });

    // The server now lists Kept and Joined, hence two. Joined gains a row, while Gone leaves the
    // watched list through its cleared subscribed flag and not through a deletion.
    const QList<SharedPageRecord> listed = runTask(mine_.repository->refresh());
    EXPECT_EQ(listed.size(), 2);
    EXPECT_EQ(titles(shown(*mine_.repository)).size(), 2);
    EXPECT_TRUE(titles(shown(*mine_.repository)).contains(QStringLiteral("Joined")));
    EXPECT_FALSE(titles(shown(*mine_.repository)).contains(QStringLiteral("Gone")));
    ASSERT_TRUE(mine_.row(gone.id));
    EXPECT_FALSE(mine_.row(gone.id)->subscribed);  // the row stays
    EXPECT_TRUE(mine_.row(joined)->subscribed);
    EXPECT_TRUE(mine_.row(kept.id)->subscribed);

    // Back on the server's side, a fetch subscribes it again.
    addServerMember(gone.id, kAccount, "owner");
    ASSERT_TRUE(runTask(mine_.repository->getPage(gone.id)));
    EXPECT_TRUE(mine_.row(gone.id)->subscribed);

    // A failed list leaves the cache as it is.
    server_.queueFault(FakeServerRoute::sharedPages, Fault::rawStatus(503, ""));
    // The code is formed from the status number here, 503 giving http_503. Answers with a JSON
    // error field, as in the next test, give that field as the code.
    EXPECT_EQ(sharedPagesFailure(mine_.repository->refresh()).code(), QStringLiteral("http_503"));
    // Kept, Joined and the resubscribed Gone: had the failed refresh been taken for an empty list,
    // all three would have been unsubscribed.
    EXPECT_EQ(shown(*mine_.repository).size(), 3);
}

TEST_F(DriftSharedPagesRepositoryTest, GetPageGivesNoneFor404AndFailsOtherwise) {
    const SharedPageRecord page = runTask(mine_.repository->createPage(QStringLiteral("Plan")));
    // Marks the page deleted on the server behind the repository's back, so the cache can learn of
    // it only from an answer.
    server_.withSharedPages(
        [&](FakeSharedPages& pages, qint64) { pages.page(page.id.toStdString())->deleted = true; });
    // A missing page is an ordinary result, an empty optional, and getPage does not unsubscribe
    // the row for it. Taking pages off the list is left to refresh, deletePage and leave.
    EXPECT_FALSE(runTask(mine_.repository->getPage(page.id)));
    EXPECT_TRUE(mine_.row(page.id)->subscribed);  // the cached copy stays

    // The queued fault answers in place of the 404 that the deleted page would give, which shows
    // that other statuses arrive as an exception.
    server_.queueFault(FakeServerRoute::sharedPage,
                       Fault::jsonStatus(403, {{"error", "forbidden"}}));
    const SharedPagesException forbidden = sharedPagesFailure(mine_.repository->getPage(page.id));
    EXPECT_EQ(forbidden.code(), QStringLiteral("forbidden"));
    EXPECT_EQ(forbidden.httpStatus(), 403);
}

TEST_F(DriftSharedPagesRepositoryTest, SavesUpdateTheCachedCopyOnlyWhenAccepted) {
    const SharedPageRecord page = runTask(mine_.repository->createPage(QStringLiteral("Plan")));
    // The fourth argument is the version the edit was based on. The server holds 1, so the save is
    // accepted and the page becomes version 2.
    const SharedPageSaveResult saved = runTask(mine_.repository->savePage(
        page.id, QStringLiteral("Plan B"), QStringLiteral("two"), 1, std::nullopt));
    EXPECT_EQ(saved.newVersion(), 2);
    auto row = mine_.row(page.id);
    EXPECT_EQ(row->title, QStringLiteral("Plan B"));
    EXPECT_EQ(row->content, QStringLiteral("two"));
    EXPECT_EQ(row->version, 2);
    // The accepted save stamps the row with the store's fixed clock.
    EXPECT_EQ(row->updatedAt, kStoreNow);

    // Based on version 1 while the server is at 2. A conflict comes back as a result with the
    // server's version and text, not as an exception, so callers have to check isConflict before
    // they use the new version.
    const SharedPageSaveResult stale = runTask(mine_.repository->savePage(
        page.id, QStringLiteral("Old"), QStringLiteral("old"), 1, std::nullopt));
    ASSERT_TRUE(stale.isConflict());
    EXPECT_EQ(stale.currentVersion(), 2);
    EXPECT_EQ(stale.currentContent(), QStringLiteral("two"));
    row = mine_.row(page.id);
    EXPECT_EQ(row->title, QStringLiteral("Plan B"));
    EXPECT_EQ(row->version, 2);

    // A page that was never cached is saved and stays out of the cache.
    const QString elsewhere = serverPage("Elsewhere");
    // The server accepts this one, from 1 to 2, yet no row appears: a save updates an existing row
    // and does not insert one.
    EXPECT_EQ(runTask(mine_.repository->savePage(elsewhere, QStringLiteral("E"),
                                                 QStringLiteral("x"), 1, std::nullopt))
                  .newVersion(),
              2);
    EXPECT_FALSE(mine_.row(elsewhere));
}

TEST_F(DriftSharedPagesRepositoryTest, DeletedAndLeftPagesLeaveTheList) {
    const SharedPageRecord deleted =
        runTask(mine_.repository->createPage(QStringLiteral("Deleted")));
    const SharedPageRecord shared = runTask(mine_.repository->createPage(QStringLiteral("Shared")));
    const SharedPageInvite invite = runTask(mine_.repository->generateInvite(shared.id));
    // Joining caches the page on the joining side at once, with no refresh in between.
    const SharedPageRecord joined = runTask(theirs_.repository->join(invite.code));
    EXPECT_EQ(joined.id, shared.id);
    EXPECT_EQ(theirs_.row(shared.id)->role, QStringLiteral("participant"));
    EXPECT_EQ(theirs_.row(shared.id)->title, QStringLiteral("Shared"));

    runTask(mine_.repository->deletePage(deleted.id));
    // The watched page turns into none although its row is still there, since the watch follows
    // the subscribed flag.
    EXPECT_FALSE(runTask(firstOf(mine_.repository->watchPage(deleted.id))));
    EXPECT_FALSE(mine_.row(deleted.id)->subscribed);
    // The cleared flag alone would not prove that the request arrived, so the server's own copy is
    // checked as well.
    EXPECT_EQ(server_.withSharedPages([&](FakeSharedPages& p, qint64) {
        return p.page(deleted.id.toStdString())->deleted;
    }),
              true);

    // Leaving has the same effect on the cache as deleting: the row stays, unsubscribed, and the
    // list is empty because this was the account's only page.
    runTask(theirs_.repository->leave(shared.id));
    EXPECT_FALSE(runTask(firstOf(theirs_.repository->watchPage(shared.id))));
    EXPECT_FALSE(theirs_.row(shared.id)->subscribed);
    EXPECT_TRUE(shown(*theirs_.repository).isEmpty());
}

TEST_F(DriftSharedPagesRepositoryTest, RestoreCachesTheRestoredPage) {
    const SharedPageRecord page = runTask(mine_.repository->createPage(QStringLiteral("Plan")));
    runTask(mine_.repository->savePage(page.id, QStringLiteral("Plan"), QStringLiteral("two"), 1,
                                       std::nullopt));
    runTask(mine_.repository->savePage(page.id, QStringLiteral("Plan"), QStringLiteral("three"), 2,
                                       std::nullopt));
    // Restoring does not rewind the number. Versions 1 to 3 exist, so bringing back the text of
    // version 2 makes version 4, and both the returned page and the cached row must carry it.
    const SharedPageRecord restored = runTask(mine_.repository->restore(page.id, 2));
    EXPECT_EQ(restored.version, 4);
    EXPECT_EQ(restored.content, QStringLiteral("two"));
    EXPECT_EQ(mine_.row(page.id)->version, 4);
    EXPECT_EQ(mine_.row(page.id)->content, QStringLiteral("two"));
    const QList<SharedPageVersion> versions = runTask(mine_.repository->history(page.id));
    ASSERT_EQ(versions.size(), 4);
    // History is newest first, so the restored version leads the four entries.
    EXPECT_EQ(versions[0].version, 4);
}

// The cache holds owners and participants only: a viewer's page is kept as a participant and
// still reads as the viewer's, not editable, next to the others.
TEST_F(DriftSharedPagesRepositoryTest, AViewersPageIsCachedAndReadsNotEditable) {
    const QString viewed = serverPage("Viewed");
    addServerMember(viewed, kOtherAccount, "viewer");
    const SharedPageRecord own = runTask(theirs_.repository->createPage(QStringLiteral("Own")));

    const QList<SharedPageRecord> listed = runTask(theirs_.repository->refresh());
    EXPECT_EQ(listed.size(), 2);
    // The column says participant while the record below says viewer, so a record's role and
    // canEdit cannot be derived from access_role alone.
    EXPECT_EQ(theirs_.row(viewed)->role, QStringLiteral("participant"));

    // Indexed by id because the order of the two pages is of no interest here. The size is
    // asserted before the lookups, as operator[] on a QHash would insert an empty record for a
    // missing id.
    QHash<QString, SharedPageRecord> byId;
    for (const auto& page : shown(*theirs_.repository)) byId.insert(page.id, page);
    ASSERT_EQ(byId.size(), 2);
    EXPECT_EQ(byId[viewed].role, QStringLiteral("viewer"));
    EXPECT_FALSE(byId[viewed].canEdit);
    EXPECT_TRUE(byId[own.id].canEdit);
    const auto watched = runTask(firstOf(theirs_.repository->watchPage(viewed)));
    ASSERT_TRUE(watched);
    EXPECT_FALSE(watched->canEdit);

    // Made a participant, the page reads editable after the next fetch.
    addServerMember(viewed, kOtherAccount, "participant");
    ASSERT_TRUE(runTask(theirs_.repository->getPage(viewed)));
    EXPECT_TRUE(runTask(firstOf(theirs_.repository->watchPage(viewed)))->canEdit);
}

// Once the server has accepted an operation, a cache that cannot be written does not turn it
// into a failure (a retry would create or join twice): the failure is logged.
TEST_F(DriftSharedPagesRepositoryTest, AcceptedOperationsSucceedWhenTheCacheCannotBeWritten) {
    // Cached at version 1 before the pause. That number is compared at the end to show that no
    // later write got through.
    const SharedPageRecord shared = runTask(mine_.repository->createPage(QStringLiteral("Shared")));
    const SharedPageInvite invite = runTask(mine_.repository->generateInvite(shared.id));
    LogCapture log(QStringLiteral("vellumby.shared_pages"));
    mine_.pauseWrites();
    theirs_.pauseWrites();

    const SharedPageRecord created = runTask(mine_.repository->createPage(QStringLiteral("Made")));
    // The call's success is not enough: the page must really exist on the server while the cache
    // knows nothing of it.
    EXPECT_TRUE(server_.withSharedPages(
        [&](FakeSharedPages& p, qint64) { return p.page(created.id.toStdString()) != nullptr; }));
    EXPECT_EQ(runTask(theirs_.repository->join(invite.code)).id, shared.id);
    // The server moves on without the cache: the save makes version 2, the restore makes 3, and
    // getPage must return the server's 3 and not the cached 1.
    EXPECT_EQ(runTask(mine_.repository->savePage(shared.id, QStringLiteral("S"),
                                                 QStringLiteral("x"), 1, std::nullopt))
                  .newVersion(),
              2);
    EXPECT_EQ(runTask(mine_.repository->restore(shared.id, 1)).version, 3);
    EXPECT_EQ(runTask(mine_.repository->getPage(shared.id))->version, 3);
    // Shared and Made: the returned list is the server's, even though storing it fails.
    EXPECT_EQ(runTask(mine_.repository->refresh()).size(), 2);
    runTask(theirs_.repository->leave(shared.id));
    runTask(mine_.repository->deletePage(created.id));

    // Eight calls ran while writes were paused: create, join, save, restore, get, refresh, leave
    // and delete. Each should log its failed cache write, and the loop below makes sure that
    // nothing else was logged.
    EXPECT_GE(log.lines().size(), 8);
    for (const QString& line : log.lines())
        EXPECT_TRUE(line.contains(QStringLiteral("RepositoryWritesPaused"))) << line.toStdString();
    mine_.resumeWrites();
    theirs_.resumeWrites();
    // The failed writes were dropped, not kept for later: after resuming, the created and the
    // joined page have no row, and Shared is still at version 1 although the server reached 3.
    EXPECT_FALSE(mine_.row(created.id));
    EXPECT_EQ(mine_.row(shared.id)->version, 1);
    EXPECT_FALSE(theirs_.row(shared.id));
}

TEST_F(DriftSharedPagesRepositoryTest, ServerFailuresLeaveTheCacheAlone) {
    const SharedPageRecord page = runTask(mine_.repository->createPage(QStringLiteral("Plan")));
    // Pairs a route with a call that uses it. The calls are coroutine lambdas that reach their
    // captures through the closure object, so the closures must outlive the running task; the
    // array keeps them alive for the whole loop.
    const struct {
        FakeServerRoute route;
        std::function<QCoro::Task<void>()> call;
    } cases[] = {
        {FakeServerRoute::sharedPage,
         [&]() -> QCoro::Task<void> {
             co_await mine_.repository->savePage(page.id, QStringLiteral("X"), QStringLiteral("x"),
                                                 1, std::nullopt);
         }},
        {FakeServerRoute::sharedPage,
         [&]() -> QCoro::Task<void> { co_await mine_.repository->deletePage(page.id); }},
        {FakeServerRoute::sharedPageRestore,
         [&]() -> QCoro::Task<void> { co_await mine_.repository->restore(page.id, 1); }},
        {FakeServerRoute::sharedPages,
         [&]() -> QCoro::Task<void> { co_await mine_.repository->refresh(); }},
    };
    for (const auto& c : cases) {
        // Queued twice so that a second attempt after a lost connection fails as well. If only one
        // attempt is made, one fault is left over, and without clearFaults below it would hit the
        // next case.
        server_.queueFault(c.route, Fault::closeBeforeAnswer().times(2));
        EXPECT_EQ(sharedPagesFailure(c.call()).code(), QStringLiteral("connection_lost"));
        const auto row = mine_.row(page.id);
        EXPECT_EQ(row->title, QStringLiteral("Plan"));
        EXPECT_EQ(row->version, 1);
        EXPECT_TRUE(row->subscribed);
        server_.clearFaults();  // a fresh connection is not tried again
    }
    server_.queueFault(FakeServerRoute::sharedPages,
                       Fault::jsonStatus(422, {{"error", "validation_error"}}));
    EXPECT_EQ(sharedPagesFailure(mine_.repository->createPage(QStringLiteral("New"))).code(),
              QStringLiteral("validation_error"));
    // Only Plan is cached; the refused creation left no row.
    EXPECT_EQ(mine_.rowCount(), 1);
}

// A watched page is fetched every interval while listened to; its failures are ignored, and
// nothing is fetched once the listener is gone.
TEST_F(DriftSharedPagesRepositoryTest, AWatchedPageIsFetchedPeriodically) {
    // A third side for the same account with a short interval. The fixture does not know it, so
    // the test closes it itself at the end.
    Side quick = side(kAccount, transport_, 100ms);
    const SharedPageRecord page = runTask(quick.repository->createPage(QStringLiteral("Plan")));
    addServerMember(page.id, kOtherAccount, "participant");
    // Meant for the periodic fetches: it is queued after createPage, so the setup does not use it
    // up.
    server_.queueFault(FakeServerRoute::sharedPage, Fault::rawStatus(500, "").times(2));

    // Both are written by the callbacks through references and are therefore declared before the
    // subscription, which is destroyed first.
    std::vector<std::optional<SharedPageRecord>> seen;
    std::exception_ptr error;
    Subscription watching = quick.repository->watchPage(page.id).listen(
        [&](const std::optional<SharedPageRecord>& value) { seen.push_back(value); },
        [&](std::exception_ptr e) { error = e; });
    ASSERT_TRUE(processEventsUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen.front()->version, 1);
    // The first two fetches fail; watching goes on.
    ASSERT_TRUE(processEventsUntil([&] { return server_.pendingFaultCount() == 0; }));

    // Saved through the bare transport of the other account, so this repository can learn of
    // version 2 only by its periodic fetch.
    runTask(otherTransport_->save(page.id, QStringLiteral("Plan"), QStringLiteral("theirs"), 1,
                                  std::nullopt));
    // The value may be none, so it is tested before it is dereferenced.
    ASSERT_TRUE(processEventsUntil([&] { return seen.back() && seen.back()->version == 2; }));
    EXPECT_EQ(seen.back()->content, QStringLiteral("theirs"));
    EXPECT_FALSE(error);

    watching.cancel();
    // Longer than one 100 ms interval, so a fetch already under way at the cancellation is counted
    // before the number is read. The 350 ms that follow span three intervals, in which a surviving
    // timer would show.
    settle(150);
    const std::size_t fetched = server_.requestCount();
    settle(350);
    EXPECT_EQ(server_.requestCount(), fetched);
    // The same order as in TearDown: first the repository, then its database.
    quick.repository.reset();
    runTask(quick.database->close());
}

// Two accounts share a page: while one holds the lease and has saved, the other's save with
// the version it saw is refused with the current content, and its cache follows on the next
// fetch.
TEST_F(DriftSharedPagesRepositoryTest, TwoAccountsShareAPageUnderTheLease) {
    const SharedPageRecord page = runTask(mine_.repository->createPage(QStringLiteral("Plan")));
    const SharedPageInvite invite = runTask(mine_.repository->generateInvite(page.id));
    runTask(theirs_.repository->join(invite.code));
    EXPECT_EQ(theirs_.row(page.id)->version, 1);

    const SharedPageLease lease = runTask(mine_.repository->acquireLease(page.id));
    // The holder is reported to other members by account id, so they can see who is editing.
    EXPECT_EQ(runTask(theirs_.repository->getPage(page.id))->leaseHolderId,
              QString::fromStdString(kAccount));
    EXPECT_EQ(sharedPagesFailure(theirs_.repository->acquireLease(page.id)).code(),
              QStringLiteral("lease_held"));
    const SharedPageSaveResult mine = runTask(mine_.repository->savePage(
        page.id, QStringLiteral("Plan"), QStringLiteral("mine"), 1, lease.token));
    EXPECT_EQ(mine.newVersion(), 2);

    // Both the version and the lease stand against this save, and the answer is the conflict: the
    // stale version is reported ahead of the lease. The cache keeps version 1, as the conflict's
    // text is handed to the caller and not stored.
    const SharedPageSaveResult theirs = runTask(theirs_.repository->savePage(
        page.id, QStringLiteral("Plan"), QStringLiteral("theirs"), 1, std::nullopt));
    ASSERT_TRUE(theirs.isConflict());
    EXPECT_EQ(theirs.currentVersion(), 2);
    EXPECT_EQ(theirs.currentContent(), QStringLiteral("mine"));
    EXPECT_EQ(theirs_.row(page.id)->version, 1);
    EXPECT_EQ(theirs_.row(page.id)->content, QString());

    // With the current version the lease still protects the holder's edit.
    const SharedPagesException held = sharedPagesFailure(theirs_.repository->savePage(
        page.id, QStringLiteral("Plan"), QStringLiteral("theirs"), 2, std::nullopt));
    EXPECT_EQ(held.code(), QStringLiteral("lease_held"));
    // A held lease arrives as an exception with status 409, unlike the version conflict above,
    // which is a result. Callers need to handle both.
    EXPECT_EQ(held.httpStatus(), 409);

    ASSERT_TRUE(runTask(theirs_.repository->getPage(page.id)));
    EXPECT_EQ(theirs_.row(page.id)->version, 2);
    EXPECT_EQ(theirs_.row(page.id)->content, QStringLiteral("mine"));
    EXPECT_EQ(mine_.row(page.id)->content, QStringLiteral("mine"));

    runTask(mine_.repository->releaseLease(page.id, lease.token));
    // The same save that was refused under the lease, still based on version 2, passes once the
    // lease is released and makes version 3.
    EXPECT_EQ(runTask(theirs_.repository->savePage(page.id, QStringLiteral("Plan"),
                                                   QStringLiteral("theirs"), 2, std::nullopt))
                  .newVersion(),
              3);
    EXPECT_EQ(theirs_.row(page.id)->content, QStringLiteral("theirs"));
    EXPECT_EQ(runTask(mine_.repository->history(page.id))[0].modifiedBy,
              QString::fromStdString(kOtherAccount));
}

TEST_F(DriftSharedPagesRepositoryTest, OtherOperationsPassThroughToTheServer) {
    const SharedPageRecord page = runTask(mine_.repository->createPage(QStringLiteral("Plan")));
    const QString other = QString::fromStdString(kOtherAccount);
    runTask(mine_.repository->addMember(page.id, other));
    // The owner counts as a member: two with the added account, one after its removal.
    EXPECT_EQ(runTask(mine_.repository->members(page.id)).size(), 2);
    runTask(mine_.repository->removeMember(page.id, other));
    EXPECT_EQ(runTask(mine_.repository->members(page.id)).size(), 1);
    const SharedPageInvite invite = runTask(mine_.repository->generateInvite(page.id));
    runTask(mine_.repository->revokeInvite(page.id));
    // Revoking takes effect on a code already handed out, so the join fails.
    EXPECT_EQ(sharedPagesFailure(theirs_.repository->join(invite.code)).code(),
              QStringLiteral("invite_not_found"));
    const SharedPageLease lease = runTask(mine_.repository->acquireLease(page.id));
    // Renewing keeps the token, so a holder can go on using the one from acquireLease.
    EXPECT_EQ(runTask(mine_.repository->renewLease(page.id, lease.token)).token, lease.token);
    const QString image = runTask(mine_.repository->uploadImage(
        page.id, QByteArray("img"), QStringLiteral("image/png"), lease.token));
    EXPECT_EQ(runTask(mine_.repository->loadImage(page.id, image)), QByteArray("img"));
    runTask(mine_.repository->releaseLease(page.id, lease.token));
    // A released lease cannot be renewed; its token is answered like an expired one, and the
    // caller has to acquire again.
    EXPECT_EQ(sharedPagesFailure(mine_.repository->renewLease(page.id, lease.token)).code(),
              QStringLiteral("lease_expired"));
    // Still the one row from createPage: members, invites, leases and images add none.
    EXPECT_EQ(mine_.rowCount(), 1);
}

// A 401 of any call clears the session; the repository passes the failure on.
TEST_F(DriftSharedPagesRepositoryTest, ARefusedTokenReachesTheCallerAndClearsTheSession) {
    server_.revokeToken(kToken);
    const SharedPagesException refused = sharedPagesFailure(mine_.repository->refresh());
    EXPECT_EQ(refused.code(), QStringLiteral("unauthenticated"));
    EXPECT_EQ(refused.httpStatus(), 401);
    // The session is shared with the transport, so the token is gone for later calls too, not just
    // for this refresh.
    EXPECT_FALSE(session_->token());
    EXPECT_EQ(mine_.rowCount(), 0);
}

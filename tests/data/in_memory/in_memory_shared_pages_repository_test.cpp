/*
 * Checks an in-memory store of shared pages through its public calls: creating, saving, restoring,
 * leasing, inviting, joining, membership and the two watch streams. The fixture hands the
 * repository a fixed clock and an id source that walks a short list, so times, page ids, lease
 * tokens and invite codes can be compared exactly. Calls return tasks that runTask drives to their
 * result, and expected errors are caught and handed back as values. Watch callbacks run from the
 * event loop, so the stream tests pump events before they look at what arrived.
 */
#include "data/in_memory/in_memory_shared_pages_repository.h"

#include <gtest/gtest.h>

#include "domain/shared_pages/shared_pages_exception.h"
#include "support/run_task.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const QString kAccountId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const RepositoryScope kScope = RepositoryScope::onlineAccount(kAccountId);
// 2024-03-05T10:15:30.123 UTC. The milliseconds are not zero, so a time cut to whole seconds would
// fail the equality checks.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1709633730123, Qt::UTC);

class InMemorySharedPagesTest : public ::testing::Test {
protected:
    // The id source captures this and reads ids_ and next_. Members are initialised in declaration
    // order, so the ids, the counter and the clock must stay declared above repository_. Asking
    // for a sixth id makes at() throw std::out_of_range.
    InMemorySharedPagesTest()
        : clock_(std::make_shared<FixedClock>(kNow, QTimeZone::utc())),
          repository_(kScope, clock_, [this] { return ids_.at(next_++); }) {}

    // A page whose id is the next of `ids_`.
    SharedPageRecord page(const QString& title = QStringLiteral("Plan")) {
        return runTask(repository_.createPage(title));
    }

    // Runs the task, drops its result and returns the SharedPagesException it threw, so that one
    // line can check the code, the status and the details. If nothing is thrown, the test is
    // marked failed and a placeholder exception with an empty code is returned, since the caller
    // still needs a value. Exceptions of other types pass through.
    template <typename T>
    SharedPagesException failure(QCoro::Task<T> task) {
        try {
            runTask(std::move(task));
        } catch (const SharedPagesException& e) {
            return e;
        }
        ADD_FAILURE() << "did not fail with SharedPagesException";
        return SharedPagesException(QString(), std::nullopt, false);
    }

    // The first two ids share their first eight characters, which the invite test needs for its
    // colliding codes. Pages and lease tokens draw from the same list, in the order they are made.
    // The last id is not reached by the tests that use it as an unknown page.
    std::vector<QString> ids_ = {
        QStringLiteral("aaaabbbb-0000-4000-8000-000000000001"),
        QStringLiteral("aaaabbbb-0000-4000-8000-000000000002"),
        QStringLiteral("cccc0000-0000-4000-8000-000000000003"),
        QStringLiteral("dddd0000-0000-4000-8000-000000000004"),
        QStringLiteral("eeee0000-0000-4000-8000-000000000005"),
    };
    std::size_t next_ = 0;
    std::shared_ptr<FixedClock> clock_;
    InMemorySharedPagesRepository repository_;
};

}  // namespace

TEST_F(InMemorySharedPagesTest, ServesItsScopeAndIsAvailable) {
    EXPECT_EQ(repository_.scope(), kScope);
    EXPECT_TRUE(repository_.isAvailable());
}

TEST_F(InMemorySharedPagesTest, ANewPageIsOwnedAuthoredAndListed) {
    // The spaces and the line break around the title are there to be trimmed; the stored title is
    // plain "Plan".
    const SharedPageRecord created = page(QStringLiteral("  Plan \n"));
    EXPECT_EQ(created.id, ids_[0]);
    EXPECT_EQ(created.ownerId, kAccountId);
    EXPECT_EQ(created.title, QStringLiteral("Plan"));
    EXPECT_EQ(created.version, 1);
    EXPECT_TRUE(created.canEdit);
    EXPECT_EQ(created.content, QString());
    EXPECT_EQ(created.role, QStringLiteral("owner"));
    EXPECT_EQ(created.updatedAt, kNow);

    const QList<SharedPageMember> members = runTask(repository_.members(created.id));
    ASSERT_EQ(members.size(), 1);
    EXPECT_EQ(members[0].accountId, kAccountId);
    EXPECT_TRUE(members[0].isOwner());
    // Creation itself is recorded as version 1, so a new page already has a history of one entry.
    const QList<SharedPageVersion> versions = runTask(repository_.history(created.id));
    ASSERT_EQ(versions.size(), 1);
    EXPECT_EQ(versions[0].version, 1);
    EXPECT_EQ(versions[0].modifiedBy, kAccountId);
    EXPECT_EQ(versions[0].createdAt, kNow);

    EXPECT_EQ(runTask(repository_.getPage(created.id))->title, QStringLiteral("Plan"));
    // An unknown id gives an empty optional here, whereas savePage fails with not_found.
    EXPECT_FALSE(runTask(repository_.getPage(ids_[4])));
    EXPECT_EQ(runTask(repository_.refresh()).size(), 1);
}

// The stream gives the current list first, then every published list in order.
TEST_F(InMemorySharedPagesTest, WatchersGetTheCurrentListThenEachChange) {
    const SharedPageRecord first = page(QStringLiteral("First"));
    std::vector<QStringList> lists;
    std::vector<std::optional<qint64>> versions;
    // The callback writes to local vectors by reference. The subscription is declared after them,
    // so it is destroyed before they are.
    Subscription all = repository_.watchPages().listen([&](const QList<SharedPageRecord>& pages) {
        QStringList titles;
        for (const auto& p : pages) titles << p.title;
        lists.push_back(titles);
    });
    Subscription one =
        repository_.watchPage(first.id).listen([&](const std::optional<SharedPageRecord>& p) {
            // An empty optional means that the page is gone; it is kept as an entry so that the
            // deletion can be seen in the sequence.
            versions.push_back(p ? std::optional<qint64>(p->version) : std::nullopt);
        });
    // Both streams must have delivered their starting value before anything changes, or the
    // sequences below would not have a known first entry.
    ASSERT_TRUE(processEventsUntil([&] { return !lists.empty() && !versions.empty(); }));

    page(QStringLiteral("Second"));
    runTask(repository_.savePage(first.id, QStringLiteral("First"), QStringLiteral("x"), 1,
                                 std::nullopt));
    runTask(repository_.deletePage(first.id));
    // One starting value plus three changes (create, save, delete) makes four deliveries on each
    // stream.
    ASSERT_TRUE(processEventsUntil([&] { return lists.size() == 4 && versions.size() == 4; }));
    // The save keeps the title "First", so the second and third lists look the same although they
    // were published separately.
    EXPECT_EQ(lists, (std::vector<QStringList>{
                         {"First"}, {"First", "Second"}, {"First", "Second"}, {"Second"}}));
    // The second 1 comes from creating the other page: a page's watcher is told of each published
    // list, even when its own page did not change. The save then gives 2 and the deletion gives no
    // page.
    EXPECT_EQ(versions, (std::vector<std::optional<qint64>>{1, 1, 2, std::nullopt}));
}

TEST_F(InMemorySharedPagesTest, ASaveWithAStaleVersionGivesTheConflictAndChangesNothing) {
    const SharedPageRecord created = page();
    // Moving the clock by a minute lets the check of updatedAt tell the time of the save from the
    // time of creation.
    clock_->setNow(kNow.addSecs(60));
    const SharedPageSaveResult saved = runTask(repository_.savePage(
        created.id, QStringLiteral("Plan B"), QStringLiteral("two"), 1, QStringLiteral("any")));
    EXPECT_EQ(saved.newVersion(), 2);
    const SharedPageRecord afterSave = *runTask(repository_.getPage(created.id));
    EXPECT_EQ(afterSave.title, QStringLiteral("Plan B"));
    EXPECT_EQ(afterSave.content, QStringLiteral("two"));
    EXPECT_EQ(afterSave.updatedAt, kNow.addSecs(60));
    // History is ordered newest first, so index 0 holds the version just saved.
    EXPECT_EQ(runTask(repository_.history(created.id))[0].version, 2);

    // The page is at version 2 and this save is based on version 1. The conflict comes back as a
    // result, not as an exception, and carries the current version and content.
    const SharedPageSaveResult stale = runTask(repository_.savePage(
        created.id, QStringLiteral("Old"), QStringLiteral("old"), 1, std::nullopt));
    ASSERT_TRUE(stale.isConflict());
    EXPECT_EQ(stale.currentVersion(), 2);
    EXPECT_EQ(stale.currentContent(), QStringLiteral("two"));
    const SharedPageRecord afterConflict = *runTask(repository_.getPage(created.id));
    EXPECT_EQ(afterConflict.title, QStringLiteral("Plan B"));
    EXPECT_EQ(afterConflict.version, 2);
    // Two entries, creation and the first save: the refused save left no trace in the history.
    EXPECT_EQ(runTask(repository_.history(created.id)).size(), 2);

    // A page that does not exist is an exception with a code and a status, unlike the stale
    // version above.
    const SharedPagesException missing =
        failure(repository_.savePage(ids_[4], QStringLiteral("T"), {}, 1, std::nullopt));
    EXPECT_EQ(missing.code(), QStringLiteral("not_found"));
    EXPECT_EQ(missing.httpStatus(), 404);
}

// Restoring appends instead of rewinding: versions 1, 2 and 3 stay, and the old content becomes
// version 4. Only the content is taken from version 1, which was empty; the title stays at the
// current "Renamed".
TEST_F(InMemorySharedPagesTest, RestoringVersionOneOfVersionThreeGivesVersionFour) {
    const SharedPageRecord created = page();
    runTask(repository_.savePage(created.id, QStringLiteral("Plan"), QStringLiteral("two"), 1,
                                 std::nullopt));
    runTask(repository_.savePage(created.id, QStringLiteral("Renamed"), QStringLiteral("three"), 2,
                                 std::nullopt));
    const SharedPageRecord restored = runTask(repository_.restore(created.id, 1));
    EXPECT_EQ(restored.version, 4);
    EXPECT_EQ(restored.content, QString());
    EXPECT_EQ(restored.title, QStringLiteral("Renamed"));
    const SharedPageRecord kept = *runTask(repository_.getPage(created.id));
    EXPECT_EQ(kept.version, 4);
    EXPECT_EQ(kept.title, QStringLiteral("Renamed"));
    EXPECT_EQ(failure(repository_.restore(created.id, 9)).code(), QStringLiteral("not_found"));
}

TEST_F(InMemorySharedPagesTest, TheSecondLeaseReplacesTheFirst) {
    const SharedPageRecord created = page();
    const SharedPageLease first = runTask(repository_.acquireLease(created.id));
    // The page took the first id, so the token is the second one.
    EXPECT_EQ(first.token, ids_[1]);
    EXPECT_EQ(first.expiresAt, kNow.addSecs(300));
    const SharedPageLease second = runTask(repository_.acquireLease(created.id));
    EXPECT_NE(second.token, first.token);

    // Taking the second lease ended the first at once, though the clock has not moved and its 300
    // seconds are not over.
    const SharedPagesException lost = failure(repository_.renewLease(created.id, first.token));
    EXPECT_EQ(lost.code(), QStringLiteral("lease_expired"));
    EXPECT_EQ(lost.httpStatus(), 409);
    EXPECT_FALSE(lost.retryable());
    EXPECT_EQ(lost.details(), Json::object());

    clock_->setNow(kNow.addSecs(100));
    const SharedPageLease renewed = runTask(repository_.renewLease(created.id, second.token));
    EXPECT_EQ(renewed.token, second.token);
    // Renewal counts from the moment of renewing: 100 seconds passed plus 300 gives 400, not 300
    // added to the old expiry of 300. The token stays the same.
    EXPECT_EQ(renewed.expiresAt, kNow.addSecs(400));

    runTask(repository_.releaseLease(created.id, first.token));  // not the page's lease: nothing
    EXPECT_NO_THROW(runTask(repository_.renewLease(created.id, second.token)));
    runTask(repository_.releaseLease(created.id, second.token));
    EXPECT_EQ(failure(repository_.renewLease(created.id, second.token)).code(),
              QStringLiteral("lease_expired"));
}

TEST_F(InMemorySharedPagesTest, InviteCodesAreThePageIdsPrefixAndTheLaterInviteWins) {
    const SharedPageRecord first = page(QStringLiteral("First"));
    const SharedPageRecord second = page(QStringLiteral("Second"));  // same first eight characters
    const SharedPageInvite invite = runTask(repository_.generateInvite(first.id));
    // The code is the first eight characters of the page id in upper case: aaaabbbb becomes
    // AAAABBBB.
    EXPECT_EQ(invite.code, QStringLiteral("AAAABBBB"));
    // 604800 seconds are seven days.
    EXPECT_EQ(invite.expiresAt, kNow.addSecs(604800));
    // The code is given with spaces around it to show that join trims its input.
    EXPECT_EQ(runTask(repository_.join(QStringLiteral(" AAAABBBB "))).id, first.id);

    // The second page has the same prefix and so the same code, which from now on leads to the
    // second page.
    runTask(repository_.generateInvite(second.id));
    EXPECT_EQ(runTask(repository_.join(QStringLiteral("AAAABBBB"))).id, second.id);

    // Revoking the later invite does not bring back the earlier one, so the code leads nowhere.
    runTask(repository_.revokeInvite(second.id));
    EXPECT_EQ(failure(repository_.join(QStringLiteral("AAAABBBB"))).code(),
              QStringLiteral("not_found"));

    const SharedPageRecord third = page(QStringLiteral("Third"));
    const SharedPageInvite thirdInvite = runTask(repository_.generateInvite(third.id));
    // Leaving the page also ends its invite; the code issued just before no longer works.
    runTask(repository_.leave(third.id));
    EXPECT_EQ(failure(repository_.join(thirdInvite.code)).code(), QStringLiteral("not_found"));
    EXPECT_EQ(failure(repository_.join(QStringLiteral("NOPE"))).code(),
              QStringLiteral("not_found"));
}

TEST_F(InMemorySharedPagesTest, MembersAreAddedAndRemovedWithoutPublishing) {
    const SharedPageRecord created = page();
    int lists = 0;
    Subscription watching =
        repository_.watchPages().listen([&](const QList<SharedPageRecord>&) { ++lists; });
    ASSERT_TRUE(processEventsUntil([&] { return lists == 1; }));

    const QString other = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    runTask(repository_.addMember(created.id, other));
    // Adding the same account again is not merged: the list holds the owner and two equal entries,
    // three in all. The single removal below takes out both.
    runTask(repository_.addMember(created.id, other));
    QList<SharedPageMember> members = runTask(repository_.members(created.id));
    ASSERT_EQ(members.size(), 3);
    EXPECT_EQ(members[1].role, QStringLiteral("participant"));
    runTask(repository_.removeMember(created.id, other));
    members = runTask(repository_.members(created.id));
    ASSERT_EQ(members.size(), 1);
    EXPECT_TRUE(members[0].isOwner());
    // Asking for the members of an unknown page gives an empty list and no error.
    EXPECT_TRUE(runTask(repository_.members(ids_[4])).isEmpty());
    // Lets queued deliveries run before counting, since a list published by the changes above
    // would only arrive through the event loop.
    settle();
    EXPECT_EQ(lists, 1);
}

TEST_F(InMemorySharedPagesTest, NoImagesAreKept) {
    const SharedPageRecord created = page();
    EXPECT_EQ(failure(repository_.loadImage(created.id, ids_[4])).code(),
              QStringLiteral("not_found"));
}

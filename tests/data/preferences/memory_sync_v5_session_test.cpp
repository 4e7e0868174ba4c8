/*
 * Checks that the session held in memory starts empty, lower-cases the account UUID on save and
 * gives up both values on clear.
 */
#include "data/preferences/memory_sync_v5_session.h"

#include <gtest/gtest.h>

#include "support/run_task.h"
#include "utils/errors.h"

using namespace vellumby;
using vellumby::test::runTask;

TEST(MemorySyncV5Session, KeepsACanonicalSessionInMemoryUntilCleared) {
    MemorySyncV5Session session;
    EXPECT_EQ(session.token(), std::nullopt);
    EXPECT_EQ(session.accountUuid(), std::nullopt);
    runTask(
        session.save(QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7"), QStringLiteral("t1")));
    EXPECT_EQ(session.accountUuid(), QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7"));
    EXPECT_EQ(session.token(), QStringLiteral("t1"));
    // The account is checked before anything is replaced: after the refused save the token is
    // still t1, not t2, so account and token stay a pair.
    EXPECT_THROW(runTask(session.save(QStringLiteral("nope"), QStringLiteral("t2"))),
                 ArgumentError);
    EXPECT_EQ(session.token(), QStringLiteral("t1"));
    runTask(session.clear());
    EXPECT_EQ(session.token(), std::nullopt);
    EXPECT_EQ(session.accountUuid(), std::nullopt);
}

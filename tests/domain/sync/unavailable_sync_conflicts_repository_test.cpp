/*
 * Checks the conflicts repository that stands in for a local profile: it keeps its scope, but
 * watching and resolving both fail with ConflictResolutionUnavailable and the reason
 * "local_profile". The stream reports its failure through the error callback once the event loop
 * runs, while resolve throws out of the task.
 */
#include "domain/sync/unavailable_sync_conflicts_repository.h"

#include <gtest/gtest.h>

#include "domain/sync/sync_conflict_errors.h"
#include "support/run_task.h"

using namespace vellumby;

namespace {
const RepositoryScope kScope =
    RepositoryScope::localProfile("0f8fad5b-d9cb-469f-a165-70867728950e");
}

TEST(UnavailableSyncConflictsRepository, ServesItsScope) {
    UnavailableSyncConflictsRepository repository(kScope);
    EXPECT_EQ(repository.scope(), kScope);
}

TEST(UnavailableSyncConflictsRepository, StreamFailsWithLocalProfileAndNeverYieldsAList) {
    UnavailableSyncConflictsRepository repository(kScope);
    int lists = 0;
    std::exception_ptr error;
    Subscription subscription =
        repository.watchUnresolved().listen([&](const QList<SyncConflictRecord>&) { ++lists; },
                                            [&](std::exception_ptr e) { error = e; });
    // This must be an ASSERT: rethrowing a null exception_ptr below is undefined, so the test has
    // to stop here if no error came.
    ASSERT_TRUE(test::processEventsUntil([&] { return error != nullptr; }));
    // Runs the loop once more after the error, so that a list delivered late would still be
    // counted.
    test::settle();
    EXPECT_EQ(lists, 0);
    try {
        std::rethrow_exception(error);
    } catch (const ConflictResolutionUnavailable& e) {
        EXPECT_EQ(e.reason(), "local_profile");
    }
    EXPECT_THROW(test::runTask(firstOf(repository.watchUnresolved())),
                 ConflictResolutionUnavailable);
}

TEST(UnavailableSyncConflictsRepository, CancelledListenerHearsNothing) {
    UnavailableSyncConflictsRepository repository(kScope);
    bool heard = false;
    Subscription subscription =
        repository.watchUnresolved().listen([&](const QList<SyncConflictRecord>&) { heard = true; },
                                            [&](std::exception_ptr) { heard = true; });
    // Cancelling before the loop runs must also hold back the error that the stream would
    // otherwise deliver.
    subscription.cancel();
    test::settle();
    EXPECT_FALSE(heard);
}

TEST(UnavailableSyncConflictsRepository, ResolveFailsForEveryDecision) {
    UnavailableSyncConflictsRepository repository(kScope);
    for (auto resolution : {SyncConflictResolution::keepServer, SyncConflictResolution::useLocal,
                            SyncConflictResolution::mergePlaintextNotes}) {
        try {
            test::runTask(repository.resolve("c-1", resolution, {"n1"}, {"n2"}));
            // Without this line a resolve that returned normally would pass unnoticed, since the
            // check on the reason sits in the catch block.
            ADD_FAILURE() << "resolve succeeded";
        } catch (const ConflictResolutionUnavailable& e) {
            EXPECT_EQ(e.reason(), "local_profile");
        }
    }
}

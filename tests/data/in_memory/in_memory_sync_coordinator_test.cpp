/*
 * Checks an in-memory sync coordinator that does no real synchronizing but reports statuses as if
 * it did. The fixture subscribes before each test and records a short form of each published
 * status; take() pumps the event loop and empties that record, so a test sees only what its latest
 * steps caused. The current status is checked separately, because it goes on changing after the
 * stream has been closed.
 */
#include "data/in_memory/in_memory_sync_coordinator.h"

#include <gtest/gtest.h>

#include "support/run_task.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// The parts of a SyncStatus that the tests compare, copied out when the status is delivered.
struct Published {
    SyncPhase phase;
    std::optional<QString> errorCode;
    bool snapshot;
};

class InMemorySyncCoordinatorTest : public ::testing::Test {
protected:
    // Subscribing publishes nothing by itself, which the first test relies on when it expects an
    // empty record.
    void SetUp() override {
        subscription_ = coordinator_.statuses().listen([this](const SyncStatus& status) {
            published_.push_back(
                {status.phase(), status.errorCode(), status.hasInstalledSnapshot()});
        });
    }
    // What was published since the last call, once the queued deliveries have run.
    std::vector<Published> take() {
        settle(20);
        // The exchange hands over the record and leaves an empty vector for the callback to fill
        // next.
        return std::exchange(published_, {});
    }
    // Without a second argument the status must carry no error code. An installed snapshot is
    // expected in every phase, failures included.
    void expectCurrent(SyncPhase phase, std::optional<QString> errorCode = std::nullopt) const {
        EXPECT_EQ(coordinator_.status().phase(), phase);
        EXPECT_EQ(coordinator_.status().errorCode(), errorCode);
        EXPECT_TRUE(coordinator_.status().hasInstalledSnapshot());
    }

    InMemorySyncCoordinator coordinator_;
    Subscription subscription_;
    std::vector<Published> published_;
};

}  // namespace

TEST_F(InMemorySyncCoordinatorTest, StartsOnlineAndIdleWithASnapshot) {
    EXPECT_EQ(coordinator_.mode(), SyncCoordinatorMode::online);
    expectCurrent(SyncPhase::idle);
    // Starting, stopping and going inactive are accepted but neither publish a status nor change
    // the current one.
    runTask(coordinator_.start());
    runTask(coordinator_.stop());
    coordinator_.setAppActive(false);
    EXPECT_TRUE(take().empty());
    expectCurrent(SyncPhase::idle);
}

TEST_F(InMemorySyncCoordinatorTest, ASynchronizationAlwaysEndsIdleWithTheSnapshot) {
    // A failure is set first so that the synchronization has an error to clear; take() then drops
    // that status from the record.
    coordinator_.reportRuntimeFailure(QStringLiteral("schema_unavailable"));
    take();
    runTask(coordinator_.synchronize());
    const auto statuses = take();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].phase, SyncPhase::synchronizing);
    EXPECT_EQ(statuses[1].phase, SyncPhase::idle);
    for (const auto& status : statuses) {
        EXPECT_TRUE(status.snapshot);
        // The old error is gone from the first status on, not only once the phase is idle again.
        EXPECT_EQ(status.errorCode, std::nullopt);
    }
    expectCurrent(SyncPhase::idle);
}

TEST_F(InMemorySyncCoordinatorTest, LocalChangesAndResetsPublishIdle) {
    coordinator_.notifyLocalChange();
    runTask(coordinator_.resetLocalData());
    const auto statuses = take();
    ASSERT_EQ(statuses.size(), 2u);
    for (const auto& status : statuses) {
        EXPECT_EQ(status.phase, SyncPhase::idle);
        EXPECT_TRUE(status.snapshot);
    }
}

// The reports follow each other on one coordinator, so each row also shows that a new failure
// replaces the previous phase and code. A code without a phase of its own gives failed but is
// still kept in the status.
TEST_F(InMemorySyncCoordinatorTest, ARuntimeFailurePublishesThePhaseOfItsCode) {
    const struct {
        const char* code;
        SyncPhase phase;
    } cases[] = {
        {"minimum_client_version", SyncPhase::updateRequired},
        {"migration_required", SyncPhase::migrationRequired},
        {"database_unavailable", SyncPhase::databaseUnavailable},
        {"schema_unavailable", SyncPhase::schemaUnavailable},
        {"quota_exceeded", SyncPhase::quotaExceeded},
        {"something_else", SyncPhase::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        coordinator_.reportRuntimeFailure(QString::fromLatin1(c.code));
        const auto statuses = take();
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0].phase, c.phase);
        EXPECT_EQ(statuses[0].errorCode, QString::fromLatin1(c.code));
        EXPECT_TRUE(statuses[0].snapshot);
        expectCurrent(c.phase, QString::fromLatin1(c.code));
    }
}

TEST_F(InMemorySyncCoordinatorTest, CloseEndsTheStreamButNotTheStatus) {
    // After close, calls still complete and the status still moves, but listeners hear nothing.
    runTask(coordinator_.close());
    runTask(coordinator_.synchronize());
    coordinator_.reportRuntimeFailure(QStringLiteral("migration_required"));
    EXPECT_TRUE(take().empty());
    expectCurrent(SyncPhase::migrationRequired, QStringLiteral("migration_required"));
    int late = 0;
    // Subscribing after close is allowed and stays silent, even when a local change follows.
    auto after = coordinator_.statuses().listen([&](const SyncStatus&) { ++late; });
    coordinator_.notifyLocalChange();
    settle(20);
    EXPECT_EQ(late, 0);
}

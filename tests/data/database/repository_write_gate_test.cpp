/*
 * Checks how a write gate counts running writes, refuses new ones while paused and lets a drain
 * finish once the count is back to zero. The tests start coroutines by hand and hold them on
 * events: HeldWrite keeps a write inside the gate until it is released, simpleWrite() makes one
 * that returns at once, and DrainWatch shows whether a drain has come to its end. The order of
 * starting matters: a write begun before the pause is waited for, and one begun after it is
 * refused unless it carries an active lease.
 */
#include "data/database/repository_write_gate.h"

#include <gtest/gtest.h>

#include <QTimer>

#include "support/run_task.h"
#include "utils/async_event.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// A write that waits until the test lets it finish (or fail).
struct HeldWrite {
    AsyncEvent release;
    bool fail = false;
    bool finished = false;
    std::exception_ptr error;

    QCoro::Task<void> start(RepositoryWriteGate& gate, WriteLeaseContext context = {}) {
        // The callable is a local of this coroutine so that its captures outlive the wait on
        // release; the inner coroutine reads fail through them afterwards.
        std::function<QCoro::Task<void>(WriteLeaseContext)> action =
            [this](WriteLeaseContext) -> QCoro::Task<void> {
            co_await release;
            if (fail) throw std::runtime_error("write failed");
        };
        // Keeping the error here lets finished be set on both paths, and the test can look at the
        // failure later.
        try {
            co_await gate.run<void>(action, context);
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
    }
};

QCoro::Task<int> simpleWrite(RepositoryWriteGate& gate, int value, WriteLeaseContext context = {}) {
    std::function<QCoro::Task<int>(WriteLeaseContext)> action =
        [value](WriteLeaseContext) -> QCoro::Task<int> { co_return value; };
    co_return co_await gate.run<int>(action, context);
}

struct DrainWatch {
    bool done = false;
    QCoro::Task<void> start(RepositoryWriteGate& gate, bool forClosing = false) {
        if (forClosing) {
            co_await gate.closeAndDrain();
        } else {
            co_await gate.pauseAndDrain();
        }
        done = true;
    }
};

}  // namespace

TEST(RepositoryWriteGate, PauseWithNothingInFlightRefusesLaterWritesUntilResumed) {
    RepositoryWriteGate gate;
    EXPECT_EQ(runTask(simpleWrite(gate, 7)), 7);
    runTask(gate.pauseAndDrain());
    EXPECT_TRUE(gate.paused());
    EXPECT_THROW(runTask(simpleWrite(gate, 1)), RepositoryWritesPaused);
    EXPECT_EQ(gate.inFlight(), 0);
    gate.resume();
    EXPECT_EQ(runTask(simpleWrite(gate, 3)), 3);
}

TEST(RepositoryWriteGate, DrainWaitsForRunningWritesWhetherTheySucceedOrFail) {
    for (bool fail : {false, true}) {
        RepositoryWriteGate gate;
        HeldWrite write;
        write.fail = fail;
        auto running = write.start(gate);
        EXPECT_EQ(gate.inFlight(), 1);
        // Two drains wait on the same write, and its one release must end both.
        DrainWatch first, second;
        auto a = first.start(gate);
        auto b = second.start(gate);
        settle();
        EXPECT_FALSE(first.done);
        EXPECT_FALSE(second.done);
        // Resuming is refused while the write runs, and the gate stays paused.
        try {
            gate.resume();
            ADD_FAILURE() << "resume accepted during a write";
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), "Repository writes have not drained");
        }
        EXPECT_TRUE(gate.paused());
        write.release.set();
        ASSERT_TRUE(
            processEventsUntil([&] { return first.done && second.done && write.finished; }));
        EXPECT_EQ(bool(write.error), fail);
        EXPECT_EQ(gate.inFlight(), 0);
        gate.resume();
        EXPECT_FALSE(gate.paused());
    }
}

TEST(RepositoryWriteGate, NestedWritesPassAPausedGateAndAreCounted) {
    RepositoryWriteGate gate;
    AsyncEvent pauseNow, nestedMayFinish;
    bool nestedRan = false;
    DrainWatch drain;
    std::function<QCoro::Task<void>(WriteLeaseContext)> nested =
        [&](WriteLeaseContext) -> QCoro::Task<void> {
        // The outer write still holds its place while it awaits this one, so the count is 2.
        EXPECT_EQ(gate.inFlight(), 2);
        co_await nestedMayFinish;
        nestedRan = true;
    };
    std::function<QCoro::Task<void>(WriteLeaseContext)> outerWrite =
        [&](WriteLeaseContext context) -> QCoro::Task<void> {
        co_await pauseNow;  // the gate is paused meanwhile
        // Handing on the outer lease is what gets this write through; without the context it would
        // be an ordinary new write and be refused.
        co_await gate.run<void>(nested, context);
    };
    auto outer = [&]() -> QCoro::Task<void> { co_await gate.run<void>(outerWrite); };
    auto running = outer();
    auto draining = drain.start(gate);
    pauseNow.set();
    settle();
    EXPECT_FALSE(drain.done);
    nestedMayFinish.set();
    ASSERT_TRUE(processEventsUntil([&] { return drain.done; }));
    EXPECT_TRUE(nestedRan);
    EXPECT_EQ(gate.inFlight(), 0);
}

TEST(RepositoryWriteGate, WorkLeftBehindByAFinishedWriteIsRefused) {
    RepositoryWriteGate gate;
    WriteLeaseContext leftBehind;
    runTask(gate.run<void>([&](WriteLeaseContext context) -> QCoro::Task<void> {
        // Copying the context out lets the test present a lease whose write is over. With the
        // default context, simpleWrite() would be accepted by the open gate.
        leftBehind = context;
        co_return;
    }));
    // The gate is open, but the carried lease is no longer active.
    EXPECT_THROW(runTask(simpleWrite(gate, 1, leftBehind)), RepositoryWritesPaused);
    EXPECT_EQ(gate.inFlight(), 0);
}

TEST(RepositoryWriteGate, AnotherGateJudgesItsOwnWrites) {
    RepositoryWriteGate mine, other;
    runTask(other.pauseAndDrain());
    bool otherRefused = false;
    runTask(mine.run<void>([&](WriteLeaseContext context) -> QCoro::Task<void> {
        try {
            // The lease in context was given out by mine, so it carries no right to pass the
            // other, paused gate.
            co_await simpleWrite(other, 1, context);
        } catch (const RepositoryWritesPaused&) {
            otherRefused = true;
        }
    }));
    EXPECT_TRUE(otherRefused);
}

TEST(RepositoryWriteGate, ARefusedWriteLeavesAPendingDrainAlone) {
    RepositoryWriteGate gate;
    HeldWrite write;
    auto running = write.start(gate);
    DrainWatch drain;
    auto draining = drain.start(gate);
    EXPECT_THROW(runTask(simpleWrite(gate, 1)), RepositoryWritesPaused);
    // Had the refusal lowered the count, it would read 0 here and the drain could end while the
    // first write still ran.
    EXPECT_EQ(gate.inFlight(), 1);
    EXPECT_FALSE(drain.done);
    write.release.set();
    ASSERT_TRUE(processEventsUntil([&] { return drain.done; }));
}

TEST(RepositoryWriteGate, OneResumeOpensAnyNumberOfOrdinaryPauses) {
    RepositoryWriteGate gate;
    runTask(gate.pauseAndDrain());
    runTask(gate.pauseAndDrain());
    // Pauses are not counted, so this single call undoes both.
    gate.resume();
    EXPECT_FALSE(gate.paused());
    EXPECT_EQ(runTask(simpleWrite(gate, 2)), 2);
}

TEST(RepositoryWriteGate, APauseForClosingIsFinal) {
    RepositoryWriteGate gate;
    HeldWrite write;
    auto running = write.start(gate);
    // The sync coordinator pauses for its own work while the scope closes.
    DrainWatch coordinator, closing;
    auto paused = coordinator.start(gate);
    // This starts while the ordinary pause is still draining. Both end with the same write, but
    // the closing one cannot be undone.
    auto closed = closing.start(gate, true);
    settle();
    EXPECT_FALSE(closing.done);
    write.release.set();
    ASSERT_TRUE(processEventsUntil([&] { return coordinator.done && closing.done; }));
    // The coordinator's resume after its work leaves the gate paused.
    gate.resume();
    EXPECT_TRUE(gate.paused());
    EXPECT_THROW(runTask(simpleWrite(gate, 1)), RepositoryWritesPaused);
    // A later pause does not turn the final one back into an ordinary one, so the resume after it
    // has no effect either.
    runTask(gate.pauseAndDrain());
    gate.resume();
    EXPECT_TRUE(gate.paused());
}

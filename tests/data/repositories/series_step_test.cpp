#include "data/repositories/series_step.h"

#include <gtest/gtest.h>

#include "data/database/sqlite_error.h"
#include "support/large_graph.h"
#include "utils/errors.h"

using namespace vellumby;
using namespace vellumby::test;
using namespace vellumby::test::large;

namespace {

// Both kinds of scope: an online account (true) and a local profile (false).
class SeriesStepTest : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Scopes, SeriesStepTest, ::testing::Values(true, false),
                         [](const auto& info) {
                             return std::string(info.param ? "Account" : "LocalProfile");
                         });

}  // namespace

// One mutation holds at most 100 changes: in an account the repositories delete an entity
// with more dependents than that as a series, several mutations in one transaction, the
// entity itself last; a local profile has no outbox and deletes it in one transaction too.
TEST_P(SeriesStepTest, ARepositoryDeletesAnEntityOfManyDependentsInOneTransaction) {
    for (const auto& c : largeDeletes()) {
        SCOPED_TRACE(c.name);
        StoreFixture f(GetParam());
        seed(f);
        LogCapture log("sync_v5.observability");

        c.repositoryDelete(f.store);

        EXPECT_EQ(f.count(c.dependents), 0);
        EXPECT_FALSE(isLiveRow(f, c.table, c.id));
        EXPECT_EQ(danglingRows(f), 0);
        EXPECT_EQ(transactions(log), 1);
        EXPECT_EQ(f.notifications, GetParam() ? 1 : 0);
        if (GetParam()) expectSeries(f.outbox(), c);
    }
}

// A failure after the first mutation of a series (here the insert of its second outbox row
// fails) leaves nothing of the call: no row changed, no mutation, no intent. The delete then
// goes through whole.
TEST(SeriesStepInterrupted, AFailureInTheMiddleOfASeriesLeavesNothingOfIt) {
    for (const bool linked : {false, true}) {
        for (const auto& c : largeDeletes()) {
            SCOPED_TRACE(std::string(c.name) + (linked ? ", linked" : ""));
            StoreFixture f(true);
            seed(f);
            const int dependents = f.count(c.dependents);
            DriftLinkedDeleteRepository linkedDeletes(f.store);
            auto remove = [&] {
                if (linked) {
                    c.linkedDelete(linkedDeletes);
                } else {
                    c.repositoryDelete(f.store);
                }
            };
            f.failWhen("INSERT", "sync_outbox", "(SELECT count(*) FROM sync_outbox) > 0");
            EXPECT_THROW(remove(), SqliteError);

            EXPECT_TRUE(isLiveRow(f, c.table, c.id));
            EXPECT_EQ(f.count(c.dependents), dependents);
            EXPECT_TRUE(f.outbox().empty());
            EXPECT_EQ(f.intents(), 0);
            EXPECT_EQ(f.notifications, 0);

            f.stopFailing();
            remove();
            expectSeries(f.outbox(), c);
            EXPECT_EQ(f.intents(), linked ? int(c.mutations.size()) : 0);
        }
    }
}

namespace {

// A step that inserts the tags `first` to `last` (those not there yet), each with its change.
SeriesStep tagsPiece(int first, int last,
                     std::function<std::vector<SeriesStep>(DriftWriteContext&)> parts = {}) {
    auto run = [first, last](DriftWriteContext& c) {
        for (int n = first; n <= last; ++n) {
            const QString id = large::id('9', n);
            c.captureRollback(SyncV5EntityType::tag, id);
            if (c.execute("INSERT INTO tags (id, name, name_key, created_at, updated_at, "
                          "server_version) VALUES (?, ?, ?, 1, 1, 1) ON CONFLICT(id) DO NOTHING",
                          {id, id, id}, {"tags"}) == 1) {
                c.upsertChange(SyncV5EntityType::tag, id, 0, {{"name", id.toStdString()}});
            }
        }
    };
    return {run, std::move(parts)};
}

}  // namespace

TEST_P(SeriesStepTest, APieceThatFitsNoMutationRunsAsItsPartsAndOneWithoutPartsIsRefused) {
    StoreFixture f(GetParam());
    // 60 tags, then 150 in three parts of 50, then 30. In an account the second step waits
    // for a write of its own, where alone it does not fit either: its parts run as far as
    // they fit, and the third write completes it.
    const std::vector<SeriesStep> steps = {
        tagsPiece(1, 60),
        tagsPiece(101, 250,
                  [](DriftWriteContext&) {
                      return std::vector<SeriesStep>{tagsPiece(101, 150), tagsPiece(151, 200),
                                                     tagsPiece(201, 250)};
                  }),
        tagsPiece(301, 330)};
    std::vector<bool> done;
    std::vector<int> tags;
    do {
        done.push_back(runTask(
            f.store->write([&steps](DriftWriteContext& c) { return runSeriesSteps(c, steps); })));
        tags.push_back(f.count("SELECT count(*) FROM tags"));
    } while (!done.back() && done.size() < 5);

    if (!GetParam()) {
        EXPECT_EQ(done, std::vector<bool>{true});
        EXPECT_EQ(tags, std::vector<int>{240});
    } else {
        EXPECT_EQ(done, (std::vector<bool>{false, false, true}));
        // What a step that did not fit had written is gone with it.
        EXPECT_EQ(tags, (std::vector<int>{60, 160, 240}));
        std::vector<std::size_t> sizes;
        for (const auto& row : f.outbox()) {
            sizes.push_back(row.changes.size());
            EXPECT_EQ(row.rollback.size(), row.changes.size());
        }
        EXPECT_EQ(sizes, (std::vector<std::size_t>{60, 100, 80}));
    }

    const std::vector<SeriesStep> unsplittable = {tagsPiece(401, 501)};
    auto tooLarge = [&unsplittable](DriftWriteContext& c) {
        return runSeriesSteps(c, unsplittable);
    };
    if (GetParam()) {
        EXPECT_THROW(runTask(f.store->write(tooLarge)), StateError);
    } else {
        EXPECT_TRUE(runTask(f.store->write(tooLarge)));
    }
}

/*
 * Tests how a linked delete ends for its caller: completed, pending or rejected. In an account the
 * delete is first recorded in linked_delete_intents, the coordinator synchronizes once, and the
 * intents' states then decide the outcome. The test coordinator's onSynchronize hook plays the
 * server by updating those rows during that synchronization, so a test sets it before running a
 * delete; left unset, the intents stay pending. A local profile deletes without synchronizing. The
 * last test uses a larger graph, where one delete gives three intents whose states combine into
 * one outcome.
 */
#include "application/use_cases/linked_delete_use_cases.h"

#include <gtest/gtest.h>

#include "data/repositories/drift_linked_delete_repository.h"
#include "support/content_graph.h"
#include "support/large_graph.h"
#include "support/test_sync_coordinator.h"

using namespace vellumby;
using namespace vellumby::test;
using namespace vellumby::test::graph;
using Parent = RepositoryAttachmentParentType;

namespace {

// A scope (an account for true) with the content graph, its linked deletes and a test
// coordinator whose synchronization stands in for the sync engine.
class LinkedDeleteUseCasesTest : public ::testing::TestWithParam<bool> {
protected:
    // Members are initialised in declaration order, so f and coordinator must stay declared above
    // useCases, which takes the store and the coordinator from them.
    LinkedDeleteUseCasesTest()
        : f(GetParam()),
          coordinator(std::make_shared<TestSyncCoordinator>()),
          useCases(std::make_shared<DriftLinkedDeleteRepository>(f.store), coordinator) {
        seedContentGraph(f);
    }

    // What the engine does with the pending intents when the server answers.
    void engineCompletesIntents(const char* state, const SqlValue& code = {},
                                const SqlValue& details = {}) {
        // The hook runs after this method has returned, so its arguments are captured by value.
        // For state that copies just the pointer, which is enough for a string literal. The WHERE
        // clause leaves rows decided by an earlier delete alone.
        coordinator->onSynchronize = [this, state, code, details] {
            onWorker(*f.database, [=](SqliteConnection& c) {
                c.execute(
                    "UPDATE linked_delete_intents SET state = ?, error_code = ?, "
                    "error_details_json = ?, completed_at = ? WHERE state = 'pending'",
                    {state, code, details, kFixedNowMs});
            });
        };
    }

    StoreFixture f;
    std::shared_ptr<TestSyncCoordinator> coordinator;
    LinkedDeleteUseCases useCases;
};

// A suite of its own, because TEST_P tests run with the parameters given to their own suite: tests
// named here get true only, and the base suite's tests are not repeated.
class AccountUseCasesTest : public LinkedDeleteUseCasesTest {};

// One way to delete, with the kind and entity id that LinkedDeletePending must report for it.
struct UseCase {
    const char* name;
    LinkedDeleteKind kind;
    QString entityId;
    std::function<QCoro::Task<void>(LinkedDeleteUseCases&)> run;
};

// Nine deletes, run in this order against one content graph. A reminder goes through deleteTask
// with true as the second argument. A link is reported under the file id and the parent id joined
// by a colon.
std::vector<UseCase> useCaseTable() {
    return {
        {"task", LinkedDeleteKind::task, kTask, [](auto& u) { return u.deleteTask(kTask); }},
        {"reminder", LinkedDeleteKind::reminder, kReminder,
         [](auto& u) { return u.deleteTask(kReminder, true); }},
        {"note", LinkedDeleteKind::note, kPersonNote,
         [](auto& u) { return u.deleteNote(kPersonNote); }},
        {"page", LinkedDeleteKind::page, kPage, [](auto& u) { return u.deletePage(kPage); }},
        {"person", LinkedDeleteKind::person, kPerson,
         [](auto& u) { return u.deletePerson(kPerson); }},
        {"event", LinkedDeleteKind::event, kEvent, [](auto& u) { return u.deleteEvent(kEvent); }},
        {"category", LinkedDeleteKind::category, kCategory,
         [](auto& u) { return u.deleteCategory(kCategory); }},
        {"attachment", LinkedDeleteKind::attachment, kSharedFile,
         [](auto& u) { return u.deleteAttachment(kSharedFile); }},
        {"attachment link", LinkedDeleteKind::attachmentLink, kTaskFile + ":" + kTask,
         [](auto& u) { return u.unlinkAttachment(kTaskFile, kTask, Parent::note); }},
    };
}

}  // namespace

TEST_P(LinkedDeleteUseCasesTest, EachOperationCompletesOnceTheDeleteIsApplied) {
    // A local profile deletes at once without synchronizing; an account synchronizes once
    // and completes when the engine applied the delete.
    engineCompletesIntents("applied");
    for (const auto& c : useCaseTable()) {
        SCOPED_TRACE(c.name);
        // The rows share one coordinator, so the growth per row is measured: over the table an
        // account goes from 0 to 9, while a local profile stays at 0.
        const int before = coordinator->synchronizations;
        runTask(c.run(useCases));
        EXPECT_EQ(coordinator->synchronizations, before + (GetParam() ? 1 : 0));
    }
}

// No onSynchronize hook is set, so the synchronization decides nothing and the use case must throw
// LinkedDeletePending instead of trying again. The nine rows together leave nine pending intents.
TEST_P(AccountUseCasesTest, AnUndecidedDeleteIsPendingAfterOneSynchronization) {
    for (const auto& c : useCaseTable()) {
        SCOPED_TRACE(c.name);
        const int before = coordinator->synchronizations;
        try {
            runTask(c.run(useCases));
            ADD_FAILURE() << "completed";
        } catch (const LinkedDeletePending& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.entityId(), c.entityId);
            EXPECT_EQ(e.message(), QStringLiteral("LinkedDeletePending(%1, %2)")
                                       .arg(linkedDeleteKindName(c.kind), c.entityId));
        }
        EXPECT_EQ(coordinator->synchronizations, before + 1);
    }
    // Every intent is still there for a later synchronization; no row was deleted.
    EXPECT_EQ(f.count("SELECT count(*) FROM linked_delete_intents WHERE state = 'pending'"), 9);
    EXPECT_TRUE(isLive(f, "people", kPerson));
}

TEST_P(AccountUseCasesTest, ARefusedDeleteFailsWithTheServersCode) {
    struct Case {
        SqlValue code;
        SqlValue details;
        QString expectedCode;
        nlohmann::ordered_json expectedDetails;
    };
    // Missing details must arrive as an empty JSON object, not as null; details stored as text
    // must arrive parsed.
    for (const auto& c :
         // The engine stores "rejected" for a refusal that came without a code.
         {Case{SqlValue("rejected"), SqlValue(), "rejected", nlohmann::ordered_json::object()},
          Case{SqlValue("version_conflict"), SqlValue(R"({"entity_type":"person"})"),
               "version_conflict", nlohmann::ordered_json{{"entity_type", "person"}}}}) {
        SCOPED_TRACE(c.expectedCode.toStdString());
        // A new store per case, because the UPDATE below has no WHERE clause and would also
        // rewrite intents left by the previous case.
        StoreFixture fresh(true);
        seedContentGraph(fresh);
        auto coordinatorOfFresh = std::make_shared<TestSyncCoordinator>();
        LinkedDeleteUseCases freshUseCases(
            std::make_shared<DriftLinkedDeleteRepository>(fresh.store), coordinatorOfFresh);
        coordinatorOfFresh->onSynchronize = [&] {
            onWorker(*fresh.database, [&](SqliteConnection& db) {
                db.execute(
                    "UPDATE linked_delete_intents SET state = 'rejected', error_code = ?, "
                    "error_details_json = ?, completed_at = 1",
                    {c.code, c.details});
            });
        };
        try {
            runTask(freshUseCases.deletePerson(kPerson));
            ADD_FAILURE() << "completed";
        } catch (const LinkedDeleteRejected& e) {
            EXPECT_EQ(e.kind(), LinkedDeleteKind::person);
            EXPECT_EQ(e.entityId(), kPerson);
            EXPECT_EQ(e.code(), c.expectedCode);
            EXPECT_EQ(e.details(), c.expectedDetails);
            EXPECT_EQ(e.message(),
                      "LinkedDeleteRejected(person, " + kPerson + ", " + c.expectedCode + ")");
        }
    }
}

TEST_P(AccountUseCasesTest, AFailedSynchronizationReachesTheCallerAndKeepsTheIntent) {
    // The intent is recorded before the synchronization starts, so an exception there does not
    // lose it. The caller must see the original exception type, not LinkedDeletePending.
    coordinator->onSynchronize = [] { throw SyncUnavailableForScope(); };
    EXPECT_THROW(runTask(useCases.deleteEvent(kEvent)), SyncUnavailableForScope);
    EXPECT_EQ(f.count("SELECT count(*) FROM linked_delete_intents WHERE state = 'pending'"), 1);
    EXPECT_TRUE(isLive(f, "person_events", kEvent));
}

TEST_P(LinkedDeleteUseCasesTest, SomethingAlreadyGoneCompletesWithoutSynchronizing) {
    // Neither call may throw or synchronize, in an account as in a local profile.
    runTask(useCases.deleteAttachment(QStringLiteral("a9000000-0000-4000-8000-000000000009")));
    runTask(useCases.deleteAttachment(kDraftFile));  // never uploaded: deleted at once
    EXPECT_EQ(coordinator->synchronizations, 0);
}

INSTANTIATE_TEST_SUITE_P(BothScopes, LinkedDeleteUseCasesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Account" : "Local"; });
INSTANTIATE_TEST_SUITE_P(Account, AccountUseCasesTest, ::testing::Values(true));

// A delete recorded as a series of deferred deletes (one per mutation) is applied when every
// intent of the series is, refused when any is (with that intent's error), pending otherwise.
TEST(LinkedDeleteUseCasesSeries, TheOutcomeIsTheWholeSeries) {
    struct Case {
        const char* name;
        std::vector<const char*> verdicts;  // per intent of the three, in order
        const char* outcome;
    };
    // A refusal outweighs an undecided intent: pending, rejected, pending ends as rejected,
    // whereas applied, pending, applied ends as pending.
    const Case cases[] = {
        {"all applied", {"applied", "applied", "applied"}, "applied"},
        {"the first refused", {"rejected", "applied", "applied"}, "rejected"},
        {"the last refused", {"applied", "applied", "rejected"}, "rejected"},
        {"one undecided", {"applied", "pending", "applied"}, "pending"},
        {"one undecided, one refused", {"pending", "rejected", "pending"}, "rejected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f(true);
        large::seed(f);
        auto coordinator = std::make_shared<TestSyncCoordinator>();
        LinkedDeleteUseCases useCases(std::make_shared<DriftLinkedDeleteRepository>(f.store),
                                      coordinator);
        coordinator->onSynchronize = [&] {
            onWorker(*f.database, [&](SqliteConnection& db) {
                // Rowid order stands for the order of the series, so verdict i goes to the intent
                // at index i.
                const auto intents =
                    db.select("SELECT mutation_id FROM linked_delete_intents ORDER BY rowid");
                // Inside a lambda ASSERT_EQ returns from the lambda alone. That keeps verdicts[i]
                // in range, but the rest of the test still runs.
                ASSERT_EQ(intents.size(), c.verdicts.size());
                for (std::size_t i = 0; i < intents.size(); ++i) {
                    const QString state = c.verdicts[i];
                    if (state == "pending") continue;
                    // The index goes into the error code so that the check below can tell which
                    // refused intent supplied it.
                    db.execute(
                        "UPDATE linked_delete_intents SET state = ?, error_code = ?, "
                        "completed_at = 1 WHERE mutation_id = ?",
                        {state,
                         state == "rejected" ? SqlValue(QStringLiteral("code %1").arg(i))
                                             : SqlValue(),
                         intents[i].text("mutation_id")});
                }
            });
        };
        QString outcome = "applied";
        try {
            runTask(useCases.deleteCategory(large::kCategory));
        } catch (const LinkedDeleteRejected& e) {
            outcome = "rejected";
            EXPECT_EQ(e.entityId(), large::kCategory);
            // The first refused intent's error.
            const auto first =
                std::find(c.verdicts.begin(), c.verdicts.end(), std::string_view("rejected"));
            // For "the last refused" the search stops at index 2, so "code 2" is expected; for
            // pending, rejected, pending it is "code 1". The string_view makes the search compare
            // text, not pointers.
            EXPECT_EQ(e.code(), QStringLiteral("code %1").arg(first - c.verdicts.begin()));
        } catch (const LinkedDeletePending& e) {
            outcome = "pending";
            EXPECT_EQ(e.kind(), LinkedDeleteKind::category);
        }
        EXPECT_EQ(outcome, c.outcome);
        // One synchronization serves the whole series, not one per intent.
        EXPECT_EQ(coordinator->synchronizations, 1);
    }
}

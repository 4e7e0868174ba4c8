#include "domain/shared_pages/unavailable_shared_pages_repository.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/run_task.h"

using namespace vellumby;

namespace {

const RepositoryScope kScope =
    RepositoryScope::localProfile("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// The assertion must come first, because rethrowing a null exception_ptr is not allowed. It leaves
// only this helper, so the caller goes on to the next label.
void expectUnavailable(std::exception_ptr error, const std::string& label) {
    ASSERT_TRUE(error) << label;
    try {
        std::rethrow_exception(error);
    } catch (const RepositoryUnavailableForScope& e) {
        EXPECT_EQ(e.feature(), QStringLiteral("Shared Pages")) << label;
        EXPECT_EQ(e.scope(), kScope) << label;
        EXPECT_EQ(e.message(), QStringLiteral("Shared Pages is unavailable for localProfile"))
            << label;
    } catch (const std::exception& other) {
        ADD_FAILURE() << label << " failed otherwise: " << other.what();
    }
}

// Runs the task to its end and returns what it threw, or null if it succeeded, which
// expectUnavailable then reports. The task is built by the caller before the try block is entered,
// so an exception raised by the call itself is not caught here and fails the test.
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T> task) {
    try {
        test::runTask(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Listens until the stream has delivered its error and a moment more: it delivers nothing else.
template <typename T>
void expectFailsOnce(const Stream<T>& stream, const std::string& label) {
    // The callbacks hold references to these locals. They are declared before the subscription and
    // therefore destroyed after it.
    int values = 0;
    int errors = 0;
    std::exception_ptr error;
    Subscription subscription = stream.listen([&](const T&) { ++values; },
                                              [&](std::exception_ptr e) {
                                                  ++errors;
                                                  error = e;
                                              });
    ASSERT_TRUE(test::processEventsUntil([&] { return errors > 0; })) << label;
    // Waiting for the first error alone would miss a second error or a late value, so the event
    // loop gets some more time before the counts are checked.
    test::settle();
    EXPECT_EQ(values, 0) << label;
    EXPECT_EQ(errors, 1) << label;
    expectUnavailable(error, label);
}

}  // namespace

TEST(UnavailableSharedPagesRepository, ServesItsScopeAndIsUnavailable) {
    UnavailableSharedPagesRepository repository(kScope);
    EXPECT_EQ(repository.scope(), kScope);
    EXPECT_FALSE(repository.isAvailable());
}

TEST(UnavailableSharedPagesRepository, LiveQueriesDeliverTheErrorOnceAndEnd) {
    UnavailableSharedPagesRepository repository(kScope);
    expectFailsOnce(repository.watchPages(), "watchPages");
    expectFailsOnce(repository.watchPage(QStringLiteral("p")), "watchPage");
}

// Nothing is raised at the call: each operation's result fails.
TEST(UnavailableSharedPagesRepository, EveryOperationFailsWithItsResult) {
    UnavailableSharedPagesRepository repository(kScope);
    const QString id = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    // Each entry wraps one call in a function returning its failure, which lets tasks with
    // different result types share one list. The lambdas refer to the local repository and id, so
    // they must run before this test returns. The arguments are plausible but need not match
    // anything stored.
    const std::vector<std::pair<std::string, std::function<std::exception_ptr()>>> operations = {
        {"getPage", [&] { return failureOf(repository.getPage(id)); }},
        {"refresh", [&] { return failureOf(repository.refresh()); }},
        {"createPage", [&] { return failureOf(repository.createPage(QStringLiteral("T"))); }},
        {"savePage",
         [&] {
             return failureOf(repository.savePage(id, QStringLiteral("T"), {}, 1, std::nullopt));
         }},
        {"deletePage", [&] { return failureOf(repository.deletePage(id)); }},
        {"history", [&] { return failureOf(repository.history(id)); }},
        {"restore", [&] { return failureOf(repository.restore(id, 1)); }},
        {"members", [&] { return failureOf(repository.members(id)); }},
        {"addMember", [&] { return failureOf(repository.addMember(id, id)); }},
        {"removeMember", [&] { return failureOf(repository.removeMember(id, id)); }},
        {"generateInvite", [&] { return failureOf(repository.generateInvite(id)); }},
        {"revokeInvite", [&] { return failureOf(repository.revokeInvite(id)); }},
        {"join", [&] { return failureOf(repository.join(QStringLiteral("CODE"))); }},
        {"leave", [&] { return failureOf(repository.leave(id)); }},
        {"acquireLease", [&] { return failureOf(repository.acquireLease(id)); }},
        {"renewLease", [&] { return failureOf(repository.renewLease(id, QStringLiteral("t"))); }},
        {"releaseLease",
         [&] { return failureOf(repository.releaseLease(id, QStringLiteral("t"))); }},
        {"loadImage", [&] { return failureOf(repository.loadImage(id, id)); }},
    };
    // Calls happen here one at a time, not while the list is built, so each failure is reported
    // under its own label.
    for (const auto& [label, run] : operations) expectUnavailable(run(), label);
}

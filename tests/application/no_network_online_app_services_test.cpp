/*
 * Checks the services object that stands in for the online services when there is no network. Its
 * calls return tasks, and the refusal comes out of the task once it runs, not out of the call. One
 * test drives a table of operations through the same steps and compares the type, text and scope
 * of each refusal. The other shows that the notification stream stays silent and that closing can
 * be repeated.
 */
#include "application/no_network_online_app_services.h"

#include <gtest/gtest.h>

#include "support/run_task.h"
#include "support/test_constants.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const RepositoryScope kProfile = RepositoryScope::localProfile(kProfileUuid);
// Differs on purpose from the scope the services are built with: checkSession gets this one, yet
// the refusal must still name kProfile.
const RepositoryScope kAccountScope = RepositoryScope::onlineAccount(kAccountUuid);

// Turns tasks with different result types into Task<void>, so that they fit one std::function
// signature. An exception of the inner task passes through co_await unchanged. The task is taken
// by value, which keeps it alive in this coroutine's frame.
template <typename T>
QCoro::Task<void> ignoringResult(QCoro::Task<T> task) {
    co_await std::move(task);
}

}  // namespace

TEST(NoNetworkOnlineAppServicesTest, EveryOperationGivesAResultThatFailsForTheProfile) {
    NoNetworkOnlineAppServices services(kProfile);
    EXPECT_FALSE(services.isAvailable());
    using Operation = std::function<QCoro::Task<void>()>;
    const std::pair<const char*, Operation> operations[] = {
        {"checkSession", [&] { return ignoringResult(services.checkSession(kAccountScope)); }},
        {"startAuthenticatedServices",
         [&] { return ignoringResult(services.startAuthenticatedServices(kProfile)); }},
        {"logout", [&] { return ignoringResult(services.logout()); }},
        {"generateTelegramLinkCode",
         [&] { return ignoringResult(services.generateTelegramLinkCode(kProfile)); }},
        {"checkTelegramLinkCode",
         [&] {
             return ignoringResult(services.checkTelegramLinkCode(kProfile, QStringLiteral("AB")));
         }},
        {"getLinkedProviders",
         [&] { return ignoringResult(services.getLinkedProviders(kProfile)); }},
        {"sendAiChatMessage",
         [&] {
             return ignoringResult(services.sendAiChatMessage(kProfile, {}, QStringLiteral("hi")));
         }},
        {"searchNotesWithAi",
         [&] { return ignoringResult(services.searchNotesWithAi(kProfile, QStringLiteral(" "))); }},
        {"interpretTask",
         [&] {
             return ignoringResult(services.interpretTask(kProfile, {}, QStringLiteral("en"),
                                                          QDateTime::currentDateTime(),
                                                          QStringLiteral("task")));
         }},
        {"getStorageStatus", [&] { return ignoringResult(services.getStorageStatus(kProfile)); }},
        {"getAiUsage", [&] { return ignoringResult(services.getAiUsage(kProfile)); }},
    };
    const QString expected =
        QStringLiteral("Online application services are unavailable for ") + kProfile.toString();
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        std::optional<QCoro::Task<void>> result;
        // The call is kept apart from running its task: an exception thrown here, before a task
        // exists, fails the test. The optional carries the task out of the macro's own block.
        ASSERT_NO_THROW(result.emplace(operation()));
        try {
            runTask(std::move(*result));
            // Not fatal, so the operations after this one are still tried.
            ADD_FAILURE() << "succeeded";
        } catch (const OnlineServiceUnavailableForScope& refused) {
            EXPECT_EQ(refused.message(), expected);
            EXPECT_STREQ(refused.what(), expected.toUtf8().constData());
            EXPECT_EQ(refused.scope(), kProfile);
        }
    }
    // The refusal belongs to the family of features that a scope does not offer.
    EXPECT_THROW(runTask(services.logout()), UnavailableForScope);
}

TEST(NoNetworkOnlineAppServicesTest, NotificationTargetsAreEmptyAndCloseDoesNothing) {
    NoNetworkOnlineAppServices services(kProfile);
    int delivered = 0;
    int failed = 0;
    Subscription listening =
        services.notificationTargets().listen([&](const OnlineNotificationTarget&) { ++delivered; },
                                              [&](std::exception_ptr) { ++failed; });
    runTask(services.close());
    // A second close must finish as the first did.
    runTask(services.close());
    // The counters are read only after this wait, so that a late event or error would be counted
    // too.
    settle(30);
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(failed, 0);
}

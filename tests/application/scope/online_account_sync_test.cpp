/*
 * Opens an online account container against a fake account server and follows one local write
 * until the server holds it. A session with the account's token is saved first; then the container
 * is opened, its coordinator started, a category saved through the repository and synchronized,
 * and the server asked for that entity.
 */
#include "application/scope/online_account_sync.h"

#include <gtest/gtest.h>

#include "application/scope/scope_openers.h"
#include "data/preferences/memory_sync_v5_session.h"
#include "data/sync/drift_sync_conflicts_repository.h"
#include "data/sync/online_sync_coordinator.h"
#include "support/online_fixture.h"
#include "support/scope_fixture.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

// An account opened the way the program opens it: the real sync engine against the fake
// account server.
TEST_F(OnlineServerTest, AnAccountOpensWithTheSyncEngineAndItsWritesReachTheServer) {
    ScopeEnvironmentFixture fixture;
    ScopeEnvironment environment = fixture.environment();
    environment.accountSync = onlineAccountSync();
    auto session = std::make_shared<MemorySyncV5Session>();
    runTask(session->save(QString::fromStdString(kAccount), QString::fromStdString(kToken)));
    const RepositoryScope scope = RepositoryScope::onlineAccount(QString::fromStdString(kAccount));
    auto container = runTask(openHttpOnlineAccount(scope, environment, session, serverBase()));

    const auto coordinator =
        std::dynamic_pointer_cast<OnlineSyncCoordinator>(container->bindings->syncCoordinator);
    // The steps below call through this pointer, so a coordinator of another type has to end the
    // test here.
    ASSERT_NE(coordinator, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<DriftSyncConflictsRepository>(
                  container->bindings->conflictsRepository),
              nullptr);
    runTask(coordinator->start());
    // The end of start() is not taken to mean that the snapshot is installed: events run until the
    // status says so, and the write waits for that.
    ASSERT_TRUE(processEventsUntil([&] { return coordinator->status().hasInstalledSnapshot(); }));

    const QString category = QStringLiteral("c0000000-0000-4000-8000-000000000001");
    runTask(container->bindings->categoriesRepository->saveCategory(
        {.id = category, .name = QStringLiteral("Garden"), .color = {}, .position = 0}));
    runTask(coordinator->synchronize());
    EXPECT_TRUE(server_.entity(kAccount, "category", category.toStdString()).has_value());
    runTask(container->close());
}

}  // namespace

/*
 * Checks what the account and local profile openers leave behind when they succeed, refuse or fail
 * part-way. The tests step in through the scope environment: one hook can throw before a chosen
 * binding step, another hands out the local profile's bindings, and the fixture keeps the last
 * account coordinator. Open descriptors on the scope's database file, expected to be zero, show
 * whether the database was closed.
 */
#include "application/scope/scope_openers.h"

#include <gtest/gtest.h>

#include <QDir>

#include "application/scope/legacy_local_profile_importer.h"
#include "support/scope_fixture.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const RepositoryScope kOpenersAccountScope =
    RepositoryScope::onlineAccount(QString::fromStdString(kAccount));

class ScopeOpenersTest : public OnlineServerTest {
protected:
    void SetUp() override {
        OnlineServerTest::SetUp();
        session_ = std::make_shared<MemorySyncV5Session>();
        runTask(session_->save(QString::fromStdString(kAccount), QString::fromStdString(kToken)));
    }

    ScopeEnvironmentFixture fixture_;
    std::shared_ptr<MemorySyncV5Session> session_;
};

}  // namespace

TEST_F(ScopeOpenersTest, TheAccountOpenerRefusesALocalScopeBeforeBuildingAnything) {
    try {
        runTask(openHttpOnlineAccount(kLocalScope, fixture_.environment(), session_, serverBase()));
        ADD_FAILURE() << "opened";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("HTTP account opener requires an online scope"));
    }
    // No database file and no request: the scope check has to come before the disk or the server
    // is touched.
    EXPECT_FALSE(QFileInfo::exists(fixture_.databaseFile(kLocalScope)));
    EXPECT_TRUE(server_.requestLog().empty());
}

TEST_F(ScopeOpenersTest, TheAccountOpenerGivesAnOnlineContainer) {
    auto container = runTask(openHttpOnlineAccount(kOpenersAccountScope, fixture_.environment(),
                                                   session_, serverBase()));
    EXPECT_EQ(container->scope, kOpenersAccountScope);
    EXPECT_TRUE(container->services->isAvailable());
    EXPECT_TRUE(container->bindings->sharedPagesRepository->isAvailable());
    // Compares pointers, so this must be the very coordinator the fixture's accountSync kept.
    EXPECT_EQ(container->bindings->syncCoordinator, *fixture_.accountSync.last);
    runTask(container->close());
    EXPECT_EQ(openDescriptorsOf(fixture_.databaseFile(kOpenersAccountScope)), 0);
}

// Each step of the account's opening failing in turn: the failure passes on and nothing stays
// open.
TEST_F(ScopeOpenersTest, AFailingAccountOpeningClosesEverythingItOpened) {
    for (const char* failing :
         {binding_steps::database, binding_steps::deviceId, binding_steps::wiring,
          binding_steps::attachmentStorage, binding_steps::syncInitialize}) {
        SCOPED_TRACE(failing);
        auto environment = fixture_.environment();
        // Compared as text through QLatin1String, because == on two const char* would compare
        // addresses. Steps other than the chosen one pass through.
        environment.beforeStep = [failing](const char* step) {
            if (QLatin1String(step) == QLatin1String(failing))
                throw SystemError(QStringLiteral("failed at ") + QLatin1String(step));
        };
        try {
            runTask(
                openHttpOnlineAccount(kOpenersAccountScope, environment, session_, serverBase()));
            ADD_FAILURE() << "opened";
        } catch (const SystemError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("failed at ") + QLatin1String(failing));
        }
        EXPECT_EQ(openDescriptorsOf(fixture_.databaseFile(kOpenersAccountScope)), 0);
        // The coordinator, when one was built, was closed with the bindings.
        if (auto coordinator = *fixture_.accountSync.last) {
            int statuses = 0;
            auto listening =
                coordinator->statuses().listen([&statuses](const SyncStatus&) { ++statuses; });
            coordinator->notifyLocalChange();
            settle();
            EXPECT_EQ(statuses, 0);
            *fixture_.accountSync.last = nullptr;
        }
    }
}

// The import failing part-way through the local opening closes the profile's bindings.
TEST_F(ScopeOpenersTest, AFailingLocalOpeningClosesTheBindings) {
    const QString root = fixture_.legacyFolder();
    QDir().mkpath(root);
    // This directory, named after the profile's uuid, is what makes the import throw.
    QDir().mkpath(root + QStringLiteral(".imported-") + kLocalScope.uuid());
    std::shared_ptr<DriftAppBindings> seen;
    auto environment = fixture_.environment();
    environment.onLocalProfileBindings = [&seen](std::shared_ptr<DriftAppBindings> bindings) {
        seen = bindings;
    };
    EXPECT_THROW(runTask(openLocalProfile(kLocalScope, environment)), LegacyLocalImportException);
    // Still null: the import threw before the bindings hook was called, so the descriptors are
    // what shows the closing.
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(openDescriptorsOf(fixture_.databaseFile(kLocalScope)), 0);

    // With the folder gone, the same environment must open the same profile: a failed attempt does
    // not block a later one.
    QDir(root).removeRecursively();
    auto container = runTask(openLocalProfile(kLocalScope, environment));
    EXPECT_EQ(seen, container->bindings);
    ASSERT_NE(container->readLocalDatabaseUsage, nullptr);
    EXPECT_EQ(runTask(container->readLocalDatabaseUsage()).noteCount, 0);
    runTask(container->close());
}

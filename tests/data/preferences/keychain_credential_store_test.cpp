#include "data/preferences/keychain_credential_store.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUuid>

#include "data/preferences/sync_v5_session_store.h"
#include "support/run_task.h"

using namespace vellumby;
using vellumby::test::runTask;
using namespace std::chrono_literals;

namespace {

// These tests use the real Secret Service of the session (a throwaway unlocked keyring in
// CI) and are skipped where none is reachable.
class KeychainCredentialStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test script unlocks a throwaway keyring and then requires it.
        const bool required = qEnvironmentVariableIntValue("VELLUMBY_REQUIRE_KEYRING") == 1;
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            if (required) FAIL() << "no D-Bus session bus";
            GTEST_SKIP() << "no D-Bus session bus";
        }
        auto store = std::make_shared<KeychainCredentialStore>(kService, 15s);
        try {
            runTask(store->write(probeKey_, QStringLiteral("probe")));
        } catch (const CredentialStorageError& error) {
            if (required) FAIL() << "no reachable keyring: " << error.message().toStdString();
            GTEST_SKIP() << "no reachable keyring: " << error.message().toStdString();
        }
        store_ = store;
    }
    void TearDown() override {
        if (!store_) return;
        try {
            runTask(store_->remove(probeKey_));
            runTask(store_->remove(SyncV5SessionStore::kTokenKey));
        } catch (const CredentialStorageError&) {
        }
    }

    // Each test has its own service, so tests running in parallel processes never share an
    // entry (the session store's token key is the same in all of them).
    const QString kService =
        QStringLiteral("vellumby-tests.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString probeKey_ =
        QStringLiteral("probe.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::shared_ptr<KeychainCredentialStore> store_;
};

}  // namespace

TEST_F(KeychainCredentialStoreTest, WritesReadsReplacesAndRemovesASecret) {
    EXPECT_EQ(runTask(store_->read(probeKey_)), QStringLiteral("probe"));
    runTask(store_->write(probeKey_, QStringLiteral("second ✓")));
    EXPECT_EQ(runTask(store_->read(probeKey_)), QStringLiteral("second ✓"));
    // Another object (a later run) sees the same entry.
    KeychainCredentialStore other(kService, 15s);
    EXPECT_EQ(runTask(other.read(probeKey_)), QStringLiteral("second ✓"));
    runTask(store_->remove(probeKey_));
    EXPECT_EQ(runTask(store_->read(probeKey_)), std::nullopt);
    runTask(store_->remove(probeKey_));  // absent already: still fine
}

TEST_F(KeychainCredentialStoreTest, KeepsTheSessionStoresTokenAcrossRuns) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    const QString account = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    const QString token =
        QStringLiteral("secret-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        auto session = runTask(SyncV5SessionStore::open(PreferenceStore::open(path), store_));
        runTask(session->save(account, token));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(token.toUtf8()));

    auto next = runTask(SyncV5SessionStore::open(
        PreferenceStore::open(path), std::make_shared<KeychainCredentialStore>(kService, 15s)));
    EXPECT_EQ(next->accountUuid(), account);
    EXPECT_EQ(next->token(), token);
    runTask(next->clear());
    EXPECT_EQ(runTask(store_->read(SyncV5SessionStore::kTokenKey)), std::nullopt);
}

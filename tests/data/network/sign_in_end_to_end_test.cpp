// Sign-in against the fake account server, with the session kept by the session store across
// a restart of every object.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUuid>

#include "data/network/http_online_app_services.h"
#include "data/network/http_online_authenticator.h"
#include "data/preferences/keychain_credential_store.h"
#include "data/preferences/sync_v5_session_store.h"
#include "support/fake_credential_store.h"
#include "support/fake_server_fixture.h"
#include "support/online_fixture.h"

using namespace vellumby;
using namespace vellumby::test;
using namespace std::chrono_literals;

namespace {

class SignInEndToEndTest : public OnlineServerTest {
protected:
    // One run of the app: the preference file and the credential entries survive it.
    struct Run {
        std::shared_ptr<SyncV5SessionStore> session;
        std::unique_ptr<HttpOnlineAuthenticator> authenticator;
        std::unique_ptr<HttpOnlineAppServices> services;
    };

    Run start(std::shared_ptr<SecureCredentialStore> credentials = nullptr) {
        Run run;
        run.session = runTask(SyncV5SessionStore::open(
            PreferenceStore::open(dir_.filePath(QStringLiteral("preferences.json"))),
            credentials ? credentials : std::make_shared<FakeCredentialStore>(entries_)));
        run.authenticator = std::make_unique<HttpOnlineAuthenticator>(run.session, serverBase());
        run.services = std::make_unique<HttpOnlineAppServices>(
            run.session, std::make_shared<RecordingAnalytics>(), serverBase());
        return run;
    }

    QString signInByEmail(Run& run, const std::string& email) {
        runTask(run.authenticator->sendEmailCode(QString::fromStdString(email)));
        const auto code = server_.online().mailedCode(email);
        EXPECT_TRUE(code.has_value());
        return runTask(
                   run.authenticator->verifyEmailCode(QString::fromStdString(email),
                                                      QString::fromStdString(code.value_or(""))))
            .accountId;
    }

    QTemporaryDir dir_;
    std::shared_ptr<FakeCredentialStore::Entries> entries_ =
        std::make_shared<FakeCredentialStore::Entries>();
};

}  // namespace

TEST_F(SignInEndToEndTest, AnEMailSignInIsStoredAndSurvivesARestart) {
    server_.online().setEmailAccount("ada@example.org", kAccount);
    const RepositoryScope scope = RepositoryScope::onlineAccount(QString::fromStdString(kAccount));
    QString token;
    {
        Run run = start();
        EXPECT_EQ(runTask(run.services->checkSession(scope)), OnlineSessionResult::authRequired);
        EXPECT_EQ(signInByEmail(run, "ada@example.org"), QString::fromStdString(kAccount));
        token = run.session->token().value_or(QString());
        EXPECT_FALSE(token.isEmpty());
        EXPECT_EQ(runTask(run.services->checkSession(scope)), OnlineSessionResult::authenticated);
    }
    // The token is in the credential storage only, never in the preference file.
    EXPECT_EQ(entries_->at(SyncV5SessionStore::kTokenKey), token);
    QFile file(dir_.filePath(QStringLiteral("preferences.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(token.toUtf8()));

    Run next = start();
    EXPECT_EQ(next.session->accountUuid(), QString::fromStdString(kAccount));
    EXPECT_EQ(next.session->token(), token);
    EXPECT_EQ(runTask(next.services->checkSession(scope)), OnlineSessionResult::authenticated);
    EXPECT_EQ(runTask(next.services->getLinkedProviders(scope)),
              (QList<OnlineProviderIdentity>{
                  {QStringLiteral("email"), QStringLiteral("ada@example.org")}}));
    // The same token serves the sync API of the server.
    fake_server::TestHttpClient sync(server_.baseUrl(), token.toStdString());
    EXPECT_EQ(sync.get(QStringLiteral("/api/v5/sync/state")).status, 200);

    runTask(next.services->logout());
    Run afterLogout = start();
    EXPECT_EQ(afterLogout.session->token(), std::nullopt);
    EXPECT_EQ(afterLogout.session->accountUuid(), std::nullopt);
    EXPECT_EQ(sync.get(QStringLiteral("/api/v5/sync/state")).status, 401);
}

TEST_F(SignInEndToEndTest, ATelegramSignInIsStoredOnceTheBotConfirms) {
    QString account;
    {
        Run run = start();
        const QString code = runTask(run.authenticator->generateTelegramCode());
        EXPECT_EQ(runTask(run.authenticator->checkTelegramCode(code)), std::nullopt);
        EXPECT_EQ(run.session->token(), std::nullopt);
        fake_server::TestHttpClient bot(server_.baseUrl(), "");
        ASSERT_EQ(bot.post(QStringLiteral("/_control/telegram/confirm"),
                           FakeJson{{"code", code.toStdString()}, {"telegram_id", "tg-1"}})
                      .status,
                  200);
        const auto result = runTask(run.authenticator->checkTelegramCode(code));
        ASSERT_TRUE(result.has_value());
        account = result->accountId;
    }
    Run next = start();
    EXPECT_EQ(next.session->accountUuid(), account);
    EXPECT_EQ(runTask(next.services->checkSession(RepositoryScope::onlineAccount(account))),
              OnlineSessionResult::authenticated);
}

TEST_F(SignInEndToEndTest, ASignInForATransferLeavesTheStoredSessionAlone) {
    server_.online().setEmailAccount("ada@example.org", kAccount);
    Run run = start();
    signInByEmail(run, "ada@example.org");
    const auto stored = run.session->token();

    auto transferSession = std::make_shared<MemorySyncV5Session>();
    HttpOnlineAuthenticator transfer(transferSession, serverBase());
    runTask(transfer.sendEmailCode(QStringLiteral("bob@example.org")));
    const auto code = server_.online().mailedCode("bob@example.org");
    ASSERT_TRUE(code.has_value());
    const auto result = runTask(
        transfer.verifyEmailCode(QStringLiteral("bob@example.org"), QString::fromStdString(*code)));
    EXPECT_EQ(transferSession->accountUuid(), result.accountId);
    EXPECT_EQ(run.session->token(), stored);
    EXPECT_EQ(run.session->accountUuid(), QString::fromStdString(kAccount));
    EXPECT_EQ(start().session->accountUuid(), QString::fromStdString(kAccount));
}

// The real Secret Service of the session (a throwaway unlocked keyring in the test script),
// skipped where none is reachable unless the script requires it.
TEST_F(SignInEndToEndTest, TheSessionSurvivesARestartInTheSecretService) {
    const bool required = qEnvironmentVariableIntValue("VELLUMBY_REQUIRE_KEYRING") == 1;
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        if (required) FAIL() << "no D-Bus session bus";
        GTEST_SKIP() << "no D-Bus session bus";
    }
    // A service name of its own, so that other tests of the keyring never meet this entry.
    const QString service = QStringLiteral("vellumby-sign-in-tests-") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto keychain = std::make_shared<KeychainCredentialStore>(service, 15s);
    try {
        runTask(keychain->write(QStringLiteral("probe"), QStringLiteral("probe")));
        runTask(keychain->remove(QStringLiteral("probe")));
    } catch (const CredentialStorageError& error) {
        if (required) FAIL() << "no reachable keyring: " << error.message().toStdString();
        GTEST_SKIP() << "no reachable keyring: " << error.message().toStdString();
    }
    server_.online().setEmailAccount("ada@example.org", kAccount);
    QString token;
    {
        Run run = start(keychain);
        signInByEmail(run, "ada@example.org");
        token = run.session->token().value_or(QString());
    }
    Run next = start(std::make_shared<KeychainCredentialStore>(service, 15s));
    EXPECT_EQ(next.session->token(), token);
    EXPECT_EQ(next.session->accountUuid(), QString::fromStdString(kAccount));
    EXPECT_EQ(runTask(next.services->checkSession(
                  RepositoryScope::onlineAccount(QString::fromStdString(kAccount)))),
              OnlineSessionResult::authenticated);
    runTask(next.services->logout());
    EXPECT_EQ(runTask(keychain->read(SyncV5SessionStore::kTokenKey)), std::nullopt);
}

/*
 * Checks how a transfer target is confirmed from a stored session and how it then gives that
 * session away. The confirm step must refuse a session that has no usable token or belongs to
 * another account, each with its own error code. A confirmed target must keep working after the
 * source session is cleared, up to the moment it is closed.
 */
#include "data/sync/http_personal_transfer_target.h"

#include <gtest/gtest.h>

#include "support/run_task.h"
#include "support/test_constants.h"

using namespace vellumby;
using namespace vellumby::test;

namespace {

const QUrl kServer(QStringLiteral("http://127.0.0.1:9"));

// An empty account skips the save, so the session stays as constructed. A null token with a real
// account does go through save().
std::shared_ptr<MemorySyncV5Session> signedIn(const std::string& account, const QString& token) {
    auto session = std::make_shared<MemorySyncV5Session>();
    if (!account.empty()) runTask(session->save(QString::fromStdString(account), token));
    return session;
}

}  // namespace

TEST(HttpPersonalTransferTarget, ConfirmsOnlyAFreshSessionOfTheConfirmedAccount) {
    struct Case {
        const char* name;
        std::shared_ptr<MemorySyncV5Session> session;
        QString code;
    };
    const std::vector<Case> cases = {
        {"no session", signedIn({}, {}), "unauthenticated"},
        {"empty token", signedIn(kAccount, QString()), "unauthenticated"},
        {"another account", signedIn(kOtherAccount, QStringLiteral("t")),
         "account_confirmation_mismatch"},
    };
    for (const Case& c : cases) {
        try {
            runTask(HttpPersonalTransferTarget::confirm(c.session, kServer,
                                                        QString::fromStdString(kAccount)));
            // Without this line a confirm() that wrongly succeeds would leave the loop green,
            // since the checks sit in the catch block.
            ADD_FAILURE() << c.name << ": confirmed";
        } catch (const SyncV5TransportException& failure) {
            EXPECT_EQ(failure.code(), c.code) << c.name;
            EXPECT_FALSE(failure.retryable()) << c.name;
        }
    }
    // The session is valid here, so the malformed account text alone causes the error, and it is
    // an ArgumentError rather than a transport failure.
    EXPECT_THROW(
        runTask(HttpPersonalTransferTarget::confirm(signedIn(kAccount, "t"), kServer, "nope")),
        ArgumentError);
}

TEST(HttpPersonalTransferTarget, HandsItsSessionToTheStoreUntilItIsClosed) {
    auto session = signedIn(kAccount, QStringLiteral("secret"));
    // The account is passed in upper case, yet the scope and the saved UUID below must equal
    // kAccount as it is written.
    auto target = runTask(HttpPersonalTransferTarget::confirm(
        session, kServer, QString::fromStdString(kAccount).toUpper()));
    EXPECT_EQ(target->scope(), RepositoryScope::onlineAccount(QString::fromStdString(kAccount)));
    // The target keeps a copy: the sign-in session may go.
    runTask(session->clear());
    auto store = std::make_shared<MemorySyncV5Session>();
    runTask(target->saveSessionTo(store));
    EXPECT_EQ(store->token(), QStringLiteral("secret"));
    EXPECT_EQ(store->accountUuid(), QString::fromStdString(kAccount));
    runTask(target->close());
    // Closing twice must not throw.
    runTask(target->close());
    try {
        runTask(target->saveSessionTo(std::make_shared<MemorySyncV5Session>()));
        ADD_FAILURE() << "saved after close";
    } catch (const StateError& error) {
        EXPECT_EQ(error.toString(), QStringLiteral("Transfer session is unavailable"));
    }
}

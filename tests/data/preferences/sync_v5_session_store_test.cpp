/*
 * Checks a session store that keeps its two halves apart: the token in the credential storage and
 * the account UUID in the preference file. The tests drive saves, clears and loads through
 * `runTask`, then look at the getters and at what is really stored in `entries_` and the
 * preference file. A restart is played by building new objects over the same file and the same
 * entries, so only stored data carries over. Crashes, delays and an unreachable storage are set on
 * the fake credential store, and they hold only for that one fake object.
 */
#include "data/preferences/sync_v5_session_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/fake_credential_store.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "utils/errors.h"

using namespace vellumby;
using vellumby::test::FakeCredentialStore;
using vellumby::test::runTask;
using vellumby::test::SimulatedCrash;
using json = nlohmann::ordered_json;

namespace {

const QString kAccountA = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
const QString kAccountB = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kTokenA = QStringLiteral("token-of-account-a-3f9d1c");
const QString kTokenB = QStringLiteral("token-of-account-b-77e0aa");

class SyncV5SessionStoreTest : public ::testing::Test {
protected:
    QString preferencesPath() const { return dir_.filePath(QStringLiteral("preferences.json")); }

    // A new run of the app: new objects over the same preference file and credential entries.
    std::shared_ptr<SyncV5SessionStore> restart() {
        // Each call replaces `preferences_` and `credentials_`. Hooks, `delayMs`, `unreachable`
        // and the read and write counters of the earlier fake are gone afterwards; a test that
        // needs them must set or read them on the right side of this call.
        preferences_ = PreferenceStore::open(preferencesPath());
        credentials_ = std::make_shared<FakeCredentialStore>(entries_);
        return runTask(SyncV5SessionStore::open(preferences_, credentials_));
    }

    QByteArray preferencesFile() const {
        QFile file(preferencesPath());
        // A file that cannot be opened gives an empty array, in which no token is ever found.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Both halves are checked, since a session with only one of them left would be as wrong as a
    // complete one.
    void expectEmpty(const SyncV5Session& session) {
        EXPECT_EQ(session.token(), std::nullopt);
        EXPECT_EQ(session.accountUuid(), std::nullopt);
    }

    QTemporaryDir dir_;
    // Held by the fixture and shared with each fake, so the stored entries outlive the fake that
    // wrote them, as real credential storage outlives a process.
    std::shared_ptr<FakeCredentialStore::Entries> entries_ =
        std::make_shared<FakeCredentialStore::Entries>();
    std::shared_ptr<PreferenceStore> preferences_;
    std::shared_ptr<FakeCredentialStore> credentials_;
};

}  // namespace

TEST_F(SyncV5SessionStoreTest,
       ASavedSessionSurvivesARestartWithTheTokenOnlyInTheCredentialStorage) {
    auto store = restart();
    expectEmpty(*store);
    // The account is handed over in upper case and expected back in lower case, from the getter as
    // well as from the preference file.
    runTask(store->save(kAccountA.toUpper(), kTokenA));
    EXPECT_EQ(store->accountUuid(), kAccountA);
    EXPECT_EQ(store->token(), kTokenA);
    EXPECT_EQ(entries_->at(SyncV5SessionStore::kTokenKey), kTokenA);
    EXPECT_EQ(preferences_->value(SyncV5SessionStore::kAccountUuidKey),
              json(kAccountA.toStdString()));
    // The raw bytes are searched instead of one key's value, so the token would be noticed
    // anywhere in the file. It consists of letters, digits and hyphens, which JSON writes
    // unescaped, so a plain search finds it.
    EXPECT_FALSE(preferencesFile().contains(kTokenA.toUtf8()));

    auto again = restart();
    EXPECT_EQ(again->accountUuid(), kAccountA);
    EXPECT_EQ(again->token(), kTokenA);
}

TEST_F(SyncV5SessionStoreTest, ClearForgetsBothHereAndAfterARestart) {
    auto store = restart();
    runTask(store->save(kAccountA, kTokenA));
    runTask(store->clear());
    expectEmpty(*store);
    EXPECT_TRUE(entries_->empty());
    EXPECT_FALSE(preferences_->contains(SyncV5SessionStore::kAccountUuidKey));
    expectEmpty(*restart());
}

TEST_F(SyncV5SessionStoreTest, ANonCanonicalAccountIsRefusedAndTheSessionStaysAsItWas) {
    auto store = restart();
    runTask(store->save(kAccountA, kTokenA));
    // The first value lacks its first hyphen, the second is empty, and the third is the braced
    // form that `QUuid` itself can parse. Being parseable is therefore not enough to be accepted.
    for (const QString& bad : {QStringLiteral("7c9e66797425-40de-944b-e07fc1f90ae7"), QString(),
                               QStringLiteral("{7c9e6679-7425-40de-944b-e07fc1f90ae7}")}) {
        SCOPED_TRACE(bad.toStdString());
        try {
            // The bad account comes with the other token, so a store that took over the token
            // before checking the account would be caught by the checks after the catch.
            runTask(store->save(bad, kTokenB));
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("must be a canonical UUID"));
        }
        EXPECT_EQ(store->token(), kTokenA);
        EXPECT_EQ(store->accountUuid(), kAccountA);
    }
    // The one write is that of the valid save; the three refused saves never got as far as the
    // credential storage. This has to be read before the next line, where `restart` puts a new
    // fake with its own counter in place.
    EXPECT_EQ(credentials_->writes, 1);
    EXPECT_EQ(restart()->token(), kTokenA);
}

// A save replaces the token, then the account. Whatever point a crash interrupts it at, the
// next run finds the complete old session, the complete new one, or none; never the new
// token paired with the old account.
TEST_F(SyncV5SessionStoreTest, AnInterruptedSaveNeverPairsATokenWithAnotherAccount) {
    struct Case {
        const char* name;
        std::function<void(FakeCredentialStore&)> arm;
    };
    const std::vector<Case> cases = {
        {"before the token is written",
         [](FakeCredentialStore& c) { c.beforeWrite = [] { throw SimulatedCrash{}; }; }},
        {"after the token is written",
         [](FakeCredentialStore& c) { c.afterWrite = [] { throw SimulatedCrash{}; }; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        entries_->clear();
        auto store = restart();
        runTask(store->save(kAccountA, kTokenA));
        // Armed only once account A's save has finished; earlier, the hook would interrupt that
        // save and there would be no old session to endanger.
        c.arm(*credentials_);
        EXPECT_THROW(runTask(store->save(kAccountB, kTokenB)), SimulatedCrash);

        auto next = restart();
        // In the first case A's token is still the stored one, in the second it is already B's.
        // The next run gives no session in both, as there is no account left that says whose token
        // it is.
        expectEmpty(*next);
        // The leftover token of the interrupted save is removed, not kept for later.
        EXPECT_TRUE(entries_->empty());
        EXPECT_FALSE(preferences_->contains(SyncV5SessionStore::kAccountUuidKey));
    }
}

TEST_F(SyncV5SessionStoreTest, AnInterruptedClearLeavesNoUsableSession) {
    auto store = restart();
    runTask(store->save(kAccountA, kTokenA));
    // Throwing before the removal leaves the token in the entries, which the count below confirms.
    // The next load then meets a token without an account and has to drop it.
    credentials_->beforeRemove = [] { throw SimulatedCrash{}; };
    EXPECT_THROW(runTask(store->clear()), SimulatedCrash);
    EXPECT_EQ(entries_->count(SyncV5SessionStore::kTokenKey), 1u);  // the crash kept the token
    expectEmpty(*restart());
    EXPECT_TRUE(entries_->empty());
}

TEST_F(SyncV5SessionStoreTest, AnAccountWithoutTokenOrAnInvalidStoredAccountGivesNoSession) {
    {
        auto store = restart();
        runTask(store->save(kAccountA, kTokenA));
    }
    // Takes away the token alone. The account left in the preference file must count as no
    // session, and the load removes it.
    entries_->clear();
    expectEmpty(*restart());
    EXPECT_FALSE(preferences_->contains(SyncV5SessionStore::kAccountUuidKey));

    (*entries_)[SyncV5SessionStore::kTokenKey] = kTokenA;
    // One string that is no UUID and two values that are no strings: the load must treat them
    // alike and not fail on the JSON type. The token is put back in each pass because the load
    // before it has removed it.
    for (const json& stored : {json("not-a-uuid"), json(12), json(true)}) {
        SCOPED_TRACE(stored.dump());
        (*entries_)[SyncV5SessionStore::kTokenKey] = kTokenA;
        // Writes the bad value past `save`, which would refuse it. The `restart` below opens the
        // file anew and so reads this value.
        PreferenceStore::open(preferencesPath())
            ->setValue(SyncV5SessionStore::kAccountUuidKey, stored);
        expectEmpty(*restart());
        EXPECT_TRUE(entries_->empty());
        EXPECT_FALSE(preferences_->contains(SyncV5SessionStore::kAccountUuidKey));
    }
}

TEST_F(SyncV5SessionStoreTest, AStoredAccountInUpperCaseIsLoadedInLowerCase) {
    (*entries_)[SyncV5SessionStore::kTokenKey] = kTokenA;
    // Stored directly, since `save` would have turned it into lower case; the load has to do so by
    // itself.
    PreferenceStore::open(preferencesPath())
        ->setValue(SyncV5SessionStore::kAccountUuidKey, kAccountA.toUpper().toStdString());
    auto store = restart();
    EXPECT_EQ(store->accountUuid(), kAccountA);
    EXPECT_EQ(store->token(), kTokenA);
}

TEST_F(SyncV5SessionStoreTest,
       WithoutReachableCredentialStorageNothingIsPersistedAndNothingIsInClearText) {
    // Starts before the first save, so the search for tokens at the end covers the failed save and
    // the offline load too.
    vellumby::test::LogCapture log(QStringLiteral("vellumby.session"));
    auto store = restart();
    runTask(store->save(kAccountA, kTokenA));
    credentials_->unreachable = true;

    // Saving fails; the old session is not kept half-replaced, the new one is not stored.
    EXPECT_THROW(runTask(store->save(kAccountB, kTokenB)), CredentialStorageError);
    // Memory matches what is stored: account A has left the preference file, so its session is not
    // offered here either.
    expectEmpty(*store);
    EXPECT_FALSE(preferences_->contains(SyncV5SessionStore::kAccountUuidKey));
    EXPECT_FALSE(preferencesFile().contains(kTokenB.toUtf8()));
    EXPECT_FALSE(preferencesFile().contains(kTokenA.toUtf8()));

    // Loading without the storage gives no session and keeps what is stored for a later run.
    PreferenceStore::open(preferencesPath())
        ->setValue(SyncV5SessionStore::kAccountUuidKey, kAccountA.toStdString());
    preferences_ = PreferenceStore::open(preferencesPath());
    // `restart` cannot serve here, because it opens the store over a reachable fake. `open` loads
    // at once, so `unreachable` must be set before it.
    auto unreachable = std::make_shared<FakeCredentialStore>(entries_);
    unreachable->unreachable = true;
    auto offline = runTask(SyncV5SessionStore::open(preferences_, unreachable));
    expectEmpty(*offline);
    // An unreachable storage does not show that the token is missing. Removing the account here
    // would sign the user out for a passing failure.
    EXPECT_TRUE(preferences_->contains(SyncV5SessionStore::kAccountUuidKey));
    // Nothing has put the token back: A's token stayed in the entries when the write of B's
    // failed, and it pairs again with the account written above.
    EXPECT_EQ(restart()->token(), kTokenA);

    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains(kTokenA)) << line.toStdString();
        EXPECT_FALSE(line.contains(kTokenB)) << line.toStdString();
    }
}

TEST_F(SyncV5SessionStoreTest, ClearWithoutReachableStorageStillSignsOutForGood) {
    auto store = restart();
    runTask(store->save(kAccountA, kTokenA));
    credentials_->unreachable = true;
    // The caller learns of the failure, yet memory and the stored account are cleared. Without the
    // account, the token left behind can no longer form a session.
    EXPECT_THROW(runTask(store->clear()), CredentialStorageError);
    expectEmpty(*store);
    EXPECT_FALSE(preferences_->contains(SyncV5SessionStore::kAccountUuidKey));
    // The token that could not be removed is never used again and goes at the next load.
    expectEmpty(*restart());
    EXPECT_TRUE(entries_->empty());
}

TEST_F(SyncV5SessionStoreTest, APreferenceFileThatCannotBeWrittenFailsTheSave) {
    QTemporaryDir other;
    const QString blocked = other.filePath(QStringLiteral("preferences.json"));
    // A directory in the place of the preference file makes every attempt to write that file fail.
    ASSERT_TRUE(QDir().mkpath(blocked));
    auto credentials = std::make_shared<FakeCredentialStore>();
    SyncV5SessionStore store(PreferenceStore::open(blocked), credentials);
    try {
        runTask(store.save(kAccountA, kTokenA));
        ADD_FAILURE() << "saved";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Unable to persist device preference sync_v5.auth_account_uuid"));
    }
    expectEmpty(store);
    // The preference file has to fail before the credential storage is touched; otherwise a token
    // would be left there without its account.
    EXPECT_EQ(credentials->writes, 0);
}

TEST_F(SyncV5SessionStoreTest, OverlappingSavesAndClearsTakeEffectInTheOrderAsked) {
    auto store = restart();
    // The delay keeps the first save busy while the second is asked for, so the two really
    // overlap.
    credentials_->delayMs = 20;
    auto first = store->save(kAccountA, kTokenA);
    auto second = store->save(kAccountB, kTokenB);
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(store->accountUuid(), kAccountB);
    EXPECT_EQ(store->token(), kTokenB);
    auto reloaded = restart();
    EXPECT_EQ(reloaded->accountUuid(), kAccountB);
    EXPECT_EQ(reloaded->token(), kTokenB);

    // Set again because `restart` has made a new fake without the delay.
    credentials_->delayMs = 20;
    auto signingOut = reloaded->clear();
    expectEmpty(*reloaded);  // gone at once, before the stored halves are removed
    runTask(std::move(signingOut));
    auto clearing = reloaded->clear();
    auto saving = reloaded->save(kAccountA, kTokenA);
    // Waited for in the reverse of the order asked. The outcome must follow the calls, clear and
    // then save, so account A's session is what remains.
    runTask(std::move(saving));
    runTask(std::move(clearing));
    EXPECT_EQ(reloaded->token(), kTokenA);
    EXPECT_EQ(restart()->accountUuid(), kAccountA);
}

// The first need of the session loads it, once; a save or a clear before it is what holds.
TEST_F(SyncV5SessionStoreTest, TheSessionIsReadWhenFirstNeededAndOnlyOnce) {
    const struct {
        const char* name;
        // Before the first need: 0 nothing, 1 a save of account B, 2 a clear.
        int before;
        int reads;
        std::optional<QString> token;
    } cases[] = {
        {"nothing before", 0, 1, kTokenA},
        {"a save before", 1, 0, kTokenB},
        {"a clear before", 2, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Account A's session is stored.
        (*entries_)[SyncV5SessionStore::kTokenKey] = kTokenA;
        preferences_ = PreferenceStore::open(preferencesPath());
        ASSERT_TRUE(
            preferences_->setValue(SyncV5SessionStore::kAccountUuidKey, kAccountA.toStdString()));
        credentials_ = std::make_shared<FakeCredentialStore>(entries_);
        // Uses the constructor because `open` would load straight away, and the reads could not be
        // counted from zero.
        auto store = std::make_shared<SyncV5SessionStore>(preferences_, credentials_);
        // Made, the store has asked the credential storage nothing.
        EXPECT_EQ(credentials_->reads, 0);
        expectEmpty(*store);
        if (c.before == 1) runTask(store->save(kAccountB, kTokenB));
        if (c.before == 2) runTask(store->clear());
        // Asked twice: with nothing before, the first call makes the one expected read and the
        // second adds none. After a save or a clear neither call reads, so the stored session of
        // account A cannot replace the newer state.
        runTask(store->ensureLoaded());
        runTask(store->ensureLoaded());
        EXPECT_EQ(credentials_->reads, c.reads);
        EXPECT_EQ(store->token(), c.token);
    }
}

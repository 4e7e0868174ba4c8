/*
 * Checks how AppModeSelectionStore keeps the chosen app mode, the local profile UUID and the last
 * account UUID across loads and selections. Tests seed or inspect raw JSON through `store_`, while
 * the object under test writes through the counting wrapper `preferences_`, so seeding never shows
 * up in the write counts. Loading and selecting are asynchronous and are driven to completion by
 * runTask, with a failure arriving as an exception. Unknown mode text is tolerated and left in
 * place, an invalid UUID is dropped, and a value of the wrong type fails the load.
 */
#include "data/preferences/app_mode_selection_store.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "data/preferences/shared_preferences_device_preferences.h"
#include "support/counting_preferences.h"
#include "support/run_task.h"
#include "utils/errors.h"

using namespace vellumby;
using vellumby::test::CountingPreferences;
using vellumby::test::runTask;
using json = nlohmann::ordered_json;

namespace {

const QString kProfile = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kAccount = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
// Upper case on purpose of the checks below: a made UUID must come back and be stored in lower
// case, which a lower-case constant could not show.
const QString kNewUuid = QStringLiteral("16FD2706-8BAF-433B-82EB-8C7FADA847DA");

// Builds the chain from the JSON file up to the selection store anew for each test. The UUID
// factory is replaced by one that counts its calls and gives a fixed value, so tests can tell a
// reused profile from a newly made one.
class AppModeSelectionStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = PreferenceStore::open(dir_.filePath(QStringLiteral("preferences.json")));
        preferences_ = std::make_shared<CountingPreferences>(
            std::make_shared<SharedPreferencesDevicePreferences>(store_));
        selection_ = std::make_unique<AppModeSelectionStore>(preferences_, [this] {
            ++uuidsMade_;
            return kNewUuid;
        });
    }

    // Declared first and so destroyed last: the folder outlives the stores that use the file in
    // it.
    QTemporaryDir dir_;
    std::shared_ptr<PreferenceStore> store_;
    std::shared_ptr<CountingPreferences> preferences_;
    std::unique_ptr<AppModeSelectionStore> selection_;
    int uuidsMade_ = 0;
};

}  // namespace

TEST_F(AppModeSelectionStoreTest, NothingStoredLoadsAsNothing) {
    EXPECT_EQ(runTask(selection_->load()), SavedAppModeSelection{});
}

TEST_F(AppModeSelectionStoreTest, OnlyTheExactModeTextsSelectAMode) {
    // Matching is exact. A change of case, a space on either side or the enumerator's own spelling
    // gives no mode instead of an error.
    const std::vector<std::pair<std::string, std::optional<AppModeSelection>>> cases = {
        {"online_account", AppModeSelection::onlineAccount},
        {"local_profile", AppModeSelection::localProfile},
        {"Online_Account", std::nullopt},
        {"LOCAL_PROFILE", std::nullopt},
        {" local_profile", std::nullopt},
        {"local_profile ", std::nullopt},
        {"onlineAccount", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, mode] : cases) {
        SCOPED_TRACE(text);
        store_->setValue(AppModeSelectionStore::kSelectedModeKey, text);
        EXPECT_EQ(runTask(selection_->load()).mode, mode);
        // Loading must not rewrite or remove text it does not recognise, unlike an invalid UUID,
        // which it removes.
        EXPECT_EQ(store_->value(AppModeSelectionStore::kSelectedModeKey),
                  json(text));  // never cleaned
    }
}

TEST_F(AppModeSelectionStoreTest, AModeStoredWithAnotherTypeFailsTheLoad) {
    // A number is a type error, not an unknown mode, so the load throws where unknown text would
    // give nullopt.
    store_->setValue(AppModeSelectionStore::kSelectedModeKey, 1);
    EXPECT_THROW(runTask(selection_->load()), PreferenceTypeError);
}

TEST_F(AppModeSelectionStoreTest, StoredUuidsInUpperCaseAreGivenInLowerCaseAndStayStored) {
    store_->setValue(AppModeSelectionStore::kLocalProfileUuidKey, kProfile.toUpper().toStdString());
    store_->setValue(AppModeSelectionStore::kLastAccountUuidKey, kAccount.toUpper().toStdString());
    const auto saved = runTask(selection_->load());
    EXPECT_EQ(saved.localProfileUuid, kProfile);
    EXPECT_EQ(saved.lastAccountUuid, kAccount);
    EXPECT_EQ(store_->value(AppModeSelectionStore::kLocalProfileUuidKey),
              json(kProfile.toUpper().toStdString()));
    EXPECT_EQ(store_->value(AppModeSelectionStore::kLastAccountUuidKey),
              json(kAccount.toUpper().toStdString()));
    // The upper-case values were seeded past the counter, so an empty map shows that load
    // converted the result without writing it back.
    EXPECT_TRUE(preferences_->writes.empty());
}

TEST_F(AppModeSelectionStoreTest, AnInvalidStoredProfileIdIsRemovedAndANewOneIsMadeOnSelection) {
    store_->setValue(AppModeSelectionStore::kLocalProfileUuidKey, "not-a-uuid");
    // QUuid itself would parse the braced form, but the store takes it as invalid, just like plain
    // garbage.
    store_->setValue(AppModeSelectionStore::kLastAccountUuidKey,
                     "{" + kAccount.toStdString() + "}");
    const auto saved = runTask(selection_->load());
    EXPECT_EQ(saved.localProfileUuid, std::nullopt);
    EXPECT_EQ(saved.lastAccountUuid, std::nullopt);
    EXPECT_FALSE(store_->contains(AppModeSelectionStore::kLocalProfileUuidKey));
    EXPECT_FALSE(store_->contains(AppModeSelectionStore::kLastAccountUuidKey));

    // With the bad entry gone, the selection asks the factory for a UUID and stores the lower-case
    // form it returns.
    EXPECT_EQ(runTask(selection_->selectLocalProfile()), kNewUuid.toLower());
    EXPECT_EQ(store_->value(AppModeSelectionStore::kLocalProfileUuidKey),
              json(kNewUuid.toLower().toStdString()));
    EXPECT_EQ(store_->value(AppModeSelectionStore::kSelectedModeKey), json("local_profile"));
}

TEST_F(AppModeSelectionStoreTest, SelectingTheLocalProfileTwiceKeepsOneUuidWrittenOnce) {
    const QString first = runTask(selection_->selectLocalProfile());
    const QString second = runTask(selection_->selectLocalProfile());
    EXPECT_EQ(first, second);
    EXPECT_EQ(uuidsMade_, 1);
    EXPECT_EQ(preferences_->writes[AppModeSelectionStore::kLocalProfileUuidKey], 1);
    // The mode is written by both selections, while the UUID is written by the first one alone,
    // because the second finds it stored.
    EXPECT_EQ(preferences_->writes[AppModeSelectionStore::kSelectedModeKey], 2);
    const auto saved = runTask(selection_->load());
    EXPECT_EQ(saved.mode, AppModeSelection::localProfile);
    EXPECT_EQ(saved.localProfileUuid, first);
}

TEST_F(AppModeSelectionStoreTest, AnExistingValidProfileIdIsReused) {
    store_->setValue(AppModeSelectionStore::kLocalProfileUuidKey, kProfile.toUpper().toStdString());
    // The stored upper-case UUID counts as valid: it is returned in lower case and the factory is
    // not called.
    EXPECT_EQ(runTask(selection_->selectLocalProfile()), kProfile);
    EXPECT_EQ(uuidsMade_, 0);
}

TEST_F(AppModeSelectionStoreTest, SelectingAnAccountStoresItInLowerCase) {
    runTask(selection_->selectOnlineAccount(kAccount.toUpper()));
    const auto saved = runTask(selection_->load());
    EXPECT_EQ(saved.mode, AppModeSelection::onlineAccount);
    EXPECT_EQ(saved.lastAccountUuid, kAccount);
    EXPECT_EQ(store_->value(AppModeSelectionStore::kLastAccountUuidKey),
              json(kAccount.toStdString()));
}

TEST_F(AppModeSelectionStoreTest, ANonCanonicalAccountIsRefusedAndNothingIsWritten) {
    runTask(selection_->selectLocalProfile());
    // The selection above has already counted writes, so the map must be emptied for the later
    // check to concern the refused call.
    preferences_->writes.clear();
    try {
        // The same 32 digits without hyphens. The refusal has to come before the mode is written,
        // or the earlier local profile choice would be lost.
        runTask(
            selection_->selectOnlineAccount(QStringLiteral("7c9e6679742540de944be07fc1f90ae7")));
        ADD_FAILURE() << "accepted";
    } catch (const ArgumentError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("must be a canonical UUID"));
    }
    EXPECT_TRUE(preferences_->writes.empty());
    EXPECT_EQ(runTask(selection_->load()).mode, AppModeSelection::localProfile);
}

TEST_F(AppModeSelectionStoreTest, OnlineWithoutAccountKeepsTheLastAccount) {
    runTask(selection_->selectOnlineAccount(kAccount));
    runTask(selection_->selectLocalProfile());
    // Changes the mode back to online and leaves the account UUID from the first call, which the
    // local profile selection in between did not touch either.
    runTask(selection_->selectOnlineWithoutAccount());
    const auto saved = runTask(selection_->load());
    EXPECT_EQ(saved.mode, AppModeSelection::onlineAccount);
    EXPECT_EQ(saved.lastAccountUuid, kAccount);
}

TEST_F(AppModeSelectionStoreTest, ClearingTheModeKeepsBothUuids) {
    runTask(selection_->selectOnlineAccount(kAccount));
    const QString profile = runTask(selection_->selectLocalProfile());
    // Forgets which mode is active but not the identities, so a later selection can return to the
    // same profile or account.
    runTask(selection_->clearActiveMode());
    const auto saved = runTask(selection_->load());
    EXPECT_EQ(saved.mode, std::nullopt);
    EXPECT_EQ(saved.lastAccountUuid, kAccount);
    EXPECT_EQ(saved.localProfileUuid, profile);
}

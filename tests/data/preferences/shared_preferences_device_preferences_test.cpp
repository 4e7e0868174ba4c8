/*
 * Checks the typed layer over PreferenceStore: text, booleans and 64-bit signed integers can be
 * written and read, and an absent key reads as nullopt. Other kinds are refused before they reach
 * the store, and a stored value is never converted to the type asked for. Failures arrive as
 * exceptions through runTask: ArgumentError for an unsupported value, PreferenceTypeError for a
 * mismatch and StateError when the file cannot be written. Tests put values in through `store_`
 * when the typed layer itself would refuse them.
 */
#include "data/preferences/shared_preferences_device_preferences.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QTemporaryDir>
#include <limits>

#include "support/run_task.h"
#include "utils/errors.h"

using namespace vellumby;
using vellumby::test::runTask;
using json = nlohmann::ordered_json;

namespace {

// Holds one store with the typed layer above it, both on a file in a temporary folder that is
// declared first and so removed last.
class DevicePreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = PreferenceStore::open(dir_.filePath(QStringLiteral("preferences.json")));
        preferences_ = std::make_shared<SharedPreferencesDevicePreferences>(store_);
    }
    // Opens a new store on the same path at each call, so its answers come from the file and not
    // from the memory of `store_`.
    std::shared_ptr<SharedPreferencesDevicePreferences> reopened() const {
        return std::make_shared<SharedPreferencesDevicePreferences>(
            PreferenceStore::open(dir_.filePath(QStringLiteral("preferences.json"))));
    }

    QTemporaryDir dir_;
    std::shared_ptr<PreferenceStore> store_;
    std::shared_ptr<SharedPreferencesDevicePreferences> preferences_;
};

}  // namespace

TEST_F(DevicePreferencesTest, TextBooleanAndIntegerValuesRoundTripAcrossARestart) {
    runTask(preferences_->write(QStringLiteral("sync_v5.device_id"), QStringLiteral("e1c3…")));
    runTask(preferences_->write(QStringLiteral("onboarding_completed"), true));
    runTask(preferences_->write(QStringLiteral("sync_v5.ui.selected_tab"), 4));
    // Both limits of qint64 must survive the JSON text exactly; a detour through double would
    // change the maximum.
    runTask(preferences_->write(QStringLiteral("max"), std::numeric_limits<qint64>::max()));
    runTask(preferences_->write(QStringLiteral("min"), std::numeric_limits<qint64>::min()));
    runTask(preferences_->write(QStringLiteral("empty"), QString()));

    auto again = reopened();
    EXPECT_EQ(runTask(again->readText(QStringLiteral("sync_v5.device_id"))),
              QStringLiteral("e1c3…"));
    EXPECT_EQ(runTask(again->readBool(QStringLiteral("onboarding_completed"))), true);
    EXPECT_EQ(runTask(again->readInteger(QStringLiteral("sync_v5.ui.selected_tab"))), 4);
    EXPECT_EQ(runTask(again->readInteger(QStringLiteral("max"))),
              std::numeric_limits<qint64>::max());
    EXPECT_EQ(runTask(again->readInteger(QStringLiteral("min"))),
              std::numeric_limits<qint64>::min());
    // An empty text is a present value: comparing with QString() fails if the read gives nullopt,
    // as it does for the absent key below.
    EXPECT_EQ(runTask(again->readText(QStringLiteral("empty"))), QString());
    EXPECT_EQ(runTask(again->readText(QStringLiteral("absent"))), std::nullopt);
    EXPECT_EQ(runTask(again->readBool(QStringLiteral("absent"))), std::nullopt);

    runTask(again->remove(QStringLiteral("onboarding_completed")));
    // Removing a key that was never stored is not an error.
    runTask(again->remove(QStringLiteral("never-there")));
    // Yet another store is opened here, which shows that the removal reached the file and not just
    // the memory of `again`.
    EXPECT_EQ(runTask(reopened()->readBool(QStringLiteral("onboarding_completed"))), std::nullopt);
}

TEST_F(DevicePreferencesTest, ValuesOfUnsupportedKindsAreRefusedBeforeAnythingIsStored) {
    // Gives the key a value that each refused write below would replace if it got through.
    runTask(preferences_->write(QStringLiteral("key"), QStringLiteral("kept")));
    // The kind decides, not the value: 2.0 is refused although it is a whole number. The unsigned
    // entry is 18446744073709551615, beyond the signed maximum of 9223372036854775807, so it has
    // no exact qint64 form.
    const std::vector<std::pair<const char*, QVariant>> refused = {
        {"double", QVariant(1.5)},
        {"whole double", QVariant(2.0)},
        {"float", QVariant(1.5f)},
        {"bytes", QVariant(QByteArray("abc"))},
        {"list", QVariant(QStringList{QStringLiteral("a")})},
        {"date", QVariant(QDate(2024, 1, 1))},
        {"null", QVariant()},
        {"unsigned beyond 64-bit signed", QVariant(std::numeric_limits<qulonglong>::max())},
    };
    for (const auto& [name, value] : refused) {
        SCOPED_TRACE(name);
        try {
            runTask(preferences_->write(QStringLiteral("key"), value));
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.name(), QStringLiteral("value"));
            EXPECT_EQ(error.message(), QStringLiteral("unsupported preference"));
        }
        // Read through a fresh store after every refusal, so even a change that reached only the
        // file would show.
        EXPECT_EQ(runTask(reopened()->readText(QStringLiteral("key"))), QStringLiteral("kept"));
    }
}

TEST_F(DevicePreferencesTest, AStoredValueReadAsAnotherTypeFails) {
    // Text that looks like a number stays text and is not parsed when an integer is asked for.
    store_->setValue(QStringLiteral("text"), "1");
    store_->setValue(QStringLiteral("flag"), true);
    store_->setValue(QStringLiteral("number"), 1);
    // JSON keeps 1.0 as a floating-point number, so it is not an integer even though its value is
    // whole.
    store_->setValue(QStringLiteral("real"), 1.0);  // written by something else than this app
    // This is 9223372036854775808, one more than qint64 can hold. It is reported as out of range
    // instead of wrapping to a negative number.
    store_->setValue(QStringLiteral("huge"), std::uint64_t(1) << 63);
    struct Case {
        const char* key;
        PreferenceType requested;
        const char* message;
    };
    // Each message names the key, the kind found and the kind requested, so the wording for both
    // sides is fixed here.
    const std::vector<Case> cases = {
        {"text", PreferenceType::integer, "Preference text is stored as text, not as integer"},
        {"text", PreferenceType::boolean, "Preference text is stored as text, not as boolean"},
        {"flag", PreferenceType::text, "Preference flag is stored as boolean, not as text"},
        {"flag", PreferenceType::integer, "Preference flag is stored as boolean, not as integer"},
        {"number", PreferenceType::boolean,
         "Preference number is stored as integer, not as boolean"},
        {"number", PreferenceType::text, "Preference number is stored as integer, not as text"},
        {"real", PreferenceType::integer, "Preference real is stored as number, not as integer"},
        {"huge", PreferenceType::integer,
         "Preference huge is stored as integer out of range, not as integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        try {
            // The type is passed as a value here, so one loop covers every requested kind without
            // the separate typed readers.
            runTask(preferences_->read(c.requested, QString::fromUtf8(c.key)));
            ADD_FAILURE() << "read succeeded";
        } catch (const PreferenceTypeError& error) {
            EXPECT_EQ(error.key(), QString::fromUtf8(c.key));
            EXPECT_EQ(error.requested(), c.requested);
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        }
    }
}

TEST_F(DevicePreferencesTest, AValueThatCannotBePersistedFailsWithTheKey) {
    QTemporaryDir other;
    const QString blocked = other.filePath(QStringLiteral("preferences.json"));
    ASSERT_TRUE(QDir().mkpath(blocked));  // a folder stands where the file should be
    // Opening the store on a folder succeeds; the failure appears at the write.
    SharedPreferencesDevicePreferences preferences(PreferenceStore::open(blocked));
    try {
        runTask(preferences.write(QStringLiteral("sync_v5.device_id"), QStringLiteral("x")));
        ADD_FAILURE() << "write succeeded";
    } catch (const StateError& error) {
        // The store reports a failed write by returning false, and this layer turns that into an
        // exception naming the key, so a caller cannot overlook it.
        EXPECT_EQ(error.message(),
                  QStringLiteral("Unable to persist device preference sync_v5.device_id"));
    }
    // The value must not linger in memory, or the app would work with a setting that is gone after
    // a restart.
    EXPECT_EQ(runTask(preferences.readText(QStringLiteral("sync_v5.device_id"))), std::nullopt);
}

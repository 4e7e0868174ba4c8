/*
 * Drives the analytics client against a fake HTTP server and checks what it sends, stores and
 * logs. The fixture supplies a fixed clock, a preference file in a temporary folder and a capture
 * of the client's log. An event leaves only after init has succeeded and while the switch is on;
 * it is sent in the background, so the cases run the event loop until a log line or a request
 * shows up. Where nothing may be sent, they wait a while and then look at what the server has
 * received.
 */
#include "data/analytics/amplitude_service.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include "support/fake_analytics_server.h"
#include "support/log_capture.h"
#include "support/online_fixture.h"
#include "support/run_task.h"

using namespace vellumby;
using namespace vellumby::test;
using namespace std::chrono_literals;

namespace {

const std::string kApiKey = "0123456789abcdef0123456789abcdef";
// The odd 123 milliseconds show up in the event's time, so a time cut to whole seconds would fail
// the comparison.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1709633730123, Qt::UTC);
const QString kUser = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// Accepts lower-case hex only, with the version digit 4 opening the third group and one of 8, 9, a
// or b opening the fourth.
bool isUuidV4(const std::string& text) {
    static const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\z"));
    return form.match(QString::fromStdString(text)).hasMatch();
}

class AmplitudeServiceTest : public ::testing::Test {
protected:
    AmplitudeServiceTest()
        : server_(kApiKey),
          preferences_(PreferenceStore::open(dir_.filePath(QStringLiteral("preferences.json")))),
          log_(QStringLiteral("AmplitudeService")) {}

    // Each service made here shares the fixture's preference store, so a second one behaves like a
    // later run of the app. Without an endpoint argument it talks to the fake server.
    std::unique_ptr<AmplitudeService> makeService(std::chrono::milliseconds timeout = 10s,
                                                  std::optional<QUrl> endpoint = std::nullopt) {
        AmplitudeSettings settings{QString::fromStdString(kApiKey),
                                   endpoint.value_or(server_.endpoint()), timeout};
        auto preferences = preferences_;
        return std::make_unique<AmplitudeService>(
            [preferences] { return preferences; }, settings,
            std::make_shared<FixedClock>(kNow, QTimeZone::utc()));
    }

    // Waits for `count` log lines that start with `prefix`.
    bool logged(const QString& prefix, int count = 1) {
        // Counts every captured line since the last clear, so waiting for a second line with the
        // same prefix needs a count of 2.
        return processEventsUntil([&] {
            int found = 0;
            for (const QString& line : log_.lines()) found += line.startsWith(prefix) ? 1 : 0;
            return found >= count;
        });
    }

    // The folder comes first: the preferences are opened inside it, and as members are destroyed
    // in reverse order it is removed after them.
    QTemporaryDir dir_;
    FakeAnalyticsServer server_;
    std::shared_ptr<PreferenceStore> preferences_;
    LogCapture log_;
};

}  // namespace

// A build without a key and an endpoint of its own sends analytics nowhere.
TEST(AmplitudeSettingsTest, EveryRequestHasItsOwnTimeOutAndABuildWithoutKeysHasNoEndpoint) {
    EXPECT_EQ(AmplitudeSettings{}.timeout, 10s);
    const AmplitudeSettings build = AmplitudeSettings::fromBuild();
    EXPECT_TRUE(build.apiKey.isEmpty()) << build.apiKey.toStdString();
    EXPECT_TRUE(build.endpoint.isEmpty()) << build.endpoint.toString().toStdString();
    EXPECT_EQ(build.timeout, 10s);
}

// Without an endpoint and a key the client does nothing at all: no device id is made, no
// event leaves, nothing is logged as failed.
TEST_F(AmplitudeServiceTest, WithoutAnEndpointAndAKeyNothingIsSentOrStored) {
    // Three ways to be incomplete: the build's defaults, a key without an endpoint and an endpoint
    // without a key.
    for (const AmplitudeSettings& settings :
         {AmplitudeSettings::fromBuild(),
          AmplitudeSettings{QString::fromStdString(kApiKey), QUrl()},
          AmplitudeSettings{QString(), server_.endpoint()}}) {
        auto preferences = preferences_;
        AmplitudeService service([preferences] { return preferences; }, settings);
        EXPECT_TRUE(service.isEnabled());  // the user's switch: a missing setting means on
        runTask(service.init());
        service.setUserId(kUser);
        service.trackAppOpened(QStringLiteral("1.2.3"));
        service.track(QStringLiteral("e"));
        service.setEnabled(false);
        service.setEnabled(true);
    }
    // An absence cannot be waited for, so the loop is given time in which a stray request would
    // arrive.
    settle(300);
    EXPECT_TRUE(server_.events().empty());
    EXPECT_FALSE(preferences_->value(AmplitudeService::kDeviceIdKey).has_value());
    for (const QString& line : log_.lines()) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("Error tracking"))) << line.toStdString();
        EXPECT_FALSE(line.startsWith(QStringLiteral("Tracked event"))) << line.toStdString();
    }
}

TEST_F(AmplitudeServiceTest, InitMakesTheDeviceIdOnceAndLaterRunsReuseIt) {
    auto service = makeService();
    EXPECT_FALSE(service->isInitialized());
    runTask(service->init());
    ASSERT_TRUE(service->isInitialized());
    EXPECT_TRUE(service->isEnabled());
    const auto stored = preferences_->value(AmplitudeService::kDeviceIdKey);
    ASSERT_TRUE(stored && stored->is_string());
    const std::string deviceId = stored->get<std::string>();
    EXPECT_TRUE(isUuidV4(deviceId));
    // The log shows just the first eight characters of the device id.
    EXPECT_EQ(log_.lines().value(0),
              QStringLiteral("Amplitude initialized (enabled: true, deviceId: %1...)")
                  .arg(QString::fromStdString(deviceId.substr(0, 8))));

    // A second client over the same store must read the id back and leave the stored value as it
    // was.
    auto later = makeService();
    runTask(later->init());
    later->track(QStringLiteral("e"));
    ASSERT_TRUE(processEventsUntil([&] { return server_.events().size() == 1; }));
    EXPECT_EQ(server_.events()[0]["device_id"], deviceId);
    EXPECT_EQ(preferences_->value(AmplitudeService::kDeviceIdKey), stored);
}

TEST_F(AmplitudeServiceTest, TheAppOpenedEventCarriesTheAccountDeviceAndVersion) {
    auto service = makeService();
    runTask(service->init());
    service->setUserId(kUser);
    service->trackAppOpened(QStringLiteral("1.2.3"));
    // The line is logged once the request has been answered, so the server's record is complete
    // from here on.
    ASSERT_TRUE(logged(QStringLiteral("Tracked event \"app_opened\"")));

    const auto received = server_.received();
    ASSERT_EQ(received.size(), 1u);
    const FakeHttpRequest& request = received[0];
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.target, QByteArray("/2/httpapi"));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(request.header("Accept"), QByteArray("*/*"));
    EXPECT_FALSE(request.hasHeader("Authorization"));

    const FakeJson batch = *fakeParseJson(request.body);
    // Compared as an ordered list, so a field that is missing, added or moved fails the case.
    std::vector<std::string> keys;
    for (const auto& [key, value] : batch.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"api_key", "events"}));
    EXPECT_EQ(batch["api_key"], kApiKey);
    ASSERT_EQ(batch["events"].size(), 1u);
    const FakeJson& event = batch["events"][0];
    keys.clear();
    for (const auto& [key, value] : event.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"event_type", "time", "insert_id", "platform", "user_id",
                                        "device_id", "app_version", "event_properties"}));
    EXPECT_EQ(event["event_type"], "app_opened");
    EXPECT_EQ(event["time"], kNow.toMSecsSinceEpoch());
    EXPECT_TRUE(isUuidV4(event["insert_id"].get<std::string>()));
    EXPECT_EQ(event["platform"], "Windows");
    EXPECT_EQ(event["user_id"], kUser.toStdString());
    EXPECT_EQ(event["device_id"], preferences_->value(AmplitudeService::kDeviceIdKey));
    EXPECT_EQ(event["app_version"], "1.2.3");
    // The version is sent twice, as a field of the event and among its properties.
    EXPECT_EQ(event["event_properties"], (FakeJson{{"mode", "online"}, {"version", "1.2.3"}}));
}

TEST_F(AmplitudeServiceTest, OptionalFieldsAreLeftOutWhenThereIsNothingToSay) {
    auto service = makeService();
    runTask(service->init());
    // An empty object counts as no properties, the same as leaving the argument out.
    service->track(QStringLiteral("no_user"), FakeJson::object());
    service->setUserId(QStringLiteral("abcd"));  // too short for a user id
    service->track(QStringLiteral("short_user"));
    // Five characters are the least that is sent: abcd is dropped, abcde is kept.
    service->setUserId(QStringLiteral("abcde"));
    service->track(QStringLiteral("user"), FakeJson{{"n", 1}});
    ASSERT_TRUE(processEventsUntil([&] { return server_.events().size() == 3; }));

    // Keyed by type so that the checks do not depend on the order in which the three requests
    // arrive.
    std::map<std::string, FakeJson> byType;
    for (const FakeJson& event : server_.events()) byType[event["event_type"]] = event;
    for (const char* type : {"no_user", "short_user"}) {
        EXPECT_FALSE(byType[type].contains("user_id")) << type;
        EXPECT_FALSE(byType[type].contains("event_properties")) << type;
        EXPECT_FALSE(byType[type].contains("app_version")) << type;
        EXPECT_TRUE(byType[type].contains("device_id")) << type;
    }
    EXPECT_EQ(byType["user"]["user_id"], "abcde");
    EXPECT_EQ(byType["user"]["event_properties"], (FakeJson{{"n", 1}}));
}

TEST_F(AmplitudeServiceTest, AStoredOffSwitchKeepsEverythingUnsent) {
    ASSERT_TRUE(preferences_->setValue(AmplitudeService::kEnabledKey, false));
    auto service = makeService();
    EXPECT_FALSE(service->isEnabled());  // before init: the stored choice
    runTask(service->init());
    // Init still completes with the switch off; only sending is held back.
    EXPECT_TRUE(service->isInitialized());
    EXPECT_FALSE(service->isEnabled());
    service->setUserId(kUser);
    service->trackAppOpened(QStringLiteral("1.2.3"));
    service->track(QStringLiteral("other"));
    settle(200);
    EXPECT_EQ(server_.receivedCount(), 0u);
    EXPECT_TRUE(
        log_.lines().value(0).startsWith(QStringLiteral("Amplitude initialized (enabled: false")));
}

TEST_F(AmplitudeServiceTest, SwitchingOffSendsItsEventLastAndSwitchingOnSendsItsOwn) {
    auto service = makeService();
    runTask(service->init());
    service->setEnabled(true);  // already on: nothing
    // The stored choice and isEnabled change at once, yet the event that reports the change still
    // goes out; after_off, tracked later, is dropped.
    service->setEnabled(false);
    EXPECT_FALSE(service->isEnabled());
    EXPECT_EQ(preferences_->value(AmplitudeService::kEnabledKey), FakeJson(false));
    service->track(QStringLiteral("after_off"));
    service->setEnabled(false);  // already off: nothing
    // Waiting here before switching on again fixes the order in which the two events reach the
    // server.
    ASSERT_TRUE(logged(QStringLiteral("Tracked event \"analytics_disabled\"")));

    service->setEnabled(true);
    EXPECT_TRUE(service->isEnabled());
    EXPECT_EQ(preferences_->value(AmplitudeService::kEnabledKey), FakeJson(true));
    ASSERT_TRUE(logged(QStringLiteral("Tracked event \"analytics_enabled\"")));
    // Leaves time for a wrongly sent after_off or a repeated switch event, either of which would
    // lengthen the list below.
    settle(100);

    std::vector<std::string> types;
    for (const FakeJson& event : server_.events()) types.push_back(event["event_type"]);
    EXPECT_EQ(types, (std::vector<std::string>{"analytics_disabled", "analytics_enabled"}));
    EXPECT_TRUE(log_.lines().contains(QStringLiteral("Analytics disabled")));
    EXPECT_TRUE(log_.lines().contains(QStringLiteral("Analytics enabled")));
}

// A local profile never starts analytics: its switch still stores the choice, nothing is sent.
TEST_F(AmplitudeServiceTest, WithoutInitTheSwitchIsStoredAndNothingIsSent) {
    auto service = makeService();
    EXPECT_TRUE(service->isEnabled());
    service->setEnabled(false);
    EXPECT_FALSE(service->isEnabled());
    EXPECT_EQ(preferences_->value(AmplitudeService::kEnabledKey), FakeJson(false));
    service->setEnabled(true);
    EXPECT_TRUE(service->isEnabled());
    service->track(QStringLiteral("e"));
    settle(200);
    EXPECT_EQ(server_.receivedCount(), 0u);
    EXPECT_FALSE(service->isInitialized());
}

TEST_F(AmplitudeServiceTest, AFailedInitLeavesTheClientSilentUntilTheNextOne) {
    // Captured by reference, so setting it later makes the same provider succeed on the second
    // init.
    bool available = false;
    auto preferences = preferences_;
    AmplitudeService service(
        [&available, preferences]() -> std::shared_ptr<PreferenceStore> {
            if (!available) throw SystemError(QStringLiteral("no preferences here"));
            return preferences;
        },
        AmplitudeSettings{QString::fromStdString(kApiKey), server_.endpoint()});
    // The provider's exception ends as a log line; init itself returns normally and may be called
    // again.
    runTask(service.init());
    EXPECT_FALSE(service.isInitialized());
    EXPECT_EQ(log_.lines().value(0), QStringLiteral("Failed to initialize no preferences here"));
    service.track(QStringLiteral("lost"));
    settle(100);
    EXPECT_EQ(server_.receivedCount(), 0u);

    available = true;
    runTask(service.init());
    EXPECT_TRUE(service.isInitialized());
    service.track(QStringLiteral("sent"));
    // One event in all: lost was dropped and not kept for the next init.
    ASSERT_TRUE(processEventsUntil([&] { return server_.events().size() == 1; }));
    EXPECT_EQ(server_.events()[0]["event_type"], "sent");
}

// Sending never holds anything up: a hung service costs only the event, after the time-out.
TEST_F(AmplitudeServiceTest, FailuresAreLoggedAndTheEventIsLost) {
    // The time-out of 300 ms is far below the server's delay of 3000, so the hung request ends by
    // the time-out.
    auto service = makeService(300ms);
    runTask(service->init());
    // Removes the line from init, which would defeat the check for an empty log below.
    log_.clear();

    server_.queueFault(FakeServerFault::delay(3000));
    service->track(QStringLiteral("hung"));
    EXPECT_TRUE(log_.lines().isEmpty());  // track returned before any answer
    ASSERT_TRUE(logged(QStringLiteral("Error tracking \"hung\"")));
    EXPECT_TRUE(log_.lines().last().contains(QStringLiteral("300 ms")))
        << log_.lines().last().toStdString();

    // An answer with an error status is logged as failed with its code; a request without an
    // answer is logged as an error.
    server_.queueFault(FakeServerFault::rawStatus(500, "oops"));
    service->track(QStringLiteral("refused"));
    ASSERT_TRUE(logged(QStringLiteral("Failed to track \"refused\" (500)")));

    // Two faults, so that a repeat of the request on a new connection would be dropped as well.
    server_.queueFault(FakeServerFault::closeBeforeAnswer().times(2));
    service->track(QStringLiteral("dropped"));
    ASSERT_TRUE(logged(QStringLiteral("Error tracking \"dropped\"")));

    // Nothing listens on this port, so the connection is refused.
    auto nowhere =
        makeService(300ms, closedLoopbackPort().resolved(QUrl(QStringLiteral("/2/httpapi"))));
    runTask(nowhere->init());
    nowhere->track(QStringLiteral("offline"));
    ASSERT_TRUE(logged(QStringLiteral("Error tracking \"offline\"")));

    // Plain http goes to a loopback host only; nothing is sent elsewhere.
    auto insecure =
        makeService(300ms, QUrl(QStringLiteral("http://analytics.example.com/2/httpapi")));
    runTask(insecure->init());
    insecure->track(QStringLiteral("insecure"));
    ASSERT_TRUE(logged(QStringLiteral("Error tracking \"insecure\"")));
    EXPECT_TRUE(log_.lines().last().contains(QStringLiteral("https")))
        << log_.lines().last().toStdString();

    // Covers every failure above, since the log was last cleared before the first of them.
    for (const QString& line : log_.lines())
        EXPECT_FALSE(line.contains(QString::fromStdString(kApiKey))) << line.toStdString();
}

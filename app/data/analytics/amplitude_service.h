#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "application/analytics_service.h"
#include "data/preferences/preference_store.h"
#include "utils/clock.h"
#include "utils/json_text.h"

namespace vellumby {

// Where product analytics go: the analytics service's batch endpoint and API key.
struct AmplitudeSettings {
    QString apiKey;  // 32 lower-case hexadecimal digits
    QUrl endpoint;   // an https address whose path is "/2/httpapi" (http only to a loopback host)
    // How long one event's request may take; a hung service only loses the event.
    std::chrono::milliseconds timeout = std::chrono::seconds(10);

    // The settings of the build: empty unless the build names a key and an endpoint.
    static AmplitudeSettings fromBuild();
    // Whether there is a key and an endpoint; without them the client sends nothing.
    bool isConfigured() const;
};

// Product analytics of a signed-in account, while the user allows them: fire and forget,
// nothing is queued, retried or stored apart from the user's switch ("analytics_enabled",
// missing means on) and the installation's device id ("amplitude_device_id"), both in the
// operating-system user's key-value preferences. Without settings (`isConfigured`: a build
// that names no analytics service) it does nothing at all, like a scope without a network. Every
// failure is logged under "AmplitudeService" and swallowed; no operation waits for the service.
//
// The app uses one process-wide client (`amplitudeService()`), which the online services start
// for an authenticated account and the settings screen switches; tests make their own. Runs
// on the thread of the event loop that sends; several events may be in flight at once.
class AmplitudeService final : public AnalyticsService {
public:
    // Gives the preferences; may throw or give null when they cannot be had.
    using PreferencesProvider = std::function<std::shared_ptr<PreferenceStore>()>;

    static inline const QString kEnabledKey = QStringLiteral("analytics_enabled");
    static inline const QString kDeviceIdKey = QStringLiteral("amplitude_device_id");

    // `clock` null: the system clock.
    AmplitudeService(PreferencesProvider preferences, AmplitudeSettings settings,
                     std::shared_ptr<const Clock> clock = nullptr);
    AmplitudeService(const AmplitudeService&) = delete;
    AmplitudeService& operator=(const AmplitudeService&) = delete;

    // Once per process: reads the switch and the device id (making and storing a random one
    // when there is none). A failure is logged and leaves the client silent until a later
    // `init` succeeds. Never fails.
    QCoro::Task<void> init() override;
    bool isInitialized() const { return initialized_; }

    // The signed-in account's UUID; sent with every later event (kept across logouts until
    // the next account replaces it).
    void setUserId(QString id) override;
    // Remembers the app version and tracks "app_opened" {"mode": "online", "version"}.
    void trackAppOpened(QString version) override;
    // Sends one event when initialized and enabled, otherwise drops it; returns at once.
    // `properties` is an object of text keys to JSON values.
    void track(QString eventType, std::optional<Json> properties = std::nullopt);

    // Switches analytics on or off and stores the choice; turning on tracks
    // "analytics_enabled", turning off tracks "analytics_disabled" before it stops. Never fails.
    void setEnabled(bool enabled);
    // The switch. Before `init` it is the stored choice (on when none is stored or the
    // preferences cannot be read).
    bool isEnabled() const;

private:
    std::optional<bool> storedSwitch() const;

    PreferencesProvider preferences_;
    AmplitudeSettings settings_;
    std::shared_ptr<const Clock> clock_;
    bool initialized_ = false;
    bool enabled_ = true;
    std::optional<QString> userId_;
    std::optional<QString> deviceId_;
    std::optional<QString> appVersion_;
};

// The app's one analytics client: the build's settings over the installation's preference
// file (`PreferenceStore::defaultFilePath`). Every call gives the same object.
std::shared_ptr<AmplitudeService> amplitudeService();

}  // namespace vellumby

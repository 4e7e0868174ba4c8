/*
 * Builds analytics events and posts them one at a time over HTTP, without making callers wait.
 * `init` has to succeed first: it loads the switch and the device id, and until then `track` drops
 * events. The switch lives both in memory, where `track` reads it, and in the preferences, where
 * the next start finds it. Failures in starting, switching or sending end as log lines instead of
 * reaching the caller.
 */
#include "data/analytics/amplitude_service.h"

#include <QLoggingCategory>
#include <QUuid>

#include "data/network/online_http_client.h"
#include "utils/errors.h"
#include "utils/type_error.h"

// A build without a key and an endpoint of its own sends nothing.
#ifndef VELLUMBY_ANALYTICS_API_KEY
#define VELLUMBY_ANALYTICS_API_KEY ""
#endif
#ifndef VELLUMBY_ANALYTICS_ENDPOINT
#define VELLUMBY_ANALYTICS_ENDPOINT ""
#endif

Q_LOGGING_CATEGORY(lcAmplitude, "AmplitudeService")

namespace vellumby {

namespace {

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

QString quoted(const QString& eventType) { return QLatin1Char('"') + eventType + QLatin1Char('"'); }

// An empty provider and one that returns null end in the same error, so callers can use the result
// without a null check.
std::shared_ptr<PreferenceStore> requirePreferences(
    const AmplitudeService::PreferencesProvider& provider) {
    std::shared_ptr<PreferenceStore> store = provider ? provider() : nullptr;
    if (!store) throw SystemError(QStringLiteral("The preferences are unavailable"));
    return store;
}

// Posts one batch and logs how it went; the event is lost on any failure.
QCoro::Task<void> postBatch(AmplitudeSettings settings, QByteArray batch, QString eventType) {
    // The settings, batch and event type are taken by value because this coroutine outlives the
    // `track` call that started it.
    const QUrl endpoint = settings.endpoint;
    OnlineHttpClient client([endpoint]() -> QCoro::Task<QUrl> { co_return endpoint; });
    OnlineHttpRequest request;
    request.method = "POST";
    request.path = endpoint.path(QUrl::FullyEncoded);
    request.headers = {online_headers::json(), OnlineHeader{"Accept", "*/*"}};
    request.body = std::move(batch);
    request.timeout = settings.timeout;
    request.maxBodyBytes = 64 * 1024;  // the answer is not read
    QString failure;
    int status = 0;
    try {
        status = (co_await client.send(std::move(request))).status;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // The status stays 0 when sending throws. An exception with an empty message therefore reaches
    // the last branch and is logged as "(0)".
    if (!failure.isEmpty()) {
        qCWarning(lcAmplitude).noquote() << "Error tracking" << quoted(eventType) << failure;
    } else if (status == 200) {
        qCInfo(lcAmplitude).noquote() << "Tracked event" << quoted(eventType);
    } else {
        qCWarning(lcAmplitude).noquote()
            << "Failed to track" << quoted(eventType) << QStringLiteral("(%1)").arg(status);
    }
}

}  // namespace

// The time-out is not named here, so it keeps its default of ten seconds.
AmplitudeSettings AmplitudeSettings::fromBuild() {
    return AmplitudeSettings{QStringLiteral(VELLUMBY_ANALYTICS_API_KEY),
                             QUrl(QStringLiteral(VELLUMBY_ANALYTICS_ENDPOINT))};
}

bool AmplitudeSettings::isConfigured() const { return !apiKey.isEmpty() && !endpoint.isEmpty(); }

// A null clock is replaced here, so `track` can use the member without checking it.
AmplitudeService::AmplitudeService(PreferencesProvider preferences, AmplitudeSettings settings,
                                   std::shared_ptr<const Clock> clock)
    : preferences_(std::move(preferences)),
      settings_(std::move(settings)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

// An empty result means no choice was ever stored, and callers turn that into "on". A stored value
// of another type throws, so it is not mistaken for a choice.
std::optional<bool> AmplitudeService::storedSwitch() const {
    const auto value = requirePreferences(preferences_)->value(kEnabledKey);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) throw TypeError(QStringLiteral("analytics_enabled is not a boolean"));
    return value->get<bool>();
}

QCoro::Task<void> AmplitudeService::init() {
    if (initialized_) co_return;
    // `initialized_` stays false on this path, so `track` goes on dropping events.
    if (!settings_.isConfigured()) {
        qCInfo(lcAmplitude) << "No analytics service in this build: nothing is sent";
        co_return;
    }
    try {
        const bool enabled = storedSwitch().value_or(true);
        const std::shared_ptr<PreferenceStore> store = requirePreferences(preferences_);
        QString deviceId;
        // A stored value that is not a string is treated like a missing one, and a new id replaces
        // it.
        if (const auto stored = store->value(kDeviceIdKey); stored && stored->is_string()) {
            deviceId = QString::fromStdString(stored->get<std::string>());
        }
        if (deviceId.isEmpty()) {
            deviceId = newUuid();
            // An id that cannot be stored is not used either, as the next start would draw a
            // different one and count as another device.
            if (!store->setValue(kDeviceIdKey, deviceId.toStdString()))
                throw SystemError(QStringLiteral("The device id could not be stored"));
        }
        // The members are set only after every step that can fail, so a failed attempt changes
        // none of them and `init` can be called again.
        enabled_ = enabled;
        deviceId_ = deviceId;
        initialized_ = true;
        // Only the first eight characters of the device id go into the log.
        qCInfo(lcAmplitude).noquote()
            << QStringLiteral("Amplitude initialized (enabled: %1, deviceId: %2...)")
                   .arg(enabled ? QStringLiteral("true") : QStringLiteral("false"),
                        deviceId.left(8));
    } catch (const std::exception& error) {
        qCWarning(lcAmplitude).noquote()
            << "Failed to initialize" << QString::fromUtf8(error.what());
    }
}

void AmplitudeService::setUserId(QString id) {
    userId_ = std::move(id);
    qCInfo(lcAmplitude) << "User ID set";
}

// The version is stored before tracking, so this event already carries it as "app_version". It is
// remembered even when the event itself is dropped.
void AmplitudeService::trackAppOpened(QString version) {
    appVersion_ = version;
    Json properties = Json::object();
    properties["mode"] = "online";
    properties["version"] = version.toStdString();
    track(QStringLiteral("app_opened"), std::move(properties));
}

void AmplitudeService::track(QString eventType, std::optional<Json> properties) {
    if (!initialized_ || !enabled_ || !settings_.isConfigured()) return;
    Json event = Json::object();
    event["event_type"] = eventType.toStdString();
    event["time"] = clock_->now().toMSecsSinceEpoch();
    event["insert_id"] = newUuid().toStdString();
    event["platform"] = "Windows";
    // Amplitude by default refuses ids shorter than five characters. A four-character id is left
    // out and the event still goes with the device id; a 36-character UUID passes.
    if (userId_ && userId_->size() >= 5) event["user_id"] = userId_->toStdString();
    if (deviceId_) event["device_id"] = deviceId_->toStdString();
    if (appVersion_) event["app_version"] = appVersion_->toStdString();
    // Anything but a non-empty object is left out, so an event without properties has no
    // "event_properties" field.
    if (properties && properties->is_object() && !properties->empty())
        event["event_properties"] = std::move(*properties);
    Json batch = Json::object();
    batch["api_key"] = settings_.apiKey.toStdString();
    // The request takes a list of events; here it holds exactly one.
    batch["events"] = Json::array({std::move(event)});
    // Not awaited: the sending runs on its own and ends within the time-out.
    postBatch(settings_, QByteArray::fromStdString(batch.dump()), eventType);
}

// Asking for the state already in force does nothing: no event and no write. The switch in memory
// changes before the write, so a choice that cannot be stored still applies to an initialized
// client until the process ends.
void AmplitudeService::setEnabled(bool enabled) {
    try {
        const bool current = isEnabled();
        if (enabled && !current) {
            // This has to come before `track`, which drops events while the switch is off.
            enabled_ = true;
            if (!requirePreferences(preferences_)->setValue(kEnabledKey, true))
                throw SystemError(QStringLiteral("The choice could not be stored"));
            track(QStringLiteral("analytics_enabled"));
            qCInfo(lcAmplitude) << "Analytics enabled";
        } else if (!enabled && current) {
            // Here the order is reversed: the event must be built while the switch is still on.
            track(QStringLiteral("analytics_disabled"));
            enabled_ = false;
            if (!requirePreferences(preferences_)->setValue(kEnabledKey, false))
                throw SystemError(QStringLiteral("The choice could not be stored"));
            qCInfo(lcAmplitude) << "Analytics disabled";
        }
    } catch (const std::exception& error) {
        qCWarning(lcAmplitude).noquote()
            << "Failed to set enabled state" << QString::fromUtf8(error.what());
    }
}

bool AmplitudeService::isEnabled() const {
    if (initialized_) return enabled_;
    try {
        return storedSwitch().value_or(true);
    } catch (const std::exception&) {
        // Answering "on" for unreadable preferences sends nothing by itself, since `track` also
        // requires a successful `init`.
        return true;
    }
}

std::shared_ptr<AmplitudeService> amplitudeService() {
    // Function-local statics are initialized once, even with concurrent first calls. The
    // preference file is opened only when the client first asks for it, and if opening throws, the
    // next request tries again.
    static const std::shared_ptr<AmplitudeService> service = std::make_shared<AmplitudeService>(
        [] {
            static const std::shared_ptr<PreferenceStore> store =
                PreferenceStore::open(PreferenceStore::defaultFilePath());
            return store;
        },
        AmplitudeSettings::fromBuild());
    return service;
}

}  // namespace vellumby
